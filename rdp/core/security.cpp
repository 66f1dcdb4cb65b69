/*
 * Derives the session keys of RDP's own encryption from the two 32-byte randoms, then encrypts,
 * signs, decrypts and checks packets with them. security_establish_keys fills one RdpSecurity,
 * choosing either RC4 with an MD5/SHA-1 checksum or, for FIPS, triple DES with HMAC-SHA1.
 * security_wrap and security_unwrap are the packet-level entry points and call the signing and
 * cipher functions in the order the counters need. The ciphers and counters live in that object
 * and advance with each packet, so packets must be handled one by one in the order they travel.
 */
#include "rdp/core/security.h"

#include <cstring>

namespace {

// Fixed filler hashed between the key and the data, 40 bytes in the SHA-1 round and 48 in the MD5
// round. The packet checksum and the key update both use these pads, and the other side must use
// the same lengths.
const uint8_t kPad1[40] = { 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36 };
const uint8_t kPad2[48] = { 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
    0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
    0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C };

// 40 and 56-bit keys keep the low bytes of the first 64 bits behind a fixed salt.
void reduceKey(uint8_t* key, uint32_t method)
{
    // All sizes are whole bytes of an 8-byte key: three salt bytes leave 5 bytes, or 40 bits, of
    // secret, and one leaves 7 bytes, or 56 bits. A 128-bit key is left alone.
    if (method == ENCRYPTION_METHOD_40BIT) {
        key[0] = 0xD1;
        key[1] = 0x26;
        key[2] = 0x9E;
    } else if (method == ENCRYPTION_METHOD_56BIT) {
        key[0] = 0xD1;
    }
}

// Turns a 16-byte slice of key material into an RC4 key by MD5 over the slice, the client random
// and the server random, in that order.
void finalHash(const uint8_t key[16], const uint8_t* clientRandom, const uint8_t* serverRandom, uint8_t out[16])
{
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), key, 16);
    crypto_md5_update(md5.get(), clientRandom, 32);
    crypto_md5_update(md5.get(), serverRandom, 32);
    crypto_md5_final(md5.get(), out);
}

// SHA-1 over the parts as if they were joined end to end, so their order matters to the result.
bool sha1Of(std::initializer_list<std::pair<const uint8_t*, size_t>> parts, uint8_t out[20])
{
    auto sha = crypto_sha1_init();
    if (!sha)
        return false;
    for (auto [data, length] : parts)
        if (!crypto_sha1_update(sha.get(), data, length))
            return false;
    return crypto_sha1_final(sha.get(), out);
}

} // namespace

void security_fips_expand_key(const uint8_t digest[20], uint8_t out[24])
{
    // The 168 bits run from each byte's lowest bit up: seven of them fill the low bits of each key byte, whose
    // top bit stays clear; the lowest bit, which DES ignores, then takes the byte's odd parity.
    uint8_t bits[21];
    std::memcpy(bits, digest, 20);
    // Twenty digest bytes are 160 bits, 8 short of the 24 * 7 = 168 needed, so the first byte is
    // used again at the end.
    bits[20] = digest[0];
    for (int i = 0; i < 24; ++i) {
        const int bit = i * 7;
        const int byte = bit / 8, shift = bit % 8;
        // Seven bits may straddle two bytes, so two are joined before shifting. For i = 1 the
        // shift is 7: the top bit of byte 0 and the low six bits of byte 1. For i = 23 the
        // position is bit 161, in byte 20, which has no successor, and zero stands in.
        const uint16_t pair = uint16_t(bits[byte] | (byte + 1 < 21 ? bits[byte + 1] << 8 : 0));
        uint8_t value = uint8_t((pair >> shift) & 0x7F);
        // An even number of ones in the upper seven bits sets the lowest bit: 0x7F keeps 0x7E with
        // six ones and becomes 0x7F, and 0x00 becomes 0x01.
        value = uint8_t((value & 0xFE) | !(__builtin_popcount(value & 0xFE) & 1));
        out[i] = value;
    }
}

