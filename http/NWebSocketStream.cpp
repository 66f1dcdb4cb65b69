/*
 * Turns a byte stream into WebSocket frames and back. The input side collects a frame header,
 * possibly over several reads, then passes the payload on piece by piece, with a result code that
 * tells binary, text and control data apart. The output side puts each message into a single
 * complete frame and sends it either blocking or through the asynchronous writer of the stream
 * below. The two meet when a ping has been read to its end: the input hands its payload to the
 * output for the pong. Both guard their state with m_streamMutex and perform their owner's
 * callbacks after releasing it.
 */
#include "http/NWebSocketStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Control opcodes have the top bit of the four set: close is 0x8, ping 0x9 and pong 0xA, while
// continuation, text and binary are 0x0 to 0x2.
bool isControl(uint8_t opcode)
{
    return (opcode & 0x08) != 0;
}

} // namespace

// The length takes the shortest form that holds it: 125 bytes need a header of 2, 126 and 65535
// need 4, and 65536 needs 10. The mask key adds 4, so a masked frame of 65536 bytes has a header
// of 14.
uint64_t NWebSocketFrame::headerLength(uint64_t payloadLength, bool masked)
{
    uint64_t length = payloadLength < 126 ? 2 : payloadLength < 65536 ? 4 : 10;
    return length + (masked ? 4 : 0);
}

// XOR undoes itself, so the same call masks and unmasks. position is the offset of these bytes
// within the payload, which lets a payload be handled in pieces: at position 3 the pattern starts
// with key[3] and goes on with key[0].
void NWebSocketFrame::applyMask(uint8_t* bytes, uint64_t length, const uint8_t key[4], uint64_t position)
{
    uint8_t pattern[8];
    for (uint64_t i = 0; i < 8; ++i)
        pattern[i] = key[(position + i) % 4];
    uint64_t wide;
    // Copying through memcpy avoids alignment demands on the buffer and gives the same bytes on
    // either byte order. Eight is a multiple of the key's four, so each word starts at the same
    // key byte.
    std::memcpy(&wide, pattern, 8);
    uint64_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        word ^= wide;
        std::memcpy(bytes + at, &word, 8);
    }
    // The tail starts at a multiple of eight, so the pattern begins anew: of 11 bytes, one word
    // covers the first eight and pattern[0] to pattern[2] the rest.
    for (uint64_t i = 0; at < length; ++at, ++i)
        bytes[at] ^= pattern[i];
}

