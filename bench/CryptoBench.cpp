// Crypt-stream throughput against raw AES-128-CBC through EVP in the same run (on bytes in memory,
// and read from the same source as the stream reads), and the tagged coder's encode and decode of
// many repeated fields (which must stay linear).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/io/NCryptStream.h"

namespace {

// A multiple of the 16-byte AES block, 2048 blocks, so the raw CBC loops can process it with
// padding off and leave no remainder.
constexpr size_t kFrame = 32 * 1024;
// Must stay a multiple of kFrame: the loops that step through such a buffer pass a full kFrame
// each time, 128 pieces here, and would run past its end otherwise.
constexpr size_t kStreamBytes = 4 * 1024 * 1024;
// Sixteen bytes, the key length of AES-128. The raw EVP loops and, through keyData(), the crypt
// streams use the same key.
const unsigned char kKey[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

// Accepts everything and reports success, so that a write benchmark measures the stream above it
// and not a destination.
class DiscardingOutputStream final : public NOutputStream {
    N_CLASS_NAME(DiscardingOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void* bytes, uint64_t length) override
    {
        // Makes the compiler treat the buffer pointer as used.
        benchmark::DoNotOptimize(bytes);
        m_bytesWritten += length;
        return 0;
    }
};

// Appends each write to a string owned by the caller, which keeps the encrypted bytes after this
// stream is gone.
class CollectingOutputStream final : public NOutputStream {
    N_CLASS_NAME(CollectingOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void* bytes, uint64_t length) override
    {
        m_target->append(static_cast<const char*>(bytes), length);
        return 0;
    }
    // Not owned. It has to be set before the first write, since write() dereferences it unchecked,
    // and the string must outlive the stream's use.
    std::string* m_target = nullptr;
};

// Serves a string front to back and cannot rewind, so each timed iteration makes a new one.
class MemoryInputStream final : public NInputStream {
    N_CLASS_NAME(MemoryInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)
    explicit MemoryInputStream(const std::string& bytes)
        : m_bytes(bytes)
    {
    }
    // The timeout is ignored, as data in memory is either there or at its end; this never waits.
    int32_t waitForData(double) override { return m_position < m_bytes.size() ? 0 : kNResultEOF; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        // Hands out what is left when that is less than asked: with 100 bytes remaining, a
        // 32768-byte read returns 100 and success, and the next returns 0 and kNResultEOF. The
        // position never passes the size, so the subtraction cannot wrap.
        uint64_t count = std::min<uint64_t>(length, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        *outCount = count;
        return count > 0 ? 0 : kNResultEOF;
    }

private:
    // A reference, not a copy, so that creating a stream costs nothing per byte. The string must
    // outlive the stream and stay unchanged meanwhile.
    const std::string& m_bytes;
    size_t m_position = 0;
};

std::string payload(size_t length)
{
    // The fixed seed gives the same bytes on every run, so results stay comparable.
    std::mt19937 engine(1);
    std::string bytes(length, '\0');
    for (auto& byte : bytes)
        byte = char(engine());
    return bytes;
}

NSmartPtr<NData> keyData()
{
    return NData::dataWithBytes(kKey, sizeof kKey);
}

// Writes 32 KiB pieces through the crypt stream (frames of up to 32766 payload bytes).
void BM_CryptStreamWrite(benchmark::State& state)
{
    std::string frame = payload(kFrame);
    auto sink = nMake<DiscardingOutputStream>();
    // The sink is declared first and therefore destroyed after the stream that writes to it. Both
    // are made and keyed before the loop, so only write() is timed.
    auto stream = nMake<NCryptOutputStream>(sink.get());
    (void)stream->setKey(keyData());
    for (auto _ : state) {
        if (stream->write(frame.data(), frame.size()) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_CryptStreamWrite);

void BM_RawAES128CBCEncrypt(benchmark::State& state)
{
    std::string frame = payload(kFrame);
    std::string out(kFrame, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {};
    // The key is set up once, outside the loop. Later updates carry on the same CBC chain, so no
    // iteration pays for the key schedule.
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, iv);
    // With padding off and whole blocks as input, each update yields all its output and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(context, 0);
    for (auto _ : state) {
        int produced = 0;
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &produced,
            reinterpret_cast<const unsigned char*>(frame.data()), int(kFrame));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_RawAES128CBCEncrypt);

// Reads a 4 MiB crypt stream in 32 KiB reads.
void BM_CryptStreamRead(benchmark::State& state)
{
    // Encrypting is preparation: wire is produced once, and the timed loop reads it again and
    // again. The inner block drops the writer before any reader refers to wire.
    std::string plain = payload(kStreamBytes);
    std::string wire;
    {
        auto collect = nMake<CollectingOutputStream>();
        collect->m_target = &wire;
        auto writer = nMake<NCryptOutputStream>(collect.get());
        (void)writer->setKey(keyData());
        for (size_t at = 0; at < plain.size(); at += kFrame)
            (void)writer->write(plain.data() + at, kFrame);
    }
    std::string buffer(kFrame, '\0');
    for (auto _ : state) {
        // Source and reader are both used up by a full pass, so each iteration creates them anew.
        // Their creation and keying are timed, but spread over 4 MiB.
        auto source = nMake<MemoryInputStream>(wire);
        auto reader = nMake<NCryptInputStream>(source.get());
        (void)reader->setKey(keyData());
        uint64_t total = 0;
        for (;;) {
            uint64_t count = 0;
            int32_t result = reader->read(buffer.data(), buffer.size(), &count);
            // Counted before the result is looked at, so bytes delivered together with a non-zero
            // result are not lost from the total.
            total += count;
            if (result != 0)
                break;
        }
        // The read loop ends on any non-zero result, end of data and failure alike; comparing the
        // total is what tells a complete pass from a broken one.
        if (total != plain.size())
            state.SkipWithError("short read");
    }
    // Counts plain bytes, not the size of wire, so the rate compares directly with the raw
    // decryption.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}
BENCHMARK(BM_CryptStreamRead);

void BM_RawAES128CBCDecrypt(benchmark::State& state)
{
    // Random bytes stand in for ciphertext: without padding to check, CBC decrypts any whole
    // number of blocks without an error.
    std::string data = payload(kStreamBytes);
    std::string out(kFrame, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {};
    EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, iv);
    // With padding on, a decrypting update holds back its last block until more input or the final
    // call. Switching it off makes each 32 KiB piece come out whole.
    EVP_CIPHER_CTX_set_padding(context, 0);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += kFrame) {
            int produced = 0;
            EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &produced,
                reinterpret_cast<const unsigned char*>(data.data() + at), int(kFrame));
            benchmark::DoNotOptimize(out.data());
        }
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}
BENCHMARK(BM_RawAES128CBCDecrypt);

// The least any reader over a stream does: each 32 KiB read from the same source (one copy, as a
// socket's receive is) and decrypted in place, without the crypt stream's framing.
void BM_SourceReadAndRawAES128CBCDecrypt(benchmark::State& state)
{
    std::string data = payload(kStreamBytes);
    std::string buffer(kFrame, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {};
    EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, iv);
    // Matters doubly here, because decryption is in place: each update has to write exactly as
    // many bytes as it read, at the same position.
    EVP_CIPHER_CTX_set_padding(context, 0);
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    for (auto _ : state) {
        auto source = nMake<MemoryInputStream>(data);
        uint64_t total = 0;
        for (;;) {
            uint64_t count = 0;
            // Breaking before the count is added loses nothing, since this source returns non-zero
            // only together with a count of 0.
            if (source->read(bytes, buffer.size(), &count) != 0)
                break;
            int produced = 0;
            // EVP permits the same buffer as input and output when both start at the same address.
            // The count is 32768 on each successful read, so it is whole blocks.
            EVP_DecryptUpdate(context, bytes, &produced, bytes, int(count));
            benchmark::DoNotOptimize(bytes);
            total += count;
        }
        if (total != data.size())
            state.SkipWithError("short read");
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}
BENCHMARK(BM_SourceReadAndRawAES128CBCDecrypt);

// Encodes n repeated int32 fields (as a collection would be written).
void BM_CoderEncodeRepeated(benchmark::State& state)
{
    const int64_t count = state.range(0);
    for (auto _ : state) {
        // A new encoder each time, so the growth of its buffer from empty is part of the
        // measurement.
        auto encoder = nMake<NBinaryEncoder>();
        for (int64_t i = 0; i < count; ++i)
            (void)encoder->encodeInt32(int32_t(i * 7919), 1);
        benchmark::DoNotOptimize(encoder->buffer()->bytes());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
// Tenfold steps expose the growth: with linear cost the items per second stay about level, while
// quadratic cost would cut them roughly tenfold at each step.
BENCHMARK(BM_CoderEncodeRepeated)->Arg(1000)->Arg(10000)->Arg(100000);

// Scans a message of n repeated fields and reads every occurrence by index.
void BM_CoderDecodeRepeated(benchmark::State& state)
{
    const int64_t count = state.range(0);
    auto encoder = nMake<NBinaryEncoder>();
    for (int64_t i = 0; i < count; ++i)
        (void)encoder->encodeInt32(int32_t(i * 7919), 1);
    // A plain pointer to the encoder's buffer; the encoder lives until the function returns, past
    // the last scan.
    NMutableData* bytes = encoder->buffer();
    for (auto _ : state) {
        // Created inside the loop so that every iteration pays for the scan as well as for the
        // reads.
        NBinaryDecoder decoder;
        (void)decoder.scanFields(bytes->bytes(), bytes->length());
        // Needs 64 bits: for 100000 fields the values add up to 39594604050000, though the largest
        // single one, 791892081, fits an int32_t.
        int64_t sum = 0;
        // Asks for each occurrence by its index. If a look-up walked from the first field every
        // time, 100000 fields would take about five thousand million steps, which the largest
        // argument would show plainly.
        for (int64_t i = 0; i < count; ++i) {
            int32_t value = 0;
            (void)decoder.decodeInt32(&value, 1, uint64_t(i));
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_CoderDecodeRepeated)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace
