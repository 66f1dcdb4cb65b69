// The FILE channel client over a socketpair against a bench server built from the channel's message
// classes, each beside its reference in the same run: a 256 MiB file read in 256 KiB jobs with four
// outstanding, against cp(1) of the same file (goal: within 2x); a folder of 100,000 entries listed in
// slices of 1000, against ls -f of the folder (goal: within 3x). Counters: channel_s, reference_s, ratio.
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ChannelBenchSupport.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "net/MMultichannel.h"
#include "zvp/files/ZVPFileClient.h"

namespace {

// Times a file channel client against ordinary commands working on the same files. Each benchmark
// builds a Connection, whose client writes requests to one end of a socketpair; the BenchServer
// thread at the other end answers them from the file system, and a reader thread feeds the replies
// back into the client. Job completions arrive on the main run loop, which the benchmark turns
// with pumpUntil(), and Reader or Lister starts the next job from inside the completion of the
// last. The listeners' counters therefore need no lock, while the server's tables belong to its
// own thread until that is joined.
constexpr uint64_t kFileSize = 256ull << 20;
// The file size is an exact multiple of this: 268,435,456 / 262,144 = 1024 jobs, so the last job
// ends right at the end of the file.
constexpr uint32_t kJob = 256u << 10;
constexpr int kOutstanding = 4;
constexpr int kEntries = 100000;
constexpr uint32_t kSlice = 1000;

// All channels but 0 share one output, and no channel number is written with the bytes, so the
// socket can carry just one data channel.
class SocketChannels final : public NObject, public MMultichannelDest {
    N_CLASS_NAME(SocketChannels)
public:
    N_QUERY_INTERFACE(NObject, MMultichannelDest)
    explicit SocketChannels(int fd)
        : m_output(nMake<SocketOutput>(fd))
    {
    }
    // Channel 0 carries the control messages, which the bench server does not take.
    NSmartPtr<NOutputStream> openChannel(int64_t channel) override
    {
        return channel == 0 ? m_control : m_output;
    }
    int32_t sendMessage(int64_t, const void*, uint64_t, double) override { return -1; }

private:
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NOutputStream> m_control = nMake<NWriteByteBuffer>();
};

// The far end: cuts the framed requests and answers them from the file system.
class BenchServer {
public:
    explicit BenchServer(int fd)
        : m_fd(fd)
        , m_thread([this] { run(); })
    {
    }
    ~BenchServer()
    {
        // The join returns once read() in run() gives 0 or an error, so the owner must shut the
        // socket down first. The handles below are closed only after it, because the thread uses
        // them without a lock.
        m_thread.join();
        for (DIR* dir : m_dirs)
            if (dir)
                ::closedir(dir);
        for (int file : m_files)
            ::close(file);
    }

private:
    void reply(ZVPFileMessage* message)
    {
        // The body is encoded into a buffer of its own first, since the frame begins with its
        // length.
        NWriteByteBuffer body;
        (void)message->encodeMessage(&body);
        replyBytes(body.bytes(), body.length());
    }
    void replyBytes(const uint8_t* bytes, uint64_t length)
    {
        NWriteByteBuffer framed;
        (void)framed.writeVarint(static_cast<int64_t>(length));
        (void)framed.appendBytes(bytes, length);
        (void)writeAll(m_fd, framed.bytes(), framed.length());
    }
    void serve(const uint8_t* bytes, uint64_t length)
    {
        // A request is a type byte, a varint id and then its fields, which is why the reader
        // starts at position 1. A type that gives no message object, or a body that does not
        // decode, is dropped without a reply.
        auto request = ZVPFileMessageForType(bytes[0]);
        NReadByteBuffer reader { bytes, length, 1 };
        int64_t id = 0;
        if (!request || reader.readVarint(&id) < 0 || request->decode(&reader) < 0)
            return;
        switch (bytes[0]) {
        case kZVPFileClientCaps: {
            ZVPFileMessageServerCaps caps;
            caps.m_version = 1;
            caps.m_limit = 4;
            reply(&caps);
            break;
        }
        case kZVPFileOpen: {
            auto* open = static_cast<ZVPFileMessageOpen*>(request.get());
            ZVPFileMessageOpenReply answer;
            answer.m_id = static_cast<uint64_t>(id);
            const int file = ::open(open->m_path->stdString().c_str(), O_RDONLY);
            struct stat info = {};
            if (file < 0 || ::fstat(file, &info) != 0) {
                answer.m_status = uint32_t(-9);
            } else {
                m_files.push_back(file);
                // A handle is the position in m_files plus one: the first file gets 1, and 0 is
                // never given out.
                answer.m_handle = static_cast<uint32_t>(m_files.size());
                answer.m_size = static_cast<uint64_t>(info.st_size);
            }
            reply(&answer);
            break;
        }
        case kZVPFileRead: {
            auto* read = static_cast<ZVPFileMessageRead*>(request.get());
            m_buffer.resize(read->m_length);
            // For handle 0 the subtraction wraps to a huge index, so it fails the range test like
            // any unknown handle. The file is then -1, pread() fails, and the client gets status
            // -2.
            const int file = read->m_handle - 1 < m_files.size() ? m_files[read->m_handle - 1] : -1;
            // pread() takes its offset from the request and leaves the file position alone, so
            // outstanding reads of one handle cannot disturb each other.
            const ssize_t got = ::pread(file, m_buffer.data(), m_buffer.size(), static_cast<off_t>(read->m_offset));
            ZVPFileMessageReadReply answer;
            answer.m_id = static_cast<uint64_t>(id);
            // The end of the file and a read error give the same status, -2 with no bytes. A short
            // read succeeds with the shorter length.
            answer.m_status = got > 0 ? 0 : uint32_t(-2);
            // This points into m_buffer without copying; reply() encodes and sends it before the
            // next request can resize the buffer.
            answer.m_bytes = m_buffer.data();
            answer.m_length = got > 0 ? static_cast<uint64_t>(got) : 0;
            reply(&answer);
            break;
        }
        case kZVPFileOpenDir: {
            auto* open = static_cast<ZVPFileMessageOpenDir*>(request.get());
            // A failed opendir() is stored too, as null, so that the handle still equals the
            // number of entries; the status tells the client of the failure and the destructor
            // skips the null.
            m_dirs.push_back(::opendir(open->m_path->stdString().c_str()));
            NWriteByteBuffer body;
            ZVPFileWire::writeU8(&body, kZVPFileOpenDirReply);
            (void)body.writeVarint(id);
            ZVPFileWire::writeU32(&body, m_dirs.back() ? 0 : uint32_t(-9));
            ZVPFileWire::writeU32(&body, static_cast<uint32_t>(m_dirs.size()));
            replyBytes(body.bytes(), body.length());
            break;
        }
        case kZVPFileReadDir: {
            // The listing reply is built by hand: the client's class only reads it.
            auto* list = static_cast<ZVPFileMessageReadDir*>(request.get());
            // The DIR keeps its place between requests, so each request continues where the last
            // one stopped. Since "." and ".." are not filtered out, the bench folder gives 100,002
            // records: 100 full slices, one of 2, and then an empty one that ends the listing.
            DIR* dir = list->m_handle - 1 < m_dirs.size() ? m_dirs[list->m_handle - 1] : nullptr;
            NWriteByteBuffer records;
            uint32_t count = 0;
            while (dir && count < list->m_count) {
                const dirent* entry = ::readdir(dir);
                if (entry == nullptr)
                    break;
                // Each record is built apart because its length goes in front of it. With one-byte
                // varints, "entry-7" takes 1 + 1 + 1 + 7 + 1 = 11 bytes, preceded by a length byte
                // of its own.
                NWriteByteBuffer record;
                (void)record.writeVarint(1);
                // On a file system that leaves d_type unknown, a directory also goes out as 2.
                ZVPFileWire::writeU8(&record, entry->d_type == DT_DIR ? 1 : 2);
                (void)record.writeVarint(static_cast<int64_t>(std::strlen(entry->d_name)));
                (void)record.appendBytes(entry->d_name, std::strlen(entry->d_name));
                (void)record.writeVarint(0);
                (void)records.writeVarint(static_cast<int64_t>(record.length()));
                (void)records.appendBytes(record.bytes(), record.length());
                ++count;
            }
            NWriteByteBuffer body;
            ZVPFileWire::writeU8(&body, kZVPFileReadDirReply);
            (void)body.writeVarint(id);
            // With no records the body stops after the status, without a count. An unknown handle,
            // a folder that failed to open and the end of a listing all look alike to the client,
            // and Lister stops on each of them.
            ZVPFileWire::writeU32(&body, count ? 0 : uint32_t(-2));
            if (count) {
                ZVPFileWire::writeU32(&body, count);
                (void)body.appendBytes(records.bytes(), records.length());
            }
            replyBytes(body.bytes(), body.length());
            break;
        }
        default:
            break;
        }
    }
    void run()
    {
        // Bytes received but not yet served. A read may end in the middle of a frame or bring
        // several at once, so frames are cut from here and not from the chunk.
        std::vector<uint8_t> pending;
        std::vector<uint8_t> chunk(1 << 16);
        for (;;) {
            const ssize_t got = ::read(m_fd, chunk.data(), chunk.size());
            if (got <= 0)
                return;
            pending.insert(pending.end(), chunk.data(), chunk.data() + got);
            uint64_t at = 0;
            for (;;) {
                NReadByteBuffer reader { pending.data(), pending.size(), at };
                int64_t size = 0;
                // The loop stops when the length prefix or the body is still incomplete. If 10
                // bytes of a 50-byte body are in, at stays on the prefix and the frame is parsed
                // again after the next read.
                if (reader.readVarint(&size) < 0 || size < 0
                    || static_cast<uint64_t>(size) > reader.length - reader.position)
                    break;
                serve(pending.data() + reader.position, static_cast<uint64_t>(size));
                at = reader.position + static_cast<uint64_t>(size);
            }
            // Served frames are removed together once the loop ends: serve() works on pointers
            // into pending, and erasing after each frame would shift the rest every time.
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
        }
    }

