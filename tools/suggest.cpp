#include "tools/suggest.h"

#include <algorithm>
#include <numeric>

namespace tool {

namespace {

// The distance from typed to each beginning of name (the optimal string
// alignment form); element k is to name's first k letters.
std::vector<std::size_t> DistancesToPrefixes(const std::string& typed, const std::string& name)
{
    std::size_t n = name.size();
    std::vector<std::size_t> before(n + 1), row(n + 1), next(n + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        next[0] = i;
        for (std::size_t k = 1; k <= n; ++k) {
            std::size_t cost = typed[i - 1] == name[k - 1] ? 0 : 1;
            next[k] = std::min({row[k] + 1, next[k - 1] + 1, row[k - 1] + cost});
            if (i > 1 && k > 1 && typed[i - 1] == name[k - 2] && typed[i - 2] == name[k - 1])
                next[k] = std::min(next[k], before[k - 2] + 1);
        }
        before = row;
        row = next;
    }
    return row;
}

}   // namespace

std::size_t EditDistance(const std::string& a, const std::string& b)
{
    return DistancesToPrefixes(a, b).back();
}

std::vector<std::string> Closest(const std::string& typed, const std::vector<std::string>& candidates)
{
    // One slip in a short name, two in a longer one: more would suggest
    // names that merely share a few letters.
    if (typed.empty())
        return {};
    const std::size_t allowed = typed.size() <= 4 ? 1 : 2;
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string& name : candidates) {
        std::vector<std::size_t> d = DistancesToPrefixes(typed, name);
        std::size_t whole = d.back();
        // As the beginning of a longer name only when enough of it was typed.
        std::size_t from = std::min(typed.size() - 1, name.size());
        std::size_t begun = typed.size() >= 3 ? *std::min_element(d.begin() + long(from), d.end()) : whole;
        std::size_t distance = std::min(whole, begun);
        if (distance <= allowed && distance < typed.size())
            near.emplace_back(distance, name);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto& [distance, name] : near)
        if (distance == near.front().first)
            names.push_back(name);
    return names;
}

std::string DidYouMean(const std::vector<std::string>& names)
{
    if (names.empty())
        return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("'" + names[i] + "'");
    return text + "?)";
}

}   // namespace tool
