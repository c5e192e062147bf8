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

struct Library;
struct Screen;
#include "platform/intuition.h"

namespace tool {

// A loaded object and the picture read from it. The picture's pixels are the
// superclass's, alive as long as this is: no copy of them is made.
class LoadedPicture {
public:
    LoadedPicture(struct Library* dataTypesBase, Object* object, struct Screen* screen, Picture picture)
        : dataTypesBase_(dataTypesBase)
        , object_(object)
        , screen_(screen)
        , picture_(std::move(picture))
    {
    }
    ~LoadedPicture();
    LoadedPicture(const LoadedPicture&) = delete;
    LoadedPicture& operator=(const LoadedPicture&) = delete;
    const Picture& picture() const { return picture_; }

private:
    struct Library* dataTypesBase_;
    Object* object_;
    struct Screen* screen_;   // the object's screen, closed after it
    Picture picture_;
};

struct LoadOutcome {
    std::unique_ptr<LoadedPicture> loaded;   // set on success
    long errorNumber = 0;                    // IoErr after a failed NewDTObjectA
};

// One running platform with datatypes.library open, set up as the options
// say (superclass version, environment, preferences, Retry answers). Load
// may be called from several threads at once: each load is its own object.
class DatatypesSession {
public:
    explicit DatatypesSession(const Options& options);
    ~DatatypesSession();
    DatatypesSession(const DatatypesSession&) = delete;
    DatatypesSession& operator=(const DatatypesSession&) = delete;

    // "" when datatypes is open, else why not.
    const std::string& startError() const { return startError_; }

    // Whether the platform's argument parser takes text as the preferences.
    bool PreferencesParse(const std::string& text);

    // Loads path with the screen and dither quality of the options. The
    // outcome must be gone before the session is.
    LoadOutcome Load(const std::string& path);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string startError_;
};

}   // namespace tool

#endif
