#include "rdp/channels/RDPDRChannel.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/portability/UnicodeConversion.h"

namespace {

constexpr const char* kTag = "RDPDRChannel";

} // namespace

NSmartPtr<wStream> rdpdr_new_packet(uint16_t component, uint16_t packetId, size_t bodySize)
{
    auto stream = nMake<wStream>(4 + bodySize);
    stream->writeUInt16(component);
    stream->writeUInt16(packetId);
    return stream;
}

std::u16string rdpdr_utf16(const std::string& utf8)
{
    if (utf8.empty())
        return std::u16string();
    char16_t* wide = nullptr;
    const int units = multiByteToWideAlloc(65001, 0, utf8.data(), int(utf8.size()), &wide, 0);
    std::u16string result(wide != nullptr ? wide : u"", size_t(units > 0 ? units : 0));
    std::free(wide);
    return result;
}

// ---- RDPDevice ----

RDPDevice::~RDPDevice()
{
    RDPDevice::stop();
}

void RDPDevice::startThread(const char* threadName)
{
    std::lock_guard lock(m_mutex);
    if (m_thread)
        return;
    m_cancelled = false;
    m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { threadMain(); }).get(), threadName, true);
    m_thread->start();
}

void RDPDevice::threadMain()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_condition.wait(lock, [&] { return m_cancelled || !m_irpQueue.empty(); });
        if (m_cancelled)
            break;
        NSmartPtr<RDPIRP> irp = std::move(m_irpQueue.front());
        m_irpQueue.pop_front();
        lock.unlock();
        processIRP(irp.get());
        irp = nullptr;
        lock.lock();
    }
}

void RDPDevice::irpRequest(NSmartPtr<RDPIRP> irp)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread || m_cancelled)
            return; // a device that is not running drops the request unanswered
        m_irpQueue.push_back(std::move(irp));
    }
    m_condition.notify_one();
}

void RDPDevice::stop()
{
    NSmartPtr<NThread> thread;
    std::deque<NSmartPtr<RDPIRP>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        thread = std::move(m_thread);
    }
    m_condition.notify_all();
    if (thread) {
        thread->cancel();
        if (thread != NThread::currentThread())
            thread->join();
    }
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_irpQueue);
    }
    // Queued requests go unanswered; they hold the device, so they are released outside the lock.
    dropped.clear();
}

// ---- RDPDeviceManager ----

void RDPDeviceManager::addDevice(RDPDevice* device)
{
    std::lock_guard lock(m_mutex);
    device->id = takeId();
    device->manager = this;
    m_devices->addObject(device);
}

NSmartPtr<RDPDevice> RDPDeviceManager::findDevice(uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    for (uint64_t i = 0; i < m_devices->count(); ++i) {
        NSmartPtr<RDPDevice> device = m_devices->objectAtIndex(i).as<RDPDevice>();
        if (device && device->id == id)
            return device;
    }
    return nullptr;
}

NSmartPtr<NArray> RDPDeviceManager::devices() const
{
    std::lock_guard lock(m_mutex);
    return NArray::arrayWithArray(m_devices.get());
}

void RDPDeviceManager::startAll()
{
    NSmartPtr<NArray> all = devices();
    for (uint64_t i = 0; i < all->count(); ++i)
        all->objectAtIndex(i).as<RDPDevice>()->start();
}

void RDPDeviceManager::stopAll()
{
    NSmartPtr<NArray> all = devices();
    for (uint64_t i = 0; i < all->count(); ++i)
        all->objectAtIndex(i).as<RDPDevice>()->stop();
}

void RDPDeviceManager::requestBegan()
{
    std::lock_guard lock(m_mutex);
    ++m_outstanding;
}

void RDPDeviceManager::requestEnded()
{
    {
        std::lock_guard lock(m_mutex);
        --m_outstanding;
    }
    m_idle.notify_all();
}

bool RDPDeviceManager::waitRequestsDone(double seconds)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_outstanding == 0; });
}

// ---- RDPIRP ----

