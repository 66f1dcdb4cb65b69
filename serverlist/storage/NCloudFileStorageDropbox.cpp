#include "serverlist/storage/NCloudFileStorageDropbox.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NAppSettings.h"
#include "serverlist/storage/ZVStorageFiles.h"

namespace {

constexpr const char* kTag = "CloudFileStg";
constexpr uint64_t kHashBlock = 4194304;
constexpr double kRestartDelay = 5.0;
constexpr double kMaxThrottleDelay = 300.0;

const char* const kOperations[] = { "list_folder", "list_folder/continue", "list_folder/longpoll", "upload",
    "download", "delete", "create_folder" };
enum : size_t { kListFolder = 0, kContinue, kLongPoll, kUpload, kDownload, kDelete, kCreateFolder };

NCloudFileStorageDropbox::SessionProvider gSessionProvider = nullptr;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

NSmartPtr<NCloudFileStorage> createForKind(uint32_t kind)
{
    if (kind != NCloudFileStorageDropbox::kKindDropbox && kind != NCloudFileStorage::kKindZVCloud)
        return nullptr;
    NSmartPtr<NCloudFileStorageDropbox> storage = nMake<NCloudFileStorageDropbox>();
    if (!storage->setKind(kind))
        return nullptr;
    return storage;
}

bool isFolderAt(const NString* path, bool& exists)
{
    NSmartPtr<NDictionary> attributes = NFileManager::defaultManager()->attributesOfItemAtPath(path, nullptr);
    exists = attributes != nullptr;
    if (!exists)
        return false;
    NSmartPtr<NString> type = attributes->objectForKeyAs<NString>(kNFileManagerFileType);
    return type != nullptr && type->isEqual(kNFileManagerFileTypeDirectory);
}

// Every component of a relative path is a plain name: no empty, ".", ".." or NUL component.
bool isSafeRelative(const std::string& relative)
{
    if (relative.empty())
        return false;
    size_t start = 0;
    while (true) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

} // namespace

void NCloudFileStorageDropbox::registerImplementation()
{
    static const bool registered = [] {
        NCloudFileStorage::registerImplementation(&createForKind);
        return true;
    }();
    (void)registered;
}

void NCloudFileStorageDropbox::setSessionProvider(SessionProvider provider)
{
    gSessionProvider = provider;
}

NCloudFileStorageDropbox::NCloudFileStorageDropbox()
    : m_state(nMake<NDropboxLocalState>())
    , m_blockDigest(NSHA::createSHA256())
    , m_digestOfDigests(NSHA::createSHA256())
{
    if (gSessionProvider != nullptr)
        m_session = gSessionProvider();
}

NCloudFileStorageDropbox::~NCloudFileStorageDropbox()
{
    stop();
    if (m_listening && m_session != nullptr)
        m_session->stateChanged.removeTarget(this);
}

bool NCloudFileStorageDropbox::setKind(uint32_t kind)
{
    if (kind != kKindLocal && kind != kKindDropbox && kind != kKindZVCloud)
        return false;
    m_kind = kind;
    if (kind == kKindDropbox) {
        NSmartPtr<NAppSettings> settings = NAppSettings::shared();
        auto setting = [&](const char* key, const char* fallback) {
            NSmartPtr<NString> value
                = settings != nullptr ? NAppSettings::stringForKey(settings, NString::stringWithUTF8String(key)) : nullptr;
            return value != nullptr && value->length() > 0 ? value : NString::stringWithUTF8String(fallback);
        };
        setDropboxHosts(setting("cloud.dropbox.apiURL", "https://api.dropboxapi.com"),
            setting("cloud.dropbox.contentURL", "https://content.dropboxapi.com"),
            setting("cloud.dropbox.notifyURL", "https://notify.dropboxapi.com"));
    }
    return true;
}

void NCloudFileStorageDropbox::setSession(NCloudStorageSession* session)
{
    if (m_listening && m_session != nullptr) {
        m_session->stateChanged.removeTarget(this);
        m_listening = false;
    }
    m_session = session;
}

void NCloudFileStorageDropbox::setDropboxHosts(const NString* api, const NString* content, const NString* notify)
{
    auto trimmed = [](const NString* host) {
        std::string text = host != nullptr ? host->stdString() : std::string();
        while (!text.empty() && text.back() == '/')
            text.pop_back();
        return text;
    };
    const std::string apiHost = trimmed(api), contentHost = trimmed(content), notifyHost = trimmed(notify);
    m_endpoints.clear();
    for (size_t i = 0; i < 7; ++i) {
        const std::string& host = i == kLongPoll ? notifyHost : (i == kUpload || i == kDownload) ? contentHost : apiHost;
        m_endpoints.push_back(host + "/2/files/" + kOperations[i]);
    }
}

NSmartPtr<NString> NCloudFileStorageDropbox::endpoint(size_t index) const
{
    return index < m_endpoints.size() ? str(m_endpoints[index]) : nullptr;
}

void NCloudFileStorageDropbox::setIgnoredNames(const NArray* names)
{
    m_ignored = names != nullptr ? NArray::arrayWithArray(names) : nullptr;
}

bool NCloudFileStorageDropbox::isIgnored(const std::string& name) const
{
    return m_ignored != nullptr && m_ignored->containsObject(str(name));
}

NSmartPtr<NString> NCloudFileStorageDropbox::joined(const std::string& relative) const
{
    if (m_folder == nullptr)
        return nullptr;
    if (relative == ".")
        return m_folder;
    if (!isSafeRelative(relative))
        return nullptr;
    // A symbolic link inside the folder must not carry a write or a removal outside it.
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    size_t slash = relative.find('/');
    while (slash != std::string::npos) {
        if (manager->isSymbolicLinkAtPath(m_folder->stringByAppendingPathComponent(str(relative.substr(0, slash)))))
            return nullptr;
        slash = relative.find('/', slash + 1);
    }
    return m_folder->stringByAppendingPathComponent(str(relative));
}

NSmartPtr<NString> NCloudFileStorageDropbox::remotePath(const std::string& relative) const
{
    return str("/" + relative)->precomposedStringWithCanonicalMapping();
}

bool NCloudFileStorageDropbox::relativePathOfRemote(const NString* remote, std::string& relative)
{
    if (remote == nullptr)
        return false;
    relative = remote->stdString();
    if (!relative.empty() && relative[0] == '/')
        relative.erase(0, 1);
    return isSafeRelative(relative);
}

int32_t NCloudFileStorageDropbox::setLocalFolder(const NString* path)
{
    m_folder = const_cast<NString*>(path);
    if (path == nullptr)
        return kNResultInvalidArguments;
    bool exists = false;
    const bool folder = isFolderAt(path, exists);
    if (exists) {
        NSmartPtr<NData> data
            = NFileManager::defaultManager()->contentsAtPath(path->stringByAppendingPathComponent(NSTR(".cloudFileStorageDropboxState.plist")));
        m_state->load(data);
        return folder ? kNResultOK : kNResultFail;
    }
    NLog(kTag, this, kNLogDebug, "creating local storage for cloud storage at %N", path);
    const int32_t result = ZVStorageFiles::makePrivateFolder(path);
    if (result < 0)
        NLog(kTag, this, kNLogDebug, "failed to create dir at %N", path);
    return result;
}

bool NCloudFileStorageDropbox::itemExists(const NString* path) const
{
    NSmartPtr<NString> full = path != nullptr ? joined(path->stdString()) : nullptr;
    return full != nullptr && NFileManager::defaultManager()->fileExistsAtPath(full, false, nullptr);
}

int32_t NCloudFileStorageDropbox::writeData(const NData* data, const NString* name)
{
    if (data == nullptr || name == nullptr)
        return kNResultInvalidArguments;
    NLog(kTag, this, kNLogDebug, "store data at %N", name);
    const std::string relative = name->stdString();
    NSmartPtr<NString> path = joined(relative);
    if (path == nullptr || relative == ".")
        return kNResultInvalidArguments;
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    NSmartPtr<NData> current = manager->contentsAtPath(path);
    if (current != nullptr && current->isEqual(data)) {
        NLog(kTag, this, kNLogDebug, "The same file, not actually saving");
        return kNResultOK;
    }
    if (relative.find('/') != std::string::npos)
        manager->createDirectoryAtPath(path->stringByDeletingLastPathComponent(), true, nullptr);
    const int32_t result = ZVStorageFiles::writeAtomically(path, data);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "failed to create file at %N", path.get());
        return result;
    }
    if (m_enabled) {
        m_state->recordWrite(relative);
        saveState();
        continueSync();
    }
    return result;
}

