#include "rdp/core/license.h"

#include <cstring>
#include <string>

#include "CvShared/core/NLogger.h"
#include "rdp/core/certificate.h"
#include "rdp/core/connection.h"
#include "rdp/core/crypto.h"
#include "rdp/core/settings.h"
#include "rdp/core/wire.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "license";

using Bytes = std::vector<uint8_t>;

using rdp_wire::le16;
using rdp_wire::le32;

void blob(Bytes& b, uint16_t type, const uint8_t* data, size_t length)
{
    le16(b, type);
    le16(b, uint16_t(length));
    b.insert(b.end(), data, data + length);
}

// A licensing binary blob of the stream: its bytes, or false when its length passes the PDU.
bool readBlob(wStream* s, uint16_t* type, const uint8_t** data, uint16_t* length)
{
    if (!s->tryReadFields(*type, *length))
        return false;
    *data = s->tryTake(*length);
    return *data != nullptr;
}

void saltedHash(const uint8_t* secret, size_t secretLength, const char* label, const uint8_t* random1,
    const uint8_t* random2, uint8_t out[16])
{
    uint8_t sha[20];
    auto sha1 = crypto_sha1_init();
    crypto_sha1_update(sha1.get(), label, std::strlen(label));
    crypto_sha1_update(sha1.get(), secret, secretLength);
    crypto_sha1_update(sha1.get(), random1, 32);
    crypto_sha1_update(sha1.get(), random2, 32);
    crypto_sha1_final(sha1.get(), sha);
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), secret, secretLength);
    crypto_md5_update(md5.get(), sha, sizeof(sha));
    crypto_md5_final(md5.get(), out);
    crypto_cleanse(sha, sizeof(sha));
}

bool sendLicensePdu(RdpCoreConnection* rdp, uint8_t type, const Bytes& body)
{
    Bytes pdu;
    pdu.push_back(type);
    pdu.push_back(0x83); // version 3, extended errors supported
    le16(pdu, uint16_t(body.size() + 4));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return rdp_send_on_channel(rdp, MCS_GLOBAL_CHANNEL_ID, SEC_LICENSE_PKT, pdu.data(), pdu.size());
}

// The hardware id of this client: the platform id and 16 bytes from its name, the same on every connection.
void hardwareId(const rdpSettings* settings, uint8_t out[20])
{
    std::memset(out, 0, 20);
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0x01;
    out[3] = 0x04;
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), settings->clientHostName, std::strlen(settings->clientHostName));
    crypto_md5_final(md5.get(), out + 4);
}

int recvLicenseRequest(RdpCoreConnection* rdp, RdpLicense* license, wStream* s)
{
    if (!s->tryReadBytes(license->serverRandom, 32))
        return -1;
    // Product info: version, company name, product id.
    uint32_t version = 0, companyLength = 0, productLength = 0;
    if (!s->tryReadFields(version, companyLength) || !s->trySkip(companyLength) || !s->tryReadUInt32(productLength)
        || !s->trySkip(productLength))
        return -1;
    uint16_t type = 0, length = 0;
    const uint8_t* data = nullptr;
    if (!readBlob(s, &type, &data, &length)) // key exchange list
        return -1;
    if (!readBlob(s, &type, &data, &length)) // server certificate
        return -1;
    rdpCertificate* certificate = nullptr;
    if (length > 0) {
        certificate = certificate_new();
        if (certificate == nullptr || !certificate_read_server_certificate(certificate, data, length)) {
            certificate_free(certificate);
            return -1;
        }
    }
    const rdpCertificate* key = certificate != nullptr ? certificate : rdp->settings->serverCertificate;
    if (!certificate_has_key(key)) {
        certificate_free(certificate);
        NLog(kTag, rdp, kNLogDebug, "no server key for the premaster secret");
        return -1;
    }
    if (!crypto_nonce(license->clientRandom, 32) || !crypto_nonce(license->premasterSecret, 48)) {
        certificate_free(certificate);
        return -1;
    }
    license_generate_keys(license);
    const rdpCertInfo& info = key->cert_info;
    Bytes encrypted(info.ModulusLength + 8, 0);
    int written = crypto_rsa_public_encrypt(
        license->premasterSecret, 48, info.ModulusLength, info.Modulus, info.exponent, encrypted.data());
    certificate_free(certificate);
    if (written < 0)
        return -1;

    const rdpSettings* settings = rdp->settings;
    std::string user = settings->username != nullptr ? settings->username : "";
    std::string machine = settings->clientHostName;
    Bytes body;
    le32(body, 1); // RSA key exchange
    le32(body, 0x04010000); // platform: Windows NT, our own client image
    body.insert(body.end(), license->clientRandom, license->clientRandom + 32);
    blob(body, 0x0002, encrypted.data(), encrypted.size());
    blob(body, 0x000F, reinterpret_cast<const uint8_t*>(user.c_str()), user.size() + 1);
    blob(body, 0x0010, reinterpret_cast<const uint8_t*>(machine.c_str()), machine.size() + 1);
    license->state = LICENSE_STATE_PROCESS;
    return sendLicensePdu(rdp, NEW_LICENSE_REQUEST, body) ? 0 : -1;
}

