#include "zvp/wire/ZVPTransportDest.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocket.h"
#include "net/NDestStreamingBuffer.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPPacket.h"

namespace {

constexpr const char* kTag = "ZVPTransport";

void writeU32(uint8_t* out, uint32_t value)
{
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value >> 16);
    out[3] = uint8_t(value >> 24);
}

uint32_t readU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

// A 32-bit counter read again, extended past its previous 64-bit value across one wrap.
uint64_t extend32(uint64_t previous, uint32_t value)
{
    uint64_t extended = (previous & ~uint64_t(0xFFFFFFFF)) | value;
    if (extended < previous)
        extended += uint64_t(1) << 32;
    return extended;
}

uint64_t takeFromRing(NRingBuffer& ring, std::vector<uint8_t>* out, uint64_t max)
{
    const uint64_t count = std::min(max, ring.count());
    out->resize(count);
    return ring.read(out->data(), count);
}

} // namespace

// ---- ZVPMultichannelDest ----

ZVPMultichannelDest::ZVPMultichannelDest(int64_t channel, ZVPMultichannelWriter* writer)
    : m_channel(channel)
    , m_writer(writer)
{
    m_unframedBytes.init();
}

int32_t ZVPMultichannelDest::write(const void* bytes, uint64_t length)
{
    // Producers of one stream take turns, and whole blocks are copied without the stream's mutex:
    // the writer thread takes that mutex for every packet it looks at and would otherwise wait out
    // a producer's copy of up to a packet's worth of bytes.
    std::lock_guard<std::mutex> turn(m_writeTurn);
    // Read before the mutex: the writer thread waits on it for every packet it looks at.
    const uint64_t now = NUptimeMicroseconds();
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    uint64_t left = length;
    NSmartPtr<ZVPMultichannelWriter> writer;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return kNResultCancelled;
        // The last block is topped up under the mutex: the writer may take it at any time.
        if (left > 0 && !m_packetBlocks.empty() && m_packetBlocks.back().length < ZVPPacket::kMaxDataPayload) {
            Block& tail = m_packetBlocks.back();
            const uint64_t piece = std::min(left, ZVPPacket::kMaxDataPayload - tail.length);
            std::memcpy(tail.storage.get() + ZVPPacket::kMaxHeaderSize + tail.length, cursor, piece);
            tail.length += piece;
            m_packetCount += piece;
            m_bytesWritten += piece;
            cursor += piece;
            left -= piece;
        }
        m_lastWrite = now;
        writer = m_writer;
    }
    while (left > 0) {
        // A new block is only ours until it is queued, so it is filled first.
        Block block;
        {
            NRecursiveLock lock(m_mutex);
            if (!m_spareStorage.empty()) {
                block.storage = std::move(m_spareStorage.back());
                m_spareStorage.pop_back();
            }
        }
        if (!block.storage)
            block.storage.reset(new uint8_t[ZVPPacket::kMaxHeaderSize + ZVPPacket::kMaxDataPayload]);
        block.length = std::min(left, ZVPPacket::kMaxDataPayload);
        std::memcpy(block.storage.get() + ZVPPacket::kMaxHeaderSize, cursor, block.length);
        cursor += block.length;
        left -= block.length;
        {
            NRecursiveLock lock(m_mutex);
            if (m_cancelled)
                return kNResultCancelled;
            m_packetCount += block.length;
            m_bytesWritten += block.length;
            m_lastWrite = now;
            m_packetBlocks.push_back(std::move(block));
            writer = m_writer;
        }
        // The writer may send this block while the next one is copied.
        if (writer && left > 0)
            writer->wake();
    }
    if (writer)
        writer->wake();
    return kNResultOK;
}

int32_t ZVPMultichannelDest::writeUnframed(const void* bytes, uint64_t length)
{
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return kNResultCancelled;
        m_unframedBytes.write(bytes, length);
        m_lastWrite = NUptimeMicroseconds();
    }
    wakeWriter();
    return kNResultOK;
}

void ZVPMultichannelDest::wakeWriter()
{
    NSmartPtr<ZVPMultichannelWriter> writer;
    {
        NRecursiveLock lock(m_mutex);
        writer = m_writer;
    }
    if (writer)
        writer->wake();
}