NSmartPtr<NData> NCloudFileStorageDropbox::readData(const NString* name)
{
    NSmartPtr<NString> path = name != nullptr ? joined(name->stdString()) : nullptr;
    return path != nullptr ? NFileManager::defaultManager()->contentsAtPath(path) : nullptr;
}

NSmartPtr<NArray> NCloudFileStorageDropbox::list(const NString* folder, int32_t& error)
{
    error = kNResultOK;
    const std::string given = folder != nullptr ? folder->stdString() : std::string(".");
    const size_t start = given.find_first_not_of('/');
    // The top of the folder is "." or "/".
    const std::string relative = start == std::string::npos ? std::string(".") : given.substr(start);
    NSmartPtr<NString> path = joined(relative);
    if (path == nullptr) {
        error = m_folder == nullptr ? kNResultNotFound : kNResultInvalidArguments;
        return nullptr;
    }
    NSmartPtr<NError> failure;
    NSmartPtr<NMutableArray> names = NFileManager::defaultManager()->contentsOfDirectoryAtPath(path, &failure);
    if (names == nullptr) {
        error = failure != nullptr && failure->code() < 0 ? failure->code() : kNResultFail;
        return nullptr;
    }
    NSmartPtr<NMutableArray> kept = NMutableArray::array();
    for (uint64_t i = 0; i < names->count(); ++i) {
        auto* entry = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        if (entry != nullptr && !isIgnored(entry->stdString()) && !entry->isEqual(NSTR(".")) && !entry->isEqual(NSTR("..")))
            kept->addObject(entry);
    }
    return kept;
}

