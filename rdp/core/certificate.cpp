#include "rdp/core/certificate.h"

#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/core/ber.h"
#include "rdp/core/crypto.h"
#include "rdp/portability/StringShims.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "certificate";

void logLine(const char* format)
{
    NLog(kTag, nullptr, kNLogDebug, "%s", format);
}

} // namespace

const uint8_t kTerminalServicesModulus[64] = { 0x3d, 0x3a, 0x5e, 0xbd, 0x72, 0x43, 0x3e, 0xc9, 0x4d, 0xbb, 0xc1, 0x1e,
    0x4a, 0xba, 0x5f, 0xcb, 0x3e, 0x88, 0x20, 0x87, 0xef, 0xf5, 0xc1, 0xe2, 0xd7, 0xb7, 0x6b, 0x9a, 0xf2, 0x52, 0x45,
    0x95, 0xce, 0x63, 0x65, 0x6b, 0x58, 0x3a, 0xfe, 0xef, 0x7c, 0xe7, 0xbf, 0xfe, 0x3d, 0xf6, 0x5c, 0x7d, 0x6c, 0x5e,
    0x06, 0x09, 0x1a, 0xf5, 0x61, 0xbb, 0x20, 0x93, 0x09, 0x5f, 0x05, 0x6d, 0xea, 0x87 };
const uint8_t kTerminalServicesExponent[4] = { 0x5b, 0x7b, 0x88, 0xc0 };

rdpCertificate* certificate_new()
{
    return static_cast<rdpCertificate*>(std::calloc(1, sizeof(rdpCertificate)));
}

void certificate_free(rdpCertificate* certificate)
{
    if (certificate == nullptr)
        return;
    certificate_free_x509_certificate_chain(certificate->x509_cert_chain);
    std::free(certificate->cert_info.Modulus);
    std::free(certificate);
}

rdpX509CertChain* certificate_new_x509_certificate_chain(uint32_t count)
{
    if (count > kCertificateChainMaximum)
        return nullptr;
    auto* chain = static_cast<rdpX509CertChain*>(std::calloc(1, sizeof(rdpX509CertChain)));
    if (chain == nullptr)
        return nullptr;
    chain->count = count;
    if (count != 0) {
        chain->array = static_cast<rdpCertBlob*>(std::calloc(count, sizeof(rdpCertBlob)));
        if (chain->array == nullptr) {
            std::free(chain);
            return nullptr;
        }
    }
    return chain;
}

void certificate_free_x509_certificate_chain(rdpX509CertChain* chain)
{
    if (chain == nullptr)
        return;
    for (uint32_t i = 0; i < chain->count; ++i)
        std::free(chain->array[i].data);
    std::free(chain->array);
    std::free(chain);
}

bool certificate_has_key(const rdpCertificate* certificate)
{
    return certificate != nullptr && certificate->cert_info.Modulus != nullptr
        && certificate->cert_info.ModulusLength != 0;
}

bool certificate_key_digest(const rdpCertificate* certificate, uint8_t digest[20])
{
    if (!certificate_has_key(certificate))
        return false;
    auto sha = crypto_sha1_init();
    return sha && crypto_sha1_update(sha.get(), certificate->cert_info.Modulus, certificate->cert_info.ModulusLength)
        && crypto_sha1_update(sha.get(), certificate->cert_info.exponent, 4) && crypto_sha1_final(sha.get(), digest);
}

bool certificate_read_server_certificate(rdpCertificate* certificate, const uint8_t* data, size_t length)
{
    if (length < 4)
        return true;
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(data), length, false);
    uint32_t version = s->readUInt32();
    switch (version & 0x7FFFFFFF) {
    case 1:
        return certificate_read_server_proprietary_certificate(certificate, s.get());
    case 2:
        return certificate_read_server_x509_certificate_chain(certificate, s.get());
    default:
        NLog(kTag, nullptr, kNLogDebug, "invalid certificate chain version:%d\n", int(version & 0x7FFFFFFF));
        return false;
    }
}

