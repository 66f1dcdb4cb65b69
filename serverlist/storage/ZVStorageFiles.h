// File helpers of the storage: private folders and files replaced in one rename.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NData;
class NString;

namespace ZVStorageFiles {

// Creates the folder and its missing parents, owner only (0700). 0 when it exists.
int32_t makePrivateFolder(const NString* path);
// Writes a temporary file (0600) beside the path, syncs it, renames it over the path and syncs the
// folder: a reader sees the old file or the new one, never a part.
int32_t writeAtomically(const NString* path, const NData* data);
// Owner-only permissions on an existing file.
void makePrivate(const NString* path);
// The system's reason for a failed write's code ("Read-only file system", "No space left on
// device"), or a plain "error N" for a code of no system error.
NSmartPtr<NString> failureReason(int32_t code);

} // namespace ZVStorageFiles