int32_t NCloudFileStorageDropbox::remove(const NString* name)
{
    if (name == nullptr)
        return kNResultInvalidArguments;
    NLog(kTag, this, kNLogDebug, "remove item at %N", name);
    const std::string relative = name->stdString();
    NSmartPtr<NString> path = joined(relative);
    if (path == nullptr || relative == ".")
        return kNResultInvalidArguments;
    const int32_t result = NFileManager::defaultManager()->removeItemAtPath(path);
    if (result == kNResultOK && m_enabled) {
        m_state->recordRemoval(relative);
        saveState();
        continueSync();
    }
    return result;
}

void NCloudFileStorageDropbox::saveState()
{
    NSmartPtr<NString> path = joined(NDropboxLocalState::kFileName);
    if (path != nullptr)
        ZVStorageFiles::writeAtomically(path, m_state->exportData());
}

int32_t NCloudFileStorageDropbox::state() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_enabled)
        return kStateDisabled;
    // Dropbox needs no gateway session: without one it counts as reachable.
    const bool online = m_session == nullptr
        ? m_kind != kKindZVCloud
        : m_session->connState() == NCloudStorageSession::kConnected
            && m_session->loginState() == NCloudStorageSession::kLoggedIn;
    if (!online)
        return kStateNotReady;
    return m_upToDate ? kStateSynced : kStateSyncing;
}

bool NCloudFileStorageDropbox::isIdle() const
{
    return m_enabled && m_upToDate && m_current == nullptr && m_pending.empty() && m_state->modified.empty()
        && m_state->deleted.empty() && m_state->uploading.empty() && m_state->deleting.empty();
}

void NCloudFileStorageDropbox::cancelRequests()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_current != nullptr)
        m_current->cancel();
    if (m_longPoll != nullptr)
        m_longPoll->cancel();
}

namespace {

NSmartPtr<NString> hexOf(const uint8_t* digest, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return NString::stringWithStdString(text);
}

void hashBlock(const uint8_t* bytes, size_t length, NSHA* blockDigest, NSHA* digestOfDigests)
{
    uint8_t digest[32];
    blockDigest->reset();
    blockDigest->update(bytes, length);
    blockDigest->finish(digest, sizeof digest);
    digestOfDigests->update(digest, sizeof digest);
}

} // namespace

NSmartPtr<NString> NCloudFileStorageDropbox::contentHashOfFile(const NString* path, NSHA* blockDigest, NSHA* digestOfDigests)
{
    digestOfDigests->reset();
    const int descriptor = path != nullptr ? ::open(path->UTF8String(), O_RDONLY | O_CLOEXEC) : -1;
    if (descriptor >= 0) {
        // A block as large as the file needs, up to 4 MiB, and not cleared: the files are mostly small.
        struct stat status {};
        const uint64_t size = ::fstat(descriptor, &status) == 0 && status.st_size > 0 ? uint64_t(status.st_size) : 1;
        std::unique_ptr<uint8_t[]> storage(new uint8_t[size_t(std::min(size, kHashBlock))]);
        const std::span<uint8_t> block(storage.get(), size_t(std::min(size, kHashBlock)));
        bool failed = false;
        while (!failed) {
            size_t filled = 0;
            while (filled < block.size()) {
                const ssize_t count = ::read(descriptor, block.data() + filled, block.size() - filled);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0) {
                    failed = count < 0;
                    break;
                }
                filled += size_t(count);
            }
            if (failed) {
                // Unreadable part way: counted as empty, as an unreadable file is.
                digestOfDigests->reset();
                break;
            }
            if (filled == 0)
                break;
            hashBlock(block.data(), filled, blockDigest, digestOfDigests);
            if (filled < block.size())
                break;
        }
        ::close(descriptor);
    }
    uint8_t digest[32];
    digestOfDigests->finish(digest, sizeof digest);
    return hexOf(digest, sizeof digest);
}

NSmartPtr<NString> NCloudFileStorageDropbox::contentHashOfItem(const NString* path)
{
    NSmartPtr<NString> full = path != nullptr ? joined(path->stdString()) : nullptr;
    return contentHashOfFile(full, m_blockDigest, m_digestOfDigests);
}

