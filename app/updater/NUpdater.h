// Keeps the application up to date from an update feed: checks it on a schedule and on request, offers a newer
// build, downloads it, has it verified against the pinned signing key and hands the verified program to the
// install callbacks. It reaches the user only through an NUpdaterUIController; it holds no window code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "http/NDownloadQueue.h"

class NTimer;

enum : int32_t {
    kNUpdaterErrorFeedDownload = 2000,
    kNUpdaterErrorFeedXML = 2001,
    kNUpdaterErrorNoItem = 2002,
    kNUpdaterErrorBadItem = 2003,
    kNUpdaterErrorDownload = 2004,
    kNUpdaterErrorWrite = 2005,
    kNUpdaterErrorVerification = 2006,
    kNUpdaterErrorInstall = 2007,
};

// What the updater asks of its windows; called on the main thread.
class NUpdaterUIController : public virtual MObject {
    N_CLASS_NAME(NUpdaterUIController)
public:
    virtual void show() = 0;
    virtual void showError(int32_t code, bool manualDownload) = 0;
    virtual void showChecking() = 0;
    // A check the user asked for while no feed is configured: there is nothing to ask.
    virtual void showNoFeed() = 0;
    virtual void showUpToDate(const std::string& version) = 0;
    virtual void showDownloading() = 0;
    // total is -1 when the server sent no length.
    virtual void setProgress(int64_t received, int64_t total) = 0;
    virtual void showReadyForUpdate(bool withoutCancel) = 0;
    virtual void showNewUpdate(const std::string& newVersion, const std::string& currentVersion, bool canDownload) = 0;
    virtual void setChangelog(const std::string& text) = 0;
    virtual void openURL(const std::string& address) = 0;
    virtual void setSkippedVersion(int32_t build) = 0;
    virtual int32_t skippedVersion() = 0;
};

// One item of the feed: element names to texts; the enclosure's attributes apart.
struct NUpdaterFeedItem {
    std::vector<std::pair<std::string, std::string>> elements;
    std::vector<std::pair<std::string, std::string>> enclosure;
    bool hasEnclosure = false;

    const std::string* element(const std::string& name) const;
    const std::string* attribute(const std::string& name) const;
};

// 0 with the first item of the first channel that has one; kNUpdaterErrorFeedXML or kNUpdaterErrorNoItem.
int32_t NUpdaterParseFeed(const uint8_t* bytes, size_t length, NUpdaterFeedItem& item);

// "%.1f KB" below 1 MiB, "%.1f MB" below 1 GiB, else "%.2f GB".
std::string NUpdaterSizeText(int64_t bytes);

class NUpdater final : public NObject, public MDownloadQueueDelegate {
    N_CLASS_NAME(NUpdater)
public:
    N_QUERY_INTERFACE(NObject, MDownloadQueueDelegate)

    // The process-wide updater.
    static NSmartPtr<NUpdater> shared();

    NUpdater();

    // The updater's windows; the updater does nothing visible without them.
    void setUIController(NUpdaterUIController* ui) { m_ui = ui; }
    void setAutoCheck(bool on);
    void setCheckInterval(double seconds);
    double checkInterval() const { return m_checkInterval; }
    // Only https feeds are fetched unless insecure is set (an address given explicitly on the command line).
    void setAppcastURL(const std::string& address, bool insecure = false);
    const std::string& appcastURL() const { return m_appcastURL; }
    void setManualDownloadURL(const std::string& address) { m_manualDownloadURL = address; }
    void setApplicationInfo(const std::string& bundleIdentifier, const std::string& shortVersion, int32_t build);
    // The top folder of the update archive.
    void setBundleName(const std::string& name) { m_bundleName = name; }
    void setSystemInfo(const std::string& text);
    void setDarkTheme(bool dark);
    // The PEM Ed25519 public key every archive must be signed with.
    void setPublicKey(const std::string& pem) { m_publicKey = pem; }
    void addInstallCallback(std::function<void(const std::string&)> callback)
    {
        m_installCallbacks.push_back(std::move(callback));
    }

    void check(bool silent);
    void cancelAll();
    void skipVersion();
    void updateManually();
    void downloadUpdate();
    void applyUpdate();
    void installFailed();

    int32_t state() const { return m_state; }
    // The query string the next feed request carries (after the per-check keys are set).
    std::string queryString() const;
    const std::string& verifiedAppPath() const { return m_verifiedAppPath; }

    void downloadQueueDidReceiveData(NDownloadQueue* queue, NDownloadQueueItem* item) override;
    void downloadQueueDidFinish(NDownloadQueue* queue, NDownloadQueueItem* item) override;
    void downloadQueueDidFail(NDownloadQueue* queue, NDownloadQueueItem* item, int32_t result) override;

protected:
    ~NUpdater() override;

private:
    void scheduleFirstCheck();
    void scheduleNextCheck();
    void firstCheckTimerFired(NTimer* timer);
    void checkTimerFired(NTimer* timer);
    void startTimer(double seconds, void (NUpdater::*handler)(NTimer*));
    void stopTimer();
    void setQuery(const std::string& key, const std::string& value);
    void removeQuery(const std::string& key);
    void feedFailed(int32_t code);
    void errorStep(int32_t code);
    void decide(const NUpdaterFeedItem& item);
    void updateFinished(NDownloadQueueItem* item);
    void dropDownload();
    bool stateIs(int32_t expected);

    double m_firstCheckDelay = 30.0;
    double m_checkInterval = 86400.0;
    NSmartPtr<NTimer> m_checkTimer;
    bool m_autoCheck = false;
    bool m_silent = false;
    bool m_checkStarted = false;
    int32_t m_state = 0;
    NSmartPtr<NDownloadQueue> m_downloadQueue;
    NSmartPtr<NDownloadQueueItem> m_appcastItem;
    int32_t m_offeredBuild = 0;
    NSmartPtr<NDownloadQueueItem> m_releaseNotesItem;
    std::string m_releaseNotesURL;
    std::string m_releaseNotesText;
    NSmartPtr<NDownloadQueueItem> m_updateItem;
    std::string m_updateURL;
    std::string m_updateSignature;
    int32_t m_updateLength = 0;
    // The private folder of the download and the archive in it.
    std::string m_downloadFolder;
    std::string m_downloadPath;
    std::string m_verifiedAppPath;
    double m_lastProgressTime = 0;
    NSmartPtr<NUpdaterUIController> m_ui;
    std::string m_appcastURL;
    bool m_insecureFeed = false;
    std::string m_manualDownloadURL;
    int32_t m_currentBuild = 1;
    std::string m_currentVersion = "1.0.0";
    std::vector<std::pair<std::string, std::string>> m_queryParameters;
    std::string m_bundleName = "zevolan";
    std::string m_publicKey;
    std::vector<std::function<void(const std::string&)>> m_installCallbacks;
};
