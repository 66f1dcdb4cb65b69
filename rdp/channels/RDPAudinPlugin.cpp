#include "rdp/channels/RDPAudinPlugin.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "Audin";
constexpr uint32_t kOpenFailed = 0x80004005;
constexpr uint32_t kMaxFormats = 1000;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void store32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

} // namespace

N_REGISTER_CLASS(RDPAudinPlugin, ZVWTSPlugin)

// ---- plug-in

NSmartPtr<NString> RDPAudinPlugin::GetName()
{
    return NString::stringWithUTF8String("audin");
}

uint32_t RDPAudinPlugin::Initialize(ZVWTSVirtualChannelManager* manager)
{
    NLog(kTag, this, kNLogDebug, "Initialize");
    m_listener = nMake<RDPAudinListenerCallback>(this);
    return manager->CreateListener(kAudinChannelName, 0, m_listener.get(), nullptr);
}

uint32_t RDPAudinPlugin::Terminated()
{
    NLog(kTag, this, kNLogDebug, "Terminated");
    m_listener = nullptr;
    std::lock_guard lock(m_mutex);
    m_device = nullptr;
    m_encoder = nullptr;
    return 0;
}

NSmartPtr<NAudioIn> RDPAudinPlugin::device() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

NSmartPtr<NAudioEncoder> RDPAudinPlugin::encoder() const
{
    std::lock_guard lock(m_mutex);
    return m_encoder;
}

void RDPAudinPlugin::setDevice(NSmartPtr<NAudioIn> device)
{
    std::lock_guard lock(m_mutex);
    m_device = std::move(device);
}

void RDPAudinPlugin::setEncoder(NSmartPtr<NAudioEncoder> encoder)
{
    std::lock_guard lock(m_mutex);
    m_encoder = std::move(encoder);
}

NSmartPtr<NAudioIn> RDPAudinPlugin::makeDevice() const
{
    return m_deviceMaker ? m_deviceMaker() : NAudioIn::create();
}

std::vector<NSmartPtr<NAudioEncoder>> RDPAudinPlugin::makeEncoders() const
{
    if (m_encoderMaker)
        return m_encoderMaker();
    std::vector<NSmartPtr<NAudioEncoder>> encoders;
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    const uint64_t count = factory->implementationCount(kNClassFactoryById, NAudioEncoder::kClassName);
    for (uint64_t i = 0; i < count; ++i)
        if (auto encoder = factory->createInstance(kNClassFactoryById, NAudioEncoder::kClassName, i).as<NAudioEncoder>())
            encoders.push_back(encoder);
    return encoders;
}

// ---- listener

RDPAudinListenerCallback::~RDPAudinListenerCallback()
{
    NLog(kTag, this, kNLogDebug, "~~RDPAudinListenerCallback");
}

uint32_t RDPAudinListenerCallback::OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t*,
    int32_t* accept, NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut)
{
    NLog(kTag, this, kNLogDebug, "OnNewChannelConnection");
    m_current = nMake<RDPAudinChannelCallback>(m_plugin, channel);
    if (accept != nullptr)
        *accept = 1;
    callbackOut = m_current.get();
    return 0;
}

// ---- channel

RDPAudinChannelCallback::RDPAudinChannelCallback(RDPAudinPlugin* plugin, ZVWTSVirtualChannel* channel)
    : m_plugin(plugin)
    , m_channel(channel)
{
}

RDPAudinChannelCallback::~RDPAudinChannelCallback()
{
    NLog(kTag, this, kNLogDebug, "~RDPAudinChannelCallback");
}

uint32_t RDPAudinChannelCallback::write(const std::vector<uint8_t>& bytes)
{
    return m_channel ? m_channel->Write(uint32_t(bytes.size()), bytes.data(), nullptr) : 1;
}

void RDPAudinChannelCallback::writeIndexed(uint8_t id, uint32_t value)
{
    std::vector<uint8_t> message { id };
    put32(message, value);
    write(message);
}

uint32_t RDPAudinChannelCallback::OnDataReceived(uint32_t size, const uint8_t* data)
{
    if (size < 1 || data == nullptr)
        return 1;
    const uint8_t id = data[0];
    NLog(kTag, this, kNLogDebug, "MessageId=0x%x", unsigned(id));
    switch (id) {
    case MSG_SNDIN_VERSION:
        return processVersion(data, size);
    case MSG_SNDIN_FORMATS:
        return processFormats(data, size);
    case MSG_SNDIN_OPEN:
        return processOpen(data, size);
    case MSG_SNDIN_FORMATCHANGE:
        return processFormatChange(data, size);
    default:
        NLog(kTag, this, kNLogDebug, "unknown MessageId=0x%x", unsigned(id));
        return 1;
    }
}

