/*
 * Reads and writes whole files through POSIX handles and supplies the fallback behaviour of the
 * file manager base class. Folder creation, removal, listing, attributes and the full existence
 * test stay pure virtual, so a subclass has to provide them, while copies, moves, links and
 * bookmarks report failure until overridden. The shorter overloads forward to the pure ones, so
 * one implementation serves both forms. The manager keeps no state between calls; the path setter
 * at the end belongs to the change notificator.
 */
#include "CvShared/io/NFileManager.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NFileHandle.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NString.h"

// The text of each constant equals its identifier, here and in the file type values below.
NString* const kNFileManagerFileType = NSTR("kNFileManagerFileType");
NString* const kNFileManagerFileSize = NSTR("kNFileManagerFileSize");
NString* const kNFileManagerFileCreationDate = NSTR("kNFileManagerFileCreationDate");
NString* const kNFileManagerFileModificationDate = NSTR("kNFileManagerFileModificationDate");
NString* const kNFileManagerAttributeModificationDate = NSTR("kNFileManagerAttributeModificationDate");
NString* const kNFileManagerAccessDate = NSTR("kNFileManagerAccessDate");
NString* const kNFileOwnerAccountID = NSTR("kNFileOwnerAccountID");
NString* const kNFileGroupOwnerAccountID = NSTR("kNFileGroupOwnerAccountID");
NString* const kNFilePosixPermissions = NSTR("kNFilePosixPermissions");
NString* const kNFileManagerMacOSXFinderInfo = NSTR("kNFileManagerMacOSXFinderInfo");
NString* const kNFileManagerMacOSXFinderXInfo = NSTR("kNFileManagerMacOSXFinderXInfo");
NString* const kNFileManagerMacOSXTextEncodingHint = NSTR("kNFileManagerMacOSXTextEncodingHint");
NString* const kNFileManagerHidden = NSTR("kNFileManagerHidden");
NString* const kNFileManagerMacOSXExtendedAttribute = NSTR("kNFileManagerMacOSXExtendedAttribute");

NString* const kNFileManagerFileTypeFIFO = NSTR("kNFileManagerFileTypeFIFO");
NString* const kNFileManagerFileTypeCharacterSpecial = NSTR("kNFileManagerFileTypeCharacterSpecial");
NString* const kNFileManagerFileTypeDirectory = NSTR("kNFileManagerFileTypeDirectory");
NString* const kNFileManagerFileTypeBlockSpecial = NSTR("kNFileManagerFileTypeBlockSpecial");
NString* const kNFileManagerFileTypeRegular = NSTR("kNFileManagerFileTypeRegular");
NString* const kNFileManagerFileTypeSymbolicLink = NSTR("kNFileManagerFileTypeSymbolicLink");
NString* const kNFileManagerFileTypeSocket = NSTR("kNFileManagerFileTypeSocket");
NString* const kNFileManagerFileTypeUnknown = NSTR("kNFileManagerFileTypeUnknown");

namespace {

// Files this large or larger are not read whole: one read asks for at most 2^31 - 1 bytes.
constexpr int64_t kLargestWholeFile = 0x7FFFFFFF;
// Also returned when the size cannot be found, because readFileAtPath tests both cases together.
constexpr int32_t kResultFileTooLarge = -508;

} // namespace

NSmartPtr<NFileManager> NFileManager::defaultManager()
{
    return NClassFactory::singletonOf<NFileManager>();
}

NSmartPtr<NString> NFileManager::stringWithFileSystemRepresentation(const char* bytes, uint64_t length)
{
    return NString::stringWithBytes(bytes, length, kNStringEncodingUTF8);
}

// Drops the error code. An empty file still gives an empty data object, not null.
NSmartPtr<NData> NFileManager::contentsAtPath(const NString* path)
{
    NSmartPtr<NData> data;
    if (readFileAtPath(path, data) < 0)
        return nullptr;
    return data;
}