// --- enabling, restarting, stopping

void NCloudFileStorageDropbox::setEnabled(bool flag, const NString* token)
{
    if (flag) {
        NLog(kTag, this, kNLogDebug, "enabling sync, localpath %N", m_folder.get());
        if (m_kind == kKindZVCloud && !m_listening && m_session != nullptr) {
            m_session->stateChanged.add(this, &NCloudFileStorageDropbox::sessionStateChanged);
            m_listening = true;
        }
        m_token = const_cast<NString*>(token);
        m_enabled = true;
        startSync();
    } else {
        NLog(kTag, this, kNLogDebug, "disabling sync");
        if (m_listening && m_session != nullptr)
            m_session->stateChanged.removeTarget(this);
        m_listening = false;
        m_enabled = false;
        stop();
    }
    NSmartPtr<NCloudFileStorageDropbox> self(this);
    stateChanged.invokeAll(this);
}

void NCloudFileStorageDropbox::startSync()
{
    if (m_kind == kKindZVCloud)
        gatewayStep();
    else
        restart();
}

void NCloudFileStorageDropbox::sessionStateChanged(NCloudStorageSession*)
{
    NSmartPtr<NCloudFileStorageDropbox> self(this);
    gatewayStep();
    stateChanged.invokeAll(this);
}

void NCloudFileStorageDropbox::gatewayStep()
{
    if (m_session == nullptr || m_session->connState() != NCloudStorageSession::kConnected
        || m_session->loginState() != NCloudStorageSession::kLoggedIn)
        return;
    NSmartPtr<NString> base = m_session->baseURL();
    NLog(kTag, this, kNLogDebug, "primary url: %N", base.get());
    // Joined as text: the path operations would fold the "//" after the scheme.
    std::string storage = base != nullptr ? base->stdString() : std::string();
    while (!storage.empty() && storage.back() == '/')
        storage.pop_back();
    storage += "/storage/";
    m_endpoints.clear();
    for (const char* operation : kOperations)
        m_endpoints.push_back(storage + operation);
    restart();
}

void NCloudFileStorageDropbox::restart()
{
    NLog(kTag, this, kNLogDebug, "restarting sync");
    stop();
    m_snapshot.clear();
    m_initialSync = true;
    m_cursor = nullptr;
    if (m_folder != nullptr) {
        NSmartPtr<NMutableArray> names = NFileManager::defaultManager()->contentsOfDirectoryAtPath(m_folder, nullptr);
        for (uint64_t i = 0; names != nullptr && i < names->count(); ++i) {
            auto* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
            if (name == nullptr || isIgnored(name->stdString()) || !isSafeRelative(name->stdString()))
                continue;
            bool exists = false;
            const bool folder = isFolderAt(m_folder->stringByAppendingPathComponent(name), exists);
            if (exists)
                m_snapshot.emplace_back(name->stdString(), folder);
        }
    }
    requestListing();
}

void NCloudFileStorageDropbox::stop()
{
    if (m_current != nullptr)
        m_current->cancel();
    m_current = nullptr;
    if (m_longPoll != nullptr)
        m_longPoll->cancel();
    m_longPoll = nullptr;
    for (NSmartPtr<NHTTPJSONMessage>& message : m_pending)
        message->cancel();
    m_pending.clear();
    if (m_backoffTimer != nullptr)
        m_backoffTimer->invalidate();
    m_backoffTimer = nullptr;
    if (m_restartTimer != nullptr)
        m_restartTimer->invalidate();
    m_restartTimer = nullptr;
    m_state->returnInFlight();
}

void NCloudFileStorageDropbox::scheduleRestart(double delay)
{
    NLog(kTag, this, kNLogDebug, "scheduling restart sync in %d seconds", int(delay));
    stop();
    m_restartTimer = NTimer::timer(NSelectorMake(this, &NCloudFileStorageDropbox::restartTimerFired), false, nullptr, delay);
}

void NCloudFileStorageDropbox::restartTimerFired(NTimer* timer)
{
    if (timer != m_restartTimer)
        return;
    NLog(kTag, this, kNLogDebug, "restart timer");
    m_restartTimer = nullptr;
    startSync();
}

double NCloudFileStorageDropbox::nextBackoffDelay(double retryAfter)
{
    m_throttleDelay = m_throttleDelay <= 0 ? kRestartDelay : std::min(m_throttleDelay * 2, kMaxThrottleDelay);
    if (retryAfter >= 0)
        return std::min(retryAfter, kMaxThrottleDelay);
    return m_throttleDelay;
}

// --- the pipeline

