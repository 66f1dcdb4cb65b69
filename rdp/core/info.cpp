#include "rdp/core/info.h"

#include <cstring>
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NTimeZone.h"
#include "CvShared/text/NString.h"
#include "rdp/core/connection.h"
#include "rdp/core/crypto.h"
#include "rdp/core/settings.h"
#include "rdp/core/wire.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "infocpp";

using rdp_wire::le16;
using rdp_wire::le32;

// UTF-16LE bytes of a UTF-8 text (empty for null or text that does not convert).
std::vector<uint8_t> utf16Of(const char* text)
{
    std::vector<uint8_t> bytes;
    if (text == nullptr || *text == '\0')
        return bytes;
    int units = multiByteToWide(65001, 0, text, int(std::strlen(text)), nullptr, 0);
    if (units <= 0)
        return bytes;
    std::u16string wide(size_t(units), u'\0');
    multiByteToWide(65001, 0, text, int(std::strlen(text)), wide.data(), units);
    for (char16_t& c : wide) {
        le16(bytes, uint16_t(c));
        c = 0; // passwords pass through here
    }
    return bytes;
}

// A fixed 64-byte name field: at most 31 characters and a terminator.
void nameField(std::vector<uint8_t>& out, const char* name)
{
    std::vector<uint8_t> text = utf16Of(name);
    text.resize(std::min<size_t>(text.size(), 62));
    text.resize(64, 0);
    out.insert(out.end(), text.begin(), text.end());
}

void wipe(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        crypto_cleanse(bytes.data(), bytes.size());
}

} // namespace

void rdp_write_client_time_zone(std::vector<uint8_t>& out)
{
    // The system's zone through the Windows time-zone table: bias, names and the daylight-saving dates.
    NSmartPtr<NTimeZone> zone = NTimeZone::create();
    NTimeZoneInfoRecord record {};
    if (zone)
        zone->getTimeZoneInformation(&record);
    NSmartPtr<NString> name = zone ? zone->name() : nullptr;
    NLog("TimeZone", nullptr, kNLogDebug, "TimeZone detected : %s", name ? name->UTF8String() : "");
    auto date = [&out](const NSystemTime& t) {
        for (uint16_t v : { t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds })
            le16(out, v);
    };
    char standard[65] = {}, daylight[65] = {};
    std::memcpy(standard, record.StandardName, 64);
    std::memcpy(daylight, record.DaylightName, 64);
    le32(out, uint32_t(record.Bias));
    nameField(out, standard);
    date(record.StandardDate);
    le32(out, uint32_t(record.StandardBias));
    nameField(out, daylight);
    date(record.DaylightDate);
    le32(out, uint32_t(record.DaylightBias));
}

bool rdp_info_write_client_info(const rdpSettings* settings, std::vector<uint8_t>& out)
{
    uint32_t flags = settings->audioCapture ? 0x00210173 : 0x00010173;
    if (!settings->audioPlayback)
        flags |= INFO_NOAUDIOPLAYBACK;
    if (settings->autoLogonEnabled)
        flags |= INFO_AUTOLOGON;
    if (settings->remoteApplicationMode) {
        flags |= INFO_RAIL;
        if (settings->hiDefRemoteApp)
            flags |= INFO_HIDEF_RAIL_SUPPORTED;
    }
    // Remote console audio only when the settings ask for it.
    if (settings->remoteConsoleAudio)
        flags |= INFO_REMOTECONSOLEAUDIO;
    if (settings->compressionEnabled)
        flags |= INFO_COMPRESSION | PACKET_COMPR_TYPE_64K;

    std::vector<uint8_t> domain = utf16Of(settings->domain);
    std::vector<uint8_t> user = utf16Of(settings->username);
    std::vector<uint8_t> password;
    if (settings->redirectionCookie != nullptr && settings->redirectionCookieLength >= 2)
        password.assign(
            settings->redirectionCookie, settings->redirectionCookie + settings->redirectionCookieLength - 2);
    else
        password = utf16Of(settings->password);
    std::vector<uint8_t> shell = utf16Of(settings->alternateShell);
    std::vector<uint8_t> directory = utf16Of(settings->shellWorkingDirectory);
    for (const auto* field : { &domain, &user, &password, &shell, &directory })
        if (field->size() > 0xFFFF - 2) {
            wipe(password);
            return false;
        }

    out.clear();
    le32(out, 0); // code page
    le32(out, flags);
    for (const auto* field : { &domain, &user, &password, &shell, &directory })
        le16(out, uint16_t(field->size()));
    for (const auto* field : { &domain, &user, &password, &shell, &directory }) {
        out.insert(out.end(), field->begin(), field->end());
        le16(out, 0);
    }
    wipe(password);
    if (settings->rdpVersion < 5)
        return true;

    std::vector<uint8_t> address = utf16Of(nullptr) /* the address is not told */;
    std::vector<uint8_t> clientDir = utf16Of(settings->clientDir);
    le16(out, 2); // IPv4
    le16(out, uint16_t(address.size() + 2));
    out.insert(out.end(), address.begin(), address.end());
    le16(out, 0);
    le16(out, uint16_t(clientDir.size() + 2));
    out.insert(out.end(), clientDir.begin(), clientDir.end());
    le16(out, 0);
    rdp_write_client_time_zone(out);
    le32(out, 0); // client session id
    le32(out, settings->performanceFlags);
    const uint8_t* server = settings->serverAutoReconnectCookie->bytes;
    const uint16_t cookieLength = uint16_t(server[0] | server[1] << 8);
    le16(out, cookieLength);
    if (cookieLength >= 1) {
        const uint8_t* client = settings->clientAutoReconnectCookie->bytes;
        out.insert(out.end(), client, client + 28);
        le16(out, 0);
        le16(out, 0);
    }
    return true;
}

