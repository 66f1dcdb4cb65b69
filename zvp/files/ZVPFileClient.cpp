/*
 * Carries file requests to the server over one channel and turns the replies into job outcomes. A
 * factory method makes a job with a fresh id; its start passes a request through startWith to
 * startJob, which puts the job in m_jobs and sends the bytes. onMessage reads the id of what comes
 * back, and dispatch finds the job by it, posts the outcome and removes the job once that is
 * final. The channel goes through start, onOpenConfirm and the server's capabilities before
 * replies are taken; m_moduleMutex guards the state, the table and the byte counters.
 */
#include "zvp/files/ZVPFileClient.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "net/MChannelStream.h"

N_REGISTER_CLASS(ZVPFileClient, MZVPFileClient)

using namespace ZVPFileWire;

namespace {
constexpr const char* kTag = "ZVPFileClient";

// Leaves the enclosing function as soon as the wrapped call gives a negative result. The call is
// evaluated once, and the do-while makes it a single statement. In the reply handlers a failed
// decode thus returns before the job is looked up, and the job stays in the table.
#define ZVP_READ(call)                                                                                                 \
    do {                                                                                                               \
        if (int32_t result_ = (call); result_ < 0)                                                                     \
            return result_;                                                                                            \
    } while (0)

// Gives the job a string of its own, so that what the caller does with the text between creating
// and starting the job does not reach the request. Null stays null.
NSmartPtr<NString> copied(NString* text)
{
    return text ? NString::stringWithStdString(text->stdString()) : nullptr;
}

// A status where a reply of its own was due still ends the job as a failure.
int32_t failureOf(int32_t result)
{
    // A result of 0 becomes kNResultFail; a negative code passes through unchanged.
    return result < 0 ? result : kNResultFail;
}
} // namespace

// ---- jobs ----

ZVPFileClientJob::ZVPFileClientJob(ZVPFileClient* client, uint64_t id)
    : m_id(id)
    , m_client(client)
{
}

// True for a job that has ended in any way, not just by a cancel: markDone sets the same flag for
// both.
bool ZVPFileClientJob::isCancelled()
{
    NRecursiveLock lock(m_mutex);
    return m_done;
}

// Tests and sets under one lock, so of several callers just the first gets true. Code that posts a
// failure asks here first, which keeps a job from ending twice.
bool ZVPFileClientJob::markDone()
{
    NRecursiveLock lock(m_mutex);
    if (m_done)
        return false;
    m_done = true;
    return true;
}

void ZVPFileClientJob::startWith(ZVPFileMessage* request)
{
    // Jobs that build their request inside start get its id here and nowhere else; without it the
    // reply could not be matched to the job.
    request->m_id = m_id;
    // The job's fields are fixed at creation, so the job's mutex is not held into the client's.
    m_client->startJob(this, request);
}

ZVPFileClientJobShares::ZVPFileClientJobShares(ZVPFileClient* client, uint64_t id)
    : ZVPFileClientJob(client, id)
{
}

void ZVPFileClientJobShares::start()
{
    ZVPFileMessageShares request;
    startWith(&request);
}

void ZVPFileClientJobShares::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobOpen::ZVPFileClientJobOpen(
    ZVPFileClient* client, uint64_t id, NString* path, uint32_t access, uint32_t disposition)
    : ZVPFileClientJob(client, id)
{
    m_request.m_id = id;
    // Both values travel as one byte; the contract's values go no higher than 4.
    m_request.m_disposition = static_cast<uint8_t>(disposition);
    m_request.m_access = static_cast<uint8_t>(access);
    m_request.m_path = copied(path);
}

void ZVPFileClientJobOpen::start()
{
    startWith(&m_request);
}

// Handle 0 and size 0 fill the remaining places, the same values a refused open reply gives.
void ZVPFileClientJobOpen::postFailure(int32_t result)
{
    onComplete.post(this, result, 0u, int64_t(0));
}

// The job holds the caller's pointer, not a copy. The length is kept beside it because the reply
// is measured against it before anything is written to the buffer.
ZVPFileClientJobRead::ZVPFileClientJobRead(
    ZVPFileClient* client, uint64_t id, uint32_t handle, uint64_t offset, void* buffer, uint32_t length)
    : ZVPFileClientJob(client, id)
    , m_buffer(buffer)
    , m_length(length)
{
    m_request.m_id = id;
    m_request.m_handle = handle;
    m_request.m_offset = offset;
    m_request.m_length = length;
}

