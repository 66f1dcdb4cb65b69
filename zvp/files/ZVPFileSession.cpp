// The tree transfers of the FILE channel: the session job with its progress record, the transfer
// thread that sends trees, and the handlers that build received trees.
#include <algorithm>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NFileManager.h"
#include "net/MChannelStream.h"
#include "zvp/files/ZVPFTUtils.h"
#include "zvp/files/ZVPFileClient.h"

namespace {
constexpr const char* kTag = "ZVPFileClient";
// A received name that is no plain file name.
constexpr int32_t kBadFileName = -510;

#define ZVP_READ(call)                                                                                                 \
    do {                                                                                                               \
        if (int32_t result_ = (call); result_ < 0)                                                                     \
            return result_;                                                                                            \
    } while (0)

NSmartPtr<NString> textOf(const std::string& value)
{
    return NString::stringWithStdString(value);
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || name.empty())
        return folder.empty() ? name : folder;
    return folder + "/" + name;
}
} // namespace

// ---- the job ----

ZVPFileClientSessionJob::ZVPFileClientSessionJob(
    ZVPFileClient* client, uint64_t id, NObject* local, NArray* remote, Direction direction)
    : ZVPFileClientJob(client, id)
    , m_direction(direction)
    , m_local(local)
    , m_remote(remote)
{
}

void ZVPFileClientSessionJob::start()
{
    // The job's fields are fixed at creation; its mutex is not held into the client's, whose thread
    // takes the two the other way round.
    if (m_direction == kSend)
        m_client->startSendSession(this);
    else
        m_client->startReceiveSession(this);
}

void ZVPFileClientSessionJob::postFailure(int32_t result)
{
    onComplete.post(this, result, nullptr);
}

NSmartPtr<NArray> ZVPFileClientSessionJob::localItems() const
{
    return NSmartPtr<NArray>(queryInterfaceAs<NArray>(m_local.get()));
}

NSmartPtr<NString> ZVPFileClientSessionJob::localFolder() const
{
    return NSmartPtr<NString>(queryInterfaceAs<NString>(m_local.get()));
}

ZVPFileSessionProgress ZVPFileClientSessionJob::progress()
{
    NRecursiveLock lock(m_mutex);
    return m_progress;
}

void ZVPFileClientSessionJob::setProgress(const ZVPFileSessionProgress& progress)
{
    NRecursiveLock lock(m_mutex);
    m_progress = progress;
}

void ZVPFileClientSessionJob::setTotals(const ZVPFTUtilsStats& totals)
{
    NRecursiveLock lock(m_mutex);
    m_progress.filesTotal = totals.files;
    m_progress.foldersTotal = totals.folders;
    m_progress.linksTotal = totals.links;
    m_progress.bytesTotal = totals.bytes;
    m_progress.state = 1;
}

void ZVPFileClientSessionJob::countFile()
{
    NRecursiveLock lock(m_mutex);
    ++m_progress.filesDone;
}

void ZVPFileClientSessionJob::countFolder()
{
    NRecursiveLock lock(m_mutex);
    ++m_progress.foldersDone;
}

void ZVPFileClientSessionJob::countLink()
{
    NRecursiveLock lock(m_mutex);
    ++m_progress.linksDone;
}

void ZVPFileClientSessionJob::addBytes(uint64_t count)
{
    NRecursiveLock lock(m_mutex);
    m_progress.bytesDone += count;
    const uint64_t now = m_clock ? m_clock() : NUptimeMicroseconds();
    if (m_lastSampleTime >= 1) {
        if (now - m_lastSampleTime < kRateInterval)
            return;
        const double seconds = static_cast<double>(now - m_lastSampleTime) / 1e6;
        m_progress.rate
            = static_cast<uint64_t>(static_cast<double>(m_progress.bytesDone - m_bytesAtLastSample) / seconds);
    }
    m_bytesAtLastSample = m_progress.bytesDone;
    m_lastSampleTime = now;
}

void ZVPFileClientSessionJob::setItem(NString* item)
{
    NRecursiveLock lock(m_mutex);
    m_progress.item = item;
}

void ZVPFileClientSessionJob::setClock(uint64_t (*clock)())
{
    NRecursiveLock lock(m_mutex);
    m_clock = clock;
}

// ---- the client's side ----

