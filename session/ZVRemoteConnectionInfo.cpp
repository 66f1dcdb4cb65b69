#include "session/ZVRemoteConnectionInfo.h"

#include <cmath>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "session/MZVPlaybackControl.h"

NString* const kRemoteConnectionTotalBytesIn = NSTR("kRemoteConnectionTotalBytesIn");
NString* const kRemoteConnectionTotalBytesOut = NSTR("kRemoteConnectionTotalBytesOut");
NString* const kRemoteConnectionTransport = NSTR("kRemoteConnectionTransport");
NString* const kRemoteConnectionEncryption = NSTR("kRemoteConnectionEncryption");
NString* const kRemoteConnectionRDPTransportLayer = NSTR("kRemoteConnectionRDPTransportLayer");
NString* const kRemoteConnectionRDPEGFXCodec = NSTR("kRemoteConnectionRDPEGFXCodec");
NString* const kRemoteConnectionVNCEncoding = NSTR("kRemoteConnectionVNCEncoding");
NString* const kRemoteConnectionPhysWidth = NSTR("kRemoteConnectionPhysWidth");
NString* const kRemoteConnectionPhysHeight = NSTR("kRemoteConnectionPhysHeight");
NString* const kRemoteConnectionZVPRTT = NSTR("kRemoteConnectionZVPRTT");
NString* const kRemoteConnectionZVPVideoDisplay0 = NSTR("kRemoteConnectionZVPVideoDisplay0");
NString* const kRemoteConnectionZVPVideoDisplay1 = NSTR("kRemoteConnectionZVPVideoDisplay1");
NString* const kRemoteConnectionZVPVideoServerFormats = NSTR("kRemoteConnectionZVPVideoServerFormats");
NString* const kRemoteConnectionZVPAudioEncodingDelay = NSTR("kRemoteConnectionZVPAudioEncodingDelay");
NString* const kRemoteConnectionZVPAudioBufferedTime = NSTR("kRemoteConnectionZVPAudioBufferedTime");
NString* const kRemoteConnectionZVPAudioEncoderName = NSTR("kRemoteConnectionZVPAudioEncoderName");
NString* const kRemoteConnectionZVPAudioDecoderName = NSTR("kRemoteConnectionZVPAudioDecoderName");
NString* const kRemoteConnectionZVPAudioJitter = NSTR("kRemoteConnectionZVPAudioJitter");
NString* const kRemoteConnectionZVPVideoCaptureDelay = NSTR("kRemoteConnectionZVPVideoCaptureDelay");
NString* const kRemoteConnectionZVPVideoEncodingDelay = NSTR("kRemoteConnectionZVPVideoEncodingDelay");
NString* const kRemoteConnectionZVPVideoBufferDelay = NSTR("kRemoteConnectionZVPVideoBufferDelay");
NString* const kRemoteConnectionZVPVideoDecodingDelay = NSTR("kRemoteConnectionZVPVideoDecodingDelay");
NString* const kRemoteConnectionZVPVideoQuality = NSTR("kRemoteConnectionZVPVideoQuality");
NString* const kRemoteConnectionZVPVideoRate = NSTR("kRemoteConnectionZVPVideoRate");
NString* const kRemoteConnectionZVPVideoEncoderName = NSTR("kRemoteConnectionZVPVideoEncoderName");
NString* const kRemoteConnectionZVPVideoEncoderFrameDelay = NSTR("kRemoteConnectionZVPVideoEncoderFrameDelay");
NString* const kRemoteConnectionZVPVideoInName = NSTR("kRemoteConnectionZVPVideoInName");
NString* const kRemoteConnectionZVPVideoDecoderName = NSTR("kRemoteConnectionZVPVideoDecoderName");
NString* const kRemoteConnectionZVPVideoEncoderDebugInfo = NSTR("kRemoteConnectionZVPVideoEncoderDebugInfo");
NString* const kRemoteConnectionZVPVideoFPS = NSTR("kRemoteConnectionZVPVideoFPS");