void ZVPFileClientJobRead::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobRead::postFailure(int32_t result)
{
    onComplete.post(this, result, int64_t(0));
}

ZVPFileClientJobWrite::ZVPFileClientJobWrite(
    ZVPFileClient* client, uint64_t id, uint32_t handle, uint64_t offset, const void* data, uint64_t length)
    : ZVPFileClientJob(client, id)
{
    // The caller's bytes go out directly; they stay valid until start has returned.
    m_request.m_id = id;
    m_request.m_handle = handle;
    m_request.m_offset = offset;
    // start encodes and sends the request before it returns, through startWith, startJob and
    // sendMessage, which is why a bare pointer is enough.
    m_request.m_bytes = static_cast<const uint8_t*>(data);
    m_request.m_length = length;
}

void ZVPFileClientJobWrite::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobWrite::postFailure(int32_t result)
{
    onComplete.post(this, result, int64_t(0));
}

ZVPFileClientJobClose::ZVPFileClientJobClose(ZVPFileClient* client, uint64_t id, uint32_t handle)
    : ZVPFileClientJob(client, id)
{
    m_request.m_id = id;
    m_request.m_handle = handle;
}

void ZVPFileClientJobClose::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobClose::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobOpenDir::ZVPFileClientJobOpenDir(ZVPFileClient* client, uint64_t id, NString* path)
    : ZVPFileClientJob(client, id)
{
    m_request.m_id = id;
    m_request.m_path = copied(path);
}

void ZVPFileClientJobOpenDir::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobOpenDir::postFailure(int32_t result)
{
    onComplete.post(this, result, 0u);
}

ZVPFileClientJobReadDir::ZVPFileClientJobReadDir(ZVPFileClient* client, uint64_t id, uint32_t handle, uint32_t count)
    : ZVPFileClientJob(client, id)
{
    m_request.m_id = id;
    m_request.m_handle = handle;
    m_request.m_count = count;
}

void ZVPFileClientJobReadDir::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobReadDir::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobCloseDir::ZVPFileClientJobCloseDir(ZVPFileClient* client, uint64_t id, uint32_t handle)
    : ZVPFileClientJob(client, id)
{
    m_request.m_id = id;
    m_request.m_handle = handle;
}

void ZVPFileClientJobCloseDir::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobCloseDir::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobCreateDir::ZVPFileClientJobCreateDir(
    ZVPFileClient* client, uint64_t id, NString* path, bool createIntermediates)
    : ZVPFileClientJob(client, id)
{
    m_request.m_id = id;
    m_request.m_path = copied(path);
    m_request.m_createIntermediates = createIntermediates;
}

void ZVPFileClientJobCreateDir::start()
{
    startWith(&m_request);
}

void ZVPFileClientJobCreateDir::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobDelete::ZVPFileClientJobDelete(ZVPFileClient* client, uint64_t id, NString* path)
    : ZVPFileClientJob(client, id)
    , m_path(copied(path))
{
}

void ZVPFileClientJobDelete::start()
{
    // A local request will do: it is encoded before startWith returns, and the job keeps just the
    // path.
    ZVPFileMessageDelete request;
    request.m_path = m_path;
    startWith(&request);
}

void ZVPFileClientJobDelete::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobMove::ZVPFileClientJobMove(ZVPFileClient* client, uint64_t id, NString* source, NString* destination)
    : ZVPFileClientJob(client, id)
    , m_source(copied(source))
    , m_destination(copied(destination))
{
}

void ZVPFileClientJobMove::start()
{
    ZVPFileMessageMove request;
    request.m_source = m_source;
    request.m_destination = m_destination;
    startWith(&request);
}

void ZVPFileClientJobMove::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

ZVPFileClientJobGetIcon::ZVPFileClientJobGetIcon(ZVPFileClient* client, uint64_t id, NString* path)
    : ZVPFileClientJob(client, id)
    , m_path(copied(path))
{
}

void ZVPFileClientJobGetIcon::start()
{
    ZVPFileMessageGetIcon request;
    request.m_path = m_path;
    startWith(&request);
}