bool certificate_read_server_proprietary_certificate(rdpCertificate* certificate, wStream* s)
{
    const uint8_t* start = s->pointer() - 4;
    if (s->remainingLength() < 12)
        return false;
    uint32_t sigAlgId = s->readUInt32();
    uint32_t keyAlgId = s->readUInt32();
    if (sigAlgId != 1 || keyAlgId != 1) {
        logLine("certificate_read_server_proprietary_certificate: parse error 1\n");
        return false;
    }
    uint16_t blobType = s->readUInt16();
    if (blobType != 6) {
        logLine("certificate_read_server_proprietary_certificate: parse error 2\n");
        return false;
    }
    uint16_t blobLength = s->readUInt16();
    if (blobLength > s->remainingLength() || s->remainingLength() < 20) {
        logLine("certificate_read_server_proprietary_certificate: parse error 3\n");
        return false;
    }
    const uint8_t* blob = s->pointer();
    uint32_t magic = s->readUInt32();
    if (magic != 0x31415352) {
        logLine("gcc_process_server_public_key: magic error\n");
        logLine("certificate_read_server_proprietary_certificate: parse error 3\n");
        return false;
    }
    uint32_t keyLength = s->readUInt32();
    s->seek(8); // bitlen, datalen
    uint8_t exponent[4];
    s->readBytes(exponent, 4);
    // The key must lie inside the blob, and the blob must hold it with its padding.
    if (keyLength < 8 || keyLength - 8 > s->remainingLength() || size_t(keyLength) + 12 > blobLength) {
        logLine("certificate_read_server_proprietary_certificate: parse error 3\n");
        return false;
    }
    uint32_t modulusLength = keyLength - 8;
    auto* modulus = static_cast<uint8_t*>(std::malloc(modulusLength != 0 ? modulusLength : 1));
    if (modulus == nullptr)
        return false;
    s->readBytes(modulus, modulusLength);
    std::free(certificate->cert_info.Modulus);
    certificate->cert_info.Modulus = modulus;
    certificate->cert_info.ModulusLength = modulusLength;
    std::memcpy(certificate->cert_info.exponent, exponent, 4);
    s->setPosition(size_t(blob - s->buffer()) + blobLength);
    size_t signedLength = size_t(s->pointer() - start);
    if (s->remainingLength() < 4)
        return false;
    uint16_t signatureType = s->readUInt16();
    if (signatureType != 8) {
        logLine("certificate_read_server_proprietary_certificate: parse error 4\n");
        return false;
    }
    uint16_t signatureLength = s->readUInt16();
    if (signatureLength > s->remainingLength())
        return false;
    if (signatureLength != 72) {
        NLog(kTag, nullptr, kNLogDebug,
            "certificate_process_server_public_signature: invalid signature length (got %d, expected %d)\n",
            int(signatureLength), 72);
        return false;
    }
    return certificate_process_server_public_signature(start, signedLength, s);
}

bool certificate_process_server_public_signature(const uint8_t* signedData, size_t signedLength, wStream* s)
{
    if (!s->require(72))
        return false;
    uint8_t digest[CRYPTO_MD5_DIGEST_LENGTH];
    auto md5 = crypto_md5_init();
    if (!md5)
        return false;
    crypto_md5_update(md5.get(), signedData, signedLength);
    crypto_md5_final(md5.get(), digest);
    uint8_t signature[72];
    s->readBytes(signature, 72);
    bool valid = true;
    for (int i = 64; i < 72; ++i)
        valid = valid && signature[i] == 0;
    uint8_t plain[64] = {};
    if (crypto_rsa_public_decrypt(signature, 64, 64, kTerminalServicesModulus, kTerminalServicesExponent, plain) != 64)
        valid = false;
    valid = valid && std::memcmp(plain, digest, 16) == 0 && plain[16] == 0 && plain[62] == 1;
    for (int i = 17; i < 62; ++i)
        valid = valid && plain[i] == 0xFF;
    if (!valid)
        logLine("certificate_process_server_public_signature: invalid signature\n");
    return valid;
}