NSmartPtr<NHTTPJSONMessage> NCloudFileStorageDropbox::makeMessage(size_t index, NDictionary* argument, bool withToken,
    uint32_t kind, void (NCloudFileStorageDropbox::*reply)(NHTTPJSONMessage*, NObject*, int32_t, int32_t))
{
    NSmartPtr<NHTTPJSONMessage> message
        = nMake<NHTTPJSONMessage>(endpoint(index), argument, withToken ? m_token.get() : nullptr, kind);
    message->setOwnServer(m_kind != kKindDropbox);
    message->finished.add(this, reply);
    return message;
}

void NCloudFileStorageDropbox::send(NHTTPJSONMessage* message)
{
    if (m_current != nullptr || m_holdingRequests) {
        m_pending.emplace_back(message);
        return;
    }
    m_current = message;
    message->start();
}

void NCloudFileStorageDropbox::continueSync()
{
    if (m_cursor == nullptr) {
        startSync();
        return;
    }
    if (m_current != nullptr || !m_pending.empty() || !m_state->deleted.empty() || !m_state->modified.empty()) {
        sendNext();
        return;
    }
    NLog(kTag, this, kNLogDebug, "no pending messages");
    m_initialSync = false;
    saveState();
    startLongPoll();
}

void NCloudFileStorageDropbox::sendNext()
{
    if (m_current != nullptr)
        return;
    bool localChangeQueued = false;
    for (const NSmartPtr<NHTTPJSONMessage>& message : m_pending)
        localChangeQueued = localChangeQueued || message->isLocalChange();
    if (!localChangeQueued) {
        if (!m_state->deleted.empty()) {
            m_state->deleting = m_state->deleted.front();
            m_state->deleted.erase(m_state->deleted.begin());
            requestDeletion(m_state->deleting);
        } else if (!m_state->modified.empty()) {
            m_state->uploading = m_state->modified.front();
            m_state->modified.erase(m_state->modified.begin());
            requestUpload(m_state->uploading, true);
        }
    }
    if (m_current == nullptr && !m_pending.empty()) {
        m_current = m_pending.front();
        m_pending.erase(m_pending.begin());
        m_current->start();
    }
}

void NCloudFileStorageDropbox::requestListing()
{
    NSmartPtr<NMutableDictionary> argument = NMutableDictionary::dictionary();
    NSmartPtr<NHTTPJSONMessage> message;
    if (m_cursor != nullptr) {
        argument->setObject(m_cursor, NSTR("cursor"));
        message = makeMessage(kContinue, argument, true, NHTTPJSONMessage::kKindCall, &NCloudFileStorageDropbox::listingReply);
    } else {
        argument->setObject(NSTR(""), NSTR("path"));
        argument->setObject(NNumber::trueNumber(), NSTR("recursive"));
        argument->setObject(NNumber::trueNumber(), NSTR("include_deleted"));
        message = makeMessage(kListFolder, argument, true, NHTTPJSONMessage::kKindCall, &NCloudFileStorageDropbox::listingReply);
    }
    send(message);
}

void NCloudFileStorageDropbox::requestDownload(const std::string& relative)
{
    NSmartPtr<NMutableDictionary> argument = NMutableDictionary::dictionary();
    argument->setObject(remotePath(relative), NSTR("path"));
    NSmartPtr<NHTTPJSONMessage> message
        = makeMessage(kDownload, argument, true, NHTTPJSONMessage::kKindDownload, &NCloudFileStorageDropbox::downloadReply);
    message->setRequestedPath(relative);
    send(message);
}

void NCloudFileStorageDropbox::requestUpload(const std::string& relative, bool localChange)
{
    NSmartPtr<NString> path = joined(relative);
    NSmartPtr<NData> content = path != nullptr ? NFileManager::defaultManager()->contentsAtPath(path) : nullptr;
    if (content == nullptr) {
        NLog(kTag, this, kNLogDebug, "request upload, but file does not exist %N, ignoring", str(relative).get());
        if (localChange)
            m_state->uploading.clear();
        return;
    }
    NSmartPtr<NMutableDictionary> argument = NMutableDictionary::dictionary();
    argument->setObject(remotePath(relative), NSTR("path"));
    NSmartPtr<NMutableDictionary> mode = NMutableDictionary::dictionary();
    mode->setObject(NSTR("overwrite"), NSTR(".tag"));
    argument->setObject(mode, NSTR("mode"));
    argument->setObject(NNumber::trueNumber(), NSTR("mute"));
    NLog(kTag, this, kNLogDebug, "uploading new file %N", str(relative).get());
    NSmartPtr<NHTTPJSONMessage> message
        = makeMessage(kUpload, argument, true, NHTTPJSONMessage::kKindUpload, &NCloudFileStorageDropbox::uploadReply);
    message->setBodyData(content);
    message->setLocalChange(localChange);
    message->setRequestedPath(relative);
    send(message);
}

