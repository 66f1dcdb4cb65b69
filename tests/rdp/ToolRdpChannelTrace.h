// What zvtool rdp connect adds for --trace and --dvc: the static channel manager with the drdynvc plug-in on the
// core connection, test listeners for the --dvc names, and the recv/send lines of traced static channels (whole
// PDUs) with the dvc-open, dvc-data and dvc-close lines of the listeners.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZvToolNet.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPChannelPlugins.h"
#include "rdp/channels/RDPRail.h"
#include "rdp/core/connection.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "tests/rdp/RdpDvcTestListener.h"

class ToolChannelTrace {
public:
    ToolChannelTrace(std::vector<std::string> traced, std::vector<std::string> dvcNames)
        : m_traced(std::move(traced))
        , m_instance(nMake<freerdp>())
        , m_manager(nMake<RDPChanMan>())
        , m_dynamic(nMake<RDPDRDynVCPlugin>())
    {
        for (const std::string& spec : dvcNames)
            if (NSmartPtr<RdpDvcTestListener> listener
                = RdpDvcTestListener::printing(spec, [this](const std::string& text) { line(text); })) {
                m_dynamic->addDynamicPlugin(listener.get());
                m_listeners.push_back(listener);
            }
    }
    ~ToolChannelTrace()
    {
        if (m_attached)
            m_manager->close(m_instance.get());
        // The context is borrowed from the command's connection.
        std::free(m_instance->context);
        m_instance->context = nullptr;
    }

    // Before the connection: the drdynvc channel among the announced ones, and rail with its handler when traced.
    void load(rdpSettings* settings)
    {
        m_manager->loadPlugin(settings, m_dynamic.get());
        if (traced("rail")) {
            m_rail = nMake<railPlugin>(RailSettings {});
            m_manager->loadPlugin(settings, m_rail.get());
        }
        m_manager->pre_connect(nullptr);
    }

    // Once the connection is active: channel data reaches the plug-ins and their writes the connection.
    void attach(RdpCoreConnection* rdp)
    {
        auto* context = static_cast<rdpContext*>(std::calloc(1, sizeof(rdpContext)));
        context->instance = m_instance.get();
        context->rdp = rdp;
        context->settings = rdp->settings;
        m_instance->context = context;
        m_dynamic->setContext(context);
        m_instance->channelSend = [this](freerdp*, uint16_t id, const uint8_t* data, size_t size) {
            const std::string name = channelName(id);
            if (traced(name))
                line("send " + name + " " + zvtool::hexOf(data, size));
            return freerdp_channel_send(m_instance->context->rdp, id, data, size);
        };
        rdp->onChannelData = [this](uint16_t id, const uint8_t* data, size_t size, uint32_t flags, uint32_t total) {
            traceChunk(id, data, size, flags);
            m_manager->channel_data(m_instance.get(), id, data, size, flags, total);
        };
        m_manager->post_connect(m_instance.get());
        m_attached = true;
    }

    // After each read: the plug-ins' writes go out, their events are dropped.
    void pump()
    {
        if (!m_attached)
            return;
        m_manager->check_fds(m_instance.get());
        while (RDP_EVENT* event = m_manager->pop_event())
            rdp_channel_event_free(event);
    }

private:
    void line(const std::string& text)
    {
        std::lock_guard lock(m_printMutex);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    bool traced(const std::string& name) const
    {
        for (const std::string& t : m_traced)
            if (t == name)
                return true;
        return false;
    }
    std::string channelName(uint16_t id) const
    {
        const rdpSettings* settings = m_instance->context->settings;
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            if (settings->channelDefArray[i].channelId == id)
                return std::string(settings->channelDefArray[i].name, strnlen(settings->channelDefArray[i].name, 8));
        return std::to_string(id);
    }
    // Chunks of a traced channel are printed once their PDU is whole.
    void traceChunk(uint16_t id, const uint8_t* data, size_t size, uint32_t flags)
    {
        const std::string name = channelName(id);
        if (!traced(name))
            return;
        std::string& pending = m_pending[id];
        if (flags & kChannelFlagFirst)
            pending.clear();
        pending.append(reinterpret_cast<const char*>(data), size);
        if (flags & kChannelFlagLast) {
            line("recv " + name + " " + zvtool::hexOf(pending.data(), pending.size()));
            pending.clear();
        }
    }

    std::vector<std::string> m_traced;
    NSmartPtr<freerdp> m_instance;
    NSmartPtr<RDPChanMan> m_manager;
    NSmartPtr<RDPDRDynVCPlugin> m_dynamic;
    NSmartPtr<railPlugin> m_rail;
    std::vector<NSmartPtr<RdpDvcTestListener>> m_listeners;
    std::map<uint16_t, std::string> m_pending;
    std::mutex m_printMutex;
    bool m_attached = false;
};