// Returns a whole frame, or null when the size overflows, memory is short or no random key can be
// had. The payload may be null if length is 0.
NSmartPtr<NMutableData> NWebSocketFrame::build(uint8_t opcode, const void* payload, uint64_t length, bool masked)
{
    uint64_t header = headerLength(length, masked);
    // Keeps header + length from wrapping round to a small allocation that the copy below would
    // overrun.
    if (length > UINT64_MAX - header)
        return nullptr;
    NSmartPtr<NMutableData> frame = NMutableData::dataWithLength(header + length);
    if (frame == nullptr || frame->length() != header + length)
        return nullptr;
    uint8_t* bytes = frame->mutableBytes();
    // 0x80 marks the final fragment, so each message is a single frame; opcode 2 gives 0x82.
    bytes[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    uint64_t at = 2;
    if (length < 126) {
        bytes[1] = static_cast<uint8_t>(length);
    } else if (length < 65536) {
        // 126 announces a 16-bit length, high byte first: 300 is sent as 0x01 0x2C.
        bytes[1] = 126;
        bytes[2] = static_cast<uint8_t>(length >> 8);
        bytes[3] = static_cast<uint8_t>(length);
        at = 4;
    } else {
        // 127 announces a 64-bit length, high byte first: 65536 is sent as 00 00 00 00 00 01 00
        // 00.
        bytes[1] = 127;
        for (int i = 0; i < 8; ++i)
            bytes[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
        at = 10;
    }
    if (length > 0)
        std::memcpy(bytes + header, payload, length);
    // The mask bit is added to the length already in this byte. The key goes to at, right behind
    // the length, and the payload follows it at header.
    if (masked) {
        bytes[1] |= 0x80;
        // The key must be unpredictable to the page's script (RFC 6455 section 10.3): the system's source.
        uint8_t key[4];
        if (NRandomBytes(key, sizeof key) != kNResultOK)
            return nullptr;
        std::memcpy(bytes + at, key, 4);
        // Masks the copy inside the frame; the caller's bytes stay as they were.
        applyMask(bytes + header, length, key, 0);
    }
    return frame;
}

// Input

NWebSocketInputStream::NWebSocketInputStream(NInputStream* input)
    : m_input(input)
{
}

// The reader was given this object's buffer and count to fill, so it has to stop before they go.
NWebSocketInputStream::~NWebSocketInputStream()
{
    if (m_asyncReader != nullptr)
        m_asyncReader->stop();
}

// Without an output, pings are still read and reported but get no pong.
void NWebSocketInputStream::setPongOutput(NWebSocketOutputStream* output)
{
    NRecursiveLock lock(m_streamMutex);
    m_pongOutput = output;
}

// Leaves the opcode, the final flag and the ping payload of the finished frame in place, because
// read() and asyncReadDone() look at them after this reset.
void NWebSocketInputStream::resetHeader()
{
    m_state = kHeader;
    m_headerHeld = 0;
    m_headerNeeded = 2;
}

// Returns how many header bytes are still missing, or 0 once the header is complete and the state
// has moved on to a payload. The first two bytes decide the full size: with a second byte of 0xFE
// the frame is masked and has a 16-bit length, so 2 + 2 + 4 = 8 bytes are needed and 6 are
// missing.
uint64_t NWebSocketInputStream::parseHeader()
{
    if (m_headerHeld < 2) {
        m_headerNeeded = 2;
        return m_headerNeeded - m_headerHeld;
    }
    uint8_t lengthField = m_header[1] & 0x7F;
    bool masked = (m_header[1] & 0x80) != 0;
    uint64_t needed = 2 + (lengthField == 126 ? 2 : lengthField == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (m_headerHeld < needed) {
        m_headerNeeded = needed;
        return needed - m_headerHeld;
    }
    m_final = (m_header[0] & 0x80) != 0;
    m_frameOpcode = m_header[0] & 0x0F;
    m_masked = masked;
    uint64_t at = 2;
    if (lengthField == 126) {
        m_remaining = (uint64_t(m_header[2]) << 8) | m_header[3];
        at = 4;
    } else if (lengthField == 127) {
        m_remaining = 0;
        for (int i = 0; i < 8; ++i)
            m_remaining = (m_remaining << 8) | m_header[2 + i];
        at = 10;
    } else {
        m_remaining = lengthField;
    }
    if (masked)
        std::memcpy(m_key, m_header + at, 4);
    // Each frame has its own key, so masking starts again at its first byte.
    m_maskPosition = 0;
    m_pingPayload = nullptr;
    switch (m_frameOpcode) {
    case NWebSocketFrame::kText:
        m_state = kTextPayload;
        m_messageOpcode = NWebSocketFrame::kText;
        break;
    case NWebSocketFrame::kBinary:
        m_state = kBinaryPayload;
        m_messageOpcode = NWebSocketFrame::kBinary;
        break;
    // A continuation does not carry the type of its message, so that is taken from the frame that
    // began it.
    case NWebSocketFrame::kContinuation:
        m_state = m_messageOpcode == NWebSocketFrame::kText ? kTextPayload
            : m_messageOpcode == NWebSocketFrame::kBinary   ? kBinaryPayload
                                                            : kOtherPayload;
        break;
    default:
        m_state = kOtherPayload;
        // Makes the next read return the control code without bytes, so the caller can ask
        // frameInfo() about the frame before taking its payload.
        m_noticePending = true;
        // Control frames may come between the fragments of a message (RFC 6455 section 5.4): they must not
        // turn the message's continuations into something else.
        if (!isControl(m_frameOpcode))
            m_messageOpcode = m_frameOpcode;
        // The limit bounds what is stored for the pong. A larger ping leaves m_pingPayload null,
        // which read() takes as no pong to send.
        if (m_frameOpcode == NWebSocketFrame::kPing && m_remaining <= NWebSocketFrame::kMaxControlPayload)
            m_pingPayload = NMutableData::dataWithCapacity(m_remaining);
        break;
    }
    return 0;
}

// True when the next read can return without asking the stream below: a notice is due, or the
// current frame has no payload left.
bool NWebSocketInputStream::hasAnswerWithoutInput() const
{
    return m_state != kHeader && (m_noticePending || m_remaining == 0);
}

// Called with the stream's lock held; result is the code to return on success. Asks for no more
// than the rest of the frame: with a buffer of 4096 and 10 bytes remaining it reads 10, so the
// next header stays in the stream below.
int32_t NWebSocketInputStream::readPayload(void* buffer, uint64_t length, uint64_t* outCount, int32_t result)
{
    uint64_t count = 0;
    if (m_remaining > 0 && length > 0) {
        int32_t readResult = m_input->read(buffer, std::min(length, m_remaining), &count);
        if (readResult < 0)
            return readResult;
        count = std::min(count, m_remaining);
        if (m_masked)
            NWebSocketFrame::applyMask(static_cast<uint8_t*>(buffer), count, m_key, m_maskPosition);
        // Only the offset within the key matters: after a first piece of 5 bytes this is 1, and
        // the next piece starts with key[1].
        m_maskPosition = (m_maskPosition + count) % 4;
        m_remaining -= count;
        m_bytesRead += count;
        // Appended after unmasking, since the pong must return the plain payload under a mask of
        // its own.
        if (m_pingPayload != nullptr)
            m_pingPayload->appendBytes(buffer, count);
    }
    if (outCount != nullptr)
        *outCount = count;
    // Going back to the header state is the sign that the frame has been delivered in full; read()
    // and asyncReadDone() depend on it.
    if (m_remaining == 0)
        resetHeader();
    // Binary data has no code of its own beside kNResultOK, so a read without bytes is reported as
    // empty. Text and control keep their code even with a count of 0.
    if (result == kNResultOK && count == 0)
        return kNResultSocketEmpty;
    return result;
}

// Delivers bytes of at most one frame per call, so a message may take several reads.
int32_t NWebSocketInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    int32_t result;
    NSmartPtr<NMutableData> pingPayload;
    NSmartPtr<NWebSocketOutputStream> pongOutput;
    {
        NRecursiveLock lock(m_streamMutex);
        if (isCancelled())
            return kNResultCancelled;
        // Takes at least two rounds for a new frame when the header exceeds two bytes. What has
        // arrived stays in m_header, so after an empty or failed read the next call continues
        // where this one stopped.
        while (m_state == kHeader) {
            uint64_t missing = parseHeader();
            if (missing == 0)
                break;
            uint64_t count = 0;
            result = m_input->read(m_header + m_headerHeld, missing, &count);
            if (result < 0)
                return result;
            if (count == 0)
                return kNResultSocketEmpty;
            m_headerHeld += std::min(count, missing);
            m_bytesRead += count;
        }
        if (m_state == kBinaryPayload) {
            result = readPayload(buffer, length, outCount, kNResultOK);
        } else if (m_state == kTextPayload) {
            result = readPayload(buffer, length, outCount, kNResultWebSocketText);
        } else if (m_noticePending) {
            m_noticePending = false;
            return kNResultWebSocketControl;
        } else {
            bool ping = m_frameOpcode == NWebSocketFrame::kPing;
            result = readPayload(buffer, length, outCount, kNResultWebSocketControl);
            // The header state shows that the last byte of the ping has come; until then the
            // payload is still being gathered over further reads.
            if (ping && m_state == kHeader && m_pingPayload != nullptr) {
                pingPayload = std::move(m_pingPayload);
                pongOutput = m_pongOutput;
            }
        }
    }
    // Outside the lock: a synchronous pong may wait for room in the socket.
    if (pongOutput != nullptr)
        (void)pongOutput->answerPing(pingPayload->bytes(), pingPayload->length());
    // The pong's outcome is not reported; the caller gets the result of its own read.
    return result;
}

// Waits on a local reference with the lock released, so other calls on this stream are not held
// up. The check before it avoids waiting for bytes that the next read does not need.
int32_t NWebSocketInputStream::waitForData(double seconds)
{
    NSmartPtr<NInputStream> input;
    {
        NRecursiveLock lock(m_streamMutex);
        if (isCancelled())
            return kNResultCancelled;
        if (hasAnswerWithoutInput())
            return kNResultOK;
        input = m_input;
    }
    return input->waitForData(seconds);
}

// Takes no lock here: a blocked read() holds m_streamMutex, and waiting for that would keep the
// cancel from reaching the stream below.
void NWebSocketInputStream::cancel()
{
    m_input->cancel();
    NInputStream::cancel();
}

NSmartPtr<MRunLoopSource> NWebSocketInputStream::runLoopSource()
{
    return m_input->runLoopSource();
}

NSmartPtr<NSocket> NWebSocketInputStream::socket() const
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(m_input.get());
    return info != nullptr ? info->socket() : nullptr;
}

// The count is what is left of the current frame, not its full length. After a frame has ended its
// opcode stays and the count is 0. Either pointer may be null.
void NWebSocketInputStream::frameInfo(int32_t* outOpcode, uint64_t* outRemaining) const
{
    NRecursiveLock lock(m_streamMutex);
    if (outOpcode != nullptr)
        *outOpcode = m_frameOpcode;
    if (outRemaining != nullptr)
        *outRemaining = m_remaining;
}

void NWebSocketInputStream::startAsyncRead(NRunLoop* runLoop, AsyncReadCallback* callback)
{
    NSmartPtr<NInputStreamAsyncReader> reader;
    {
        NRecursiveLock lock(m_streamMutex);
        if (m_asyncReader == nullptr) {
            m_asyncReader = nMake<NInputStreamAsyncReader>();
            m_asyncHandler = NSelectorMake(this, &NWebSocketInputStream::asyncReadDone);
        }
        m_asyncRunLoop = runLoop;
        m_asyncCallback = callback;
        // A reference to itself keeps the stream and its buffer alive while the reader uses them.
        // stopAsyncRead() or a failed read releases it.
        m_asyncSelf = this;
        reader = m_asyncReader;
    }
    // The reader takes its own lock and then reads this stream, which takes the stream's: starting it
    // outside the stream's lock keeps the two in one order.
    reader->start(this, runLoop, m_asyncBuffer, sizeof m_asyncBuffer, &m_asyncCount, m_asyncHandler);
}

// Clearing the callback makes a result already on its way return early in asyncReadDone(). The
// self reference is moved to a local, so the stream lasts until the reader has been stopped,
// outside the lock.
void NWebSocketInputStream::stopAsyncRead()
{
    NSmartPtr<NInputStreamAsyncReader> reader;
    NSmartPtr<NWebSocketInputStream> self;
    {
        NRecursiveLock lock(m_streamMutex);
        m_asyncCallback = nullptr;
        reader = m_asyncReader;
        self = std::move(m_asyncSelf);
    }
    if (reader != nullptr)
        reader->stop();
}

void NWebSocketInputStream::asyncReadDone(NInputStreamAsyncReader*, int32_t result)
{
    NSmartPtr<NWebSocketInputStream> self(this);
    NRecursiveLock lock(m_streamMutex);
    NSmartPtr<AsyncReadCallback> callback = m_asyncCallback;
    if (callback == nullptr)
        return;
    // Text and control codes are successes that also carry a type. The callback gets kNResultOK
    // for them and learns the type from the opcode.
    bool data = result == kNResultOK || result == kNResultWebSocketControl || result == kNResultWebSocketText;
    // Fragments report the type of their message: a text message sent as one text frame and two
    // continuations arrives as kText throughout.
    int32_t opcode = m_frameOpcode == NWebSocketFrame::kContinuation ? m_messageOpcode : m_frameOpcode;
    // True only for the piece that completes a frame marked final. The notice of a control frame
    // therefore comes with no bytes and false.
    bool final = data && m_state == kHeader && m_final;
    uint64_t count = data ? m_asyncCount : 0;
    // A failure ends the reading, so the callback and the self reference are dropped; the local
    // ones last through the call below.
    if (!data) {
        m_asyncCallback = nullptr;
        m_asyncSelf = nullptr;
    }
    lock.unlock();
    // The bytes lie in the stream's own buffer, which the next read refills. They are valid for
    // the length of this call, so the callback must copy what it wants to keep.
    callback->perform(this, data ? kNResultOK : result, opcode, m_asyncBuffer, count, final);
    if (!data)
        return;
    lock.lock();
    // The callback may have stopped reading or started anew.
    if (m_asyncCallback != callback)
        return;
    NSmartPtr<NInputStreamAsyncReader> reader = m_asyncReader;
    NSmartPtr<NRunLoop> runLoop = m_asyncRunLoop;
    lock.unlock();
    reader->start(this, runLoop, m_asyncBuffer, sizeof m_asyncBuffer, &m_asyncCount, m_asyncHandler);
}

// Output

namespace {

// The completion the stream below holds: it reaches the output stream only while that lives, so that a
// write still going out after the owner let go of the stream finds nothing gone.
class WrittenForwarder final : public MOutputStreamAsyncWrite::Completion {
public:
    using Method = void (NWebSocketOutputStream::*)(NOutputStream*, int32_t);
    WrittenForwarder(NWebSocketOutputStream* owner, Method method)
        : m_owner(owner)
        , m_method(method)
    {
    }
    const char* className() const override { return NSelectorBase::kClassName; }
    bool isTarget(const void* object) const override { return object == m_owner; }
    // Holds no reference to the stream: the stream owns this object, and one in return would keep
    // both alive for good.
    void retainTarget() override { }
    void releaseTarget() override { }
    void perform(NOutputStream* stream, int32_t result) override
    {
        // Declared outside the locked block on purpose. If this becomes the last reference, its
        // release runs the stream's destructor, which calls forget(); that would lock m_mutex a
        // second time if it were still held.
        NSmartPtr<NWebSocketOutputStream> owner;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_owner == nullptr || m_owner->retainCount() == 0)
                return;
            owner = m_owner;
        }
        (owner.get()->*m_method)(stream, result);
    }
    NSmartPtr<NSelector> bind(NOutputStream*, int32_t) override { return nullptr; }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    NWebSocketOutputStream* m_owner;
    Method m_method;
};

} // namespace

