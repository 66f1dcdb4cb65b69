// The program's place on the desktop for one user: its entry, its file types and its icon under $XDG_DATA_HOME,
// the desktop's caches refreshed, and the handler of the product's own links (zevolan: and its other schemes). The
// other types are only offered; the user picks their defaults.
#pragma once

#include <string>
#include <vector>

class ZVDesktopIntegration {
public:
    // The entry's MIME types, the scheme handler first.
    static const std::vector<std::string>& mimeTypes();
    // The desktop entry with Exec lines naming the program.
    static std::string desktopEntry(const std::string& program);
    // Adds zevolan.desktop as the default of the own schemes and as an association of the others, keeping
    // every other line and entry of the file.
    static std::string updatedMimeApps(const std::string& current);
    // 0 with the files written, or -1 with the reason.
    static int registerDesktop(std::vector<std::string>& written, std::string& error);
};
