// The local file system under the tree transfers and the local file manager. A received tree is
// built only inside the folder the user chose: every item is made relative to the descriptor of the
// folder being filled, nothing is replaced and nothing is reached through a symbolic link, because
// every name and attribute comes from the remote side.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/io/NFileHandle.h"

class ZVPFileTreeWriter {
public:
    ZVPFileTreeWriter() = default;
    ~ZVPFileTreeWriter();
    ZVPFileTreeWriter(const ZVPFileTreeWriter&) = delete;
    ZVPFileTreeWriter& operator=(const ZVPFileTreeWriter&) = delete;

    // Opens the destination folder; the folders entered later are below it.
    int32_t open(const std::string& destination);
    bool isOpen() const { return !m_folders.empty(); }
    // Folders entered below the destination.
    uint32_t depth() const { return m_folders.empty() ? 0 : static_cast<uint32_t>(m_folders.size() - 1); }

    // Anything at all, a dangling link included, under the name in the folder being filled.
    bool exists(const std::string& name) const;
    // Creates the folder and enters it; its permissions and dates are applied when it is left, once its
    // contents can no longer change them.
    int32_t createFolder(const std::string& name, const NDictionary* attributes);
    // Applies the folder's attributes and returns to its parent.
    int32_t leaveFolder();
    int32_t createLink(const std::string& name, const std::string& target, const NDictionary* attributes);
    // Creates a new file as the current one (the previous one must be closed) and applies its attributes.
    int32_t createFile(const std::string& name, const NDictionary* attributes);
    bool hasFile() const { return m_file >= 0; }
    // Appends to the current file; 0 with the count written, or the system's failure.
    int32_t writeFile(const void* bytes, uint64_t length, uint64_t* written);
    // Sets the file's dates again (the writes changed them) and closes it.
    int32_t finishFile();
    // Closes the current file and removes it.
    void removeFile();
    // Closes everything, applying the attributes of the folders still entered.
    void close();

private:
    struct Folder {
        int descriptor;
        NSmartPtr<NDictionary> attributes;
    };
    int current() const { return m_folders.back().descriptor; }

    std::vector<Folder> m_folders;
    int m_file = -1;
    // The current file's folder (a descriptor of its own) and name, for its removal.
    int m_fileFolder = -1;
    std::string m_fileName;
    NSmartPtr<NDictionary> m_fileAttributes;
};

// Local file operations of the file manager's jobs.
namespace ZVPFileLocal {
// Creates a new file for writing; -503 when anything is at the path.
int32_t openNew(const std::string& path, NSmartPtr<NFileHandle>& outHandle);
// Opens a file to send without following a final link and without waiting on a FIFO.
int32_t openForSending(const std::string& path, NSmartPtr<NFileHandle>& outHandle);
// At the offset, whatever the handle's position.
int32_t readAt(NFileHandle* handle, uint64_t offset, void* buffer, uint64_t length, uint64_t* count);
int32_t writeAt(NFileHandle* handle, uint64_t offset, const void* bytes, uint64_t length, uint64_t* count);
// What the item at the path is, from one look that does not follow a final link, and its size.
enum class ItemKind { kMissing, kLink, kFolder, kOther };
ItemKind itemKind(const std::string& path, uint64_t* size);
// A folder to walk, opened without following a link: its descriptor, or the failure.
int32_t openFolder(const std::string& path, int parent = -1);
void closeFolder(int folder);
// Each entry of the open folder ("." and ".." left out) in the folder's order, looked at relative to the
// folder, until the visitor answers a failure: 0, the visitor's failure, or the folder's.
int32_t eachEntry(int folder, const std::function<int32_t(const char* name, ItemKind kind, uint64_t size)>& visit);
// The file type string (kNFileManagerFileType values) of what the link at the path leads to; false when
// its target is missing.
bool linkTargetType(const std::string& path, NSmartPtr<NString>* type);
} // namespace ZVPFileLocal
