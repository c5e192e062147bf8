// tolvane: converts and inspects PSD files through datatypes, as an
// application on the platform would.
#include "host/host.h"
#include "platform/datatypes.h"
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
#include <mutex>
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

std::string Warnings(const tool::FileFacts& facts)
{
    std::vector<std::string> dropped;
    if (unsigned extra = facts.ExtraChannels()) {
        dropped.push_back(std::to_string(extra) +
                          (extra == 1 ? " alpha or spot channel dropped" : " alpha and spot channels dropped"));
    }
    if (facts.depth == 16)
        dropped.push_back("16 bits per channel reduced to 8");
    std::string text;
    for (const std::string& part : dropped)
        text += (text.empty() ? "" : ", ") + part;
    return text;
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
        Result result;
        std::string name = Shown(job.input);
        tool::FileFacts facts = tool::ReadFileFacts(path);
        bool info = options_.command == tool::Command::Info;
        auto fail = [&](const std::string& what, long number) {
            result.err.push_back(tool::FailureLine(name, what, number));
            if (info && options_.json)
                result.json = tool::FormatFailureJson(name, what, number);
            return result;
        };

        if (facts.isPsd && facts.refusal.empty() && options_.limitPixels != 0 && facts.Pixels() > options_.limitPixels)
            return fail("the picture has " + std::to_string(facts.Pixels()) + " pixels (" +
                            std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                            "), more than the limit of " + std::to_string(options_.limitPixels) + " (--limit-pixels)",
                        tool::kNoErrorNumber);

        tool::LoadOutcome outcome = session_.Load(path);
        if (!outcome.loaded)
            return fail(LoadFailureWords(facts, outcome.errorNumber), outcome.errorNumber);
        const tool::Picture& picture = outcome.loaded->picture();
        std::string ends = "the file ends early: " + std::to_string(picture.rowsDelivered) + " of " +
            std::to_string(picture.height) + " rows";
        bool truncated = picture.rowsDelivered < picture.height;

        if (info) {
            if (truncated && !options_.quiet)
                result.err.push_back("tolvane: " + name + ": warning: " + ends);
            result.out = tool::FormatInfo(picture, facts);
            result.json = tool::FormatInfoJson(name, picture, facts);
            result.ok = true;
            return result;
        }

        if (truncated && !options_.allowTruncated)
            return fail(ends + "; --allow-truncated writes what arrived", tool::kNoErrorNumber);
        tool::OutputFormat format =
            options_.format.value_or(tool::OutputFormatForPath(job.output).value_or(tool::OutputFormat::Png));
        std::string outputName = job.output == "-" ? "standard output" : job.output;
        std::string refusal = tool::RefusalFor(picture, format);
        if (!refusal.empty()) {
            result.err.push_back("tolvane: " + outputName + ": " + refusal);
            return result;
        }

        tool::Keep keep;
        keep.iccProfile = facts.iccProfile;
        keep.resolution = facts.resolution;
        keep.bitmap = facts.mode == 0;
        std::string profileLeftOut =
            format == tool::OutputFormat::Png ? tool::PngProfileRefusal(picture, keep) : std::string();
        tool::OutputFile output(job.output);
        std::string error = output.Open();
        if (error.empty())
            error = tool::WritePicture(picture, keep, format, output.stream(), compressThreads_);
        if (error.empty())
            error = output.Commit();
        if (!error.empty()) {
            result.err.push_back("tolvane: " + outputName + ": " + error);
            return result;
        }
        if (!options_.quiet) {
            if (truncated)
                result.err.push_back("tolvane: " + name + ": warning: " + ends + ", the rest written black");
            std::string warnings = Warnings(facts);
            if (!warnings.empty())
                result.err.push_back("tolvane: " + name + ": warning: " + warnings);
            if (!profileLeftOut.empty())
                result.err.push_back("tolvane: " + name +
                                     ": warning: the colour profile is left out: " + profileLeftOut);
        }
        result.out = name + " -> " + outputName + "\n";
        result.ok = true;
        return result;
    }

