#include "rdp/channels/RDPClipboardChannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/core/channel_event.h"
#include "rdp/portability/StringShims.h"
#include "rdp/portability/UnicodeConversion.h"

namespace {

constexpr const char* kTag = "RDPClipboardChannel";
constexpr size_t kHeaderSize = 8;
constexpr size_t kShortNameEntry = 36;

const char* messageName(uint16_t type)
{
    static const char* const kNames[] = { "", "CB_MONITOR_READY", "CB_FORMAT_LIST", "CB_FORMAT_LIST_RESPONSE",
        "CB_FORMAT_DATA_REQUEST", "CB_FORMAT_DATA_RESPONSE", "CB_TEMP_DIRECTORY", "CB_CLIP_CAPS",
        "CB_FILECONTENTS_REQUEST", "CB_FILECONTENTS_RESPONSE", "CB_LOCK_CLIPDATA", "CB_UNLOCK_CLIPDATA" };
    return type <= 11 ? kNames[type] : "";
}

// Registered names and this client's ids for them.
struct NamedFormat {
    uint32_t id;
    const char* name;
    const char* shown;
};
constexpr NamedFormat kNamed[] = { { CB_FORMAT_HTML, "HTML Format", "[html]" },
    { CB_FORMAT_RTF, "Rich Text Format", "[rtf]" }, { CB_FORMAT_PNG, "PNG", "[png]" },
    { CB_FORMAT_JPEG, "JFIF", "[jpeg]" }, { CB_FORMAT_GIF, "GIF", "[gif]" } };

// UTF-16LE units as UTF-8 (strict): the C string up to its first NUL, and the size of the whole conversion.
std::string convertName(const uint8_t* bytes, size_t units, uint32_t& convertedLength)
{
    convertedLength = 0;
    if (units == 0)
        return {};
    std::u16string wide(units, u'\0');
    for (size_t i = 0; i < units; ++i)
        wide[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    char* converted = nullptr;
    const int n = wideToMultiByteAlloc(65001, 0, wide.data(), int(units), &converted, 0);
    std::string name;
    if (n > 0 && converted != nullptr) {
        convertedLength = uint32_t(n);
        name = converted; // up to the first NUL
    }
    std::free(converted);
    return name;
}

std::vector<uint8_t> utf16Name(const char* name)
{
    std::vector<uint8_t> out;
    for (const char* p = name; *p != 0; ++p) {
        out.push_back(uint8_t(*p));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

} // namespace

NSmartPtr<wStream> RDPClipboardChannel::newPacket(uint16_t msgType, uint16_t msgFlags, size_t bodySize)
{
    auto stream = nMake<wStream>(bodySize + kHeaderSize);
    stream->writeUInt16(msgType);
    stream->writeUInt16(msgFlags);
    stream->seek(4);
    return stream;
}

void RDPClipboardChannel::sendPacket(NSmartPtr<wStream> stream)
{
    const size_t end = stream->position();
    stream->setPosition(4);
    stream->writeUInt32(uint32_t(end - kHeaderSize));
    stream->setPosition(end);
    if (plugin != nullptr)
        svc_plugin_send(plugin, std::move(stream));
}

void RDPClipboardChannel::sendEvent(RDP_EVENT* event)
{
    if (plugin != nullptr)
        svc_plugin_send_event(plugin, event);
    else
        rdp_channel_event_free(event);
}

void RDPClipboardChannel::start()
{
    NLog(kTag, this, kNLogDebug, "connecting");
}

void RDPClipboardChannel::sendCapabilities()
{
    NLog(kTag, this, kNLogDebug, "Sending Capabilities");
    NSmartPtr<wStream> s = newPacket(CB_CLIP_CAPS, 0, 16);
    s->writeUInt16(1); // cCapabilitiesSets
    s->writeUInt16(0);
    s->writeUInt16(1); // general
    s->writeUInt16(12);
    s->writeUInt32(2); // version
    s->writeUInt32(CB_USE_LONG_FORMAT_NAMES);
    sendPacket(std::move(s));
}

void RDPClipboardChannel::processPDU(NSmartPtr<wStream> stream)
{
    if (!stream)
        return;
    uint16_t msgType = 0, msgFlags = 0;
    uint32_t dataLen = 0;
    if (!stream->tryReadFields(msgType, msgFlags, dataLen)) {
        NLog(kTag, this, kNLogDebug, "PDU of %d bytes has no header", int(stream->length()));
        return;
    }
    NLog(kTag, this, kNLogDebug, "msgType: %s (%d), msgFlags: %d dataLen: %d", messageName(msgType), int(msgType),
        int(msgFlags), int(dataLen));
    if (dataLen > stream->remainingLength()) {
        NLog(kTag, this, kNLogDebug, "dataLen %u beyond the %d bytes of the PDU: dropped", dataLen,
            int(stream->remainingLength()));
        return;
    }
    // The body is what dataLen announces; bytes after it are not read.
    stream->setLength(stream->position() + dataLen);
    switch (msgType) {
    case CB_MONITOR_READY:
        if (m_serverCapsReceived)
            sendCapabilities();
        if (RDP_EVENT* event
            = rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_MONITOR_READY, nullptr, nullptr))
            sendEvent(event);
        break;
    case CB_FORMAT_LIST:
        processFormatList(stream.get(), dataLen, msgFlags);
        break;
    case CB_FORMAT_LIST_RESPONSE:
        break;
    case CB_FORMAT_DATA_REQUEST: {
        uint32_t format = 0;
        if (!stream->tryReadUInt32(format)) {
            NLog(kTag, this, kNLogDebug, "format data request without a format: dropped");
            break;
        }
        if (m_offeredKnown && std::find(m_offered.begin(), m_offered.end(), format) == m_offered.end()) {
            // Nothing the application could answer: say so at once.
            NLog(kTag, this, kNLogDebug, "format 0x%x was not offered", format);
            sendPacket(newPacket(CB_FORMAT_DATA_RESPONSE, CB_RESPONSE_FAIL, 0));
            break;
        }
        auto* event = reinterpret_cast<RDP_CB_DATA_REQUEST_EVENT*>(
            rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_DATA_REQUEST, nullptr, nullptr));
        if (event != nullptr) {
            event->format = format;
            sendEvent(&event->event);
        }
        break;
    }
    case CB_FORMAT_DATA_RESPONSE: {
        auto* event = reinterpret_cast<RDP_CB_DATA_RESPONSE_EVENT*>(
            rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_DATA_RESPONSE, nullptr, nullptr));
        if (event == nullptr)
            break;
        if (dataLen != 0) {
            // A large body moves down over the header inside the PDU's own storage instead of being copied.
            const size_t offset = stream->position();
            if (dataLen >= 65536 && (event->data = stream->releaseBuffer()) != nullptr) {
                std::memmove(event->data, event->data + offset, dataLen);
            } else {
                event->data = static_cast<uint8_t*>(std::malloc(dataLen));
                if (event->data == nullptr) {
                    rdp_channel_event_free(&event->event);
                    break;
                }
                stream->readBytes(event->data, dataLen);
            }
            event->size = dataLen;
        }
        sendEvent(&event->event);
        break;
    }
    case CB_CLIP_CAPS:
        processCapabilities(stream.get());
        break;
    case CB_FILECONTENTS_REQUEST: {
        // This client never lists files, so no request for their contents can be answered: it fails at once, and
        // the server waits for nothing.
        uint32_t streamId = 0;
        if (!stream->tryReadUInt32(streamId)) {
            NLog(kTag, this, kNLogDebug, "file contents request without a stream id: dropped");
            break;
        }
        NLog(kTag, this, kNLogDebug, "file contents request for stream %u refused: no files offered", streamId);
        NSmartPtr<wStream> s = newPacket(CB_FILECONTENTS_RESPONSE, CB_RESPONSE_FAIL, 4);
        s->writeUInt32(streamId);
        sendPacket(std::move(s));
        break;
    }
    default:
        NLog(kTag, this, kNLogWarn, "unknown msgType %d", int(msgType));
        break;
    }
}

