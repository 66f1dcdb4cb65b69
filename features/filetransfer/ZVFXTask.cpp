/*
 * Runs the file manager's requests (listing, creating, deleting, renaming, measuring, shares,
 * icons) as asynchronous jobs and turns their results into event texts, a state and a progress
 * text. A task's start() obtains a job from the file interface, connects a completion handler,
 * stores the job so that cancel() can reach it, and starts it. The handler records the outcome,
 * drops the job and fires onStateChanged. Browsing chains jobs one after another, while deleting
 * and measuring start one job per path and count the results down. State and text are derived from
 * m_finished and m_result, so both must be set before the last state change is fired. Tasks hold
 * the file interface by plain pointer, so it has to outlive them.
 */
#include "features/filetransfer/ZVFXTask.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NLocalization.h"

namespace {

constexpr const char* kTag = "FXTask";
constexpr int32_t kDebug = 3;

using ZVFXText::format;
using ZVFXText::localized;

NSmartPtr<NString> text(const std::string& value) { return NString::stringWithStdString(value); }

// Null becomes an empty string, so lookups that may find nothing can be passed in unchecked.
std::string stdOf(const NString* value) { return value ? value->stdString() : std::string(); }

std::string lastComponent(NString* path) { return path ? stdOf(path->lastPathComponent().get()) : std::string(); }

std::string errorText(int32_t code) { return NResultText(code); }

// " (last component)" for one path, else " (N items)".
std::string countSuffix(NArray* paths)
{
    // A null array counts as empty. With no path, or a first element that is not a string, the
    // suffix is " ()"; with three paths the English wording gives " (3 items)".
    const uint64_t count = paths ? paths->count() : 0;
    if (count < 2) {
        auto* first = count ? queryInterfaceAs<NString>(paths->objectAtIndex(0).get()) : nullptr;
        return " (" + lastComponent(first) + ")";
    }
    return " " + format(localized("(%llu items)").c_str(), static_cast<unsigned long long>(count));
}

// Ties a job to its path, because a completion handler is handed the job and not the path it was
// started for. The job is stored through its NObject base, found by a cross-cast from the job
// interface; entryOfJob makes the same cast, so the two pointers can be compared.
NSmartPtr<NMutableDictionary> jobEntry(MZVPFileJob* job, NString* path)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(dynamic_cast<NObject*>(job), NSTR("job"));
    entry->setObject(path, NSTR("path"));
    return entry;
}

// The entry of the jobs array whose job is this one, or null.
NDictionary* entryOfJob(NArray* jobs, MZVPFileJob* job)
{
    // The owners set their jobs array to null once they finish or are cancelled, so a late
    // completion ends here with no entry.
    if (jobs == nullptr)
        return nullptr;
    // The match is by object identity, not by path, so two jobs for the same path are still told
    // apart.
    NObject* wanted = dynamic_cast<NObject*>(job);
    for (uint64_t i = 0; i < jobs->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(jobs->objectAtIndex(i).get());
        if (entry && entry->objectForKey(NSTR("job")).get() == wanted)
            return entry;
    }
    return nullptr;
}

// Asks the file interface to cancel each job recorded in the array. The array itself is left as it
// is; the caller drops it afterwards.
void cancelEntries(MZVPFileAsync* files, NArray* jobs)
{
    if (jobs == nullptr)
        return;
    for (uint64_t i = 0; i < jobs->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(jobs->objectAtIndex(i).get());
        // Holds a reference of its own to the job while the cancel call runs.
        NSmartPtr<NObject> job = entry ? entry->objectForKey(NSTR("job")) : nullptr;
        if (auto* fileJob = job ? dynamic_cast<MZVPFileJob*>(job.get()) : nullptr)
            files->cancel(fileJob);
    }
}

NSmartPtr<NNumber> count64(uint64_t value) { return NNumber::numberWithUnsignedInt64(value); }

// Writes the counts into a dictionary that already carries "isRunning" or "status". The links
// count is stored under "symlinks", the key that readers of the statistics look for.
void setCounts(NMutableDictionary* stats, const ZVPFTUtilsStats& counts)
{
    stats->setObject(count64(counts.files), NSTR("files"));
    stats->setObject(count64(counts.folders), NSTR("folders"));
    stats->setObject(count64(counts.links), NSTR("symlinks"));
    stats->setObject(count64(counts.bytes), NSTR("bytes"));
}

} // namespace

