// The CLIPBOARD channel over a socketpair, each beside its reference in the same run: 512 MiB of files served as
// 1 MiB blocks by the client's outgoing contract to a reader that asks for the next block at each reply and writes
// the files, against cp -r of the same folder with the source in the page cache (goal: within 2x); a 64 MiB Data
// message encoded and sent by the client and decoded at the far end, and one sent by the far end and reassembled
// and decoded by the client, against memcpy of the same bytes into a buffer already touched (goal: within 3x). Each side's figure is its best run. Counters: channel_s, reference_s,
// ratio; for the Data message also received_s, decode_s and socket_s (see there).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ChannelBenchSupport.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPClipboardClientImpl.h"

namespace {

constexpr int kFiles = 8;
constexpr uint64_t kFileSize = 64ull << 20;
constexpr int64_t kBlock = 1 << 20;
constexpr uint64_t kDataSize = 64ull << 20;

void sendFramed(int fd, MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    (void)message->encodeWithEncoder(encoder.get());
    NWriteByteBuffer framed;
    (void)framed.writeVarint(static_cast<int64_t>(encoder->buffer()->length()));
    (void)framed.appendBytes(encoder->buffer()->bytes(), encoder->buffer()->length());
    (void)writeAll(fd, framed.bytes(), framed.length());
}

// The far end's framed reads: the socket is read in large pieces into one buffer and each body is handed out
// where it lies, so that a reply costs one read and no copy of the reader's.
class FrameReader {
public:
    explicit FrameReader(int fd)
        : m_fd(fd)
        , m_buffer(4 << 20)
    {
    }
    // The next body, valid until the next call; false at the end.
    bool next(const uint8_t** body, uint64_t* length)
    {
        m_begin = m_bodyEnd;
        if (m_begin == m_end)
            m_begin = m_end = m_bodyEnd = 0;
        for (;;) {
            const uint64_t held = m_end - m_begin;
            NReadByteBuffer reader { m_buffer.data() + m_begin, held, 0 };
            int64_t size = 0;
            const int32_t result = reader.readVarint(&size);
            if (result >= 0) {
                if (size < 0)
                    return false;
                const uint64_t total = reader.position + static_cast<uint64_t>(size);
                if (held >= total) {
                    *body = m_buffer.data() + m_begin + reader.position;
                    *length = static_cast<uint64_t>(size);
                    m_bodyEnd = m_begin + total;
                    return true;
                }
                if (total > m_buffer.size() - m_begin)
                    makeRoom(total);
            } else if (held >= 10) {
                return false;
            } else if (m_end == m_buffer.size()) {
                makeRoom(10);
            }
            const ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (got <= 0)
                return false;
            m_end += static_cast<uint64_t>(got);
        }
    }

private:
    // The held bytes move to the front, in a buffer of at least the size.
    void makeRoom(uint64_t size)
    {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
        if (m_buffer.size() < size)
            m_buffer.resize(size);
    }