// A stream below without asynchronous writing leaves m_asyncOutput null: queued frames are then
// refused, while the blocking write still works.
NWebSocketOutputStream::NWebSocketOutputStream(NOutputStream* output, bool masked)
    : m_output(output)
    , m_asyncOutput(queryInterfaceAs<MOutputStreamAsyncWrite>(output))
    , m_masked(masked)
    , m_writtenHandler(nMake<WrittenForwarder>(this, &NWebSocketOutputStream::written))
{
}

// The stream below may still hold the forwarder for a pending write; from here on its completion
// ends there.
NWebSocketOutputStream::~NWebSocketOutputStream()
{
    static_cast<WrittenForwarder*>(m_writtenHandler.get())->forget();
}

// Builds under m_streamMutex but writes under m_writeMutex, so a slow socket does not block
// callers who need only the state. counted is false for pongs, which stay out of m_bytesWritten.
int32_t NWebSocketOutputStream::sendFrame(uint8_t opcode, const void* bytes, uint64_t length, bool counted)
{
    NSmartPtr<NMutableData> frame;
    {
        NRecursiveLock lock(m_streamMutex);
        if (isCancelled())
            return kNResultCancelled;
        // A frame of its own, which no other operation changes while it goes out.
        frame = NWebSocketFrame::build(opcode, bytes, length, m_masked);
    }
    if (frame == nullptr)
        return kNResultFail;
    int32_t result;
    {
        // Blocking writes come from several threads, as a pong is sent by whichever thread reads.
        // One lock around the whole frame keeps two frames from mixing.
        std::lock_guard<std::mutex> lock(m_writeMutex);
        result = m_output->write(frame->bytes(), frame->length());
    }
    if (result == kNResultOK && counted) {
        NRecursiveLock lock(m_streamMutex);
        // Counts the frame with its header: 5 masked bytes add 11.
        m_bytesWritten += frame->length();
    }
    return result;
}

