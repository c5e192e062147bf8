// The stand-in's libraries after exec: each library's file defines its
// starter, and Platform (host/platform.cpp) starts them in a fixed order.
#ifndef HOST_STARTERS_H
#define HOST_STARTERS_H

#include "host/host.h"

namespace host::detail {

struct LibraryStarter {
    const char* name;                            // for messages only
    void (*start)(const BootOptions& options);   // makes the library and AddLibrary's it
    void (*stop)();                              // removes and frees it, clears its faults
};

}   // namespace host::detail

namespace host::dos {
extern const detail::LibraryStarter kStarter;
}
namespace host::utility {
extern const detail::LibraryStarter kStarter;
}
namespace host::graphics {
extern const detail::LibraryStarter kStarter;
}
namespace host::intuition {
extern const detail::LibraryStarter kStarter;
}
namespace host::datatypes {
extern const detail::LibraryStarter kStarter;
}
namespace host::picture {
extern const detail::LibraryStarter kStarter;
}

#endif
