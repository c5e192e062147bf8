// The manual page tolvane(1), written from the same table and texts as the
// help, so that the two cannot differ.
#ifndef TOOLS_MANUAL_H
#define TOOLS_MANUAL_H

#include <string>

namespace tool {

// The page in man(7) form. releaseDate: D.M.YYYY, as the project dates a release.
std::string ManualPage(const std::string& version, const std::string& releaseDate);

// D.M.YYYY as YYYY-MM-DD; "" when it is not such a date.
std::string IsoDate(const std::string& releaseDate);

// Text as roff takes it in a filled paragraph: backslashes and a leading
// dot or quote escaped, the dashes of option words made minus signs.
std::string RoffText(const std::string& text);

}   // namespace tool

#endif
