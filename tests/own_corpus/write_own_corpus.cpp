// Writes the project's own corpus into a folder: write_own_corpus DIR
#include "support/own_corpus.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        testing_support::WriteOwnCorpus(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_own_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
