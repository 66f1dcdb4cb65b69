#include "clipboard/qt/ZVFileContractLinux.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NLocalization.h"
#include "clipboard/qt/ZVPasteboardHelper.h"

namespace {

constexpr const char* kTag = "ZVFileContractMac";
constexpr const char* kDialogComment = "OBVT file download error on clipboard paste dialog";
constexpr const char* kProductName = "Orbelia Vantoria";

int64_t uptimeMilliseconds()
{
    return int64_t(NUptimeMicroseconds()) / 1000;
}

bool boolValue(const NDictionary* entry, const char* key)
{
    auto number = entry->numberObjectForKey(NString::stringWithUTF8String(key));
    return number && number->boolValue();
}

int64_t sizeOf(const NDictionary* entry)
{
    auto number = entry->numberObjectForKey(NSTR("size"));
    return number ? number->int64Value() : 0;
}

// Opens a folder beneath the parent, one name, never through a link; made first when asked to.
int openFolder(int parent, const std::string& name, bool create)
{
    if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder that holds the last name of the components, walked from the root descriptor (which it closes).
int openParent(int root, const std::vector<std::string>& components, bool create)
{
    int current = root;
    for (size_t i = 0; current >= 0 && i + 1 < components.size(); ++i) {
        int next = openFolder(current, components[i], create);
        ::close(current);
        current = next;
    }
    return current;
}

int openDirectory(const NString* path)
{
    return ::open(path->fileSystemRepresentation(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void postOnMainThread(std::function<void()> function)
{
    NSelector::performOnMainThread(NSelector::withFunction(std::move(function)), false);
}

} // namespace

// ---- ZVFileContractLinux

ZVFileContractLinux::ZVFileContractLinux()
{
    NLog(kTag, this, kNLogDebug, "ZVFileContractMac::ZVFileContractMac");
}

ZVFileContractLinux::~ZVFileContractLinux()
{
    NLog(kTag, this, kNLogDebug, "ZVFileContractMac::~ZVFileContractMac");
    close();
    closeCurrentFile();
}

void ZVFileContractLinux::setContract(const NDictionary* contract)
{
    NRecursiveLock lock(m_lock);
    m_contract = const_cast<NDictionary*>(contract);
}

NSmartPtr<NDictionary> ZVFileContractLinux::contract() const
{
    NRecursiveLock lock(m_lock);
    return m_contract;
}

void ZVFileContractLinux::setDataSource(MZVClipboardFileContractDataSource* dataSource)
{
    NRecursiveLock lock(m_lock);
    m_dataSource = dataSource;
}

MZVClipboardFileContractDataSource* ZVFileContractLinux::dataSource() const
{
    NRecursiveLock lock(m_lock);
    return m_dataSource.get();
}

NSmartPtr<NData> ZVFileContractLinux::readBlock(int64_t, int64_t, int64_t length)
{
    if (length < 0 || length > kBlockLength)
        return nullptr;
    return NMutableData::dataWithLength(uint64_t(length));
}

ZVFileContractLinux::State ZVFileContractLinux::state() const
{
    NRecursiveLock lock(m_lock);
    return m_state;
}

ZVFileContractLinux::DestinationMode ZVFileContractLinux::destinationMode() const
{
    NRecursiveLock lock(m_lock);
    return m_destinationMode;
}

NSmartPtr<NString> ZVFileContractLinux::rootName() const
{
    NRecursiveLock lock(m_lock);
    return m_rootName;
}

NSmartPtr<UIProgress> ZVFileContractLinux::progress() const
{
    NRecursiveLock lock(m_lock);
    return m_progress;
}

std::vector<std::string> ZVFileContractLinux::refusedPaths() const
{
    NRecursiveLock lock(m_lock);
    return m_refused;
}

std::vector<std::string> ZVFileContractLinux::receivedItems() const
{
    NRecursiveLock lock(m_lock);
    return m_received;
}

int64_t ZVFileContractLinux::writtenBytes() const
{
    NRecursiveLock lock(m_lock);
    return m_writtenBytes;
}

NSmartPtr<NArray> ZVFileContractLinux::paths() const
{
    return m_contract ? m_contract->objectForKeyAs<NArray>(NSTR("paths")) : nullptr;
}

int32_t ZVFileContractLinux::prepareDownload()
{
    NRecursiveLock lock(m_lock);
    auto entries = paths();
    if (entries) {
        NSmartPtr<NString> candidate;
        bool differs = false;
        auto only = entries->count() == 1 ? entries->objectAtIndex(0).as<NDictionary>() : nullptr;
        if (only && !boolValue(only, "is_dir")) {
            m_destinationMode = singleFile;
            auto path = only->stringObjectForKey(NSTR("path"));
            candidate = path ? path->lastPathComponent() : nullptr;
        } else {
            for (uint64_t i = 0; i < entries->count() && !differs; ++i) {
                auto entry = entries->objectAtIndex(i).as<NDictionary>();
                auto path = entry ? entry->stringObjectForKey(NSTR("path")) : nullptr;
                std::vector<std::string> components;
                if (!path || !ZVContractPathComponents(path->stdString(), components) || components.empty())
                    continue;
                if (!candidate)
                    candidate = NString::stringWithStdString(components[0]);
                else if (candidate->stdString() != components[0])
                    differs = true;
            }
            if (!differs)
                m_destinationMode = commonFolder;
            else
                candidate = nullptr;
        }
        m_rootName = candidate;
    }
    NSmartPtr<ZVFileContractLinux> keep(this);
    NSmartPtr<NString> root = m_rootName;
    postOnMainThread([keep, root] { keep->selectDestination(root); });
    return 0;
}

void ZVFileContractLinux::setDestination(const NString* path)
{
    NRecursiveLock lock(m_lock);
    m_destination = const_cast<NString*>(path);
}

void ZVFileContractLinux::restart()
{
    int32_t result = iterateDownload(false, false, false);
    if (result != 0)
        NLog(kTag, this, kNLogDebug, "Failed to restart ZVFileContractMac: %d", result);
}

int32_t ZVFileContractLinux::receiveBlock(int32_t, int32_t fileIndex, int64_t offset, const NData* data)
{
    {
        NRecursiveLock lock(m_lock);
        m_pendingBlock = data ? const_cast<NData*>(data) : NMutableData::data().get();
        m_pendingOffset = offset;
        m_pendingIndex = fileIndex;
    }
    return iterateDownload(true, false, false);
}

int32_t ZVFileContractLinux::iterateDownload(bool dataArrived, bool relinquish, bool accessGranted)
{
    int32_t result = stepDownload(dataArrived, relinquish, accessGranted);
    completeOnce();
    return result;
}

int32_t ZVFileContractLinux::stepDownload(bool dataArrived, bool relinquish, bool accessGranted)
{
    NRecursiveLock lock(m_lock);
    if (!m_dataSource)
        return -50;
    if (dataArrived)
        m_requestOutstanding = false;
    switch (m_state) {
    case idle:
        if (dataArrived || accessGranted)
            return 0;
        start();
        break;
    case stopped:
        if (dataArrived || relinquish)
            return 0;
        m_state = idle;
        return 0;
    case downloading:
    case finished:
        if (relinquish)
            return 0;
        break;
    }
    return step();
}

// The data source is called without the receiver's lock: the channel takes its own lock first.
void ZVFileContractLinux::completeOnce()
{
    std::vector<std::string> received;
    NSmartPtr<NString> chain;
    {
        NRecursiveLock lock(m_lock);
        if (m_state != finished || m_completed || !m_dataSource)
            return;
        m_completed = true;
        // After a failure the files are not all there: nothing is offered.
        if (!m_failed)
            received = m_received;
        chain = NSmartPtr<NObject>(clipboardUUIDs()).as<NString>();
    }
    if (!received.empty()) {
        postOnMainThread([received, chain] {
            if (ZVPasteboardHelper::offerReceivedFiles(received, chain.get()) != 0)
                NLog(kTag, nullptr, kNLogDebug, "the received files could not be put on the clipboard");
        });
    }
    (void)close();
}

void ZVFileContractLinux::noteReceived(const std::vector<std::string>& components)
{
    std::string top = m_destination->stdString();
    if (m_destinationMode == fullPaths && !components.empty())
        top = m_destination->stringByAppendingPathComponent(NString::stringWithStdString(components[0]))->stdString();
    if (std::find(m_received.begin(), m_received.end(), top) == m_received.end())
        m_received.push_back(top);
}

int32_t ZVFileContractLinux::start()
{
    m_state = downloading;
    m_requestOutstanding = false;
    NLog(kTag, this, kNLogDebug, "Start file download.");
    m_fileOffset = 0;
    m_fileRemaining = 0;
    m_entryIndex = -1;
    closeCurrentFile();
    m_refused.clear();
    m_received.clear();
    m_failed = false;
    m_totalSize = 0;
    auto entries = paths();
    for (uint64_t i = 0; entries && i < entries->count(); ++i) {
        auto entry = entries->objectAtIndex(i).as<NDictionary>();
        int64_t size = entry ? sizeOf(entry) : 0;
        if (size > 0)
            m_totalSize += size;
    }
    startProgress();
    return 0;
}

void ZVFileContractLinux::startProgress()
{
    m_windowStartMs = uptimeMilliseconds();
    m_windowBytes = 0;
    m_writtenBytes = 0;
    if (m_progress) {
        postToPanel(&UIProgress::setVisible, true);
        return;
    }
    auto entries = paths();
    m_progress = nMake<UIProgress>(entries ? int32_t(entries->count()) : 0, double(m_totalSize));
    NSmartPtr<UIProgress> panel = m_progress;
    postOnMainThread([panel] { panel->createPanel(); });
}

void ZVFileContractLinux::postToPanel(void (UIProgress::*operation)(bool), bool value)
{
    if (!m_progress)
        return;
    NSmartPtr<UIProgress> panel = m_progress;
    postOnMainThread([panel, operation, value] { (panel.get()->*operation)(value); });
}

void ZVFileContractLinux::closeCurrentFile()
{
    if (m_currentFile >= 0)
        ::close(m_currentFile);
    m_currentFile = -1;
}

int32_t ZVFileContractLinux::fail(const char* message)
{
    NLog(kTag, this, kNLogDebug, "%s", message);
    closeCurrentFile();
    postOnMainThread([] { ZVFileContractLinux::showDownloadError(); });
    postToPanel(&UIProgress::setVisible, false);
    m_state = finished;
    m_failed = true;
    // Past the last entry: a later step must not go on with the entries after the failed one.
    auto entries = paths();
    m_entryIndex = entries ? int32_t(entries->count()) : 0;
    return -1;
}

int32_t ZVFileContractLinux::step()
{
    if (m_progress && m_progress->isCancelled()) {
        NLog(kTag, this, kNLogDebug, "Stop file download.");
        m_progress->resetCancel();
        m_fileOffset = 0;
        m_fileRemaining = 0;
        m_entryIndex = -1;
        closeCurrentFile();
        postToPanel(&UIProgress::setVisible, false);
        m_state = stopped;
        if (m_tempFolder && !ZVRemoveTree(m_tempFolder->fileSystemRepresentation()))
            NLog(kTag, this, kNLogDebug, "Failed to delete cb dir: %N", m_tempFolder.get());
        return 0;
    }
    while (true) {
        if (m_currentFile < 0) {
            bool fileOpened = false;
            int32_t result = openNextEntry(fileOpened);
            if (!fileOpened)
                return result;
        }
        bool wrote = false;
        int32_t written = writePendingBlock(wrote);
        if (written != 0)
            return written;
        if (m_currentFile < 0)
            continue; // the file ended with an empty block
        int64_t length = m_sizeUnknown ? kBlockLength : std::min<int64_t>(m_fileRemaining, kBlockLength);
        if (length <= 0) {
            finishFile();
            continue;
        }
        if (m_requestOutstanding)
            return 0;
        m_requestOutstanding = true;
        NSmartPtr<MZVClipboardFileContractDataSource> source = m_dataSource;
        int32_t entry = m_entryIndex;
        int64_t offset = m_fileOffset;
        int32_t result;
        // The data source may answer on its own thread at once; it must find the receiver free.
        m_lock.unlock();
        result = source->requestBlock(contractId(), entry, entry, offset, length);
        m_lock.lock();
        // A refused request would otherwise leave the download waiting for a block that never comes.
        if (result != 0 && m_state == downloading && m_entryIndex == entry)
            fail("Failed to request file data.");
        return result;
    }
}

int32_t ZVFileContractLinux::openNextEntry(bool& fileOpened)
{
    fileOpened = false;
    auto entries = paths();
    int64_t count = entries ? int64_t(entries->count()) : 0;
    while (true) {
        ++m_entryIndex;
        if (m_entryIndex >= count) {
            if (m_entryIndex == count) {
                postToPanel(&UIProgress::setVisible, false);
                NLog(kTag, this, kNLogDebug, "Download is finish");
                m_state = finished;
                return 0;
            }
            m_entryIndex = int32_t(count) + 1;
            NLog(kTag, this, kNLogDebug, "Invalid logic.");
            return -1;
        }
        auto entry = entries->objectAtIndex(uint64_t(m_entryIndex)).as<NDictionary>();
        auto pathText = entry ? entry->stringObjectForKey(NSTR("path")) : nullptr;
        std::string path = pathText ? pathText->stdString() : std::string();
        std::vector<std::string> components;
        if (!m_destination || !ZVContractPathComponents(path, components)) {
            NLog(kTag, this, kNLogDebug, "refused contract path: %s", path.c_str());
            m_refused.push_back(path);
            continue;
        }
        // Where the entry goes, as names beneath the root folder.
        int root = -1;
        if (m_destinationMode == singleFile) {
            components = { m_destination->lastPathComponent()->stdString() };
            auto parent = m_destination->stringByDeletingLastPathComponent();
            root = openDirectory(parent && parent->length() ? parent.get() : NSTR("/"));
        } else {
            if (m_destinationMode == commonFolder && !components.empty())
                components.erase(components.begin());
            root = openDirectory(m_destination);
        }
        bool isLink = boolValue(entry, "is_sym");
        bool isDirectory = boolValue(entry, "is_dir");
        if (isLink) {
            auto destination = entry->stringObjectForKey(NSTR("dest"));
            std::string target = destination ? destination->stdString() : std::string();
            if (components.empty() || !ZVIsContainedLinkTarget(target, components.size() - 1)) {
                NLog(kTag, this, kNLogDebug, "refused contract path: %s", path.c_str());
                m_refused.push_back(path);
                if (root >= 0)
                    ::close(root);
                continue;
            }
            int parent = root >= 0 ? openParent(root, components, false) : -1;
            if (parent < 0 || ::symlinkat(target.c_str(), parent, components.back().c_str()) != 0)
                NLog(kTag, this, kNLogDebug, "failed to create symlink: %s", target.c_str());
            else
                noteReceived(components);
            if (parent >= 0)
                ::close(parent);
            continue;
        }
        if (isDirectory) {
            int folder = root;
            for (size_t i = 0; folder >= 0 && i < components.size(); ++i) {
                int next = openFolder(folder, components[i], true);
                ::close(folder);
                folder = next;
            }
            if (folder < 0) {
                NLog(kTag, this, kNLogDebug, "failed to create dir: %s", path.c_str());
            } else {
                ::close(folder);
                noteReceived(components);
            }
            continue;
        }
        if (components.empty()) {
            NLog(kTag, this, kNLogDebug, "refused contract path: %s", path.c_str());
            m_refused.push_back(path);
            if (root >= 0)
                ::close(root);
            continue;
        }
        if (m_progress) {
            NSmartPtr<UIProgress> panel = m_progress;
            NSmartPtr<NString> shown = pathText;
            int32_t index = m_entryIndex;
            postOnMainThread([panel, shown, index] { panel->setCurrentFile(shown, index); });
        }
        int64_t size = sizeOf(entry);
        m_sizeUnknown = size < 0;
        m_fileRemaining = size < 0 ? 0 : size;
        m_fileOffset = 0;
        auto date = entry->objectForKeyAs<NDate>(kNFileManagerFileModificationDate);
        m_hasModificationDate = bool(date);
        m_modificationDate = date ? date->timeIntervalSince1970() : 0;
        auto permissions = entry->numberObjectForKey(kNFilePosixPermissions);
        m_permissions = permissions ? permissions->int64Value() : -1;
        closeCurrentFile();
        int parent = root >= 0 ? openParent(root, components, false) : -1;
        if (parent >= 0) {
            m_currentFile = ::openat(parent, components.back().c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            ::close(parent);
        }
        if (m_currentFile < 0)
            return fail("Failed to open file for write.");
        noteReceived(components);
        if (size == 0) {
            finishFile();
            continue;
        }
        m_pendingBlock = nullptr;
        m_pendingOffset = 0;
        m_pendingIndex = m_entryIndex;
        fileOpened = true;
        return 0;
    }
}

int32_t ZVFileContractLinux::writePendingBlock(bool& wrote)
{
    wrote = false;
    if (!m_pendingBlock)
        return 0;
    NSmartPtr<NData> block = m_pendingBlock;
    m_pendingBlock = nullptr;
    if (m_pendingOffset != m_fileOffset || m_pendingIndex != m_entryIndex)
        return 0;
    if (block->length() == 0) {
        finishFile();
        return 0;
    }
    ssize_t count;
    do {
        count = ::pwrite(m_currentFile, block->bytes(), block->length(), off_t(m_fileOffset));
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        fail("Failed write file data.");
        return -1;
    }
    wrote = true;
    m_windowBytes += count;
    m_writtenBytes += count;
    int64_t now = uptimeMilliseconds();
    int64_t elapsed = now - m_windowStartMs;
    if (elapsed > kSpeedWindowMilliseconds) {
        if (m_progress) {
            NSmartPtr<UIProgress> panel = m_progress;
            int64_t speed = m_windowBytes * 8 / elapsed * 1000;
            postOnMainThread([panel, speed] { panel->setSpeed(speed); });
        }
        m_windowBytes = 0;
        m_windowStartMs = now;
    }
    if (m_progress) {
        NSmartPtr<UIProgress> panel = m_progress;
        double done = double(m_writtenBytes);
        postOnMainThread([panel, done] { panel->setProgress(done); });
    }
    m_fileOffset += count;
    if (!m_sizeUnknown) {
        m_fileRemaining -= count;
        if (m_fileRemaining < 0) {
            NLog(kTag, this, kNLogDebug, "EPIC");
            m_fileRemaining = 0;
        }
    }
    return 0;
}

int32_t ZVFileContractLinux::finishFile()
{
    if (m_currentFile >= 0) {
        if (m_hasModificationDate) {
            double whole = 0;
            double fraction = std::modf(m_modificationDate, &whole);
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = time_t(whole);
            times[1].tv_nsec = long(fraction * 1e9);
            if (times[1].tv_nsec < 0) {
                times[1].tv_sec -= 1;
                times[1].tv_nsec += 1000000000;
            }
            ::futimens(m_currentFile, times);
        }
        if (m_permissions >= 0)
            ::fchmod(m_currentFile, mode_t(m_permissions & 0777));
    }
    closeCurrentFile();
    m_sizeUnknown = false;
    m_fileRemaining = 0;
    m_fileOffset = 0;
    return 0;
}

int32_t ZVFileContractLinux::close()
{
    NRecursiveLock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "ZVFileContractMac::close");
    if (m_progress) {
        NSmartPtr<UIProgress> panel = m_progress;
        postOnMainThread([panel] { panel->destroy(); });
        m_progress = nullptr;
    }
    NSmartPtr<MZVClipboardFileContractDataSource> source = m_dataSource;
    m_dataSource = nullptr;
    if (m_tempFolder)
        ZVRemoveTree(m_tempFolder->fileSystemRepresentation());
    // The channel takes its own lock before a receiver's: it is told without this one.
    lock.unlock();
    if (source)
        source->closeContract(contractId());
    return 0;
}

void ZVFileContractLinux::selectDestination(const NString* rootName)
{
    auto panel = NSavePanel::create();
    if (!panel) {
        NLog(kTag, this, kNLogWarn, "no save panel: the pasted files are not fetched");
        return;
    }
    DestinationMode mode = destinationMode();
    panel->setTitle(NLocalizedString(
        mode == singleFile ? "Select file save destination" : "Select save destination", kDialogComment));
    if (mode == fullPaths)
        panel->setInitialFilename(NSTR("Files From Clipboard"));
    else
        panel->setInitialFilename(rootName);
    auto options = NMutableDictionary::dictionary();
    options->setObject(NNumber::trueNumber(), NSTR("orderFront"));
    panel->setOptions(options);
    auto path = panel->runModal();
    if (!path)
        return;
    if (mode != singleFile) {
        struct stat status;
        if (::lstat(path->fileSystemRepresentation(), &status) != 0)
            ::mkdir(path->fileSystemRepresentation(), 0777);
    }
    setDestination(path);
    iterateDownload(false, false, false);
}

void ZVFileContractLinux::showDownloadError()
{
    auto format = NLocalizedString("%s File download failed", kDialogComment);
    std::string message = format ? format->stdString() : std::string("%s File download failed");
    size_t mark = message.find("%s");
    if (mark != std::string::npos)
        message.replace(mark, 2, kProductName);
    NLog(kTag, nullptr, kNLogWarn, "%s", message.c_str());
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    auto informative = NLocalizedString("Error of create or write file data", kDialogComment);
    auto ok = NLocalizedString("OK", "OBVT file download error on clipboard paste dialog button");
    auto* alert = new QMessageBox(QMessageBox::Critical, QString::fromStdString(kProductName),
        QString::fromStdString(message), QMessageBox::NoButton);
    alert->setObjectName(QStringLiteral("downloadError"));
    alert->setInformativeText(QString::fromStdString(informative ? informative->stdString() : std::string()));
    alert->addButton(QString::fromStdString(ok ? ok->stdString() : std::string("OK")), QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Nothing waits for the answer: the download has already ended.
    alert->open();
}

N_REGISTER_CLASS(ZVFileContractLinux, ZVFileContract)

// ---- ZVFileContractRunnerLinux

bool ZVFileContractRunnerLinux::isFinished()
{
    NRecursiveLock lock(m_lock);
    if (!m_contract)
        return true;
    auto state = m_contract->state();
    if (state == ZVFileContractLinux::downloading || state == ZVFileContractLinux::stopped)
        return false;
    return isReleased();
}

int32_t ZVFileContractRunnerLinux::run(ZVFileContract* contract)
{
    NRecursiveLock lock(m_lock);
    auto receiver = NSmartPtr<ZVFileContract>(contract).as<ZVFileContractLinux>();
    if (!receiver)
        return -1;
    m_contract = receiver;
    NRecursiveLock contractLock(receiver->lock());
    return receiver->prepareDownload();
}

N_REGISTER_CLASS(ZVFileContractRunnerLinux, ZVFileContractRunner)

// ---- ZVFileContractStreamLinux

ZVFileContractStreamLinux::ZVFileContractStreamLinux(MZVClipboardFileContractDataSource* dataSource,
    int32_t contractId, int32_t fileId, int32_t fileIndex, int64_t length)
    : m_dataSource(dataSource)
    , m_length(length)
    , m_contractId(contractId)
    , m_fileIndex(fileIndex)
    , m_fileId(fileId)
{
}

int32_t ZVFileContractStreamLinux::read(void* buffer, uint64_t length, uint64_t* count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t done = 0;
    if (count != nullptr)
        *count = 0;
    if (m_position >= m_length)
        return kNResultEOF;
    if (!m_dataSource)
        return -1;
    if (length == 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (true) {
        if (!m_blocks.empty()) {
            Block block = std::move(m_blocks.back());
            m_blocks.pop_back();
            if (block.position != m_position)
                continue;
            if (!block.data || block.data->length() == 0)
                return kNResultEOF;
            uint64_t take = std::min<uint64_t>(length - done, block.data->length());
            std::memcpy(out + done, block.data->bytes(), take);
            done += take;
            m_position += int64_t(take);
            if (count != nullptr)
                *count = done;
            if (done == length || m_position >= m_length)
                return 0;
            continue;
        }
        NSmartPtr<MZVClipboardFileContractDataSource> source = m_dataSource;
        int64_t request = std::min<int64_t>(int64_t(length - done), ZVFileContractLinux::kBlockLength);
        lock.unlock();
        int32_t result = source->requestBlock(m_contractId, m_fileIndex, m_fileId, m_position, request);
        lock.lock();
        if (result != 0)
            return result;
        m_condition.wait(lock, [this] { return !m_blocks.empty() || !m_dataSource; });
        if (!m_dataSource)
            return -3;
    }
}

void ZVFileContractStreamLinux::pushBlock(const NData* data, int64_t position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dataSource)
        return;
    m_blocks.push_back({ NSmartPtr<NData>(const_cast<NData*>(data)), position });
    m_condition.notify_all();
}

void ZVFileContractStreamLinux::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks.clear();
    m_dataSource = nullptr;
    m_condition.notify_all();
}