void ZVPMultichannelDest::cancel()
{
    NSmartPtr<ZVPMultichannelWriter> writer;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        writer = m_writer;
        m_space.notify_all();
    }
    if (writer)
        writer->detachChannel(this);
}

void ZVPMultichannelDest::detach()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
    m_writer = nullptr;
    m_space.notify_all();
}

void ZVPMultichannelDest::setPriority(int64_t priority)
{
    NRecursiveLock lock(m_mutex);
    m_priority = priority;
}

int64_t ZVPMultichannelDest::priority() const
{
    NRecursiveLock lock(m_mutex);
    return m_priority;
}

uint64_t ZVPMultichannelDest::bufferedBytes()
{
    NRecursiveLock lock(m_mutex);
    return m_packetCount + m_unframedBytes.count();
}

uint64_t ZVPMultichannelDest::lastWriteTime()
{
    NRecursiveLock lock(m_mutex);
    return m_lastWrite;
}

int32_t ZVPMultichannelDest::waitForSpace(uint64_t limit, int64_t timeoutMicroseconds)
{
    NRecursiveLock lock(m_mutex);
    if (m_packetCount + m_unframedBytes.count() > limit && !m_cancelled)
        (void)condWaitSeconds(m_space, lock, std::max<int64_t>(timeoutMicroseconds, 0) / 1e6);
    return m_packetCount + m_unframedBytes.count() > limit ? kNResultOK : kNResultSocketInProgress;
}

int32_t ZVPMultichannelDest::waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds)
{
    const int32_t over = waitForSpace(limit, timeoutMicroseconds);
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultCancelled;
    return over == kNResultOK ? kNResultSocketInProgress : kNResultOK;
}

ZVPMultichannelDest::Block ZVPMultichannelDest::takePacketBlock()
{
    Block block;
    {
        NRecursiveLock lock(m_mutex);
        if (m_packetBlocks.empty())
            return block;
        block = std::move(m_packetBlocks.front());
        m_packetBlocks.pop_front();
        m_packetCount -= block.length;
    }
    return block;
}

void ZVPMultichannelDest::notifySpace()
{
    // Broadcast without our mutex: a woken producer does not then sleep again on it.
    m_space.notify_all();
}

void ZVPMultichannelDest::recycle(Block block)
{
    NRecursiveLock lock(m_mutex);
    // As many spare blocks as one gathered write takes keep a steady stream from allocating; more
    // would only hold memory.
    if (m_spareStorage.size() < ZVPMultichannelWriter::kMaxGatherBytes / ZVPPacket::kMaxDataPayload)
        m_spareStorage.push_back(std::move(block.storage));
}

uint64_t ZVPMultichannelDest::takeUnframedBytes(std::vector<uint8_t>* out, uint64_t max)
{
    NRecursiveLock lock(m_mutex);
    const uint64_t taken = takeFromRing(m_unframedBytes, out, max);
    if (taken > 0)
        m_space.notify_all();
    return taken;
}

bool ZVPMultichannelDest::hasPacketBytes()
{
    NRecursiveLock lock(m_mutex);
    return m_packetCount > 0;
}

// ---- ZVPMultichannelWriter ----

ZVPMultichannelWriter::ZVPMultichannelWriter(NOutputStream* output)
    : m_output(output)
{
}

ZVPMultichannelWriter::~ZVPMultichannelWriter()
{
    cancel();
}

NSmartPtr<NOutputStream> ZVPMultichannelWriter::openChannel(int64_t channel)
{
    return outputStreamForChannel(channel);
}

NSmartPtr<ZVPMultichannelDest> ZVPMultichannelWriter::outputStreamForChannel(int64_t channel)
{
    NRecursiveLock lock(m_mutex);
    for (size_t i = 0; i < m_channelNumbers.size(); ++i) {
        if (m_channelNumbers[i] == channel)
            return m_channelStreams[i];
    }
    auto stream = nMake<ZVPMultichannelDest>(channel, m_cancelled ? nullptr : this);
    if (m_cancelled) {
        stream->detach();
        return stream;
    }
    m_channelNumbers.push_back(channel);
    m_channelStreams.push_back(stream);
    return stream;
}

