/*
 * Loads pictures through gdk-pixbuf and through the command-line tool and brings both to the same
 * form, so that tests can compare pixels and error words. Loads end in an Outcome, which owns the
 * pixbuf and the error; the command's run ends in a CommandResult, whose reason matches the
 * module's words once the helpers at the end have trimmed both. Other programs are started by
 * RunProgram, which captures their standard error. UseBuiltModule has to run before gdk-pixbuf
 * first looks for loaders. The same binary can also act as a memory-limited child, decided by the
 * environment before main starts.
 */
#ifdef TOLVANE_PIXBUF_MODULE
#include "pixbuf_support.h"

#include "support/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX asks the program to declare this itself; RunProgram copies the environment from it.
extern char** environ;

// GLib, GIO and gdk-pixbuf are not built for the thread sanitizer: their own
// locks are invisible to it, so what its interceptors see them do (memset in
// g_slice, strcmp in GIO's type tables) looks racy. The module's code and
// the tests' are still watched whole.
extern "C" const char* __tsan_default_suppressions()
{
    // The sanitizer's runtime finds this function by its name, hence the C linkage.
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgdk_pixbuf-2.0.so.0\n";
}

namespace pixbuf_test {

namespace {

// Run with TOLVANE_PIXBUF_CHILD_LOAD=FILE and TOLVANE_PIXBUF_CHILD_WARM=SMALL,
// the suite's binary is a child instead: it loads SMALL, so that gdk-pixbuf,
// the module and the stand-in are set up, holds its address space to
// TOLVANE_PIXBUF_CHILD_HEADROOM bytes beyond what it has then, loads FILE
// and exits 0 when that ran out of memory as gdk-pixbuf says it, in
// TOLVANE_PIXBUF_CHILD_WORDS (1: it loaded; 2: another error, in its words on
// standard error).
const bool kChild = [] {
    // This runs while the program's statics are initialized, so a child leaves through _exit
    // before main and never starts the tests. Without the variable it just yields false.
    const char* file = getenv("TOLVANE_PIXBUF_CHILD_LOAD");
    if (file == nullptr)
        return false;
    UseBuiltModule();
    GError* error = nullptr;
    if (GdkPixbuf* warm = gdk_pixbuf_new_from_file(getenv("TOLVANE_PIXBUF_CHILD_WARM"), &error))
        g_object_unref(warm);
    // The first number in statm is the address space in use, counted in pages.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // With 50000 pages of 4096 bytes and 67108864 bytes of headroom the limit is 271908864. It has
    // to be measured after the warm-up load, or the libraries mapped by that load would eat into
    // the headroom.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) +
        rlim_t(std::strtoull(getenv("TOLVANE_PIXBUF_CHILD_HEADROOM"), nullptr, 10));
    const struct rlimit space = {limit, limit};
    setrlimit(RLIMIT_AS, &space);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
    if (pixbuf != nullptr)
        _exit(1);
    // Written for the expected error as well; the parent shows it when the exit code is not the
    // one it wants.
    std::fprintf(stderr, "%d %s\n", error->code, error->message);
    const bool told = error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY &&
        std::strstr(error->message, getenv("TOLVANE_PIXBUF_CHILD_WORDS")) != nullptr;
    _exit(told ? 0 : 2);
}();

}   // namespace

// Replaces a value already set, so an installed loader cache is not used by mistake. It has no
// effect on formats gdk-pixbuf has already read.
void UseBuiltModule()
{
    setenv("GDK_PIXBUF_MODULE_FILE", TOLVANE_PIXBUF_CACHE, 1);
}

// The source is emptied so that the picture and the error are released once, by the new owner.
Outcome::Outcome(Outcome&& other) noexcept
    : pixbuf(other.pixbuf)
    , error(other.error)
{
    other.pixbuf = nullptr;
    other.error = nullptr;
}

Outcome::~Outcome()
{
    if (pixbuf)
        g_object_unref(pixbuf);
    if (error)
        g_error_free(error);
}

Outcome LoadWhole(const std::string& path)
{
    Outcome outcome;
    outcome.pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &outcome.error);
    return outcome;
}

// Feeds the bytes as a program reading a stream would. The result can hold a picture and an error
// together, when rows arrived before the failure. The step must not be zero.
Outcome LoadInSteps(const std::vector<unsigned char>& bytes, std::size_t step, bool typed)
{
    Outcome outcome;
    // Without a type the loader chooses one from the first bytes; with it the module gets the data
    // whatever they are.
    GdkPixbufLoader* loader = typed ? gdk_pixbuf_loader_new_with_type("psd", &outcome.error) : gdk_pixbuf_loader_new();
    if (loader == nullptr)
        return outcome;
    bool written = true;
    // The last piece may be shorter: 10 bytes in steps of 7 go as 7 and 3. A refused write ends
    // the loop.
    for (std::size_t at = 0; written && at < bytes.size(); at += step)
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(step, bytes.size() - at), &outcome.error);
    // The first failure is the one a program sees; close is still owed.
    gdk_pixbuf_loader_close(loader, written ? &outcome.error : nullptr);
    // The loader only lends its pixbuf, so a reference is taken for the Outcome before the loader
    // is released.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        outcome.pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    g_object_unref(loader);
    return outcome;
}

