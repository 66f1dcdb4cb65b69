// The RDP stack's base against its references: UTF-8 to UTF-16 of mixed text against ICU's u_strFromUTF8, our RC4
// and MD4 against OpenSSL's legacy provider (loaded here only), and checked wStream reads of u16/u32 fields
// against a plain memcpy loop.
#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <string>
#include <unicode/ustring.h>
#include <vector>

#include "rdp/core/crypto.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Latin, Cyrillic, CJK and emoji among ASCII (1, 2, 3 and 4 UTF-8 bytes), cut at a character boundary.
std::string mixedText(size_t bytes)
{
    const std::string piece = "Gr\u00FC\u00DFe \u041F\u0440\u0438\u0432\u0435\u0442 \u65E5\u672C\u8A9E "
                              "\U0001F600 plain text, the quick brown fox. ";
    std::string text;
    while (text.size() + piece.size() <= bytes)
        text += piece;
    return text;
}

void BM_UTF8ToUTF16_Ours(benchmark::State& state)
{
    std::string text = mixedText(kMiB);
    std::vector<char16_t> units(text.size());
    for (auto _ : state) {
        const auto* source = reinterpret_cast<const uint8_t*>(text.data());
        char16_t* target = units.data();
        ConversionResult result
            = convertUTF8toUTF16(&source, source + text.size(), &target, units.data() + units.size(), strictConversion);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(units.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_UTF8ToUTF16_Ours);

void BM_UTF8ToUTF16_ICU(benchmark::State& state)
{
    std::string text = mixedText(kMiB);
    std::vector<UChar> units(text.size());
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8(units.data(), int32_t(units.size()), &length, text.data(), int32_t(text.size()), &error);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(units.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_UTF8ToUTF16_ICU);

// OpenSSL's legacy provider, for the references only.
bool legacyLoaded()
{
    static bool loaded
        = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr && OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    return loaded;
}

void BM_RC4_Ours(benchmark::State& state)
{
    std::vector<uint8_t> data(kMiB, 0x5A), out(kMiB);
    const uint8_t key[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    auto rc4 = crypto_rc4_init(key, sizeof key);
    for (auto _ : state) {
        crypto_rc4(rc4, data.size(), data.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_RC4_Ours);

void BM_RC4_OpenSSLLegacy(benchmark::State& state)
{
    if (!legacyLoaded()) {
        state.SkipWithError("no legacy provider");
        return;
    }
    std::vector<uint8_t> data(kMiB, 0x5A), out(kMiB);
    const uint8_t key[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, cipher, nullptr, key, nullptr);
    for (auto _ : state) {
        int written = 0;
        EVP_EncryptUpdate(context, out.data(), &written, data.data(), int(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_RC4_OpenSSLLegacy);

void BM_MD4_Ours(benchmark::State& state)
{
    std::vector<uint8_t> data(kMiB, 0x5A);
    uint8_t digest[16];
    for (auto _ : state) {
        CryptoMd4::digest(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MD4_Ours);

void BM_MD4_OpenSSLLegacy(benchmark::State& state)
{
    if (!legacyLoaded()) {
        state.SkipWithError("no legacy provider");
        return;
    }
    std::vector<uint8_t> data(kMiB, 0x5A);
    EVP_MD* md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
    uint8_t digest[16];
    for (auto _ : state) {
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, md4, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(md4);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MD4_OpenSSLLegacy);

// 1 MiB of alternating u16 and u32 fields, as a PDU parser reads them.
std::vector<uint8_t> fieldBytes()
{
    std::vector<uint8_t> bytes(kMiB);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    return bytes;
}

void BM_FieldReads_CheckedStream(benchmark::State& state)
{
    std::vector<uint8_t> bytes = fieldBytes();
    for (auto _ : state) {
        wStream s(bytes.data(), bytes.size(), false);
        uint32_t sum = 0;
        uint16_t word;
        uint32_t dword;
        while (s.tryReadUInt16(word) && s.tryReadUInt32(dword))
            sum += word + dword;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_FieldReads_CheckedStream);

// The same with one check of the record's size, as a parser reads a fixed header.
void BM_FieldReads_CheckedRecord(benchmark::State& state)
{
    std::vector<uint8_t> bytes = fieldBytes();
    for (auto _ : state) {
        wStream s(bytes.data(), bytes.size(), false);
        uint32_t sum = 0;
        uint16_t word;
        uint32_t dword;
        while (s.tryReadFields(word, dword))
            sum += word + dword;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_FieldReads_CheckedRecord);

void BM_FieldReads_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> bytes = fieldBytes();
    for (auto _ : state) {
        const uint8_t* at = bytes.data();
        const uint8_t* end = at + bytes.size();
        uint32_t sum = 0;
        while (end - at >= 6) {
            uint16_t word;
            uint32_t dword;
            std::memcpy(&word, at, 2);
            std::memcpy(&dword, at + 2, 4);
            at += 6;
            sum += word + dword;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_FieldReads_Memcpy);

} // namespace
