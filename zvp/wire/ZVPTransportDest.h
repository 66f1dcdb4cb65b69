// The sending half of a connection of the own protocol: framed control messages before the packet
// layer, then a writer thread that multiplexes the channels' output streams onto the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/MOutputStreamGather.h"
#include "CvShared/io/NRingBuffer.h"
#include "CvShared/io/NStream.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NCondition.h"
#include "CvShared/threads/NThread.h"
#include "net/MChannelStream.h"
#include "net/MMultichannel.h"
#include "net/NDestStreamingBuffer.h"
#include "zvp/wire/ZVPPacket.h"
#include "zvp/wire/ZVPWire.h"

class ZVPMessage;
class ZVPMultichannelWriter;

// One channel's output stream: writes never block, they land in blocks of one packet's payload each
// that the writer thread takes whole, in packets of at most 65536 bytes.
class ZVPMultichannelDest final : public NOutputStream, public MOutputStreamBufferInfo, public MStreamPriority {
    N_CLASS_NAME(ZVPMultichannelDest)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamBufferInfo, MStreamPriority)
    static constexpr int64_t kDefaultPriority = 5;

    ZVPMultichannelDest(int64_t channel, ZVPMultichannelWriter* writer);

    // -3 once cancelled; else 0.
    int32_t write(const void* bytes, uint64_t length) override;
    // Bytes that leave as they are, without a packet header, before any packet of the next round.
    int32_t writeUnframed(const void* bytes, uint64_t length);
    void cancel() override;
    void setPriority(int64_t priority) override;
    int64_t priority() const override;
    uint64_t bufferedBytes() override;
    // Waits at most the time-out while more than limit bytes are buffered; then 0 while still over the
    // limit and -101 otherwise (callers loop on bufferedBytes; the answer is kept as peers expect it).
    int32_t waitForSpace(uint64_t limit, int64_t timeoutMicroseconds);
    // The interface's reading of the same wait: 0 at or below the limit, -101 above, -3 cancelled.
    int32_t waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) override;
    int64_t channel() const { return m_channel; }
    uint64_t lastWriteTime();

private:
    friend class ZVPMultichannelWriter;
    // The bytes of one data packet: the payload sits kMaxHeaderSize bytes into the storage, so that the
    // header can be written in front of it and the packet leave in one write without another copy.
    struct Block {
        std::unique_ptr<uint8_t[]> storage;
        uint64_t length = 0;
    };
    // The first 65536 packet bytes at most (unframed bytes apart), or an empty block. The taker
    // broadcasts the condition (notifySpace) once it has taken what it wants.
    Block takePacketBlock();
    void notifySpace();
    // A block's storage back for reuse once its packet left.
    void recycle(Block block);
    uint64_t takeUnframedBytes(std::vector<uint8_t>* out, uint64_t max);
    bool hasPacketBytes();
    void detach();
    void wakeWriter();

    const int64_t m_channel;
    // Held by a producer for its whole write, so that concurrent writes do not interleave.
    std::mutex m_writeTurn;
    NSmartPtr<ZVPMultichannelWriter> m_writer;
    // Every block but the last is full: the first always holds the next packet's payload.
    std::deque<Block> m_packetBlocks;
    std::vector<std::unique_ptr<uint8_t[]>> m_spareStorage;
    uint64_t m_packetCount = 0;
    NRingBuffer m_unframedBytes;
    int64_t m_priority = kDefaultPriority;
    uint64_t m_lastWrite = 0;
    std::condition_variable_any m_space;
};

// Writes the channel streams and the transport packets to one output stream from a thread of its own.
class ZVPMultichannelWriter final : public NObject, public MMultichannelDest, public MNetworkRateInfo {
    N_CLASS_NAME(ZVPMultichannelWriter)
public:
    N_QUERY_INTERFACE(NObject, MMultichannelDest, MNetworkRateInfo)
    static constexpr uint64_t kMaxRawFlush = 8192;
    // The priority from which a channel is served before all others.
    static constexpr int64_t kHighPriority = 9;
    // Packets queued at once leave together in one write up to this many bytes: fewer system calls and
    // fewer wake-ups of the producers, while a priority write waits behind at most this much.
    static constexpr uint64_t kMaxGatherBytes = 256 * 1024;
    using FailureList = NSelectorList<int32_t>;

    explicit ZVPMultichannelWriter(NOutputStream* output);
    ~ZVPMultichannelWriter() override;

    // The channel's stream, made on first use; the same stream for the same channel.
    NSmartPtr<NOutputStream> openChannel(int64_t channel) override;
    NSmartPtr<ZVPMultichannelDest> outputStreamForChannel(int64_t channel);
    // Unreliable messages are the socket channels' business: -1.
    int32_t sendMessage(int64_t channel, const void* bytes, uint64_t length, double timeBudget) override;
    // Complete pre-framed packets.
    void writeRaw(const void* bytes, uint64_t length);
    void start();
    void cancel();
    NNetworkRate networkRateInfo() override;
    // A timing report of the peer (12 bytes).
    void onPeerTiming(const uint8_t* report, uint64_t length);
    // Waits until every channel stream and the raw buffer are empty and no write is under way; 0, or
    // -2 when the time ran out, or the writer's failure.
    int32_t waitUntilDrained(double seconds);
    uint64_t bytesWritten();
    std::vector<NSmartPtr<ZVPMultichannelDest>> channelStreams();

