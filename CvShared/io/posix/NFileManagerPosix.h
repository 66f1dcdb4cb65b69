// The process's file manager over POSIX calls; registered for "NFileManager".
#pragma once

#include <string>

#include "CvShared/io/NFileManager.h"

class NFileManagerPosix : public NFileManager {
    N_CLASS_NAME(NFileManagerPosix)
public:
    N_QUERY_INTERFACE(NFileManager)

    // Atomic: a temporary file beside the target, synced, then renamed over it.
    int32_t writeFileAtPath(const NString* path, const NData* data) override;
    // Replaces the file at target so: a temporary file beside it made with createMode (set to exactly that mode
    // when exact), written, synced and renamed over it, then the folder synced; a reader sees the old file or the
    // new one, never a part. The result code of the first failure (a read-only or full file system), the
    // temporary file removed.
    static int32_t replaceFile(const std::string& target, const NData* data, int createMode, bool exact);
    int32_t createDirectoryAtPath(
        const NString* path, bool withIntermediateDirectories, const NDictionary* attributes) override;
    using NFileManager::fileExistsAtPath;
    bool fileExistsAtPath(const NString* path, bool traverseLinks, bool* isDirectory) override;
    bool isSymbolicLinkAtPath(const NString* path) override;
    NSmartPtr<NDictionary> attributesOfItemAtPath(const NString* path, NSmartPtr<NError>* outError) override;
    int32_t setAttributesOfItemAtPath(const NDictionary* attributes, const NString* path) override;
    // Removes a file, a link or a whole tree; never follows a link out of the tree.
    int32_t removeItemAtPath(const NString* path) override;
    NSmartPtr<NMutableArray> contentsOfDirectoryAtPath(const NString* path, NSmartPtr<NError>* outError) override;
    using NFileManager::enumeratorAtPath;
    int32_t enumeratorAtPath(const NString* path, NSmartPtr<NDirectoryEnumerator>& outEnumerator) override;
    int32_t copyItemAtPath(const NString* source, const NString* destination) override;
    int32_t moveItemAtPath(const NString* source, const NString* destination) override;
    int32_t createSymbolicLinkAtPath(const NString* path, const NString* destination) override;
    int32_t destinationOfSymbolicLinkAtPath(const NString* path, NSmartPtr<NString>& outDestination) override;
    // There is no Finder information here: nothing to clear.
    int32_t clearFinderFlagsAtPath(const NString* path) override;
    // A bookmark is the path's bytes; there is no sandbox to open.
    int32_t startAccessingBookmark(const NData* bookmark, NSmartPtr<NString>& outPath) override;
    int32_t stopAccessingBookmark(const NData* bookmark) override;
    int32_t pathFromBookmark(const NData* bookmark, NSmartPtr<NString>& outPath) override;
    int32_t bookmarkDataForPath(const NString* path, NSmartPtr<NData>& outBookmark) override;
};
