// The test bench of the channel clients: a transport double that keeps the channel counter, captures
// the control messages the clients send (50 open, 52 close) and lets the test drive open confirmations
// and closes; a per-channel output with a priority, a buffered count and a wait the test steers; server
// bytes handed to the client on a reader thread of the bench, cut at any points; and a playback source
// over a recording made in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NStream.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "net/MChannelStream.h"
#include "net/MMultichannel.h"
#include "tests/zvp/ZVPTestSupport.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPRecording.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"
#include "zvp/wire/ZVPWire.h"

// One channel's output stream: what the client wrote, its priority, a buffered count that the test
// sets and a wait for space whose answer the test decides (or holds until released).
class HarnessChannelDest final : public NOutputStream, public MStreamPriority, public MOutputStreamBufferInfo {
    N_CLASS_NAME(HarnessChannelDest)
public:
    N_QUERY_INTERFACE(NOutputStream, MStreamPriority, MOutputStreamBufferInfo)
    static constexpr int64_t kDefaultPriority = 5;

    int32_t write(const void* bytes, uint64_t length) override
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return kNResultCancelled;
        const auto* begin = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), begin, begin + length);
        ++m_writeCount;
        m_changed.notify_all();
        return kNResultOK;
    }
    void cancel() override
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }
    void setPriority(int64_t priority) override
    {
        std::lock_guard lock(m_mutex);
        m_priority = priority;
    }
    int64_t priority() const override
    {
        std::lock_guard lock(m_mutex);
        return m_priority;
    }
    uint64_t bufferedBytes() override
    {
        std::lock_guard lock(m_mutex);
        return m_buffered;
    }
    // Held waits block until releaseWaits (or their time-out); otherwise the buffered count answers.
    int32_t waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waitCount;
        m_changed.notify_all();
        if (m_holdWaits) {
            const uint64_t generation = m_releases;
            (void)m_changed.wait_for(lock, std::chrono::microseconds(timeoutMicroseconds),
                [&] { return m_releases != generation || m_cancelled; });
        }
        if (m_cancelled)
            return kNResultCancelled;
        return m_buffered <= limit ? kNResultOK : kNResultSocketInProgress;
    }

    void setBufferedCount(uint64_t count)
    {
        std::lock_guard lock(m_mutex);
        m_buffered = count;
        m_changed.notify_all();
    }
    void holdWaits(bool hold)
    {
        std::lock_guard lock(m_mutex);
        m_holdWaits = hold;
    }
    void releaseWaits()
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
        m_changed.notify_all();
    }
    uint64_t waitCount()
    {
        std::lock_guard lock(m_mutex);
        return m_waitCount;
    }
    bool waitForWaitCount(uint64_t count, double seconds = 30)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_waitCount >= count; });
    }
    bool isCancelled()
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    Bytes bytes()
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_bytes.clear();
    }
    // The bodies written so far, cut at their length prefixes (the channel framing).
    std::vector<Bytes> messages()
    {
        std::lock_guard lock(m_mutex);
        return cut(m_bytes);
    }
    bool waitForMessages(size_t count, double seconds = 30)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::duration<double>(seconds), [&] { return cut(m_bytes).size() >= count; });
    }

    static std::vector<Bytes> cut(const Bytes& bytes)
    {
        std::vector<Bytes> bodies;
        NReadByteBuffer reader { bytes.data(), bytes.size(), 0 };
        while (reader.position < reader.length) {
            int64_t length = 0;
            if (reader.readVarint(&length) < 0 || length < 0
                || static_cast<uint64_t>(length) > reader.length - reader.position)
                break;
            const auto* begin = bytes.data() + reader.position;
            bodies.emplace_back(begin, begin + length);
            reader.position += static_cast<uint64_t>(length);
        }
        return bodies;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Bytes m_bytes;
    uint64_t m_writeCount = 0;
    int64_t m_priority = kDefaultPriority;
    uint64_t m_buffered = 0;
    bool m_holdWaits = false;
    uint64_t m_releases = 0;
    uint64_t m_waitCount = 0;
    bool m_cancelled = false;
};