// Wipes all key bytes held in the object, including the initial keys kept for later updates.
RdpSecurity::~RdpSecurity()
{
    crypto_cleanse(macKey, sizeof(macKey));
    crypto_cleanse(encryptKey, sizeof(encryptKey));
    crypto_cleanse(decryptKey, sizeof(decryptKey));
    crypto_cleanse(encryptKeyInitial, sizeof(encryptKeyInitial));
    crypto_cleanse(decryptKeyInitial, sizeof(decryptKeyInitial));
    crypto_cleanse(fipsEncryptKey, sizeof(fipsEncryptKey));
    crypto_cleanse(fipsDecryptKey, sizeof(fipsDecryptKey));
    crypto_cleanse(fipsSignKey, sizeof(fipsSignKey));
}

// Computes MD5(secret, SHA1(input, secret, random1, random2)), the step from which both the master
// secret and the key block are built. Both randoms must be 32 bytes long. The input is a short
// label that makes each 16-byte result different.
void security_salted_hash(const uint8_t* secret, size_t secretLength, const uint8_t* input, size_t inputLength,
    const uint8_t* random1, const uint8_t* random2, uint8_t out[16])
{
    uint8_t sha[20];
    sha1Of({ { input, inputLength }, { secret, secretLength }, { random1, 32 }, { random2, 32 } }, sha);
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), secret, secretLength);
    crypto_md5_update(md5.get(), sha, sizeof(sha));
    crypto_md5_final(md5.get(), out);
    crypto_cleanse(sha, sizeof(sha));
}

// Builds the object for one connection, seen from the client: the encrypt keys are for what the
// client sends. Returns null for an unknown method, for no encryption, or when a cipher cannot be
// set up.
NSmartPtr<RdpSecurity> security_establish_keys(
    uint32_t method, bool saltedChecksum, const uint8_t clientRandom[32], const uint8_t serverRandom[32])
{
    auto security = nMake<RdpSecurity>();
    security->method = method;
    security->saltedChecksum = saltedChecksum;
    if (method == ENCRYPTION_METHOD_FIPS) {
        uint8_t encryptDigest[20], decryptDigest[20];
        // The second halves of the randoms make the sending key and the first halves the receiving
        // key. The signing key hashes both digests with the receiving one first; swapping any of
        // these would disagree with the server.
        if (!sha1Of({ { clientRandom + 16, 16 }, { serverRandom + 16, 16 } }, encryptDigest)
            || !sha1Of({ { clientRandom, 16 }, { serverRandom, 16 } }, decryptDigest)
            || !sha1Of({ { decryptDigest, 20 }, { encryptDigest, 20 } }, security->fipsSignKey))
            return nullptr;
        security_fips_expand_key(encryptDigest, security->fipsEncryptKey);
        security_fips_expand_key(decryptDigest, security->fipsDecryptKey);
        crypto_cleanse(encryptDigest, sizeof(encryptDigest));
        crypto_cleanse(decryptDigest, sizeof(decryptDigest));
        security->fipsEncrypt = crypto_des3_encrypt_init(security->fipsEncryptKey, kFipsIv);
        security->fipsDecrypt = crypto_des3_decrypt_init(security->fipsDecryptKey, kFipsIv);
        security->fipsHmac = crypto_hmac_new();
        if (!security->fipsEncrypt || !security->fipsDecrypt || !security->fipsHmac
            || !crypto_hmac_sha1_init(security->fipsHmac.get(), security->fipsSignKey, 20))
            return nullptr;
        return security;
    }
    if (method != ENCRYPTION_METHOD_40BIT && method != ENCRYPTION_METHOD_56BIT && method != ENCRYPTION_METHOD_128BIT)
        return nullptr;
    uint8_t preMaster[48], master[48], blob[48];
    // The first 24 bytes of each random form the 48-byte starting secret.
    std::memcpy(preMaster, clientRandom, 24);
    std::memcpy(preMaster + 24, serverRandom, 24);
    static const uint8_t kMasterLabels[3][3] = { { 'A' }, { 'B', 'B' }, { 'C', 'C', 'C' } };
    static const uint8_t kBlobLabels[3][3] = { { 'X' }, { 'Y', 'Y' }, { 'Z', 'Z', 'Z' } };
    // The labels "A", "BB" and "CCC" are i + 1 bytes long, and each round fills the next 16 bytes
    // of the 48.
    for (size_t i = 0; i < 3; ++i)
        security_salted_hash(preMaster, 48, kMasterLabels[i], i + 1, clientRandom, serverRandom, master + 16 * i);
    for (size_t i = 0; i < 3; ++i)
        security_salted_hash(master, 48, kBlobLabels[i], i + 1, clientRandom, serverRandom, blob + 16 * i);
    // The key block is cut in three: bytes 0 to 15 for the checksum, 16 to 31 for receiving, 32 to
    // 47 for sending. The checksum key is used as it is, while the other two are hashed once more.
    std::memcpy(security->macKey, blob, 16);
    finalHash(blob + 16, clientRandom, serverRandom, security->decryptKey);
    finalHash(blob + 32, clientRandom, serverRandom, security->encryptKey);
    crypto_cleanse(preMaster, sizeof(preMaster));
    crypto_cleanse(master, sizeof(master));
    crypto_cleanse(blob, sizeof(blob));
    // The 40 and 56-bit methods both run RC4 with 8 key bytes; they differ in how many of those
    // reduceKey overwrites.
    security->rc4KeyLength = method == ENCRYPTION_METHOD_128BIT ? 16 : 8;
    reduceKey(security->macKey, method);
    reduceKey(security->decryptKey, method);
    reduceKey(security->encryptKey, method);
    // The copies are taken after the reduction, because security_update_key starts from the
    // reduced key.
    std::memcpy(security->encryptKeyInitial, security->encryptKey, 16);
    std::memcpy(security->decryptKeyInitial, security->decryptKey, 16);
    security->rc4Encrypt = crypto_rc4_init(security->encryptKey, security->rc4KeyLength);
    security->rc4Decrypt = crypto_rc4_init(security->decryptKey, security->rc4KeyLength);
    if (!security->rc4Encrypt || !security->rc4Decrypt)
        return nullptr;
    return security;
}

