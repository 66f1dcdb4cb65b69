// Relays copy bytes between streams on a run loop. NIORelaySingle copies one input stream to one
// output stream, one block of at most 32768 bytes in flight; NIORelay joins two stream pairs
// ("client" and "agent") with one single per direction. Everything runs on the loop's thread;
// there is no lock.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/NInputStreamAsyncReader.h"

class NInputStream;
class NMutableData;
class NOutputStream;
class NRunLoop;
class NSocket;
class NString;

class NIORelaySingle final : public NObject {
    N_CLASS_NAME(NIORelaySingle)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr uint64_t kBufferCapacity = 32768;

    NIORelaySingle(NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag);

    // Starts the cycle: read a block, write it, read the next once it is written.
    void start();
    // Stops the read and cancels a write in progress; no failure is reported afterwards.
    void stop();

    // The output's count of bytes written.
    uint64_t bytesRelayed() const;
    // Bytes per second, recomputed at most once a second.
    uint64_t rate();
    // When the last read completed, in seconds since 2001.
    double lastActivity() const { return m_lastActivity; }
    // The bytes of the write in progress; 0 when none is.
    int32_t pendingCount() const { return m_writePending ? m_pendingCount : 0; }
    NSmartPtr<NString> description() const override;

    NInputStream* input() const { return m_input.get(); }
    NOutputStream* output() const { return m_output.get(); }
    const char* tag() const { return m_tag; }

    // Performed with the single and the result when a read or a write fails; the end of the
    // input arrives as -103.
    NSelectorList<NIORelaySingle*, int32_t> m_failureHandlers;

protected:
    ~NIORelaySingle() override;

private:
    void readDone(NInputStreamAsyncReader* reader, int32_t result);
    void writeDone(NOutputStream* stream, int32_t result);
    void fail(int32_t result);

    NSmartPtr<NRunLoop> m_runLoop;
    const char* m_tag;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NInputStreamAsyncReader> m_reader;
    uint64_t m_bytesRead = 0;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<MOutputStreamAsyncWrite> m_asyncWriter;
    NSmartPtr<NMutableData> m_buffer;
    bool m_reading = false;
    bool m_writePending = false;
    int32_t m_pendingCount = 0;
    NSmartPtr<NInputStreamAsyncReader::Completion> m_readDone;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_writeDone;
    double m_rateTime = -1.0;
    uint64_t m_rateBytes = 0;
    uint64_t m_rate = 0;
    double m_lastActivity = 0;
};

class NIORelay final : public NObject {
    N_CLASS_NAME(NIORelay)
public:
    N_QUERY_INTERFACE(NObject)

    // "c->a" copies clientInput to agentOutput, "a->c" agentInput to clientOutput. The tag names
    // the relay in logs.
    static NSmartPtr<NIORelay> create(NRunLoop* runLoop, NInputStream* clientInput, NOutputStream* clientOutput,
        NInputStream* agentInput, NOutputStream* agentOutput, const char* tag);
    // The same over the socket streams of both sockets.
    static NSmartPtr<NIORelay> createWithSockets(
        NRunLoop* runLoop, NSocket* clientSocket, NSocket* agentSocket, const char* tag);

    // Starts "c->a", then "a->c".
    void start();
    void stop();

    NInputStream* clientInput() const { return m_clientToAgent->input(); }
    NOutputStream* clientOutput() const { return m_agentToClient->output(); }
    NInputStream* agentInput() const { return m_agentToClient->input(); }
    NOutputStream* agentOutput() const { return m_clientToAgent->output(); }
    NIORelaySingle* clientToAgent() const { return m_clientToAgent.get(); }
    NIORelaySingle* agentToClient() const { return m_agentToClient.get(); }
    // The later of the two directions' last activity.
    double lastActivity() const;
    NSmartPtr<NString> description() const override;

    // Performed with the relay and the result when either direction fails; the relay does not
    // stop itself.
    NSelectorList<NIORelay*, int32_t> m_failureHandlers;

    NIORelay(NIORelaySingle* clientToAgent, NIORelaySingle* agentToClient, const char* tag);

protected:
    ~NIORelay() override;

private:
    void singleFailed(NIORelaySingle* single, int32_t result);

    NSmartPtr<NIORelaySingle> m_clientToAgent;
    NSmartPtr<NIORelaySingle> m_agentToClient;
    const char* m_tag;
};