bool rdp_info_send_client_info(RdpCoreConnection* rdp)
{
    rdp_info_compute_client_cookie(rdp->settings);
    std::vector<uint8_t> info;
    if (!rdp_info_write_client_info(rdp->settings, info))
        return false;
    bool sent = rdp_send_on_channel(rdp, MCS_GLOBAL_CHANNEL_ID, SEC_INFO_PKT, info.data(), info.size());
    wipe(info);
    return sent;
}

void rdp_info_compute_client_cookie(rdpSettings* settings)
{
    const uint8_t* server = settings->serverAutoReconnectCookie->bytes;
    uint8_t* client = settings->clientAutoReconnectCookie->bytes;
    std::memset(client, 0, 28);
    client[0] = 28;
    std::memcpy(client + 4, server + 4, 8); // version and logon id
    uint8_t random[32] = {};
    if (settings->selectedProtocol == PROTOCOL_RDP && settings->clientRandom != nullptr
        && settings->clientRandomLength >= 32)
        std::memcpy(random, settings->clientRandom, 32);
    auto hmac = crypto_hmac_new();
    uint8_t verifier[16] = {};
    if (hmac && crypto_hmac_md5_init(hmac.get(), server + 12, 16) && crypto_hmac_update(hmac.get(), random, 32)
        && crypto_hmac_final(hmac.get(), verifier, sizeof(verifier)))
        std::memcpy(client + 12, verifier, 16);
    crypto_cleanse(verifier, sizeof(verifier));
    crypto_cleanse(random, sizeof(random));
}

bool rdp_info_read_save_session_info(RdpCoreConnection* rdp, wStream* s)
{
    uint32_t type = 0;
    if (!s->tryReadUInt32(type))
        return false;
    switch (type) {
    case 0: // logon
    case 2: // plain notify
        return s->trySkip(576);
    case 1: { // long logon
        uint16_t version = 0;
        uint32_t size = 0, sessionId = 0, domainLength = 0, userLength = 0;
        if (!s->tryReadFields(version, size, sessionId, domainLength, userLength) || !s->trySkip(576 - 18))
            return false;
        return size_t(domainLength) + userLength <= s->remainingLength() && s->trySkip(domainLength + userLength);
    }
    case 3: { // extended logon info
        uint16_t length = 0;
        uint32_t fields = 0;
        if (!s->tryReadFields(length, fields))
            return false;
        if (fields & 0x1) {
            uint32_t fieldLength = 0;
            if (!s->tryReadUInt32(fieldLength))
                return false;
            NLog(kTag, rdp, kNLogDebug, "reading server auto reconnect cookie");
            uint8_t cookie[28];
            if (!s->tryReadBytes(cookie, 28))
                return false;
            std::memcpy(rdp->settings->serverAutoReconnectCookie->bytes, cookie, 28);
            const uint32_t cookieLength = uint32_t(cookie[0]) | uint32_t(cookie[1]) << 8 | uint32_t(cookie[2]) << 16
                | uint32_t(cookie[3]) << 24;
            if (cookieLength != 28) {
                NLog(kTag, rdp, kNLogDebug, "ServerAutoReconnectCookie.cbLen != 28");
                crypto_cleanse(cookie, sizeof(cookie));
                return false;
            }
            crypto_cleanse(cookie, sizeof(cookie));
        }
        if (fields & 0x2) {
            uint32_t fieldLength = 0, errorType = 0, errorData = 0;
            if (!s->tryReadFields(fieldLength, errorType, errorData))
                return false;
            if (rdp->onLogonError)
                rdp->onLogonError(errorType, errorData);
        }
        return s->trySkip(570);
    }
    default:
        return true;
    }
}
