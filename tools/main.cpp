// tolvane: converts and inspects PSD files through datatypes, as an
// application on the platform would.
#include "decode/psd_format.h"
#include "harness/row_loops_choice.h"
#include "host/host.h"
#include "platform/datatypes.h"
#include "tools/formats.h"
#include "tools/info.h"
#include "tools/jobs.h"
#include "tools/load.h"
#include "tools/messages.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/psd_file.h"
#include "tools/writers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What one file came to: lines for standard output and standard error.
struct Result {
    bool ok = false;
    std::string out;
    std::vector<std::string> err;
    std::string json;
    bool standardOutputFailed = false;   // the picture's write to standard output, already reported
    bool interrupted = false;            // cut short by an ending signal: not done, and not reported
};

class Runner {
public:
    // cores: shared by the files converted at once, when they compress.
    Runner(const tool::Options& options, tool::DatatypesSession& session, tool::JobLimit& limit, unsigned cores)
        : options_(options)
        , session_(session)
        , limit_(limit)
        , cores_(cores)
    {
    }

    // placed: called once the job's output file is in place.
    Result Run(const tool::Job& job, const std::string& path, const std::function<void()>& placed)
    {
        std::string name = tool::ShownName(job.input);
        tool::FileFacts facts = tool::ReadFileFacts(path);
        bool info = options_.command == tool::Command::Info;
        if (info && options_.headerOnly)
            return HeaderInfo(job.input, name, facts);
        if (std::string limit = tool::PixelLimitRefusal(facts, options_.limitPixels);
            facts.isPsd && facts.refusal.empty() && !limit.empty())
            return Fail(job.input, name, limit, tool::kNoErrorNumber);

        std::uint64_t need = tool::LoadNeed(facts);
        limit_.Start(need);
        struct Finished {
            tool::JobLimit& limit;
            std::uint64_t need;
            ~Finished() { limit.Finish(need); }
        } finished{limit_, need};
        tool::LoadOutcome outcome = session_.Load(path);
        if (!outcome.loaded)
            return Fail(job.input, name, tool::LoadFailureWords(facts, outcome.errorNumber), outcome.errorNumber);
        const tool::Picture& picture = outcome.loaded->picture();
        return info ? Info(job.input, name, picture, facts) : Convert(job, name, picture, facts, placed);
    }

private:
    // input: the name as given, which JSON shows; name: as the lines show it.
    // number: the platform's, or kNoErrorNumber for the command's own refusals.
    Result Fail(const std::string& input, const std::string& name, const std::string& what, long number) const
    {
        Result result;
        result.err.push_back(tool::FailureLine(name, what, number));
        if (options_.command == tool::Command::Info && options_.json)
            result.json = tool::FormatFailureJson(input, what, number);
        return result;
    }

    void Warn(Result& result, const std::string& name, const std::vector<std::string>& warnings) const
    {
        if (!options_.quiet)
            for (const std::string& warning : warnings)
                result.err.push_back("tolvane: " + name + ": warning: " + warning);
    }

    static tool::Keep KeepOf(const tool::FileFacts& facts)
    {
        tool::Keep keep;
        keep.iccProfile = facts.iccProfile;
        keep.resolution = facts.resolution;
        keep.bitmap = facts.mode == PSD_MODE_BITMAP;
        return keep;
    }

    static std::string LeftOut(const tool::OutputFormat& format, const tool::Picture& picture,
                               const tool::Keep& keep)
    {
        return format.leavesOut ? format.leavesOut(picture, keep) : "";
    }

    Result HeaderInfo(const std::string& input, const std::string& name, const tool::FileFacts& facts) const
    {
        if (!facts.opened)
            return Fail(input, name, facts.systemError, tool::kNoErrorNumber);
        if (!facts.isPsd)
            return Fail(input, name, facts.refusal, tool::kNoErrorNumber);
        Result result;
        std::string refusal = tool::LoadRefusal(facts, options_.limitPixels);
        result.out = tool::FormatInfo(nullptr, facts, refusal);
        result.json =
            tool::FormatInfoJson(input, nullptr, facts, tool::LoadWarnings(nullptr, facts, "", ""), refusal);
        result.ok = true;
        return result;
    }