int32_t ZVPMultichannelWriter::sendMessage(int64_t, const void*, uint64_t, double)
{
    return kNResultFail;
}

void ZVPMultichannelWriter::writeRaw(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    m_raw.insert(m_raw.end(), begin, begin + length);
    m_wake = true;
    m_condition.notify_all();
}

void ZVPMultichannelWriter::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread || m_cancelled)
        return;
    m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { run(); }), "ZVPMultichannelWriter", false);
    m_thread->start();
}

void ZVPMultichannelWriter::cancel()
{
    NSmartPtr<NThread> thread;
    std::vector<NSmartPtr<ZVPMultichannelDest>> streams;
    NSmartPtr<NOutputStream> output;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return;
        NLog(kTag, this, kNLogDebug, "cancelling");
        // A socket write under way ends only when its stream is cancelled.
        if (m_writing)
            output = m_output;
        m_cancelled = true;
        streams.swap(m_channelStreams);
        m_channelNumbers.clear();
        thread = std::move(m_thread);
        m_wake = true;
        m_condition.notify_all();
    }
    for (auto& stream : streams)
        stream->detach();
    if (thread) {
        if (output)
            output->cancel();
        thread->cancel();
        if (NThread::currentThread().get() != thread.get())
            thread->join();
    }
}

void ZVPMultichannelWriter::wake()
{
    // A wake already pending will make the thread look again before it sleeps: no lock, no broadcast.
    if (m_wake.exchange(true))
        return;
    // Both sides are sequentially consistent: either the thread sees m_wake before it sleeps, or this sees it
    // sleeping and its lock waits until the thread is inside the wait.
    if (!m_sleeping.load())
        return;
    NRecursiveLock lock(m_mutex);
    m_condition.notify_all();
}

