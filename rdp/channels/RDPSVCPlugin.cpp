#include "rdp/channels/RDPSVCPlugin.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "rdp/channels/RDPChanMan.h"

namespace {

constexpr const char* kTag = "RDPSVCPlugin";
// What a server may announce as one PDU: the clipboard carries whole pictures, the other channels far less.
constexpr uint32_t kMaxClipboardPdu = 64u << 20;
constexpr uint32_t kMaxOtherPdu = 16u << 20;

} // namespace

RDPSVCPlugin::RDPSVCPlugin()
{
    NLog(kTag, this, kNLogDebug, "created");
}

RDPSVCPlugin::~RDPSVCPlugin()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    // A plug-in released without termination still lets its worker go.
    if (m_worker) {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_condition.notify_all();
        if (m_worker != NThread::currentThread())
            m_worker->join();
    }
    discardQueue();
}

uint32_t RDPSVCPlugin::channelHandle() const
{
    std::lock_guard lock(const_cast<std::recursive_mutex&>(m_mutex));
    return m_channelHandle;
}

void RDPSVCPlugin::setChannelHandle(uint32_t handle)
{
    std::lock_guard lock(m_mutex);
    m_channelHandle = handle;
}

uint32_t RDPSVCPlugin::maximumPduSize() const
{
    return std::strcmp(channelName(), "cliprdr") == 0 ? kMaxClipboardPdu : kMaxOtherPdu;
}

bool RDPSVCPlugin::waitIdle(double seconds)
{
    std::unique_lock lock(m_mutex);
    return m_idleCondition.wait_for(lock, std::chrono::duration<double>(seconds),
        [&] { return (m_queue.empty() || m_cancelled || !m_worker) && m_running == 0; });
}

void RDPSVCPlugin::discardQueue()
{
    std::deque<WorkItem> items;
    {
        std::lock_guard lock(m_mutex);
        items.swap(m_queue);
        m_partial = nullptr;
    }
    for (WorkItem& item : items)
        rdp_channel_event_free(item.event);
}

void RDPSVCPlugin::deliver(WorkItem item)
{
    if (item.stream)
        onReceive(std::move(item.stream));
    else if (item.event != nullptr)
        onEvent(item.event);
}

void RDPSVCPlugin::drain(std::unique_lock<std::recursive_mutex>& lock)
{
    while (!m_cancelled && !m_queue.empty()) {
        WorkItem item = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        deliver(std::move(item));
        lock.lock();
        --m_running;
    }
    m_idleCondition.notify_all();
}

void RDPSVCPlugin::workerLoop()
{
    std::unique_lock lock(m_mutex);
    ++m_running;
    onConnected();
    --m_running;
    while (!m_cancelled) {
        drain(lock);
        if (m_interval >= 1) {
            // Counted as running, so that waitIdle after a delivery also waits for the interval work it leads to.
            ++m_running;
            lock.unlock();
            onInterval();
            lock.lock();
            --m_running;
        }
        if (m_cancelled)
            break;
        if (!m_queue.empty())
            continue;
        m_idleCondition.notify_all();
        if (m_interval < 1)
            m_condition.wait(lock, [&] { return m_cancelled || !m_queue.empty(); });
        else
            m_condition.wait_for(lock, std::chrono::milliseconds(m_interval));
    }
    NLog(kTag, this, kNLogDebug, "out");
    m_idleCondition.notify_all();
}

void svc_plugin_start(RDPSVCPlugin* plugin, const void*, uint32_t)
{
    std::unique_lock lock(plugin->m_mutex);
    if (plugin->m_started || plugin->m_terminated)
        return;
    plugin->m_started = true;
    if (!plugin->usesWorkerThread()) {
        lock.unlock();
        plugin->onConnected();
        return;
    }
    // The worker holds no reference of its own: termination (or the destructor) joins it first.
    plugin->m_worker = NThread::threadWithSelector(
        NSelector::withFunction([plugin] { plugin->workerLoop(); }).get(), "RDPSVCPlugin", true);
    plugin->m_worker->start();
}

