#include "tools/writers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tool {

std::optional<OutputFormat> OutputFormatForPath(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png")
        return OutputFormat::Png;
    if (extension == ".ppm")
        return OutputFormat::Ppm;
    if (extension == ".pgm")
        return OutputFormat::Pgm;
    if (extension == ".pam")
        return OutputFormat::Pam;
    return std::nullopt;
}

std::string WritePicture(const Picture& picture, OutputFormat format, const std::string& path)
{
    // Refuse before the file is created, so that a refusal leaves nothing.
    if (format == OutputFormat::Pgm && !IsGrey(picture))
        return std::string("a PGM file holds grey pictures only, this one is ") + FormatName(picture.format) +
               " (write .png, .ppm or .pam instead)";

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::string("cannot create the file: ") + std::strerror(errno);

    std::string error;
    switch (format) {
    case OutputFormat::Png: error = WritePng(picture, file); break;
    case OutputFormat::Ppm: error = WritePpm(picture, file); break;
    case OutputFormat::Pgm: error = WritePgm(picture, file); break;
    case OutputFormat::Pam: error = WritePam(picture, file); break;
    }
    errno = 0;
    bool streamFailed = std::fflush(file) != 0 || std::ferror(file);
    int savedErrno = errno;
    if (std::fclose(file) != 0 && !streamFailed) {
        streamFailed = true;
        savedErrno = errno;
    }
    if (error.empty() && streamFailed)
        error = std::string("cannot write the file: ") +
                (savedErrno ? std::strerror(savedErrno) : "write error");
    if (!error.empty())
        std::remove(path.c_str());
    return error;
}

}  // namespace tool
