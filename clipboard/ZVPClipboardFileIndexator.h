// Expands a clipboard's file-contract proposal into a file contract on its own thread, "FileIndexatorThread".
#pragma once

#include <atomic>
#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "clipboard/ZVClipboard.h"

class MZVPClipboardFileIndexatorDelegate : public virtual MObject {
    N_CLASS_NAME(MZVPClipboardFileIndexatorDelegate)
public:
    // Called once per indexer, on the indexer's thread: the contract data (null unless result is 0) and
    // 0, -1 (nothing to offer), -3 (stopped) or -5 (no proposal).
    virtual void indexingFinished(NData* data, int32_t result) = 0;
};

class ZVPClipboardFileIndexator : public NObject {
    N_CLASS_NAME(ZVPClipboardFileIndexator)
public:
    N_QUERY_INTERFACE(NObject)

    // Starts the walk at once. The delegate is borrowed; the clipboard is retained until stop.
    ZVPClipboardFileIndexator(MZVPClipboardFileIndexatorDelegate* delegate, ZVClipboard* clipboard);

    // Ends the walk (it reports -3 when it saw the request) and waits for it; afterwards the delegate is never
    // called. May be called any number of times, from any thread but the indexer's own.
    void stop();

protected:
    ~ZVPClipboardFileIndexator() override;

private:
    void run();

    NRecursiveMutex m_mutex;
    std::atomic<bool> m_stopRequested { false };
    std::atomic<bool> m_stopped { false };
    NSmartPtr<NThread> m_thread;
    MZVPClipboardFileIndexatorDelegate* m_delegate;
    NSmartPtr<ZVClipboard> m_clipboard;
};

// The walk shared by the indexer and ZVClipboard::fileContractDataForPaths: 0 with the contract's binary property
// list, -1 when there is nothing to offer, -3 when the stop flag was seen. Log lines carry the given tag.
int32_t ZVBuildFileContract(
    const NArray* proposal, const NString* root, const std::atomic<bool>* stop, const char* tag, NSmartPtr<NData>& out);
