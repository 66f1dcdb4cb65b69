// Reads of an exact number of bytes and writes over an input and an output stream, driven by a
// run loop: each request is finished by a callback on the loop's thread, never inside the call.
// Everything runs on the loop's thread; there is no lock.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"

class MRunLoopSource;
class NData;
class NInputStream;
class NMutableData;
class NOutputStream;
class NRunLoop;
class NSocket;

class NIOStream final : public NObject {
    N_CLASS_NAME(NIOStream)
public:
    N_QUERY_INTERFACE(NObject)

    // Performed with the stream, the bytes read (the stream's own buffer, valid until the next
    // read) or null, and 0 or the failure (-103 when the input ended).
    using ReadDone = NCallback<NIOStream*, NData*, int32_t>;
    // Performed with the stream, the bytes of one read of the input and 0.
    using ChunkReceived = NCallback<NIOStream*, NData*, int32_t>;
    // Performed with the stream and the write's result.
    using WriteDone = NCallback<NIOStream*, int32_t>;

    static constexpr uint64_t kReadBufferCapacity = 32768;

    // The tag names the loop registrations; "NIOStream" when null.
    static NSmartPtr<NIOStream> create(NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag);
    // The same over the socket's input and output streams.
    static NSmartPtr<NIOStream> createWithSocket(NRunLoop* runLoop, NSocket* socket, const char* tag);

    // Asks for length more bytes; readDone and chunkReceived replace the stored ones. With
    // chunkReceived each read's bytes go to it and readDone receives null and 0 at the end.
    void read(int64_t length, ReadDone* readDone, ChunkReceived* chunkReceived = nullptr);
    // Queues the bytes on the output's asynchronous write. Several writes may be queued: the bytes
    // go out in order and only the last writeDone is performed, once, when all are written.
    void write(const void* bytes, uint64_t length, WriteDone* writeDone);
    // Stops watching the input, cancels a write in progress and drops the completions.
    void stop();

    NInputStream* input() const { return m_input.get(); }
    NOutputStream* output() const { return m_output.get(); }
    NRunLoop* runLoop() const { return m_runLoop.get(); }
    // The socket under the input, retained; null when the input is not on a socket.
    NSmartPtr<NSocket> socket() const;

    NIOStream(NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag);

protected:
    ~NIOStream() override;

private:
    int32_t registerReadSource();
    void unregisterReadSource();
    // Reads until the request is met or nothing is there; 0, or the failure already reported.
    int32_t runReader(bool knownReadable);
    int32_t readOnce(bool probe);
    void finishRead(NData* data, int32_t result);
    void readNow();
    void inputEvent(MRunLoopSource* source, int32_t bits);
    void writeCompleted(NOutputStream* stream, int32_t result);

    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<MOutputStreamAsyncWrite> m_asyncWriter;
    const char* m_tag;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<ReadDone> m_readDone;
    NSmartPtr<ChunkReceived> m_chunkReceived;
    NSmartPtr<WriteDone> m_writeDone;
    NSmartPtr<NCallback<MRunLoopSource*, int32_t>> m_readableHandler;
    NSmartPtr<NSelector> m_readNowHandler;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_writeCompletion;
    // The source registered for reading, kept so that it is the one removed.
    NSmartPtr<MRunLoopSource> m_readSource;
    int64_t m_wanted = 0;
    NSmartPtr<NMutableData> m_readBuffer;
    bool m_readSourceRegistered = false;
    bool m_writing = false;
};
