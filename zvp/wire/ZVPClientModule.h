// The base of every channel client of the own protocol: opens and closes its channel, reassembles the
// channel's byte stream into messages (varint length, bytes) and sends its messages on the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"


// The bytes of one received message, gathered from several deliveries. Long blocks are taken in huge pages, so
// that a message of many megabytes costs a few page faults instead of one per 4 KiB; the block is not cleared.
class ZVPMessageBlock final : public NData {
    N_CLASS_NAME(ZVPMessageBlock)
public:
    N_QUERY_INTERFACE(NData)
    // Null when the memory cannot be had.
    static NSmartPtr<ZVPMessageBlock> blockWithLength(uint64_t length);
    ~ZVPMessageBlock() override;

    const uint8_t* bytes() const override { return m_bytes; }
    uint64_t length() const override { return m_length; }
    uint8_t* mutableBytes() { return m_bytes; }
    uint64_t capacity() const { return m_capacity; }
    // Within the capacity.
    void setLength(uint64_t length) { m_length = length; }

private:
    ZVPMessageBlock() = default;
    uint8_t* m_bytes = nullptr;
    uint64_t m_length = 0;
    uint64_t m_capacity = 0;
};

// A channel as the control client sees it.
class MZVPChannelCallback : public virtual MObject {
    N_CLASS_NAME(MZVPChannelCallback)
public:
    // Message 51 for the channel.
    virtual void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) = 0;
    // The subclasses' own operation; the protocol core never calls it.
    virtual void onChannelOwnerEvent() = 0;
};

class ZVPClientModule : public NObject, public MZVPTransportCallback, public MZVPChannelCallback {
    N_CLASS_NAME(ZVPClientModule)
public:
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback, MZVPChannelCallback)
    // The longest message a channel may announce unless the subclass sets another limit.
    static constexpr uint64_t kDefaultMessageLimit = 16ull << 20;
    using ChannelErrorList = NSelectorList<ZVPClientModule*, int32_t, NString*>;

    virtual int64_t channelId();
    int32_t onData(int64_t channel, const uint8_t* bytes, uint64_t length) override;
    virtual void onModuleHook() { }
    // One complete message; 0 or a negative code.
    virtual int32_t onMessage(const uint8_t* bytes, uint64_t length) = 0;
    // The peer closed the channel.
    virtual void onChannelClosed(int64_t) { }

    // Takes the next channel number of the source, sends message 50 and registers as the channel's handler.
    int32_t openChannel(ZVPTransportSrc* source, ZVPTransportDest* destination, NData* name, int64_t* outChannel);
    int32_t closeChannel(int64_t channel);
    // Closes the module's open channel once; later calls close nothing.
    void closeOwnChannel();
    // One message on the channel stream; -120 before the channel was confirmed.
    int32_t sendMessage(const void* bytes, uint64_t length);
    void setMessageLimit(uint64_t limit);
    // Keeps the confirmed channel's output stream (the subclasses' onOpenConfirm).
    void setChannelStream(NOutputStream* stream);
    NSmartPtr<NOutputStream> channelStream();

    template <class T> void addChannelErrorListener(T* target, void (T::*method)(ZVPClientModule*, int32_t, NString*))
    {
        NRecursiveLock lock(m_moduleMutex);
        m_onChannelError.add(target, method);
    }
    void removeChannelErrorListener(const void* target)
    {
        NRecursiveLock lock(m_moduleMutex);
        m_onChannelError.removeTarget(target);
    }

protected:
    // Fires the channel-error listeners (with the module's mutex released). One thread fires at a time: a report
    // made while another thread fires is fired by that thread after its own.
    void reportChannelError(int32_t code, const char* text);
    void reportChannelError(int32_t code, NString* text);
    // Feeds the front of a delivery to the message begun in an earlier one: the bytes it took, or the
    // failure.
    int64_t continueSplitMessage(const uint8_t* bytes, uint64_t length);
    // Storage for a split message of that length: the kept block or a new one.
    int32_t beginSplitMessage(uint64_t length);
    // During onMessage: the block holding the message's bytes when they were gathered from several deliveries,
    // null when they lie in the delivery. A decoder may retain it and keep a long value where it lies instead
    // of copying it; a block so retained is never written again.
    NData* messageStorage() const { return m_currentStorage; }

    NRecursiveMutex m_moduleMutex;
    // Owned by the delivering thread (onData), not guarded by the mutex.
    // A message begun in an earlier delivery: its length prefix while the prefix itself is cut, then its bytes
    // in a block of the message's length.
    bool m_splitting = false;
    uint8_t m_prefix[10] = {};
    uint64_t m_prefixHeld = 0;
    bool m_prefixRead = false;
    NSmartPtr<ZVPMessageBlock> m_storage;
    uint64_t m_storageFilled = 0;
    NData* m_currentStorage = nullptr;
    NSmartPtr<ZVPTransportSrc> m_source;
    NSmartPtr<ZVPTransportDest> m_destination;
    NSmartPtr<NOutputStream> m_channelStream;
    int64_t m_channel = -1;
    std::atomic<uint64_t> m_messageLimit { kDefaultMessageLimit };
    ChannelErrorList m_onChannelError;

private:
    void fireChannelError(NRecursiveLock& lock, int32_t code, NString* text);

    // Guarded by the mutex: the thread firing the channel-error listeners, and the reports waiting for it.
    std::thread::id m_errorFiringThread;
    std::deque<std::pair<int32_t, NSmartPtr<NString>>> m_waitingErrors;
};