NSmartPtr<RDPIRP> RDPIRP::create(RDPDeviceManager* manager, NSmartPtr<wStream> stream)
{
    uint32_t deviceId = 0, fileId = 0, completionId = 0, major = 0, minor = 0;
    if (!stream->tryReadFields(deviceId, fileId, completionId, major, minor)) {
        NLog("RDPIRP", nullptr, kNLogWarn, "ERROR_INVALID_DATA");
        return nullptr;
    }
    NSmartPtr<RDPDevice> device = manager->findDevice(deviceId);
    if (!device) {
        NLog("RDPIRP", nullptr, kNLogInfo, "unknown DeviceId %d", deviceId);
        return nullptr;
    }
    auto irp = nMake<RDPIRP>();
    irp->manager = manager;
    irp->device = device;
    irp->requestStream = std::move(stream);
    irp->fileId = fileId;
    irp->completionId = completionId;
    irp->majorFunction = major;
    irp->minorFunction = minor;
    irp->completionStream = nMake<wStream>(256);
    wStream* out = irp->completionStream.get();
    out->writeUInt16(RDPDR_CTYP_CORE);
    out->writeUInt16(PAKID_CORE_DEVICE_IOCOMPLETION);
    out->writeUInt32(device->id);
    out->writeUInt32(completionId);
    out->writeUInt32(0); // IoStatus, written on completion
    manager->requestBegan();
    irp->m_counted = true;
    NLog("RDPIRP", irp.get(), kNLogDebug, "DeviceId %d FileId %d CompletionId %d MajorFunction 0x%X MinorFunction 0x%x",
        deviceId, fileId, completionId, major, minor);
    return irp;
}

RDPIRP::~RDPIRP()
{
    if (m_counted)
        manager->requestEnded();
}

void RDPIRP::complete()
{
    wStream* out = completionStream.get();
    const size_t end = out->position();
    out->setPosition(12);
    out->writeUInt32(ioStatus);
    out->setPosition(end);
    if (RDPSVCPlugin* plugin = manager->plugin)
        svc_plugin_send(plugin, std::move(completionStream));
    completionStream = nullptr;
}

// ---- RDPDRChannel ----

RDPDRChannel::RDPDRChannel(RDPSVCPlugin* owner, const NString* clientName)
    : m_devices(nMake<RDPDeviceManager>(owner))
    , m_clientName(const_cast<NString*>(clientName))
{
    plugin = owner;
    if (clientName != nullptr) {
        const std::string utf8 = clientName->stdString();
        std::memcpy(m_computerName, utf8.data(), std::min<size_t>(utf8.size(), sizeof m_computerName - 1));
    }
}

RDPDRChannel::~RDPDRChannel()
{
    m_devices->stopAll();
}

void RDPDRChannel::start()
{
    m_devices->startAll();
}

void RDPDRChannel::sendPacket(NSmartPtr<wStream> stream)
{
    if (plugin != nullptr)
        svc_plugin_send(plugin, std::move(stream));
}

void RDPDRChannel::processPDU(NSmartPtr<wStream> stream)
{
    std::lock_guard lock(m_mutex);
    uint16_t component = 0, packetId = 0;
    if (!stream->tryReadFields(component, packetId)) {
        NLog(kTag, this, kNLogWarn, "ERROR_INVALID_DATA");
        return;
    }
    if (component == RDPDR_CTYP_CORE)
        processCore(packetId, std::move(stream));
    else if (component == RDPDR_CTYP_PRN)
        processPrinter(packetId, stream.get());
    else
        NLog(kTag, this, kNLogWarn, "RDPDR component: 0x%02X packetID: 0x%02X", component, packetId);
}