// Returns a std::string by value. Where a caller passes localized(...).c_str() straight to format,
// the temporary lives until that whole expression ends, so the pattern stays valid during the
// call.
std::string ZVFXText::localized(const char* english)
{
    return stdOf(NLocalizedString(english, "[Desktop] File Manager - task text").get());
}

// Formats in two passes: the first measures the text, the second writes it into a buffer of that
// size, so no fixed limit applies.
std::string ZVFXText::format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list copy;
    // A va_list is used up by the call that reads it. The measuring pass gets the copy, which
    // leaves the original for the writing pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out;
    // An empty result gives 0 and a formatting error a negative length; both return an empty
    // string.
    if (length > 0) {
        // vsnprintf also writes a terminating null, hence the extra byte. "(%llu items)" with 12
        // measures 10, so the buffer has 11 bytes and 10 are copied out.
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
        out.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return out;
}

// ---- ZVFXTask ----

ZVFXTask::ZVFXTask(bool isLocal, NString* separator, bool keepWhenFinished)
    : m_separator(separator ? separator : NSTR("/"))
    , m_isLocal(isLocal)
    , m_keepWhenFinished(keepWhenFinished)
{
}

// The default does nothing; a task that has jobs to stop overrides it.
void ZVFXTask::cancel(bool) { }

int ZVFXTask::state() const
{
    // m_finished is tested first because m_result does not settle the state while a task runs: it
    // starts at 0, and a browse keeps its read result there while the folder is still being
    // closed.
    if (!m_finished)
        return kStateRunning;
    return m_result != 0 ? kStateFail : kStateSuccess;
}

NSmartPtr<NString> ZVFXTask::progressString() const { return text(baseProgressString()); }

std::string ZVFXTask::baseProgressString() const
{
    if (!m_finished)
        return localized("Running");
    // Cancelling is stored as a result code, so it is picked out before the general error text is
    // built.
    if (m_result == kNResultCancelled)
        return localized("Canceled");
    if (m_result == 0)
        return localized("Done");
    std::string out;
    // The subject, when set, names the path that the error belongs to and goes in front: "/a/b:
    // error: ...". It is used as stored, not rewritten with the side's separator as display()
    // does.
    if (m_subject)
        out = stdOf(m_subject.get()) + ": ";
    return out + format(localized("error: %s").c_str(), errorText(m_result).c_str());
}

void ZVFXTask::postEvent(const std::string& value)
{
    NSmartPtr<NString> event = text(value);
    // A listener may release the last outside reference to the task. This one keeps the object
    // alive until the whole list has been called.
    NSmartPtr<ZVFXTask> keep(this);
    onEvent.invokeAll(this, event.get());
}

void ZVFXTask::fireStateChanged()
{
    NSmartPtr<ZVFXTask> keep(this);
    onStateChanged.invokeAll(this);
}

// Null gives an empty string. Event texts use this form, so a path reads the way its own side
// writes it.
std::string ZVFXTask::display(NString* path) const
{
    return path ? stdOf(path->pathWithSeparator(m_separator.get()).get()) : std::string();
}

// Changes the fields without telling listeners; endCanceled adds the notifications.
void ZVFXTask::markCanceled()
{
    m_result = kNResultCancelled;
    m_finished = true;
}

// Takes the English wording and localizes it here. The fields are set before the listeners run, so
// a listener that asks for the state already sees a finished task.
void ZVFXTask::endCanceled(const char* event)
{
    markCanceled();
    fireStateChanged();
    postEvent(localized(event));
}

// Takes the caller's member by reference and clears it, so a second cancel, or one after
// completion, finds no job and does nothing.
void ZVFXTask::stopJob(MZVPFileAsync* files, NSmartPtr<MZVPFileJob>& job)
{
    if (job) {
        files->cancel(job.get());
        job = nullptr;
    }
}

// ---- ZVFXBrowseDirTask ----

ZVFXBrowseDirTask::ZVFXBrowseDirTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* path)
    : ZVFXTask(isLocal, separator, false)
    , m_files(files)
    , m_path(path)
    , m_entries(NMutableArray::array())
{
    // Set up front, so an error from opening, reading or closing is shown with this folder's path.
    m_subject = path;
}

