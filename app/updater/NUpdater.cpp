/*
 * Runs the update cycle as a state machine: a timer or the user calls check, the feed arrives
 * through the download queue, decide compares build numbers, and downloadUpdate, updateFinished
 * and applyUpdate take an offer on to the install callbacks. m_state holds the step: 0 idle, 1
 * fetching the feed, 2 offer shown, 3 downloading the archive, 4 verified and ready. Queue
 * callbacks find out what they are about by comparing the item with three held pointers, which are
 * null when nothing of that kind is under way. The UI pointer may be null, and the cycle then runs
 * without it.
 */
#include "app/updater/NUpdater.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NCPUInfo.h"
#include "CvShared/platform/NDeviceInfo.h"
#include "CvShared/text/NXML.h"
#include "CvShared/threads/NTimer.h"
#include "app/updater/NCSVerifier.h"

namespace {

constexpr const char* kTag = "Updater";
// Lower bound in seconds for the time between automatic checks.
constexpr double kMinimumInterval = 30.0;
// Seconds that must pass between two progress reports to the UI.
constexpr double kProgressInterval = 0.5;
constexpr const char* kArchiveName = "update.zip";

std::string toStd(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

NSmartPtr<NString> toN(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// Escapes in two passes. "%" is not in the second list, so the escapes of the first pass are not
// escaped again. A value "1:2" leaves as "1%3A2".
std::string escaped(const std::string& text)
{
    NSmartPtr<NString> result = toN(text)->stringByAddingPercentEscapes();
    // The escape keeps "&", "=", "?" and friends: a value must not split the query.
    std::string out;
    for (char c : toStd(result.get())) {
        // strchr also finds the terminating zero, so a zero byte inside the text becomes "%00".
        if (std::strchr("&=+?;$,:/@", c) != nullptr) {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", unsigned(uint8_t(c)));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 tries only the start of the text, so a mismatch does not
    // scan the rest.
    return text.rfind(prefix, 0) == 0;
}

std::string lower(std::string text)
{
    // tolower is undefined for negative values, hence the cast for bytes above 127.
    for (char& c : text)
        c = char(std::tolower(uint8_t(c)));
    return text;
}

} // namespace

// The pointer leads into this item and holds only while its elements stay unchanged. Null means
// absent, which callers can tell from present but empty.
const std::string* NUpdaterFeedItem::element(const std::string& name) const
{
    for (const auto& entry : elements)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

const std::string* NUpdaterFeedItem::attribute(const std::string& name) const
{
    for (const auto& entry : enclosure)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

// Takes the first "item" found in a "channel" and returns at once, so later items in the feed are
// never looked at. On an error code the caller's item is left as it was.
int32_t NUpdaterParseFeed(const uint8_t* bytes, size_t length, NUpdaterFeedItem& item)
{
    auto parser = nMake<NXMLParser>(NData::dataWithBytes(bytes, length).get());
    if (parser->parse() != 0 || parser->document() == nullptr)
        return kNUpdaterErrorFeedXML;
    NSmartPtr<NXMLDocument> root = parser->document();
    NSmartPtr<NMutableArray> channels = root->children();
    for (uint64_t c = 0; channels != nullptr && c < channels->count(); ++c) {
        auto* channel = queryInterfaceAs<NXMLNode>(channels->objectAtIndex(c).get());
        if (channel == nullptr || !toN("channel")->isEqual(channel->name().get()))
            continue;
        NSmartPtr<NMutableArray> entries = channel->children();
        for (uint64_t i = 0; entries != nullptr && i < entries->count(); ++i) {
            auto* node = queryInterfaceAs<NXMLNode>(entries->objectAtIndex(i).get());
            if (node == nullptr || !toN("item")->isEqual(node->name().get()))
                continue;
            // Clears whatever the caller passed in, so no old field can survive into the new item.
            item = NUpdaterFeedItem();
            NSmartPtr<NMutableArray> fields = node->children();
            for (uint64_t f = 0; fields != nullptr && f < fields->count(); ++f) {
                auto* field = queryInterfaceAs<NXMLNode>(fields->objectAtIndex(f).get());
                if (field == nullptr)
                    continue;
                const std::string name = toStd(field->name().get());
                // A later element of the same name replaces an earlier one.
                bool replaced = false;
                for (auto& entry : item.elements)
                    if (entry.first == name) {
                        entry.second = toStd(field->text().get());
                        replaced = true;
                    }
                if (!replaced)
                    item.elements.emplace_back(name, toStd(field->text().get()));
                if (name == "enclosure") {
                    item.hasEnclosure = true;
                    // A second enclosure replaces the first as a whole; without this, attributes
                    // of both would mix and the first match would win.
                    item.enclosure.clear();
                    NSmartPtr<NMutableDictionary> attributes = field->attributes();
                    NSmartPtr<NMutableArray> keys = attributes != nullptr ? attributes->allKeys() : nullptr;
                    for (uint64_t k = 0; keys != nullptr && k < keys->count(); ++k) {
                        auto* key = queryInterfaceAs<NString>(keys->objectAtIndex(k).get());
                        auto* value = queryInterfaceAs<NString>(attributes->objectForKey(key).get());
                        item.enclosure.emplace_back(toStd(key), toStd(value));
                    }
                }
            }
            return 0;
        }
    }
    return kNUpdaterErrorNoItem;
}

// Units change at 1024 squared and cubed: 512 gives "0.5 KB", 1572864 gives "1.5 MB" and
// 1073741824 gives "1.00 GB". There is no plain byte unit.
std::string NUpdaterSizeText(int64_t bytes)
{
    char buffer[64];
    const double size = double(bytes);
    if (bytes < 1048576)
        std::snprintf(buffer, sizeof buffer, "%.1f %s", size / 1024.0, "KB");
    else if (bytes < 1073741824)
        std::snprintf(buffer, sizeof buffer, "%.1f %s", size / 1048576.0, "MB");
    else
        std::snprintf(buffer, sizeof buffer, "%.2f %s", size / 1073741824.0, "GB");
    return buffer;
}

NSmartPtr<NUpdater> NUpdater::shared()
{
    static NSmartPtr<NUpdater> updater = nMake<NUpdater>();
    return updater;
}

NUpdater::NUpdater()
    : m_downloadQueue(nMake<NDownloadQueue>())
    , m_publicKey(ZV_UPDATE_PUBLIC_KEY)
{
    NLog(kTag, this, kNLogDebug, "constructor.");
}

// The timer's selector points at this object, so the timer is invalidated first. The queue is
// cancelled before the folder its download writes to is deleted.
NUpdater::~NUpdater()
{
    stopTimer();
    m_downloadQueue->cancelAll();
    dropDownload();
    m_installCallbacks.clear();
}

void NUpdater::setAutoCheck(bool on)
{
    // Setting the same value again must not restart the delay of the first check.
    if (on == m_autoCheck)
        return;
    NLog(kTag, this, kNLogDebug, "setting autoCheck to %d.", int(on));
    m_autoCheck = on;
    if (on) {
        scheduleFirstCheck();
        return;
    }
    // Switching off also ends a check or download the user started, because both share the queue
    // and m_state.
    cancelAll();
    if (m_checkTimer != nullptr) {
        NLog(kTag, this, kNLogDebug, "stopping check timer.");
        stopTimer();
    }
}

void NUpdater::setCheckInterval(double seconds)
{
    // A value of 10 becomes 30. A timer already running keeps its old time; the new interval
    // counts from the next scheduling on.
    m_checkInterval = seconds > kMinimumInterval ? seconds : kMinimumInterval;
}

void NUpdater::setAppcastURL(const std::string& address, bool insecure)
{
    if (address == m_appcastURL && insecure == m_insecureFeed)
        return;
    NLog(kTag, this, kNLogDebug, "changing appcast URL to [%s].", address.c_str());
    m_appcastURL = address;
    m_insecureFeed = insecure;
    // Results of the old feed must not be taken for those of the new one, so a running fetch or an
    // open offer is dropped.
    cancelAll();
    if (m_autoCheck)
        scheduleFirstCheck();
}

void NUpdater::setApplicationInfo(const std::string& bundleIdentifier, const std::string& shortVersion, int32_t build)
{
    // The build number is what decide compares with the feed; the version text is only shown and
    // sent.
    m_currentBuild = build;
    m_currentVersion = shortVersion;
    setQuery("a", bundleIdentifier + ":" + shortVersion + ":" + std::to_string(build));
}

void NUpdater::setSystemInfo(const std::string& text)
{
    setQuery("si", text);
}

void NUpdater::setDarkTheme(bool dark)
{
    if (dark)
        setQuery("f", "dark");
    else
        removeQuery("f");
}

// Keeps each key unique and in its first position, so repeated checks renew "uid" and "ts" instead
// of adding them again.
void NUpdater::setQuery(const std::string& key, const std::string& value)
{
    for (auto& entry : m_queryParameters)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    m_queryParameters.emplace_back(key, value);
}

void NUpdater::removeQuery(const std::string& key)
{
    for (auto it = m_queryParameters.begin(); it != m_queryParameters.end(); ++it)
        if (it->first == key) {
            // erase invalidates the iterator, so the loop has to end here; keys are unique, so
            // nothing is missed.
            m_queryParameters.erase(it);
            return;
        }
}

std::string NUpdater::queryString() const
{
    std::string query;
    for (const auto& entry : m_queryParameters) {
        if (!query.empty())
            query += "&";
        query += escaped(entry.first) + "=" + escaped(entry.second);
    }
    return query;
}

// At most one check timer exists: the old one is invalidated before its pointer is overwritten,
// otherwise it could still fire.
void NUpdater::startTimer(double seconds, void (NUpdater::*handler)(NTimer*))
{
    stopTimer();
    m_checkTimer = NTimer::timer(NSelectorMake(this, handler).get(), false, nullptr, seconds);
}

void NUpdater::stopTimer()
{
    if (m_checkTimer != nullptr)
        m_checkTimer->invalidate();
    m_checkTimer = nullptr;
}

void NUpdater::scheduleFirstCheck()
{
    NLog(kTag, this, kNLogDebug, "scheduling first check in %d seconds.", int(m_firstCheckDelay));
    // Lets firstCheckTimerFired see whether a check was begun during the delay, in which case it
    // starts none of its own.
    m_checkStarted = false;
    startTimer(m_firstCheckDelay, &NUpdater::firstCheckTimerFired);
}

void NUpdater::scheduleNextCheck()
{
    NLog(kTag, this, kNLogDebug, "scheduling next check in %d seconds.", int(m_checkInterval));
    startTimer(m_checkInterval, &NUpdater::checkTimerFired);
}

void NUpdater::firstCheckTimerFired(NTimer*)
{
    NLog(kTag, this, kNLogDebug, "first check timer fired.");
    // The next timer is set before the check, so a check that returns early still leaves the cycle
    // going.
    scheduleNextCheck();
    if (!m_checkStarted)
        check(true);
}

void NUpdater::checkTimerFired(NTimer*)
{
    NLog(kTag, this, kNLogDebug, "check timer fired.");
    scheduleNextCheck();
    check(true);
}

void NUpdater::check(bool silent)
{
    NLog(kTag, this, kNLogDebug, "checking for updates, silent: %d.", int(silent));
    m_checkStarted = true;
    if (m_appcastURL.empty()) {
        NLog(kTag, this, kNLogDebug, "empty appcast url, skip checking.");
        // The user asked: a check that ends without a word would look like one that never ran.
        if (!silent && m_ui != nullptr)
            m_ui->showNoFeed();
        return;
    }
    // Any state but 0 blocks a new check, also an offer waiting at 2 or an archive ready at 4. A
    // timer therefore cannot replace m_offeredBuild or m_updateURL in the middle of a cycle.
    if (m_state != 0) {
        NLog(kTag, this, kNLogDebug, "already checking, state %d, silent %d.", m_state, int(m_silent));
        if (!m_silent && m_ui != nullptr)
            m_ui->show();
        return;
    }
    m_silent = silent;
    if (!silent && m_ui != nullptr)
        m_ui->showChecking();
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    NSmartPtr<NString> uid = device != nullptr ? device->deviceUID() : nullptr;
    setQuery("uid", uid != nullptr && uid->length() != 0 ? toStd(uid.get()) : "unknown");
    const double now = NDate::currentTime();
    // Whole seconds, so 12.7 is sent as "12". A negative clock is sent as 0, since converting a
    // negative double to an unsigned type is undefined.
    setQuery("ts", std::to_string(uint32_t(now > 0 ? now : 0)));
    NSmartPtr<NCPUInfo> cpu = NCPUInfo::shared();
    NSmartPtr<NString> arch = cpu != nullptr ? cpu->kindName() : nullptr;
    setQuery("ca", arch != nullptr ? toStd(arch.get()) : "Unknown");
    setQuery("bt", "64");
    const std::string address = m_appcastURL + "?" + queryString();
    // Set before the https test, because feedFailed only reports in state 1; otherwise the refusal
    // would end as a state mismatch.
    m_state = 1;
    NLog(kTag, this, kNLogDebug, "queueing for download: %s.", address.c_str());
    // The feed decides what is offered: it comes over https unless given explicitly on the command line.
    if (!m_insecureFeed && !startsWith(lower(m_appcastURL), "https://")) {
        NLog(kTag, this, kNLogWarn, "refusing a feed that is not https.");
        feedFailed(kNUpdaterErrorFeedDownload);
        return;
    }
    // The pointer is stored before the item is queued, since the callbacks recognise the feed by
    // it.
    m_appcastItem = nMake<NDownloadQueueItem>(toN(address).get(), nullptr);
    m_downloadQueue->addItem(m_appcastItem.get(), this);
}

// More than a query: on a mismatch it puts the state back to 0, which ends the cycle and lets the
// next check start. Callers only have to return, or clean up their files first.
bool NUpdater::stateIs(int32_t expected)
{
    if (m_state == expected)
        return true;
    NLog(kTag, this, kNLogDebug, "state mismatch (%d).", m_state);
    m_state = 0;
    return false;
}

// Clearing the pointers makes a late callback for an old item match nothing. The check timer, the
// download folder and m_verifiedAppPath are left alone, which applyUpdate relies on.
void NUpdater::cancelAll()
{
    NLog(kTag, this, kNLogDebug, "canceling all operations.");
    m_downloadQueue->cancelAll();
    m_appcastItem = nullptr;
    m_releaseNotesItem = nullptr;
    m_updateItem = nullptr;
    m_state = 0;
}

void NUpdater::feedFailed(int32_t code)
{
    NLog(kTag, this, kNLogDebug, "appcast fetch failed.");
    if (!stateIs(1))
        return;
    // An automatic check fails quietly; the next timer tries again.
    if (m_silent) {
        m_state = 0;
        return;
    }
    errorStep(code);
}

void NUpdater::errorStep(int32_t code)
{
    NLog(kTag, this, kNLogWarn, "updater error: %d.", code);
    // The state is idle and the files are gone before the UI hears of the error, so whatever it
    // starts in answer meets a clean start. Its flag says whether a manual download address
    // exists.
    m_state = 0;
    dropDownload();
    if (m_ui != nullptr)
        m_ui->showError(code, !m_manualDownloadURL.empty());
}

// Turns a parsed feed item into an offer, an "up to date" message or an error. The fields for the
// download are stored before anything is shown, since downloadUpdate reads them later.
void NUpdater::decide(const NUpdaterFeedItem& item)
{
    NLog(kTag, this, kNLogDebug, "appcast fetched.");
    if (!stateIs(1))
        return;
    const std::string* version = item.attribute("sparkle:version");
    const std::string* shortVersion = item.attribute("sparkle:shortVersionString");
    if (!item.hasEnclosure || version == nullptr || shortVersion == nullptr) {
        errorStep(kNUpdaterErrorBadItem);
        return;
    }
    // strtol reads the leading digits only: "121" gives 121, "1.2" gives 1 and text without a
    // number gives 0.
    const auto build = int32_t(std::strtol(version->c_str(), nullptr, 10));
    const std::string newVersion = *shortVersion + " (" + std::to_string(build) + ")";
    NLog(kTag, this, kNLogDebug, "update build number: %d.", build);
    // Only a higher build is an offer. With build 120 installed, 120 ends here and 121 goes on;
    // the short version plays no part.
    if (build <= m_currentBuild) {
        if (!m_silent && m_ui != nullptr)
            m_ui->showUpToDate(newVersion);
        m_state = 0;
        return;
    }
    m_offeredBuild = build;
    const std::string* url = item.attribute("url");
    const std::string* length = item.attribute("length");
    m_updateURL = url != nullptr ? *url : std::string();
    m_updateLength = length != nullptr ? int32_t(std::strtol(length->c_str(), nullptr, 10)) : 0;
    const std::string* signature = item.attribute("sparkle:edSignature");
    // A missing signature does not stop the offer; it stays empty, and verification then fails
    // after the download.
    m_updateSignature = signature != nullptr ? *signature : std::string();
    // A length of 0 also stands for a missing or non-numeric attribute.
    if (m_updateURL.empty() || m_updateLength == 0) {
        errorStep(kNUpdaterErrorBadItem);
        return;
    }
    NLog(kTag, this, kNLogDebug, "update url: %s.", m_updateURL.c_str());
    NLog(kTag, this, kNLogDebug, "update length: %d.", m_updateLength);
    // A skipped build is passed over only in automatic checks; when the user asks, it is offered
    // again.
    if (m_silent && m_ui != nullptr && m_ui->skippedVersion() == m_offeredBuild) {
        NLog(kTag, this, kNLogDebug, "skipped version.");
        m_state = 0;
        return;
    }
    NLog(kTag, this, kNLogDebug, "new update available!");
    const std::string currentVersion = m_currentVersion + " (" + std::to_string(m_currentBuild) + ")";
    // Set before the UI is told, since skipVersion accepts only this state and the UI may answer
    // at once.
    m_state = 2;
    if (m_ui != nullptr) {
        m_ui->showNewUpdate(newVersion, currentVersion, !m_updateURL.empty());
        m_ui->show();
    }
    const std::string* notes = item.element("sparkle:releaseNotesLink");
    m_releaseNotesURL = notes != nullptr ? *notes : std::string();
    if (notes != nullptr) {
        NLog(kTag, this, kNLogDebug, "update changelog: %s.", m_releaseNotesURL.c_str());
        // The notes load beside the offer without a state of their own; their success or failure
        // changes only the changelog text.
        m_releaseNotesItem = nMake<NDownloadQueueItem>(toN(m_releaseNotesURL).get(), nullptr);
        m_downloadQueue->addItem(m_releaseNotesItem.get(), this);
    } else if (m_ui != nullptr) {
        m_ui->setChangelog("No release notes available.");
    }
}

void NUpdater::skipVersion()
{
    NLog(kTag, this, kNLogDebug, "skipping new version: %d.", m_offeredBuild);
    if (!stateIs(2))
        return;
    // The UI keeps the number, and decide asks it back through skippedVersion.
    if (m_ui != nullptr)
        m_ui->setSkippedVersion(m_offeredBuild);
    m_state = 0;
}

void NUpdater::updateManually()
{
    NLog(kTag, this, kNLogDebug, "updating manually, can update manually %d.", int(!m_manualDownloadURL.empty()));
    if (!m_manualDownloadURL.empty() && m_ui != nullptr)
        m_ui->openURL(m_manualDownloadURL);
}

// Can be called at any time, also twice. The three paths are cleared together, so
// m_verifiedAppPath never names something in a folder already removed.
void NUpdater::dropDownload()
{
    if (!m_downloadFolder.empty())
        NCSVerifier::removeTree(m_downloadFolder);
    m_downloadFolder.clear();
    m_downloadPath.clear();
    m_verifiedAppPath.clear();
}

void NUpdater::downloadUpdate()
{
    NLog(kTag, this, kNLogDebug, "proceeding with update download.");
    if (m_state != 1 && m_state != 2) {
        NLog(kTag, this, kNLogDebug, "state mismatch (%d).", m_state);
        m_state = 0;
        return;
    }
    NLog(kTag, this, kNLogDebug, "update enclosure retrieved, downloading update: %s.", m_updateURL.c_str());
    // The folder of an earlier attempt has to go before its name is overwritten, or it would stay
    // on disk.
    dropDownload();
    // A private folder and a fixed name: nothing in the feed picks where the archive goes.
    m_downloadFolder = NCSVerifier::makePrivateFolder();
    if (m_downloadFolder.empty()) {
        errorStep(kNUpdaterErrorWrite);
        return;
    }
    m_downloadPath = m_downloadFolder + "/" + kArchiveName;
    m_state = 3;
    // Zero makes the first data callback report progress at once.
    m_lastProgressTime = 0;
    if (m_ui != nullptr)
        m_ui->showDownloading();
    // Straight into the private folder: a large archive is never held in memory.
    m_updateItem = nMake<NDownloadQueueItem>(toN(m_updateURL).get(), toN(m_downloadPath).get(), nullptr);
    m_downloadQueue->addItem(m_updateItem.get(), this);
}

void NUpdater::downloadQueueDidReceiveData(NDownloadQueue*, NDownloadQueueItem* item)
{
    if (item == nullptr || item != m_updateItem.get())
        return;
    // The cycle was ended or moved on while data still came in, so the partial file is not wanted
    // any more.
    if (!stateIs(3)) {
        dropDownload();
        return;
    }
    const double now = NDate::currentTime();
    // After a report at 10.0 seconds, data at 10.4 is passed over and data at 10.6 is shown.
    if (now - m_lastProgressTime <= kProgressInterval)
        return;
    m_lastProgressTime = now;
    if (m_ui != nullptr)
        m_ui->setProgress(int64_t(item->bytesReceived()), item->expectedLength());
}

void NUpdater::downloadQueueDidFinish(NDownloadQueue*, NDownloadQueueItem* item)
{
    if (item == nullptr)
        return;
    // The members are set to null below, which may drop the last other reference while the item is
    // still being read.
    NSmartPtr<NDownloadQueueItem> held(item);
    if (item == m_appcastItem.get()) {
        // Cleared before the result is handled, so the handlers never see a finished fetch as
        // still running.
        m_appcastItem = nullptr;
        NSmartPtr<NMutableData> data = item->data();
        NUpdaterFeedItem feed;
        // A finished download without data is treated like unreadable XML.
        const int32_t result = data != nullptr ? NUpdaterParseFeed(data->bytes(), size_t(data->length()), feed)
                                               : int32_t(kNUpdaterErrorFeedXML);
        if (result != 0)
            feedFailed(result);
        else
            decide(feed);
    } else if (item == m_releaseNotesItem.get()) {
        m_releaseNotesItem = nullptr;
        NSmartPtr<NMutableData> data = item->data();
        NSmartPtr<NString> text = data != nullptr ? NString::stringWithData(data.get(), kNStringEncodingUTF8) : nullptr;
        // Text that could not be decoded becomes an empty changelog.
        m_releaseNotesText = toStd(text.get());
        if (m_ui != nullptr)
            m_ui->setChangelog(m_releaseNotesText);
    } else if (item == m_updateItem.get()) {
        m_updateItem = nullptr;
        updateFinished(item);
    }
}

void NUpdater::downloadQueueDidFail(NDownloadQueue*, NDownloadQueueItem* item, int32_t)
{
    if (item == nullptr)
        return;
    NSmartPtr<NDownloadQueueItem> held(item);
    if (item == m_appcastItem.get()) {
        m_appcastItem = nullptr;
        feedFailed(kNUpdaterErrorFeedDownload);
    } else if (item == m_releaseNotesItem.get()) {
        m_releaseNotesItem = nullptr;
        m_releaseNotesText = "Release notes download failed.";
        if (m_ui != nullptr)
            m_ui->setChangelog(m_releaseNotesText);
    } else if (item == m_updateItem.get()) {
        m_updateItem = nullptr;
        dropDownload();
        // Only a failure during state 3 is shown; otherwise stateIs just logs the mismatch and
        // goes back to idle.
        if (m_state == 3)
            errorStep(kNUpdaterErrorDownload);
        else
            stateIs(3);
    }
}

// Takes the archive from "downloaded" to "ready": the file on disk is checked first, then its
// signature and content. Verification runs inside this callback, so it returns only after the
// archive is unpacked.
void NUpdater::updateFinished(NDownloadQueueItem* item)
{
    if (!stateIs(3)) {
        dropDownload();
        return;
    }
    const uint64_t length = item->bytesReceived();
    NLog(kTag, this, kNLogDebug, "downloaded %u bytes.", unsigned(length));
    if (m_ui != nullptr) {
        m_ui->setProgress(int64_t(length), int64_t(length));
        m_ui->show();
    }
    NLog(kTag, this, kNLogDebug, "written to [%s].", m_downloadPath.c_str());
    struct stat info { };
    // The path must be a regular file, not a link, with exactly the bytes received: 5000 received
    // but 4096 on disk is reported as a write error.
    if (length == 0 || ::lstat(m_downloadPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || uint64_t(info.st_size) != length) {
        errorStep(kNUpdaterErrorWrite);
        return;
    }
    NLog(kTag, this, kNLogDebug, "written successfully.");
    NCSVerifier verifier(m_publicKey);
    m_verifiedAppPath = verifier.verify(m_downloadPath, m_bundleName, m_updateSignature);
    NLog(kTag, this, kNLogDebug, "verification result: %d.", int(!m_verifiedAppPath.empty()));
    if (m_verifiedAppPath.empty()) {
        errorStep(kNUpdaterErrorVerification);
        return;
    }
    // Reached only with a path from the verifier; applyUpdate asks for both this state and that
    // path.
    m_state = 4;
    if (m_ui != nullptr)
        m_ui->showReadyForUpdate(false);
}

void NUpdater::applyUpdate()
{
    NLog(kTag, this, kNLogDebug, "proceeding with update apply.");
    if (m_state != 4 || m_verifiedAppPath.empty()) {
        NLog(kTag, this, kNLogDebug, "state mismatch (%d).", m_state);
        m_state = 0;
        return;
    }
    cancelAll();
    // A copy, because a callback may call installFailed, whose clean-up clears m_verifiedAppPath
    // while later callbacks still need the path.
    const std::string path = m_verifiedAppPath;
    for (const auto& callback : m_installCallbacks)
        callback(path);
    // The unpacked program is deleted as soon as the callbacks return, so each one must have
    // moved, copied or finished with it by then.
    dropDownload();
}

void NUpdater::installFailed()
{
    // No state is tested here: applyUpdate has already gone back to 0 when the callbacks run.
    errorStep(kNUpdaterErrorInstall);
}
