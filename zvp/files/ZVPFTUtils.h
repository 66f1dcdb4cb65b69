// What both sides of file transfer share: the statistics walk that counts a tree before a copy, the
// channel status of a result code, and the check that a received name is one plain file name.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "zvp/files/ZVPFileAsync.h"

namespace ZVPFTUtils {
// Adds the tree at the path to the counts, depth first, never following a link; lastPath always holds
// the item visited last. The cancellator (optional) is asked once per folder entry and, when it also
// answers MZVPFTUtilsStatsProgress, hears each file counted.
int32_t pathStats(
    NString* path, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator);
// The same over each path of the list in turn; stops at the first failure.
int32_t pathListStats(
    NArray* paths, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator);
int32_t statusForResult(int32_t result);
// Not empty or blank, neither "." nor "..", no "/", no NUL or other control character.
bool isValidFileName(NString* name);
bool isValidFileName(const std::string& name);
} // namespace ZVPFTUtils
