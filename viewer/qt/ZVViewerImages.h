// The viewer's images, each in a normal and a double-resolution file: "%N.png", then "%N@2x.png" or
// "%N_2x.png", from the installed data folder (share/zevolan/images). The files are read once per process;
// which of the two sets an image comes from is each view's own choice, by its backing scale.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "CvShared/text/NString.h"
#include "ngl/imaging/NBitmap.h"

class ZVViewerImages {
public:
    // The images every viewer view loads.
    static const char* const kNames[];
    static const size_t kNameCount;

    // The process's store over the installed images folder.
    static ZVViewerImages& shared();
    // The installed folder: <prefix>/share/zevolan/images beside the program, else the source tree's.
    static std::string installedFolder();

    explicit ZVViewerImages(std::string folder);

    // Reads both files of the name; 0, or -1 with the level 1 line of the set that failed.
    int32_t loadBitmap(const NString* name);
    // The double-resolution set exactly at a backing scale of 2.0.
    static bool usesHiDPI(double backingScale) { return backingScale == 2.0; }
    // The bitmap of the name in the chosen set (BGRA32, premultiplied); none when absent.
    NSmartPtr<NBitmap> bitmapNamed(const NString* name, bool hiDPI) const;

private:
    NSmartPtr<NBitmap> readFile(const std::string& path) const;

    const std::string m_folder;
    mutable std::mutex m_mutex;
    std::map<std::string, NSmartPtr<NBitmap>> m_normal;
    std::map<std::string, NSmartPtr<NBitmap>> m_hidpi;
};