    // Borrowed from Connection, which closes it after this server is gone.
    int m_fd;
    std::vector<int> m_files;
    std::vector<DIR*> m_dirs;
    std::vector<uint8_t> m_buffer;
    // Must stay the last member. Members are built in the order of declaration, and the thread
    // enters run() at once, where it uses the descriptor and the vectors above.
    std::thread m_thread;
};

// A client on one end of a socketpair, the bench server on the other, outcomes on the main run loop.
class Connection : public NObject {
    N_CLASS_NAME(Connection)
public:
    N_QUERY_INTERFACE(NObject)
    Connection()
    {
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds);
        m_server = std::make_unique<BenchServer>(m_fds[1]);
        m_destination = nMake<ZVPTransportDest>();
        // The channels are set before start(), which hands this destination to the client.
        m_destination->setMultichannelDest(nMake<SocketChannels>(m_fds[0]).get());
        m_source = nMake<ZVPTransportSrc>(nullptr);
        client = nMake<ZVPFileClient>();
        (void)client->start(m_source.get(), m_destination.get());
        // Stored before the reader thread starts, because read() uses it there without a lock.
        m_channel = client->channelId();
        m_reader = std::thread([this] { read(); });
        // The bench server answers no channel opening, so the confirmation is given by hand. The
        // constructor then waits for the ready state, and a benchmark can open a file or folder
        // straight away.
        client->onOpenConfirm(m_destination.get(), m_channel, 0);
        pumpUntil([&] { return client->state() == ZVPFileClient::kReady; });
    }
    ~Connection() override
    {
        // The order matters. The client stops first, then the shutdowns wake both threads from
        // their blocking reads, and both are joined before any descriptor is closed; closing
        // earlier could let a thread read from a descriptor number that had been reused.
        client->stop();
        ::shutdown(m_fds[0], SHUT_RDWR);
        ::shutdown(m_fds[1], SHUT_RDWR);
        m_reader.join();
        m_server.reset();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
        m_destination->cancel();
        m_source->cancel();
    }
    template <class F> static void pumpUntil(F done)
    {
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        // The condition is tested between short turns of the loop, on the thread that runs the
        // completions. A measured time can thus include up to about one turn of waiting after the
        // last completion.
        while (!done())
            loop->runForInterval(0.0005);
    }