uint32_t RDPAudinChannelCallback::processVersion(const uint8_t* data, uint32_t size)
{
    if (size < 5)
        return 1;
    NLog(kTag, this, kNLogDebug, "Version=%d", int(le32(data + 1)));
    write(std::vector<uint8_t>(data, data + 5));
    return 0;
}

uint32_t RDPAudinChannelCallback::processFormats(const uint8_t* data, uint32_t size)
{
    if (size < 9)
        return 1;
    const uint32_t count = le32(data + 1);
    if (count == 0 || count > kMaxFormats) {
        NLog(kTag, this, kNLogDebug, "bad NumFormats %d", int(count));
        return 1;
    }
    NLog(kTag, this, kNLogDebug, "NumFormats %d", int(count));
    m_formats.clear();
    NSmartPtr<NAudioIn> device = m_plugin->makeDevice();
    m_plugin->setDevice(device);
    NSmartPtr<NArray> supported = device ? device->supportedTypes() : nullptr;
    std::vector<uint8_t> reply(9, 0);
    size_t at = 9;
    for (uint32_t i = 0; i < count; ++i) {
        RDPAudioFormat format;
        if (!RDPAudioFormat::read(data + at, size - at, format)) {
            m_formats.clear();
            return 1;
        }
        at += format.record.size();
        NLog(kTag, this, kNLogDebug,
            "wFormatTag=%d nChannels=%d nSamplesPerSec=%d avgBytes=%d nBlockAlign=%d wBitsPerSample=%d cbSize=%d",
            int(format.wFormatTag), int(format.nChannels), int(format.nSamplesPerSec), int(format.nAvgBytesPerSec),
            int(format.nBlockAlign), int(format.wBitsPerSample), int(format.record.size() - 18));
        NSmartPtr<NMediaType> type = format.mediaType();
        bool ok = false;
        for (uint64_t k = 0; type && supported && k < supported->count() && !ok; ++k)
            ok = rdpSoundTypesMatch(supported->objectAtIndex(k).as<NMediaType>().get(), type.get());
        if (ok) {
            NLog(kTag, this, kNLogDebug, "format ok");
            reply.insert(reply.end(), format.record.begin(), format.record.end());
            m_formats.push_back(std::move(format));
        }
    }
    write({ MSG_SNDIN_DATA_INCOMING });
    reply[0] = MSG_SNDIN_FORMATS;
    store32(reply.data() + 1, uint32_t(m_formats.size()));
    store32(reply.data() + 5, uint32_t(reply.size()));
    write(reply);
    return 0;
}

bool RDPAudinChannelCallback::configure(
    NAudioIn* device, NMediaType* type, NAudioEncoder* preferred, NSmartPtr<NAudioEncoder>& encoderOut)
{
    encoderOut = nullptr;
    if (device == nullptr || type == nullptr)
        return false;
    if (device->setOutputType(type) >= 0) {
        NLog(kTag, this, kNLogDebug, "Audio device accepted direct type");
        return true;
    }
    NLog(kTag, this, kNLogDebug, "audio device does not accept the format, trying encoder");
    std::vector<NSmartPtr<NAudioEncoder>> encoders;
    if (preferred != nullptr)
        encoders.emplace_back(preferred);
    for (auto& encoder : m_plugin->makeEncoders())
        encoders.push_back(encoder);
    NSmartPtr<NArray> deviceTypes = device->supportedTypes();
    for (auto& encoder : encoders) {
        if (!encoder || encoder->setOutputType(type) != 0)
            continue;
        NSmartPtr<NString> name = encoder->name();
        NLog(kTag, this, kNLogDebug, "encoder found - %s", name ? name->UTF8String() : encoder->className());
        for (uint64_t k = 0; deviceTypes && k < deviceTypes->count(); ++k) {
            NSmartPtr<NMediaType> input = deviceTypes->objectAtIndex(k).as<NMediaType>();
            if (!input || encoder->setInputType(input.get()) != 0 || device->setOutputType(input.get()) < 0)
                continue;
            NLog(kTag, this, kNLogDebug, "media type set");
            encoderOut = encoder;
            return true;
        }
    }
    return false;
}

void RDPAudinChannelCallback::subscribe(NAudioIn* device)
{
    device->sampleCallbacks.add(this, &RDPAudinChannelCallback::onSample);
    device->errorCallbacks.add(this, &RDPAudinChannelCallback::onError);
}