// The checksum is the first 8 bytes of MD5(key, pad2, SHA1(key, pad1, length, data)), over the
// plain data. The length enters as four little-endian bytes, so 300 becomes 2C 01 00 00. With
// salted set, the packet counter is hashed last, and equal packets then get different checksums.
void security_mac_signature(
    RdpSecurity* security, const uint8_t* data, size_t length, bool salted, uint32_t count, uint8_t out[8])
{
    const size_t keyLength = security->rc4KeyLength;
    uint8_t lengthBytes[4] = { uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24) };
    uint8_t countBytes[4] = { uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24) };
    uint8_t sha[20];
    auto sha1 = crypto_sha1_init();
    crypto_sha1_update(sha1.get(), security->macKey, keyLength);
    crypto_sha1_update(sha1.get(), kPad1, sizeof(kPad1));
    crypto_sha1_update(sha1.get(), lengthBytes, 4);
    crypto_sha1_update(sha1.get(), data, length);
    if (salted)
        crypto_sha1_update(sha1.get(), countBytes, 4);
    crypto_sha1_final(sha1.get(), sha);
    uint8_t md5[16];
    auto md5Context = crypto_md5_init();
    crypto_md5_update(md5Context.get(), security->macKey, keyLength);
    crypto_md5_update(md5Context.get(), kPad2, sizeof(kPad2));
    crypto_md5_update(md5Context.get(), sha, sizeof(sha));
    crypto_md5_final(md5Context.get(), md5);
    std::memcpy(out, md5, 8);
}

// Makes the next key from the initial and the current one: the two hash rounds give a temporary
// key, which then encrypts itself with RC4 to become the new current key. The initial key is not
// changed. The caller must set up its RC4 state again afterwards.
bool security_update_key(const uint8_t* initialKey, uint8_t* currentKey, size_t keyLength, uint32_t method)
{
    uint8_t sha[20];
    auto sha1 = crypto_sha1_init();
    crypto_sha1_update(sha1.get(), initialKey, keyLength);
    crypto_sha1_update(sha1.get(), kPad1, sizeof(kPad1));
    crypto_sha1_update(sha1.get(), currentKey, keyLength);
    crypto_sha1_final(sha1.get(), sha);
    uint8_t temp[16];
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), initialKey, keyLength);
    crypto_md5_update(md5.get(), kPad2, sizeof(kPad2));
    crypto_md5_update(md5.get(), sha, sizeof(sha));
    crypto_md5_final(md5.get(), temp);
    auto rc4 = crypto_rc4_init(temp, keyLength);
    if (!rc4)
        return false;
    crypto_rc4(rc4.get(), keyLength, temp, currentKey);
    // RC4 has overwritten the fixed salt bytes, so the shorter methods need them put back.
    reduceKey(currentKey, method);
    crypto_cleanse(temp, sizeof(temp));
    crypto_cleanse(sha, sizeof(sha));
    return true;
}

