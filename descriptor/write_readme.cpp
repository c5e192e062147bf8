// Writes the package's readme: the text with its version and licence filled
// in, and its line "{kinds}" replaced by the kinds of picture the class
// reads, from the class's own table, in the names the command uses, so that
// a kind added to the table is in the readme too.
// usage: write_readme TEXT OUTPUT
#include "decode/psd_kinds.h"
#include "tools/psd_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kMarker = "{kinds}";

// One line a colour mode and depth, with every compression of it.
std::string KindLines()
{
    struct Group {
        unsigned mode, depth;
        std::string compressions;
    };
    std::vector<Group> groups;
    ULONG count = 0;
    const struct PsdKind* kinds = PsdKinds(&count);
    for (ULONG i = 0; i < count; ++i) {
        const struct PsdKind& kind = kinds[i];
        Group* group = nullptr;
        for (Group& g : groups)
            group = g.mode == kind.colorMode && g.depth == kind.depth ? &g : group;
        if (group == nullptr)
            group = &groups.emplace_back(Group{kind.colorMode, kind.depth, ""});
        group->compressions += (group->compressions.empty() ? "" : " or ");
        group->compressions += tool::CompressionName(kind.compression);
    }
    std::string lines;
    for (const Group& g : groups) {
        char depth[32];
        std::snprintf(depth, sizeof depth, g.depth == 1 ? "%2u bit" : "%2u bits per channel", g.depth);
        char line[128];
        std::snprintf(line, sizeof line, "  %-11s %-20s %s\n", tool::ColourModeName(g.mode), depth,
                      g.compressions.c_str());
        lines += line;
    }
    return lines;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_readme TEXT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "write_readme: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    int markers = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == kMarker) {
            text << KindLines();
            ++markers;
        } else {
            text << line << '\n';
        }
    }
    if (markers != 1) {
        std::fprintf(stderr, "write_readme: %s has %d lines %s, not one\n", argv[1], markers, kMarker);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << text.str();
    if (!out.flush()) {
        std::fprintf(stderr, "write_readme: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