testing_support::RgbPicture PixbufRgb(const GdkPixbuf* pixbuf)
{
    testing_support::RgbPicture picture;
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_n_channels(pixbuf) != 3 ||
        gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return picture;   // empty: no match for any picture
    picture.width = uint32_t(gdk_pixbuf_get_width(pixbuf));
    picture.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows may be padded, so each is found by the stride but copied by its own length, three bytes
    // a pixel. Copying full strides would mix padding into the samples and could read past the
    // last row, which need not be padded.
    const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf)), row = std::size_t(picture.width) * 3;
    for (uint32_t y = 0; y < picture.height; ++y)
        picture.rgb.insert(picture.rgb.end(), pixels + y * stride, pixels + y * stride + row);
    return picture;
}

// Runs a program to its end with this process's environment plus env. The first argument is used
// as a path and is not searched for in PATH.
Run RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    // Collected in a map so that a name given in env replaces the inherited value instead of
    // appearing twice.
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        if (equals)
            all[std::string(*e, std::size_t(equals - *e))] = equals + 1;
    }
    for (const auto& [name, value] : env)
        all[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : all)
        envText.push_back(name + "=" + value);
    // These pointers lead into the strings of envText and argText, so both vectors must be
    // complete before the pointers are taken and stay unchanged until the program has started.
    std::vector<char*> envp, argv;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText(args);
    for (std::string& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Standard error goes to a file, not a pipe, so a child that writes a lot cannot block while
    // it is being waited for.
    char errName[] = "/tmp/tolvane-pixbuf-err-XXXXXX";
    const int errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    Run run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // A signal can interrupt the wait, which is then taken up again. A child killed by a
        // signal has no exit code and is reported as -1.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(errFd);
    std::ifstream in(errName);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    unlink(errName);
    return run;
}

std::map<std::string, std::string> SanitizerRuntimeEnv()
{
    const std::string sanitizers = TOLVANE_SANITIZED;
    if (sanitizers.empty())
        return {};
    // A module built with a sanitizer needs that runtime loaded first when a program built without
    // it opens the module, so the runtime is preloaded. The compiler is asked where its library
    // lies.
    const char* runtime = sanitizers.find("address") != std::string::npos ? "libasan.so" : "libtsan.so";
    std::string path;
    if (FILE* compiler = popen(("g++ -print-file-name=" + std::string(runtime)).c_str(), "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, compiler))
            path = line;
        pclose(compiler);
    }
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    return {{"LD_PRELOAD", path}, {"ASAN_OPTIONS", "detect_leaks=0"}};
}

CommandResult ConvertWithCommand(const std::string& path)
{
    char dirName[] = "/tmp/tolvane-pixbuf-XXXXXX";
    const std::string dir = mkdtemp(dirName);
    const std::string out = dir + "/picture.ppm";
    CommandResult result;
    // Truncated files are allowed, so one that ends early still gives pixels to compare with the
    // stepped load.
    Run run = RunProgram({TOLVANE_TOOL_PATH, "convert", "-q", "--allow-truncated", path, out});
    result.converted = run.exitCode == 0;
    if (result.converted) {
        result.picture = testing_support::ReadPpm(out);
    } else {
        // "tolvane: NAME: WHAT (error N)"
        std::string line = run.err.substr(0, run.err.find('\n'));
        // For the file a.psd, "tolvane: a.psd: WHAT (error N)" leaves "WHAT (error N)"; a line of
        // another form is kept whole so that it shows in the failed comparison.
        const std::string prefix = "tolvane: " + path + ": ";
        result.reason = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
    }
    // The picture goes first, since rmdir removes only an empty folder.
    unlink(out.c_str());
    rmdir(dir.c_str());
    return result;
}

// Cuts a whole-file load's message after the closing quote of the file name: Failed to load image
// “a.psd”: WHAT becomes WHAT. Messages without that opening, such as those from stepped loads,
// come back unchanged.
std::string ModuleWords(const std::string& message)
{
    const std::string after = "\u201D: ";
    const std::size_t at = message.find(after);
    return message.rfind("Failed to load image ", 0) == 0 && at != std::string::npos ?
        message.substr(at + after.size()) :
        message;
}

std::string WithoutErrorNumber(const std::string& reason)
{
    // The last match is used, and it must run to the closing bracket at the end, so "WHAT (error
    // N)" becomes "WHAT". An empty reason finds no match, and back() is then not called on it.
    const std::size_t at = reason.rfind(" (error ");
    return at != std::string::npos && reason.back() == ')' ? reason.substr(0, at) : reason;
}

}   // namespace pixbuf_test
#endif
