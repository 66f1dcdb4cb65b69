// The file manager's folders for downloads that are opened or previewed. They live under a base only
// this user can enter, so no other account can plant or swap a folder there; every folder is checked
// before it is used, and only the folders made here are ever removed.
#pragma once

#include "CvShared/text/NString.h"

namespace ZVFXTempFolder {

// $XDG_RUNTIME_DIR/zevolan-ft, else a fresh folder under $TMPDIR, mode 0700 and checked; null when
// neither can be had. Made once per process.
NSmartPtr<NString> privateBase();

// A directory of this user's, not a link, mode 0700.
bool isPrivateDirectory(const NString* path);

// A folder called name inside parent. An existing one is taken (made false) only when adoptExisting
// is set and it passes isPrivateDirectory; otherwise a new folder is made: the name itself when free,
// else the name with a unique suffix. 0, or the failure's result code.
int32_t makeFolder(
    const NString* parent, const NString* name, bool adoptExisting, NSmartPtr<NString>& outPath, bool& outMade);

// A single path component that names an entry: no "/", no NUL, not empty, not "." or "..".
bool isPlainName(const NString* name);

// The path lies strictly inside folder, by its text: folder + "/" + components none of which is "."
// or "..".
bool isInside(const NString* folder, const NString* path);

} // namespace ZVFXTempFolder
