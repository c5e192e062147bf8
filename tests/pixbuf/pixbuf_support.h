// The module as GTK programs meet it: the real gdk-pixbuf with the loaders
// cache of the built module (GDK_PIXBUF_MODULE_FILE), loads whole and in
// increments, and the command and gdk-pixbuf's programs run as children.
#ifndef TESTS_PIXBUF_PIXBUF_SUPPORT_H
#define TESTS_PIXBUF_PIXBUF_SUPPORT_H

#include "support/ppm.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <map>
#include <string>
#include <vector>

namespace pixbuf_test {

// Points gdk-pixbuf at the built module's cache; call before gdk-pixbuf.
void UseBuiltModule();

// While one lives, every C++ allocation on its thread (the module's as well)
// throws: std::bad_alloc, or an exception of another kind.
enum class Thrown { Nothing, BadAlloc, Other };
class FailingAllocations {
public:
    explicit FailingAllocations(Thrown thrown);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

private:
    Thrown previous_;
};

// A pixbuf or the error of a load, whichever came (both for a picture that
// ended early in an incremental load).
struct Outcome {
    GdkPixbuf* pixbuf = nullptr;
    GError* error = nullptr;

    Outcome() = default;
    Outcome(Outcome&& other) noexcept;
    Outcome& operator=(Outcome&&) = delete;
    ~Outcome();

    GQuark domain() const { return error ? error->domain : 0; }
    int code() const { return error ? error->code : -1; }
    std::string message() const { return error ? error->message : ""; }
};

Outcome LoadWhole(const std::string& path);
// A GdkPixbufLoader fed step bytes at a time: the loader gdk-pixbuf picks by
// the bytes, or the module's by its name ("psd") when typed.
Outcome LoadInSteps(const std::vector<unsigned char>& bytes, std::size_t step, bool typed = false);

// The pixbuf's pixels, which must be RGB with 8 bits and no alpha.
testing_support::RgbPicture PixbufRgb(const GdkPixbuf* pixbuf);

struct Run {
    int exitCode = -1;
    std::string err;
};
// A program run without a shell, with env added to the test's environment.
Run RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

// Under sanitizers, what a plain program needs to load the sanitized module.
std::map<std::string, std::string> SanitizerRuntimeEnv();

// What `tolvane convert` makes of a file: its pixels (rows that did not
// arrive black), or, when it fails, its reason without the command's name
// and the file's.
struct CommandResult {
    bool converted = false;
    testing_support::RgbPicture picture;
    std::string reason;
};
CommandResult ConvertWithCommand(const std::string& path);

// A whole-file load's message without gdk-pixbuf's "Failed to load image
// “NAME”: " in front of the module's words.
std::string ModuleWords(const std::string& message);

// A reason without the platform's " (error N)" at its end.
std::string WithoutErrorNumber(const std::string& reason);

}   // namespace pixbuf_test

#endif