// The channels of the connection as the transport destination hands them out; channel 0 carries the
// control messages in the 1.3 framing.
class HarnessTransport final : public NObject, public MMultichannelDest {
    N_CLASS_NAME(HarnessTransport)
public:
    N_QUERY_INTERFACE(NObject, MMultichannelDest)

    struct Control {
        uint32_t type;
        Bytes body;
    };

    NSmartPtr<NOutputStream> openChannel(int64_t channel) override { return stream(channel); }
    int32_t sendMessage(int64_t, const void*, uint64_t, double) override { return kNResultFail; }

    NSmartPtr<HarnessChannelDest> stream(int64_t channel)
    {
        std::lock_guard lock(m_mutex);
        NSmartPtr<HarnessChannelDest>& slot = m_streams[channel];
        if (!slot)
            slot = nMake<HarnessChannelDest>();
        return slot;
    }
    bool hasStream(int64_t channel)
    {
        std::lock_guard lock(m_mutex);
        return m_streams.count(channel) != 0;
    }
    std::vector<Control> controls()
    {
        const Bytes bytes = stream(0)->bytes();
        std::vector<Control> found;
        uint64_t offset = 0;
        ZVPWire::ControlCut cut;
        while (ZVPWire::cutControl(bytes.data() + offset, bytes.size() - offset, ZVPFraming::k13, &cut) == 0) {
            const auto* body = bytes.data() + offset + cut.bodyOffset;
            found.push_back({ cut.type, Bytes(body, body + cut.bodyLength) });
            offset += cut.consumed;
        }
        return found;
    }
    // Message 50 of every channel: (channel, name).
    std::vector<std::pair<int64_t, std::string>> opens()
    {
        std::vector<std::pair<int64_t, std::string>> found;
        for (const Control& control : controls()) {
            if (control.type != 50)
                continue;
            NReadByteBuffer reader { control.body.data(), control.body.size(), 0 };
            int64_t channel = -1, count = 0;
            (void)reader.readVarint(&channel);
            (void)reader.readVarint(&count);
            const uint64_t available = reader.length - reader.position;
            const uint64_t take = count < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(count), available);
            const auto* name = control.body.data() + reader.position;
            found.push_back({ channel, std::string(name, name + take) });
        }
        return found;
    }
    // Message 52: the channels closed.
    std::vector<int64_t> closes()
    {
        std::vector<int64_t> found;
        for (const Control& control : controls()) {
            if (control.type != 52)
                continue;
            NReadByteBuffer reader { control.body.data(), control.body.size(), 0 };
            int64_t channel = -1;
            (void)reader.readVarint(&channel);
            found.push_back(channel);
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::map<int64_t, NSmartPtr<HarnessChannelDest>> m_streams;
};

// A connection for channel clients without a server: the client opens its channel on the real
// transport source (which numbers the channels) and destination (which frames the control messages
// onto the double); the test confirms, feeds and closes.
class ZVPChannelHarness {
public:
    ZVPChannelHarness()
        : transport(nMake<HarnessTransport>())
        , destination(nMake<ZVPTransportDest>())
    {
        destination->enableVarintFraming();
        destination->setMultichannelDest(transport.get());
        source = nMake<ZVPTransportSrc>(destination.get());
        m_reader = std::thread([this] { runReader(); });
    }
    ~ZVPChannelHarness()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        m_reader.join();
        destination->cancel();
        source->cancel();
    }
    ZVPChannelHarness(const ZVPChannelHarness&) = delete;
    ZVPChannelHarness& operator=(const ZVPChannelHarness&) = delete;

    // The channel of the last open request, or -1.
    int64_t lastOpenedChannel()
    {
        const auto opens = transport->opens();
        return opens.empty() ? -1 : opens.back().first;
    }
    NSmartPtr<HarnessChannelDest> channel(int64_t number) { return transport->stream(number); }
    NSmartPtr<ZVPClientModule> moduleOf(int64_t number)
    {
        NSmartPtr<ZVPTransportChannelInfo> info = source->handlerForChannel(number);
        return NSmartPtr<ZVPClientModule>(info ? queryInterfaceAs<ZVPClientModule>(info->m_handler.get()) : nullptr);
    }

    // Message 51 for the channel, delivered on the reader thread as the control client would.
    bool confirm(int64_t number, int64_t status)
    {
        NSmartPtr<ZVPClientModule> module = moduleOf(number);
        if (!module)
            return false;
        onReader([&] { module->onOpenConfirm(destination.get(), number, status); });
        return true;
    }
    // The server closed the channel.
    bool closeByServer(int64_t number)
    {
        NSmartPtr<ZVPClientModule> module = moduleOf(number);
        if (!module)
            return false;
        onReader([&] { module->onChannelClosed(number); });
        return true;
    }
    // Channel bytes on the reader thread, one delivery per piece between the cut points; the first
    // failure of the handler, else 0. -9 when no handler has the channel.
    int32_t deliver(int64_t number, const Bytes& bytes, const std::vector<size_t>& cuts = {})
    {
        int32_t result = kNResultOK;
        onReader([&] {
            size_t from = 0;
            std::vector<size_t> ends = cuts;
            ends.push_back(bytes.size());
            for (size_t end : ends) {
                end = std::min(end, bytes.size());
                if (end < from)
                    continue;
                NSmartPtr<ZVPTransportChannelInfo> info = source->handlerForChannel(number);
                if (!info) {
                    result = kNResultNotFound;
                    return;
                }
                const int32_t handled = info->m_handler->onData(number, bytes.data() + from, end - from);
                if (handled < 0 && result == kNResultOK)
                    result = handled;
                from = end;
            }
        });
        return result;
    }
    // One message body with its length prefix.
    static Bytes framed(const Bytes& body)
    {
        NWriteByteBuffer writer;
        (void)writer.writeVarint(static_cast<int64_t>(body.size()));
        (void)writer.appendBytes(body.data(), body.size());
        return Bytes(writer.bytes(), writer.bytes() + writer.length());
    }
    int32_t deliverMessage(int64_t number, const Bytes& body, const std::vector<size_t>& cuts = {})
    {
        return deliver(number, framed(body), cuts);
    }
    // Runs the function on the reader thread and waits for it.
    void onReader(const std::function<void()>& function)
    {
        std::unique_lock lock(m_mutex);
        const uint64_t ticket = ++m_posted;
        m_tasks.push_back(function);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done >= ticket; });
    }
    std::thread::id readerThread() const { return m_reader.get_id(); }

    NSmartPtr<HarnessTransport> transport;
    NSmartPtr<ZVPTransportDest> destination;
    NSmartPtr<ZVPTransportSrc> source;