void RDPAudinChannelCallback::unsubscribe(NAudioIn* device)
{
    device->sampleCallbacks.removeTarget(this);
    device->errorCallbacks.removeTarget(this);
}

uint32_t RDPAudinChannelCallback::processOpen(const uint8_t* data, uint32_t size)
{
    if (size < 9)
        return 1;
    const uint32_t frames = le32(data + 1);
    const uint32_t index = le32(data + 5);
    NLog(kTag, this, kNLogDebug, "processOpen: FramesPerPacket=%d initialFormat=%d", int(frames), int(index));
    if (index >= m_formats.size()) {
        NLog(kTag, this, kNLogDebug, "invalid format index %d (total %d)", int(index), int(m_formats.size()));
        return 1;
    }
    m_plugin->setEncoder(nullptr);
    NSmartPtr<NAudioIn> device = m_plugin->device();
    NSmartPtr<NMediaType> type = m_formats[index].mediaType();
    NSmartPtr<NAudioEncoder> encoder;
    const bool ok = configure(device.get(), type.get(), nullptr, encoder);
    m_plugin->setEncoder(encoder);
    writeIndexed(MSG_SNDIN_FORMATCHANGE, index);
    writeIndexed(MSG_SNDIN_OPEN_REPLY, ok ? 0 : kOpenFailed);
    if (ok) {
        subscribe(device.get());
        if (device->setState(kNAudioInRecording) >= 0)
            NLog(kTag, this, kNLogDebug, "Recording started normally");
        else
            NLog(kTag, this, kNLogInfo, "Failed to start recording");
    }
    return 0;
}

uint32_t RDPAudinChannelCallback::processFormatChange(const uint8_t* data, uint32_t size)
{
    if (size < 5)
        return 1;
    const uint32_t index = le32(data + 1);
    NLog(kTag, this, kNLogDebug, "NewFormat=%d", int(index));
    if (index >= m_formats.size()) {
        NLog(kTag, this, kNLogDebug, "invalid format index %d (total %d)", int(index), int(m_formats.size()));
        return 1;
    }
    if (NSmartPtr<NAudioIn> old = m_plugin->device()) {
        old->setState(kNAudioInStopped);
        unsubscribe(old.get());
        NSmartPtr<NAudioIn> device = m_plugin->makeDevice();
        m_plugin->setDevice(device);
        NSmartPtr<NMediaType> type = m_formats[index].mediaType();
        NSmartPtr<NAudioEncoder> previous = m_plugin->encoder();
        NSmartPtr<NAudioEncoder> encoder;
        if (!configure(device.get(), type.get(), previous.get(), encoder)) {
            NLog(kTag, this, kNLogInfo, "Failed to set media type to audin");
        } else {
            m_plugin->setEncoder(encoder);
            subscribe(device.get());
            if (device->setState(kNAudioInRecording) < 0)
                NLog(kTag, this, kNLogInfo, "Failed to start recording after format change");
        }
    }
    writeIndexed(MSG_SNDIN_FORMATCHANGE, index);
    return 0;
}

void RDPAudinChannelCallback::onSample(NAudioIn*, NMediaSample* sample)
{
    if (sample == nullptr)
        return;
    if (write({ MSG_SNDIN_DATA_INCOMING }) != 0) {
        NLog(kTag, this, kNLogInfo, "epic fail");
        return;
    }
    NSmartPtr<NMediaSample> out(sample);
    if (NSmartPtr<NAudioEncoder> encoder = m_plugin->encoder()) {
        if (encoder->pushSample(sample) < 0)
            return;
        out = encoder->pullSample();
        if (!out)
            return;
        NLog(kTag, this, kNLogDebug, "encoded sample %d", int(out->buffer() ? out->buffer()->length() : 0));
    }
    const NMediaSampleBuffer* buffer = out->buffer();
    std::vector<uint8_t> message { MSG_SNDIN_DATA };
    if (buffer != nullptr)
        message.insert(message.end(), buffer->bytes(), buffer->bytes() + buffer->length());
    write(message);
}

void RDPAudinChannelCallback::onError(NAudioIn*, int32_t code)
{
    NLog(kTag, this, kNLogInfo, "audioin failed %d", int(code));
}

uint32_t RDPAudinChannelCallback::OnClose()
{
    NLog(kTag, this, kNLogDebug, "OnClose");
    if (NSmartPtr<NAudioIn> device = m_plugin->device()) {
        device->setState(kNAudioInStopped);
        unsubscribe(device.get());
        m_plugin->setDevice(nullptr);
    }
    m_formats.clear();
    return 0;
}
