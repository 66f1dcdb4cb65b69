// Puts a verified program folder in place of the running one. Only a folder of the user's own (a tarball or
// per-user install) is replaced: the new tree is copied beside it, the two are swapped by rename and the old one
// goes to the freedesktop trash. A package-managed install is never touched: it is updated by its package manager.
#pragma once

#include <string>

class ZVUpdateInstaller {
public:
    // True when destination may be replaced: it exists, is no package-managed install and both it and its
    // parent are writable by this user.
    static bool canReplace(const std::string& destination);
    static bool copyUpdate(const std::string& source, const std::string& destination);
    // "PATH (old)", then "PATH (old) 2" and so on: the first name not taken.
    static std::string temporaryCopyName(const std::string& path);
    // Into $XDG_DATA_HOME/Trash (files and info); false when it cannot be moved there.
    static bool moveToTrash(const std::string& path);
    // Starts the relaunch helper for this process and the program; false when it could not be started.
    static bool startRelauncher(const std::string& helper, const std::string& program);
};