void ZVPMultichannelWriter::detachChannel(ZVPMultichannelDest* stream)
{
    {
        NRecursiveLock lock(m_mutex);
        for (size_t i = 0; i < m_channelStreams.size(); ++i) {
            if (m_channelStreams[i].get() == stream) {
                m_channelStreams.erase(m_channelStreams.begin() + static_cast<std::ptrdiff_t>(i));
                m_channelNumbers.erase(m_channelNumbers.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        m_condition.notify_all();
    }
    stream->detach();
}

std::vector<NSmartPtr<ZVPMultichannelDest>> ZVPMultichannelWriter::channelStreams()
{
    NRecursiveLock lock(m_mutex);
    return m_channelStreams;
}

bool ZVPMultichannelWriter::anyBuffered()
{
    for (auto& stream : m_channelStreams) {
        if (stream->bufferedBytes() > 0)
            return true;
    }
    return false;
}

void ZVPMultichannelWriter::run()
{
    NRecursiveLock lock(m_mutex);
    while (!m_cancelled) {
        m_wake = false;
        do {
            int32_t result = flushRaw(lock);
            const char* what = "fail write1 %d";
            if (result >= 0) {
                result = schedulingPass(lock);
                what = "fail write2 %d";
            }
            if (result < 0) {
                NLog(kTag, this, kNLogWarn, what, result);
                if (!m_cancelled) {
                    // Listeners take their owners' locks: never call them with ours held.
                    m_onFailure.retainTargets();
                    lock.unlock();
                    m_onFailure.invokeAll(result);
                    lock.lock();
                    m_onFailure.releaseTargets();
                }
                // Only now is the failure visible to waiters: the listeners have heard of it first.
                m_failure = result;
                m_writing = false;
                m_condition.notify_all();
                return;
            }
        } while (!m_cancelled && anyBuffered());
        m_condition.notify_all();
        m_sleeping = true;
        if (!m_wake && !m_cancelled)
            m_condition.wait(lock);
        m_sleeping = false;
    }
}

int32_t ZVPMultichannelWriter::writeOut(NRecursiveLock& lock, const uint8_t* bytes, uint64_t length)
{
    NSmartPtr<NOutputStream> output = m_output;
    m_writing = true;
    lock.unlock();
    int32_t result = output->write(bytes, length);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0) {
        // The write stays "under way" until the thread has reported its failure.
        NLog(kTag, this, kNLogWarn, "write fail %d", result);
        return result;
    }
    m_writing = false;
    return result;
}

int32_t ZVPMultichannelWriter::flushRaw(NRecursiveLock& lock)
{
    for (;;) {
        // The longest run of whole packets at the head that fits a flush; a longer single packet
        // leaves on its own so that it can never stall the loop.
        uint64_t run = 0;
        while (run < m_raw.size()) {
            ZVPPacket::Cut cut;
            if (ZVPPacket::cut(m_raw.data() + run, m_raw.size() - run, &cut) < 0)
                break;
            if (run > 0 && run + cut.consumed > kMaxRawFlush)
                break;
            run += cut.consumed;
            if (run >= kMaxRawFlush)
                break;
        }
        if (run == 0)
            return kNResultOK;
        std::vector<uint8_t> out(m_raw.begin(), m_raw.begin() + static_cast<std::ptrdiff_t>(run));
        m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<std::ptrdiff_t>(run));
        if (int32_t result = writeOut(lock, out.data(), out.size()); result < 0)
            return result;
    }
}

namespace {

// Pieces below this size are copied together for an output that cannot take pieces; larger ones
// leave straight from their blocks.
constexpr uint64_t kCoalescePieceSize = 16 * 1024;

// The pieces in order: in one call where the output takes pieces, else small ones copied together
// into writes of up to one packet's size.
int32_t writePieces(NOutputStream* output, const std::vector<NGatherPiece>& pieces, std::vector<uint8_t>* scratch)
{
    if (auto* gather = queryInterfaceAs<MOutputStreamGather>(output))
        return gather->writeGather(pieces.data(), pieces.size());
    scratch->clear();
    auto flush = [&] {
        const int32_t result = scratch->empty() ? kNResultOK : output->write(scratch->data(), scratch->size());
        scratch->clear();
        return result;
    };
    for (const NGatherPiece& piece : pieces) {
        const auto* bytes = static_cast<const uint8_t*>(piece.bytes);
        if (piece.length >= kCoalescePieceSize || scratch->size() + piece.length > ZVPPacket::kMaxDataPayload) {
            if (int32_t result = flush(); result < 0)
                return result;
        }
        if (piece.length >= kCoalescePieceSize) {
            if (int32_t result = output->write(bytes, piece.length); result < 0)
                return result;
            continue;
        }
        scratch->insert(scratch->end(), bytes, bytes + piece.length);
    }
    return flush();
}

} // namespace

int32_t ZVPMultichannelWriter::writeGathered(NRecursiveLock& lock)
{
    // The packets are taken in the order one write per packet would give them (priority streams a
    // round at a time until a round finds nothing, then one packet of the first stream with data),
    // with our lock held so that raw packets queued meanwhile end the gathering and go first.
    m_gathered.clear();
    uint64_t gatheredBytes = 0;
    // Only a whole raw packet can leave (flushRaw): anything less at the head does not hold data up.
    auto rawWaiting = [&] {
        ZVPPacket::Cut cut;
        return !m_raw.empty() && ZVPPacket::cut(m_raw.data(), m_raw.size(), &cut) >= 0;
    };
    auto full = [&] { return gatheredBytes >= kMaxGatherBytes || m_cancelled || rawWaiting(); };
    auto take = [&](const NSmartPtr<ZVPMultichannelDest>& stream) {
        ZVPMultichannelDest::Block block = stream->takePacketBlock();
        if (block.length == 0)
            return false;
        gatheredBytes += block.length;
        m_gathered.push_back({ stream, std::move(block) });
        return true;
    };
    while (!full()) {
        const std::vector<NSmartPtr<ZVPMultichannelDest>> streams = m_channelStreams;
        bool tookUrgent = true;
        while (tookUrgent && !full()) {
            tookUrgent = false;
            for (auto& stream : streams) {
                if (full())
                    break;
                if (stream->priority() >= kHighPriority && take(stream))
                    tookUrgent = true;
            }
        }
        if (full())
            break;
        bool took = false;
        for (auto& stream : streams) {
            if (stream->hasPacketBytes()) {
                took = take(stream);
                break;
            }
        }
        if (!took)
            break;
    }
    if (m_gathered.empty())
        return 0;
    // The write counts as under way from before the lock is released: a drain waiter never sees the
    // bytes in neither place. Producers hear of the room at once and refill while the write runs.
    NSmartPtr<NOutputStream> output = m_output;
    m_writing = true;
    lock.unlock();
    m_pieces.clear();
    const ZVPMultichannelDest* notified = nullptr;
    for (Gathered& item : m_gathered) {
        if (item.stream.get() != notified) {
            item.stream->notifySpace();
            notified = item.stream.get();
        }
        // The header goes in front of the payload, which sits kMaxHeaderSize bytes into its storage.
        uint8_t header[ZVPPacket::kMaxHeaderSize];
        const uint64_t headerSize
            = ZVPPacket::writeHeader(header, ZVPPacket::kData, item.stream->channel(), 0, item.block.length);
        uint8_t* packet = item.block.storage.get() + ZVPPacket::kMaxHeaderSize - headerSize;
        std::memcpy(packet, header, headerSize);
        m_pieces.push_back({ packet, headerSize + item.block.length });
    }
    int32_t result = writePieces(output.get(), m_pieces, &m_coalesced);
    for (Gathered& item : m_gathered)
        item.stream->recycle(std::move(item.block));
    m_gathered.clear();
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0) {
        // The write stays "under way" until the thread has reported its failure.
        NLog(kTag, this, kNLogWarn, "write fail %d", result);
        return result;
    }
    m_writing = false;
    m_bytesWritten += gatheredBytes;
    if (result = flushRaw(lock); result < 0)
        return result;
    return 1;
}

