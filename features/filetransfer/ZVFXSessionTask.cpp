#include "features/filetransfer/ZVFXSessionTask.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "session/ZVRemoteConnectionInfo.h"

namespace {

constexpr const char* kTag = "FXSessionTask";
constexpr int32_t kDebug = 3;

using ZVFXText::format;
using ZVFXText::localized;

std::string stdOf(const NString* value) { return value ? value->stdString() : std::string(); }

NSmartPtr<NString> separatorOf(MZVFXFileClient* client)
{
    const char16_t unit = client->pathSeparator();
    return NString::stringWithCharacters(&unit, 1);
}

std::string rateText(uint64_t rate)
{
    return stdOf(ZVRemoteConnectionInfo::rateString(static_cast<float>(rate)).get());
}

std::string sizeText(uint64_t bytes) { return stdOf(ZVRemoteConnectionInfo::sizeString(bytes).get()); }

} // namespace

ZVFXSessionTask::ZVFXSessionTask(
    bool isLocal, MZVFXFileClient* client, NArray* sources, NString* destination, uint32_t purpose)
    : ZVFXTask(isLocal, separatorOf(client).get(), true)
    , m_client(client)
    , m_sources(sources ? sources : NMutableArray::array().get())
    , m_destination(destination)
    , m_purpose(purpose)
{
}

ZVFXSessionTask::~ZVFXSessionTask() { stopTimer(); }

void ZVFXSessionTask::stopTimer()
{
    if (m_timer) {
        m_timer->invalidate();
        m_timer = nullptr;
    }
}

void ZVFXSessionTask::start()
{
    NLog(kTag, this, kDebug, "starting %s op paths: %N -> path: [%N].", directionWord(), m_sources, m_destination);
    postEvent(localized(m_isLocal ? "Transfer: sending..." : "Transfer: receiving..."));
    m_job = m_isLocal ? m_client->sendSession(m_sources.get(), m_destination.get())
                      : m_client->receiveSession(m_sources.get(), m_destination.get());
    m_job->onItem.add(this, &ZVFXSessionTask::onSessionItem);
    m_job->onComplete.add(this, &ZVFXSessionTask::onSessionResult);
    m_job->start();
    fireStateChanged();
    // The timer keeps its target only by address: the task stops it before it goes.
    m_timer = NTimer::timer(NSelectorMake(this, &ZVFXSessionTask::onTimer).get(), true, nullptr, kPollInterval);
}

void ZVFXSessionTask::onTimer(NTimer*)
{
    if (!m_job)
        return;
    (void)m_client->sessionProgress(m_job.get(), &m_progress);
    fireStateChanged();
}

void ZVFXSessionTask::onSessionItem(MZVPFileJobSession* job, uint64_t operation, NString* item)
{
    // Reports queued before a cancel still arrive; the task that let the job go tells none of them.
    if (m_finished || job != m_job.get())
        return;
    NLog(kTag, this, kDebug, "%s task: session op: %d, [%N]", directionWord(), static_cast<int>(operation), item);
    const char* text = operation == 0 ? "Transfer: creating directory:"
        : operation == 1              ? "Transfer: copying file:"
        : operation == 2              ? "Transfer: creating symlink:"
                                      : "Transfer: unknown operation:";
    postEvent(localized(text) + " " + stdOf(item));
}

void ZVFXSessionTask::onSessionResult(MZVPFileJobWithResult* job, int32_t result, NObject*)
{
    if (m_finished || job != static_cast<MZVPFileJobWithResult*>(m_job.get()))
        return;
    NLog(kTag, this, kDebug, "%s task: result: %d.", directionWord(), result);
    stopTimer();
    if (result != 0)
        postEvent(format(localized("Transfer: error: %s").c_str(), NResultText(result)));
    else
        postEvent(localized("Transfer: completed") + " (" + rateText(m_progress.rate) + ")");
    // The text above gives the rate of the last poll; the record now takes the final counts.
    (void)m_client->sessionProgress(m_job.get(), &m_progress);
    m_result = result;
    m_finished = true;
    m_job = nullptr;
    fireStateChanged();
}

void ZVFXSessionTask::cancel(bool quiet)
{
    NLog(kTag, this, kDebug, "canceling: [%p].", static_cast<const void*>(this));
    if (m_job) {
        m_client->cancel(m_job.get());
        m_job = nullptr;
    }
    stopTimer();
    if (quiet)
        return;
    markCanceled();
    fireStateChanged();
    postEvent(localized("Transfer: canceled."));
}

int ZVFXSessionTask::state() const
{
    if (m_finished)
        return ZVFXTask::state();
    return m_progress.state == 1 ? kStateCopying : kStatePreparing;
}

NSmartPtr<NString> ZVFXSessionTask::name() const
{
    const char* title = m_purpose == kZVFXSessionPurposeOpen ? "Open"
        : m_purpose == kZVFXSessionPurposeQuickLook          ? "Quick Look"
        : m_isLocal                                          ? "Send"
                                                             : "Receive";
    std::string out = localized(title);
    const uint64_t count = m_sources->count();
    if (count < 2) {
        auto* first = count ? queryInterfaceAs<NString>(m_sources->objectAtIndex(0).get()) : nullptr;
        out += " (" + (first ? stdOf(first->lastPathComponent().get()) : std::string()) + ")";
    } else {
        out.append(" ").append(format(localized("(%llu items)").c_str(), static_cast<unsigned long long>(count)));
    }
    if (!m_finished && m_progress.state == 1) {
        const double percent = m_progress.bytesTotal
            ? 100.0 * static_cast<double>(m_progress.bytesDone) / static_cast<double>(m_progress.bytesTotal)
            : 0.0;
        out += ": " + format("%.0f %%", percent) + " [" + sizeText(m_progress.bytesDone) + " / "
            + sizeText(m_progress.bytesTotal) + "]";
    }
    return NString::stringWithStdString(out);
}

float ZVFXSessionTask::progress() const
{
    if (m_progress.bytesTotal == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(m_progress.bytesDone) / static_cast<double>(m_progress.bytesTotal));
}

NSmartPtr<NString> ZVFXSessionTask::progressString() const
{
    if (m_finished) {
        if (m_result == kNResultCancelled || m_result == 0)
            return ZVFXTask::progressString();
        std::string out;
        if (m_progress.item)
            out = stdOf(m_progress.item.get()) + ": ";
        return NString::stringWithStdString(out + format(localized("error: %s").c_str(), NResultText(m_result)));
    }
    if (m_progress.state == 0)
        return NString::stringWithStdString(localized("Preparing"));
    return NString::stringWithStdString(
        display(m_progress.item.get()) + " (" + rateText(m_progress.rate) + ")");
}