bool RDPClipboardChannel::processCapabilities(wStream* stream)
{
    uint16_t count = 0, padding = 0;
    if (!stream->tryReadFields(count, padding)) {
        NLog(kTag, this, kNLogDebug, "capabilities cut short: dropped");
        return false;
    }
    NLog(kTag, this, kNLogDebug, "cCapabilitiesSets %d", int(count));
    // Read whole before anything changes, so that a broken PDU changes nothing.
    bool longNames = false, general = false;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t start = stream->position();
        uint16_t type = 0, length = 0;
        if (!stream->tryReadFields(type, length) || length < 4 || length > stream->remainingLength() + 4) {
            NLog(kTag, this, kNLogDebug, "capability set %d cut short: dropped", int(i));
            return false;
        }
        if (type == 1) {
            uint32_t version = 0, flags = 0;
            if (length < 12 || !stream->tryReadFields(version, flags)) {
                NLog(kTag, this, kNLogDebug, "general capability set of %d bytes: dropped", int(length));
                return false;
            }
            NLog(kTag, this, kNLogDebug, "Version: %d", int(version));
            longNames = longNames || (flags & CB_USE_LONG_FORMAT_NAMES) != 0;
            general = true;
        } else {
            NLog(kTag, this, kNLogWarn, "unknown cliprdr capability set: %d", int(type));
        }
        stream->setPosition(start + length);
    }
    if (longNames)
        m_useLongFormatNames = true;
    if (general)
        m_serverCapsReceived = true;
    return true;
}