void RDPDRChannel::processCore(uint16_t packetId, NSmartPtr<wStream> stream)
{
    switch (packetId) {
    case PAKID_CORE_SERVER_ANNOUNCE: {
        NLog(kTag, this, kNLogDebug, "RDPDR_CTYP_CORE / PAKID_CORE_SERVER_ANNOUNCE");
        uint16_t major = 0, minor = 0;
        uint32_t clientId = 0;
        if (!stream->tryReadFields(major, minor, clientId)) {
            NLog(kTag, this, kNLogWarn, "ERROR_INVALID_DATA");
            return;
        }
        m_versionMajor = major;
        m_versionMinor = minor;
        m_clientId = uint16_t(clientId);
        NLog(kTag, this, kNLogDebug, "version %d.%d clientID %d", major, minor, m_clientId);
        sendAnnounceReply();
        sendClientName();
        return;
    }
    case PAKID_CORE_SERVER_CAPABILITY: {
        NLog(kTag, this, kNLogDebug, "RDPDR_CTYP_CORE / PAKID_CORE_SERVER_CAPABILITY");
        uint16_t count = 0, padding = 0;
        if (!stream->tryReadFields(count, padding)) {
            NLog(kTag, this, kNLogWarn, "ERROR_INVALID_DATA");
            return;
        }
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = stream->position();
            uint16_t capabilityType = 0, capabilityLength = 0;
            if (!stream->tryReadFields(capabilityType, capabilityLength))
                break;
            if (capabilityType < 1 || capabilityType > 5)
                NLog("rdpdr_capabilities", this, kNLogDebug, "Unknown capabilityType %d", capabilityType);
            // A set shorter than its own header would loop on the spot: step over the header at least.
            const size_t next = at + std::max<size_t>(capabilityLength, 4);
            if (next > stream->length())
                break;
            stream->setPosition(next);
        }
        sendCapabilities();
        return;
    }
    case PAKID_CORE_CLIENTID_CONFIRM: {
        NLog(kTag, this, kNLogDebug, "RDPDR_CTYP_CORE / PAKID_CORE_CLIENTID_CONFIRM");
        uint16_t major = 0, minor = 0;
        uint32_t clientId = 0;
        if (!stream->tryReadFields(major, minor, clientId)) {
            NLog(kTag, this, kNLogWarn, "ERROR_INVALID_DATA");
            return;
        }
        if (major != m_versionMajor || minor != m_versionMinor) {
            NLog(kTag, this, kNLogWarn, "unmatched version %d.%d", major, minor);
            m_versionMajor = major;
            m_versionMinor = minor;
        }
        if (clientId != m_clientId) {
            NLog(kTag, this, kNLogWarn, "unmatched clientID %d", clientId);
            m_clientId = uint16_t(clientId);
        }
        sendDeviceList(false);
        return;
    }
    case PAKID_CORE_USER_LOGGEDON:
        NLog(kTag, this, kNLogDebug, "RDPDR_CTYP_CORE / PAKID_CORE_USER_LOGGEDON");
        sendDeviceList(true);
        return;
    case PAKID_CORE_DEVICE_REPLY: {
        uint32_t deviceId = 0, result = 0;
        if (!stream->tryReadFields(deviceId, result)) {
            NLog(kTag, this, kNLogWarn, "ERROR_INVALID_DATA");
            return;
        }
        NLog(kTag, this, kNLogDebug, "RDPDR_CTYP_CORE / PAKID_CORE_DEVICE_REPLY (deviceID=%d status=0x%08X)", deviceId,
            result);
        return;
    }
    case PAKID_CORE_DEVICE_IOREQUEST:
        if (NSmartPtr<RDPIRP> irp = RDPIRP::create(m_devices.get(), std::move(stream))) {
            NSmartPtr<RDPDevice> device = irp->device;
            device->irpRequest(std::move(irp));
        }
        return;
    default:
        NLog(kTag, this, kNLogWarn, "RDPDR_CTYP_CORE / unknown packetID: 0x%02X", packetId);
    }
}

void RDPDRChannel::processPrinter(uint16_t packetId, wStream* stream)
{
    if (packetId == PAKID_PRN_USING_XPS) {
        NLog(kTag, this, kNLogDebug, "Ignoring unhandled message PAKID_PRN_USING_XPS");
    } else if (packetId == PAKID_PRN_CACHE_DATA) {
        uint32_t eventId = 0;
        if (!stream->tryReadUInt32(eventId))
            NLog(kTag, this, kNLogWarn, "ERROR_INVALID_DATA");
        else
            NLog(kTag, this, kNLogDebug, "Ignoring unhandled message PAKID_PRN_CACHE_DATA (EventID: 0x%04X)", eventId);
    } else {
        NLog(kTag, this, kNLogDebug, "Unknown printing component packetID: 0x%04X", packetId);
    }
}

