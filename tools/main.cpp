// tolvane: converts and inspects PSD files through datatypes, as an
// application on the platform would.
#include "decode/psd_format.h"
#include "harness/row_loops_choice.h"
#include "host/host.h"
#include "platform/datatypes.h"
#include "tools/formats.h"
#include "tools/info.h"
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
constexpr long kClassRefused = DTERROR_UNKNOWN_COMPRESSION;   // the class's number for a file it will not read
constexpr long kNotRecognised = 2000;                         // datatypes found no class for the file

// What one file came to: lines for standard output and standard error.
struct Result {
    bool ok = false;
    std::string out;
    std::vector<std::string> err;
    std::string json;
    bool standardOutputFailed = false;   // the picture's write to standard output, already reported
};

std::string Shown(const std::string& input)
{
    return input == "-" ? "standard input" : input;
}

// Why a load failed, in words: the file's own reasons first, then the
// platform's number.
std::string LoadFailureWords(const tool::FileFacts& facts, long errorNumber)
{
    if (!facts.opened && !facts.systemError.empty())
        return facts.systemError;
    if (!facts.refusal.empty())
        return facts.refusal;
    if (facts.isPsd && errorNumber == kClassRefused)
        return "the file is damaged: the class refused its sections";
    if (facts.isPsd && errorNumber == kNotRecognised)
        return "datatypes does not take the file for a PSD file";
    return tool::DescribeError(errorNumber);
}

class Runner {
public:
    Runner(const tool::Options& options, tool::DatatypesSession& session, unsigned compressThreads)
        : options_(options)
        , session_(session)
        , compressThreads_(compressThreads)
    {
    }

    Result Run(const tool::Job& job, const std::string& path)
    {
        std::string name = Shown(job.input);
        tool::FileFacts facts = tool::ReadFileFacts(path);
        bool info = options_.command == tool::Command::Info;
        if (info && options_.headerOnly)
            return HeaderInfo(name, facts);
        if (facts.isPsd && facts.refusal.empty() && options_.limitPixels != 0 && facts.Pixels() > options_.limitPixels)
            return Fail(name,
                        "the picture has " + std::to_string(facts.Pixels()) + " pixels (" +
                            std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                            "), more than the limit of " + std::to_string(options_.limitPixels) + " (--limit-pixels)",
                        tool::kNoErrorNumber);

        tool::LoadOutcome outcome = session_.Load(path);
        if (!outcome.loaded)
            return Fail(name, LoadFailureWords(facts, outcome.errorNumber), outcome.errorNumber);
        const tool::Picture& picture = outcome.loaded->picture();
        return info ? Info(name, picture, facts) : Convert(job, name, picture, facts);
    }

private:
    // number: the platform's, or kNoErrorNumber for the command's own refusals.
    Result Fail(const std::string& name, const std::string& what, long number) const
    {
        Result result;
        result.err.push_back(tool::FailureLine(name, what, number));
        if (options_.command == tool::Command::Info && options_.json)
            result.json = tool::FormatFailureJson(name, what, number);
        return result;
    }

    static std::string EndsEarly(const tool::Picture& picture)
    {
        return "the file ends early: " + std::to_string(picture.rowsDelivered) + " of " +
            std::to_string(picture.height) + " rows";
    }

    void Warn(Result& result, const std::string& name, const std::string& what) const
    {
        if (!options_.quiet)
            result.err.push_back("tolvane: " + name + ": warning: " + what);
    }

    Result HeaderInfo(const std::string& name, const tool::FileFacts& facts) const
    {
        if (!facts.opened)
            return Fail(name, facts.systemError, tool::kNoErrorNumber);
        if (!facts.isPsd)
            return Fail(name, facts.refusal, tool::kNoErrorNumber);
        Result result;
        result.out = tool::FormatInfo(nullptr, facts);
        result.json = tool::FormatInfoJson(name, nullptr, facts);
        result.ok = true;
        return result;
    }

    Result Info(const std::string& name, const tool::Picture& picture, const tool::FileFacts& facts) const
    {
        Result result;
        if (picture.rowsDelivered < picture.height)
            Warn(result, name, EndsEarly(picture));
        result.out = tool::FormatInfo(&picture, facts);
        result.json = tool::FormatInfoJson(name, &picture, facts);
        result.ok = true;
        return result;
    }

    Result Convert(const tool::Job& job, const std::string& name, const tool::Picture& picture,
                   const tool::FileFacts& facts) const
    {
        bool truncated = picture.rowsDelivered < picture.height;
        if (truncated && !options_.allowTruncated)
            return Fail(name, EndsEarly(picture) + "; --allow-truncated writes what arrived", tool::kNoErrorNumber);
        Result result;
        std::string outputName = job.output == "-" ? "standard output" : job.output;
        const tool::OutputFormat& format = tool::FormatOf(options_, job);
        tool::Keep keep;
        keep.iccProfile = facts.iccProfile;
        keep.resolution = facts.resolution;
        keep.bitmap = facts.mode == PSD_MODE_BITMAP;
        std::string error = Write(job, format, picture, keep);
        if (!error.empty()) {
            result.err.push_back("tolvane: " + outputName + ": " + error);
            result.standardOutputFailed = job.output == "-";
            return result;
        }
        if (truncated)
            Warn(result, name, EndsEarly(picture) + ", the rest written black");
        for (const std::string& warning : tool::FileWarnings(facts))
            Warn(result, name, warning);
        if (std::string lost = format.leavesOut ? format.leavesOut(picture, keep) : ""; !lost.empty())
            Warn(result, name, lost);
        result.out = name + " -> " + outputName + "\n";
        result.ok = true;
        return result;
    }