bool security_encrypt(RdpSecurity* security, uint8_t* data, size_t length)
{
    // The test precedes the encryption, so one key serves 4096 packets and the next packet is the
    // first under the new one. The peer must change at the same packet, or everything after it is
    // garbled.
    if (security->encryptUseCount == 4096) {
        if (!security_update_key(
                security->encryptKeyInitial, security->encryptKey, security->rc4KeyLength, security->method))
            return false;
        security->rc4Encrypt = crypto_rc4_init(security->encryptKey, security->rc4KeyLength);
        // Only the per-key count starts again; encryptCount runs on, since the salted checksum
        // uses it across key changes.
        security->encryptUseCount = 0;
    }
    crypto_rc4(security->rc4Encrypt.get(), length, data, data);
    ++security->encryptUseCount;
    ++security->encryptCount;
    return true;
}

bool security_decrypt(RdpSecurity* security, uint8_t* data, size_t length)
{
    // Mirrors security_encrypt with its own key, cipher and counters, so the two directions change
    // keys independently.
    if (security->decryptUseCount == 4096) {
        if (!security_update_key(
                security->decryptKeyInitial, security->decryptKey, security->rc4KeyLength, security->method))
            return false;
        security->rc4Decrypt = crypto_rc4_init(security->decryptKey, security->rc4KeyLength);
        security->decryptUseCount = 0;
    }
    crypto_rc4(security->rc4Decrypt.get(), length, data, data);
    ++security->decryptUseCount;
    ++security->decryptCount;
    return true;
}

// Pads with zeros to whole 8-byte blocks and encrypts in place, so the buffer needs up to 7 spare
// bytes behind length. A length of 13 becomes 16 with a padding of 3; a length of 16 gets none.
bool security_fips_encrypt(RdpSecurity* security, uint8_t* data, size_t length, uint8_t* padding)
{
    const size_t padded = (length + 7) & ~size_t(7);
    *padding = uint8_t(padded - length);
    std::memset(data + length, 0, padded - length);
    if (!crypto_des3_encrypt(security->fipsEncrypt.get(), padded, data, data))
        return false;
    ++security->encryptCount;
    return true;
}

bool security_fips_decrypt(RdpSecurity* security, uint8_t* data, size_t length)
{
    if (!crypto_des3_decrypt(security->fipsDecrypt.get(), length, data, data))
        return false;
    ++security->decryptCount;
    return true;
}

// Signs the plain data without its padding, followed by the counter in little-endian order, and
// keeps the first 8 of the 20 HMAC bytes.
void security_fips_signature(RdpSecurity* security, const uint8_t* data, size_t length, uint32_t count, uint8_t out[8])
{
    uint8_t countBytes[4] = { uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24) };
    uint8_t mac[20] = {};
    crypto_hmac_update(security->fipsHmac.get(), data, length);
    crypto_hmac_update(security->fipsHmac.get(), countBytes, 4);
    crypto_hmac_final(security->fipsHmac.get(), mac, sizeof(mac));
    std::memcpy(out, mac, 8);
}