    NSmartPtr<ZVPFileClient> client;

private:
    void read()
    {
        // A full read reply is 256 KiB of data plus its header, more than this chunk holds, so
        // onData() gets such a reply in at least two pieces.
        std::vector<uint8_t> chunk(1 << 18);
        for (;;) {
            const ssize_t got = ::read(m_fds[0], chunk.data(), chunk.size());
            if (got <= 0 || client->onData(m_channel, chunk.data(), static_cast<uint64_t>(got)) < 0)
                return;
        }
    }

    int m_fds[2] = { -1, -1 };
    std::unique_ptr<BenchServer> m_server;
    NSmartPtr<ZVPTransportDest> m_destination;
    NSmartPtr<ZVPTransportSrc> m_source;
    int64_t m_channel = -1;
    std::thread m_reader;
};

// Reads in 256 KiB jobs, four outstanding; each completion starts the next.
class Reader final : public NObject, public ZVPFileJobListener {
    N_CLASS_NAME(Reader)
public:
    N_QUERY_INTERFACE(NObject)
    Reader(ZVPFileClient* client, uint32_t handle)
        : m_client(client)
        , m_handle(handle)
        , m_buffers(kOutstanding, std::vector<uint8_t>(kJob))
    {
    }
    void startNext(size_t slot)
    {
        // Once the whole file has been asked for, a slot simply goes idle, while the other slots
        // finish their jobs.
        if (m_offset >= kFileSize)
            return;
        auto job = m_client->read(m_handle, m_offset, m_buffers[slot].data(), kJob);
        // The slot is recorded and the listener added before start(), so that done() can find the
        // job however soon it completes.
        m_slots.emplace_back(job.get(), slot);
        m_offset += kJob;
        job->onComplete.add(this, &Reader::done);
        m_jobs.push_back(job);
        job->start();
    }
    void done(MZVPFileJobRead* job, int32_t result, int64_t count)
    {
        if (result < 0)
            failed = true;
        // A negative count is taken as 0; cast to unsigned it would wrap and spoil the total that
        // ends the pump.
        received += static_cast<uint64_t>(std::max<int64_t>(count, 0));
        for (const auto& [pointer, slot] : m_slots) {
            if (pointer == job) {
                // startNext() appends to m_slots and may move its storage, which invalidates this
                // loop's iterator and references. That does no harm only because slot is passed by
                // value and the loop is left at once.
                startNext(slot);
                break;
            }
        }
    }
    uint64_t received = 0;
    bool failed = false;

private:
    NSmartPtr<ZVPFileClient> m_client;
    uint32_t m_handle;
    // The next offset to ask for, shared by all slots. The first four jobs take 0, 262,144,
    // 524,288 and 786,432, and whichever finishes first goes on at 1,048,576.
    uint64_t m_offset = 0;
    // One buffer for each slot, so no two outstanding jobs write to the same memory.
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<std::pair<MZVPFileJobRead*, size_t>> m_slots;
    // Keeps every job alive until the reader goes. If a finished job were freed, a new one could
    // get its address, and done() would match the old entry in m_slots and reuse the wrong buffer.
    std::vector<NSmartPtr<MZVPFileJobRead>> m_jobs;
};