int recvPlatformChallenge(RdpCoreConnection* rdp, RdpLicense* license, wStream* s)
{
    uint32_t connectFlags = 0;
    uint16_t type = 0, length = 0;
    const uint8_t* data = nullptr;
    uint8_t mac[16];
    if (!s->tryReadUInt32(connectFlags) || !readBlob(s, &type, &data, &length) || !s->tryReadBytes(mac, 16))
        return -1;
    Bytes challenge(data, data + length);
    auto rc4 = crypto_rc4_init(license->licensingEncryptionKey, 16);
    if (!rc4)
        return -1;
    crypto_rc4(rc4.get(), challenge.size(), challenge.data(), challenge.data());
    uint8_t expected[16];
    license_mac(license->macSaltKey, challenge.data(), challenge.size(), expected);
    if (std::memcmp(expected, mac, 16) != 0) {
        NLog(kTag, rdp, kNLogDebug, "platform challenge MAC mismatch");
        return -1;
    }
    Bytes response;
    le16(response, 0x0100); // version
    le16(response, 0x0100); // client type: Win32
    le16(response, 0x0003); // licence detail: the whole chain
    le16(response, uint16_t(challenge.size()));
    response.insert(response.end(), challenge.begin(), challenge.end());
    uint8_t hwid[20];
    hardwareId(rdp->settings, hwid);
    Bytes signedData = response;
    signedData.insert(signedData.end(), hwid, hwid + 20);
    uint8_t responseMac[16];
    license_mac(license->macSaltKey, signedData.data(), signedData.size(), responseMac);
    Bytes encryptedResponse = response;
    Bytes encryptedHwid(hwid, hwid + 20);
    auto rc4Response = crypto_rc4_init(license->licensingEncryptionKey, 16);
    crypto_rc4(rc4Response.get(), encryptedResponse.size(), encryptedResponse.data(), encryptedResponse.data());
    auto rc4Hwid = crypto_rc4_init(license->licensingEncryptionKey, 16);
    crypto_rc4(rc4Hwid.get(), encryptedHwid.size(), encryptedHwid.data(), encryptedHwid.data());
    Bytes body;
    blob(body, 0x0009, encryptedResponse.data(), encryptedResponse.size());
    blob(body, 0x0009, encryptedHwid.data(), encryptedHwid.size());
    body.insert(body.end(), responseMac, responseMac + 16);
    return sendLicensePdu(rdp, PLATFORM_CHALLENGE_RESPONSE, body) ? 0 : -1;
}