    // The warnings are those a conversion to the default format would give.
    Result Info(const std::string& input, const std::string& name, const tool::Picture& picture,
                const tool::FileFacts& facts) const
    {
        Result result;
        std::vector<std::string> warnings =
            tool::LoadWarnings(&picture, facts, "", LeftOut(tool::DefaultOutputFormat(), picture, KeepOf(facts)));
        Warn(result, name, warnings);
        result.out = tool::FormatInfo(&picture, facts);
        result.json = tool::FormatInfoJson(input, &picture, facts, warnings);
        result.ok = true;
        return result;
    }

    Result Convert(const tool::Job& job, const std::string& name, const tool::Picture& picture,
                   const tool::FileFacts& facts, const std::function<void()>& placed) const
    {
        bool truncated = picture.rowsDelivered < picture.height;
        if (truncated && !options_.allowTruncated)
            return Fail(job.input, name, tool::EndsEarly(picture) + "; --allow-truncated writes what arrived",
                        tool::kNoErrorNumber);
        Result result;
        std::string outputName = job.output == "-" ? "standard output" : tool::ShownName(job.output);
        const tool::OutputFormat& format = tool::FormatOf(options_, job);
        tool::Keep keep = KeepOf(facts);
        std::string error = Write(job, format, picture, keep, placed);
        if (!error.empty()) {
            result.interrupted = tool::EndingSignal() != 0;
            result.err.push_back("tolvane: " + outputName + ": " + error);
            result.standardOutputFailed = job.output == "-";
            return result;
        }
        Warn(result, name,
             tool::LoadWarnings(&picture, facts, ", the rest written black", LeftOut(format, picture, keep)));
        result.out = name + " -> " + outputName + "\n";
        result.ok = true;
        return result;
    }

    // The picture into the job's output; "" or why not.
    std::string Write(const tool::Job& job, const tool::OutputFormat& format, const tool::Picture& picture,
                      const tool::Keep& keep, const std::function<void()>& placed) const
    {
        std::string refusal = tool::RefusalFor(picture, format);
        if (!refusal.empty())
            return refusal;
        tool::OutputFile output(job.output);
        std::string error = output.Open();
        if (error.empty())
            error = format.write(picture, keep, output.stream(), std::max(1u, cores_ / std::max(1u, limit_.running())));
        if (error.empty())
            error = output.Commit(placed);
        return error;
    }

    const tool::Options& options_;
    tool::DatatypesSession& session_;
    tool::JobLimit& limit_;
    unsigned cores_;
};