void ZVFXBrowseDirTask::start()
{
    NLog(kTag, this, kDebug, "{%p} starting BrowseDir task: path: [%N].", static_cast<const void*>(this), m_path);
    postEvent(localized("Browse:") + " " + display(m_path.get()));
    auto job = m_files->openDir(m_path.get());
    // The handler is connected and the job stored before the start, so the completion has a
    // receiver and cancel() has something to stop.
    job->onComplete.add(this, &ZVFXBrowseDirTask::onOpenDir);
    m_job = job;
    job->start();
    fireStateChanged();
}

void ZVFXBrowseDirTask::onOpenDir(MZVPFileJobOpenDir*, int32_t result, uint32_t handle)
{
    NLog(kTag, this, kDebug, "{%p} OpenDir result: %d, handle %u.", static_cast<const void*>(this), result, handle);
    // A failed open leaves no handle to close, so the task ends here instead of going through
    // closeDir().
    if (result != 0) {
        postEvent(format(localized("Browse: open error: %s").c_str(), errorText(result).c_str()));
        m_result = result;
        // A browse is created with this flag off; an error turns it on.
        m_keepWhenFinished = true;
        m_finished = true;
        m_job = nullptr;
        fireStateChanged();
        return;
    }
    // The handle is needed by each later read and by the close.
    m_handle = handle;
    readNext();
}

// Asks for one batch of up to kBatch entries. The next request goes out after the previous batch
// has been handled, so one read is pending at a time.
void ZVFXBrowseDirTask::readNext()
{
    auto job = m_files->readDir(m_handle, kBatch);
    job->onComplete.add(this, &ZVFXBrowseDirTask::onReadDir);
    m_job = job;
    job->start();
}

void ZVFXBrowseDirTask::onReadDir(MZVPFileJobReadDir*, int32_t result, NArray* entries)
{
    NLog(kTag, this, kDebug, "{%p} ReadDir result: %d, entries: %d.", static_cast<const void*>(this), result,
        static_cast<int>(entries ? entries->count() : 0));
    // Still provisional: m_finished is false, so state() keeps reporting a running task whatever
    // is stored here.
    m_result = result;
    // Zero means that more may follow, even when the batch is empty or null. The listing goes on
    // until a read returns another code, normally kNResultEOF.
    if (result == 0) {
        for (uint64_t i = 0; entries && i < entries->count(); ++i) {
            auto* entry = queryInterfaceAs<ZVPFileDirEntry>(entries->objectAtIndex(i).get());
            // Entries of another type or without a name are left out of the listing.
            if (entry && entry->name())
                m_entries->addObject(entry);
        }
        // The limit is checked after a whole batch has been added. A list of exactly 1000000
        // entries still reads on; another 1000 make 1001000, and the browse fails with
        // kNResultOverflow.
        if (m_entries->count() <= kMaximumEntries) {
            readNext();
            return;
        }
        // The listing would grow without end: fail it and close the folder.
        m_result = result = kNResultOverflow;
    }
    // End of file is the normal end of a listing and not an error. An overflow set just above is
    // reported here like a failed read.
    if (result != 0 && result != kNResultEOF) {
        postEvent(format(localized("Browse: error: %s").c_str(), errorText(result).c_str()));
        m_keepWhenFinished = true;
        fireStateChanged();
    }
    // The folder is open at this point, so it is closed after an error as well as after a full
    // listing.
    closeDir();
}

void ZVFXBrowseDirTask::closeDir()
{
    auto job = m_files->closeDir(m_handle);
    job->onComplete.add(this, &ZVFXBrowseDirTask::onCloseDir);
    m_job = job;
    job->start();
}

void ZVFXBrowseDirTask::onCloseDir(MZVPFileJobWithResult*, int32_t result, NObject*)
{
    NLog(kTag, this, kDebug, "{%p} CloseDir result: %d.", static_cast<const void*>(this), result);
    // End of file has served its purpose of ending the reads; left in place, it would make state()
    // report a failure.
    if (m_result == kNResultEOF)
        m_result = 0;
    if (result != 0) {
        postEvent(format(localized("Browse: close error: %s").c_str(), errorText(result).c_str()));
        // An earlier read error or overflow is kept, since it says more about the listing than a
        // failed close.
        if (m_result == 0)
            m_result = result;
        m_keepWhenFinished = true;
    }
    if (m_entries->count() > 0)
        postEvent(format(localized("Browse: done, got %llu item(s).").c_str(),
            static_cast<unsigned long long>(m_entries->count())));
    else
        postEvent(localized("Browse: directory is empty"));
    // The browse counts as finished here and not at the last read, so the folder's close has been
    // answered by the time listeners see the end.
    m_finished = true;
    m_job = nullptr;
    fireStateChanged();
}