// Each call is a binary message of its own, so data split over two calls reaches the peer as two
// messages.
int32_t NWebSocketOutputStream::write(const void* bytes, uint64_t length)
{
    return sendFrame(NWebSocketFrame::kBinary, bytes, length, true);
}

// The common path of the asynchronous sends. There is one slot for the completion, so queuing
// another frame replaces a completion that has not yet been performed.
int32_t NWebSocketOutputStream::queueFrame(
    NRunLoop* runLoop, uint8_t opcode, const void* bytes, uint64_t length, Completion* completion)
{
    NRecursiveLock lock(m_streamMutex);
    if (isCancelled())
        return kNResultCancelled;
    if (m_asyncOutput == nullptr || runLoop == nullptr)
        return kNResultFail;
    m_frame = NWebSocketFrame::build(opcode, bytes, length, m_masked);
    if (m_frame == nullptr)
        return kNResultFail;
    // Binary frames alone are counted, at the time of queuing and with their header.
    if (opcode == NWebSocketFrame::kBinary)
        m_bytesWritten += m_frame->length();
    // Remembering the run loop also switches answerPing() from blocking to queued pongs.
    m_asyncRunLoop = runLoop;
    m_completion = completion;
    return m_asyncOutput->writeAsync(runLoop, m_frame->bytes(), m_frame->length(), m_writtenHandler);
}