bool RDPClipboardChannel::processFormatList(wStream* stream, uint32_t dataLen, uint16_t msgFlags)
{
    std::vector<ServerFormatEntry> formats;
    if (m_useLongFormatNames) {
        formats.reserve(8);
        while (stream->remainingLength() >= 6) {
            ServerFormatEntry entry {};
            entry.serverId = stream->readUInt32();
            const uint8_t* name = stream->pointer();
            const size_t available = stream->remainingLength() / 2;
            size_t units = 0;
            while (units < available && (name[2 * units] | name[2 * units + 1]) != 0)
                ++units;
            entry.name = convertName(name, units, entry.nameLength);
            if (entry.name.empty())
                entry.nameLength = 0;
            // The name and its terminator; a name that runs to the end has none.
            stream->seek(std::min(stream->remainingLength(), units * 2 + 2));
            formats.push_back(std::move(entry));
        }
        if (stream->remainingLength() != 0) {
            NLog(kTag, this, kNLogDebug, "format list entry cut short (%d bytes): dropped",
                int(stream->remainingLength()));
            return false;
        }
    } else if (dataLen > 35) {
        if (dataLen % kShortNameEntry != 0)
            NLog(kTag, this, kNLogWarn, "dataLen %d not divided by 36!", int(dataLen));
        const uint32_t count = dataLen / kShortNameEntry;
        for (uint32_t i = 0; i < count; ++i) {
            ServerFormatEntry entry {};
            entry.serverId = stream->readUInt32();
            const uint8_t* field = stream->pointer();
            if (msgFlags & CB_ASCII_NAMES) {
                const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, 32));
                entry.name.assign(reinterpret_cast<const char*>(field), end != nullptr ? size_t(end - field) : 32);
                entry.nameLength = uint32_t(entry.name.size());
            } else {
                entry.name = convertName(field, 16, entry.nameLength);
            }
            stream->seek(32);
            formats.push_back(std::move(entry));
        }
    }
    auto* event = reinterpret_cast<RDP_CB_FORMAT_LIST_EVENT*>(
        rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_FORMAT_LIST, nullptr, nullptr));
    if (event == nullptr)
        return false;
    if (dataLen != 0) {
        event->rawFormatData = static_cast<uint8_t*>(std::malloc(dataLen));
        if (event->rawFormatData != nullptr) {
            std::memcpy(event->rawFormatData, stream->buffer() + kHeaderSize, dataLen);
            event->rawFormatDataSize = dataLen;
        }
    }
    NLog(kTag, this, kNLogDebug, "process format list: %d formats", int(formats.size()));
    std::vector<uint32_t> ids;
    for (ServerFormatEntry& entry : formats) {
        entry.localId = entry.serverId;
        if (entry.serverId == CB_FORMAT_UNICODETEXT || entry.serverId == CB_FORMAT_DIB
            || entry.serverId == CB_FORMAT_TEXT) {
            NLog(kTag, this, kNLogDebug, "format: %s",
                entry.serverId == CB_FORMAT_UNICODETEXT ? "CB_FORMAT_UNICODETEXT"
                    : entry.serverId == CB_FORMAT_DIB   ? "CB_FORMAT_DIB"
                                                        : "CB_FORMAT_TEXT");
        } else if (entry.nameLength < 1) {
            NLog(kTag, this, kNLogDebug, "unknown format %d", int(entry.serverId));
            continue;
        } else {
            NLog(kTag, this, kNLogDebug, "format: %s id %x", entry.name.c_str(), entry.serverId);
            bool known = false, clashes = false;
            for (const NamedFormat& named : kNamed) {
                if (entry.name == named.name) {
                    entry.localId = named.id;
                    known = true;
                }
                clashes = clashes || entry.serverId == named.id;
            }
            if (!known && clashes) {
                // Under one of this client's own ids the application would take it for that format (a server's
                // file list as RTF), and a request for that format would go to it: left out.
                NLog(kTag, this, kNLogDebug, "unknown format %s on a local id: left out", entry.name.c_str());
                entry.localId = 0;
                continue;
            }
            if (!known)
                NLog(kTag, this, kNLogDebug, "unknown format %s", entry.name.c_str());
        }
        ids.push_back(entry.localId);
    }
    // Only the ids the application sees are kept; their names are no longer needed.
    for (ServerFormatEntry& entry : formats)
        entry.name.clear();
    m_serverFormats = std::move(formats);
    const size_t count = std::min<size_t>(ids.size(), UINT16_MAX);
    if (count != 0) {
        event->formats = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        if (event->formats != nullptr) {
            std::memcpy(event->formats, ids.data(), count * sizeof(uint32_t));
            event->numFormats = uint16_t(count);
        }
    }
    sendEvent(&event->event);
    NLog(kTag, this, kNLogDebug, "Sending Clipboard Format List Response");
    sendPacket(newPacket(CB_FORMAT_LIST_RESPONSE, CB_RESPONSE_OK, 0));
    return true;
}