// An icon id of -1 means there is none, since 0 could be a real id.
void ZVPFileClientJobGetIcon::postFailure(int32_t result)
{
    onComplete.post(this, result, int64_t(-1), nullptr, nullptr);
}

ZVPFileClientJobPathStats::ZVPFileClientJobPathStats(ZVPFileClient* client, uint64_t id, NString* path)
    : ZVPFileClientJob(client, id)
    , m_path(copied(path))
{
}

void ZVPFileClientJobPathStats::start()
{
    ZVPFileMessagePathStats request;
    request.m_path = m_path;
    startWith(&request);
}

// The counts are zero here even if progress was posted earlier.
void ZVPFileClientJobPathStats::postFailure(int32_t result)
{
    onComplete.post(this, result, ZVPFTUtilsStats {}, nullptr);
}

// ---- the client ----

ZVPFileClient::ZVPFileClient()
{
    NLog(kTag, this, kNLogDebug, "ctor.");
    // Routes channel errors to onChannelFailure, so the errors this class reports itself also end
    // the waiting jobs.
    addChannelErrorListener(this, &ZVPFileClient::onChannelFailure);
}

ZVPFileClient::~ZVPFileClient()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    // Has to happen in the body, while the members the thread may use still exist.
    stopTransferThread();
}

int32_t ZVPFileClient::start(ZVPTransportSrc* source, ZVPTransportDest* destination)
{
    NLog(kTag, this, kNLogDebug, "starting file");
    {
        // The state is set before the channel is asked for, so that a confirmation finds it in
        // place. Until then startJob refuses jobs with kNResultNotReady.
        NRecursiveLock lock(m_moduleMutex);
        m_state = kStarting;
    }
    int64_t channel = -1;
    return openChannel(source, destination, NData::dataWithBytes("FILE", 4).get(), &channel);
}

void ZVPFileClient::stop()
{
    {
        NRecursiveLock lock(m_moduleMutex);
        // These jobs end without a post: their listeners hear nothing of the stop.
        for (const auto& job : m_jobs) {
            if (job->markDone())
                NLog(kTag, this, kNLogDebug, "NON CANCELLED JOB %p", job.get());
            // A tree being received stops where it is; its incomplete file goes.
            if (auto* session = queryInterfaceAs<ZVPFileClientSessionJob>(job.get())) {
                session->m_writer.removeFile();
                session->m_writer.close();
            }
        }
        m_jobs.clear();
        // Set under the same lock that empties the table, so no job can slip in between. A later
        // startJob is refused, and a late confirmation or message is turned away by this state.
        m_state = kStopped;
    }
    // From here on the lock is free, so a thread that needs it to finish is not held up by the
    // shutdown.
    if (NSmartPtr<NOutputStream> stream = channelStream())
        stream->cancel();
    stopTransferThread();
    closeOwnChannel();
}

// Reads and advances the counter without a lock of its own; the factory methods here call it with
// m_moduleMutex held, which keeps two jobs from getting one id.
uint64_t ZVPFileClient::takeJobId()
{
    return m_nextJobId++;
}

NSmartPtr<MZVPFileJobOpen> ZVPFileClient::open(NString* path, uint32_t access, uint32_t disposition)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobOpen>(this, takeJobId(), path, access, disposition);
}

NSmartPtr<MZVPFileJobRead> ZVPFileClient::read(uint32_t handle, uint64_t offset, void* buffer, uint32_t length)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobRead>(this, takeJobId(), handle, offset, buffer, length);
}

NSmartPtr<MZVPFileJobWrite> ZVPFileClient::write(uint32_t handle, uint64_t offset, const void* data, uint64_t length)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobWrite>(this, takeJobId(), handle, offset, data, length);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileClient::close(uint32_t handle)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobClose>(this, takeJobId(), handle);
}

NSmartPtr<MZVPFileJobOpenDir> ZVPFileClient::openDir(NString* path)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobOpenDir>(this, takeJobId(), path);
}

NSmartPtr<MZVPFileJobReadDir> ZVPFileClient::readDir(uint32_t handle, uint32_t maximum)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobReadDir>(this, takeJobId(), handle, maximum);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileClient::closeDir(uint32_t handle)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobCloseDir>(this, takeJobId(), handle);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileClient::createDir(NString* path, bool createIntermediates)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobCreateDir>(this, takeJobId(), path, createIntermediates);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileClient::deleteItem(NString* path)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobDelete>(this, takeJobId(), path);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileClient::moveItem(NString* source, NString* destination)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobMove>(this, takeJobId(), source, destination);
}

