// Standard RDP security on 16 KiB PDUs, ours against the same work done straight through OpenSSL's EVP in the
// same run: RC4-128 with the salted MAC (SHA-1 then MD5 over the key, pads, length, data and count) and FIPS
// (3DES-CBC with HMAC-SHA-1 over the data and count). Bytes per second are reported; the goal is within 1.2x.
#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <vector>

#include "rdp/core/security.h"

namespace {

constexpr size_t kPdu = 16384;

const uint8_t kClientRandom[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32 };
const uint8_t kServerRandom[32] = { 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
    11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 };

void ours(benchmark::State& state, uint32_t method)
{
    auto security = security_establish_keys(method, method != ENCRYPTION_METHOD_FIPS, kClientRandom, kServerRandom);
    std::vector<uint8_t> payload(kPdu, 0x5A), out;
    for (auto _ : state) {
        security_wrap(security.get(), 0, payload.data(), payload.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kPdu));
}

void BM_Rc4SaltedOurs(benchmark::State& state)
{
    ours(state, ENCRYPTION_METHOD_128BIT);
}

void BM_FipsOurs(benchmark::State& state)
{
    ours(state, ENCRYPTION_METHOD_FIPS);
}

void BM_Rc4SaltedEvp(benchmark::State& state)
{
    // RC4 lives in OpenSSL's legacy provider.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || standard == nullptr) {
        state.SkipWithError("no legacy provider");
        return;
    }
    uint8_t key[16] = { 7 }, mac[16] = { 9 }, pad1[40], pad2[48];
    std::memset(pad1, 0x36, sizeof(pad1));
    std::memset(pad2, 0x5C, sizeof(pad2));
    EVP_CIPHER_CTX* rc4 = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(rc4, EVP_rc4(), nullptr, key, nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::vector<uint8_t> payload(kPdu, 0x5A), out(kPdu + 12);
    uint32_t count = 0;
    for (auto _ : state) {
        uint8_t sha[20], md5[16];
        const uint32_t length = uint32_t(kPdu);
        unsigned int size = 0;
        EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
        EVP_DigestUpdate(md, mac, 16);
        EVP_DigestUpdate(md, pad1, sizeof(pad1));
        EVP_DigestUpdate(md, &length, 4);
        EVP_DigestUpdate(md, payload.data(), kPdu);
        EVP_DigestUpdate(md, &count, 4);
        EVP_DigestFinal_ex(md, sha, &size);
        EVP_DigestInit_ex(md, EVP_md5(), nullptr);
        EVP_DigestUpdate(md, mac, 16);
        EVP_DigestUpdate(md, pad2, sizeof(pad2));
        EVP_DigestUpdate(md, sha, sizeof(sha));
        EVP_DigestFinal_ex(md, md5, &size);
        std::memcpy(out.data() + 4, md5, 8);
        int written = 0;
        EVP_EncryptUpdate(rc4, out.data() + 12, &written, payload.data(), int(kPdu));
        ++count;
        benchmark::DoNotOptimize(out.data());
    }
    EVP_MD_CTX_free(md);
    EVP_CIPHER_CTX_free(rc4);
    state.SetBytesProcessed(int64_t(state.iterations() * kPdu));
}

void BM_FipsEvp(benchmark::State& state)
{
    uint8_t key[24] = { 3 }, sign[20] = { 5 };
    EVP_CIPHER_CTX* des = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(des, EVP_des_ede3_cbc(), nullptr, key, kFipsIv);
    EVP_CIPHER_CTX_set_padding(des, 0);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = { OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end() };
    std::vector<uint8_t> payload(kPdu, 0x5A), out(kPdu + 24);
    uint32_t count = 0;
    for (auto _ : state) {
        uint8_t signature[20];
        size_t size = 0;
        EVP_MAC_init(mac, sign, sizeof(sign), params);
        EVP_MAC_update(mac, payload.data(), kPdu);
        EVP_MAC_update(mac, reinterpret_cast<const uint8_t*>(&count), 4);
        EVP_MAC_final(mac, signature, &size, sizeof(signature));
        std::memcpy(out.data() + 8, signature, 8);
        int written = 0;
        EVP_EncryptUpdate(des, out.data() + 16, &written, payload.data(), int(kPdu));
        ++count;
        benchmark::DoNotOptimize(out.data());
    }
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    EVP_CIPHER_CTX_free(des);
    state.SetBytesProcessed(int64_t(state.iterations() * kPdu));
}

} // namespace

BENCHMARK(BM_Rc4SaltedOurs);
BENCHMARK(BM_Rc4SaltedEvp);
BENCHMARK(BM_FipsOurs);
BENCHMARK(BM_FipsEvp);