// Builds the security header, the checksum and the body in out, replacing what it held. Without
// encryption the payload follows the 4-byte header unchanged.
bool security_wrap(
    RdpSecurity* security, uint16_t flags, const uint8_t* payload, size_t length, std::vector<uint8_t>& out)
{
    const bool encrypt = security != nullptr && security->method != ENCRYPTION_METHOD_NONE;
    if (encrypt) {
        flags |= SEC_ENCRYPT;
        // The salted checksum flag belongs to the RC4 methods; the FIPS signature includes the
        // counter in any case.
        if (security->saltedChecksum && security->method != ENCRYPTION_METHOD_FIPS)
            flags |= SEC_SECURE_CHECKSUM;
    }
    out.clear();
    out.push_back(uint8_t(flags));
    out.push_back(uint8_t(flags >> 8));
    out.push_back(0);
    out.push_back(0);
    if (!encrypt) {
        out.insert(out.end(), payload, payload + length);
        return true;
    }
    if (security->method == ENCRYPTION_METHOD_FIPS) {
        const size_t header = out.size();
        // Room for 4 bytes of FIPS header, 8 of signature, the payload and its padding; the
        // surplus is cut off below once the padding is known.
        out.resize(header + 4 + 8 + length + 8);
        uint8_t* mac = out.data() + header + 4;
        uint8_t* body = mac + 8;
        // Signing must come before encrypting: it needs the plain payload and the counter that the
        // encryption then raises.
        security_fips_signature(security, payload, length, security->encryptCount, mac);
        std::memcpy(body, payload, length);
        uint8_t padding = 0;
        if (!security_fips_encrypt(security, body, length, &padding))
            return false;
        out[header] = 0x10; // header length 16, version 1
        out[header + 1] = 0;
        out[header + 2] = 1;
        out[header + 3] = padding;
        // For 13 payload bytes the packet ends at 4 + 12 + 13 + 3 = 32.
        out.resize(header + 12 + length + padding);
        return true;
    }
    const size_t header = out.size();
    out.resize(header + 8 + length);
    security_mac_signature(
        security, payload, length, (flags & SEC_SECURE_CHECKSUM) != 0, security->encryptCount, out.data() + header);
    std::memcpy(out.data() + header + 8, payload, length);
    return security_encrypt(security, out.data() + header + 8, length);
}

// Decrypts in place and reports where the body lies inside data. The offset and length are set
// only on success, but flags is set as soon as the header has been read.
bool security_unwrap(
    RdpSecurity* security, uint8_t* data, size_t length, uint16_t* flags, size_t* bodyOffset, size_t* bodyLength)
{
    if (length < 4)
        return false;
    *flags = uint16_t(data[0] | data[1] << 8);
    if (!(*flags & SEC_ENCRYPT)) {
        *bodyOffset = 4;
        *bodyLength = length - 4;
        return true;
    }
    // An encrypted packet without keys to open it is refused.
    if (security == nullptr || security->method == ENCRYPTION_METHOD_NONE)
        return false;
    uint8_t expected[8];
    if (security->method == ENCRYPTION_METHOD_FIPS) {
        if (length < 16 || data[4] != 0x10 || data[5] != 0 || data[6] != 1)
            return false;
        const size_t padding = data[7];
        uint8_t* body = data + 16;
        const size_t encrypted = length - 16;
        // The sizes are checked before decrypting, so a malformed packet does not advance the
        // cipher, and the subtraction below cannot wrap.
        if (encrypted % 8 != 0 || padding > 8 || padding > encrypted
            || !security_fips_decrypt(security, body, encrypted))
            return false;
        const size_t plain = encrypted - padding;
        // Decryption has already raised the counter, so one is taken off to get the number the
        // sender signed with: 0 for the first packet.
        security_fips_signature(security, body, plain, security->decryptCount - 1, expected);
        if (std::memcmp(expected, data + 8, 8) != 0)
            return false;
        *bodyOffset = 16;
        *bodyLength = plain;
        return true;
    }
    if (length < 12)
        return false;
    uint8_t* body = data + 12;
    const size_t plain = length - 12;
    // From here the cipher and counters have moved on, even if the checksum then fails.
    if (!security_decrypt(security, body, plain))
        return false;
    // Whether the counter is part of the checksum follows the packet's own flag, not the
    // saltedChecksum setting used for sending.
    security_mac_signature(
        security, body, plain, (*flags & SEC_SECURE_CHECKSUM) != 0, security->decryptCount - 1, expected);
    if (std::memcmp(expected, data + 4, 8) != 0)
        return false;
    *bodyOffset = 12;
    *bodyLength = plain;
    return true;
}