NSmartPtr<MZVPFileJobSession> ZVPFileClient::sendItems(NArray* localItems, NString* remoteFolder)
{
    NRecursiveLock lock(m_moduleMutex);
    auto local = nMake<NMutableArray>();
    for (uint64_t index = 0; localItems && index < localItems->count(); ++index)
        local->addObject(localItems->objectAtIndex(index).get());
    auto remote = nMake<NMutableArray>();
    if (remoteFolder)
        remote->addObject(remoteFolder);
    return nMake<ZVPFileClientSessionJob>(this, takeJobId(), local.get(), remote.get(), ZVPFileClientSessionJob::kSend);
}

NSmartPtr<MZVPFileJobSession> ZVPFileClient::receiveItems(NArray* remoteItems, NString* localFolder)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "Start receive session %N -> %N", remoteItems, localFolder);
    auto remote = nMake<NMutableArray>();
    for (uint64_t index = 0; remoteItems && index < remoteItems->count(); ++index)
        remote->addObject(remoteItems->objectAtIndex(index).get());
    return nMake<ZVPFileClientSessionJob>(
        this, takeJobId(), localFolder, remote.get(), ZVPFileClientSessionJob::kReceive);
}

int32_t ZVPFileClient::sessionProgress(MZVPFileJob* job, ZVPFileSessionProgress* out)
{
    auto* session = job ? queryInterfaceAs<ZVPFileClientSessionJob>(job) : nullptr;
    if (session == nullptr || out == nullptr)
        return kNResultNotFound;
    *out = session->progress();
    return kNResultOK;
}

NSmartPtr<ZVPFileClientSessionJob> ZVPFileClient::findSessionJob(uint64_t id)
{
    NRecursiveLock lock(m_moduleMutex);
    for (const auto& job : m_jobs) {
        if (job->id() != id)
            continue;
        if (auto* session = queryInterfaceAs<ZVPFileClientSessionJob>(job.get()))
            return NSmartPtr<ZVPFileClientSessionJob>(session);
    }
    return nullptr;
}

bool ZVPFileClient::canSend(ZVPFileClientJob* job)
{
    if (m_state == kWaiting || m_state == kReady)
        return true;
    const int32_t result = m_state == kFailed ? m_failure : kNResultNotReady;
    if (job->markDone())
        job->postFailure(result);
    return false;
}

void ZVPFileClient::startSendSession(ZVPFileClientSessionJob* job)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!canSend(job))
        return;
    addJob(job);
    ZVPFileMessageSessionSend request;
    request.m_id = job->id();
    NSmartPtr<NArray> remote = job->remoteItems();
    request.m_destination = remote && remote->count() > 0
        ? NSmartPtr<NString>(queryInterfaceAs<NString>(remote->objectAtIndex(0).get()))
        : nullptr;
    sendMessage(&request);
    m_sendQueue.emplace_back(job);
    if (!m_transferThread) {
        m_readBuffer.resize(kSessionPiece);
        m_transferThread
            = NThread::threadWithSelector(NSelector::withFunction([this] { transferThread(); }).get(), kTag, false);
        m_transferThread->start();
    }
    m_wake.notify_all();
}

void ZVPFileClient::startReceiveSession(ZVPFileClientSessionJob* job)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!canSend(job))
        return;
    addJob(job);
    ZVPFileMessageSessionReceive request;
    request.m_id = job->id();
    NSmartPtr<NArray> remote = job->remoteItems();
    for (uint64_t index = 0; remote && index < remote->count(); ++index)
        request.m_paths.emplace_back(queryInterfaceAs<NString>(remote->objectAtIndex(index).get()));
    sendMessage(&request);
}

void ZVPFileClient::reportStatus(uint64_t id, int32_t result)
{
    ZVPFileMessageStatus status;
    status.m_id = id;
    status.m_status = ZVPFTUtils::statusForResult(result);
    sendMessage(&status);
}

void ZVPFileClient::stopTransferThread()
{
    NSmartPtr<NThread> thread;
    {
        NRecursiveLock lock(m_moduleMutex);
        thread = m_transferThread;
        m_sendQueue.clear();
        if (thread)
            thread->cancel();
        m_wake.notify_all();
    }
    if (thread)
        thread->join();
    NRecursiveLock lock(m_moduleMutex);
    if (m_transferThread == thread)
        m_transferThread = nullptr;
}

// ---- sending ----

