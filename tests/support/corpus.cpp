#include "corpus.h"

#include "platform/datatypes.h"

#include <filesystem>
#include <fstream>
#include <ostream>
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

// The order is shared by three places: these names, the indexes f[0] to f[8] in
// ReadCorpusExpectations, and the output of CorpusLine. A new column has to change all of them,
// and the field count of 9.
const char kCorpusColumns[] = "name\tverdict\twidth\theight\tformat\tcolors\ttransparent\trows\terror";

bool Corpus::present() const
{
    return std::filesystem::is_regular_file(path("expected.tsv"));
}

std::string Corpus::path(const std::string& file) const
{
    return dir + "/" + file;
}

std::string Corpus::missingMessage() const
{
    return name + " skipped: no " + path("expected.tsv") + " (set " + variable + " to the corpus folder to run it)";
}

const Corpus& OwnCorpus()
{
    static const Corpus corpus{"OwnCorpus", TOLVANE_OWN_CORPUS_DIR, false, "the build's own_corpus target"};
    return corpus;
}

const Corpus& SharedCorpus()
{
    static const Corpus corpus{"SharedCorpus", TOLVANE_CORPUS_DIR, true, "TOLVANE_CORPUS_DIR"};
    return corpus;
}

std::string CorpusExpectation::path() const
{
    return corpus->path(name);
}

std::string CorpusExpectation::ppmPath() const
{
    // Only the last extension is replaced: "a.b.psd" gives "expected/a.b.ppm". A name without a
    // dot is kept whole, since substr then runs to the end.
    return corpus->path("expected/" + name.substr(0, name.rfind('.')) + ".ppm");
}

void PrintTo(const Corpus& corpus, std::ostream* out)
{
    *out << corpus.name << " at " << corpus.dir;
}

void PrintTo(const CorpusExpectation& row, std::ostream* out)
{
    *out << row.corpus->name << " " << (row.absent ? "(absent)" : row.name);
}

std::vector<CorpusExpectation> ReadCorpusExpectations(const Corpus& corpus)
{
    std::ifstream in(corpus.path("expected.tsv"));
    if (!in)
        throw std::runtime_error("cannot read " + corpus.path("expected.tsv"));
    std::vector<CorpusExpectation> table;
    std::string line;
    std::getline(in, line);   // the column names
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        // getline yields no field after a trailing tab, so a line whose last column is empty
        // counts 8 fields and is refused. Unused columns therefore need a placeholder.
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() != 9 || (f[1] != "accept" && f[1] != "reject"))
            throw std::runtime_error("expected.tsv: bad line " + line);
        CorpusExpectation e;
        e.corpus = &corpus;
        e.name = f[0];
        e.accept = f[1] == "accept";
        if (e.accept) {
            e.width = std::stoul(f[2]);
            e.height = std::stoul(f[3]);
            e.format = f[4];
            e.pixelFormat = FormatNumber(f[4], line);
            e.colors = std::stoul(f[5]);
            // "none" leaves the optional empty, which keeps it distinct from a transparent colour
            // 0.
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

std::vector<CorpusExpectation> CorpusCases(const Corpus& corpus)
{
    CorpusExpectation standIn;
    standIn.corpus = &corpus;
    standIn.name = "table";
    // A missing corpus that is not optional goes on to the read below, whose exception becomes the
    // problem text.
    if (corpus.optional && !corpus.present()) {
        standIn.absent = true;
        return {standIn};
    }
    try {
        std::vector<CorpusExpectation> table = ReadCorpusExpectations(corpus);
        // An empty table counts as a problem too, because a suite with no rows would run nothing
        // and still pass.
        if (!table.empty())
            return table;
        standIn.problem = corpus.path("expected.tsv") + " lists no file";
    } catch (const std::exception& e) {
        standIn.problem = e.what();
    }
    return {standIn};
}

std::string CorpusLine(const CorpusExpectation& row)
{
    std::ostringstream out;
    out << row.name << '\t' << (row.accept ? "accept" : "reject") << '\t';
    if (row.accept) {
        out << row.width << '\t' << row.height << '\t' << row.format << '\t' << row.colors << '\t';
        if (row.transparent)
            out << *row.transparent;
        else
            out << "none";
        out << '\t' << row.rows << "\t-";
    } else {
        // Six dashes fill width to rows, so the error lands in f[8] when the line is read back.
        out << "-\t-\t-\t-\t-\t-\t" << row.error;
    }
    return out.str();
}

}   // namespace testing_support