bool certificate_read_server_x509_certificate_chain(rdpCertificate* certificate, wStream* s)
{
    uint32_t count = 0;
    if (!s->tryReadUInt32(count))
        return false;
    // The count steers an allocation: bounded, and no larger than the bytes could hold.
    if (count > kCertificateChainMaximum || size_t(count) * 4 > s->remainingLength()) {
        NLog(kTag, nullptr, kNLogDebug, "certificate chain of %u blobs refused\n", count);
        return false;
    }
    certificate_free_x509_certificate_chain(certificate->x509_cert_chain);
    certificate->x509_cert_chain = certificate_new_x509_certificate_chain(count);
    if (certificate->x509_cert_chain == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!s->tryReadUInt32(length) || length > s->remainingLength())
            return false;
        rdpCertBlob& blob = certificate->x509_cert_chain->array[i];
        blob.data = static_cast<uint8_t*>(std::malloc(length != 0 ? length : 1));
        if (blob.data == nullptr)
            return false;
        blob.length = length;
        s->readBytes(blob.data, length);
        uint32_t remaining = count - i;
        if (remaining == 1) {
            rdpCertInfo info = {};
            if (!certificate_read_x509_certificate(&blob, &info))
                return false;
            std::free(certificate->cert_info.Modulus);
            certificate->cert_info = info;
        } else if (remaining == 2) {
            rdpCertInfo scratch = {};
            bool ok = certificate_read_x509_certificate(&blob, &scratch);
            std::free(scratch.Modulus);
            if (!ok) {
                logLine("failed to read License Server, content follows:\n");
                HexDump(blob.data, blob.length);
                return false;
            }
        }
    }
    return true;
}

bool certificate_read_x509_certificate(const rdpCertBlob* blob, rdpCertInfo* info)
{
    if (blob == nullptr || blob->data == nullptr)
        return false;
    auto s = wStream::wStreamWithBuffer(blob->data, blob->length, false);
    int index = 0;
    const char* part = "Certificate tag";
    size_t length = 0;
    uint8_t padding = 0;
    uint32_t version = 0;
    auto skipSequence = [&] {
        return ber_read_sequence_tag(s.get(), &length) && length <= s->remainingLength() && (s->seek(length), true);
    };
    auto fail = [&] {
        NLog(kTag, nullptr, kNLogDebug, "error reading when reading certificate: part=%s error=%d\n", part, index);
        return false;
    };
    if (!ber_read_sequence_tag(s.get(), &length))
        return fail();
    index = 1, part = "TBSCertificate";
    if (!ber_read_sequence_tag(s.get(), &length))
        return fail();
    index = 2, part = "Explicit Contextual Tag [0]";
    if (!ber_read_contextual_tag(s.get(), 0, &length, true))
        return fail();
    index = 3, part = "version";
    if (!ber_read_integer(s.get(), &version))
        return fail();
    index = 4, part = "CertificateSerialNumber";
    if (!ber_read_integer(s.get(), nullptr))
        return fail();
    const char* skipped[] = { "AlgorithmIdentifier", "Issuer Name", "Validity", "Subject Name" };
    for (const char* name : skipped) {
        ++index, part = name;
        if (!skipSequence())
            return fail();
    }
    index = 9, part = "SubjectPublicKeyInfo Tag";
    if (!ber_read_sequence_tag(s.get(), &length))
        return fail();
    index = 10, part = "subjectPublicKeyInfo::AlgorithmIdentifier";
    if (!skipSequence())
        return fail();
    index = 11, part = "subjectPublicKeyInfo::subjectPublicKey";
    if (!ber_read_bit_string(s.get(), &length, &padding))
        return fail();
    index = 12, part = "RSAPublicKey Tag";
    if (!ber_read_sequence_tag(s.get(), &length))
        return fail();
    index = 13, part = "modulusLength";
    size_t modulusLength = 0;
    if (!ber_read_integer_length(s.get(), &modulusLength))
        return fail();
    index = 14, part = "zero padding";
    while (true) {
        uint8_t byte = 0;
        if (modulusLength == 0 || !s->tryPeekUInt8(byte))
            return fail();
        if (byte != 0)
            break;
        s->seek(1);
        --modulusLength;
    }
    index = 15, part = "modulusLength";
    if (s->remainingLength() < modulusLength)
        return fail();
    const uint8_t* modulus = s->pointer();
    s->seek(modulusLength);
    index = 16, part = "modulus";
    size_t exponentLength = 0;
    if (!ber_read_integer_length(s.get(), &exponentLength))
        return fail();
    index = 17, part = "publicExponent length";
    if (exponentLength == 0 || exponentLength >= 5 || s->remainingLength() < exponentLength)
        return fail();
    auto* copy = static_cast<uint8_t*>(std::malloc(modulusLength));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, modulus, modulusLength);
    crypto_reverse(copy, modulusLength);
    std::memset(info->exponent, 0, 4);
    std::memcpy(info->exponent + 4 - exponentLength, s->pointer(), exponentLength);
    crypto_reverse(info->exponent, 4);
    info->Modulus = copy;
    info->ModulusLength = uint32_t(modulusLength);
    return true;
}