void NCloudFileStorageDropbox::requestDeletion(const std::string& relative)
{
    NLog(kTag, this, kNLogDebug, "remote deleting file %N", str(relative).get());
    NSmartPtr<NMutableDictionary> argument = NMutableDictionary::dictionary();
    argument->setObject(remotePath(relative), NSTR("path"));
    NSmartPtr<NHTTPJSONMessage> message
        = makeMessage(kDelete, argument, true, NHTTPJSONMessage::kKindCall, &NCloudFileStorageDropbox::deletionReply);
    message->setLocalChange(true);
    message->setRequestedPath(relative);
    send(message);
}

void NCloudFileStorageDropbox::requestFolder(const std::string& relative)
{
    NSmartPtr<NMutableDictionary> argument = NMutableDictionary::dictionary();
    argument->setObject(remotePath(relative), NSTR("path"));
    send(makeMessage(kCreateFolder, argument, true, NHTTPJSONMessage::kKindCall, &NCloudFileStorageDropbox::folderReply));
}

void NCloudFileStorageDropbox::startLongPoll()
{
    if (!m_upToDate) {
        m_upToDate = true;
        NSmartPtr<NCloudFileStorageDropbox> self(this);
        stateChanged.invokeAll(this);
    }
    if (m_longPoll != nullptr)
        m_longPoll->cancel();
    NSmartPtr<NMutableDictionary> argument = NMutableDictionary::dictionary();
    argument->setObject(m_cursor, NSTR("cursor"));
    m_longPoll = makeMessage(kLongPoll, argument, false, NHTTPJSONMessage::kKindCall, &NCloudFileStorageDropbox::longPollReply);
    m_longPoll->setTimeout(300.0);
    m_longPoll->start();
}

// --- replies

void NCloudFileStorageDropbox::dropCurrent(NHTTPJSONMessage* message)
{
    if (m_current == message)
        m_current = nullptr;
}

bool NCloudFileStorageDropbox::handledThrottle(NHTTPJSONMessage* message)
{
    const int32_t http = message->httpStatus();
    if (http != 429 && http < 500)
        return false;
    NLog(kTag, this, kNLogDebug, "server busy %d", http);
    scheduleRestart(nextBackoffDelay(message->retryAfter()));
    return true;
}

bool NCloudFileStorageDropbox::handledStatus(int32_t status)
{
    if (status >= 0 || status == kStatusOwnSuccess)
        return false;
    if (status == kStatusSessionExpired) {
        NLog(kTag, this, kNLogDebug, "Session expired");
        if (m_session != nullptr)
            m_session->sessionExpired();
        return true;
    }
    NLog(kTag, this, kNLogDebug, "cloud error %d", status);
    if (m_kind != kKindDropbox)
        return false;
    stop();
    NSmartPtr<NCloudFileStorageDropbox> self(this);
    errorOccurred.invokeAll(this, -1,
        status == NHTTPJSONMessage::kStatusUnauthorized ? NSTR("Authentication error") : NSTR("Unknown error"));
    return true;
}

bool NCloudFileStorageDropbox::replyFailed(NHTTPJSONMessage* message, bool failed, const char* text)
{
    dropCurrent(message);
    if (handledThrottle(message))
        return true;
    if (!failed)
        return false;
    NLog(kTag, this, kNLogDebug, text);
    scheduleRestart();
    return true;
}

bool NCloudFileStorageDropbox::refusedChange(int32_t status)
{
    if (status >= 0 || status == kStatusOwnSuccess)
        return false;
    // Our server refused the change: it stays queued and goes again after the restart.
    scheduleRestart();
    return true;
}

void NCloudFileStorageDropbox::localChangeDone(NHTTPJSONMessage* message, std::string& inFlight)
{
    if (message->isLocalChange()) {
        inFlight.clear();
        saveState();
    }
    continueSync();
}

void NCloudFileStorageDropbox::listingReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse)
{
    if (replyFailed(message, parse < 0, "bad on list folder reply"))
        return;
    if (handledStatus(status))
        return;
    auto* reply = queryInterfaceAs<NDictionary>(result);
    if (reply == nullptr) {
        NLog(kTag, this, kNLogDebug, "bad message");
        scheduleRestart();
        return;
    }
    m_throttleDelay = 0;
    m_cursor = reply->objectForKeyAs<NString>(NSTR("cursor"));
    NSmartPtr<NNumber> more = reply->objectForKeyAs<NNumber>(NSTR("has_more"));
    const bool hasMore = more != nullptr && more->boolValue();
    NSmartPtr<NArray> entries = reply->objectForKeyAs<NArray>(NSTR("entries"));
    NSmartPtr<NCloudFileStorageDropbox> self(this);
    // What the listing asks for waits until the deletions and uploads recorded offline have gone, and those wait
    // for the listing's last page: a later page still describes the cloud before them, and would bring back a
    // file deleted here or an older copy of one edited here.
    m_holdingRequests = true;
    applyEntries(entries, !hasMore);
    m_holdingRequests = false;
    if (hasMore)
        requestListing();
    continueSync();
}