// Measures the file by seeking to its end, then fills a buffer of that size with one read. outData
// is assigned before the bytes arrive, so its content counts only when the result is kNResultOK.
int32_t NFileManager::readFileAtPath(const NString* path, NSmartPtr<NData>& outData)
{
    NSmartPtr<NFileHandle> handle;
    const int32_t opened = NFileHandlePosix::openForReading(path, handle);
    if (opened < 0)
        return opened;
    const int64_t size = handle->seekToEndOfFile();
    // The largest size accepted is 2147483646 bytes; 2147483647 is already refused.
    if (size < 0 || size >= kLargestWholeFile)
        return kResultFileTooLarge;
    NSmartPtr<NMutableData> data = NMutableData::dataWithLength(static_cast<uint64_t>(size));
    outData = NSmartPtr<NData>(data);
    if (size == 0)
        return kNResultOK;
    // Measuring left the position at the end, where a read would find nothing.
    if (handle->seekToFileOffset(0) < 0)
        return kNResultFail;
    uint64_t count = 0;
    const int32_t result = handle->read(data->mutableBytes(), static_cast<uint64_t>(size), &count);
    if (result < 0)
        return result;
    // The file may change after it was measured. If 100 bytes were measured and 60 arrive, the
    // read fails; if the file has grown, the first 100 bytes are returned as a success.
    if (count != static_cast<uint64_t>(size))
        return kNResultFail;
    return kNResultOK;
}

int32_t NFileManager::writeFileAtPath(const NString* path, const NData* data)
{
    // Checked before the open, because opening for writing creates or empties the file.
    if (data == nullptr)
        return kNResultFail;
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForWriting(path);
    if (handle == nullptr)
        return kNResultFail;
    uint64_t count = 0;
    // A short write counts as a failure even when the handle reports success.
    if (handle->write(data->bytes(), data->length(), &count) != kNResultOK || count != data->length())
        return kNResultFail;
    return kNResultOK;
}

// Asks with traverseLinks set. A subclass that overrides just one of the two overloads hides the
// other from calls made through its own type, unless it adds a using declaration.
bool NFileManager::fileExistsAtPath(const NString* path, bool* isDirectory)
{
    return fileExistsAtPath(path, true, isDirectory);
}

// Answers without looking at the path, so false here does not prove that the item is no link.
bool NFileManager::isSymbolicLinkAtPath(const NString*)
{
    return false;
}

int32_t NFileManager::setAttributesOfItemAtPath(const NDictionary*, const NString*)
{
    return kNResultFail;
}

NSmartPtr<NDirectoryEnumerator> NFileManager::enumeratorAtPath(const NString* path)
{
    NSmartPtr<NDirectoryEnumerator> enumerator;
    if (enumeratorAtPath(path, enumerator) < 0)
        return nullptr;
    return enumerator;
}

int32_t NFileManager::copyItemAtPath(const NString*, const NString*)
{
    return kNResultFail;
}

int32_t NFileManager::moveItemAtPath(const NString*, const NString*)
{
    return kNResultFail;
}

int32_t NFileManager::createSymbolicLinkAtPath(const NString*, const NString*)
{
    return kNResultFail;
}

// Unlike its neighbours this reports kNResultNotImplemented, so a caller can tell a missing
// feature from a failed lookup. outDestination is left as it was.
int32_t NFileManager::destinationOfSymbolicLinkAtPath(const NString*, NSmartPtr<NString>&)
{
    return kNResultNotImplemented;
}

int32_t NFileManager::clearFinderFlagsAtPath(const NString*)
{
    return kNResultFail;
}

int32_t NFileManager::openForReading(const NString* path, NSmartPtr<NFileHandle>& outHandle)
{
    return NFileHandlePosix::openForReading(path, outHandle);
}

int32_t NFileManager::openForWriting(const NString* path, NSmartPtr<NFileHandle>& outHandle)
{
    return NFileHandlePosix::openForWriting(path, outHandle);
}

int32_t NFileManager::openForAppending(const NString* path, NSmartPtr<NFileHandle>& outHandle)
{
    return NFileHandlePosix::openForAppending(path, outHandle);
}

// The four bookmark defaults leave their output arguments unassigned, so callers must test the
// result first.
int32_t NFileManager::startAccessingBookmark(const NData*, NSmartPtr<NString>&)
{
    return kNResultFail;
}

int32_t NFileManager::stopAccessingBookmark(const NData*)
{
    return kNResultFail;
}

int32_t NFileManager::pathFromBookmark(const NData*, NSmartPtr<NString>&)
{
    return kNResultFail;
}

int32_t NFileManager::bookmarkDataForPath(const NString*, NSmartPtr<NData>&)
{
    return kNResultFail;
}

// The cast only matches the member's type; the string is not changed here. Setting a path neither
// starts nor restarts the watching.
void NFSChangeNotificator::setPath(const NString* path)
{
    m_path = const_cast<NString*>(path);
}
