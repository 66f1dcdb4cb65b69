// A dynamic channel plug-in for the tests and zvtool: one listener for a channel name that accepts (or, with
// refuse, turns down) every channel of that name, reports opens, whole messages and closes, and writes on request.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rdp/channels/ZVWTS.h"

class RdpDvcTestListener : public NObject, public ZVWTSPlugin, public ZVWTSListenerCallback {
    N_CLASS_NAME(RdpDvcTestListener)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSPlugin, ZVWTSListenerCallback)

    RdpDvcTestListener(std::string name, bool refuse)
        : name(std::move(name))
        , refuse(refuse)
    {
    }

    NSmartPtr<NString> GetName() override { return NString::stringWithUTF8String(name.c_str()); }
    uint32_t Initialize(ZVWTSVirtualChannelManager* manager) override
    {
        return manager->CreateListener(name.c_str(), 0, this, nullptr);
    }
    uint32_t Terminated() override
    {
        std::lock_guard lock(mutex);
        ++terminated;
        return 0;
    }

    uint32_t OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t*, int32_t* accept,
        NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut) override
    {
        if (refuse) {
            *accept = 0;
            return 0;
        }
        const uint32_t id = channel->GetChannelId();
        callbackOut = nMake<Callback>(this, id);
        std::lock_guard lock(mutex);
        channels[id] = channel;
        return 0;
    }

    // A listener for "NAME" or "NAME:refuse" that prints dvc-open NAME ID, dvc-data NAME ID HEX and dvc-close NAME ID
    // through print; null for an empty name.
    static NSmartPtr<RdpDvcTestListener> printing(std::string spec, std::function<void(const std::string&)> print)
    {
        bool refusing = false;
        if (spec.size() > 7 && spec.compare(spec.size() - 7, 7, ":refuse") == 0) {
            refusing = true;
            spec.resize(spec.size() - 7);
        }
        if (spec.empty())
            return nullptr;
        auto listener = nMake<RdpDvcTestListener>(spec, refusing);
        listener->onOpen = [print, spec](uint32_t id) { print("dvc-open " + spec + " " + std::to_string(id)); };
        listener->onData = [print, spec](uint32_t id, const uint8_t* data, uint32_t size) {
            static const char* digits = "0123456789abcdef";
            std::string hex;
            for (uint32_t i = 0; i < size; ++i) {
                hex += digits[data[i] >> 4];
                hex += digits[data[i] & 15];
            }
            print("dvc-data " + spec + " " + std::to_string(id) + " " + hex);
        };
        listener->onClose = [print, spec](uint32_t id) { print("dvc-close " + spec + " " + std::to_string(id)); };
        return listener;
    }

    // Writes the message on the channel of that id: the channel's result, or 1 when there is none.
    uint32_t write(uint32_t id, const std::vector<uint8_t>& bytes)
    {
        NSmartPtr<ZVWTSVirtualChannel> channel;
        {
            std::lock_guard lock(mutex);
            auto it = channels.find(id);
            if (it == channels.end())
                return 1;
            channel = it->second;
        }
        return channel->Write(uint32_t(bytes.size()), bytes.data(), nullptr);
    }

    std::string name;
    bool refuse;
    std::function<void(uint32_t id)> onOpen;
    std::function<void(uint32_t id, const uint8_t* data, uint32_t size)> onData;
    std::function<void(uint32_t id)> onClose;
    uint32_t dataResult = 0; // what OnDataReceived answers
    std::mutex mutex;
    std::map<uint32_t, ZVWTSVirtualChannel*> channels; // borrowed: the manager holds them until they close
    int terminated = 0;

protected:
    ~RdpDvcTestListener() override = default;

private:
    class Callback : public NObject, public ZVWTSVirtualChannelCallback {
        N_CLASS_NAME(Callback)
    public:
        N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelCallback)
        Callback(RdpDvcTestListener* owner, uint32_t id)
            : m_owner(owner)
            , m_id(id)
        {
        }
        uint32_t OnDataReceived(uint32_t size, const uint8_t* data) override
        {
            if (m_owner->onData)
                m_owner->onData(m_id, data, size);
            return m_owner->dataResult;
        }
        uint32_t OnOpen() override
        {
            if (m_owner->onOpen)
                m_owner->onOpen(m_id);
            return 0;
        }
        uint32_t OnClose() override
        {
            {
                std::lock_guard lock(m_owner->mutex);
                m_owner->channels.erase(m_id);
            }
            if (m_owner->onClose)
                m_owner->onClose(m_id);
            return 0;
        }

    private:
        ~Callback() override = default;
        RdpDvcTestListener* m_owner; // the plug-in outlives the manager's channels
        uint32_t m_id;
    };
};