namespace {

constexpr const char kTag[] = "ConnectionInfo";
constexpr const char kFormatComment[] = "Connection Info - fmt string";
constexpr uint64_t kTitleLength = 40;

using Lines = std::vector<NSmartPtr<NString>>;

// Values of another class than expected count as absent.
NNumber* numberFor(const NDictionary* dictionary, const NString* key)
{
    return queryInterfaceAs<NNumber>(dictionary->objectForKey(key).get());
}

NSmartPtr<NString> stringFor(const NDictionary* dictionary, const NString* key)
{
    return dictionary->objectForKey(key).as<NString>();
}

NSmartPtr<NString> localized(const char* text, const char* comment)
{
    return NLocalizedString(text, comment);
}

template <class... Args> NSmartPtr<NString> format(const char* text, const Args&... args)
{
    return NString::stringWithCFormat(text, args...);
}

template <class... Args> NSmartPtr<NString> localizedFormat(const char* text, const char* comment, const Args&... args)
{
    return NString::stringWithFormat(localized(text, comment), args...);
}

NSmartPtr<NString> joined(NString* prefix, const char* text, NString* value)
{
    NSmartPtr<NMutableString> line = NMutableString::stringWithString(prefix);
    line->appendUTF8CString(text);
    line->appendString(value);
    return line;
}

void appendPhysResolution(Lines& lines, const char* prefix, const NDictionary* dictionary)
{
    NNumber* width = numberFor(dictionary, kRemoteConnectionPhysWidth);
    NNumber* height = numberFor(dictionary, kRemoteConnectionPhysHeight);
    if (width != nullptr && height != nullptr)
        lines.push_back(format("%sPhys resolution: %dx%d", prefix, width->int64Value(), height->int64Value()));
}

} // namespace

NSmartPtr<ZVRemoteConnectionInfo> ZVRemoteConnectionInfo::create(ZVRemoteConnection* connection)
{
    return NSmartPtr<ZVRemoteConnectionInfo>(new ZVRemoteConnectionInfo(connection));
}

ZVRemoteConnectionInfo::ZVRemoteConnectionInfo(ZVRemoteConnection* connection)
    : m_connection(connection)
{
}

void ZVRemoteConnectionInfo::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

double ZVRemoteConnectionInfo::now() const
{
    return m_clock ? m_clock() : NDate::currentTime();
}

void ZVRemoteConnectionInfo::connectionStarted()
{
    double time = now();
    if (m_startTime == 0)
        m_startTime = time;
    m_lastSampleTime = time;
}

void ZVRemoteConnectionInfo::reconnectStarted()
{
    m_reconnectStartTime = now();
}

void ZVRemoteConnectionInfo::reconnectFinished()
{
    double reconnect = now() - m_reconnectStartTime;
    m_totalReconnectTime += reconnect;
    NLog(kTag, this, kNLogDebug, "reconnect duration: %.1f.", reconnect);
    NLog(kTag, this, kNLogDebug, "total reconnects duration: %.1f.", m_totalReconnectTime);
}

void ZVRemoteConnectionInfo::setUserInfo(NObject* image, NString* name)
{
    m_userImage = image;
    m_userName = name;
}

void ZVRemoteConnectionInfo::updateRates()
{
    double time = now();
    NSmartPtr<NDictionary> info = m_connection ? m_connection->connectionInfo() : nullptr;
    NNumber* in = info ? numberFor(info, kRemoteConnectionTotalBytesIn) : nullptr;
    NNumber* out = info ? numberFor(info, kRemoteConnectionTotalBytesOut) : nullptr;
    if (in != nullptr && out != nullptr) {
        double dt = time - m_lastSampleTime;
        // A counter that went down belongs to a new transport (a reconnect): it becomes the new base.
        auto rate = [dt](uint64_t bytes, uint64_t last, float previous) {
            if (bytes < last)
                return 0.0f;
            return dt > 0 ? float(double(bytes - last) / dt) : previous;
        };
        uint64_t bytesIn = in->unsignedInt64Value();
        uint64_t bytesOut = out->unsignedInt64Value();
        m_rateIn = rate(bytesIn, m_lastBytesIn, m_rateIn);
        m_rateOut = rate(bytesOut, m_lastBytesOut, m_rateOut);
        // With no time gone the counts wait for the next sample, which then spans both intervals.
        if (dt > 0 || bytesIn < m_lastBytesIn)
            m_lastBytesIn = bytesIn;
        if (dt > 0 || bytesOut < m_lastBytesOut)
            m_lastBytesOut = bytesOut;
    }
    m_lastSampleTime = time;
}

double ZVRemoteConnectionInfo::duration() const
{
    return now() - m_startTime - m_totalReconnectTime;
}

NSmartPtr<NObject> ZVRemoteConnectionInfo::userImage() const
{
    return m_userImage;
}

NSmartPtr<NString> ZVRemoteConnectionInfo::title() const
{
    NSmartPtr<RFBServerSettings> settings = m_connection ? m_connection->settings() : nullptr;
    NSmartPtr<NString> name = settings ? settings->name() : nullptr;
    if (!name)
        return NString::emptyString();
    if (name->length() <= kTitleLength)
        return name;
    return name->substringToIndex(kTitleLength)->stringByAppendingString(NSTR("..."));
}