void ZVFXBrowseDirTask::cancel(bool quiet)
{
    stopJob(m_files, m_job);
    // A quiet cancel just stops the job: m_finished stays false, and neither an event nor a state
    // change is sent. The other tasks with this check behave the same way.
    if (!quiet)
        endCanceled("Browse: canceled.");
}

NSmartPtr<NString> ZVFXBrowseDirTask::name() const
{
    // For a remote folder /home/docs the English name is "Browse (docs)".
    return text(localized(m_isLocal ? "Browse local" : "Browse") + " (" + lastComponent(m_path.get()) + ")");
}

// ---- ZVFXCreateDirTask ----

ZVFXCreateDirTask::ZVFXCreateDirTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* path)
    : ZVFXTask(isLocal, separator, true)
    , m_files(files)
    , m_path(path)
{
    // Known from the start, so a failure text names the directory without the handler having to
    // set it.
    m_subject = path;
}

void ZVFXCreateDirTask::start()
{
    NLog(kTag, this, kDebug, "starting CreateDir task: path: [%N].", m_path);
    postEvent(localized("Create:") + " " + display(m_path.get()));
    auto job = m_files->createDir(m_path.get(), true);
    job->onComplete.add(this, &ZVFXCreateDirTask::onCreateDir);
    m_job = job;
    job->start();
    fireStateChanged();
}

void ZVFXCreateDirTask::onCreateDir(MZVPFileJobWithResult*, int32_t result, NObject*)
{
    NLog(kTag, this, kDebug, "CreateDir result: %d (%s).", result, NResultText(result));
    if (result != 0)
        postEvent(format(localized("Create: error: %s").c_str(), errorText(result).c_str()));
    else
        postEvent(localized("Create: done"));
    // The event above goes out before these fields are set, so a listener of onEvent still sees a
    // running task; onStateChanged is the call that shows the end.
    m_result = result;
    m_finished = true;
    m_job = nullptr;
    fireStateChanged();
}

void ZVFXCreateDirTask::cancel(bool quiet)
{
    stopJob(m_files, m_job);
    if (!quiet)
        endCanceled("Create: canceled.");
}

NSmartPtr<NString> ZVFXCreateDirTask::name() const
{
    return text(
        localized(m_isLocal ? "Create local directory" : "Create directory") + " (" + lastComponent(m_path.get()) + ")");
}

// ---- ZVFXDeleteItemsTask ----

ZVFXDeleteItemsTask::ZVFXDeleteItemsTask(bool isLocal, MZVPFileAsync* files, NString* separator, NArray* paths)
    : ZVFXTask(isLocal, separator, true)
    , m_files(files)
    , m_paths(paths ? paths : NMutableArray::array().get())
    , m_jobs(NMutableArray::array())
    , m_remaining(m_paths->count())
{
}

void ZVFXDeleteItemsTask::start()
{
    const uint64_t count = m_paths->count();
    NLog(kTag, this, kDebug, "starting DeleteItems task: items: %d.", static_cast<int>(count));
    postEvent(count >= 2 ? format(localized("Deleting %llu items:").c_str(), static_cast<unsigned long long>(count))
                         : std::string());
    // The jobs are started one after another without waiting for results, so they can finish in
    // any order. m_remaining was set from the same array in the constructor and counts the results
    // still to come.
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NString> path = NSmartPtr<NString>(queryInterfaceAs<NString>(m_paths->objectAtIndex(i).get()));
        NLog(kTag, this, kDebug, "deleting path: [%N].", path);
        auto job = m_files->deleteItem(path.get());
        job->onComplete.add(this, &ZVFXDeleteItemsTask::onDelete);
        postEvent(localized("Delete:") + " " + display(path.get()));
        // Recorded before the start, so that onDelete can find the path of this job and cancel()
        // can reach it.
        m_jobs->addObject(jobEntry(job.get(), path.get()));
        job->start();
    }
    fireStateChanged();
}