private:
    const tool::Options& options_;
    tool::DatatypesSession& session_;
    unsigned compressThreads_;
};

bool WriteOut(const std::string& text)
{
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int RunAll(const tool::Options& options)
{
    std::string itself = tool::SameFileRefusal(options.jobs);
    if (!itself.empty()) {
        std::fprintf(stderr, "tolvane: %s\n%s", itself.c_str(), tool::UsageText());
        return kExitUsage;
    }
    tool::InstallOutputCleanup();
    tool::DatatypesSession session(options);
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

    const std::vector<tool::Job>& jobs = options.jobs;
    std::string stdinCopy;
    for (const tool::Job& job : jobs) {
        if (job.input != "-")
            continue;
        std::string error;
        stdinCopy = tool::CopyStandardInput(&error);
        if (stdinCopy.empty()) {
            std::fprintf(stderr, "tolvane: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    if (!options.outputDir.empty()) {
        // The folder of -o is made when missing; a failure shows at each output.
        std::error_code ignored;
        std::filesystem::create_directories(options.outputDir, ignored);
    }

    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned parallel = std::min<unsigned>(options.parallel ? options.parallel : cores, unsigned(jobs.size()));
    parallel = std::max(parallel, 1u);
    Runner runner(options, session, std::max(1u, cores / parallel));

    std::vector<Result> results(jobs.size());
    std::vector<char> done(jobs.size(), 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            std::size_t index = next.fetch_add(1);
            if (index >= jobs.size())
                return;
            const tool::Job& job = jobs[index];
            Result result = runner.Run(job, job.input == "-" ? stdinCopy : job.input);
            std::lock_guard guard(lock);
            results[index] = std::move(result);
            done[index] = 1;
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < parallel; ++i)
        pool.emplace_back(work);
    std::thread self(work);

    bool several = jobs.size() > 1;
    bool progress = several && !options.quiet && isatty(STDERR_FILENO);
    bool allOk = true;
    bool outputOk = true;
    bool json = options.command == tool::Command::Info && options.json;
    if (json && several)
        outputOk = WriteOut("[\n");
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return done[i] != 0; });
        guard.unlock();
        const Result& result = results[i];
        if (progress)
            std::fputs("\r\033[K", stderr);
        for (const std::string& line : result.err)
            std::fprintf(stderr, "%s\n", line.c_str());
        allOk = allOk && result.ok;
        if (json) {
            std::string text = (several ? "  " : "") + result.json + (several && i + 1 < jobs.size() ? ",\n" : "\n");
            outputOk = WriteOut(text) && outputOk;
        } else if (options.command == tool::Command::Info) {
            if (result.ok)
                outputOk =
                    WriteOut((several ? (i ? "\n" : "") + Shown(jobs[i].input) + ":\n" : "") + result.out) && outputOk;
        } else if (several) {
            outputOk = WriteOut(result.ok ? result.out : "") && outputOk;
        }
        if (progress) {
            std::fflush(stdout);   // the status line first, where both are the terminal
            std::fprintf(stderr, "tolvane: %zu of %zu files", i + 1, jobs.size());
            std::fflush(stderr);
        }
        results[i] = Result();
    }
    if (json && several)
        outputOk = WriteOut("]\n") && outputOk;
    if (progress)
        std::fputs("\r\033[K", stderr);
    self.join();
    for (std::thread& thread : pool)
        thread.join();
    if (!stdinCopy.empty())
        tool::RemoveStandardInputCopy(stdinCopy);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !outputOk) {
        std::fprintf(stderr, "tolvane: cannot write to standard output\n");
        return kExitFailure;
    }
    return allOk ? 0 : kExitFailure;
}

}   // namespace

int main(int argc, char** argv)
{
    host::UseLeanMemory();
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