NSmartPtr<MZVPFileJobPathStats> ZVPFileClient::pathStats(NString* path)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobPathStats>(this, takeJobId(), path);
}

NSmartPtr<MZVPFileJobGetIcon> ZVPFileClient::getIcon(NString* path)
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobGetIcon>(this, takeJobId(), path);
}

NSmartPtr<MZVPFileJobShares> ZVPFileClient::shares()
{
    NRecursiveLock lock(m_moduleMutex);
    return nMake<ZVPFileClientJobShares>(this, takeJobId());
}

void ZVPFileClient::cancel(MZVPFileJob* job)
{
    NRecursiveLock lock(m_moduleMutex);
    // A job that does not come from this client, or null, is ignored.
    auto* own = queryInterfaceAs<ZVPFileClientJob>(job);
    if (own == nullptr)
        return;
    // The job stays in the table: its late reply finds it and is consumed silently.
    if (!own->markDone())
        return;
    // For other jobs the mark is enough. A tree being received has more to undo: a half-written
    // local file, and a server that would go on sending.
    auto* session = queryInterfaceAs<ZVPFileClientSessionJob>(own);
    if (session == nullptr || session->direction() != ZVPFileClientSessionJob::kReceive)
        return;
    if (session->m_writer.hasFile()) {
        NLog(kTag, this, kNLogDebug, "removing last job incomplete file %N", session->progress().item.get());
        session->m_writer.removeFile();
    }
    session->m_writer.close();
    NLog(kTag, this, kNLogDebug, "notifying server we want to cancel job %lld", static_cast<long long>(own->id()));
    ZVPFileMessageSessionCancel request;
    request.m_id = own->id();
    sendMessage(&request);
}

uint16_t ZVPFileClient::serverLimit()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps.m_limit;
}

ZVPFileMessageServerCaps ZVPFileClient::serverCaps()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps;
}

bool ZVPFileClient::hasActiveJobs()
{
    NRecursiveLock lock(m_moduleMutex);
    // Cancelled jobs still waiting for their late reply do not count here, though jobCount
    // includes them. With one running and two cancelled jobs this is true and jobCount gives 3.
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& job) { return !job->isCancelled(); });
}

uint64_t ZVPFileClient::jobCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_jobs.size();
}

uint64_t ZVPFileClient::bytesSent()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_bytesSent;
}

uint64_t ZVPFileClient::bytesReceived()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_bytesReceived;
}

ZVPFileClient::State ZVPFileClient::state()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_state;
}

void ZVPFileClient::addJob(ZVPFileClientJob* job)
{
    NRecursiveLock lock(m_moduleMutex);
    m_jobs.emplace_back(job);
}

void ZVPFileClient::finishJob(ZVPFileClientJob* job)
{
    NRecursiveLock lock(m_moduleMutex);
    if (job == nullptr)
        return;
    (void)job->markDone();
    // Matched by identity. A job that was never started, or was removed before, is simply not
    // found.
    auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const auto& entry) { return entry.get() == job; });
    if (found != m_jobs.end())
        m_jobs.erase(found);
}

// Returns an owning pointer, so the job outlives its removal by finishJob while the caller is
// still using it. Null means no job with that id is waiting.
NSmartPtr<ZVPFileClientJob> ZVPFileClient::findJob(uint64_t id)
{
    NRecursiveLock lock(m_moduleMutex);
    for (const auto& job : m_jobs) {
        if (job->id() == id)
            return job;
    }
    return nullptr;
}

void ZVPFileClient::sendMessage(ZVPFileMessage* message)
{
    // Encoding needs no lock. The lock below is recursive, because startJob, cancel and
    // onOpenConfirm call in with it already held.
    NWriteByteBuffer writer;
    if (message->encodeMessage(&writer) < 0)
        return;
    NRecursiveLock lock(m_moduleMutex);
    (void)ZVPClientModule::sendMessage(writer.bytes(), writer.length());
}

