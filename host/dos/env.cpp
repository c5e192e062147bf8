// The environment store behind GetVar: variables set by a test first, then
// the files of the environment folder ("A/B" is the file A/B there).
#include "host/dos/dos_internal.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>

namespace host::dos {
namespace {

// A name that would leave the folder is no variable at all.
bool IsSafeName(const std::string& name)
{
    return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos;
}

std::optional<std::string> Lookup(const std::string& name)
{
    std::string dir;
    {
        DosState& dos = State();
        std::lock_guard<std::mutex> guard(dos.mutex);
        auto found = dos.variables.find(name);
        if (found != dos.variables.end())
            return found->second;
        dir = dos.envDir;
    }
    if (dir.empty() || !IsSafeName(name))
        return std::nullopt;
    std::string path = dir + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}   // namespace

LONG GetVariable(CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags)
{
    if (buffer == nullptr || size <= 0) {
        SetError(ERROR_BAD_NUMBER);
        return -1;
    }
    std::optional<std::string> value;
    if (name != nullptr && (flags & GVF_LOCAL_ONLY) == 0)   // no local variables here
        value = Lookup(name);
    if (!value) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return -1;
    }
    // A text variable ends at its first line; a binary one is taken whole.
    if ((flags & GVF_BINARY_VAR) == 0) {
        std::size_t lineEnd = value->find('\n');
        if (lineEnd != std::string::npos)
            value->resize(lineEnd);
    }
    std::size_t placed = std::min(value->size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, value->data(), placed);
    if ((flags & GVF_DONT_NULL_TERM) == 0)
        buffer[placed] = '\0';
    return static_cast<LONG>(placed);
}

}   // namespace host::dos

namespace host {

void SetEnvVar(const std::string& name, const std::string& value)
{
    auto& dos = dos::State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.variables[name] = value;
}

void ClearEnvVars()
{
    auto& dos = dos::State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.variables.clear();
}

void SetEnvDir(const std::string& dir)
{
    auto& dos = dos::State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.envDir = dir;
}

}   // namespace host
