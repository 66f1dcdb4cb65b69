// The foundation's interface to the file system: whole files, existence and attributes,
// folders, copies, moves, links, file handles and bookmarks. The process's manager is the
// class registry's singleton (NFileManagerPosix).
#pragma once

#include <cstdint>

#include "CvShared/core/NEnumerator.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"

class NData;
class NDictionary;
class NError;
class NFileHandle;
class NMutableArray;
class NString;

// Attribute keys (constant strings) of attributesOfItemAtPath and setAttributesOfItemAtPath.
extern NString* const kNFileManagerFileType;
extern NString* const kNFileManagerFileSize;
extern NString* const kNFileManagerFileCreationDate;
extern NString* const kNFileManagerFileModificationDate;
extern NString* const kNFileManagerAttributeModificationDate;
extern NString* const kNFileManagerAccessDate;
extern NString* const kNFileOwnerAccountID;
extern NString* const kNFileGroupOwnerAccountID;
extern NString* const kNFilePosixPermissions;
extern NString* const kNFileManagerMacOSXFinderInfo;
extern NString* const kNFileManagerMacOSXFinderXInfo;
extern NString* const kNFileManagerMacOSXTextEncodingHint;
extern NString* const kNFileManagerHidden;
extern NString* const kNFileManagerMacOSXExtendedAttribute;

// Values of kNFileManagerFileType.
extern NString* const kNFileManagerFileTypeFIFO;
extern NString* const kNFileManagerFileTypeCharacterSpecial;
extern NString* const kNFileManagerFileTypeDirectory;
extern NString* const kNFileManagerFileTypeBlockSpecial;
extern NString* const kNFileManagerFileTypeRegular;
extern NString* const kNFileManagerFileTypeSymbolicLink;
extern NString* const kNFileManagerFileTypeSocket;
extern NString* const kNFileManagerFileTypeUnknown;

// The names of one folder level, one per nextObject, with the current entry's details.
class NDirectoryEnumerator : public NEnumerator {
    N_CLASS_NAME(NDirectoryEnumerator)
public:
    N_QUERY_INTERFACE(NEnumerator)

    // The current entry's size, or -1.
    virtual int64_t fileSize() = 0;
    // One of the kNFileManagerFileType values, from the entry alone.
    virtual NSmartPtr<NString> fileType() = 0;
    virtual NSmartPtr<NDictionary> fileAttributes() = 0;
};

class NFileManager : public NObject {
    N_CLASS_NAME(NFileManager)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, or null when none is registered.
    static NSmartPtr<NFileManager> defaultManager();
    // A name the system handed back, of the given byte length.
    static NSmartPtr<NString> stringWithFileSystemRepresentation(const char* bytes, uint64_t length);

    // The whole file, or null.
    virtual NSmartPtr<NData> contentsAtPath(const NString* path);
    virtual int32_t readFileAtPath(const NString* path, NSmartPtr<NData>& outData);
    virtual int32_t writeFileAtPath(const NString* path, const NData* data);
    virtual int32_t createDirectoryAtPath(
        const NString* path, bool withIntermediateDirectories, const NDictionary* attributes)
        = 0;
    virtual bool fileExistsAtPath(const NString* path, bool* isDirectory);
    virtual bool fileExistsAtPath(const NString* path, bool traverseLinks, bool* isDirectory) = 0;
    virtual bool isSymbolicLinkAtPath(const NString* path);
    virtual NSmartPtr<NDictionary> attributesOfItemAtPath(const NString* path, NSmartPtr<NError>* outError) = 0;
    virtual int32_t setAttributesOfItemAtPath(const NDictionary* attributes, const NString* path);
    virtual int32_t removeItemAtPath(const NString* path) = 0;
    virtual NSmartPtr<NMutableArray> contentsOfDirectoryAtPath(const NString* path, NSmartPtr<NError>* outError) = 0;
    virtual NSmartPtr<NDirectoryEnumerator> enumeratorAtPath(const NString* path);
    virtual int32_t enumeratorAtPath(const NString* path, NSmartPtr<NDirectoryEnumerator>& outEnumerator) = 0;
    virtual int32_t copyItemAtPath(const NString* source, const NString* destination);
    virtual int32_t moveItemAtPath(const NString* source, const NString* destination);
    // Creates at path a link whose content is destination.
    virtual int32_t createSymbolicLinkAtPath(const NString* path, const NString* destination);
    virtual int32_t destinationOfSymbolicLinkAtPath(const NString* path, NSmartPtr<NString>& outDestination);
    virtual int32_t clearFinderFlagsAtPath(const NString* path);
    virtual int32_t openForReading(const NString* path, NSmartPtr<NFileHandle>& outHandle);
    virtual int32_t openForWriting(const NString* path, NSmartPtr<NFileHandle>& outHandle);
    virtual int32_t openForAppending(const NString* path, NSmartPtr<NFileHandle>& outHandle);
    virtual int32_t startAccessingBookmark(const NData* bookmark, NSmartPtr<NString>& outPath);
    virtual int32_t stopAccessingBookmark(const NData* bookmark);
    virtual int32_t pathFromBookmark(const NData* bookmark, NSmartPtr<NString>& outPath);
    virtual int32_t bookmarkDataForPath(const NString* path, NSmartPtr<NData>& outBookmark);
};

// Watches one path and tells its listeners when it is written. The watching implementation
// belongs with the run loop that delivers its events.
class NFSChangeNotificator : public NObject {
    N_CLASS_NAME(NFSChangeNotificator)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void setPath(const NString* path);
    virtual int32_t start() = 0;
    virtual void stop() = 0;

    NSmartPtr<NString> path() const { return m_path; }
    // A watched folder also reports a file in it that was written and closed; off by default, where only
    // entries that come, go or are renamed count. Takes effect at the next start.
    void setReportsWrittenEntries(bool reports) { m_reportsWrittenEntries = reports; }
    // Performed with (path, notificator) on each change.
    NSelectorList<NString*, NFSChangeNotificator*>& listeners() { return m_listeners; }

protected:
    NSmartPtr<NString> m_path;
    NSelectorList<NString*, NFSChangeNotificator*> m_listeners;
    bool m_reportsWrittenEntries = false;
};