void NCloudFileStorageDropbox::applyEntries(NArray* entries, bool lastPage)
{
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    auto dropFromSnapshot = [this](const std::string& relative) {
        m_snapshot.erase(std::remove_if(m_snapshot.begin(), m_snapshot.end(),
                             [&](const std::pair<std::string, bool>& item) { return item.first == relative; }),
            m_snapshot.end());
    };
    for (uint64_t i = 0; entries != nullptr && i < entries->count(); ++i) {
        auto* dictionary = queryInterfaceAs<NDictionary>(entries->rawObjectAtIndex(i));
        if (dictionary == nullptr)
            continue;
        NSmartPtr<NCloudDropboxEntry> entry = nMake<NCloudDropboxEntry>(dictionary);
        std::string relative;
        if (!relativePathOfRemote(entry->pathDisplay(), relative) || isIgnored(relative)) {
            // Outside the folder, the folder itself, or our own state file: never applied.
            NLog(kTag, this, kNLogDebug, "refusing cloud entry %N", entry->pathDisplay().get());
            continue;
        }
        NSmartPtr<NString> path = joined(relative);
        if (path == nullptr) {
            NLog(kTag, this, kNLogDebug, "refusing cloud entry %N", entry->pathDisplay().get());
            continue;
        }
        NSmartPtr<NString> name = str(relative);
        bool exists = false;
        const bool folder = isFolderAt(path, exists);
        if (entry->isDeleted()) {
            if (exists) {
                NLog(kTag, this, kNLogDebug, "file or dir exists %N, but deleted in cloud, removing", name.get());
                manager->removeItemAtPath(path);
                dropFromSnapshot(relative);
                fileRemoved.invokeAll(this, name);
            }
        } else if (entry->isFolder()) {
            if (exists && !folder) {
                NLog(kTag, this, kNLogDebug, "existing file, but dir on cloud %N, removing file & creating dir", name.get());
                manager->removeItemAtPath(path);
                manager->createDirectoryAtPath(path, true, nullptr);
            } else if (!exists) {
                NLog(kTag, this, kNLogDebug, "directory on cloud %N, creating", name.get());
                manager->createDirectoryAtPath(path, true, nullptr);
            }
            dropFromSnapshot(relative);
        } else if (exists && folder) {
            NLog(kTag, this, kNLogDebug, "existing dir %N, but file on cloud, removing dir & downloading file", name.get());
            manager->removeItemAtPath(path);
            dropFromSnapshot(relative);
            requestDownload(relative);
        } else if (exists) {
            NSmartPtr<NString> hash = contentHashOfItem(name);
            NSmartPtr<NString> remote = entry->contentHash();
            if (remote == nullptr || !hash->isEqual(remote)) {
                if (NDropboxLocalState::contains(m_state->modified, relative) || m_state->uploading == relative) {
                    NLog(kTag, this, kNLogDebug, "existing file %N, hash does not match, modified locally, will be sync later",
                        name.get());
                } else {
                    NLog(kTag, this, kNLogDebug, "existing file %N, hash does not match, downloading from cloud", name.get());
                    requestDownload(relative);
                }
            }
            dropFromSnapshot(relative);
        } else if (NDropboxLocalState::contains(m_state->deleted, relative) || m_state->deleting == relative) {
            NLog(kTag, this, kNLogDebug, "file on %N cloud, deleted locally, ignoring, will be sync later", name.get());
        } else {
            NLog(kTag, this, kNLogDebug, "file on %N cloud, no local, scheduling download", name.get());
            requestDownload(relative);
        }
    }
    if (lastPage && m_initialSync) {
        NLog(kTag, this, kNLogDebug, "initial sync, checking for new files/folders");
        const std::vector<std::pair<std::string, bool>> remaining = m_snapshot;
        for (const auto& [name, folder] : remaining) {
            if (folder) {
                NLog(kTag, this, kNLogDebug, "creating cloud folder %N", str(name).get());
                requestFolder(name);
            } else {
                NLog(kTag, this, kNLogDebug, "new local %N", str(name).get());
                requestUpload(name, false);
            }
        }
        m_snapshot.clear();
    }
}

