// Runs the built `tolvane` as a child process, without a shell, and gives
// back its exit code and output.
#ifndef TESTS_TOOLS_TOOL_RUNNER_H
#define TESTS_TOOLS_TOOL_RUNNER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tool_test {

struct RunResult {
    int exitCode = -1;   // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// env: variables to set for the child. The test's own TOLVANE_ENV is never
// passed on, so that only what a test sets reaches the tool.
RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

// More control over the child: another program, standard input from a
// file, a file size limit (RLIMIT_FSIZE), and a watcher that runs while the
// child does (it may signal it).
struct RunOptions {
    std::string program;   // "" for tolvane
    std::map<std::string, std::string> env;
    std::string stdinPath;                       // "" for /dev/null
    std::string stdoutPath;                      // "" to collect it in RunResult::out
    long long fileSizeLimit = 0;                 // bytes; 0 for none
    std::function<void(int pid)> whileRunning;   // called once after the start
    int* signalled = nullptr;                    // the signal that ended the child, 0 for none
    bool stderrTerminal = false;                 // standard error a terminal (a pseudo-terminal)
    bool sameFileForBoth = false;                // standard error the same open file as standard output
    bool unprivileged = false;                   // run as nobody when the test runs as root
    std::string workingDir;                      // "" for the test's own
};
RunResult RunWith(const std::vector<std::string>& args, const RunOptions& options);

// A fresh, empty folder under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A picture read back from a file, expanded to 8-bit RGB.
struct RgbImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgb;
};

// libpng, with palette, grey and tRNS expanded and alpha dropped; false
// (and a message in *error) when the file is no good PNG or libpng warns.
bool ReadPngAsRgb(const std::string& path, RgbImage& image, std::string* error = nullptr);
// What pngcheck says against the file ("" when it finds it whole and warns of
// nothing, or when pngcheck is not installed).
std::string PngcheckComplaint(const std::string& path);

// What a PNG file says about itself: IHDR's colour type and bit depth, PLTE's
// size and tRNS's palette alphas.
struct PngHeader {
    int colorType = -1;
    int bitDepth = 0;
    int paletteSize = 0;
    std::vector<std::uint8_t> paletteAlphas;
};
bool ReadPngHeader(const std::string& path, PngHeader& header);

// text as a JSON string with its quotes, for the plain names tests use.
std::string JsonQuoted(const std::string& text);

// A test name made of a case's description: letters, digits and underscores.
std::string TestName(const std::string& what);

// "key: value" lines into a map; order is checked separately.
std::vector<std::pair<std::string, std::string>> ParseInfo(const std::string& text);

}   // namespace tool_test

#endif