NSmartPtr<NString> ZVRemoteConnectionInfo::userName() const
{
    if (m_userName)
        return m_userName;
    NSmartPtr<RFBServerSettings> settings = m_connection ? m_connection->settings() : nullptr;
    if (!settings)
        return nullptr;
    NSmartPtr<NString> machine = settings->agentMachineUID();
    if (machine && machine->length() > 0)
        return machine;
    return settings->displayAddress();
}

NSmartPtr<NString> ZVRemoteConnectionInfo::infoText() const
{
    Lines lines;
    auto* playback = m_connection ? queryInterfaceAs<MZVPlaybackControl>(m_connection.get()) : nullptr;
    if (playback == nullptr || !playback->isPlaying()) {
        int64_t s = int64_t(duration());
        if (s < 3600)
            lines.push_back(localizedFormat("Duration: %02d:%02d", kFormatComment, s / 60, s % 60));
        else
            lines.push_back(
                localizedFormat("Duration: %02d:%02d:%02d", kFormatComment, s / 3600, (s / 60) % 60, s % 60));
    }
    NSmartPtr<MZVPRenderer> renderer = m_connection ? m_connection->renderer() : nullptr;
    NIntRect desktop = renderer ? renderer->desktopRect() : NIntRect {};
    lines.push_back(localizedFormat("Resolution: %dx%d", kFormatComment, desktop.width, desktop.height));

    NSmartPtr<NDictionary> info = m_connection ? m_connection->connectionInfo() : nullptr;
    if (info) {
        appendPhysResolution(lines, "", info);
        bool multi = info->objectForKey(kRemoteConnectionZVPVideoDisplay1).as<NDictionary>() != nullptr;
        NNumber* rttNumber = numberFor(info, kRemoteConnectionZVPRTT);
        int64_t rtt = rttNumber ? rttNumber->int64Value() : 0;
        for (int32_t index = 0; index < 10; ++index)
            appendDisplayInfo(lines, info, index, multi, rtt);
        NNumber* in = numberFor(info, kRemoteConnectionTotalBytesIn);
        NNumber* out = numberFor(info, kRemoteConnectionTotalBytesOut);
        if (in != nullptr && out != nullptr) {
            lines.push_back(
                NString::stringWithFormat(NSTR("%N %N / %N"), localized("Bytes in/out:", "Connection info str"),
                    sizeString(in->unsignedInt64Value()), sizeString(out->unsignedInt64Value())));
            lines.push_back(NString::stringWithFormat(NSTR("%N %N / %N"), localized("Rate in/out:", kFormatComment),
                rateString(m_rateIn), rateString(m_rateOut)));
        }
        if (rttNumber != nullptr)
            lines.push_back(format("RTT: %d ms", rtt));
        const struct {
            const char* text;
            NString* key;
        } described[]
            = { { "Codec: %N", kRemoteConnectionVNCEncoding }, { "Encryption: %N", kRemoteConnectionEncryption },
                  { "RDP transport: %N", kRemoteConnectionRDPTransportLayer },
                  { "RDP EGFX: %N", kRemoteConnectionRDPEGFXCodec }, { "Transport: %N", kRemoteConnectionTransport } };
        for (const auto& line : described) {
            NSmartPtr<NObject> value = info->objectForKey(line.key);
            // The codec may be any object; the others are texts.
            if (value && (line.key == kRemoteConnectionVNCEncoding || value.as<NString>()))
                lines.push_back(localizedFormat(line.text, kFormatComment, value));
        }
        if (NSmartPtr<NArray> formats = info->objectForKey(kRemoteConnectionZVPVideoServerFormats).as<NArray>())
            lines.push_back(localizedFormat("OMRA formats: %N", kFormatComment, formats));
        if (NNumber* delay = numberFor(info, kRemoteConnectionZVPAudioEncodingDelay))
            lines.push_back(format("AET: %d ms", delay->int64Value()));
        if (NSmartPtr<NString> encoder = stringFor(info, kRemoteConnectionZVPAudioEncoderName))
            lines.push_back(joined(NString::emptyString(), "AEN: ", encoder));
        if (NSmartPtr<NString> decoder = stringFor(info, kRemoteConnectionZVPAudioDecoderName))
            lines.push_back(joined(NString::emptyString(), "ADN: ", decoder));
        if (NNumber* buffered = numberFor(info, kRemoteConnectionZVPAudioBufferedTime))
            lines.push_back(format("ABT: %d ms", buffered->int64Value()));
        if (NNumber* jitter = numberFor(info, kRemoteConnectionZVPAudioJitter))
            lines.push_back(format("AJ: %d ms", int64_t(jitter->doubleValue() * 1000)));
    }

    NSmartPtr<NMutableString> text = NMutableString::string();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text->appendUTF8CString("\n");
        text->appendString(lines[i]);
    }
    return text;
}

