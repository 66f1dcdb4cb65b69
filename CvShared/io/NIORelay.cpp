#include "CvShared/io/NIORelay.h"

#include <algorithm>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"

NIORelaySingle::NIORelaySingle(NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag)
    : m_runLoop(runLoop)
    , m_tag(tag)
    , m_input(input)
    , m_output(output)
    , m_asyncWriter(queryInterfaceAs<MOutputStreamAsyncWrite>(output))
    , m_buffer(NMutableData::dataWithLength(kBufferCapacity))
    , m_readDone(NSelectorMake(this, &NIORelaySingle::readDone))
    , m_writeDone(NSelectorMake(this, &NIORelaySingle::writeDone))
{
}

NIORelaySingle::~NIORelaySingle()
{
    // The reader and the output call back through selectors that do not keep this object alive.
    stop();
}

void NIORelaySingle::start()
{
    m_reading = true;
    if (m_reader == nullptr)
        m_reader = nMake<NInputStreamAsyncReader>();
    m_reader->start(m_input, m_runLoop, m_buffer->mutableBytes(), kBufferCapacity, &m_bytesRead, m_readDone);
}

void NIORelaySingle::stop()
{
    if (m_reading && m_reader != nullptr)
        m_reader->stop();
    m_reading = false;
    if (m_writePending && m_asyncWriter != nullptr)
        m_asyncWriter->cancelAsyncWrites();
    m_writePending = false;
}

void NIORelaySingle::readDone(NInputStreamAsyncReader*, int32_t result)
{
    NSmartPtr<NIORelaySingle> self(this);
    if (result != kNResultOK) {
        m_reading = false;
        fail(result);
        return;
    }
    m_lastActivity = NDate::currentTime();
    // An output that cannot write asynchronously would stall the relay without a word.
    const int32_t written = m_asyncWriter != nullptr
        ? m_asyncWriter->writeAsync(m_runLoop, m_buffer->bytes(), m_bytesRead, m_writeDone)
        : kNResultNotImplemented;
    if (written < 0) {
        m_reading = false;
        fail(written);
        return;
    }
    m_writePending = true;
    m_pendingCount = int32_t(m_bytesRead);
}

void NIORelaySingle::writeDone(NOutputStream*, int32_t result)
{
    NSmartPtr<NIORelaySingle> self(this);
    m_writePending = false;
    m_pendingCount = 0;
    if (result < 0) {
        m_reading = false;
        fail(result);
        return;
    }
    // The next read starts only now, so that at most one block is in flight.
    start();
}

void NIORelaySingle::fail(int32_t result)
{
    m_failureHandlers.invokeAll(this, result);
}

uint64_t NIORelaySingle::bytesRelayed() const
{
    return m_output->bytesWritten();
}

uint64_t NIORelaySingle::rate()
{
    const double now = NDate::currentTime();
    if (m_rateTime < 0 || now - m_rateTime > 1.0) {
        const uint64_t bytes = bytesRelayed();
        const double elapsed = now - m_rateTime;
        m_rate = elapsed > 0 ? uint64_t(double(bytes - m_rateBytes) / elapsed) : 0;
        m_rateBytes = bytes;
        m_rateTime = now;
    }
    return m_rate;
}

NSmartPtr<NString> NIORelaySingle::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCFormat("RS: isRead %d write pending %d", int32_t(m_reading), m_pendingCount);
    if (m_pendingCount >= 1)
        text->appendString(m_output->description());
    return text;
}

NSmartPtr<NIORelay> NIORelay::create(NRunLoop* runLoop, NInputStream* clientInput, NOutputStream* clientOutput,
    NInputStream* agentInput, NOutputStream* agentOutput, const char* tag)
{
    if (runLoop == nullptr || clientInput == nullptr || clientOutput == nullptr || agentInput == nullptr
        || agentOutput == nullptr)
        return nullptr;
    auto clientToAgent = nMake<NIORelaySingle>(runLoop, clientInput, agentOutput, "c->a");
    auto agentToClient = nMake<NIORelaySingle>(runLoop, agentInput, clientOutput, "a->c");
    return nMake<NIORelay>(clientToAgent, agentToClient, tag);
}

NSmartPtr<NIORelay> NIORelay::createWithSockets(
    NRunLoop* runLoop, NSocket* clientSocket, NSocket* agentSocket, const char* tag)
{
    if (clientSocket == nullptr || agentSocket == nullptr)
        return nullptr;
    return create(runLoop, NSocketInputStream::create(clientSocket), NSocketOutputStream::create(clientSocket),
        NSocketInputStream::create(agentSocket), NSocketOutputStream::create(agentSocket), tag);
}

NIORelay::NIORelay(NIORelaySingle* clientToAgent, NIORelaySingle* agentToClient, const char* tag)
    : m_clientToAgent(clientToAgent)
    , m_agentToClient(agentToClient)
    , m_tag(tag != nullptr ? tag : "")
{
    m_clientToAgent->m_failureHandlers.add(this, &NIORelay::singleFailed);
    m_agentToClient->m_failureHandlers.add(this, &NIORelay::singleFailed);
}

NIORelay::~NIORelay()
{
    m_clientToAgent->m_failureHandlers.removeTarget(this);
    m_agentToClient->m_failureHandlers.removeTarget(this);
    stop();
}

void NIORelay::start()
{
    m_clientToAgent->start();
    m_agentToClient->start();
}

void NIORelay::stop()
{
    m_clientToAgent->stop();
    m_agentToClient->stop();
}

double NIORelay::lastActivity() const
{
    return std::max(m_clientToAgent->lastActivity(), m_agentToClient->lastActivity());
}

NSmartPtr<NString> NIORelay::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCFormat("a2c: ");
    text->appendString(m_agentToClient->description());
    text->appendCFormat("\nc2a: ");
    text->appendString(m_clientToAgent->description());
    text->appendCFormat("\n");
    return text;
}

void NIORelay::singleFailed(NIORelaySingle* single, int32_t result)
{
    NSmartPtr<NIORelay> self(this);
    NLog("NIORelay", this, kNLogDebug, "relay %s fail %d, isAgent %d", m_tag, result,
        int32_t(single == m_agentToClient.get()));
    m_failureHandlers.invokeAll(this, result);
}
