// tolvane: converts and inspects PSD files through datatypes, as an
// application on the platform would.
#include "host/host.h"
#include "tools/info.h"
#include "tools/load.h"
#include "tools/messages.h"
#include "tools/options.h"
#include "tools/writers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Run(const tool::Options& options)
{
    tool::DatatypesSession session(options);
    if (!session.startError().empty()) {
        std::fprintf(stderr, "tolvane: %s\n", session.startError().c_str());
        return kExitFailure;
    }
    tool::LoadOutcome outcome = session.Load(options.input, options.command == tool::Command::Convert);
    if (!outcome.picture) {
        std::fprintf(stderr, "tolvane: %s: %s (error %ld)\n", options.input.c_str(),
                     tool::DescribeError(outcome.errorNumber), outcome.errorNumber);
        return kExitFailure;
    }

    if (options.command == tool::Command::Info) {
        std::string report = tool::FormatInfo(*outcome.picture);
        std::fputs(report.c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "tolvane: cannot write to standard output\n");
            return kExitFailure;
        }
        return 0;
    }

    std::string error = tool::WritePicture(*outcome.picture, *tool::OutputFormatForPath(options.output),
                                           options.output);
    if (!error.empty()) {
        std::fprintf(stderr, "tolvane: %s: %s\n", options.output.c_str(), error.c_str());
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    host::UseLeanMemory();
    std::vector<std::string> args(argv + 1, argv + argc);
    tool::ParseResult parsed = tool::ParseArguments(args, std::getenv("TOLVANE_ENV"));
    if (parsed.help) {
        std::fputs(tool::UsageText(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "tolvane: %s\n%s", parsed.error.c_str(), tool::UsageText());
        return kExitUsage;
    }
    return Run(*parsed.options);
}
