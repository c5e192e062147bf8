// One PSD file, named by a path, loaded through the class into a GdkPixbuf:
// what gdk-pixbuf's whole-file load and the end of an incremental one share.
#ifndef PIXBUF_LOAD_H
#define PIXBUF_LOAD_H

#include "tools/psd_file.h"

#include <cstdint>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>

namespace pixbuf {

// Pillow's order of limit, as the command's default: a picture larger than
// this is refused from its header, before anything is allocated for it.
std::uint64_t PixelLimit();

// The checks of a header before anything is decoded: the class's refusals
// and the pixel limit. False, with the error set, when the file cannot load.
bool CheckFacts(const tool::FileFacts& facts, GError** error);

struct Loaded {
    GdkPixbuf* pixbuf = nullptr;   // a reference the caller owns; null on failure
    unsigned rowsDelivered = 0;
    unsigned height = 0;
    bool Whole() const { return rowsDelivered == height; }
};

// The rows missing from a picture that ended early, in the command's words.
std::string EndsEarly(const Loaded& loaded);

// Loads the file. A picture that ends early comes with its rows that arrived
// and the rest black; the caller decides whether that is a failure.
Loaded LoadPath(const std::string& path, const tool::FileFacts& facts, GError** error);

}   // namespace pixbuf

#endif