void ZVFXDeleteItemsTask::onDelete(MZVPFileJobWithResult* job, int32_t result, NObject*)
{
    NLog(kTag, this, kDebug, "Delete result: %d.", result);
    if (result != 0) {
        NDictionary* entry = entryOfJob(m_jobs.get(), job);
        // Held by its own reference: a listener called by the event below may cancel the task,
        // which drops m_jobs and the entry with it.
        NSmartPtr<NString> path = entry ? entry->objectForKeyAs<NString>(NSTR("path")) : nullptr;
        if (entry)
            postEvent(localized("Delete") + " (" + display(path.get()) + "): error: " + errorText(result));
        // The first failure decides the task's result; a later one does not replace the code.
        if (m_result == 0)
            m_result = result;
        // The completion carries no path of its own here: the failing job's path is the subject.
        if (path)
            m_subject = path;
    }
    // The counter is unsigned, so going below zero would wrap around to a huge number.
    if (m_remaining > 0)
        --m_remaining;
    // The last result ends the task, whether the items succeeded or failed. The m_finished check
    // keeps a result that arrives after a cancel from announcing "done" as well.
    if (m_remaining == 0 && !m_finished) {
        postEvent(localized("Delete: done"));
        m_finished = true;
        // Releases the entries, and with them the task's references to its jobs.
        m_jobs = nullptr;
    }
    fireStateChanged();
}

void ZVFXDeleteItemsTask::cancel(bool quiet)
{
    cancelEntries(m_files, m_jobs.get());
    // With the array gone, a late result finds no entry, so no error event is posted for a job
    // that was cancelled.
    m_jobs = nullptr;
    if (!quiet)
        endCanceled("Delete: canceled");
}

NSmartPtr<NString> ZVFXDeleteItemsTask::name() const
{
    return text(localized(m_isLocal ? "Delete local" : "Delete") + countSuffix(m_paths.get()));
}

NSmartPtr<NString> ZVFXDeleteItemsTask::progressString() const
{
    // With five paths and two results in, this reads "Running (3 remaining)". A single path has
    // nothing to count and gets the plain text.
    if (!m_finished && m_paths->count() >= 2)
        return text(
            format(localized("Running (%llu remaining)").c_str(), static_cast<unsigned long long>(m_remaining)));
    return ZVFXTask::progressString();
}

// ---- ZVFXRenameTask ----

ZVFXRenameTask::ZVFXRenameTask(
    bool isLocal, MZVPFileAsync* files, NString* separator, NString* source, NString* destination)
    : ZVFXTask(isLocal, separator, true)
    , m_files(files)
    , m_source(source)
    , m_destination(destination)
{
}

void ZVFXRenameTask::start()
{
    NLog(kTag, this, kDebug, "starting Rename task: old path: [%N], new path: [%N].", m_source, m_destination);
    // The event shows just the last components; the job below is given both full paths.
    postEvent(localized("Rename:") + " " + lastComponent(m_source.get()) + " " + localized("to") + " "
        + lastComponent(m_destination.get()));
    auto job = m_files->moveItem(m_source.get(), m_destination.get());
    job->onComplete.add(this, &ZVFXRenameTask::onMove);
    m_job = job;
    job->start();
    fireStateChanged();
}

void ZVFXRenameTask::onMove(MZVPFileJobWithResult*, int32_t result, NObject*)
{
    NLog(kTag, this, kDebug, "Rename result: %d (%s).", result, NResultText(result));
    if (result != 0) {
        postEvent(format(localized("Rename: error: %s").c_str(), errorText(result).c_str()));
        // The constructor sets no subject here, so the source path is filled in once there is an
        // error to explain.
        m_subject = m_source;
    } else {
        postEvent(localized("Rename: done"));
    }
    m_result = result;
    m_finished = true;
    m_job = nullptr;
    fireStateChanged();
}

void ZVFXRenameTask::cancel(bool quiet)
{
    stopJob(m_files, m_job);
    if (!quiet)
        endCanceled("Rename: canceled");
}

NSmartPtr<NString> ZVFXRenameTask::name() const { return text(localized(m_isLocal ? "Rename local" : "Rename")); }

// ---- ZVFXStatsTask ----

ZVFXStatsTask::ZVFXStatsTask(bool isLocal, MZVPFileAsync* files, NString* separator, NArray* paths)
    : ZVFXTask(isLocal, separator, true)
    , m_files(files)
    , m_paths(paths ? paths : NMutableArray::array().get())
    , m_jobs(NMutableArray::array())
    , m_remaining(m_paths->count())
    , m_statistics(NMutableDictionary::dictionary())
{
}

