#include "rdp/channels/RDPDispPlugin.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "RDPDisp";
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kLayoutRecordSize = 40;
constexpr uint32_t kMinMonitorSide = 200;
constexpr uint32_t kMaxMonitorSide = 8192;

uint32_t clampSide(uint32_t side)
{
    return std::clamp(side, kMinMonitorSide, kMaxMonitorSide);
}

} // namespace

N_REGISTER_CLASS(RDPDispPlugin, ZVWTSPlugin)

// ---- listener ----

RDPDispListenerCallback::~RDPDispListenerCallback()
{
    NLog(kTag, this, kNLogDebug, "~RDPDispListenerCallback");
}

uint32_t RDPDispListenerCallback::OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t*, int32_t*,
    NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut)
{
    auto callback = nMake<RDPDispChannelCallback>(m_plugin, m_manager, channel);
    {
        std::lock_guard lock(m_mutex);
        m_channelCallback = callback;
    }
    callbackOut = callback;
    return 0;
}

NSmartPtr<RDPDispChannelCallback> RDPDispListenerCallback::channelCallback() const
{
    std::lock_guard lock(m_mutex);
    return m_channelCallback;
}

// ---- channel ----

RDPDispChannelCallback::~RDPDispChannelCallback()
{
    NLog(kTag, this, kNLogDebug, "~RDPDispChannelCallback");
}

uint32_t RDPDispChannelCallback::OnDataReceived(uint32_t size, const uint8_t* data)
{
    if (size < kHeaderSize) {
        NLog(kTag, this, kNLogDebug, "not enought remaining data");
        return kDispInvalidData;
    }
    NSmartPtr<wStream> s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(data), size, false);
    const uint32_t type = s->readUInt32();
    const uint32_t length = s->readUInt32();
    NLog(kTag, this, kNLogDebug, "Type: %d Length: %d\n", type, length);
    if (type == DISPLAYCONTROL_PDU_TYPE_CAPS)
        m_plugin->receiveCaps(s->pointer(), uint32_t(s->remainingLength()));
    else
        NLog(kTag, this, kNLogDebug, "Type %d not recognized!", type);
    return 0;
}

uint32_t RDPDispChannelCallback::OnClose()
{
    std::lock_guard lock(m_mutex);
    m_channel = nullptr;
    return 0;
}

uint32_t RDPDispChannelCallback::write(uint32_t size, const uint8_t* data)
{
    std::lock_guard lock(m_mutex);
    if (m_channel == nullptr)
        return 1;
    return m_channel->Write(size, data, nullptr);
}

// ---- plug-in ----

RDPDispPlugin::~RDPDispPlugin()
{
    NLog(kTag, this, kNLogDebug, "~RDPDispPlugin");
}

NSmartPtr<NString> RDPDispPlugin::GetName()
{
    return NString::stringWithUTF8String("disp");
}

uint32_t RDPDispPlugin::Initialize(ZVWTSVirtualChannelManager* manager)
{
    m_listenerCallback = nMake<RDPDispListenerCallback>(this, manager);
    return manager->CreateListener(kDispChannelName, 0, m_listenerCallback.get(), &m_listener);
}

void RDPDispPlugin::addCapsObserver(NSmartPtr<NSelector> observer)
{
    std::lock_guard lock(m_mutex);
    if (observer)
        m_capsObservers.push_back(std::move(observer));
}

uint32_t RDPDispPlugin::maxNumMonitors() const
{
    std::lock_guard lock(m_mutex);
    return m_maxNumMonitors;
}

uint32_t RDPDispPlugin::maxMonitorWidth() const
{
    std::lock_guard lock(m_mutex);
    return m_maxMonitorWidth;
}

uint32_t RDPDispPlugin::maxMonitorHeight() const
{
    std::lock_guard lock(m_mutex);
    return m_maxMonitorHeight;
}

void RDPDispPlugin::setCaps(uint32_t maxNumMonitors, uint32_t factorA, uint32_t factorB)
{
    std::vector<NSmartPtr<NSelector>> observers;
    {
        std::lock_guard lock(m_mutex);
        m_maxNumMonitors = maxNumMonitors;
        m_maxMonitorWidth = factorA;
        m_maxMonitorHeight = factorB;
        observers = m_capsObservers;
    }
    NLog(kTag, this, kNLogDebug,
        "DisplayControlCapsPdu: MaxNumMonitors: %d MaxMonitorWidth: %d MaxMonitorHeight: %d\n", maxNumMonitors,
        factorA, factorB);
    // Outside the lock: an observer may send a layout at once.
    for (const NSmartPtr<NSelector>& observer : observers)
        observer->perform();
}

void RDPDispPlugin::receiveCaps(const uint8_t* body, uint32_t size)
{
    if (size < 12) {
        NLog(kTag, this, kNLogDebug, "not enought remaining data");
        return;
    }
    NSmartPtr<wStream> s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(body), size, false);
    const uint32_t monitors = s->readUInt32();
    const uint32_t factorA = s->readUInt32();
    const uint32_t factorB = s->readUInt32();
    setCaps(monitors, factorA, factorB);
}

int32_t RDPDispPlugin::sendMonitorLayout(uint32_t count, DISPLAY_CONTROL_MONITOR_LAYOUT* monitors)
{
    NSmartPtr<RDPDispChannelCallback> channel = m_listenerCallback ? m_listenerCallback->channelCallback() : nullptr;
    if (!channel)
        return -1;
    uint32_t maxMonitors, factorA, factorB;
    {
        std::lock_guard lock(m_mutex);
        maxMonitors = m_maxNumMonitors;
        factorA = m_maxMonitorWidth;
        factorB = m_maxMonitorHeight;
    }
    const uint32_t numMonitors = monitors != nullptr ? std::min(count, maxMonitors) : 0;
    // The server takes no more than MaxNumMonitors x A x B pixels in all: a larger layout keeps its shape and
    // shrinks to fit. A zero factor tells nothing about the area and limits nothing.
    double total = 0;
    for (uint32_t i = 0; i < numMonitors; ++i)
        total += double(monitors[i].width) * double(monitors[i].height);
    const double limit = double(maxMonitors) * double(factorA) * double(factorB);
    const double shrink = limit > 0 && total > limit ? std::sqrt(limit / total) : 1.0;
    for (uint32_t i = 0; i < numMonitors; ++i) {
        DISPLAY_CONTROL_MONITOR_LAYOUT& m = monitors[i];
        if (shrink < 1.0) {
            m.width = uint32_t(std::floor(double(m.width) * shrink));
            m.height = uint32_t(std::floor(double(m.height) * shrink));
        }
        m.width = clampSide(m.width & ~1u);
        m.height = clampSide(m.height);
    }
    const uint32_t length = 16 + kLayoutRecordSize * numMonitors;
    auto s = nMake<wStream>(size_t(length));
    s->writeUInt32(DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT);
    s->writeUInt32(length);
    s->writeUInt32(kLayoutRecordSize);
    s->writeUInt32(numMonitors);
    for (uint32_t i = 0; i < numMonitors; ++i) {
        const DISPLAY_CONTROL_MONITOR_LAYOUT& m = monitors[i];
        for (uint32_t field : { m.flags, m.left, m.top, m.width, m.height, m.physicalWidth, m.physicalHeight,
                 m.orientation, m.desktopScaleFactor, m.deviceScaleFactor })
            s->writeUInt32(field);
    }
    return channel->write(length, s->buffer()) == 0 ? 0 : -1;
}
