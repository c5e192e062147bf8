// Where tests find the corpora's files and put their scratch files.
#ifndef TESTS_SUPPORT_PATHS_H
#define TESTS_SUPPORT_PATHS_H

#include <string>
#include <vector>

namespace testing_support {

std::string CorpusPath(const std::string& name);      // the shared corpus's NAME (see corpus.h)
std::string OwnCorpusPath(const std::string& name);   // the own corpus's NAME, written by the build
std::string TestsPath(const std::string& name);       // tests/NAME

// A scratch file that is removed when this goes out of scope.
class TempFile {
public:
    explicit TempFile(const std::vector<unsigned char>& bytes, const std::string& suffix = ".psd");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<unsigned char> ReadWholeFile(const std::string& path);

}   // namespace testing_support

#endif