void svc_plugin_process_received(RDPSVCPlugin* plugin, const void* data, uint32_t size, uint32_t total, uint32_t flags)
{
    if (flags & (kChannelFlagSuspend | kChannelFlagResume))
        return;
    NSmartPtr<wStream> complete;
    {
        std::lock_guard lock(plugin->m_mutex);
        if (plugin->m_terminated)
            return;
        if (flags & kChannelFlagFirst) {
            plugin->m_partial = nullptr;
            if (total > plugin->maximumPduSize()) {
                NLog(kTag, plugin, kNLogWarn, "PDU of %u bytes on %s dropped", total, plugin->channelName());
                return;
            }
            plugin->m_partial = nMake<wStream>();
            plugin->m_partialTotal = total;
            // Room for the announced total up to a megabyte at once; beyond that the storage grows as chunks come,
            // so that a total announced and never sent costs nothing.
            if (!plugin->m_partial->growToLength(std::min<uint32_t>(total, 1u << 20))) {
                plugin->m_partial = nullptr;
                return;
            }
            plugin->m_partial->setLength(0);
        } else if (!plugin->m_partial) {
            NLog(kTag, plugin, kNLogDebug, "chunk without a PDU in progress dropped");
            return;
        }
        wStream* stream = plugin->m_partial.get();
        if (size > plugin->m_partialTotal - stream->position()) {
            NLog(kTag, plugin, kNLogWarn, "chunks beyond the announced %u bytes: PDU dropped", plugin->m_partialTotal);
            plugin->m_partial = nullptr;
            return;
        }
        if (size != 0) {
            if (!stream->reserveRemaining(size)) {
                plugin->m_partial = nullptr;
                return;
            }
            stream->writeBytes(data, size);
        }
        if (!(flags & kChannelFlagLast))
            return;
        complete = std::move(plugin->m_partial);
        complete->sealLength();
        complete->setPosition(0);
        if (plugin->usesWorkerThread()) {
            if (!plugin->m_worker)
                return;
            plugin->m_queue.push_back({ std::move(complete), nullptr });
            plugin->m_condition.notify_all();
            return;
        }
    }
    plugin->onReceive(std::move(complete));
}

void svc_plugin_process_event(RDPSVCPlugin* plugin, RDP_EVENT* event)
{
    {
        std::lock_guard lock(plugin->m_mutex);
        if (plugin->m_terminated || (plugin->usesWorkerThread() && !plugin->m_worker)) {
            rdp_channel_event_free(event);
            return;
        }
        if (plugin->usesWorkerThread()) {
            plugin->m_queue.push_back({ nullptr, event });
            plugin->m_condition.notify_all();
            return;
        }
    }
    plugin->onEvent(event);
}

void svc_plugin_process_terminated(RDPSVCPlugin* plugin)
{
    NSmartPtr<RDPSVCPlugin> self(plugin);
    std::unique_lock lock(plugin->m_mutex);
    if (plugin->m_terminated)
        return;
    plugin->m_terminated = true;
    if (NSmartPtr<NThread> worker = plugin->m_worker) {
        plugin->m_cancelled = true;
        worker->cancel();
        plugin->m_condition.notify_all();
        lock.unlock();
        worker->join();
        lock.lock();
        plugin->m_worker = nullptr;
    }
    const uint32_t handle = plugin->m_channelHandle;
    lock.unlock();
    if (RDPChanMan* manager = plugin->manager(); manager != nullptr && handle != 0)
        manager->close_channel(handle);
    plugin->discardQueue();
    plugin->onTerminated();
    plugin->m_idleCondition.notify_all();
}

int32_t svc_plugin_send(RDPSVCPlugin* plugin, NSmartPtr<wStream> stream)
{
    RDPChanMan* manager = plugin->manager();
    const uint32_t length = uint32_t(stream->position());
    const uint8_t* data = stream->buffer();
    const int32_t r = manager != nullptr
        ? manager->VirtualChannelWrite(plugin->channelHandle(), data, length, std::move(stream))
        : CHANNEL_RC_NOT_CONNECTED;
    if (r != CHANNEL_RC_OK)
        NLog(kTag, plugin, kNLogWarn, "svc_plugin_send: VirtualChannelWrite failed %d\n", int(r));
    return r;
}

int32_t svc_plugin_send_event(RDPSVCPlugin* plugin, RDP_EVENT* event)
{
    NLog(kTag, plugin, kNLogDebug, "event_type %d", event != nullptr ? int(event->eventType) : -1);
    RDPChanMan* manager = plugin->manager();
    const int32_t r = manager != nullptr ? manager->VirtualChannelEventPush(plugin->channelHandle(), event)
                                         : CHANNEL_RC_NOT_CONNECTED;
    if (r != CHANNEL_RC_OK) {
        NLog(kTag, plugin, kNLogWarn, "svc_plugin_send_event: VirtualChannelEventPush failed %d\n", int(r));
        rdp_channel_event_free(event);
    }
    return r;
}
