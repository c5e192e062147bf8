#include "tools/load.h"

#include "host/host.h"
#include "platform/vectors.h"

#include "lib/library.h"   // ResidentTag, which the platform's loader finds in the library's file

#include <algorithm>
#include <atomic>

namespace tool {

namespace {

host::BootOptions MakeBootOptions(const Options& options)
{
    host::BootOptions boot;
    boot.superVersion = static_cast<UWORD>(options.superVersion);
    boot.envDir = options.envDir;
    return boot;
}

// Copies what picture.datatype holds into our own record, before the object
// goes away; the pixels only when they are wanted.
Picture TakePicture(const host::PictureRecord& record, bool withPixels)
{
    Picture picture;
    picture.width = record.bmhd.bmh_Width;
    picture.height = record.bmhd.bmh_Height;
    picture.depth = record.bmhd.bmh_Depth;

    ULONG format = record.pixelFormat;
    if (record.strips.empty())
        format = record.numColors > 0 ? PBPAFMT_LUT8 : PBPAFMT_RGB;   // no strip named it
    picture.format = format == PBPAFMT_LUT8    ? PixelFormat::Lut8
                     : format == PBPAFMT_GREY8 ? PixelFormat::Grey8
                                               : PixelFormat::Rgb;
    if (picture.format == PixelFormat::Lut8) {
        std::size_t count = std::min<std::size_t>(record.numColors, record.colorRegisters.size());
        for (std::size_t i = 0; i < count; ++i) {
            const ColorRegister& c = record.colorRegisters[i];
            picture.palette.push_back(Rgb{c.red, c.green, c.blue});
        }
    }
    if (record.bmhd.bmh_Masking == mskHasTransparentColor)
        picture.transparent = record.bmhd.bmh_Transparent;
    if (record.ditherQualitySet)
        picture.dither = record.ditherQuality;

    // Info prints none: a header's size need not cost its picture.
    if (!withPixels)
        return picture;

    // The superclass's picture has the size fixed at its first strip; lay it
    // out at the header's size, rows it never got staying zero.
    unsigned bpp = BytesPerPixel(picture.format);
    std::size_t stride = std::size_t(picture.width) * bpp;
    picture.pixels.assign(stride * picture.height, 0);
    std::size_t sourceStride = std::size_t(record.width) * bpp;
    std::size_t copyRows = std::min<std::size_t>(picture.height, record.height);
    std::size_t copyBytes = std::min(stride, sourceStride);
    for (std::size_t y = 0; y < copyRows; ++y) {
        std::size_t from = y * sourceStride;
        if (from + copyBytes > record.pixels.size())
            break;
        std::copy_n(record.pixels.begin() + from, copyBytes, picture.pixels.begin() + y * stride);
    }
    return picture;
}

}  // namespace

struct DatatypesSession::State {
    explicit State(const Options& opts) : options(opts), platform(MakeBootOptions(opts)) {}

    Options options;
    host::Platform platform;
    struct Library* dataTypesBase = nullptr;
    struct Library* dosBase = nullptr;
};

DatatypesSession::DatatypesSession(const Options& options) : state_(std::make_unique<State>(options))
{
    State& s = *state_;
    if (options.prefs)
        host::SetEnvVar("Datatypes/Tolvane.prefs", *options.prefs);

    // Retry the first N read errors, then give up.
    auto answered = std::make_shared<std::atomic<unsigned long>>(0);
    unsigned long retries = options.retry;
    host::SetErrorReportResponder([answered, retries](LONG, LONG, IPTR) -> LONG {
        return answered->fetch_add(1) < retries ? 0 : 1;
    });

    if (!s.platform.addResident(&ResidentTag)) {
        startError_ = "cannot start Tolvane.datatype";
        return;
    }
    struct ExecBase* exec = s.platform.exec();
    s.dosBase = LIBCALL(exec, OpenLibrary, "dos.library", 0);
    s.dataTypesBase = LIBCALL(exec, OpenLibrary, "datatypes.library", 39);
    if (!s.dosBase || !s.dataTypesBase)
        startError_ = "cannot open datatypes.library";
}

DatatypesSession::~DatatypesSession()
{
    State& s = *state_;
    struct ExecBase* exec = s.platform.exec();
    if (s.dataTypesBase)
        LIBCALL(exec, CloseLibrary, s.dataTypesBase);
    if (s.dosBase)
        LIBCALL(exec, CloseLibrary, s.dosBase);
}

LoadOutcome DatatypesSession::Load(const std::string& path, bool withPixels)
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
    if (s.options.dither)
        tags.push_back({PDTA_DitherQuality, *s.options.dither});
    tags.push_back({TAG_DONE, 0});

    // The name goes to datatypes as a file name, nothing else.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    Object* object = LIBCALL(s.dataTypesBase, NewDTObjectA, name.data(), tags.data());
    if (!object) {
        outcome.errorNumber = LIBCALL(s.dosBase, IoErr);
    } else {
        if (const host::PictureRecord* record = host::GetPictureRecord(object))
            outcome.picture = TakePicture(*record, withPixels);
        else
            outcome.errorNumber = DTERROR_UNKNOWN_DATATYPE;   // not a picture object
        LIBCALL(s.dataTypesBase, DisposeDTObject, object);
    }
    if (screen)
        host::CloseTestScreen(screen);
    return outcome;
}

}  // namespace tool