// Walks a folder with one request outstanding: opened() stores the handle, and each completion
// asks for another slice until a result is negative. That result is the normal end as well as an
// error, so the caller has to judge success by entriesSeen.
class Lister final : public NObject, public ZVPFileJobListener {
    N_CLASS_NAME(Lister)
public:
    N_QUERY_INTERFACE(NObject)
    explicit Lister(ZVPFileClient* client)
        : m_client(client)
    {
    }
    void opened(MZVPFileJobOpenDir*, int32_t result, uint32_t handle)
    {
        m_handle = handle;
        if (result < 0)
            finished = true;
        else
            next();
    }
    void next()
    {
        auto job = m_client->readDir(m_handle, kSlice);
        job->onComplete.add(this, &Lister::listed);
        m_job = job;
        job->start();
    }
    void listed(MZVPFileJobReadDir*, int32_t result, NArray* entries)
    {
        // Counted before the result is looked at, so entries that came with a final negative
        // result would still be included; a null array adds nothing.
        entriesSeen += entries ? entries->count() : 0;
        if (result < 0)
            finished = true;
        else
            next();
    }
    uint64_t entriesSeen = 0;
    bool finished = false;

private:
    NSmartPtr<ZVPFileClient> m_client;
    NSmartPtr<MZVPFileJobReadDir> m_job;
    uint32_t m_handle = 0;
};

// Keeps the outcome of an open job where the benchmark can poll it. The benchmark waits for done
// before it reads the handle.
struct OpenResult : NObject, ZVPFileJobListener {
    N_CLASS_NAME(OpenResult)
    N_QUERY_INTERFACE(NObject)
    void opened(MZVPFileJobOpen*, int32_t result, uint32_t h, int64_t)
    {
        code = result;
        handle = h;
        done = true;
    }
    int32_t code = 0;
    uint32_t handle = 0;
    bool done = false;
};