void NCloudFileStorageDropbox::longPollReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse)
{
    if (m_longPoll == message)
        m_longPoll = nullptr;
    NSmartPtr<NCloudFileStorageDropbox> self(this);
    if (parse < 0 || message->httpStatus() == 429 || message->httpStatus() >= 500) {
        m_upToDate = false;
        stateChanged.invokeAll(this);
        NLog(kTag, this, kNLogDebug, "failed to get list_folder reply");
        if (!handledThrottle(message))
            scheduleRestart();
        return;
    }
    auto* reply = queryInterfaceAs<NDictionary>(result);
    if (handledStatus(status) || reply == nullptr)
        return;
    NSmartPtr<NNumber> changes = reply->objectForKeyAs<NNumber>(NSTR("changes"));
    if (changes != nullptr && changes->boolValue()) {
        m_upToDate = false;
        stateChanged.invokeAll(this);
        NLog(kTag, this, kNLogDebug, "has changes");
        requestListing();
        return;
    }
    NSmartPtr<NNumber> backoff = reply->objectForKeyAs<NNumber>(NSTR("backoff"));
    if (backoff != nullptr && backoff->doubleValue() >= 1) {
        NLog(kTag, this, kNLogDebug, "backing off %d", backoff->intValue());
        m_backoffTimer = NTimer::timer(NSelectorMake(this, &NCloudFileStorageDropbox::backoffTimerFired), false, nullptr,
            std::min(backoff->doubleValue(), kMaxThrottleDelay));
        return;
    }
    startLongPoll();
}

void NCloudFileStorageDropbox::backoffTimerFired(NTimer* timer)
{
    if (timer != m_backoffTimer)
        return;
    m_backoffTimer = nullptr;
    NLog(kTag, this, kNLogDebug, "backoff timer trigger");
    startLongPoll();
}

void NCloudFileStorageDropbox::downloadReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse)
{
    if (replyFailed(message, parse != 0, "failed to download"))
        return;
    if (handledStatus(status) || (status < 0 && status != kStatusOwnSuccess) || queryInterfaceAs<NDictionary>(result) == nullptr)
        return;
    // The file goes where it was asked for: the reply's own path is never trusted with the location.
    const std::string& relative = message->requestedPath();
    NSmartPtr<NString> path = joined(relative);
    if (path == nullptr)
        return;
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    const bool existed = manager->fileExistsAtPath(path, false, nullptr);
    if (relative.find('/') != std::string::npos)
        manager->createDirectoryAtPath(path->stringByDeletingLastPathComponent(), true, nullptr);
    const int32_t written = ZVStorageFiles::writeAtomically(path, message->data());
    NSmartPtr<NCloudFileStorageDropbox> self(this);
    if (written < 0) {
        // Left unapplied: the next listing finds the difference again.
        NLog(kTag, this, kNLogDebug, "failed to write downloaded file %N", path.get());
        scheduleRestart();
        return;
    }
    if (existed)
        fileUpdated.invokeAll(this, str(relative));
    else
        fileAdded.invokeAll(this, str(relative));
    continueSync();
}

void NCloudFileStorageDropbox::uploadReply(NHTTPJSONMessage* message, NObject*, int32_t status, int32_t parse)
{
    if (replyFailed(message, parse != 0, "failed to upload") || handledStatus(status) || refusedChange(status))
        return;
    localChangeDone(message, m_state->uploading);
}

void NCloudFileStorageDropbox::deletionReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse)
{
    NLog(kTag, this, kNLogDebug, "got delete reply");
    if (replyFailed(message, parse < 0, "failed to delete"))
        return;
    bool missing = status == kStatusNotFound;
    if (!missing && m_kind == kKindDropbox && message->httpStatus() == 409) {
        // Dropbox: a path that is already gone is what the deletion wanted.
        auto* reply = queryInterfaceAs<NDictionary>(result);
        NSmartPtr<NString> summary = reply != nullptr ? reply->objectForKeyAs<NString>(NSTR("error_summary")) : nullptr;
        missing = summary != nullptr && summary->stdString().rfind("path_lookup/not_found", 0) == 0;
    }
    if (missing) {
        NLog(kTag, this, kNLogDebug, "file was already removed from server, wtf, continuing");
    } else if (handledStatus(status) || refusedChange(status)) {
        return;
    }
    localChangeDone(message, m_state->deleting);
}

void NCloudFileStorageDropbox::folderReply(NHTTPJSONMessage* message, NObject* result, int32_t status, int32_t parse)
{
    if (replyFailed(message, parse < 0, "failed to create folder"))
        return;
    if (m_kind == kKindDropbox && message->httpStatus() == 409) {
        // Dropbox: a folder that exists already is what the creation wanted.
        NSmartPtr<NString> summary = queryInterfaceAs<NDictionary>(result) != nullptr
            ? queryInterfaceAs<NDictionary>(result)->objectForKeyAs<NString>(NSTR("error_summary"))
            : nullptr;
        if (summary != nullptr && summary->stdString().rfind("path/conflict", 0) == 0)
            status = 0;
    }
    if (handledStatus(status))
        return;
    NLog(kTag, this, kNLogDebug, "folder created");
    continueSync();
}