int32_t ZVPMultichannelWriter::schedulingPass(NRecursiveLock& lock)
{
    // The lists may change while a write runs unlocked: every step works on a copy.
    std::vector<NSmartPtr<ZVPMultichannelDest>> streams = m_channelStreams;
    for (auto& stream : streams) {
        std::vector<uint8_t> unframed;
        while (!m_cancelled && stream->takeUnframedBytes(&unframed, ZVPPacket::kMaxDataPayload) > 0) {
            NLog(kTag, this, kNLogDebug, "writing pre raw");
            if (int32_t result = writeOut(lock, unframed.data(), unframed.size()); result < 0)
                return result;
        }
    }
    while (!m_cancelled) {
        const int32_t result = writeGathered(lock);
        if (result <= 0)
            return result;
    }
    return kNResultCancelled;
}

NNetworkRate ZVPMultichannelWriter::networkRateInfo()
{
    NRecursiveLock lock(m_mutex);
    NNetworkRate info;
    info.rtt = m_roundTrip;
    info.rate = static_cast<uint64_t>(m_rate);
    for (auto& stream : m_channelStreams)
        info.queued += stream->bufferedBytes();
    info.stamp = NUptimeMicroseconds();
    return info;
}

void ZVPMultichannelWriter::onPeerTiming(const uint8_t* report, uint64_t length)
{
    if (length < ZVPPacket::kTimingSize)
        return;
    NRecursiveLock lock(m_mutex);
    const uint64_t received = extend32(m_peerReceived, readU32(report));
    const uint64_t lastData = extend32(m_peerLastData, readU32(report + 4));
    if (m_havePeerReport && received > m_peerReceived) {
        // A report whose last-data time did not move gives no rate: the old one stays.
        if (lastData > m_peerLastData) {
            const double seconds = double(lastData - m_peerLastData) / 1e6;
            const double rate = double(received - m_peerReceived) / seconds;
            m_rate = m_rate > 0 ? (rate + 9 * m_rate) / 10 : rate;
        }
        NLog(kTag, this, kNLogDebug, "misflight");
    }
    m_havePeerReport = true;
    m_peerReceived = received;
    m_peerLastData = lastData;
    m_peerSendTime = readU32(report + 8);
    m_peerReportArrival = NUptimeMicroseconds();
}

