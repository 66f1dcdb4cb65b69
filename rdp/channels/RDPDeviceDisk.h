// The redirected disk: one local folder shared with the server as a drive. The server's file requests run on the
// disk's thread "RDPDeviceDisk" against the folder, every name resolved beneath the folder's descriptor so that no
// request reaches a file outside it (no "..", no absolute or drive names, no symbolic link leading out).
#pragma once

#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "rdp/channels/RDPDRChannel.h"

// One file or directory the server opened.
class RDPDiskFile : public NObject {
    N_CLASS_NAME(RDPDiskFile)
public:
    N_QUERY_INTERFACE(NObject)

    RDPDiskFile(uint32_t id, int shareFd, const std::string& basePath);

    // Opens (or creates) the file at relativePath ("" is the share itself); on failure err is set.
    void open(
        const std::string& relativePath, uint32_t desiredAccess, uint32_t createDisposition, uint32_t createOptions);
    // Closes the descriptors and carries out delete-on-close; the errno of a failed removal, else 0.
    int finish();
    // The FILE_ATTRIBUTE bits for this file's own information.
    uint32_t attributes(const struct stat& info) const;
    // The descriptor for fstat and the like: the file's, or the directory stream's.
    int statFd() const;
    void setRelativePath(const std::string& relativePath);
    const char* leafName() const;

    uint32_t id;
    bool isDirectory = false;
    int fd = -1;
    int err = 0;
    DIR* dir = nullptr;
    std::string relativePath; // beneath the share, "/"-separated
    std::string fullPath; // for the log
    std::string pattern;
    bool hasPattern = false;
    bool deleteOnClose = false;
    uint64_t position = 0; // FilePositionInformation: kept for the server, reads and writes carry their offsets

protected:
    ~RDPDiskFile() override;

private:
    int m_shareFd; // borrowed from the device
    std::string m_basePath;
    bool m_finished = false;
};

class RDPDeviceDisk : public RDPDevice {
    N_CLASS_NAME(RDPDeviceDisk)
public:
    N_QUERY_INTERFACE(RDPDevice)

    RDPDeviceDisk();
    void setup(const NString* diskName, const NString* path);
    void start() override;
    void stop() override;

    const std::string& basePath() const { return m_basePath; }

protected:
    ~RDPDeviceDisk() override;
    void processIRP(RDPIRP* irp) override;

private:
    RDPDiskFile* findFile(uint32_t fileId) const;
    void create(RDPIRP* irp);
    void close(RDPIRP* irp);
    void read(RDPIRP* irp);
    void write(RDPIRP* irp);
    void queryInformation(RDPIRP* irp);
    void setInformation(RDPIRP* irp);
    void queryVolumeInformation(RDPIRP* irp);
    void queryDirectory(RDPIRP* irp);
    uint32_t rename(RDPDiskFile* file, wStream* buffer, uint32_t length);

    std::string m_basePath = "/";
    int m_shareFd = -1;
    std::vector<NSmartPtr<RDPDiskFile>> m_files; // touched on the disk's thread only
};

// The path beneath the share that a server name (UTF-16, "\"-separated) stands for: 0 and the relative path, or
// STATUS_ACCESS_DENIED for a name that would leave the share or cannot name a file here (".." components, drive or
// stream names, NUL units), or STATUS_UNSUCCESSFUL for text that is not UTF-16.
uint32_t rdpdr_share_path(const std::u16string& name, std::string& relativePath);
// Opens relativePath beneath the share's descriptor, symbolic links followed only while they stay beneath it; the
// descriptor, or -errno (EACCES for a path that leads out).
int rdpdr_open_beneath(int shareFd, const std::string& relativePath, int flags, mode_t mode = 0);
// The same, component by component with no link followed at all: the form used where openat2 is refused or keeps
// asking for another try.
int rdpdr_walk_beneath(int shareFd, const std::string& relativePath, int flags, mode_t mode = 0);
