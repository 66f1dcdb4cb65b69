// Where the system's folders are: home, application data, logs, caches, temporary files and
// the user's documents, downloads and desktop. Paths come back without a trailing "/" unless
// an operation says otherwise; null when the platform has no such folder.
#pragma once

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NObject.h"

class NString;

class NSystemDirectories : public NObject {
    N_CLASS_NAME(NSystemDirectories)
public:
    N_QUERY_INTERFACE(NObject)

    // A new instance of the registered implementation (not a singleton), or null.
    static NSmartPtr<NSystemDirectories> create() { return NClassFactory::create<NSystemDirectories>(); }

    virtual NSmartPtr<NString> executablePath() const { return nullptr; }
    // Followed by "/".
    virtual NSmartPtr<NString> documentsDirectory() const = 0;
    // Followed by "/".
    virtual NSmartPtr<NString> resourcesDirectory() const = 0;
    // The program's own data folder of that name; with create set it is made when missing.
    virtual NSmartPtr<NString> applicationSupportDirectory(const NString* name, bool create) const = 0;
    virtual NSmartPtr<NString> logsDirectory() const { return nullptr; }
    virtual NSmartPtr<NString> cachesDirectory() const { return nullptr; }
    virtual NSmartPtr<NString> temporaryDirectory() const { return nullptr; }
    virtual NSmartPtr<NString> volumesDirectory() const { return nullptr; }
    virtual NSmartPtr<NString> homeDirectory() const = 0;
    virtual NSmartPtr<NString> userHomeDirectory() const { return homeDirectory(); }
    virtual NSmartPtr<NString> desktopDirectory() const = 0;
    virtual NSmartPtr<NString> downloadsDirectory() const = 0;
    virtual NSmartPtr<NString> documentsPath() const { return homeDirectory(); }
    virtual NSmartPtr<NString> musicDirectory() const { return nullptr; }
    virtual NSmartPtr<NString> picturesDirectory() const { return nullptr; }
    virtual NSmartPtr<NString> moviesDirectory() const { return nullptr; }
};
