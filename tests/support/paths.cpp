/*
 * Gives tests the paths of corpus files and a scratch file that lives as long as its TempFile.
 * Path lookups go through the two corpus objects or the TOLVANE_TESTS_DIR build setting; failed
 * writes and reads throw std::runtime_error.
 */
#include "paths.h"

#include "corpus.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

std::string CorpusPath(const std::string& name)
{
    return SharedCorpus().path(name);
}
std::string OwnCorpusPath(const std::string& name)
{
    return OwnCorpus().path(name);
}
std::string TestsPath(const std::string& name)
{
    return std::string(TOLVANE_TESTS_DIR) + "/" + name;
}

TempFile::TempFile(const std::vector<unsigned char>& bytes, const std::string& suffix)
{
    // The process id keeps parallel test processes apart, and the atomic counter keeps files
    // within one process apart.
    static std::atomic<unsigned> counter{0};
    const char* dir = getenv("TMPDIR");
    path_ = std::string(dir ? dir : "/tmp") + "/tolvane-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
        suffix;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path_);
}

TempFile::~TempFile()
{
    std::remove(path_.c_str());
}

std::vector<unsigned char> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators copy raw bytes, white space included; an empty file gives an empty
    // vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}   // namespace testing_support