void report(benchmark::State& state, double channel, double reference)
{
    state.counters["channel_s"] = channel;
    state.counters["reference_s"] = reference;
    // A reference time of zero gives a ratio of 0 instead of a division by zero.
    state.counters["ratio"] = reference > 0 ? channel / reference : 0;
}

void BM_ReadFileAgainstCp(benchmark::State& state)
{
    const std::filesystem::path file = workFolder("filebench") / "big.bin";
    // The file is written only if it is not there yet, in 256 blocks of 1 MiB, before any timing
    // starts.
    if (!std::filesystem::exists(file)) {
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 131 + 7);
        for (uint64_t written = 0; written < kFileSize; written += block.size())
            (void)writeAll(out, block.data(), block.size());
        ::close(out);
    }
    const std::string copy = (workFolder("filebench") / "copy.bin").string();
    for (auto _ : state) {
        auto connection = nMake<Connection>();
        auto opened = nMake<OpenResult>();
        auto open = connection->client->open(NString::stringWithStdString(file.string()).get(), 1, 2);
        open->onComplete.add(opened.get(), &OpenResult::opened);
        open->start();
        Connection::pumpUntil([&] { return opened->done; });
        // The clock starts after the connection and the open, so channel_s covers the reads alone.
        // Starting the four slots is inside it.
        const auto start = Clock::now();
        auto reader = nMake<Reader>(connection->client.get(), opened->handle);
        for (size_t slot = 0; slot < kOutstanding; ++slot)
            reader->startNext(slot);
        Connection::pumpUntil([&] { return reader->received >= kFileSize || reader->failed; });
        const double channel = secondsSince(start);
        // cp also writes its copy to disk, whereas the channel's data stays in memory. The copy is
        // removed afterwards so that each iteration creates it anew.
        const double reference = timedCommand("cp '" + file.string() + "' '" + copy + "'");
        std::filesystem::remove(copy);
        if (reader->failed)
            state.SkipWithError("a read failed");
        report(state, channel, reference);
    }
    // The rate derived from this covers the whole iteration, with connection setup and cp
    // included; channel_s is the figure for the channel itself.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
// Much of the work happens on other threads and in a child process, which the main thread's CPU
// time would miss, so real time is used.
BENCHMARK(BM_ReadFileAgainstCp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListFolderAgainstLs(benchmark::State& state)
{
    const std::filesystem::path folder = workFolder("filebench") / "many";
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directory(folder);
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = (folder / ("entry-" + std::to_string(i))).string();
            ::close(::open(name.c_str(), O_WRONLY | O_CREAT, 0600));
        }
    }
    for (auto _ : state) {
        auto connection = nMake<Connection>();
        auto lister = nMake<Lister>(connection->client.get());
        // Unlike in the file benchmark, the open is inside the timing, as ls has to open the
        // folder too.
        const auto start = Clock::now();
        auto open = connection->client->openDir(NString::stringWithStdString(folder.string()).get());
        open->onComplete.add(lister.get(), &Lister::opened);
        open->start();
        Connection::pumpUntil([&] { return lister->finished; });
        const double channel = secondsSince(start);
        // With -f, ls neither sorts nor hides "." and "..", so both sides go through the same
        // entries.
        const double reference = timedCommand("ls -f '" + folder.string() + "' > /dev/null");
        // The test is for too few, not for equality, because "." and ".." bring a full listing to
        // 100,002.
        if (lister->entriesSeen < kEntries)
            state.SkipWithError("entries missing");
        state.counters["entries"] = static_cast<double>(lister->entriesSeen);
        report(state, channel, reference);
    }
}
BENCHMARK(BM_ListFolderAgainstLs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The work folder goes once the run ends.
struct Cleanup {
    // Made first, so that the folder's name outlives this.
    Cleanup() { (void)workFolder("filebench"); }
    ~Cleanup()
    {
        // With an error code, remove_all() reports a file system failure there instead of
        // throwing, which would end the program if it left this destructor.
        std::error_code ignored;
        std::filesystem::remove_all(workFolder("filebench"), ignored);
    }
} gCleanup;

} // namespace