void ZVFXStatsTask::start()
{
    const uint64_t count = m_paths->count();
    NLog(kTag, this, kDebug, "starting Stats task: paths: %d.", static_cast<int>(count));
    if (count < 2) {
        auto* first = count ? queryInterfaceAs<NString>(m_paths->objectAtIndex(0).get()) : nullptr;
        postEvent(localized("Stats:") + " " + display(first));
    } else {
        postEvent(format(localized("Stats: %llu items").c_str(), static_cast<unsigned long long>(count)));
    }
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NString> path = NSmartPtr<NString>(queryInterfaceAs<NString>(m_paths->objectAtIndex(i).get()));
        NLog(kTag, this, kDebug, "getting stats for path: [%N].", path);
        auto job = m_files->pathStats(path.get());
        job->onProgress.add(this, &ZVFXStatsTask::onStatsProgress);
        job->onComplete.add(this, &ZVFXStatsTask::onStats);
        // Each path gets a running entry before its job starts, so readers of statistics() see it
        // even before the first progress report.
        m_statistics->setObject(NMutableDictionary::dictionaryWithObject(NNumber::trueNumber().get(), NSTR("isRunning")),
            path.get());
        m_jobs->addObject(jobEntry(job.get(), path.get()));
        job->start();
    }
    fireStateChanged();
}

// The pointer is borrowed from the entry in m_jobs and is null once that array is dropped. A
// caller that notifies listeners before its last use of the path needs its own reference, as
// onStats takes.
NString* ZVFXStatsTask::pathOfJob(MZVPFileJob* job) const
{
    NDictionary* entry = entryOfJob(m_jobs.get(), job);
    return entry ? entry->objectForKeyAs<NString>(NSTR("path")).get() : nullptr;
}

void ZVFXStatsTask::onStatsProgress(MZVPFileJobPathStats* job, ZVPFTUtilsStats counts)
{
    NLog(kTag, this, kDebug, "Stats progress.");
    if (NString* path = pathOfJob(job)) {
        // A new dictionary replaces the path's previous one with each report. It keeps
        // "isRunning", since the counts are not final yet.
        auto stats = NMutableDictionary::dictionaryWithObject(NNumber::trueNumber().get(), NSTR("isRunning"));
        setCounts(stats.get(), counts);
        NLog(kTag, this, kDebug, "Stats: %N: %N.", path, stats);
        m_statistics->setObject(stats.get(), path);
    }
    fireStateChanged();
}

void ZVFXStatsTask::onStats(MZVPFileJobPathStats* job, int32_t result, ZVPFTUtilsStats counts, NObject* last)
{
    NLog(kTag, this, kDebug, "Stats result: %d (%s).", result, NResultText(result));
    // Takes a reference because the events posted below may lead to a cancel, which would drop the
    // entry that owns the path.
    NSmartPtr<NString> path(pathOfJob(job));
    if (path) {
        // The final dictionary has "status" in place of "isRunning", which is how a reader tells a
        // finished path from a running one. On failure it holds the status alone, so counts from
        // earlier progress reports disappear.
        auto stats = NMutableDictionary::dictionaryWithObject(NNumber::numberWithInt(result).get(), NSTR("status"));
        if (result == 0) {
            setCounts(stats.get(), counts);
            postEvent(localized("Stats:") + " " + display(path.get()) + ": "
                + format(localized("files: %llu, folders: %llu; total bytes: %llu.").c_str(),
                    static_cast<unsigned long long>(counts.files), static_cast<unsigned long long>(counts.folders),
                    static_cast<unsigned long long>(counts.bytes)));
        } else {
            postEvent(localized("Stats: error:") + " " + display(path.get()) + ": " + errorText(result));
            // As with deleting, the first error code stays the result of the whole task.
            if (m_result == 0)
                m_result = result;
            // The walk names the item where it stopped; without one, the job's own path.
            auto* where = queryInterfaceAs<NString>(last);
            m_subject = where ? NSmartPtr<NString>(where) : path;
        }
        NLog(kTag, this, kDebug, "Stats result: %N: %N.", path, stats);
        m_statistics->setObject(stats.get(), path.get());
    }
    if (m_remaining > 0)
        --m_remaining;
    if (m_remaining == 0 && !m_finished) {
        postEvent(localized("Stats: done"));
        // The flag starts on and is cleared when no path failed, so a task that ends with an error
        // keeps it.
        if (m_result == 0)
            m_keepWhenFinished = false;
        m_finished = true;
        m_jobs = nullptr;
    }
    fireStateChanged();
}

