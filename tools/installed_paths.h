// Where the command finds what is installed with it: beside its own
// executable, as `cmake --install` lays the tree out, wherever the tree was
// put. The build lays out the same tree around the built command, so that it
// runs uninstalled too; no path of the build is kept in the program.
#ifndef TOOLS_INSTALLED_PATHS_H
#define TOOLS_INSTALLED_PATHS_H

#include <string>

namespace tool {

// The datatypes folder relative to the executable's folder, and the
// descriptor's name in it: "../share/tolvane/Devs/DataTypes", "PSD".
extern const char* const kDataTypesFromBin;
extern const char* const kDescriptorName;

// The folder of the running executable (from /proc/self/exe); "" when unknown.
std::string ExecutableFolder();
// The datatypes folder the command reads, and the descriptor's path in it.
std::string DataTypesFolder();
std::string DescriptorPath();
// "" when the descriptor is there, else what to tell the user.
std::string MissingDescriptor();

}   // namespace tool

#endif
