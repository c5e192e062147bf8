#include "tools/load.h"

#include "harness/session.h"
#include "host/host.h"
#include "tools/installed_paths.h"
#include "platform/vectors.h"
#include "prefs/prefs.h"

#include <algorithm>
#include <atomic>

namespace tool {

namespace {

harness::SessionOptions MakeSessionOptions(const Options& options)
{
    // The descriptors' folder given, not left to its default, the build's
    // own: so the build's path is not linked into the command.
    return harness::SessionOptions{
        .boot = {.superVersion = static_cast<UWORD>(options.superVersion),
                 .envDir = options.envDir,
                 .dataTypesDir = DataTypesFolder()},
        .objectFile = "",   // the class from the sources linked in
        // As an application: datatypes opens the class for each object.
        .holdClassOpen = false,
    };
}

}   // namespace

struct DatatypesSession::State {
    explicit State(const Options& opts)
        : options(opts)
        , harness(MakeSessionOptions(opts))
    {
    }

    // A copy, since Load reads the options long after the constructor has returned.
    Options options;
    harness::Session harness;
};

DatatypesSession::DatatypesSession(const Options& options)
    : state_(std::make_unique<State>(options))
{
    State& s = *state_;
    startError_ = MissingDescriptor();
    if (startError_.empty())
        startError_ = s.harness.startError();
    if (options.prefs)
        host::SetEnvVar(PREFS_VARIABLE, *options.prefs);

    // Retry the first N read errors, then give up.
    auto answered = std::make_shared<std::atomic<unsigned long>>(0);
    unsigned long retries = options.retry;
    host::SetErrorReportResponder(
        [answered, retries](LONG, LONG, IPTR) -> LONG { return answered->fetch_add(1) < retries ? 0 : 1; });
}

// Defined here because State must be a complete type where unique_ptr deletes it.
DatatypesSession::~DatatypesSession() = default;

// Also returns true when dos.library or the argument object is not to be had: the text is then not
// judged at all.
bool DatatypesSession::PreferencesParse(const std::string& text)
{
    struct Library* dos = state_->harness.dos();
    if (!dos)
        return true;
    // Prepared as the class prepares the variable: line feeds become spaces,
    // one line feed ends the line.
    std::vector<char> line(text.begin(), text.end());
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.push_back('\n');
    line.push_back('\0');
    auto* args = static_cast<struct RDArgs*>(LIBCALL(dos, AllocDosObject, DOS_RDARGS, nullptr));
    if (!args)
        return true;
    args->RDA_Source.CS_Buffer = line.data();
    // The length leaves out the final null but includes the line feed: "A\nB" becomes "A B\n" plus
    // null, five bytes with a length of 4.
    args->RDA_Source.CS_Length = static_cast<LONG>(line.size() - 1);
    args->RDA_Flags = RDAF_NOPROMPT;
    // ReadArgs fills one slot for each item of PREFS_TEMPLATE, so the array must be at least that
    // long.
    IPTR values[3] = {};
    struct RDArgs* parsed = LIBCALL(dos, ReadArgs, PREFS_TEMPLATE, values, args);
    if (parsed)
        LIBCALL(dos, FreeArgs, parsed);
    // FreeArgs releases only what ReadArgs allocated; the object from AllocDosObject needs its own
    // release, also after a failed parse.
    LIBCALL(dos, FreeDosObject, DOS_RDARGS, args);
    return parsed != nullptr;
}

LoadedPicture::~LoadedPicture()
{
    // The object was created with a pointer to the screen, so closing the screen first would leave
    // it pointing at a closed one.
    LIBCALL(dataTypesBase_, DisposeDTObject, object_);
    if (screen_)
        host::CloseTestScreen(screen_);
}

LoadOutcome DatatypesSession::Load(const std::string& path)
{
    State& s = *state_;
    LoadOutcome outcome;

    struct Screen* screen = nullptr;
    if (s.options.screenDepth)
        screen = host::OpenTestScreen(*s.options.screenDepth);

    std::vector<TagItem> tags;
    tags.push_back({DTA_SourceType, DTST_FILE});
    if (screen)
        tags.push_back({PDTA_Screen, reinterpret_cast<IPTR>(screen)});
    // Passed on only when set, so a quality of 0 differs from none given.
    if (s.options.dither)
        tags.push_back({PDTA_DitherQuality, *s.options.dither});
    tags.push_back({TAG_DONE, 0});

    Object* object = s.harness.NewObject(path, tags.data());
    if (!object) {
        outcome.errorNumber = s.harness.IoErr();
    } else {
        if (const host::PictureRecord* record = host::GetPictureRecord(object)) {
            outcome.loaded =
                std::make_unique<LoadedPicture>(s.harness.dataTypes(), object, screen, ViewPicture(*record));
            // The LoadedPicture owns the screen now; clearing the pointer keeps the shared
            // clean-up below from closing it a second time. On both failure paths it is still set
            // and gets closed there.
            screen = nullptr;
        } else {
            outcome.errorNumber = DTERROR_UNKNOWN_DATATYPE;   // not a picture object
            s.harness.Dispose(object);
        }
    }
    if (screen)
        host::CloseTestScreen(screen);
    return outcome;
}

}   // namespace tool
