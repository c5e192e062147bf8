#include "corpus.h"

#include "paths.h"

#include "platform/datatypes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

ULONG FormatNumber(const std::string& name, const std::string& line)
{
    if (name == "RGB")
        return PBPAFMT_RGB;
    if (name == "LUT8")
        return PBPAFMT_LUT8;
    if (name == "GREY8")
        return PBPAFMT_GREY8;
    throw std::runtime_error("expected.tsv: unknown format in " + line);
}

}   // namespace

std::string CorpusExpectation::ppmName() const
{
    return "expected/" + name.substr(0, name.rfind('.')) + ".ppm";
}

std::vector<CorpusExpectation> ReadCorpusExpectations()
{
    std::ifstream in(CorpusPath("expected.tsv"));
    if (!in)
        throw std::runtime_error("cannot read " + CorpusPath("expected.tsv"));
    std::vector<CorpusExpectation> table;
    std::string line;
    std::getline(in, line);   // the column names
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() != 9 || (f[1] != "accept" && f[1] != "reject"))
            throw std::runtime_error("expected.tsv: bad line " + line);
        CorpusExpectation e;
        e.name = f[0];
        e.accept = f[1] == "accept";
        if (e.accept) {
            e.width = std::stoul(f[2]);
            e.height = std::stoul(f[3]);
            e.format = f[4];
            e.pixelFormat = FormatNumber(f[4], line);
            e.colors = std::stoul(f[5]);
            if (f[6] != "none")
                e.transparent = std::stoul(f[6]);
            e.rows = std::stoul(f[7]);
        } else {
            e.error = std::stol(f[8]);
        }
        table.push_back(e);
    }
    return table;
}

}   // namespace testing_support
