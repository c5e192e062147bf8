/*
 * Runs a command as a child process and collects its exit code and output, and reads PNG files
 * back through libpng so that tests can compare headers and pixels. RunTool hands its arguments to
 * RunWith, which forks, redirects in the child and collects in the parent, through files in a
 * ScratchDir or a pseudo-terminal for standard error. Both PNG readers pass a lambda to
 * WithPngReader, which owns the libpng objects and turns a libpng error into false, with its text
 * kept in a PngReadError.
 */
#include "tool_runner.h"

#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tool_test {

namespace {

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's environment without TOLVANE_ENV, with env's variables set.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // An inherited variable that env also sets is left out, since two entries of one name
        // would leave it open which of them the child sees. TOLVANE_ENV reaches the child only
        // through env.
        if (key != "TOLVANE_ENV" && !env.count(key))
            entries.push_back(entry);
    }
    for (const auto& [key, value] : env)
        entries.push_back(key + "=" + value);
    return entries;
}

// Reads until the child's side closes (EIO), so that it never blocks on a
// full terminal; closes the terminal.
std::string ReadTerminal(int terminal)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    close(terminal);
    return text;
}

}   // namespace

RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    RunOptions options;
    options.env = env;
    return RunWith(args, options);
}

RunResult RunWith(const std::vector<std::string>& args, const RunOptions& options)
{
    ScratchDir scratch;
    std::string outPath = scratch.file("stdout");
    std::string errPath = scratch.file("stderr");

    // The path goes to execve as it is, with no search of PATH, and after the chdir, so a relative
    // program is looked up from workingDir.
    std::vector<std::string> argStrings{options.program.empty() ? std::string(TOLVANE_TOOL_PATH) : options.program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // argv and envp point into argStrings and envStrings, so neither of those may change before
    // the exec. All are built before the fork because allocating in the child could hang on a lock
    // that another thread held.
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings = ChildEnvironment(options.env);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string inPath = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
    std::string stdoutTo = options.stdoutPath.empty() ? outPath : options.stdoutPath;

    RunResult result;
    int terminal = -1, terminalChild = -1;
    if (options.stderrTerminal && openpty(&terminal, &terminalChild, nullptr, nullptr, nullptr) != 0) {
        result.err = std::string("openpty failed: ") + std::strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.err = std::string("fork failed: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        int in = open(inPath.c_str(), O_RDONLY);
        // The files are opened before the chdir and the change of user, so relative paths in
        // options start from the test's own folder and are opened with the test's own rights.
        int out = open(stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = terminalChild >= 0 ? terminalChild : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        // Sharing out's descriptor also shares its file offset, so the two streams land in one
        // file in the order written instead of overwriting each other.
        dup2(options.sameFileForBoth ? out : err, 2);
        if (options.fileSizeLimit > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0)
            _exit(125);
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // ReadTerminal ends only when no process holds the child's side open, this one included.
    if (terminalChild >= 0)
        close(terminalChild);
    // The child has not been waited for, so pid is valid even if it has already ended. Terminal
    // output is drained only after the callback returns, so the callback must not wait for a child
    // that may fill the terminal.
    if (options.whileRunning)
        options.whileRunning(pid);
    std::string fromTerminal = terminal >= 0 ? ReadTerminal(terminal) : "";
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (options.signalled)
        *options.signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = ReadText(outPath);
    result.err = terminal >= 0 ? fromTerminal : ReadText(errPath);
    return result;
}

std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

ScratchDir::ScratchDir()
{
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
        ("tolvane-tool-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

struct PngReadError {
    char message[200] = "";
    char warning[200] = "";   // the first warning
};

[[noreturn]] void OnReadError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<PngReadError*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnReadWarning(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<PngReadError*>(png_get_error_ptr(png));
    if (sink->warning[0] == '\0')
        std::snprintf(sink->warning, sizeof sink->warning, "%s", message);
}

// Opens path for libpng, reads the header and hands the reader to `read`;
// false when libpng fails anywhere. No object with a destructor may live
// between setjmp and a longjmp: `read` keeps its results outside.
template <typename Read>
bool WithPngReader(const std::string& path, PngReadError& sink, Read read)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::snprintf(sink.message, sizeof sink.message, "cannot open %s", path.c_str());
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnReadError, OnReadWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A local that changes between setjmp and longjmp is reliable afterwards only if it is
    // volatile. When OnReadError jumps back, setjmp returns nonzero, so the body is skipped, ok
    // stays false and the cleanup below still runs.
    volatile bool ok = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        ok = read(png, info);
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return ok;
}

}   // namespace

bool ReadPngAsRgb(const std::string& path, RgbImage& image, std::string* error)
{
    PngReadError sink;
    bool ok = WithPngReader(path, sink, [&image, &sink](png_structp png, png_infop info) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
        // Brings info up to date with the transformations; before this call png_get_rowbytes would
        // describe the stored rows. The check that follows then makes sure each row fits its place
        // in image.rgb, 15 bytes for a width of 5.
        png_read_update_info(png, info);
        image.width = png_get_image_width(png, info);
        image.height = png_get_image_height(png, info);
        if (png_get_rowbytes(png, info) != std::size_t(image.width) * 3) {
            std::snprintf(sink.message, sizeof sink.message, "not expanded to RGB");
            return false;
        }
        image.rgb.resize(std::size_t(image.width) * image.height * 3);
        for (unsigned y = 0; y < image.height; ++y)
            png_read_row(png, image.rgb.data() + std::size_t(y) * image.width * 3, nullptr);
        // Reads on to the end of the file, so damage or a warning after the pixels counts as well.
        png_read_end(png, nullptr);
        return true;
    });
    if (ok && sink.warning[0] != '\0') {
        // A reader that warns may refuse the file, or its colours, elsewhere.
        ok = false;
        std::snprintf(sink.message, sizeof sink.message, "libpng warns: %.180s", sink.warning);
    }
    if (!ok && error)
        *error = sink.message;
    return ok;
}

// An empty result means no complaint, also where pngcheck is not installed. Otherwise the program
// must exit with 0, its output must start with "OK: ", and the word "warning" must not occur in
// upper or lower case.
std::string PngcheckComplaint(const std::string& path)
{
    const char* program = "/usr/bin/pngcheck";
    if (!std::filesystem::exists(program))
        return "";
    RunOptions check;
    check.program = program;
    RunResult run = RunWith({path}, check);
    std::string said = run.out + run.err;
    std::string lower = said;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (run.exitCode != 0 || said.rfind("OK: ", 0) != 0 || lower.find("warning") != std::string::npos)
        return said.empty() ? "pngcheck failed" : said;
    return "";
}

// The palette fields are set only when their chunk is present, so pass a fresh header. Unlike
// ReadPngAsRgb, this does not fail on a libpng warning.
bool ReadPngHeader(const std::string& path, PngHeader& header)
{
    PngReadError sink;
    return WithPngReader(path, sink, [&header](png_structp png, png_infop info) {
        header.colorType = png_get_color_type(png, info);
        header.bitDepth = png_get_bit_depth(png, info);
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(png, info, &palette, &entries))
            header.paletteSize = entries;
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        // The array belongs to libpng and is freed with the reader, so its bytes are copied out
        // here.
        if (png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) && alphas)
            header.paletteAlphas.assign(alphas, alphas + alphaCount);
        return true;
    });
}

// gtest wants parameter names of letters, digits and underscores, unique within a suite, so two
// texts that differ only in punctuation would clash. "a value after =" becomes "a_value_after__".
std::string TestName(const std::string& what)
{
    std::string name;
    for (char c : what)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Splits at the first ": ", so a value may itself contain one. A line without it becomes a name
// with an empty value. Order and repeats are kept, because some tests read the lines by position.
std::vector<std::pair<std::string, std::string>> ParseInfo(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t colon = line.find(": ");
        if (colon == std::string::npos)
            lines.emplace_back(line, "");
        else
            lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return lines;
}

}   // namespace tool_test
