// Loading a picture the way an application on the platform does: start the
// platform, open datatypes.library, create a datatypes object for the file,
// read the picture from picture.datatype, dispose of the object.
#ifndef TOOLS_LOAD_H
#define TOOLS_LOAD_H

#include "tools/options.h"
#include "tools/picture.h"

#include <memory>
#include <optional>
#include <string>

namespace tool {

struct LoadOutcome {
    std::optional<Picture> picture;     // set on success
    long errorNumber = 0;               // IoErr after a failed NewDTObjectA
};

// One running platform with datatypes.library open, set up as the options
// say (superclass version, environment, preferences, Retry answers).
class DatatypesSession {
public:
    explicit DatatypesSession(const Options& options);
    ~DatatypesSession();
    DatatypesSession(const DatatypesSession&) = delete;
    DatatypesSession& operator=(const DatatypesSession&) = delete;

    // "" when datatypes is open, else why not.
    const std::string& startError() const { return startError_; }

    // Loads path with the screen and dither quality of the options; without
    // pixels the picture holds everything but them.
    LoadOutcome Load(const std::string& path, bool withPixels = true);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string startError_;
};

}  // namespace tool

#endif