private:
    void runReader()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            ++m_done;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    bool m_stopping = false;
    std::thread m_reader;
};

// A recording made in memory and played through a transport source: the channel is opened under its
// name and each message arrives framed, in order, on the playing thread.
class HarnessPlayback {
public:
    struct Record {
        int64_t channel;
        Bytes message;
    };

    HarnessPlayback(const std::vector<std::pair<int64_t, std::string>>& channels, const std::vector<Record>& records)
    {
        auto output = nMake<CollectingOutput>();
        auto recording = nMake<ZVPRecording>(output.get());
        (void)recording->writeHeader(1, 4, 0);
        for (const auto& [number, name] : channels)
            (void)recording->writeChannelOpen(number, NData::dataWithBytes(name.data(), name.size()).get());
        // The recording frames each message itself.
        for (const Record& record : records)
            (void)recording->writeData(record.channel, record.message.data(), record.message.size());
        (void)recording->finish(nullptr);
        m_file = output->bytes();
        source = nMake<ZVPTransportSrc>(nullptr);
    }
    // Reads the head; the channel opens arrive as the source's recordedChannelOpen events.
    int32_t open()
    {
        int32_t version[3] = {};
        NSmartPtr<NDictionary> information;
        return source->openPlayback(
            NDataInputStream::inputStreamWithData(NData::dataWithBytes(m_file.data(), m_file.size())).get(), version,
            &information);
    }
    // 0 once the end record was played, -2 after the time, or the source's failure.
    int32_t playToEnd(double seconds = 30)
    {
        const double deadline = NMonotonicSeconds() + seconds;
        while (!source->isRecordingEnded()) {
            if (NMonotonicSeconds() > deadline)
                return kNResultTimeout;
            if (int32_t result = source->readOnce(0.5); result < 0)
                return result;
        }
        return kNResultOK;
    }

    NSmartPtr<ZVPTransportSrc> source;

private:
    Bytes m_file;
};