int32_t ZVPMultichannelWriter::waitUntilDrained(double seconds)
{
    const double deadline = NMonotonicSeconds() + seconds;
    NRecursiveLock lock(m_mutex);
    for (;;) {
        if (m_failure < 0)
            return m_failure;
        if (m_cancelled)
            return kNResultCancelled;
        if (!m_writing && m_raw.empty() && !anyBuffered())
            return kNResultOK;
        const double left = deadline - NMonotonicSeconds();
        if (left <= 0)
            return kNResultTimeout;
        (void)condWaitSeconds(m_condition, lock, std::min(left, 0.05));
    }
}

uint64_t ZVPMultichannelWriter::bytesWritten()
{
    NRecursiveLock lock(m_mutex);
    return m_bytesWritten;
}

// ---- ZVPProxyRateInfo ----

NNetworkRate ZVPProxyRateInfo::networkRateInfo()
{
    NRecursiveLock lock(m_mutex);
    return m_rate;
}

void ZVPProxyRateInfo::update(int64_t roundTrip, uint64_t rate, uint64_t buffered)
{
    NRecursiveLock lock(m_mutex);
    m_rate = { roundTrip, rate, buffered, NUptimeMicroseconds() };
}

// ---- ZVPTransportDest ----

ZVPTransportDest::~ZVPTransportDest()
{
    cancel();
}

void ZVPTransportDest::stopControlStream()
{
    if (m_controlBuffer) {
        (void)m_controlBuffer->flush();
        m_controlBuffer->setDestination(nullptr);
        m_controlBuffer->cancel();
        m_controlBuffer = nullptr;
    }
    m_controlStream = nullptr;
}

void ZVPTransportDest::setOutputStream(NOutputStream* stream, bool wantProxyRateInfo)
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "replacing output stream");
    m_output = stream;
    m_multichannel = nullptr;
    m_rateInfo = nullptr;
    m_socketChannels = false;
    stopControlStream();
    auto* socketInfo = queryInterfaceAs<MStreamSocketInfo>(stream);
    NSmartPtr<NSocket> socket = socketInfo ? socketInfo->socket() : nullptr;
    if (auto* channels = queryInterfaceAs<MMultichannelDest>(socket.get())) {
        m_multichannel = channels;
        m_socketChannels = true;
        m_rateInfo = queryInterfaceAs<MNetworkRateInfo>(socket.get());
    }
    if (wantProxyRateInfo)
        m_rateInfo = nMake<ZVPProxyRateInfo>();
    if (m_socketChannels) {
        m_controlStream = m_multichannel->openChannel(0);
    } else if (m_started && m_writer) {
        // Encryption after the packet layer started: the writer keeps writing to the new stream.
        m_controlStream = m_writer->openChannel(0);
    } else if (stream != nullptr) {
        m_controlBuffer = nMake<NDestStreamingBuffer>(stream, kControlBufferSize);
        m_controlStream = m_controlBuffer;
    }
}

void ZVPTransportDest::startMultichannel()
{
    NRecursiveLock lock(m_mutex);
    if (m_started)
        return;
    m_started = true;
    if (m_socketChannels || !m_output)
        return;
    NLog(kTag, this, kNLogDebug, "socket does not support direct multichannel, let's create ours");
    stopControlStream();
    m_writer = nMake<ZVPMultichannelWriter>(m_output);
    m_writer->addFailureListener(this, &ZVPTransportDest::onWriterFailed);
    m_controlStream = m_writer->openChannel(0);
    m_multichannel = m_writer;
    m_writer->start();
}

void ZVPTransportDest::onWriterFailed(int32_t code)
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogWarn, "mcwriter fail %d", code);
    if (!m_cancelled)
        m_onWriterFailure.invokeAll(code);
}

int32_t ZVPTransportDest::sendControlMessage(uint32_t type, const ZVPMessage* message)
{
    NWriteByteBuffer body;
    if (message != nullptr) {
        if (int32_t result = message->encode(&body); result < 0)
            return result;
    }
    return sendControlBody(type, body.bytes(), body.length());
}

int32_t ZVPTransportDest::sendControlBody(uint32_t type, const void* body, uint64_t length)
{
    NSmartPtr<NOutputStream> stream;
    NWriteByteBuffer framed;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return kNResultCancelled;
        if (int32_t result = ZVPWire::frameControlBody(
                type, body, length, m_framing13 ? ZVPFraming::k13 : ZVPFraming::kLegacy, &framed);
            result < 0)
            return result;
        stream = m_controlStream;
    }
    if (!stream)
        return kNResultNotReady;
    return stream->write(framed.bytes(), framed.length());
}