void ZVPFileClient::startJob(ZVPFileClientJob* job, ZVPFileMessage* request)
{
    NRecursiveLock lock(m_moduleMutex);
    // A job may start before the server's capabilities have arrived: onOpenConfirm enters kWaiting
    // and sends the client's capabilities under one lock, so those still go out first. In kFailed
    // the job ends with the code that broke the channel, in the remaining states with
    // kNResultNotReady.
    if (m_state != kWaiting && m_state != kReady) {
        // No channel to carry the request: the job must not wait for a reply that cannot come.
        const int32_t result = m_state == kFailed ? m_failure : kNResultNotReady;
        if (job->markDone())
            job->postFailure(result);
        return;
    }
    // Entered in the table before the request leaves, so that even an immediate reply finds it.
    addJob(job);
    sendMessage(request);
}

void ZVPFileClient::onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status)
{
    // Handled before the lock is taken, because the error ends in the owner's listeners.
    if (status < 0) {
        NLog(kTag, this, kNLogWarn, "file open failed");
        reportChannelError(static_cast<int32_t>(status), "open channel fail");
        return;
    }
    NRecursiveLock lock(m_moduleMutex);
    // The confirmation may come after stop; it must not bring the client back to life.
    if (m_state == kStopped)
        return;
    NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
    NSmartPtr<NOutputStream> stream = channels ? channels->openChannel(channel) : nullptr;
    if (auto* priority = queryInterfaceAs<MStreamPriority>(stream.get()))
        priority->setPriority(kChannelPriority);
    // The stream must be in place before the capabilities are sent below.
    setChannelStream(stream.get());
    NLog(kTag, this, kNLogDebug, "file opened");
    m_state = kWaiting;
    ZVPFileMessageClientCaps caps;
    sendMessage(&caps);
}

void ZVPFileClient::onChannelClosed(int64_t)
{
    reportChannelError(kNResultEOF, static_cast<NString*>(nullptr));
}

void ZVPFileClient::onChannelFailure(ZVPClientModule*, int32_t code, NString* text)
{
    {
        // Every job still waiting hears the failure; nothing will answer it now.
        NRecursiveLock lock(m_moduleMutex);
        // After stop the state stays kStopped. The code is kept because startJob gives it to jobs
        // started later; a code that is not negative, such as 0, is stored as kNResultFail so that
        // they do not see a success.
        if (m_state != kStopped) {
            m_state = kFailed;
            m_failure = code < 0 ? code : kNResultFail;
        }
        std::vector<NSmartPtr<ZVPFileClientJob>> jobs;
        // The table is emptied in one step, so a reply still on its way to one of these jobs no
        // longer finds it.
        jobs.swap(m_jobs);
        for (const auto& job : jobs) {
            if (job->markDone())
                job->postFailure(m_failure < 0 ? m_failure : kNResultFail);
        }
    }
    // Fired after the block above has released the lock, and after the jobs have been given their
    // outcome.
    failed.fire(this, code, text);
}

int32_t ZVPFileClient::onMessage(const uint8_t* bytes, uint64_t length)
{
    if (length == 0)
        return kNResultInsufficientData;
    // Byte 0 is the type, so reading begins at position 1 with the job id as a varint. A message
    // of a single byte therefore fails at the id.
    NReadByteBuffer reader { bytes, length, 1 };
    int64_t id = 0;
    ZVP_READ(reader.readVarint(&id));
    // dispatch runs under the lock and just sets these flags; the listeners they stand for are
    // called once it is released.
    bool capsArrived = false;
    bool unexpected = false;
    int32_t result;
    {
        NRecursiveLock lock(m_moduleMutex);
        result = dispatch(bytes[0], static_cast<uint64_t>(id), bytes, length, &reader, &capsArrived, &unexpected);
    }
    // The listeners run without the client's lock: the owner calls in under its own.
    if (capsArrived)
        started.fire(this);
    if (unexpected)
        reportChannelError(kNResultFail, "Unexpected message");
    return result;
}

template <class Job> int32_t ZVPFileClient::replyJob(uint64_t id, NSmartPtr<Job>* out)
{
    // Three outcomes: no job or one of another kind gives a failure; a cancelled job is removed
    // and gives success with a null out; otherwise out holds the job. Callers must therefore test
    // the pointer even after success.
    NSmartPtr<ZVPFileClientJob> job = findJob(id);
    if (!job)
        return kNResultFail;
    auto* typed = queryInterfaceAs<Job>(job.get());
    if (typed == nullptr) {
        // The reply cannot be the job's answer, and no other will come: the channel fails, and the
        // job, still in the table, ends with it after the client has entered its failed state.
        return kNResultFail;
    }
    if (job->isCancelled()) {
        finishJob(job.get());
        *out = nullptr;
        return kNResultOK;
    }
    *out = typed;
    return kNResultOK;
}