int32_t NWebSocketOutputStream::writeAsync(
    NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion)
{
    return queueFrame(runLoop, NWebSocketFrame::kBinary, bytes, length, completion);
}

// The bytes go out unchecked as a text frame, which by the protocol must hold UTF-8.
int32_t NWebSocketOutputStream::writeTextAsync(
    NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion)
{
    return queueFrame(runLoop, NWebSocketFrame::kText, bytes, length, completion);
}

// The peer's pong comes back through the input stream as a control frame.
int32_t NWebSocketOutputStream::sendPing(NRunLoop* runLoop, Completion* completion)
{
    return queueFrame(runLoop, NWebSocketFrame::kPing, nullptr, 0, completion);
}

// An empty pong that answers nothing in particular; replies to pings go through answerPing() and
// carry the ping's payload.
int32_t NWebSocketOutputStream::sendPong(NRunLoop* runLoop, Completion* completion)
{
    return queueFrame(runLoop, NWebSocketFrame::kPong, nullptr, 0, completion);
}

// Sends no status code and only queues the frame; reading and writing go on until the owner stops
// them.
int32_t NWebSocketOutputStream::sendClose(NRunLoop* runLoop, Completion* completion)
{
    return queueFrame(runLoop, NWebSocketFrame::kClose, nullptr, 0, completion);
}