void ZVRemoteConnectionInfo::appendDisplayInfo(
    Lines& lines, const NDictionary* info, int32_t index, bool multi, int64_t rtt) const
{
    NSmartPtr<NDictionary> display = info->objectForKey(displayKey(index)).as<NDictionary>();
    if (!display)
        return;
    NSmartPtr<NString> prefix = multi ? format("D%d ", index) : NString::emptyString();
    appendPhysResolution(lines, prefix->UTF8String(), display);
    const struct {
        const char* text;
        NString* key;
    } delays[] = { { "%NCapture delay: %d ms", kRemoteConnectionZVPVideoCaptureDelay },
        { "%NEncoding: %d ms", kRemoteConnectionZVPVideoEncodingDelay },
        { "%NBuffer delay: %d ms", kRemoteConnectionZVPVideoBufferDelay },
        { "%NDecoding: %d ms", kRemoteConnectionZVPVideoDecodingDelay } };
    int64_t latency = 0;
    bool allDelays = true;
    for (const auto& delay : delays) {
        NNumber* value = numberFor(display, delay.key);
        if (value == nullptr) {
            allDelays = false;
            continue;
        }
        latency += value->int64Value();
        lines.push_back(NString::stringWithCFormat(delay.text, prefix, value->int64Value()));
    }
    if (allDelays)
        lines.push_back(format("%NLatency: %d ms", prefix, int64_t(0.5 * double(rtt) + double(latency))));
    if (NNumber* quality = numberFor(display, kRemoteConnectionZVPVideoQuality))
        lines.push_back(format("%NQuality: %.2f", prefix, quality->doubleValue()));
    if (NNumber* fps = numberFor(display, kRemoteConnectionZVPVideoFPS))
        lines.push_back(format("%NFPS: %.2f", prefix, fps->doubleValue()));
    if (NNumber* rate = numberFor(display, kRemoteConnectionZVPVideoRate))
        lines.push_back(format("%NRate: %d KB/s", prefix, rate->int64Value() / 1024));
    if (NSmartPtr<NString> encoder = stringFor(display, kRemoteConnectionZVPVideoEncoderName))
        lines.push_back(joined(prefix, "VE: ", encoder));
    if (NNumber* frameDelay = numberFor(display, kRemoteConnectionZVPVideoEncoderFrameDelay))
        lines.push_back(format("%NFrame delay: %d", prefix, frameDelay->int64Value()));
    if (NSmartPtr<NString> decoder = stringFor(display, kRemoteConnectionZVPVideoDecoderName))
        lines.push_back(joined(prefix, "VD: ", decoder));
    if (NSmartPtr<NString> videoIn = stringFor(display, kRemoteConnectionZVPVideoInName))
        lines.push_back(joined(prefix, "VI: ", videoIn));
    if (NSmartPtr<NString> debug = stringFor(display, kRemoteConnectionZVPVideoEncoderDebugInfo))
        lines.push_back(joined(prefix, "DBG: ", debug));
}

NSmartPtr<NString> ZVRemoteConnectionInfo::sizeString(uint64_t bytes)
{
    if (bytes < (uint64_t(1) << 20))
        return localizedFormat("%.1f KB", "Connection Info - size string; size in kilobytes", double(bytes) / 1024.0);
    if (bytes >= (uint64_t(1) << 30))
        return localizedFormat(
            "%.2f GB", "Connection Info - size string; size in gigabytes", double(bytes) / 1073741824.0);
    return localizedFormat("%.1f MB", "Connection Info - size string; size in megabytes", double(bytes) / 1048576.0);
}

NSmartPtr<NString> ZVRemoteConnectionInfo::rateString(float bytesPerSecond)
{
    double value = bytesPerSecond;
    if (value < 1024)
        return localizedFormat("%.0f B/s", "Connection Info - rate string; rate in bytes per second", value);
    if (value < 1048576)
        return localizedFormat(
            "%.1f KB/s", "Connection Info - rate string; rate in kilobytes per second", value / 1024.0);
    return localizedFormat(
        "%.2f MB/s", "Connection Info - rate string; rate in megabytes per second", value / 1048576.0);
}

NSmartPtr<NString> ZVRemoteConnectionInfo::displayKey(int32_t index)
{
    if (index < 0 || index > 9)
        return nullptr;
    return NString::stringWithCFormat("kRemoteConnectionZVPVideoDisplay%d", index);
}