void ZVFXStatsTask::cancel(bool quiet)
{
    cancelEntries(m_files, m_jobs.get());
    m_jobs = nullptr;
    // Returns before the flag is touched: a quiet cancel changes nothing but the jobs.
    if (quiet)
        return;
    m_keepWhenFinished = false;
    endCanceled("Stats: canceled.");
}

NSmartPtr<NString> ZVFXStatsTask::name() const { return text(localized("Directory stats") + countSuffix(m_paths.get())); }

NSmartPtr<NString> ZVFXStatsTask::progressString() const
{
    if (!m_finished && m_paths->count() >= 2)
        return text(
            format(localized("Running (%llu remaining)").c_str(), static_cast<unsigned long long>(m_remaining)));
    return ZVFXTask::progressString();
}

// ---- ZVFXSharesTask ----

ZVFXSharesTask::ZVFXSharesTask(MZVFXFileClient* client)
    : ZVFXTask(false, NString::stringWithCharacters(std::u16string(1, client->pathSeparator()).data(), 1).get(), false)
    , m_client(client)
{
}

void ZVFXSharesTask::start()
{
    NLog(kTag, this, kDebug, "starting Shares task.");
    postEvent(localized("Shares: loading..."));
    // Shares come from the remote client alone, as the common file interface does not offer them;
    // the base class is therefore told that this task is not local.
    auto job = m_client->shares();
    job->onComplete.add(this, &ZVFXSharesTask::onShares);
    m_job = job;
    job->start();
    fireStateChanged();
}

void ZVFXSharesTask::onShares(MZVPFileJobShares*, int32_t result, NArray* shares)
{
    if (result < 0) {
        postEvent(localized("Shares: error:") + " " + errorText(result));
    } else {
        postEvent(format(localized("Shares: done (got %d).").c_str(), static_cast<int>(shares ? shares->count() : 0)));
        // A missing list is stored as an empty one, so a null shares() means that no list has been
        // loaded, not that there are no shares.
        m_shares = shares ? shares : NMutableArray::array().get();
    }
    m_result = result;
    m_finished = true;
    m_job = nullptr;
    fireStateChanged();
}

void ZVFXSharesTask::cancel(bool quiet)
{
    stopJob(m_client, m_job);
    if (!quiet)
        endCanceled("Shares: canceled");
}

NSmartPtr<NString> ZVFXSharesTask::name() const { return text(localized("Shares")); }

// ---- ZVFXGetIconTask ----

ZVFXGetIconTask::ZVFXGetIconTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* path)
    : ZVFXTask(isLocal, separator, false)
    , m_files(files)
    , m_path(path)
{
}

// Posts no event and fires no state change at the start, unlike the other tasks here; its name is
// null, so it is not shown.
void ZVFXGetIconTask::start()
{
    NLog(kTag, this, kDebug, "starting GetIcon task: path: [%N].", m_path);
    auto job = m_files->getIcon(m_path.get());
    job->onComplete.add(this, &ZVFXGetIconTask::onIcon);
    m_job = job;
    job->start();
}

void ZVFXGetIconTask::onIcon(MZVPFileJobGetIcon*, int32_t result, int64_t cacheID, NData* data, NObject*)
{
    NLog(kTag, this, kDebug, "GetIcon (%N) result: %d, cacheID: %lld, data length: %llu.", m_path, result,
        static_cast<long long>(cacheID), static_cast<unsigned long long>(data ? data->length() : 0));
    m_finished = true;
    m_job = nullptr;
    if (result == 0) {
        // Both fields are filled on success alone; otherwise the cache ID stays -1 and the data
        // null.
        m_cacheID = cacheID;
        m_iconData = data;
    } else {
        postEvent(localized("Failed to fetch icon.") + " (" + display(m_path.get()) + "): " + errorText(result));
    }
    fireStateChanged();
}

void ZVFXGetIconTask::cancel(bool quiet)
{
    stopJob(m_files, m_job);
    if (quiet)
        return;
    // Marks the task as cancelled without an event or a state change, so a caller that cancels it
    // must not wait for a notification.
    markCanceled();
}