int recvErrorAlert(RdpCoreConnection* rdp, RdpLicense* license, wStream* s)
{
    uint32_t code = 0, transition = 0;
    if (!s->tryReadFields(code, transition))
        return -1;
    license->errorCode = code;
    if (code == STATUS_VALID_CLIENT) {
        license->state = LICENSE_STATE_COMPLETED;
        return 0;
    }
    NLog(kTag, rdp, kNLogDebug, "license error alert 0x%08x transition %u", code, transition);
    license->state = LICENSE_STATE_ABORTED;
    return 0;
}

} // namespace

RdpLicense::~RdpLicense()
{
    crypto_cleanse(premasterSecret, sizeof(premasterSecret));
    crypto_cleanse(macSaltKey, sizeof(macSaltKey));
    crypto_cleanse(licensingEncryptionKey, sizeof(licensingEncryptionKey));
}

void license_generate_keys(RdpLicense* license)
{
    uint8_t master[48], blobKeys[48];
    const char* labels[3] = { "A", "BB", "CCC" };
    for (int i = 0; i < 3; ++i)
        saltedHash(
            license->premasterSecret, 48, labels[i], license->clientRandom, license->serverRandom, master + 16 * i);
    for (int i = 0; i < 3; ++i)
        saltedHash(master, 48, labels[i], license->serverRandom, license->clientRandom, blobKeys + 16 * i);
    std::memcpy(license->macSaltKey, blobKeys, 16);
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), blobKeys + 16, 16);
    crypto_md5_update(md5.get(), license->clientRandom, 32);
    crypto_md5_update(md5.get(), license->serverRandom, 32);
    crypto_md5_final(md5.get(), license->licensingEncryptionKey);
    crypto_cleanse(master, sizeof(master));
    crypto_cleanse(blobKeys, sizeof(blobKeys));
}

void license_mac(const uint8_t key[16], const uint8_t* data, size_t length, uint8_t out[16])
{
    static const uint8_t pad1[40] = { 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
        0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
        0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36 };
    uint8_t pad2[48];
    std::memset(pad2, 0x5C, sizeof(pad2));
    uint8_t lengthBytes[4] = { uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24) };
    uint8_t sha[20];
    auto sha1 = crypto_sha1_init();
    crypto_sha1_update(sha1.get(), key, 16);
    crypto_sha1_update(sha1.get(), pad1, sizeof(pad1));
    crypto_sha1_update(sha1.get(), lengthBytes, 4);
    crypto_sha1_update(sha1.get(), data, length);
    crypto_sha1_final(sha1.get(), sha);
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), key, 16);
    crypto_md5_update(md5.get(), pad2, sizeof(pad2));
    crypto_md5_update(md5.get(), sha, sizeof(sha));
    crypto_md5_final(md5.get(), out);
}

int license_recv(RdpCoreConnection* rdp, const uint8_t* data, size_t length, uint16_t securityFlags)
{
    if (!rdp->license)
        rdp->license = nMake<RdpLicense>();
    RdpLicense* license = rdp->license.get();
    if (!(securityFlags & SEC_LICENSE_PKT))
        return -1;
    license->encryptToServer = (securityFlags & SEC_LICENSE_ENCRYPT_CS) != 0;
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(data), length, false);
    uint8_t type = 0, flags = 0;
    uint16_t size = 0;
    if (!s->tryReadFields(type, flags, size) || size < 4 || size > length)
        return -1;
    s->setLength(size);
    switch (type) {
    case LICENSE_REQUEST:
        return recvLicenseRequest(rdp, license, s.get());
    case PLATFORM_CHALLENGE:
        return recvPlatformChallenge(rdp, license, s.get());
    case NEW_LICENSE:
    case UPGRADE_LICENSE:
        // The licence itself is not kept: the next connection asks for a new one.
        license->state = LICENSE_STATE_COMPLETED;
        return 0;
    case ERROR_ALERT:
        return recvErrorAlert(rdp, license, s.get());
    default:
        NLog(kTag, rdp, kNLogDebug, "unknown license message 0x%02x", type);
        return -1;
    }
}