// Chooses the path the owner uses: blocking as long as no frame has been queued, otherwise the
// queue, so that the pong does not cut into frames still going out there.
int32_t NWebSocketOutputStream::answerPing(const void* payload, uint64_t length)
{
    NRecursiveLock lock(m_streamMutex);
    if (m_asyncRunLoop == nullptr) {
        // Released first, because the blocking write may take long and needs the lock just for its
        // state.
        lock.unlock();
        return sendFrame(NWebSocketFrame::kPong, payload, length, false);
    }
    if (isCancelled())
        return kNResultCancelled;
    // Queued behind the owner's frames; the completion stays the owner's.
    m_frame = NWebSocketFrame::build(NWebSocketFrame::kPong, payload, length, m_masked);
    if (m_frame == nullptr)
        return kNResultFail;
    // m_asyncOutput cannot be null here, since queueFrame() stores a run loop only after checking
    // for it.
    return m_asyncOutput->writeAsync(m_asyncRunLoop, m_frame->bytes(), m_frame->length(), m_writtenHandler);
}

// The completion is taken out under the lock and performed outside it, so it may queue the next
// frame itself. After cancelAsyncWrites() there is none and the result is dropped.
void NWebSocketOutputStream::written(NOutputStream*, int32_t result)
{
    NSmartPtr<Completion> completion;
    {
        NRecursiveLock lock(m_streamMutex);
        completion = std::move(m_completion);
    }
    if (completion != nullptr)
        completion->perform(this, result);
}

// The stream below is cancelled first, to end a write in progress; once this stream is marked too,
// further sends return kNResultCancelled.
void NWebSocketOutputStream::cancel()
{
    m_output->cancel();
    NOutputStream::cancel();
}

// Drops the completion before stopping the writes, so the owner hears nothing of them. The stream
// is not marked cancelled, so later sends are still accepted here.
void NWebSocketOutputStream::cancelAsyncWrites()
{
    NRecursiveLock lock(m_streamMutex);
    m_completion = nullptr;
    if (m_asyncOutput != nullptr)
        m_asyncOutput->cancelAsyncWrites();
}

NSmartPtr<NSocket> NWebSocketOutputStream::socket() const
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(m_output.get());
    return info != nullptr ? info->socket() : nullptr;
}
