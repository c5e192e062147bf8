#include "pixbuf/session.h"

#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace pixbuf {

namespace {

// The installed module reads the descriptor installed with the command; one
// in the build tree, the build's own.
std::string DataTypesDir()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ModuleSession), &self) != 0 && self.dli_fname != nullptr) {
        std::error_code error;
        const std::filesystem::path installed =
            std::filesystem::path(self.dli_fname).parent_path() / TOLVANE_PIXBUF_DATATYPES_FROM_MODULE;
        if (std::filesystem::is_directory(installed, error))
            return installed.lexically_normal().string();
    }
    return host::DefaultDataTypesDir();
}

}   // namespace

harness::Session* ModuleSession(std::string* why)
{
    static std::once_flag once;
    static harness::SessionOptions options;
    std::call_once(once, [] {
        // Nothing kept for later loads: the module lives inside programs that
        // open one picture now and then.
        host::SetMemoryForm(host::MemoryForm::LeanFresh);
        options.boot.dataTypesDir = DataTypesDir();
        // gdk-pixbuf has no grey pixels: a grey picture arrives as RGB,
        // shown in place.
        options.boot.greyHeldAsRgb = true;
    });
    return harness::ProcessSession(options, why);
}

}   // namespace pixbuf