int32_t ZVPTransportDest::sendTransportPacket(uint8_t type, const void* payload, uint64_t length)
{
    NSmartPtr<ZVPMultichannelWriter> writer;
    {
        NRecursiveLock lock(m_mutex);
        writer = m_writer;
    }
    if (!writer)
        return kNResultNotReady;
    NWriteByteBuffer packet;
    if (int32_t result = ZVPPacket::append(&packet, type, 0, 0, payload, length); result < 0)
        return result;
    writer->writeRaw(packet.bytes(), packet.length());
    return kNResultOK;
}

int32_t ZVPTransportDest::sendTiming(uint64_t now, uint64_t bytesReceived, uint64_t lastDataTime)
{
    uint8_t report[ZVPPacket::kTimingSize];
    writeU32(report, static_cast<uint32_t>(bytesReceived));
    writeU32(report + 4, static_cast<uint32_t>(lastDataTime));
    writeU32(report + 8, static_cast<uint32_t>(now));
    return sendTransportPacket(ZVPPacket::kTiming, report, sizeof report);
}

void ZVPTransportDest::onPeerTiming(const uint8_t* report, uint64_t length)
{
    NSmartPtr<ZVPMultichannelWriter> writer = this->writer();
    if (writer)
        writer->onPeerTiming(report, length);
}

void ZVPTransportDest::onPeerRate(int64_t roundTrip, uint64_t rate, uint64_t buffered)
{
    NRecursiveLock lock(m_mutex);
    if (auto* proxy = queryInterfaceAs<ZVPProxyRateInfo>(m_rateInfo.get()))
        proxy->update(roundTrip, rate, buffered);
}

void ZVPTransportDest::enableVarintFraming()
{
    NRecursiveLock lock(m_mutex);
    m_framing13 = true;
}

ZVPFraming ZVPTransportDest::framing()
{
    NRecursiveLock lock(m_mutex);
    return m_framing13 ? ZVPFraming::k13 : ZVPFraming::kLegacy;
}

void ZVPTransportDest::cancel()
{
    NSmartPtr<ZVPMultichannelWriter> writer;
    NSmartPtr<NOutputStream> output;
    NSmartPtr<NOutputStream> control;
    NSmartPtr<NDestStreamingBuffer> buffer;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        writer = std::move(m_writer);
        output = m_output;
        control = m_controlStream;
        buffer = std::move(m_controlBuffer);
    }
    if (output)
        output->cancel();
    if (control)
        control->cancel();
    if (buffer)
        buffer->cancel();
    if (writer) {
        // Cancelling joins the writer thread, so no failure report can be under way once it is removed.
        writer->cancel();
        writer->removeFailureListener(this);
    }
}

NSmartPtr<NOutputStream> ZVPTransportDest::outputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_controlStream;
}

void ZVPTransportDest::setMultichannelDest(MMultichannelDest* channels)
{
    NRecursiveLock lock(m_mutex);
    stopControlStream();
    m_multichannel = channels;
    m_socketChannels = channels != nullptr;
    m_controlStream = channels ? channels->openChannel(0) : nullptr;
}

NSmartPtr<MMultichannelDest> ZVPTransportDest::multichannelDest()
{
    NRecursiveLock lock(m_mutex);
    return m_multichannel;
}

NSmartPtr<ZVPMultichannelWriter> ZVPTransportDest::writer()
{
    NRecursiveLock lock(m_mutex);
    return m_writer;
}

NSmartPtr<MNetworkRateInfo> ZVPTransportDest::rateInfo()
{
    NRecursiveLock lock(m_mutex);
    if (m_rateInfo)
        return m_rateInfo;
    return m_writer ? NSmartPtr<MNetworkRateInfo>(m_writer.get()) : nullptr;
}

bool ZVPTransportDest::isSocketMultichannel()
{
    NRecursiveLock lock(m_mutex);
    return m_socketChannels;
}
