// The CLIPBOARD channel over a socketpair, each beside its reference in the same run: 512 MiB of files served as
// 1 MiB blocks by the client's outgoing contract to a reader that asks for the next block at each reply and writes
// the files, against cp -r of the same folder (goal: within 2x); a 64 MiB Data message encoded and sent by the
// client and decoded at the far end, against memcpy of the same bytes (goal: within 3x). Counters: channel_s,
// reference_s, ratio.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ChannelBenchSupport.h"
#include "CvShared/NBinaryCoder.h"
#include "CvShared/NNumber.h"
#include "CvShared/NReadByteBuffer.h"
#include "CvShared/NWriteByteBuffer.h"
#include "zvp/ZVPChannelMessage.h"
#include "zvp/ZVPClipboardClientImpl.h"

namespace {

constexpr int kFiles = 8;
constexpr uint64_t kFileSize = 64ull << 20;
constexpr int64_t kBlock = 1 << 20;
constexpr uint64_t kDataSize = 64ull << 20;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool readAll(int fd, uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        const ssize_t done = ::read(fd, bytes, length);
        if (done <= 0)
            return false;
        bytes += done;
        length -= static_cast<uint64_t>(done);
    }
    return true;
}

void sendFramed(int fd, MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    (void)message->encodeWithEncoder(encoder.get());
    NWriteByteBuffer framed;
    (void)framed.writeVarint(static_cast<int64_t>(encoder->buffer()->length()));
    (void)framed.appendBytes(encoder->buffer()->bytes(), encoder->buffer()->length());
    (void)writeAll(fd, framed.bytes(), framed.length());
}

// One framed body from the socket into the buffer; false at the end.
bool readFramed(int fd, std::vector<uint8_t>& body)
{
    uint8_t prefix[10];
    for (size_t i = 0; i < sizeof prefix; ++i) {
        if (!readAll(fd, prefix + i, 1))
            return false;
        if ((prefix[i] & 0x80) == 0) {
            NReadByteBuffer reader { prefix, i + 1, 0 };
            int64_t length = 0;
            if (reader.readVarint(&length) < 0 || length < 0)
                return false;
            body.resize(static_cast<size_t>(length));
            return readAll(fd, body.data(), body.size());
        }
    }
    return false;
}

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

std::filesystem::path workFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-clipbench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

double timedCommand(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return secondsSince(start);
}

void report(benchmark::State& state, double channel, double reference)
{
    state.counters["channel_s"] = channel;
    state.counters["reference_s"] = reference;
    state.counters["ratio"] = reference > 0 ? channel / reference : 0;
}

std::filesystem::path sourceFolder()
{
    const std::filesystem::path folder = workFolder() / "files";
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

void BM_ContractBlocksAgainstCp(benchmark::State& state)
{
    const std::filesystem::path folder = sourceFolder();
    const std::filesystem::path copies = workFolder() / "received";
    auto paths = NMutableArray::array();
    for (int f = 0; f < kFiles; ++f)
        paths->addObject(
            NString::stringWithStdString((folder / ("file-" + std::to_string(f) + ".bin")).string()).get());
    for (auto _ : state) {
        ChannelPair pair;
        ZVPClipboardMessageServerCaps caps;
        auto dictionary = NMutableDictionary::dictionary();
        dictionary->setBool(true, NSTR("fileContract"));
        caps.m_caps = dictionary;
        sendFramed(pair.farEnd, &caps);
        // The capabilities are in place once the client answers anything after them.
        auto offer = nMake<ZVClipboard>();
        (void)offer->setFileContract(ZVClipboard::fileContractDataForPaths(paths.get(), nullptr).get());
        std::vector<uint8_t> body;
        while (pair.client->serverSupportsFileContract() == false)
            std::this_thread::yield();
        (void)pair.client->sendClipboardPromises(offer.get());
        if (!readFramed(pair.farEnd, body)) {
            state.SkipWithError("no promises");
            break;
        }
        std::filesystem::create_directory(copies);
        // Both sides start with the page cache written back: neither pays for the other's writes.
        ::sync();
        const auto start = Clock::now();
        uint64_t received = 0;
        for (int f = 0; f < kFiles; ++f) {
            const std::string name = (copies / ("file-" + std::to_string(f) + ".bin")).string();
            const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int64_t offset = 0;
            for (;;) {
                ZVPClipboardMessageFileContractBlockRequest request;
                request.m_contractId = 0;
                request.m_tag = request.m_fileId = f;
                request.m_offset = offset;
                request.m_length = kBlock;
                sendFramed(pair.farEnd, &request);
                ZVPClipboardMessageFileContractBlock block;
                NBinaryDecoder decoder;
                uint8_t type = 0;
                if (!readFramed(pair.farEnd, body) || ZVPScheme::readType(&decoder, body.data(), body.size(), &type) < 0
                    || block.decodeWithDecoder(&decoder) < 0 || block.m_status != 0 || !block.m_data)
                    break;
                if (block.m_data->length() == 0)
                    break;
                (void)writeAll(out, block.m_data->bytes(), block.m_data->length());
                offset += static_cast<int64_t>(block.m_data->length());
                if (static_cast<uint64_t>(offset) >= kFileSize)
                    break;
            }
            ::close(out);
            received += static_cast<uint64_t>(offset);
        }
        const double channel = secondsSince(start);
        std::filesystem::remove_all(copies);
        ::sync();
        const double reference = timedCommand("cp -r '" + folder.string() + "' '" + copies.string() + "'");
        std::filesystem::remove_all(copies);
        if (received != kFiles * kFileSize)
            state.SkipWithError("files incomplete");
        report(state, channel, reference);
    }
    std::filesystem::remove_all(workFolder());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
}
BENCHMARK(BM_ContractBlocksAgainstCp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataMessageAgainstMemcpy(benchmark::State& state)
{
    auto payload = NMutableData::dataWithLength(kDataSize);
    std::memset(payload->mutableBytes(), 'z', kDataSize);
    std::vector<uint8_t> target(kDataSize);
    // One client for every message, as a session keeps it: its send buffer has grown once.
    ChannelPair pair;
    std::vector<uint8_t> body;
    for (auto _ : state) {
        uint64_t decoded = 0;
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setData(NSTR("public.utf8-plain-text"), payload.get());
        const auto start = Clock::now();
        std::thread far([&] {
            if (!readFramed(pair.farEnd, body))
                return;
            NBinaryDecoder decoder;
            uint8_t type = 0;
            ZVPClipboardMessageData data;
            if (ZVPScheme::readType(&decoder, body.data(), body.size(), &type) < 0
                || data.decodeWithDecoder(&decoder) < 0)
                return;
            NSmartPtr<NData> bytes = data.m_clipboard->dataForType(NSTR("public.utf8-plain-text"));
            decoded = bytes ? bytes->length() : 0;
        });
        (void)pair.client->sendClipboardData(clipboard.get());
        far.join();
        const double channel = secondsSince(start);
        const auto copyStart = Clock::now();
        std::memcpy(target.data(), payload->bytes(), kDataSize);
        benchmark::DoNotOptimize(target.data());
        const double reference = secondsSince(copyStart);
        if (decoded != kDataSize)
            state.SkipWithError("data incomplete");
        report(state, channel, reference);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_DataMessageAgainstMemcpy)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
