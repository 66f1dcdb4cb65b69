/*
 * Appends to a live file and counts its bytes in m_currentSize, checking the limit after each
 * successful write and whenever an existing file is opened. A null m_stream means that no file is
 * open: write() then calls open() again, so a failed write or rotation is retried by the next
 * write. The public methods take m_rotateMutex, and the private helpers rely on it being held.
 */
#include "CvShared/io/NOutputStreamFileRotate.h"

#include "CvShared/core/NDebug.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NString.h"

NOutputStreamFileRotate::NOutputStreamFileRotate()
    : m_fileManager(NFileManager::defaultManager())
{
}

int32_t NOutputStreamFileRotate::setPath(const NString* path, int64_t maxSize, int64_t maxFiles)
{
    NRecursiveLock lock(m_rotateMutex);
    m_path = const_cast<NString*>(path);
    m_maxSize = maxSize;
    m_maxFiles = maxFiles;
    m_stream = nullptr;
    return open();
}

int64_t NOutputStreamFileRotate::currentSize() const
{
    NRecursiveLock lock(m_rotateMutex);
    return m_currentSize;
}

// Log files can hold what other users must not read: they are made readable by their owner only.
NSmartPtr<NFileOutputStream> NOutputStreamFileRotate::createLiveFile() const
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForWritingPrivate(m_path);
    if (handle == nullptr)
        return nullptr;
    return NFileOutputStream::fileOutputStream(handle.get());
}

int32_t NOutputStreamFileRotate::open()
{
    if (m_path == nullptr || m_fileManager == nullptr)
        return kNResultFail;
    NSmartPtr<NDictionary> attributes = m_fileManager->attributesOfItemAtPath(m_path, nullptr);
    if (attributes != nullptr) {
        // The count starts from the bytes already in the file, so the limit covers the whole file
        // and not just what this object appends.
        m_currentSize = attributes->int64ForKey(kNFileManagerFileSize);
        NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForAppending(m_path);
        if (handle == nullptr)
            return kNResultFail;
        m_stream = NFileOutputStream::fileOutputStream(handle.get());
        return rotateIfNeeded();
    }
    m_currentSize = 0;
    m_stream = createLiveFile();
    return m_stream != nullptr ? kNResultOK : kNResultFail;
}

int32_t NOutputStreamFileRotate::write(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_rotateMutex);
    if (m_stream == nullptr) {
        const int32_t opened = open();
        if (opened < 0)
            NDebugPrint("Failed to open log file at %N", m_path.get());
        if (m_stream == nullptr)
            return opened < 0 ? opened : kNResultFail;
    }
    const int32_t result = m_stream->write(bytes, length);
    if (result < 0) {
        // Dropping the stream makes the next write reopen the file and take its size from the file
        // system again.
        m_stream = nullptr;
        return result;
    }
    m_currentSize += static_cast<int64_t>(length);
    // Checking after the write keeps each write whole in one file, which may therefore pass the
    // limit by up to the length of the last write.
    return rotateIfNeeded();
}

NSmartPtr<NString> NOutputStreamFileRotate::generationPath(int64_t generation) const
{
    NSmartPtr<NString> suffix = NString::stringWithCFormat(".%d", generation);
    return m_path->stringByAppendingString(suffix);
}

int32_t NOutputStreamFileRotate::rotateIfNeeded()
{
    // A file of exactly m_maxSize stays: with a limit of 1048576, rotation starts at 1048577
    // bytes.
    if (m_currentSize <= m_maxSize)
        return kNResultOK;
    m_stream = nullptr;
    int32_t result = shiftGeneration(1);
    if (result < 0)
        return result;
    result = m_fileManager->moveItemAtPath(m_path, generationPath(1));
    // If the move fails, m_stream stays null and m_currentSize keeps its value; the next write
    // reopens the same file through open().
    if (result == kNResultOK) {
        m_currentSize = 0;
        m_stream = createLiveFile();
    }
    if (result < 0)
        return result;
    return m_stream != nullptr ? kNResultOK : kNResultFail;
}

// Frees the given number by moving the higher ones first, so no file lands on an existing one.
// With m_maxFiles at 5 and .1 to .5 present, .5 is removed, then .4 becomes .5, and so on down to
// .1 becoming .2. The first gap ends the recursion: without .3, only .2 and .1 move.
int32_t NOutputStreamFileRotate::shiftGeneration(int64_t generation)
{
    NSmartPtr<NString> name = generationPath(generation);
    if (!m_fileManager->fileExistsAtPath(name, nullptr))
        return kNResultOK;
    if (generation >= m_maxFiles)
        return m_fileManager->removeItemAtPath(name);
    const int32_t result = shiftGeneration(generation + 1);
    if (result < 0)
        return result;
    return m_fileManager->moveItemAtPath(name, generationPath(generation + 1));
}
