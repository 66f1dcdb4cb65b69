#include <climits>
#include <cstring>
#include <openssl/bio.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/openssl/NOpenSSLStream.h"

namespace {

constexpr const char* kTag = "NOpenSSLBIO";

NOpenSSLBIO* adapterOf(BIO* bio)
{
    return static_cast<NOpenSSLBIO*>(BIO_get_data(bio));
}

} // namespace

NOpenSSLBIO::NOpenSSLBIO(NInputStream* input, NOutputStream* output)
    : m_input(input)
    , m_output(output)
    , m_asyncWriter(queryInterfaceAs<MOutputStreamAsyncWrite>(output))
{
}

NOpenSSLBIO::~NOpenSSLBIO()
{
    BIO_meth_free(m_method);
}

bio_st* NOpenSSLBIO::createBIO()
{
    if (m_method == nullptr) {
        m_method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "NOpenSSLBIO");
        if (m_method == nullptr)
            return nullptr;
        BIO_meth_set_write(m_method, bioWrite);
        BIO_meth_set_read(m_method, bioRead);
        BIO_meth_set_puts(m_method, bioPuts);
        BIO_meth_set_gets(m_method, bioGets);
        BIO_meth_set_ctrl(m_method, bioCtrl);
        BIO_meth_set_create(m_method, bioCreate);
        BIO_meth_set_destroy(m_method, bioDestroy);
    }
    BIO* bio = BIO_new(m_method);
    if (bio != nullptr)
        BIO_set_data(bio, this);
    return bio;
}

void NOpenSSLBIO::setBlocking()
{
    m_readBlocking = true;
    m_writeSynchronous = true;
}

void NOpenSSLBIO::setAsynchronousWrites(NRunLoop* runLoop, WriteCompletion* target)
{
    NRecursiveLock lock(m_writeMutex);
    m_runLoop = runLoop;
    m_writeSynchronous = false;
    m_writeTarget = target;
}

bool NOpenSSLBIO::hasPendingAsyncWrites()
{
    NRecursiveLock lock(m_writeMutex);
    return m_asyncPending;
}

void NOpenSSLBIO::cancelAsyncWrites()
{
    {
        NRecursiveLock lock(m_writeMutex);
        m_writeTarget = nullptr;
        m_asyncPending = false;
    }
    if (m_asyncWriter != nullptr)
        m_asyncWriter->cancelAsyncWrites();
}

int NOpenSSLBIO::bioWrite(BIO* bio, const char* bytes, int length)
{
    NOpenSSLBIO* adapter = adapterOf(bio);
    BIO_clear_retry_flags(bio);
    if (adapter == nullptr || length < 0)
        return -1;
    const int result = adapter->write(bytes, length);
    if (result < 0 && adapter->m_lastStreamError == kNResultSocketInProgress)
        BIO_set_retry_write(bio);
    return result;
}

int NOpenSSLBIO::write(const char* bytes, int length)
{
    int32_t result = kNResultOK;
    bool asynchronous = false;
    {
        NRecursiveLock lock(m_writeMutex);
        // A synchronous write while ciphertext still waits on the loop would overtake it.
        asynchronous = (!m_writeSynchronous || m_asyncPending) && m_asyncWriter != nullptr && m_runLoop;
        if (!m_writeSynchronous && m_asyncWriter == nullptr)
            NLog(kTag, this, kNLogDebug, "write react on read");
        if (asynchronous) {
            m_asyncPending = true;
            result = m_asyncWriter->writeAsync(
                m_runLoop, bytes, uint64_t(length), NSelectorMakeRetaining(this, &NOpenSSLBIO::asyncWriteDone));
        }
    }
    if (!asynchronous)
        result = m_output->write(bytes, uint64_t(length));
    if (result == kNResultOK)
        return length;
    m_lastStreamError = result;
    return -1;
}

void NOpenSSLBIO::asyncWriteDone(NOutputStream* stream, int32_t result)
{
    NSmartPtr<WriteCompletion> target;
    {
        NRecursiveLock lock(m_writeMutex);
        m_asyncPending = false;
        target = std::move(m_writeTarget);
    }
    if (target)
        target->perform(stream, result);
}

int NOpenSSLBIO::bioRead(BIO* bio, char* buffer, int length)
{
    NOpenSSLBIO* adapter = adapterOf(bio);
    BIO_clear_retry_flags(bio);
    if (adapter == nullptr || length < 0)
        return -1;
    const int result = adapter->read(buffer, length);
    if (result < 0 && adapter->m_lastStreamError == kNResultSocketEmpty)
        BIO_set_retry_read(bio);
    return result;
}

int NOpenSSLBIO::read(char* buffer, int length)
{
    uint64_t count = 0;
    const int32_t result = m_readBlocking ? m_input->readFully(buffer, uint64_t(length), &count)
                                          : m_input->read(buffer, uint64_t(length), &count);
    count = count > uint64_t(length) ? uint64_t(length) : count;
    m_bytesIn += count;
    if (result == kNResultOK)
        return int(count);
    if (result == kNResultEOF)
        return int(count); // 0: the transport ended
    m_lastStreamError = result;
    return -1;
}

int NOpenSSLBIO::bioPuts(BIO* bio, const char* text)
{
    const size_t length = strlen(text);
    return bioWrite(bio, text, length > size_t(INT_MAX) ? INT_MAX : int(length));
}

int NOpenSSLBIO::bioGets(BIO*, char*, int)
{
    return -1;
}

long NOpenSSLBIO::bioCtrl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int NOpenSSLBIO::bioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    BIO_clear_flags(bio, INT_MAX);
    return 1;
}

int NOpenSSLBIO::bioDestroy(BIO* bio)
{
    if (bio == nullptr)
        return 0;
    BIO_set_init(bio, 0);
    BIO_clear_flags(bio, INT_MAX);
    return 1;
}