void ZVPFileClient::transferThread()
{
    NRecursiveLock lock(m_moduleMutex);
    for (;;) {
        if (NThread::isCurrentThreadCancelled())
            return;
        while (!m_sendQueue.empty()) {
            NSmartPtr<ZVPFileClientSessionJob> job = m_sendQueue.front();
            sendTree(job.get(), lock);
            auto found = std::find(m_sendQueue.begin(), m_sendQueue.end(), job);
            if (found != m_sendQueue.end())
                m_sendQueue.erase(found);
            if (NThread::isCurrentThreadCancelled())
                return;
        }
        m_wake.wait(lock);
    }
}

void ZVPFileClient::sendTree(ZVPFileClientSessionJob* job, NRecursiveLock& lock)
{
    NSmartPtr<NArray> items = job->localItems();
    ZVPFTUtilsStats stats;
    NSmartPtr<NString> last;
    lock.unlock();
    int32_t result = ZVPFTUtils::pathListStats(items.get(), &stats, &last, job);
    lock.lock();
    if (job->isCancelled())
        return;
    if (result < 0) {
        NLog(kTag, this, kNLogWarn, "stats accumulation failed");
        if (job->markDone())
            job->onComplete.post(job, result, last.get());
        // The server only knows the transfer's opening; nothing more will come for the job.
        finishJob(job);
        return;
    }
    ZVPFileMessageSessionStats statistics;
    statistics.m_id = job->id();
    statistics.m_stats = stats;
    sendMessage(&statistics);
    job->setTotals(stats);
    for (uint64_t index = 0; items && index < items->count() && result >= 0; ++index) {
        auto* top = queryInterfaceAs<NString>(items->objectAtIndex(index).get());
        result = top ? sendItem(top, std::string(), job, lock) : kNResultInvalidArguments;
    }
    if (result >= 0 && !job->isCancelled()) {
        NLog(kTag, this, kNLogDebug, "sending session finish %d", result);
        ZVPFileMessageSessionFinish finish;
        finish.m_id = job->id();
        sendMessage(&finish);
        return;
    }
    const int32_t code = job->isCancelled() ? kNResultCancelled : result;
    NLog(kTag, this, kNLogDebug, "notifying server that send session %lld has error or cancelled by user %d",
        static_cast<long long>(job->id()), code);
    reportStatus(job->id(), code);
    if (job->markDone()) {
        NLog(kTag, this, kNLogWarn, "error during send items %d", code);
        job->onComplete.post(job, code, job->progress().item.get());
    }
}

