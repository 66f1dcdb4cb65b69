// Starts the clipboard helper program and talks to it over two pipes: framed messages to its standard input, and a
// reader thread that announces each byte it writes back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <vector>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <thread>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NString.h"

// The setting naming the helper program; empty: no helper is used.
extern NString* const kZVClipboardHelperPathKey;

class ZVVIRaderiController final : public NObject {
    N_CLASS_NAME(ZVVIRaderiController)
public:
    N_QUERY_INTERFACE(NObject)

    // What every byte from the helper is reported as.
    static constexpr int32_t kHelperDataNumber = 100400;
    static constexpr uint8_t kCommandPromises = 0x12;
    static constexpr uint8_t kCommandPasteboard = 0x34;

    // The shared controller, or null when none is registered.
    static NSmartPtr<ZVVIRaderiController> instance();

    ZVVIRaderiController();

    // The program started by openConnection: the setting when not given here.
    void setHelperPath(const NString* path);
    NSmartPtr<NString> helperPath() const;

    // Starts (or restarts) the helper: 0, or -1.
    int32_t openConnection();
    // One message; 0 when all of it was written.
    int32_t send(const NData* data, bool promises);
    // The message as it goes on the pipe.
    static NSmartPtr<NData> frame(const NData* data, bool promises);

    // Called on the reader thread with the number kHelperDataNumber for every byte.
    void addHelperDataListener(NCallback<NNumber*>* listener);
    void removeHelperDataListeners(const void* target);
    // The byte being reported, while the listeners run.
    uint8_t lastByte() const { return m_lastByte.load(); }

    pid_t helperProcess() const;
    bool isRunning() const;
    int32_t outputReadDescriptor() const;
    int32_t inputWriteDescriptor() const;
    // Waits until the reader thread saw the helper's output end (a time-out in seconds); true when it did.
    bool waitUntilGone(double seconds);

protected:
    ~ZVVIRaderiController() override;

private:
    void readHelperOutput(int descriptor, pid_t process);
    void stopReader();

    mutable std::recursive_mutex m_mutex;
    std::mutex m_sendMutex;
    std::condition_variable_any m_goneCondition;
    NSmartPtr<NString> m_helperPath;
    NSmartPtr<NMutableArray> m_listeners = NMutableArray::array();
    pid_t m_process = -1;
    int m_outputRead = -1;
    int m_inputWrite = -1;
    bool m_running = false;
    bool m_gone = false;
    std::vector<std::thread> m_readers;
    int m_wakePipe[2] = { -1, -1 };
    std::atomic<uint8_t> m_lastByte { 0 };
};
