// The build's own descriptors folder, where programs of the build read
// their descriptors by default. Its own file, so that a program that always
// names its folder (the command) links neither it nor the build's path.
#include "host/host.h"

#ifndef TOLVANE_DATATYPES_DIR
#error "TOLVANE_DATATYPES_DIR: the build's Devs/DataTypes folder"
#endif

namespace host {

std::string DefaultDataTypesDir()
{
    return TOLVANE_DATATYPES_DIR;
}

}   // namespace host
