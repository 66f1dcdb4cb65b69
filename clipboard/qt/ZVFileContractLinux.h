// The receiving end of files pasted from a remote computer: asks where they go, creates the folders, links and
// files of the contract beneath that place in list order, fetches each file's bytes block by block from the
// clipboard channel, shows the progress panel and honours its Cancel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "clipboard/ZVFileContract.h"
#include "clipboard/qt/UIProgress.h"

class ZVFileContractLinux final : public ZVFileContract {
    N_CLASS_NAME(ZVFileContractLinux)
public:
    N_QUERY_INTERFACE(ZVFileContract)

    static constexpr int64_t kBlockLength = 1048576;
    static constexpr int64_t kSpeedWindowMilliseconds = 3000;

    enum DestinationMode : int32_t { fullPaths = 0, singleFile = 1, commonFolder = 2 };
    enum State : int32_t { idle = 0, downloading = 1, stopped = 2, finished = 3 };

    ZVFileContractLinux();

    void contractIdWillChange(int32_t) override { }
    void setContract(const NDictionary* contract) override;
    NSmartPtr<NDictionary> contract() const override;
    int32_t receiveBlock(int32_t reserved, int32_t fileIndex, int64_t offset, const NData* data) override;
    int32_t close() override;
    void setDataSource(MZVClipboardFileContractDataSource* dataSource) override;
    MZVClipboardFileContractDataSource* dataSource() const override;
    // The receiver serves no files: a zero-filled block.
    NSmartPtr<NData> readBlock(int64_t fileIndex, int64_t offset, int64_t length) override;
    // Decides the destination mode and asks for the destination on the main thread.
    int32_t prepareDownload() override;

    // One step of the download: plain (all false), data arrived, relinquish or access granted.
    int32_t iterateDownload(bool dataArrived, bool relinquish, bool accessGranted);
    void setDestination(const NString* path);
    void restart();

    // On the main thread: the save panel, then the first step.
    void selectDestination(const NString* rootName);
    static void showDownloadError();

    NRecursiveMutex& lock() const { return m_lock; }
    State state() const;
    DestinationMode destinationMode() const;
    NSmartPtr<NString> rootName() const;
    NSmartPtr<UIProgress> progress() const;
    // Entries of the contract that were refused as unsafe, by their "path".
    std::vector<std::string> refusedPaths() const;
    // What the download made at the top of the destination, in the contract's order: what the clipboard offers
    // once the download is complete.
    std::vector<std::string> receivedItems() const;
    int64_t writtenBytes() const;

protected:
    ~ZVFileContractLinux() override;

private:
    int32_t stepDownload(bool dataArrived, bool relinquish, bool accessGranted);
    int32_t start();
    int32_t step();
    int32_t openNextEntry(bool& fileOpened);
    int32_t writePendingBlock(bool& wrote);
    int32_t finishFile();
    int32_t fail(const char* message);
    void noteReceived(const std::vector<std::string>& components);
    // Once the download has ended: the remote side's contract is closed and the received items are put on the
    // clipboard.
    void completeOnce();
    void closeCurrentFile();
    void startProgress();
    void postToPanel(void (UIProgress::*operation)(bool), bool value);
    NSmartPtr<NArray> paths() const;

    mutable NRecursiveMutex m_lock;
    NSmartPtr<UIProgress> m_progress;
    NSmartPtr<NDictionary> m_contract;
    NSmartPtr<MZVClipboardFileContractDataSource> m_dataSource;
    NSmartPtr<NString> m_tempFolder;
    int64_t m_totalSize = 0;
    int64_t m_windowStartMs = 0;
    int64_t m_windowBytes = 0;
    int64_t m_writtenBytes = 0;
    DestinationMode m_destinationMode = fullPaths;
    NSmartPtr<NString> m_destination;
    NSmartPtr<NString> m_rootName;
    int m_currentFile = -1;
    int32_t m_entryIndex = -1;
    int64_t m_fileOffset = 0;
    int64_t m_fileRemaining = 0;
    // A file of unknown size ("size" -1) is fetched until its empty end block.
    bool m_sizeUnknown = false;
    double m_modificationDate = 0;
    bool m_hasModificationDate = false;
    int64_t m_permissions = -1;
    NSmartPtr<NData> m_pendingBlock;
    int64_t m_pendingOffset = 0;
    int32_t m_pendingIndex = -1;
    State m_state = idle;
    bool m_requestOutstanding = false;
    std::vector<std::string> m_refused;
    std::vector<std::string> m_received;
    bool m_completed = false;
    bool m_failed = false;
};

class ZVFileContractRunnerLinux final : public ZVFileContractRunner {
    N_CLASS_NAME(ZVFileContractRunnerLinux)
public:
    N_QUERY_INTERFACE(ZVFileContractRunner)

    bool isFinished() override;
    int32_t run(ZVFileContract* contract) override;

private:
    NRecursiveMutex m_lock;
    NSmartPtr<ZVFileContractLinux> m_contract;
};

// A blocking input stream over one file of a contract: each read asks for the next block and waits for it.
class ZVFileContractStreamLinux final : public NObject {
    N_CLASS_NAME(ZVFileContractStreamLinux)
public:
    N_QUERY_INTERFACE(NObject)

    ZVFileContractStreamLinux(MZVClipboardFileContractDataSource* dataSource, int32_t contractId, int32_t fileId,
        int32_t fileIndex, int64_t length);

    // 0 with count bytes read, -103 at the end, -3 when cancelled, -1 without a data source.
    int32_t read(void* buffer, uint64_t length, uint64_t* count);
    void pushBlock(const NData* data, int64_t position);
    void cancel();

private:
    struct Block {
        NSmartPtr<NData> data;
        int64_t position;
    };

    std::mutex m_mutex;
    std::condition_variable m_condition;
    NSmartPtr<MZVClipboardFileContractDataSource> m_dataSource;
    int64_t m_length;
    int64_t m_position = 0;
    int32_t m_contractId;
    int32_t m_fileIndex;
    int32_t m_fileId;
    std::deque<Block> m_blocks;
};
