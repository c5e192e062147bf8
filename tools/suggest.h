// "Did you mean": the names closest to a mistyped one, by edit distance, as
// people's hands mistype (a letter left out, added, changed, or two swapped).
#ifndef TOOLS_SUGGEST_H
#define TOOLS_SUGGEST_H

#include <string>
#include <vector>

namespace tool {

// Letters added, left out, changed, or two neighbours swapped, to make a into b.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The candidates close enough to typed to be what was meant, the closest
// first (ties in the candidates' order); none when nothing is that close.
// A typed name that starts a candidate is taken as its beginning: "--limt"
// is near "--limit-pixels".
std::vector<std::string> Closest(const std::string& typed, const std::vector<std::string>& candidates);

// " (did you mean 'a'?)", " (did you mean 'a' or 'b'?)", or "" for none.
std::string DidYouMean(const std::vector<std::string>& names);

}   // namespace tool

#endif
