// Starting a program when the user logs in: one XDG autostart entry per program path, started with "--hidden"
// unless setHideOnLaunch says otherwise. Every change of the entries, made through this helper or by another
// program, posts "NAutostartItemsChanged" on the default notification center from the main thread's loop.
#pragma once

#include "CvShared/core/NObject.h"

class NString;

class NAutostartHelper : public NObject {
    N_CLASS_NAME(NAutostartHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, or null.
    static NSmartPtr<NAutostartHelper> shared();

    // The entry file that starts exactly this path, or null. Disabled entries (Hidden=true) do not count.
    virtual NSmartPtr<NString> findItem(const NString* path) = 0;
    // Adds an entry unless one already starts the path; false when the entry cannot be written.
    virtual bool addItem(const NString* path) = 0;
    // True when an entry was found and removed.
    virtual bool removeItem(const NString* path) = 0;
    bool containsItem(const NString* path) { return findItem(path) != nullptr; }
    // Whether the entry for the path starts the program hidden (without a window); new entries do. Nothing
    // happens when no entry starts the path.
    virtual void setHideOnLaunch(const NString* path, bool hide) = 0;

    // The same for the running program's own executable.
    virtual NSmartPtr<NString> applicationPath() = 0;
    bool addApplication();
    bool removeApplication();
    bool isApplicationAdded();
};