    template <class T> void addFailureListener(T* target, void (T::*method)(int32_t))
    {
        NRecursiveLock lock(m_mutex);
        m_onFailure.add(target, method);
    }
    void removeFailureListener(const void* target)
    {
        NRecursiveLock lock(m_mutex);
        m_onFailure.removeTarget(target);
    }

private:
    friend class ZVPMultichannelDest;
    void wake();
    void detachChannel(ZVPMultichannelDest* stream);
    void run();
    int32_t flushRaw(NRecursiveLock& lock);
    int32_t schedulingPass(NRecursiveLock& lock);
    // Takes packets in the scheduling order and writes them together: 1 when some left, 0 when there
    // were none (or raw packets wait first), or a failure.
    int32_t writeGathered(NRecursiveLock& lock);
    int32_t writeOut(NRecursiveLock& lock, const uint8_t* bytes, uint64_t length);
    bool anyBuffered();

    NRecursiveMutex m_mutex;
    std::condition_variable_any m_condition;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NThread> m_thread;
    std::vector<int64_t> m_channelNumbers;
    std::vector<NSmartPtr<ZVPMultichannelDest>> m_channelStreams;
    std::vector<uint8_t> m_raw;
    // The writer thread's own: the packets of one gathered write and its pieces.
    struct Gathered {
        NSmartPtr<ZVPMultichannelDest> stream;
        ZVPMultichannelDest::Block block;
    };
    std::vector<Gathered> m_gathered;
    std::vector<NGatherPiece> m_pieces;
    std::vector<uint8_t> m_coalesced;
    uint64_t m_bytesWritten = 0;
    // Set by every producer; only the one that sets it takes the lock to wake the thread, and only while the
    // thread sleeps: a busy thread looks at m_wake before it sleeps, and a producer that took its lock on every
    // message would stall behind each scheduling pass.
    std::atomic<bool> m_wake { false };
    std::atomic<bool> m_sleeping { false };
    bool m_writing = false;
    bool m_cancelled = false;
    int32_t m_failure = 0;
    // The previous timing report, its 32-bit counters extended across wrap-around.
    bool m_havePeerReport = false;
    uint64_t m_peerReceived = 0;
    uint64_t m_peerLastData = 0;
    uint32_t m_peerSendTime = 0;
    uint64_t m_peerReportArrival = 0;
    double m_rate = 0;
    int64_t m_roundTrip = 0;
    FailureList m_onFailure;
};

// The peer's last network rate report, for a connection whose own socket measures nothing.
class ZVPProxyRateInfo final : public NObject, public MNetworkRateInfo {
    N_CLASS_NAME(ZVPProxyRateInfo)
public:
    N_QUERY_INTERFACE(NObject, MNetworkRateInfo)
    NNetworkRate networkRateInfo() override;
    void update(int64_t roundTrip, uint64_t rate, uint64_t buffered);

private:
    NRecursiveMutex m_mutex;
    NNetworkRate m_rate;
};

class ZVPTransportDest final : public NObject, public MCancellable {
    N_CLASS_NAME(ZVPTransportDest)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    static constexpr uint64_t kControlBufferSize = 32768;
    using WriterFailureList = NSelectorList<int32_t>;

    ZVPTransportDest() = default;
    ~ZVPTransportDest() override;

    void setOutputStream(NOutputStream* stream, bool wantProxyRateInfo);
    void startMultichannel();
    // Frames with the current framing and writes to the control stream.
    int32_t sendControlMessage(uint32_t type, const ZVPMessage* message);
    int32_t sendControlBody(uint32_t type, const void* body, uint64_t length);
    // A transport packet {type, channel 0, payload}; only once the writer runs (else -120).
    int32_t sendTransportPacket(uint8_t type, const void* payload, uint64_t length);
    // Transport packet 2 with the three values' low 32 bits.
    int32_t sendTiming(uint64_t now, uint64_t bytesReceived, uint64_t lastDataTime);
    void onPeerTiming(const uint8_t* report, uint64_t length);
    void onPeerRate(int64_t roundTrip, uint64_t rate, uint64_t buffered);
    void enableVarintFraming();
    ZVPFraming framing();
    void cancel() override;
    NSmartPtr<NOutputStream> outputStream();
    // Channels that the transport under the connection carries itself (control on channel 0), in place
    // of the writer thread's.
    void setMultichannelDest(MMultichannelDest* channels);
    NSmartPtr<MMultichannelDest> multichannelDest();
    NSmartPtr<ZVPMultichannelWriter> writer();
    NSmartPtr<MNetworkRateInfo> rateInfo();
    bool isSocketMultichannel();

    template <class T> void addWriterFailureListener(T* target, void (T::*method)(int32_t))
    {
        NRecursiveLock lock(m_mutex);
        m_onWriterFailure.add(target, method);
    }
    void removeWriterFailureListener(const void* target)
    {
        NRecursiveLock lock(m_mutex);
        m_onWriterFailure.removeTarget(target);
    }

private:
    void onWriterFailed(int32_t code);
    void stopControlStream();

    NRecursiveMutex m_mutex;
    bool m_started = false;
    bool m_framing13 = false;
    bool m_socketChannels = false;
    bool m_cancelled = false;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NOutputStream> m_controlStream;
    NSmartPtr<NDestStreamingBuffer> m_controlBuffer;
    NSmartPtr<MMultichannelDest> m_multichannel;
    NSmartPtr<ZVPMultichannelWriter> m_writer;
    NSmartPtr<MNetworkRateInfo> m_rateInfo;
    WriterFailureList m_onWriterFailure;
};