int32_t ZVPFileClient::sendItem(
    NString* top, const std::string& relative, ZVPFileClientSessionJob* job, NRecursiveLock& lock)
{
    const std::string topPath = top->stdString();
    const std::string full = relative.empty() ? topPath : topPath + "/" + relative;
    NSmartPtr<NString> topName = top->lastPathComponent();
    NSmartPtr<NString> reported = textOf(joined(topName ? topName->stdString() : topPath, relative));
    job->setItem(reported.get());
    NSmartPtr<NString> path = textOf(full);
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    // The item itself, not what a link leads to: one dangling link must not fail the whole tree.
    bool directory = false;
    if (!manager || !manager->fileExistsAtPath(path.get(), false, &directory))
        return kNResultFail;
    const bool link = manager->isSymbolicLinkAtPath(path.get());
    NSmartPtr<NDictionary> attributes = manager->attributesOfItemAtPath(path.get(), nullptr);
    if (NThread::isCurrentThreadCancelled())
        return kNResultCancelled;
    NSmartPtr<NString> name = path->lastPathComponent();
    ZVPFileMessageSessionItem item;
    item.m_id = job->id();
    item.m_name = name;
    item.m_attributes = attributes;
    if (link) {
        job->onItem.post(job, uint64_t(2), reported.get());
        NLog(kTag, this, kNLogDebug, "sending symlink %N", reported.get());
        NSmartPtr<NString> target;
        if (int32_t result = manager->destinationOfSymbolicLinkAtPath(path.get(), target); result < 0 || !target) {
            NLog(kTag, this, kNLogWarn, "failed to obtain symlink dest");
            return result < 0 ? result : kNResultFail;
        }
        item.m_kind = ZVPFileMessageSessionItem::kSymbolicLink;
        item.m_target = target;
        sendMessage(&item);
        job->countLink();
        return kNResultOK;
    }
    if (!directory) {
        job->onItem.post(job, uint64_t(1), reported.get());
        NLog(kTag, this, kNLogDebug, "sending file %N", reported.get());
        NSmartPtr<NFileHandle> file;
        if (int32_t result = ZVPFileLocal::openForSending(full, file); result < 0) {
            NLog(kTag, this, kNLogWarn, "Fail on create read handle, stopping");
            return result;
        }
        NSmartPtr<NNumber> size = attributes ? attributes->numberForKey(kNFileManagerFileSize) : nullptr;
        const uint64_t length = size && size->int64Value() > 0 ? static_cast<uint64_t>(size->int64Value()) : 0;
        item.m_kind = ZVPFileMessageSessionItem::kFile;
        item.m_size = static_cast<int64_t>(length);
        sendMessage(&item);
        job->countFile();
        return length == 0 ? kNResultOK : sendFileData(file.get(), length, job, lock);
    }
    job->onItem.post(job, uint64_t(0), reported.get());
    NLog(kTag, this, kNLogDebug, "sending dir %N", reported.get());
    item.m_kind = ZVPFileMessageSessionItem::kFolder;
    sendMessage(&item);
    job->countFolder();
    lock.unlock();
    NSmartPtr<NError> error;
    NSmartPtr<NMutableArray> names = manager->contentsOfDirectoryAtPath(path.get(), &error);
    lock.lock();
    if (job->isCancelled())
        return kNResultCancelled;
    if (!names)
        return error && error->code() < 0 ? error->code() : kNResultFail;
    for (uint64_t index = 0; index < names->count(); ++index) {
        auto* entry = queryInterfaceAs<NString>(names->objectAtIndex(index).get());
        if (entry == nullptr)
            continue;
        if (int32_t result = sendItem(top, joined(relative, entry->stdString()), job, lock); result < 0)
            return result;
    }
    NLog(kTag, this, kNLogDebug, "levelup");
    ZVPFileMessageSessionLevelUp levelUp;
    levelUp.m_id = job->id();
    sendMessage(&levelUp);
    return kNResultOK;
}

int32_t ZVPFileClient::sendFileData(
    NFileHandle* file, uint64_t size, ZVPFileClientSessionJob* job, NRecursiveLock& lock)
{
    uint64_t total = 0;
    while (total < size) {
        const uint64_t want = std::min<uint64_t>(kSessionPiece, size - total);
        uint64_t count = 0;
        lock.unlock();
        int32_t result = ZVPFileLocal::readAt(file, total, m_readBuffer.data(), want, &count);
        lock.lock();
        if (job->isCancelled())
            return kNResultCancelled;
        // A file that shrank since its item went out cannot deliver the size announced.
        if (result >= 0 && count == 0)
            result = kNResultEOF;
        if (result < 0) {
            NLog(kTag, this, kNLogWarn, "Fail on read, stopping");
            return result;
        }
        NSmartPtr<NOutputStream> stream = channelStream();
        auto* buffered = stream ? queryInterfaceAs<MOutputStreamBufferInfo>(stream.get()) : nullptr;
        while (buffered && buffered->bufferedBytes() >= kSessionWatermark) {
            lock.unlock();
            const int32_t waited = buffered->waitBufferedBelow(kSessionWatermark - 1, kSessionDrainWait);
            lock.lock();
            if (job->isCancelled() || NThread::isCurrentThreadCancelled() || waited == kNResultCancelled)
                return kNResultCancelled;
        }
        ZVPFileMessageSessionData data;
        data.m_id = job->id();
        data.m_bytes = m_readBuffer.data();
        data.m_length = count;
        sendMessage(&data);
        m_bytesSent += count;
        job->addBytes(count);
        total += count;
    }
    return kNResultOK;
}

// ---- receiving ----

void ZVPFileClient::failReceive(ZVPFileClientSessionJob* job, int32_t code)
{
    reportStatus(job->id(), code);
    // What was being written is incomplete; the folders made so far stay.
    job->m_writer.removeFile();
    job->m_writer.close();
    if (job->markDone())
        job->onComplete.post(job, code, nullptr);
}

int32_t ZVPFileClient::closeReceivedFile(ZVPFileClientSessionJob* job)
{
    if (!job->m_writer.hasFile())
        return kNResultOK;
    if (job->m_written < job->m_expected) {
        NLog(kTag, this, kNLogWarn, "file short by %llu bytes, removing it",
            static_cast<unsigned long long>(job->m_expected - job->m_written));
        job->m_writer.removeFile();
        return kNResultEOF;
    }
    (void)job->m_writer.finishFile();
    return kNResultOK;
}