void RDPDRChannel::sendAnnounceReply()
{
    NSmartPtr<wStream> out = rdpdr_new_packet(RDPDR_CTYP_CORE, PAKID_CORE_CLIENTID_CONFIRM, 8);
    out->writeUInt16(m_versionMajor);
    out->writeUInt16(m_versionMinor);
    out->writeUInt32(m_clientId);
    sendPacket(std::move(out));
}

void RDPDRChannel::sendClientName()
{
    if (m_computerName[0] == '\0')
        ::gethostname(m_computerName, sizeof m_computerName - 1);
    const std::u16string wide = rdpdr_utf16(std::string(m_computerName, strnlen(m_computerName, 255)));
    const size_t n = (wide.size() + 1) * 2; // with the terminating unit
    NSmartPtr<wStream> out = rdpdr_new_packet(RDPDR_CTYP_CORE, PAKID_CORE_CLIENT_NAME, 12 + n + 2);
    out->writeUInt32(1); // Unicode
    out->writeUInt32(0); // CodePage
    out->writeUInt32(uint32_t(n + 2));
    for (char16_t unit : wide)
        out->writeUInt16(uint16_t(unit));
    out->zero(4);
    sendPacket(std::move(out));
}

void RDPDRChannel::sendCapabilities()
{
    NSmartPtr<wStream> out = rdpdr_new_packet(RDPDR_CTYP_CORE, PAKID_CORE_CLIENT_CAPABILITY, 80);
    out->writeUInt16(5);
    out->writeUInt16(0);
    // General: every request kind, the device remove, display name and user-logged-on PDUs, asynchronous I/O.
    out->writeUInt16(1);
    out->writeUInt16(44);
    out->writeUInt32(2);
    out->writeUInt32(0); // osType
    out->writeUInt32(0); // osVersion
    out->writeUInt16(1);
    out->writeUInt16(0x000A);
    out->writeUInt32(0x0000FFFF);
    out->writeUInt32(0);
    out->writeUInt32(7);
    out->writeUInt32(1);
    out->writeUInt32(0);
    out->writeUInt32(0);
    for (auto [capabilityType, version] : { std::pair<uint16_t, uint32_t> { 2, 1 }, { 3, 1 }, { 4, 2 }, { 5, 1 } }) {
        out->writeUInt16(capabilityType);
        out->writeUInt16(8);
        out->writeUInt32(version);
    }
    sendPacket(std::move(out));
}

void RDPDRChannel::sendDeviceList(bool userLoggedOn)
{
    NSmartPtr<NArray> all = m_devices->devices();
    size_t size = 4;
    for (uint64_t i = 0; i < all->count(); ++i) {
        NSmartPtr<RDPDevice> device = all->objectAtIndex(i).as<RDPDevice>();
        size += 20 + (device->announceData ? device->announceData->length() : 0);
    }
    NSmartPtr<wStream> out = rdpdr_new_packet(RDPDR_CTYP_CORE, PAKID_CORE_DEVICELIST_ANNOUNCE, size);
    const size_t countAt = out->position();
    out->writeUInt32(0);
    uint32_t count = 0;
    for (uint64_t i = 0; i < all->count(); ++i) {
        NSmartPtr<RDPDevice> device = all->objectAtIndex(i).as<RDPDevice>();
        if (m_versionMinor != 5 && !userLoggedOn && device->type != RDPDR_DTYP_SMARTCARD)
            continue;
        out->writeUInt32(device->type);
        out->writeUInt32(device->id);
        uint8_t dosName[8] = {};
        const std::string utf8 = device->name ? device->name->stdString() : std::string();
        for (size_t k = 0; k < 8 && k < utf8.size(); ++k)
            dosName[k] = uint8_t(utf8[k]) >= 0x80 ? uint8_t('_') : uint8_t(utf8[k]);
        out->writeBytes(dosName, 8);
        const size_t dataLength = device->announceData ? device->announceData->length() : 0;
        out->writeUInt32(uint32_t(dataLength));
        if (dataLength != 0)
            out->writeBytes(device->announceData->buffer(), dataLength);
        ++count;
        NLog(kTag, this, kNLogDebug, "registered device #%d: %s (type=%d id=%d)\n", count, utf8.c_str(), device->type,
            device->id);
    }
    const size_t end = out->position();
    out->setPosition(countAt);
    out->writeUInt32(count);
    out->setPosition(end);
    sendPacket(std::move(out));
}
