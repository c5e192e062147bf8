/*
 * Finds the installed files from the place of the running executable. Each function builds on the
 * one before, from the executable's folder to the datatypes folder to the descriptor, and an empty
 * string passes up the chain when the first lookup fails.
 */
#include "tools/installed_paths.h"

#include <filesystem>
#include <system_error>

#ifndef TOLVANE_DATATYPES_FROM_BIN
#error "TOLVANE_DATATYPES_FROM_BIN: the installed datatypes folder, relative to the installed command's"
#endif
#ifndef TOLVANE_DESCRIPTOR_NAME
#error "TOLVANE_DESCRIPTOR_NAME: the descriptor's file name"
#endif

namespace tool {

const char* const kDataTypesFromBin = TOLVANE_DATATYPES_FROM_BIN;
const char* const kDescriptorName = TOLVANE_DESCRIPTOR_NAME;

std::string ExecutableFolder()
{
    std::error_code error;
    // The error_code form reports a failed lookup without throwing.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

std::string DataTypesFolder()
{
    std::string folder = ExecutableFolder();
    if (folder.empty())
        return "";
    // Folds the path by its text alone, without looking at the disk: /opt/bin with ../share gives
    // /opt/share.
    return (std::filesystem::path(folder) / kDataTypesFromBin).lexically_normal().string();
}

std::string DescriptorPath()
{
    std::string folder = DataTypesFolder();
    return folder.empty() ? std::string() : (std::filesystem::path(folder) / kDescriptorName).string();
}

std::string MissingDescriptor()
{
    std::string path = DescriptorPath();
    if (path.empty())
        return "cannot tell where the command lies (/proc/self/exe), so not where its datatypes descriptor is";
    std::error_code error;
    // A failed check also gives false, so an unreadable path gets the same message as a missing
    // file.
    if (std::filesystem::is_regular_file(path, error))
        return "";
    return "no datatypes descriptor at " + path + ": it is installed with the command, as " + kDataTypesFromBin + "/" +
        kDescriptorName + " from the command's folder";
}

}   // namespace tool
