// An indexer delegate for tests and zvtool: keeps what the indexer reported, how often, and on which thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "CvShared/threads/NThread.h"
#include "clipboard/ZVPClipboardFileIndexator.h"

class IndexRecorder final : public NObject, public MZVPClipboardFileIndexatorDelegate {
    N_CLASS_NAME(IndexRecorder)
public:
    N_QUERY_INTERFACE(NObject, MZVPClipboardFileIndexatorDelegate)

    void indexingFinished(NData* data, int32_t result) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->data = data;
        this->result = result;
        const char* name = NThread::currentThreadName();
        thread = name != nullptr ? name : "";
        ++calls;
        finished.notify_all();
    }

    // True once the indexer reported, within the time.
    bool wait(double seconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return finished.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return calls > 0; });
    }

    std::mutex mutex;
    std::condition_variable finished;
    NSmartPtr<NData> data;
    int32_t result = 0;
    int32_t calls = 0;
    std::string thread;
};
