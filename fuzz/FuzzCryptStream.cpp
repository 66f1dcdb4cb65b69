// The decrypting stream of the own protocol. The cipher hides the framing from the fuzzer, so the input
// is the plain text of a stream (lead block, frames, padding) and the target encrypts it under a fixed
// key first; a length that is no multiple of the block size cuts the stream inside a block. The first
// byte chooses how the source hands out the bytes.
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NCryptStream.h"
#include "fuzz/FuzzSupport.h"

namespace {

const uint8_t kKey[16]
    = { 0x5a, 0x65, 0x76, 0x6f, 0x6c, 0x61, 0x6e, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79 };

std::string cipherTextOf(const uint8_t* plain, size_t length)
{
    std::string blocks(reinterpret_cast<const char*>(plain), length);
    blocks.resize((length + 15) / 16 * 16, '\0');
    auto cryptor = NAESCryptorCBC::create(kKey, 128, nullptr);
    ZV_FUZZ_CHECK(cryptor && !cryptor->encrypt(blocks.data(), blocks.size(), nullptr).failed());
    blocks.resize(length);
    return blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    uint64_t chunk = 1 + (choice & 0x3F) * 7;
    bool gaps = (choice & 0x40) != 0;
    auto key = NData::dataWithBytes(kKey, sizeof kKey);

    auto source = nMake<test::ChunkedInputStream>(cipherTextOf(input.bytes, input.length), chunk, gaps);
    auto reader = nMake<NCryptInputStream>(source);
    ZV_FUZZ_CHECK(reader->setKey(key) == 0);
    int32_t endResult = 0;
    std::string payload = zvFuzzReadToEnd(reader, source, UINT64_MAX, endResult);

    // What was delivered goes through a writer and a reader of our own unchanged.
    auto sink = nMake<test::CollectingOutputStream>();
    auto writer = nMake<NCryptOutputStream>(sink);
    ZV_FUZZ_CHECK(writer->setKey(key) == 0);
    if (!payload.empty())
        ZV_FUZZ_CHECK(writer->write(payload.data(), payload.size()) == 0);
    auto written = nMake<test::ChunkedInputStream>(sink->m_bytes, 4096);
    auto back = nMake<NCryptInputStream>(written);
    ZV_FUZZ_CHECK(back->setKey(key) == 0);
    ZV_FUZZ_CHECK(zvFuzzReadToEnd(back, written, UINT64_MAX, endResult) == payload);
    ZV_FUZZ_CHECK(endResult == kNResultEOF);
    return 0;
}
