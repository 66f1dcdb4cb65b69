// The device-redirection channel over the loopback channel harness: an rdpdrPlugin loaded alone, server PDUs handed
// in whole, and a pump thread that hands the client PDUs the device threads queue to the recorder as they come
// (onSend, when set, takes each on the pump thread instead of the record). settle() waits until every request
// received is answered or dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/rdp/RdpChannelHarness.h"

class RdpDeviceHarness {
public:
    // A null share shares no folder.
    RdpDeviceHarness(
        const char* share, bool printers, const char* clientName = "Orbelia", const char* shareName = "Files")
        : plugin(nMake<rdpdrPlugin>(NString::stringWithUTF8String(clientName).get(),
            NString::stringWithUTF8String(shareName).get(),
            share != nullptr ? NString::stringWithUTF8String(share).get() : nullptr, printers))
    {
        m_harness = std::make_unique<RdpChannelHarness>(false, std::vector<NSmartPtr<RDPSVCPlugin>> { plugin });
        RdpChannelHarness* base = m_harness.get(); // also while it is being destroyed
        m_harness->onSend = [this, base](uint16_t, const std::vector<uint8_t>& pdu) {
            // The base harness keeps every PDU; here they are kept only until taken (or not at all with onSend).
            base->sent.clear();
            base->sentIds.clear();
            if (onSend) {
                onSend(pdu);
                return;
            }
            std::lock_guard lock(m_mutex);
            m_sent.push_back(pdu);
        };
        m_harness->manager->setWakeup([this] {
            std::lock_guard lock(m_mutex);
            m_wake = true;
            m_condition.notify_all();
        });
        m_pump = std::thread([this] { pumpLoop(); });
    }
    ~RdpDeviceHarness()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_condition.notify_all();
        }
        m_pump.join();
        m_harness.reset();
    }

    void pdu(const std::string& bytes) { m_harness->chunk(0x03, uint32_t(bytes.size()), bytes, "rdpdr"); }

    // Until the plug-in is idle, every request is answered or dropped and every answer is recorded.
    bool settle(double seconds = 20)
    {
        if (!plugin->waitIdle(seconds))
            return false;
        if (NSmartPtr<RDPDRChannel> channel = plugin->channel())
            if (!channel->deviceManager()->waitRequestsDone(seconds))
                return false;
        std::unique_lock lock(m_mutex);
        const uint64_t target = ++m_requested;
        m_wake = true;
        m_condition.notify_all();
        return m_condition.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_done >= target; });
    }

    // The client PDUs recorded since the last call.
    std::vector<std::vector<uint8_t>> takeSent()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::vector<uint8_t>> out;
        out.swap(m_sent);
        return out;
    }

    NSmartPtr<rdpdrPlugin> plugin;
    std::function<void(const std::vector<uint8_t>&)> onSend;

private:
    void pumpLoop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_condition.wait(lock, [&] { return m_stop || m_wake; });
            if (m_stop)
                return;
            m_wake = false;
            const uint64_t requested = m_requested;
            lock.unlock();
            while (m_harness->manager->check_fds(m_harness->instance.get())) { }
            lock.lock();
            m_done = requested;
            m_condition.notify_all();
        }
    }

    std::unique_ptr<RdpChannelHarness> m_harness;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<std::vector<uint8_t>> m_sent;
    bool m_wake = false;
    bool m_stop = false;
    uint64_t m_requested = 0;
    uint64_t m_done = 0;
    std::thread m_pump;
};