    // The picture into the job's output; "" or why not.
    std::string Write(const tool::Job& job, const tool::OutputFormat& format, const tool::Picture& picture,
                      const tool::Keep& keep) const
    {
        std::string refusal = tool::RefusalFor(picture, format);
        if (!refusal.empty())
            return refusal;
        tool::OutputFile output(job.output);
        std::string error = output.Open();
        if (error.empty())
            error = format.write(picture, keep, output.stream(), compressThreads_);
        if (error.empty())
            error = output.Commit();
        return error;
    }

    const tool::Options& options_;
    tool::DatatypesSession& session_;
    unsigned compressThreads_;
};

bool WriteOut(const std::string& text)
{
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// What comes before the first file: the platform, the preferences checked,
// standard input, the output folder. 0, or the exit code on failure.
int Prepare(const tool::Options& options, tool::DatatypesSession& session, std::string& stdinPath)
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
        if (job.input != "-")
            continue;
        std::string error;
        stdinPath = tool::StandardInputPath(&error);
        if (stdinPath.empty()) {
            std::fprintf(stderr, "tolvane: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    if (!options.outputDir.empty()) {
        std::string error = tool::MakeFolder(options.outputDir);
        if (!error.empty()) {
            std::fprintf(stderr, "tolvane: %s: %s\n", options.outputDir.c_str(), error.c_str());
            return kExitFailure;
        }
    }
    return 0;
}

// Runs every job on `parallel` threads and hands each result to `report`
// in input order, as soon as it and those before it are done.
void RunInOrder(std::size_t count, unsigned parallel, const std::function<Result(std::size_t)>& run,
                const std::function<void(std::size_t, Result&)>& report)
{
    std::vector<Result> results(count);
    std::vector<char> done(count, 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < count;) {
            Result result = run(index);
            std::lock_guard guard(lock);
            results[index] = std::move(result);
            done[index] = 1;
            finished.notify_all();
        }
    };
    // One file on this thread: a thread of its own would only cost its start
    // and a wake at the end (up to milliseconds in a virtual machine).
    if (count == 1) {
        work();
        report(0, results[0]);
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < parallel; ++i)
        pool.emplace_back(work);
    std::thread self(work);
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return done[i] != 0; });
        guard.unlock();
        report(i, results[i]);
        results[i] = Result();
    }
    self.join();
    for (std::thread& thread : pool)
        thread.join();
}

// The lines of the results on the two streams, in input order, with a
// progress line on a terminal.
class Reporter {
public:
    explicit Reporter(const tool::Options& options)
        : options_(options)
        , several_(options.jobs.size() > 1)
        , progress_(several_ && !options.quiet && isatty(STDERR_FILENO))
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
        outputOk_ = WriteOut(Out(i, result)) && outputOk_;
        if (progress_) {
            std::fflush(stdout);   // the status line first, where both are the terminal
            std::fprintf(stderr, "tolvane: %zu of %zu files", i + 1, options_.jobs.size());
            std::fflush(stderr);
        }
    }

    int Finish()
    {
        if (json_ && several_)
            outputOk_ = WriteOut("]\n") && outputOk_;
        if (progress_)
            std::fputs("\r\033[K", stderr);
        bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !outputOk_;
        if (failed && !outputReported_)
            std::fprintf(stderr, "tolvane: cannot write to standard output\n");
        return allOk_ && !failed ? 0 : kExitFailure;
    }

private:
    std::string Out(std::size_t i, const Result& result) const
    {
        std::size_t count = options_.jobs.size();
        if (json_)
            return (several_ ? "  " : "") + result.json + (several_ && i + 1 < count ? ",\n" : "\n");
        if (!result.ok)
            return "";
        if (options_.command == tool::Command::Info)
            return (several_ ? (i ? "\n" : "") + Shown(options_.jobs[i].input) + ":\n" : "") + result.out;
        return several_ && !options_.quiet ? result.out : "";
    }

    const tool::Options& options_;
    bool several_;
    bool progress_;
    bool json_;
    bool allOk_ = true;
    bool outputOk_ = true;
    bool outputReported_ = false;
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
    std::string stdinPath;
    if (int failed = Prepare(options, session, stdinPath))
        return failed;

    const std::vector<tool::Job>& jobs = options.jobs;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned parallel = std::min<unsigned>(options.parallel ? options.parallel : cores, unsigned(jobs.size()));
    parallel = std::max(parallel, 1u);
    Runner runner(options, session, std::max(1u, cores / parallel));
    Reporter reporter(options);
    RunInOrder(
        jobs.size(), parallel,
        [&](std::size_t i) { return runner.Run(jobs[i], jobs[i].input == "-" ? stdinPath : jobs[i].input); },
        [&](std::size_t i, Result& result) { reporter.Report(i, result); });
    tool::ReleaseStandardInput(stdinPath);
    return reporter.Finish();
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