    int m_fd;
    std::vector<uint8_t> m_buffer;
    uint64_t m_begin = 0;
    uint64_t m_end = 0;
    uint64_t m_bodyEnd = 0;
};

// A client whose channel is one end of a socketpair, its reader on a thread of the bench's.
class ChannelPair {
public:
    ChannelPair()
    {
        int fds[2];
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        clientEnd = fds[0];
        farEnd = fds[1];
        // Room for a block and its reply in flight, as a session's transport buffers them.
        const int room = 4 << 20;
        for (int fd : fds) {
            (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
            (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        }
        client = nMake<ZVPClipboardClientImpl>();
        client->setChannelStream(nMake<SocketOutput>(clientEnd).get());
        m_reader = std::thread([this] {
            std::vector<uint8_t> buffer(1 << 20);
            for (;;) {
                const ssize_t got = ::read(clientEnd, buffer.data(), buffer.size());
                if (got <= 0)
                    return;
                (void)client->onData(1, buffer.data(), static_cast<uint64_t>(got));
            }
        });
    }
    ~ChannelPair()
    {
        ::shutdown(farEnd, SHUT_RDWR);
        m_reader.join();
        client->stop();
        ::close(clientEnd);
        ::close(farEnd);
    }

    int clientEnd = -1;
    int farEnd = -1;
    NSmartPtr<ZVPClipboardClientImpl> client;

private:
    std::thread m_reader;
};

void report(benchmark::State& state, double channel, double reference)
{
    state.counters["channel_s"] = channel;
    state.counters["reference_s"] = reference;
    state.counters["ratio"] = reference > 0 ? channel / reference : 0;
}

std::filesystem::path sourceFolder()
{
    const std::filesystem::path folder = workFolder("clipbench") / "files";
    if (std::filesystem::exists(folder))
        return folder;
    std::filesystem::create_directory(folder);
    std::vector<uint8_t> block(1 << 20);
    for (int f = 0; f < kFiles; ++f) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 131 + 7 * f);
        const std::string name = (folder / ("file-" + std::to_string(f) + ".bin")).string();
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (uint64_t written = 0; written < kFileSize; written += block.size())
            (void)writeAll(out, block.data(), block.size());
        ::close(out);
    }
    return folder;
}

void sendBlockRequest(int fd, int file, int64_t offset)
{
    ZVPClipboardMessageFileContractBlockRequest request;
    request.m_contractId = 0;
    request.m_tag = request.m_fileId = file;
    request.m_offset = offset;
    request.m_length = kBlock;
    sendFramed(fd, &request);
}

// Every file fetched block by block into the folder: the bytes received. Each reply's data is written where it
// lies in the reader's buffer, after the next request left: one request is outstanding while the file is written.
uint64_t fetchFiles(ChannelPair& pair, FrameReader& frames, const std::filesystem::path& copies)
{
    auto open = [&](int f) {
        const std::string name = (copies / ("file-" + std::to_string(f) + ".bin")).string();
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    };
    uint64_t received = 0;
    int file = 0;
    int64_t offset = 0;
    int out = open(file);
    sendBlockRequest(pair.farEnd, file, offset);
    for (;;) {
        const uint8_t* body = nullptr;
        uint64_t length = 0;
        NBinaryDecoder decoder;
        uint8_t type = 0;
        int8_t status = -1;
        const uint8_t* bytes = nullptr;
        uint64_t count = 0;
        if (!frames.next(&body, &length) || ZVPScheme::readType(&decoder, body, length, &type) < 0
            || type != kZVPClipboardFileContractBlock || decoder.decodeInt8(&status, 4, 0) < 0 || status != 0
            || decoder.decodeBytesInPlace(&bytes, &count, ZVPClipboardMessageFileContractBlock::kDataField, 0) < 0)
            break;
        int nextFile = file;
        int64_t nextOffset = offset + static_cast<int64_t>(count);
        if (count == 0 || static_cast<uint64_t>(nextOffset) >= kFileSize) {
            ++nextFile;
            nextOffset = 0;
        }
        if (nextFile < kFiles)
            sendBlockRequest(pair.farEnd, nextFile, nextOffset);
        (void)writeAll(out, bytes, count);
        received += count;
        if (nextFile != file) {
            ::close(out);
            out = -1;
            if (nextFile == kFiles)
                break;
            out = open(nextFile);
        }
        file = nextFile;
        offset = nextOffset;
    }
    if (out >= 0)
        ::close(out);
    return received;
}

// Best of three runs of each side, alternating, every run starting from an empty folder with the page cache
// written back and the source files in it: neither side pays for the other's writes.
void BM_ContractBlocksAgainstCp(benchmark::State& state)
{
    const std::filesystem::path folder = sourceFolder();
    const std::filesystem::path copies = workFolder("clipbench") / "received";
    auto paths = NMutableArray::array();
    for (int f = 0; f < kFiles; ++f)
        paths->addObject(
            NString::stringWithStdString((folder / ("file-" + std::to_string(f) + ".bin")).string()).get());
    for (auto _ : state) {
        ChannelPair pair;
        FrameReader frames(pair.farEnd);
        ZVPClipboardMessageServerCaps caps;
        auto dictionary = NMutableDictionary::dictionary();
        dictionary->setBool(true, NSTR("fileContract"));
        caps.m_caps = dictionary;
        sendFramed(pair.farEnd, &caps);
        // The capabilities are in place once the client answers anything after them.
        auto offer = nMake<ZVClipboard>();
        (void)offer->setFileContract(ZVClipboard::fileContractDataForPaths(paths.get(), nullptr).get());
        while (pair.client->serverSupportsFileContract() == false)
            std::this_thread::yield();
        (void)pair.client->sendClipboardPromises(offer.get());
        const uint8_t* body = nullptr;
        uint64_t length = 0;
        if (!frames.next(&body, &length)) {
            state.SkipWithError("no promises");
            break;
        }
        double channel = 1e9;
        double reference = 1e9;
        for (int round = 0; round < 3; ++round) {
            std::filesystem::remove_all(copies);
            std::filesystem::create_directory(copies);
            ::sync();
            const auto start = Clock::now();
            const uint64_t received = fetchFiles(pair, frames, copies);
            channel = std::min(channel, secondsSince(start));
            if (received != kFiles * kFileSize) {
                state.SkipWithError("files incomplete");
                break;
            }
            std::filesystem::remove_all(copies);
            ::sync();
            const double copy = timedCommand("cp -r '" + folder.string() + "' '" + copies.string() + "'");
            if (copy < 0) {
                state.SkipWithError("cp failed");
                break;
            }
            reference = std::min(reference, copy);
        }
        std::filesystem::remove_all(copies);
        report(state, channel, reference);
    }
    std::filesystem::remove_all(workFolder("clipbench"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
}
BENCHMARK(BM_ContractBlocksAgainstCp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The counters are the best of the iterations for each side, and where the channel's time goes: received_s until
// the far end holds the whole message, decode_s for its decoding, and socket_s for the same number of bytes
// written raw through the same socketpair into the same reader (the floor of the first part).
void BM_DataMessageAgainstMemcpy(benchmark::State& state)
{
    auto payload = NMutableData::dataWithLength(kDataSize);
    std::memset(payload->mutableBytes(), 'z', kDataSize);
    std::vector<uint8_t> target(kDataSize);
    // One client for every message, as a session keeps it.
    ChannelPair pair;
    FrameReader frames(pair.farEnd);
    double channel = 1e9;
    double reference = 1e9;
    double receivedAt = 1e9;
    double decoding = 1e9;
    double socket = 1e9;
    for (auto _ : state) {
        uint64_t decoded = 0;
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setData(NSTR("public.utf8-plain-text"), payload.get());
        double received = 0;
        double decode = 0;
        const auto start = Clock::now();
        std::thread far([&] {
            const uint8_t* body = nullptr;
            uint64_t length = 0;
            if (!frames.next(&body, &length))
                return;
            received = secondsSince(start);
            const auto decodeStart = Clock::now();
            NBinaryDecoder decoder;
            uint8_t type = 0;
            ZVPClipboardMessageData data;
            if (ZVPScheme::readType(&decoder, body, length, &type) < 0 || data.decodeWithDecoder(&decoder) < 0)
                return;
            NSmartPtr<NData> bytes = data.m_clipboard->dataForType(NSTR("public.utf8-plain-text"));
            decoded = bytes ? bytes->length() : 0;
            decode = secondsSince(decodeStart);
        });
        (void)pair.client->sendClipboardData(clipboard.get());
        far.join();
        channel = std::min(channel, secondsSince(start));
        receivedAt = std::min(receivedAt, received);
        decoding = std::min(decoding, decode);

        // The raw bytes of a message as long, framed, through the same pair.
        const auto rawStart = Clock::now();
        std::thread raw([&] {
            const uint8_t* body = nullptr;
            uint64_t length = 0;
            (void)frames.next(&body, &length);
        });
        NWriteByteBuffer prefix;
        (void)prefix.writeVarint(static_cast<int64_t>(kDataSize));
        (void)writeAll(pair.clientEnd, prefix.bytes(), prefix.length());
        (void)writeAll(pair.clientEnd, payload->bytes(), kDataSize);
        raw.join();
        socket = std::min(socket, secondsSince(rawStart));

        const auto copyStart = Clock::now();
        std::memcpy(target.data(), payload->bytes(), kDataSize);
        benchmark::DoNotOptimize(target.data());
        reference = std::min(reference, secondsSince(copyStart));
        if (decoded != kDataSize)
            state.SkipWithError("data incomplete");
        report(state, channel, reference);
        state.counters["received_s"] = receivedAt;
        state.counters["decode_s"] = decoding;
        state.counters["socket_s"] = socket;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_DataMessageAgainstMemcpy)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the receiving client decoded: the length of its text and when it came.
class ReceivedData final : public NObject {
    N_CLASS_NAME(ReceivedData)
public:
    N_QUERY_INTERFACE(NObject)
    void onData(ZVPClipboardClient*, ZVClipboard* clipboard, int32_t)
    {
        NSmartPtr<NData> bytes = clipboard ? clipboard->dataForType(NSTR("public.utf8-plain-text")) : nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_length = bytes ? bytes->length() : 0;
        m_done = true;
        m_changed.notify_all();
    }
    // The length, or 0 after a minute without the message.
    uint64_t wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        (void)m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_done; });
        const uint64_t length = m_done ? m_length : 0;
        m_done = false;
        return length;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_length = 0;
    bool m_done = false;
};

// The other direction: a second client at the far end encodes and sends the message, and the bench's client
// reassembles it from 1 MiB deliveries and decodes it, until its clipboard event fires.
void BM_DataMessageReceivedAgainstMemcpy(benchmark::State& state)
{
    auto payload = NMutableData::dataWithLength(kDataSize);
    std::memset(payload->mutableBytes(), 'z', kDataSize);
    std::vector<uint8_t> target(kDataSize);
    ChannelPair pair;
    auto received = nMake<ReceivedData>();
    pair.client->dataReceived.add(received.get(), &ReceivedData::onData);
    auto sender = nMake<ZVPClipboardClientImpl>();
    sender->setChannelStream(nMake<SocketOutput>(pair.farEnd).get());
    double channel = 1e9;
    double reference = 1e9;
    for (auto _ : state) {
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setData(NSTR("public.utf8-plain-text"), payload.get());
        const auto start = Clock::now();
        (void)sender->sendClipboardData(clipboard.get());
        const uint64_t decoded = received->wait();
        channel = std::min(channel, secondsSince(start));

        const auto copyStart = Clock::now();
        std::memcpy(target.data(), payload->bytes(), kDataSize);
        benchmark::DoNotOptimize(target.data());
        reference = std::min(reference, secondsSince(copyStart));
        if (decoded != kDataSize)
            state.SkipWithError("data incomplete");
        report(state, channel, reference);
    }
    sender->stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_DataMessageReceivedAgainstMemcpy)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