bool WriteOut(const std::string& text)
{
    // An empty text counts as written. Success means only that stdio took the bytes: they may
    // still sit in its buffer, so Finish has to flush and check again.
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// What comes before the first file: the platform, the preferences checked,
// the inputs that cannot be sought copied, the output folder. 0, or the
// exit code on failure. paths: the name each job's input is loaded by.
int Prepare(const tool::Options& options, tool::DatatypesSession& session, std::vector<std::string>& paths)
{
    if (!session.startError().empty()) {
        std::fprintf(stderr, "tolvane: %s\n", session.startError().c_str());
        return kExitFailure;
    }
    if (options.prefs && !session.PreferencesParse(*options.prefs)) {
        if (options.prefsNamesInput)
            std::fprintf(stderr, "tolvane: option --prefs needs a value (TEXT) before the input '%s'\n%s",
                         options.prefs->c_str(), tool::UsageText());
        else
            std::fprintf(stderr,
                         "tolvane: bad value '%s' for --prefs: the preferences take DITHER_OVERRIDE=WORD "
                         "DITHER_QUALITY=WORD DITHER_DEPTH=N\n%s",
                         options.prefs->c_str(), tool::UsageText());
        return kExitUsage;
    }
    for (const tool::Job& job : options.jobs) {
        std::string error;
        paths.push_back(tool::InputPath(job.input, tool::ShownName(job.input), options.limitPixels, &error));
        if (paths.back().empty()) {
            std::fprintf(stderr, "tolvane: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    if (!options.outputDir.empty()) {
        std::string error = tool::MakeFolder(options.outputDir);
        if (!error.empty()) {
            std::fprintf(stderr, "tolvane: %s: %s\n", tool::ShownName(options.outputDir).c_str(), error.c_str());
            return kExitFailure;
        }
    }
    return 0;
}

// Runs every job on `parallel` threads and hands each result to `report`
// in input order, as soon as it and those before it are done. An ending
// signal stops the reports in order: what was finished by then is reported
// (a job whose output was put in place is waited for), the rest is counted
// in `interrupted`, and the command ends by the signal.
void RunInOrder(std::size_t count, unsigned parallel,
                const std::function<Result(std::size_t, const std::function<void()>&)>& run,
                const std::function<void(std::size_t, Result&)>& report,
                const std::function<void(int, std::size_t)>& interrupted)
{
    std::vector<Result> results(count);
    std::vector<char> done(count, 0), placed(count, 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    int signal = 0;
    auto work = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < count;) {
            Result result = run(index, [&, index] {
                std::lock_guard guard(lock);
                placed[index] = 1;
            });
            std::lock_guard guard(lock);
            results[index] = std::move(result);
            done[index] = 1;
            finished.notify_all();
        }
    };
    // One file on this thread: a thread of its own would only cost its start
    // and a wake at the end (up to milliseconds in a virtual machine). An
    // ending signal then ends the command at once: there is nothing to list.
    if (count == 1) {
        work();
        report(0, results[0]);
        return;
    }
    tool::OnEndingSignal([&](int caught) {
        std::lock_guard guard(lock);
        signal = caught;
        finished.notify_all();
    });
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < parallel; ++i)
        pool.emplace_back(work);
    std::thread self(work);
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return done[i] != 0 || (signal != 0 && !placed[i]); });
        if (!done[i] || results[i].interrupted) {
            // Interrupted: what else was finished, in order, then the end.
            std::size_t unfinished = 0;
            for (std::size_t k = i; k < count; ++k) {
                finished.wait(guard, [&] { return done[k] != 0 || !placed[k]; });
                if (!done[k] || results[k].interrupted) {
                    ++unfinished;
                    continue;
                }
                guard.unlock();
                report(k, results[k]);
                guard.lock();
            }
            interrupted(signal, unfinished);
        }
        guard.unlock();
        report(i, results[i]);
        results[i] = Result();
    }
    tool::OnEndingSignal(nullptr);
    self.join();
    for (std::thread& thread : pool)
        thread.join();
}

// The lines of the results on the two streams, in input order, each file's
// whole and flushed as it is reported, with a progress line on a terminal
// that takes escapes.
class Reporter {
public:
    explicit Reporter(const tool::Options& options)
        : options_(options)
        , several_(options.jobs.size() > 1)
        , progress_(several_ && !options.quiet && tool::TerminalTakesEscapes())
        , json_(options.command == tool::Command::Info && options.json)
    {
        if (json_ && several_)
            outputOk_ = WriteOut("[\n");
    }

    void Report(std::size_t i, const Result& result)
    {
        if (progress_)
            std::fputs("\r\033[K", stderr);
        for (const std::string& line : result.err)
            std::fprintf(stderr, "%s\n", line.c_str());
        allOk_ = allOk_ && result.ok;
        outputReported_ = outputReported_ || result.standardOutputFailed;
        std::string out = Out(i, result);
        if (json_ && several_ && reported_++)
            out = ",\n" + out;
        else if (json_ && !several_)
            out += "\n";
        outputOk_ = WriteOut(out) && outputOk_;
        // Whole and at once, whatever standard output is: a pipe or a file
        // would otherwise hold the lines back until the end.
        outputOk_ = std::fflush(stdout) == 0 && outputOk_;
        if (progress_) {
            std::fprintf(stderr, "tolvane: %zu of %zu files", i + 1, options_.jobs.size());
            std::fflush(stderr);
        }
    }