int32_t ZVPFileClient::receiveItem(ZVPFileClientSessionJob* job, const ZVPFileMessageSessionItem& item)
{
    if (int32_t result = closeReceivedFile(job); result < 0)
        return result;
    const std::string name = item.m_name ? item.m_name->stdString() : std::string();
    if (!ZVPFTUtils::isValidFileName(name)) {
        NLog(kTag, this, kNLogWarn, "bad file name %N", item.m_name.get());
        return kBadFileName;
    }
    if (!job->m_writer.isOpen()) {
        NSmartPtr<NString> folder = job->localFolder();
        if (int32_t result = job->m_writer.open(folder ? folder->stdString() : std::string()); result < 0)
            return result;
    }
    const std::string reportedPath = joined(job->m_currentFolder, name);
    NSmartPtr<NString> reported = textOf(reportedPath);
    job->setItem(reported.get());
    if (job->m_writer.exists(name))
        return kNResultFileExists;
    switch (item.m_kind) {
    case ZVPFileMessageSessionItem::kFolder:
        NLog(kTag, this, kNLogDebug, "create folder %s", reportedPath.c_str());
        job->onItem.post(job, uint64_t(0), reported.get());
        if (int32_t result = job->m_writer.createFolder(name, item.m_attributes.get()); result < 0) {
            NLog(kTag, this, kNLogWarn, "error creating folder %d", result);
            return result;
        }
        job->countFolder();
        job->m_currentFolder = reportedPath;
        return kNResultOK;
    case ZVPFileMessageSessionItem::kSymbolicLink: {
        NLog(kTag, this, kNLogDebug, "create symlink %s", reportedPath.c_str());
        job->onItem.post(job, uint64_t(2), reported.get());
        const std::string target = item.m_target ? item.m_target->stdString() : std::string();
        if (int32_t result = job->m_writer.createLink(name, target, item.m_attributes.get()); result < 0) {
            if (!job->m_writer.exists(name)) {
                NLog(kTag, this, kNLogWarn, "error creating symlink %d", result);
                return result;
            }
            NLog(kTag, this, kNLogWarn, "Failed to set symlink attribute %d", result);
        }
        job->countLink();
        return kNResultOK;
    }
    case ZVPFileMessageSessionItem::kFile: {
        NLog(kTag, this, kNLogDebug, "create file %s len %lld", reportedPath.c_str(),
            static_cast<long long>(item.m_size));
        job->onItem.post(job, uint64_t(1), reported.get());
        if (item.m_size < 0)
            return kNResultInvalidArguments;
        if (int32_t result = job->m_writer.createFile(name, item.m_attributes.get()); result < 0) {
            if (!job->m_writer.hasFile()) {
                NLog(kTag, this, kNLogWarn, "error creating fh for write %d", result);
                return result;
            }
            NLog(kTag, this, kNLogWarn, "failed to set attributes to file %s", reportedPath.c_str());
        }
        job->countFile();
        job->m_written = 0;
        job->m_expected = static_cast<uint64_t>(item.m_size);
        return kNResultOK;
    }
    default:
        return kNResultOK;
    }
}

int32_t ZVPFileClient::receiveData(ZVPFileClientSessionJob* job, const uint8_t* bytes, uint64_t length)
{
    if (!job->m_writer.hasFile())
        return kNResultFileNoSuchFile;
    if (length > job->m_expected - job->m_written) {
        // More than the item announced: the file is not what the sender described.
        NLog(kTag, this, kNLogWarn, "data past the announced size, fail");
        job->m_writer.removeFile();
        return kNResultIncomplete;
    }
    uint64_t written = 0;
    if (int32_t result = job->m_writer.writeFile(bytes, length, &written); result < 0)
        return result;
    if (written != length) {
        NLog(kTag, this, kNLogWarn, "Mismated written file size, fail");
        return kNResultIncomplete;
    }
    job->m_written += written;
    job->addBytes(written);
    if (job->m_written == job->m_expected) {
        NLog(kTag, this, kNLogDebug, "file finished");
        (void)job->m_writer.finishFile();
    }
    return kNResultOK;
}

