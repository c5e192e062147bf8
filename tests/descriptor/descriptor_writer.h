// Descriptors written by the tests themselves, field by field, and a scratch
// folder to install them in: the tests' own writer, apart from the build's
// generator, so that each checks the other.
#ifndef TESTS_DESCRIPTOR_DESCRIPTOR_WRITER_H
#define TESTS_DESCRIPTOR_DESCRIPTOR_WRITER_H

#include "lib/version.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace descriptor_test {

struct Fields {
    std::string name = "PSD";
    std::string version = "$VER: PSD " TOLVANE_VERSION_TEXT " (" TOLVANE_DATE ")";   // "" writes no FVER
    std::string baseName = "Tolvane";
    std::string pattern = "#?";
    std::vector<uint16_t> mask = {'8', 'B', 'P', 'S', 0x00, 0x01};
    uint32_t group = 0x70696374;   // 'pict'
    uint32_t id = 0x70736420;      // 'psd '
    uint16_t flags = 0x0010;       // binary, case-sensitive
    int16_t priority = 0;
};

inline void PutLong(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

inline void PutWord(std::vector<unsigned char>& out, uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

inline void PutText(std::vector<unsigned char>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// A chunk with its id, unpadded length, data and pad byte.
inline void PutChunk(std::vector<unsigned char>& out, const char* id, const std::vector<unsigned char>& data)
{
    out.insert(out.end(), id, id + 4);
    PutLong(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        out.push_back(0);
}

// DTHD's data: the header, the mask right after it, then the three texts.
inline std::vector<unsigned char> HeaderData(const Fields& f)
{
    uint32_t mask = 32;
    uint32_t name = mask + 2 * static_cast<uint32_t>(f.mask.size());
    uint32_t baseName = name + static_cast<uint32_t>(f.name.size()) + 1;
    uint32_t pattern = baseName + static_cast<uint32_t>(f.baseName.size()) + 1;
    std::vector<unsigned char> data;
    for (uint32_t value : {name, baseName, pattern, mask, f.group, f.id})
        PutLong(data, value);
    for (uint16_t value :
         {static_cast<uint16_t>(f.mask.size()), uint16_t{0}, f.flags, static_cast<uint16_t>(f.priority)})
        PutWord(data, value);
    for (uint16_t word : f.mask)
        PutWord(data, word);
    PutText(data, f.name);
    PutText(data, f.baseName);
    PutText(data, f.pattern);
    return data;
}

struct Chunk {
    const char* id;
    std::vector<unsigned char> data;
};

// FORM DTYP around the chunks given.
inline std::vector<unsigned char> Form(const std::vector<Chunk>& chunks)
{
    std::vector<unsigned char> body = {'D', 'T', 'Y', 'P'};
    for (const Chunk& chunk : chunks)
        PutChunk(body, chunk.id, chunk.data);
    std::vector<unsigned char> file = {'F', 'O', 'R', 'M'};
    PutLong(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

inline std::vector<unsigned char> Text(const std::string& text)
{
    std::vector<unsigned char> data;
    PutText(data, text);
    return data;
}

// NAME, FVER (unless the version is empty), DTHD, then any extra chunks.
inline std::vector<unsigned char> Write(const Fields& f, const std::vector<Chunk>& extra = {})
{
    std::vector<Chunk> chunks = {{"NAME", Text(f.name)}};
    if (!f.version.empty())
        chunks.push_back({"FVER", Text(f.version)});
    chunks.push_back({"DTHD", HeaderData(f)});
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    return Form(chunks);
}

// A Devs/DataTypes folder of the test's own, removed at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        static std::atomic<unsigned> counter{0};
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp ? tmp : "/tmp") + "/tolvane-devs-" + std::to_string(getpid()) + "-" +
            std::to_string(counter++);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string Add(const std::string& file, const std::vector<unsigned char>& bytes) const
    {
        std::string where = path_ + "/" + file;
        std::ofstream out(where, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return where;
    }

private:
    std::string path_;
};

}   // namespace descriptor_test

#endif
