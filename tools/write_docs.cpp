// Writes the manual page and the bash completion script from the command's
// own table of options, at build time: write_docs PAGE COMPLETION
#include "tools/completion.h"
#include "tools/manual.h"

#include "lib/version.h"

#include <cstdio>
#include <string>

namespace {

bool WriteText(const char* path, const std::string& text)
{
    std::FILE* file = std::fopen(path, "w");
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_docs PAGE COMPLETION\n");
        return 2;
    }
    if (tool::IsoDate(TOLVANE_DATE).empty()) {
        std::fprintf(stderr, "write_docs: the release date is D.M.YYYY, not %s\n", TOLVANE_DATE);
        return 1;
    }
    for (auto [path, text] : {std::pair{argv[1], tool::ManualPage(TOLVANE_VERSION_TEXT, TOLVANE_DATE)},
                              std::pair{argv[2], tool::BashCompletion()}}) {
        if (!WriteText(path, text)) {
            std::fprintf(stderr, "write_docs: cannot write %s\n", path);
            return 1;
        }
    }
    return 0;
}