void RDPClipboardChannel::sendFormatList(const RDP_CB_FORMAT_LIST_EVENT* event)
{
    NLog(kTag, this, kNLogDebug, "Sending Clipboard Format List");
    if (event->rawFormatData != nullptr && event->rawFormatDataSize != 0) {
        NSmartPtr<wStream> s = newPacket(CB_FORMAT_LIST, 0, event->rawFormatDataSize);
        s->writeBytes(event->rawFormatData, event->rawFormatDataSize);
        m_offeredKnown = false;
        sendPacket(std::move(s));
        return;
    }
    std::vector<uint8_t> body;
    m_offered.clear();
    m_offeredKnown = true;
    const uint16_t count = event->formats != nullptr ? event->numFormats : 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t id = event->formats[i];
        m_offered.push_back(id);
        const char* name = "";
        const char* shown = nullptr;
        for (const NamedFormat& named : kNamed)
            if (named.id == id) {
                name = named.name;
                shown = named.shown;
            }
        if (shown != nullptr)
            NLog(kTag, this, kNLogDebug, "%s", shown);
        else
            NLog(kTag, this, kNLogDebug, "[unknwn %d]", int(id));
        for (int k = 0; k < 4; ++k)
            body.push_back(uint8_t(id >> (8 * k)));
        std::vector<uint8_t> wide = utf16Name(name);
        if (!m_useLongFormatNames)
            wide.resize(32, 0);
        body.insert(body.end(), wide.begin(), wide.end());
    }
    NSmartPtr<wStream> s = newPacket(CB_FORMAT_LIST, 0, body.size());
    s->writeBytes(body.data(), body.size());
    sendPacket(std::move(s));
}

void RDPClipboardChannel::processEvent(RDP_EVENT* event)
{
    if (event == nullptr)
        return;
    switch (event->eventType) {
    case RDP_EVENT_TYPE_CB_FORMAT_LIST:
        sendFormatList(reinterpret_cast<RDP_CB_FORMAT_LIST_EVENT*>(event));
        break;
    case RDP_EVENT_TYPE_CB_DATA_REQUEST: {
        const uint32_t format = reinterpret_cast<RDP_CB_DATA_REQUEST_EVENT*>(event)->format;
        NLog(kTag, this, kNLogDebug, "Sending Format Data Request with client format 0x%x", format);
        uint32_t serverId = format;
        for (const ServerFormatEntry& entry : m_serverFormats)
            if (entry.localId == format) {
                serverId = entry.serverId;
                NLog(kTag, this, kNLogDebug, "changed to server format 0x%x", serverId);
                break;
            }
        NSmartPtr<wStream> s = newPacket(CB_FORMAT_DATA_REQUEST, 0, 4);
        s->writeUInt32(serverId);
        sendPacket(std::move(s));
        break;
    }
    case RDP_EVENT_TYPE_CB_DATA_RESPONSE: {
        NLog(kTag, this, kNLogDebug, "Sending Format Data Response");
        const auto* response = reinterpret_cast<RDP_CB_DATA_RESPONSE_EVENT*>(event);
        const uint32_t size = response->data != nullptr ? response->size : 0;
        NSmartPtr<wStream> s = newPacket(CB_FORMAT_DATA_RESPONSE, size != 0 ? CB_RESPONSE_OK : CB_RESPONSE_FAIL, size);
        s->writeBytes(response->data, size);
        sendPacket(std::move(s));
        break;
    }
    default:
        NLog(kTag, this, kNLogWarn, "unknown event type %d", int(event->eventType));
        break;
    }
    rdp_channel_event_free(event);
}
