// The item folder kept equal to a folder on a Dropbox-v2 server: Dropbox itself (kind 2) or our own
// storage server behind the cloud gateway session (kind 3). Lists the remote folder, applies every
// entry to the local folder, sends local changes one at a time (deletions first) and waits for
// remote changes with a long poll. What is still to send survives restarts in the state file.
// Lives on the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/io/NDigest.h"
#include "CvShared/threads/NTimer.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NDropboxLocalState.h"
#include "serverlist/storage/NHTTPJSONMessage.h"

// What kind 3 needs of the gateway session: its states, its base URL, and being told of an expired
// session. The application adapts the shared gateway session; tests bring a stand-in.
class NCloudStorageSession : public NObject {
    N_CLASS_NAME(NCloudStorageSession)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr uint32_t kConnected = 2;
    static constexpr uint32_t kLoggedIn = 3;

    virtual uint32_t connState() const = 0;
    virtual uint32_t loginState() const = 0;
    virtual NSmartPtr<NString> baseURL() const = 0;
    virtual void sessionExpired() = 0;

    // Fired on the main thread whenever either state changes.
    NSelectorList<NCloudStorageSession*> stateChanged;
};

class NCloudFileStorageDropbox final : public NCloudFileStorage {
    N_CLASS_NAME(NCloudFileStorageDropbox)
public:
    N_QUERY_INTERFACE(NCloudFileStorage)

    enum : uint32_t { kKindDropbox = 2 };
    enum : int32_t { kStatusOwnSuccess = -30000, kStatusNotFound = -40001, kStatusSessionExpired = -40002 };

    // Registers the kinds 2 and 3 with the factory; the session comes from sessionProvider when set.
    static void registerImplementation();
    using SessionProvider = NSmartPtr<NCloudStorageSession> (*)();
    static void setSessionProvider(SessionProvider provider);

    NCloudFileStorageDropbox();
    ~NCloudFileStorageDropbox() override;

    // 0, 2 and 3 are taken; kind 2 also sets the Dropbox endpoints from the settings.
    bool setKind(uint32_t kind);
    void setSession(NCloudStorageSession* session);
    // Kind 2: the API, content and notification hosts ("https://api.dropboxapi.com" and so on).
    void setDropboxHosts(const NString* api, const NString* content, const NString* notify);
    void setAccessToken(const NString* token) { m_token = const_cast<NString*>(token); }
    // Two objects kept for the storage's lifetime; the synchronisation never reads them.
    void setExtraObjects(NObject* first, NObject* second)
    {
        m_extra[0] = first;
        m_extra[1] = second;
    }
    void setEnabled(bool flag, const NString* token);
    bool itemExists(const NString* path) const;
    // The Dropbox content hash of a local file: SHA-256 of the SHA-256 of every 4 MiB block.
    NSmartPtr<NString> contentHashOfItem(const NString* path);
    // Read block by block; a file that cannot be read counts as empty.
    static NSmartPtr<NString> contentHashOfFile(const NString* path, NSHA* blockDigest, NSHA* digestOfDigests);
    // The relative path of a remote "path_display", or false for one that would leave the folder or
    // name the folder itself.
    static bool relativePathOfRemote(const NString* remote, std::string& relative);
    // Delay of the next restart after a server asked to slow down: "Retry-After", else 5 s doubling up
    // to 5 minutes.
    double nextBackoffDelay(double retryAfter);
    const NDropboxLocalState& localState() const { return *m_state; }
    // Up to date with nothing left to send and no request of the pipeline running.
    bool isIdle() const;

    uint32_t kind() const override { return m_kind; }
    bool isEnabled() const override { return m_enabled; }
    void enable(bool flag) override { setEnabled(flag, m_token); }
    void setIgnoredNames(const NArray* names) override;
    int32_t setLocalFolder(const NString* path) override;
    NSmartPtr<NString> localFolder() const override { return m_folder; }
    int32_t writeData(const NData* data, const NString* name) override;
    NSmartPtr<NData> readData(const NString* name) override;
    NSmartPtr<NArray> list(const NString* folder, int32_t& error) override;
    int32_t remove(const NString* name) override;
    int32_t state() const override;
    void cancelRequests() override;

private:
    enum class Step { Listing, LongPoll, Download, Upload, Deletion, Folder };

    NSmartPtr<NString> joined(const std::string& relative) const;
    bool isIgnored(const std::string& name) const;
    NSmartPtr<NString> remotePath(const std::string& relative) const;
    NSmartPtr<NString> endpoint(size_t index) const;
    NSmartPtr<NHTTPJSONMessage> makeMessage(size_t endpoint, NDictionary* argument, bool withToken, uint32_t kind,
        void (NCloudFileStorageDropbox::*reply)(NHTTPJSONMessage*, NObject*, int32_t, int32_t));
    void saveState();

    void gatewayStep();
    void sessionStateChanged(NCloudStorageSession* session);
    void restart();
    void startSync();
    void stop();
    void scheduleRestart(double delay = 5.0);
    void restartTimerFired(NTimer* timer);
    void backoffTimerFired(NTimer* timer);

    void send(NHTTPJSONMessage* message);
    void continueSync();
    void sendNext();
    void requestListing();
    void requestDownload(const std::string& relative);
    void requestUpload(const std::string& relative, bool localChange);
    void requestDeletion(const std::string& relative);
    void requestFolder(const std::string& relative);
    void startLongPoll();

    // Whether the reply asked us to slow down (HTTP 429 or 5xx); then the restart is scheduled.
    bool handledThrottle(NHTTPJSONMessage* message);
    bool handledStatus(int32_t status);
    void dropCurrent(NHTTPJSONMessage* message);
    // Drops the reply's request; true when it asked us to slow down or failed (then logged with the text)
    // and the restart is scheduled.
    bool replyFailed(NHTTPJSONMessage* message, bool failed, const char* text);
    // Our server's refusal of a local change: the change stays queued for the restart.
    bool refusedChange(int32_t status);
    void localChangeDone(NHTTPJSONMessage* message, std::string& inFlight);
    void applyEntries(NArray* entries, bool lastPage);

    void listingReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse);
    void longPollReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse);
    void downloadReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse);
    void uploadReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse);
    void deletionReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse);
    void folderReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse);

    mutable std::recursive_mutex m_mutex;
    uint32_t m_kind = kKindLocal;
    std::vector<std::string> m_endpoints;
    NSmartPtr<NString> m_apiHost, m_contentHost, m_notifyHost;
    NSmartPtr<NArray> m_ignored;
    bool m_enabled = false;
    NSmartPtr<NString> m_folder;
    NSmartPtr<NHTTPJSONMessage> m_current;
    NSmartPtr<NHTTPJSONMessage> m_longPoll;
    bool m_upToDate = false;
    std::vector<NSmartPtr<NHTTPJSONMessage>> m_pending;
    // While a listing reply is applied, new requests only queue.
    bool m_holdingRequests = false;
    NSmartPtr<NString> m_token;
    NSmartPtr<NDropboxLocalState> m_state;
    NSmartPtr<NString> m_cursor;
    std::vector<std::pair<std::string, bool>> m_snapshot; // top-level name, is a folder
    NSmartPtr<NTimer> m_backoffTimer, m_restartTimer;
    NSmartPtr<NSHA> m_blockDigest, m_digestOfDigests;
    NSmartPtr<NCloudStorageSession> m_session;
    bool m_initialSync = false;
    bool m_listening = false;
    double m_throttleDelay = 0;
    NSmartPtr<NObject> m_extra[2];
};
