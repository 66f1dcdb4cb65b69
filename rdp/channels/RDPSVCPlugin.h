// The base of every static virtual channel plug-in: chunks from the channel manager reassembled into whole PDUs,
// PDUs and channel events handed to the plug-in (on a worker thread "RDPSVCPlugin" when it asks for one), and PDUs
// and events sent back through the manager.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"
#include "rdp/core/channel_event.h"
#include "rdp/portability/wStream.h"

class RDPChanMan;

// MS-RDPBCGR channel PDU flags and channel definition options.
inline constexpr uint32_t kChannelFlagFirst = 0x01;
inline constexpr uint32_t kChannelFlagLast = 0x02;
inline constexpr uint32_t kChannelFlagSuspend = 0x20;
inline constexpr uint32_t kChannelFlagResume = 0x40;
inline constexpr uint32_t kChannelOptionInitialized = 0x80000000;
inline constexpr uint32_t kChannelOptionEncryptRDP = 0x40000000;
inline constexpr uint32_t kChannelOptionCompressRDP = 0x00800000;
inline constexpr uint32_t kChannelOptionShowProtocol = 0x00200000;

class RDPSVCPlugin : public NObject {
    N_CLASS_NAME(RDPSVCPlugin)
public:
    N_QUERY_INTERFACE(NObject)

    // The channel is open; with a worker, called on it.
    virtual void onConnected() = 0;
    // One whole PDU at position 0, owned by the plug-in from here.
    virtual void onReceive(NSmartPtr<wStream> stream) = 0;
    // One channel event the application sent, owned by the plug-in from here.
    virtual void onEvent(RDP_EVENT* event) = 0;
    virtual void onInterval() { }
    virtual void onTerminated() = 0;
    virtual bool usesWorkerThread() const { return true; }
    virtual const char* channelName() const = 0;
    virtual uint32_t channelOptions() const = 0;

    void setManager(RDPChanMan* manager) { m_manager = manager; }
    RDPChanMan* manager() const { return m_manager; }
    uint32_t channelHandle() const;
    void setChannelHandle(uint32_t handle);
    // The largest PDU this channel takes; bigger announced totals are dropped.
    virtual uint32_t maximumPduSize() const;
    // Until no work is queued or running (true), or the time-out ran out (false).
    bool waitIdle(double seconds);

    friend void svc_plugin_start(RDPSVCPlugin* plugin, const void* data, uint32_t length);
    friend void svc_plugin_process_received(
        RDPSVCPlugin* plugin, const void* data, uint32_t size, uint32_t total, uint32_t flags);
    friend void svc_plugin_process_event(RDPSVCPlugin* plugin, RDP_EVENT* event);
    friend void svc_plugin_process_terminated(RDPSVCPlugin* plugin);

protected:
    RDPSVCPlugin();
    ~RDPSVCPlugin() override;

    int32_t m_interval = 0; // milliseconds; below 1 none

private:
    struct WorkItem {
        NSmartPtr<wStream> stream;
        RDP_EVENT* event = nullptr;
    };
    void workerLoop();
    void drain(std::unique_lock<std::recursive_mutex>& lock);
    void deliver(WorkItem item);
    void discardQueue();

    std::recursive_mutex m_mutex;
    std::condition_variable_any m_condition;
    std::condition_variable_any m_idleCondition;
    uint32_t m_channelHandle = 0;
    NSmartPtr<wStream> m_partial;
    uint32_t m_partialTotal = 0;
    std::deque<WorkItem> m_queue;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_terminated = false;
    int m_running = 0; // work items being handled outside the mutex
    NSmartPtr<NThread> m_worker;
    RDPChanMan* m_manager = nullptr;
};

void svc_plugin_start(RDPSVCPlugin* plugin, const void* data, uint32_t length);
void svc_plugin_process_received(RDPSVCPlugin* plugin, const void* data, uint32_t size, uint32_t total, uint32_t flags);
void svc_plugin_process_event(RDPSVCPlugin* plugin, RDP_EVENT* event);
void svc_plugin_process_terminated(RDPSVCPlugin* plugin);
// Queues the written part of the stream (its position) on the channel; the manager keeps the stream until the core
// took the bytes. The manager's result code; on failure the stream is dropped.
int32_t svc_plugin_send(RDPSVCPlugin* plugin, NSmartPtr<wStream> stream);
// Hands an event to the application; the manager's result code (a refused event is freed).
int32_t svc_plugin_send_event(RDPSVCPlugin* plugin, RDP_EVENT* event);