int32_t ZVPFileClient::dispatch(uint8_t type, uint64_t id, const uint8_t*, uint64_t length, NReadByteBuffer* reader,
    bool* capsArrived, bool* unexpected)
{
    if (m_state == kStopped)
        return kNResultFail;
    // The first message has to be the server's capabilities. Anything else is flagged as
    // unexpected, and onMessage reports it as a channel error.
    if (m_state == kWaiting) {
        if (type != kZVPFileServerCaps) {
            NLog(kTag, this, kNLogWarn, "Unexpected message %d, failing", type);
            *unexpected = true;
            return kNResultOK;
        }
        // Decoded into a local first, so a message that breaks off leaves m_serverCaps as it was.
        ZVPFileMessageServerCaps caps;
        ZVP_READ(caps.decode(reader));
        m_serverCaps = caps;
        NLog(kTag, this, kNLogDebug, "got server caps");
        m_state = kReady;
        *capsArrived = true;
        return kNResultOK;
    }
    switch (type) {
    case kZVPFileStatus:
        return dispatchStatus(id, reader);
    case kZVPFileOpenReply: {
        ZVPFileMessageOpenReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobOpen> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            const int32_t result = resultForStatus(static_cast<int32_t>(reply.m_status));
            job->onComplete.post(job.get(), result, result < 0 ? 0u : reply.m_handle,
                result < 0 ? int64_t(0) : static_cast<int64_t>(reply.m_size));
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFileReadReply: {
        ZVPFileMessageReadReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobRead> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            int32_t result = resultForStatus(static_cast<int32_t>(reply.m_status));
            int64_t count = 0;
            // With 4096 bytes asked and 5000 in the reply, nothing is copied and the listener gets
            // kNResultFail with a count of 0.
            if (reply.m_length > job->m_length) {
                // More than was asked for would run past the caller's buffer.
                NLog(kTag, this, kNLogWarn, "read reply of %llu bytes for %u asked", reply.m_length, job->m_length);
                result = kNResultFail;
            } else {
                // The bytes must be in the buffer before the outcome is posted, since the listener
                // reads them there. A cancelled job never gets this far, and cancel takes the same
                // lock, so once cancel has returned the caller's buffer is not written to.
                if (reply.m_length > 0)
                    std::memcpy(job->m_buffer, reply.m_bytes, reply.m_length);
                count = static_cast<int64_t>(reply.m_length);
                m_bytesReceived += reply.m_length;
            }
            job->onComplete.post(job.get(), result, count);
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFileWriteReply: {
        ZVPFileMessageWriteReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobWrite> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            const int32_t result = resultForStatus(static_cast<int32_t>(reply.m_status));
            job->onComplete.post(job.get(), result, static_cast<int64_t>(reply.m_written));
            // Counts what the server says it wrote: if 1000 bytes were sent and 600 written, the
            // total grows by 600.
            m_bytesSent += reply.m_written;
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFileGetIconReply: {
        ZVPFileMessageGetIconReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobGetIcon> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            // Id and picture are independent of each other; a reply may bring both, one or
            // neither.
            const bool hasId = (reply.m_flags & ZVPFileMessageGetIconReply::kHasIconId) != 0;
            const bool hasImage = (reply.m_flags & ZVPFileMessageGetIconReply::kHasImage) != 0;
            NSmartPtr<NData> image = hasImage ? NData::dataWithBytes(reply.m_image, reply.m_imageLength) : nullptr;
            job->onComplete.post(job.get(), kNResultOK, hasId ? static_cast<int64_t>(reply.m_iconId) : int64_t(-1),
                image.get(), nullptr);
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFileOpenDirReply: {
        uint32_t status = 0, handle = 0;
        // One check covers both 32-bit fields, so the results of the two reads can be ignored.
        if (length - reader->position < 8)
            return kNResultInsufficientData;
        (void)readU32(reader, &status);
        (void)readU32(reader, &handle);
        NSmartPtr<ZVPFileClientJobOpenDir> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            const int32_t result = resultForStatus(static_cast<int32_t>(status));
            job->onComplete.post(job.get(), result, result < 0 ? 0u : handle);
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFileReadDirReply: {
        ZVPFileMessageReadDirReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobReadDir> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            auto entries = nMake<NMutableArray>();
            for (const auto& entry : reply.m_entries)
                entries->addObject(entry.get());
            // The list goes out whatever the status says, so a refused read gives an empty list
            // when the reply holds no entries. Null comes from postFailure.
            job->onComplete.post(job.get(), resultForStatus(static_cast<int32_t>(reply.m_status)), entries.get());
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFilePathStatsReply: {
        ZVPFileMessagePathStatsReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobPathStats> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            // Interim counts leave the job in the table for the next reply; the final one ends it.
            if (reply.m_final) {
                job->onComplete.post(job.get(), kNResultOK, reply.m_stats, nullptr);
                finishJob(job.get());
            } else {
                job->onProgress.post(job.get(), reply.m_stats);
            }
        }
        return kNResultOK;
    }
    case kZVPFileSharesReply: {
        ZVPFileMessageSharesReply reply;
        ZVP_READ(reply.decode(reader));
        NSmartPtr<ZVPFileClientJobShares> job;
        ZVP_READ(replyJob(id, &job));
        if (job) {
            auto list = nMake<NMutableArray>();
            for (const auto& share : reply.m_shares)
                list->addObject(share.get());
            job->onComplete.post(job.get(), kNResultOK, list.get());
            finishJob(job.get());
        }
        return kNResultOK;
    }
    case kZVPFileSessionFinish:
    case kZVPFileSessionCancel:
    case kZVPFileSessionStats:
    case kZVPFileSessionItem:
    case kZVPFileSessionData:
    case kZVPFileSessionLevelUp:
        return dispatchSession(type, id, reader);
    // A second capabilities message ends here too, since that type is taken just in the waiting
    // state.
    default:
        // 63 and unknown types are refused.
        return kNResultFail;
    }
}

int32_t ZVPFileClient::dispatchStatus(uint64_t id, NReadByteBuffer* reader)
{
    ZVPFileMessageStatus status;
    ZVP_READ(status.decode(reader));
    NSmartPtr<ZVPFileClientJob> job = findJob(id);
    // Unlike replyJob, an unknown id is no failure here: a status may come for a job that has
    // already ended, and the channel goes on.
    if (!job) {
        NLog(kTag, this, kNLogDebug, "Got status %d for job %lld, job not found", status.m_status,
            static_cast<long long>(id));
        return kNResultOK;
    }
    // Done ahead of the cancel check, so the file is dealt with for a cancelled transfer as well.
    if (auto* session = queryInterfaceAs<ZVPFileClientSessionJob>(job.get())) {
        // The server ended a tree transfer: a file it left short is not kept.
        session->m_writer.removeFile();
        session->m_writer.close();
    }
    if (job->isCancelled()) {
        finishJob(job.get());
        return kNResultOK;
    }
    const int32_t result = resultForStatus(status.m_status);
    NString* text = status.m_text2.get();
    // For these jobs, such as close, delete, move and tree transfers, a status is the regular
    // answer, so a success is passed on as one. The branches below serve kinds with a reply of
    // their own and fill its places with -1, null or zero counts; the share list has no place for
    // the text.
    if (auto* plain = queryInterfaceAs<MZVPFileJobWithResult>(job.get()))
        plain->onComplete.post(plain, result, text);
    else if (auto* icon = queryInterfaceAs<ZVPFileClientJobGetIcon>(job.get()))
        icon->onComplete.post(icon, result, int64_t(-1), nullptr, text);
    else if (auto* stats = queryInterfaceAs<ZVPFileClientJobPathStats>(job.get()))
        stats->onComplete.post(stats, result, ZVPFTUtilsStats {}, text);
    else if (auto* shares = queryInterfaceAs<ZVPFileClientJobShares>(job.get()))
        shares->onComplete.post(shares, result, nullptr);
    else
        // A status where the job's own reply was due (open, read, write, folder open and read):
        // the caller still hears that the job ended.
        job->postFailure(failureOf(result));
    // The outcome is posted before the job is marked and removed; the client's lock, held by
    // onMessage, keeps a cancel from coming between the two.
    finishJob(job.get());
    return kNResultOK;
}