int32_t ZVPFileClient::dispatchSession(uint8_t type, uint64_t id, NReadByteBuffer* reader)
{
    std::unique_ptr<ZVPFileMessage> message = ZVPFileMessageForType(type);
    if (!message)
        return kNResultFail;
    message->m_id = id;
    ZVP_READ(message->decode(reader));
    NSmartPtr<ZVPFileClientSessionJob> job = findSessionJob(id);
    const auto lid = static_cast<long long>(id);
    if (type == kZVPFileSessionData)
        m_bytesReceived += static_cast<ZVPFileMessageSessionData*>(message.get())->m_length;
    if (!job) {
        switch (type) {
        case kZVPFileSessionCancel:
            NLog(kTag, this, kNLogWarn, "Bad session for cancel %lld", lid);
            break;
        case kZVPFileSessionFinish:
            NLog(kTag, this, kNLogWarn, "Bad session for finish %lld", lid);
            break;
        default:
            NLog(kTag, this, kNLogWarn, "bad session from server");
        }
        reportStatus(id, type == kZVPFileSessionStats ? -14 : kNResultNotFound);
        return kNResultOK;
    }
    const bool done = job->isCancelled();
    switch (type) {
    case kZVPFileSessionStats: {
        if (done) {
            NLog(kTag, this, kNLogDebug, "handleSessionStatistics: session %lld is already cancelled", lid);
            return kNResultOK;
        }
        const ZVPFTUtilsStats& stats = static_cast<ZVPFileMessageSessionStats*>(message.get())->m_stats;
        NLog(kTag, this, kNLogDebug, "Got stats: files %lld, folders %lld, forks %lld",
            static_cast<long long>(stats.files), static_cast<long long>(stats.folders), 0ll);
        job->setTotals(stats);
        return kNResultOK;
    }
    case kZVPFileSessionItem: {
        if (done) {
            NLog(kTag, this, kNLogDebug, "handleSessionCreateItem: session %lld is already cancelled", lid);
            return kNResultOK;
        }
        if (int32_t result = receiveItem(job.get(), *static_cast<ZVPFileMessageSessionItem*>(message.get()));
            result < 0)
            failReceive(job.get(), result);
        return kNResultOK;
    }
    case kZVPFileSessionData: {
        if (done) {
            NLog(kTag, this, kNLogDebug, "handleSessionFileData: session %lld is already cancelled", lid);
            return kNResultOK;
        }
        auto* data = static_cast<ZVPFileMessageSessionData*>(message.get());
        if (int32_t result = receiveData(job.get(), data->m_bytes, data->m_length); result < 0)
            failReceive(job.get(), result);
        return kNResultOK;
    }
    case kZVPFileSessionLevelUp: {
        if (done) {
            NLog(kTag, this, kNLogDebug, "handleSessionLevelUp: session %lld is already cancelled", lid);
            return kNResultOK;
        }
        int32_t result = closeReceivedFile(job.get());
        if (result >= 0 && job->m_writer.depth() == 0)
            result = kNResultNoPermission;
        if (result < 0) {
            failReceive(job.get(), result);
            return kNResultOK;
        }
        (void)job->m_writer.leaveFolder();
        const size_t slash = job->m_currentFolder.find_last_of('/');
        job->m_currentFolder = slash == std::string::npos ? std::string() : job->m_currentFolder.substr(0, slash);
        NLog(kTag, this, kNLogDebug, "level up to %s",
            job->m_currentFolder.empty() ? "(null)" : job->m_currentFolder.c_str());
        return kNResultOK;
    }
    case kZVPFileSessionFinish: {
        NLog(kTag, this, kNLogDebug, "Session finish %lld", lid);
        if (!done && closeReceivedFile(job.get()) < 0) {
            // Finished short of a file's announced size: not a success.
            failReceive(job.get(), kNResultEOF);
            finishJob(job.get());
            return kNResultOK;
        }
        reportStatus(id, kNResultOK);
        job->m_writer.close();
        if (job->markDone())
            job->onComplete.post(job.get(), kNResultOK, nullptr);
        finishJob(job.get());
        return kNResultOK;
    }
    case kZVPFileSessionCancel:
        reportStatus(id, kNResultCancelled);
        job->m_writer.removeFile();
        job->m_writer.close();
        finishJob(job.get());
        return kNResultOK;
    default:
        return kNResultFail;
    }
}