    // After an ending signal: the unfinished files counted, the JSON closed.
    void Interrupted(std::size_t unfinished)
    {
        if (progress_)
            std::fputs("\r\033[K", stderr);
        if (json_ && several_)
            WriteOut(reported_ ? "\n]\n" : "]\n");
        std::fprintf(stderr, "tolvane: interrupted: %zu of %zu files not done\n", unfinished,
                     options_.jobs.size());
    }

    int Finish()
    {
        if (json_ && several_)
            outputOk_ = WriteOut(reported_ ? "\n]\n" : "]\n") && outputOk_;
        if (progress_)
            std::fputs("\r\033[K", stderr);
        bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !outputOk_;
        if (failed && !outputReported_)
            std::fprintf(stderr, "tolvane: cannot write to standard output\n");
        return allOk_ && !failed ? 0 : kExitFailure;
    }

private:
    std::string Out(std::size_t i, const Result& result)
    {
        if (json_)
            return (several_ ? "  " : "") + result.json;
        if (!result.ok)
            return "";
        if (options_.command == tool::Command::Info)
            return (several_ ? (shownInfo_++ ? "\n" : "") + tool::ShownName(options_.jobs[i].input) + ":\n" : "") +
                result.out;
        return several_ && !options_.quiet ? result.out : "";
    }

    const tool::Options& options_;
    bool several_;
    bool progress_;
    bool json_;
    bool allOk_ = true;
    bool outputOk_ = true;
    bool outputReported_ = false;
    std::size_t reported_ = 0;   // JSON reports of several files written
    std::size_t shownInfo_ = 0;   // info reports shown, each after a blank line but the first
};

int RunAll(const tool::Options& options)
{
    std::string itself = tool::SameFileRefusal(options.jobs);
    if (!itself.empty()) {
        std::fprintf(stderr, "tolvane: %s\n%s", itself.c_str(), tool::UsageText());
        return kExitUsage;
    }
    tool::InstallOutputCleanup();
    tool::DatatypesSession session(options);
    std::vector<std::string> paths;
    int failed = Prepare(options, session, paths);
    if (!failed) {
        const std::vector<tool::Job>& jobs = options.jobs;
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        unsigned parallel = std::min<unsigned>(options.parallel ? options.parallel : cores, unsigned(jobs.size()));
        parallel = std::max(parallel, 1u);
        tool::JobLimit limit(parallel, options.parallel ? 0 : tool::DefaultMemoryBudget(cores));
        Runner runner(options, session, limit, cores);
        Reporter reporter(options);
        RunInOrder(
            jobs.size(), parallel,
            [&](std::size_t i, const std::function<void()>& placed) { return runner.Run(jobs[i], paths[i], placed); },
            [&](std::size_t i, Result& result) { reporter.Report(i, result); },
            [&](int signal, std::size_t unfinished) {
                reporter.Interrupted(unfinished);
                tool::EndBySignal(signal);
            });
        failed = reporter.Finish();
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        tool::ReleaseInput(options.jobs[i].input, paths[i]);
    if (int signal = tool::EndingSignal())
        tool::EndBySignal(signal);
    return failed;
}

}   // namespace

int main(int argc, char** argv)
{
    host::UseLeanMemory();
    if (const std::string refused = harness::UseRowLoopsFromEnvironment(); !refused.empty()) {
        std::fprintf(stderr, "tolvane: %s\n", refused.c_str());
        return kExitUsage;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    tool::ParseResult parsed = tool::ParseArguments(args, std::getenv("TOLVANE_ENV"));
    if (!parsed.help.empty()) {
        std::fputs(parsed.help.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitFailure;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "tolvane: %s\n%s", parsed.error.c_str(), tool::UsageText());
        return kExitUsage;
    }
    return RunAll(*parsed.options);
}
