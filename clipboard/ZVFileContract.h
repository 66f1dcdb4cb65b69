// Files offered through the clipboard: the contract that lists them, the sending side that serves their blocks,
// and the runner of a receiving side. Receiving implementations come from the class registry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NFileHandle.h"
#include "CvShared/io/NFileManager.h"

class ZVFileContractRunner;

// What a receiving contract asks its blocks from: the clipboard channel client.
class MZVClipboardFileContractDataSource : public virtual MObject {
    N_CLASS_NAME(MZVClipboardFileContractDataSource)
public:
    // Asks the remote side for length bytes of a file at offset; 0 when the request was sent. The answer arrives
    // later as the contract's receiveBlock with the same file index and offset.
    virtual int32_t requestBlock(int32_t contractId, int32_t fileIndex, int32_t fileId, int64_t offset, int64_t length)
        = 0;
    // Tells the remote side that the contract is done and forgets it.
    virtual int32_t closeContract(int32_t contractId) = 0;
    // Marks every kept runner released, drops the finished ones and keeps the new one.
    virtual void addRunner(ZVFileContractRunner* runner) = 0;
};

class ZVFileContract : public NObject {
    N_CLASS_NAME(ZVFileContract)
public:
    N_QUERY_INTERFACE(NObject)

    // The registered receiving implementation, or null when none is registered.
    static NSmartPtr<ZVFileContract> create();

    int32_t contractId() const { return m_contractId; }
    void setContractId(int32_t contractId);

    virtual void contractIdWillChange(int32_t contractId) = 0;
    virtual void setClipboardUUIDs(NObject* uuids) { m_clipboardUUIDs = uuids; }
    virtual NSmartPtr<NObject> clipboardUUIDs() const { return m_clipboardUUIDs; }
    virtual void setContract(const NDictionary* contract) = 0;
    virtual NSmartPtr<NDictionary> contract() const { return nullptr; }
    virtual int32_t receiveBlock(int32_t reserved, int32_t fileIndex, int64_t offset, const NData* data) = 0;
    virtual int32_t close() = 0;
    virtual void setDataSource(MZVClipboardFileContractDataSource* dataSource) = 0;
    virtual MZVClipboardFileContractDataSource* dataSource() const = 0;
    virtual NSmartPtr<NData> readBlock(int64_t fileIndex, int64_t offset, int64_t length) = 0;
    virtual int32_t prepareDownload() { return kNResultNotImplemented; }

protected:
    ~ZVFileContract() override = default;

private:
    int32_t m_contractId = -1;
    NSmartPtr<NObject> m_clipboardUUIDs;
};

// Serves the files of a contract that an indexer of this process produced, block by block. Files open on their
// first request and close at their end, on setContract, close, or release. Its user serialises the calls.
class ZVFileSendContract : public ZVFileContract {
    N_CLASS_NAME(ZVFileSendContract)
public:
    N_QUERY_INTERFACE(ZVFileContract)

    // The largest block a receiver asks for; longer requests are refused rather than allocated.
    static constexpr int64_t kMaxBlockLength = 1048576;

    static NSmartPtr<ZVFileSendContract> create();

    void contractIdWillChange(int32_t) override { }
    void setContract(const NDictionary* contract) override;
    int32_t receiveBlock(int32_t, int32_t, int64_t, const NData*) override { return kNResultNotImplemented; }
    int32_t close() override;
    void setDataSource(MZVClipboardFileContractDataSource*) override { }
    MZVClipboardFileContractDataSource* dataSource() const override { return nullptr; }
    // The bytes at offset (at most length of them), an empty block at the file's end, null on any failure.
    NSmartPtr<NData> readBlock(int64_t fileIndex, int64_t offset, int64_t length) override;
    // The same read into the caller's buffer of length bytes: 0 with the count (0 at the file's end), or a
    // negative code on any failure.
    int32_t readBlockInto(int64_t fileIndex, int64_t offset, uint8_t* buffer, int64_t length, uint64_t* outCount);

    ZVFileSendContract();

protected:
    ~ZVFileSendContract() override;

private:
    void closeFiles();
    void forgetContract();
    void closeFile(int64_t fileIndex);
    NSmartPtr<NFileHandle> fileForIndex(int64_t fileIndex);

    std::map<int64_t, NSmartPtr<NFileHandle>> m_openFiles;
    NSmartPtr<NArray> m_paths;
    NSmartPtr<NDictionary> m_contract;
    NSmartPtr<NFileManager> m_fileManager;
    // The digest under which the process's indexers noted the contract; empty when it was not theirs.
    std::string m_producedDigest;
};

class ZVFileContractRunner : public NObject {
    N_CLASS_NAME(ZVFileContractRunner)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<ZVFileContractRunner> create();

    bool isReleased() const { return m_released; }
    void setReleased(bool released) { m_released = released; }

    virtual bool isFinished() = 0;
    virtual int32_t run(ZVFileContract* contract) = 0;

protected:
    ~ZVFileContractRunner() override = default;

private:
    bool m_released = false;
};

// Splits a contract path ("/Top/a/b") into its names; false for a path that does not begin with "/" or that has an
// empty, "." or ".." name, a NUL or a backslash.
bool ZVContractPathComponents(const std::string& path, std::vector<std::string>& components);
// Whether a link placed depth folders below the destination with this target stays beneath the destination:
// relative, and never climbing above it.
bool ZVIsContainedLinkTarget(const std::string& target, size_t depth);

// Contracts that this process's indexers produced, by a digest of their content, so that a send contract serves
// only those and never a dictionary that came from elsewhere.
namespace ZVProducedContracts {
void note(const NData* contractData);
// The digest when the dictionary is one noted and not yet forgotten; empty otherwise.
std::string find(const NDictionary* contract);
void forget(const std::string& digest);
} // namespace ZVProducedContracts
