#include "serverlist/list/ZVNetScannerInet.h"

#include <string>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "cloud/gateway/ZVGSLoopback.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVServerInfo.h"

namespace {

constexpr const char* kTag = "NetScannerInet";

NString* text(const NDictionary* dictionary, const char* key)
{
    return dictionary != nullptr ? dictionary->objectForKeyAs<NString>(NString::stringWithUTF8String(key)).get()
                                 : nullptr;
}

NSmartPtr<NString> mappedOs(const NString* os)
{
    if (os == nullptr)
        return nullptr;
    if (os->rangeOfString(NSTR("Windows")).length > 0)
        return NSTR("windows");
    if (os->rangeOfString(NSTR("Mac OS X")).length > 0)
        return NSTR("macOS");
    if (os->rangeOfString(NSTR("Linux")).length > 0)
        return NSTR("linux");
    return nullptr;
}

void addServices(ZVServerInfo* record, const NArray* services)
{
    for (uint64_t i = 0; services != nullptr && i < services->count(); ++i) {
        auto* service = queryInterfaceAs<NDictionary>(services->rawObjectAtIndex(i));
        NString* name = text(service, "name");
        if (name == nullptr)
            continue;
        NSmartPtr<NNumber> port = service->objectForKeyAs<NNumber>(NSTR("port"));
        const char* type = name->isEqual(NSTR("vnc")) ? "connectionTypeVNC"
            : name->isEqual(NSTR("rdp"))              ? "connectionTypeRDP"
            : name->isEqual(NSTR("ssh"))              ? "connectionTypeSSH"
                                                      : nullptr;
        if (type != nullptr) {
            // A remote-desktop service without a port cannot be reached.
            if (port != nullptr)
                record->addConnection(NString::stringWithUTF8String(type), port->int64Value());
            continue;
        }
        const bool full = name->isEqual(NSTR("zvp"));
        if (!full && !name->isEqual(NSTR("zvp_ft")))
            continue;
        if (full)
            record->setZvpAvailable(true);
        else
            record->setZvpFileTransfer(true);
        if (record->indexOfConnectionType(NSTR("connectionTypeZVP")) == NNotFound)
            record->addConnection(NSTR("connectionTypeZVP"), 0);
    }
}

} // namespace

ZVNetScannerInet::ZVNetScannerInet(ZVServerList* owner)
    : m_owner(owner)
    , m_gs(ZVGSConnection::shared())
    , m_pollTime(NDate::currentTime())
    , m_queue(NMutableArray::array())
{
    if (m_gs != nullptr) {
        m_gs->stateChanged.add(this, &ZVNetScannerInet::handleGatewayState);
        m_lastConnState = m_gs->connState();
    }
}

ZVNetScannerInet::~ZVNetScannerInet()
{
    clear();
    if (m_gs != nullptr)
        m_gs->stateChanged.removeTarget(this);
}

// ---- status

bool ZVNetScannerInet::isLoggedIn()
{
    return m_gs != nullptr && m_gs->connState() == kZVGSConnConnected && m_gs->loginState() == kZVGSLoginLoggedIn;
}

bool ZVNetScannerInet::isConnected()
{
    return m_gs != nullptr && m_gs->connState() == kZVGSConnConnected;
}

uint32_t ZVNetScannerInet::status() const
{
    if (m_gs == nullptr)
        return 12;
    return statusFor(m_gs->connState(), m_gs->loginState(), m_machines != nullptr);
}

uint32_t ZVNetScannerInet::statusFor(uint32_t connState, uint32_t loginState, bool hasList)
{
    switch (connState) {
    case kZVGSConnConnected:
        switch (loginState) {
        case kZVGSLoginNone:
            return 0;
        case kZVGSLoginWrong:
            return 1;
        case kZVGSLoginLoggedIn:
            return hasList ? 3 : 2;
        case kZVGSLoginLoggingOut:
            return 4;
        case kZVGSLoginHalf:
            return 13;
        default:
            return 11;
        }
    case kZVGSConnConnecting:
        return loginState == kZVGSLoginLoggingIn ? 5 : 6;
    case kZVGSConnUpgradeRequired:
        return 7;
    case kZVGSConnServerError:
        return 8;
    case kZVGSConnSSLError:
        return 9;
    case kZVGSConnProxyError:
        return 10;
    default:
        return 12;
    }
}

NSmartPtr<NString> ZVNetScannerInet::statusText(uint32_t code)
{
    const char* text = nullptr;
    switch (code) {
    case 1:
        text = "Wrong login";
        break;
    case 2:
    case 5:
    case 6:
        text = "Connecting...";
        break;
    case 4:
        text = "Logging out...";
        break;
    case 7:
        text = "Update required";
        break;
    case 8:
        text = "Server error";
        break;
    case 9:
        text = "SSL error";
        break;
    case 10:
        text = "Proxy error";
        break;
    case 12:
        text = "Waiting for network...";
        break;
    case 13:
        text = "Confirm required";
        break;
    default:
        return nullptr;
    }
    return NLocalizedString(text, "status of the cloud account list");
}

bool ZVNetScannerInet::isStatusPending(uint32_t code)
{
    return code == 2 || code == 3 || code == 5 || code == 12;
}

// ---- the list and the poll

void ZVNetScannerInet::enable()
{
    if (m_enabled != 0)
        return;
    m_enabled = 1;
    requestList();
}

void ZVNetScannerInet::disable()
{
    m_enabled = 0;
    clear();
}

void ZVNetScannerInet::fireNoList()
{
    NSmartPtr<ZVNetScannerInet> self(this);
    NSmartPtr<NArray> empty = NMutableArray::array();
    onMachinesUpdated.invokeAll(this, false, empty);
}

void ZVNetScannerInet::handleGatewayState(ZVGSConnection* gateway)
{
    NSmartPtr<ZVNetScannerInet> self(this);
    const char* login = ZVGSConnection::loginStateName(gateway->loginState());
    NLog(kTag, this, kNLogDebug, "GS conn state: %s, login state: %s.", gateway->connStateName(),
        login != nullptr ? login : "?");
    if (isLoggedIn()) {
        requestList();
        onChatStateChanged.invokeAll();
    } else if (!(gateway->connState() == kZVGSConnConnecting && m_lastConnState == kZVGSConnNoConnection)) {
        clear();
        fireNoList();
        onChatStateChanged.invokeAll();
    }
    m_lastConnState = gateway->connState();
}

void ZVNetScannerInet::requestList()
{
    clear();
    if (m_enabled == 0)
        return;
    if (!isLoggedIn()) {
        fireNoList();
        return;
    }
    NSmartPtr<ZVNetScannerInet> self(this);
    if (m_owner != nullptr)
        m_owner->onCloudTokensChanged();
    fireNoList();
    NLog(kTag, this, kNLogDebug, "requesting machine list");
    NSmartPtr<ZVGSMessage> request = m_gs->createMessage(NSTR("machinelist"), nullptr, false);
    enqueue(request, &ZVNetScannerInet::listSucceeded, &ZVNetScannerInet::listFailed);
}

void ZVNetScannerInet::dropRequest(ZVGSMessage* request, const void* target)
{
    request->didSucceed.removeTarget(target);
    request->didFail.removeTarget(target);
    request->didTimeOut.removeTarget(target);
    request->cancel();
}

void ZVNetScannerInet::clear()
{
    if (m_pollRequest != nullptr) {
        dropRequest(m_pollRequest, this);
        m_pollRequest = nullptr;
    }
    for (uint64_t i = 0; i < m_queue->count(); ++i)
        dropRequest(static_cast<ZVGSMessage*>(m_queue->rawObjectAtIndex(i)), this);
    m_queue->removeAllObjects();
    m_machines = nullptr;
}

void ZVNetScannerInet::enqueue(ZVGSMessage* request, void (ZVNetScannerInet::*succeeded)(ZVGSMessage*, NDictionary*),
    void (ZVNetScannerInet::*failed)(ZVGSMessage*, int32_t))
{
    request->didSucceed.add(this, succeeded);
    request->didFail.add(this, failed);
    m_queue->addObject(request);
    sendNext();
}

// The first request goes out once; the others wait for it.
void ZVNetScannerInet::sendNext()
{
    if (m_queue->count() == 0)
        return;
    auto* first = static_cast<ZVGSMessage*>(m_queue->rawObjectAtIndex(0));
    if (first->isSent())
        return;
    first->send();
}

void ZVNetScannerInet::dequeue(ZVGSMessage* request)
{
    for (uint64_t i = 0; i < m_queue->count(); ++i) {
        if (m_queue->rawObjectAtIndex(i) == request) {
            m_queue->removeObjectAtIndex(i);
            break;
        }
    }
    sendNext();
}

void ZVNetScannerInet::reportServerFailure()
{
    if (m_gs != nullptr)
        m_gs->disconnect(kZVGSDisconnectServerError);
}

void ZVNetScannerInet::listSucceeded(ZVGSMessage* request, NDictionary* reply)
{
    handleListReply(request, 0, reply);
}

void ZVNetScannerInet::listFailed(ZVGSMessage* request, int32_t code)
{
    handleListReply(request, code != 0 ? code : -1, nullptr);
}

void ZVNetScannerInet::handleListReply(ZVGSMessage* request, int32_t status, NDictionary* reply)
{
    NSmartPtr<ZVNetScannerInet> self(this);
    NSmartPtr<ZVGSMessage> keep(request);
    dequeue(request);
    if (status != 0) {
        NLog(kTag, this, kNLogDebug, "bad machine list, status %d", status);
        reportServerFailure();
        return;
    }
    NLog(kTag, this, kNLogDebug, "didReceiveMachineList");
    NSmartPtr<NArray> machines = reply != nullptr ? reply->objectForKeyAs<NArray>(NSTR("machines")) : nullptr;
    NSmartPtr<NArray> groups = reply != nullptr ? reply->objectForKeyAs<NArray>(NSTR("groups")) : nullptr;
    if (groups != nullptr) {
        if (NSmartPtr<NNumber> stamp = reply->objectForKeyAs<NNumber>(NSTR("lastGroupsUpdate"))) {
            NLog(kTag, this, kNLogDebug, "group update ts remote %lld local %lld", (long long)stamp->int64Value(),
                (long long)m_lastGroupsUpdate);
            m_lastGroupsUpdate = stamp->int64Value();
        }
        onGroupsUpdated.invokeAll(groups, m_lastGroupsUpdate);
    }
    m_machines = parseMachines(machines);
    NSmartPtr<NMutableArray> list = m_machines;
    onMachinesUpdated.invokeAll(this, true, list);
    onChatStateChanged.invokeAll();
    startPoll(true);
}

void ZVNetScannerInet::startPoll(bool resetTime)
{
    if (m_gs == nullptr)
        return;
    if (resetTime)
        m_pollTime = NDate::currentTime();
    if (m_pollRequest != nullptr)
        dropRequest(m_pollRequest, this);
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(NNumber::numberWithDouble(m_pollTime), NSTR("ts"));
    parameters->setObject(NNumber::numberWithInt(2), NSTR("v"));
    m_pollRequest = m_gs->createMessage(NSTR("machinelistupdate"), parameters, true);
    m_pollRequest->setTimeout(m_pollTimeout);
    m_pollRequest->didSucceed.add(this, &ZVNetScannerInet::pollSucceeded);
    m_pollRequest->didFail.add(this, &ZVNetScannerInet::pollFailed);
    m_pollRequest->didTimeOut.add(this, &ZVNetScannerInet::pollTimedOut);
    m_pollRequest->send();
}

void ZVNetScannerInet::pollTimedOut(ZVGSMessage* request)
{
    if (request != m_pollRequest.get())
        return;
    NLog(kTag, this, kNLogDebug, "didTimeoutMachineListUpdate");
    startPoll(false);
}

void ZVNetScannerInet::pollSucceeded(ZVGSMessage* request, NDictionary* reply)
{
    handlePollReply(request, 0, reply);
}

void ZVNetScannerInet::pollFailed(ZVGSMessage* request, int32_t code)
{
    // The message reports its time-out to a failure subscriber first: it is the poll's own.
    if (code == kZVGSResultTimeout)
        return pollTimedOut(request);
    handlePollReply(request, code != 0 ? code : -1, nullptr);
}

void ZVNetScannerInet::handlePollReply(ZVGSMessage* request, int32_t status, NDictionary* reply)
{
    if (request != m_pollRequest.get())
        return;
    NSmartPtr<ZVNetScannerInet> self(this);
    NSmartPtr<ZVGSMessage> keep(request);
    if (status != 0) {
        NLog(kTag, this, kNLogDebug, "bad machine list update, status %d", status);
        m_pollRequest = nullptr;
        reportServerFailure();
        return;
    }
    NSmartPtr<NString> type = reply != nullptr ? reply->objectForKeyAs<NString>(NSTR("msgtype")) : nullptr;
    if (type == nullptr) {
        // Nothing to read: poll again.
    } else if (type->isEqual(NSTR("machinelistupdate"))) {
        NLog(kTag, this, kNLogDebug, "got machinelistupdate");
        if (NSmartPtr<NArray> groups = reply->objectForKeyAs<NArray>(NSTR("groups"))) {
            if (NSmartPtr<NNumber> stamp = reply->objectForKeyAs<NNumber>(NSTR("lastGroupsUpdate"))) {
                NLog(kTag, this, kNLogDebug, "group update2 ts %lld %lld", (long long)stamp->int64Value(),
                    (long long)m_lastGroupsUpdate);
                if (stamp->int64Value() != m_lastGroupsUpdate) {
                    m_lastGroupsUpdate = stamp->int64Value();
                    onGroupsUpdated.invokeAll(groups, m_lastGroupsUpdate);
                }
            }
        }
        if (NSmartPtr<NArray> entries = reply->objectForKeyAs<NArray>(NSTR("machines"))) {
            // An update before any list has nothing to change.
            if (m_machines != nullptr && applyUpdates(entries, m_machines)) {
                NSmartPtr<NMutableArray> list = m_machines;
                onMachinesUpdated.invokeAll(this, true, list);
            }
        } else {
            NLog(kTag, this, kNLogDebug, "wrong machinelistupdate");
        }
    } else if (type->isEqual(NSTR("timeout"))) {
        // The gateway's own time-out of the poll.
    } else if (type->isEqual(NSTR("chat"))) {
        onChatMessage.invokeAll(reply);
    } else if (type->isEqual(NSTR("badges_update"))) {
        if (NSmartPtr<NDictionary> counters = reply->objectForKeyAs<NDictionary>(NSTR("counters"))) {
            NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
            query->setObject(NSTR("set-unread-counts"), NSTR("query"));
            query->setObject(counters, NSTR("counts"));
            NSmartPtr<NMutableDictionary> message = NMutableDictionary::dictionary();
            message->setObject(NSTR("iq"), NSTR("tag"));
            message->setObject(NArray::arrayWithObject(query), NSTR("content"));
            onChatMessage.invokeAll(message);
        }
    } else {
        NLog(kTag, this, kNLogDebug, "unknown message '%N' in ml update", type.get());
    }
    // A handler above may have cleared the scanner (a chat subscriber signing out, say).
    if (request == m_pollRequest.get())
        startPoll(true);
}

// ---- machine records

NSmartPtr<ZVServerInfo> ZVNetScannerInet::parseMachine(const NDictionary* machine, NSmartPtr<NString>* action)
{
    if (machine == nullptr)
        return nullptr;
    if (action != nullptr)
        *action = text(machine, "update");
    NString* uid = text(machine, "machineuid");
    // The uid later names the files of the machine's connection settings.
    if (!ZVServerStorage::isUsableUid(uid)) {
        NLog(kTag, nullptr, kNLogDebug, "dropping a machine whose uid is unusable");
        return nullptr;
    }
    NSmartPtr<NString> host = NString::stringWithFormat(NSTR("%N%N"), uid, ZVCloudDomainSuffix());
    auto record = nMake<ZVServerInfo>(text(machine, "name"), host);
    record->setCloudOnline(machine->boolForKey(NSTR("is_online")));
    addServices(record, machine->objectForKeyAs<NArray>(NSTR("services")));
    record->setGroups(machine->objectForKeyAs<NArray>(NSTR("groups")));
    if (NSmartPtr<NNumber> sessions = machine->objectForKeyAs<NNumber>(NSTR("session_count")))
        record->setSessionCount(sessions->int64Value());
    record->setCapabilities(machine->objectForKeyAs<NArray>(NSTR("capabilities")));
    record->setPermissions(machine->objectForKeyAs<NDictionary>(NSTR("permissions")));
    record->setOs(mappedOs(text(machine, "os")));
    record->setOsName(text(machine, "os_name"));
    record->setOsVersion(text(machine, "os_version"));
    record->setOsEdition(text(machine, "os_edition"));
    record->setInfo(machine->objectForKeyAs<NDictionary>(NSTR("info")));
    return record;
}

NSmartPtr<NMutableArray> ZVNetScannerInet::parseMachines(const NArray* machines)
{
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    for (uint64_t i = 0; machines != nullptr && i < machines->count(); ++i) {
        if (NSmartPtr<ZVServerInfo> record
            = parseMachine(queryInterfaceAs<NDictionary>(machines->rawObjectAtIndex(i)), nullptr))
            records->addObject(record);
    }
    return records;
}

int64_t ZVNetScannerInet::indexOfMachine(const NArray* machines, const NString* machineUid)
{
    for (uint64_t i = 0; machines != nullptr && machineUid != nullptr && i < machines->count(); ++i) {
        auto* record = queryInterfaceAs<ZVServerInfo>(machines->rawObjectAtIndex(i));
        NSmartPtr<NString> uid = record != nullptr ? record->cloudMachineId() : nullptr;
        if (uid != nullptr && uid->isEqual(machineUid))
            return int64_t(i);
    }
    return INT64_MAX;
}

bool ZVNetScannerInet::applyUpdates(const NArray* entries, NMutableArray* machines)
{
    bool applied = false;
    for (uint64_t i = 0; entries != nullptr && machines != nullptr && i < entries->count(); ++i) {
        NSmartPtr<NString> action;
        NSmartPtr<ZVServerInfo> record
            = parseMachine(queryInterfaceAs<NDictionary>(entries->rawObjectAtIndex(i)), &action);
        if (record == nullptr || action == nullptr)
            continue;
        applied = true;
        NSmartPtr<NString> uid = record->cloudMachineId();
        const int64_t index = indexOfMachine(machines, uid);
        if (action->isEqual(NSTR("add"))) {
            NLog(kTag, nullptr, kNLogDebug, "machineadd %N", uid.get());
            machines->addObject(record);
        } else if (action->isEqual(NSTR("remove"))) {
            NLog(kTag, nullptr, kNLogDebug, "machineremove %N", uid.get());
            if (index != INT64_MAX)
                machines->removeObjectAtIndex(uint64_t(index));
        } else if (action->isEqual(NSTR("update"))) {
            NLog(kTag, nullptr, kNLogDebug, "machineupdate %N", uid.get());
            if (index != INT64_MAX)
                machines->replaceObjectAtIndex(uint64_t(index), record);
        }
    }
    return applied;
}

// ---- edits

int32_t ZVNetScannerInet::removeMachines(const NArray* machineUids)
{
    const bool loggedIn = isLoggedIn();
    for (uint64_t i = 0; machineUids != nullptr && i < machineUids->count(); ++i) {
        auto* uid = queryInterfaceAs<NString>(machineUids->rawObjectAtIndex(i));
        const std::string name = uid != nullptr ? uid->stdString() : std::string();
        NLog(kTag, this, kNLogDebug,
            loggedIn ? "scheduling removal of %s" : "scheduling removal of %s: : not logged in", name.c_str());
    }
    if (!loggedIn)
        return kNotLoggedIn;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(
        machineUids != nullptr ? const_cast<NArray*>(machineUids) : NMutableArray::array().get(), NSTR("machineuids"));
    enqueue(m_gs->createMessage(NSTR("removemachine"), parameters, false), &ZVNetScannerInet::removeSucceeded,
        &ZVNetScannerInet::removeFailed);
    return 0;
}

int32_t ZVNetScannerInet::updateUserGroups(const NArray* groups)
{
    if (!isLoggedIn()) {
        NLog(kTag, this, kNLogDebug, "scheduling user groups update: not logged in");
        return kNotLoggedIn;
    }
    NLog(kTag, this, kNLogDebug, "scheduling user groups update");
    NLog(kTag, this, kNLogDebug, "%N", groups);
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(
        groups != nullptr ? const_cast<NArray*>(groups) : NMutableArray::array().get(), NSTR("groups"));
    enqueue(m_gs->createMessage(NSTR("/updateusergroup"), parameters, false), &ZVNetScannerInet::groupsSucceeded,
        &ZVNetScannerInet::groupsFailed);
    return 0;
}

int32_t ZVNetScannerInet::updateMachine(
    const NString* machineUid, const NString* name, const NArray* groups, const NDictionary* info)
{
    if (!isLoggedIn())
        return kNotLoggedIn;
    NLog(kTag, this, kNLogDebug, "scheduling machine update");
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    if (machineUid != nullptr)
        parameters->setObject(const_cast<NString*>(machineUid), NSTR("uid"));
    if (name != nullptr)
        parameters->setObject(const_cast<NString*>(name), NSTR("name"));
    if (groups != nullptr)
        parameters->setObject(const_cast<NArray*>(groups), NSTR("groups"));
    if (info != nullptr)
        parameters->setObject(const_cast<NDictionary*>(info), NSTR("info"));
    NLog(kTag, this, kNLogDebug, "scheduling machine update %N", parameters.get());
    enqueue(m_gs->createMessage(NSTR("/updatemachine"), parameters, false), &ZVNetScannerInet::machineSucceeded,
        &ZVNetScannerInet::machineFailed);
    return 0;
}

void ZVNetScannerInet::finishEdit(ZVGSMessage* request, int32_t status, const char* success, const char* failure)
{
    NSmartPtr<ZVNetScannerInet> self(this);
    NSmartPtr<ZVGSMessage> keep(request);
    if (status == 0)
        NLog(kTag, this, kNLogDebug, "%s", success);
    else
        NLog(kTag, this, kNLogDebug, failure, status);
    dequeue(request);
}

void ZVNetScannerInet::removeSucceeded(ZVGSMessage* request, NDictionary*)
{
    finishEdit(request, 0, "remove machine OK", "remove machine failed");
}

void ZVNetScannerInet::removeFailed(ZVGSMessage* request, int32_t code)
{
    finishEdit(request, code != 0 ? code : -1, "remove machine OK", "remove machine failed");
}

void ZVNetScannerInet::groupsSucceeded(ZVGSMessage* request, NDictionary*)
{
    finishEdit(request, 0, "update user groups OK", "update user  groups failed %d");
}

void ZVNetScannerInet::groupsFailed(ZVGSMessage* request, int32_t code)
{
    finishEdit(request, code != 0 ? code : -1, "update user groups OK", "update user  groups failed %d");
}

void ZVNetScannerInet::machineSucceeded(ZVGSMessage* request, NDictionary*)
{
    finishEdit(request, 0, "update machine OK", "update machine failed");
}

void ZVNetScannerInet::machineFailed(ZVGSMessage* request, int32_t code)
{
    finishEdit(request, code != 0 ? code : -1, "update machine OK", "update machine failed");
}

// ---- chat

int32_t ZVNetScannerInet::sendMessage(const NDictionary* message)
{
    if (message == nullptr || m_gs == nullptr)
        return -1;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(NSTR("send"), NSTR("action"));
    parameters->addEntriesFromDictionary(message);
    enqueue(m_gs->createMessage(NSTR("chat"), parameters, false), &ZVNetScannerInet::chatSucceeded,
        &ZVNetScannerInet::chatFailed);
    return 0;
}

void ZVNetScannerInet::chatSucceeded(ZVGSMessage* request, NDictionary* reply)
{
    handleChatReply(request, reply);
}

void ZVNetScannerInet::chatFailed(ZVGSMessage* request, int32_t)
{
    handleChatReply(request, nullptr);
}

void ZVNetScannerInet::handleChatReply(ZVGSMessage* request, NDictionary* reply)
{
    NSmartPtr<ZVNetScannerInet> self(this);
    NSmartPtr<ZVGSMessage> keep(request);
    dequeue(request);
    // A failed request has no reply to pass on.
    if (reply != nullptr)
        onChatMessage.invokeAll(reply);
}

// ---- web addresses

NSmartPtr<NString> ZVNetScannerInet::queryString(const NDictionary* parameters)
{
    if (parameters == nullptr || parameters->count() == 0)
        return nullptr;
    std::string query;
    NSmartPtr<NMutableArray> keys = parameters->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        if (key == nullptr)
            continue;
        NSmartPtr<NString> value = parameters->objectForKeyAs<NString>(key);
        if (value == nullptr) {
            if (NSmartPtr<NObject> other = parameters->objectForKey(key))
                value = other->description();
        }
        if (!query.empty())
            query += "&";
        query += zvgsFormEscaped(key);
        if (value != nullptr && value->length() > 0)
            query.append("=").append(zvgsFormEscaped(value));
    }
    return query.empty() ? nullptr : NString::stringWithStdString(query);
}

NSmartPtr<NString> ZVNetScannerInet::redactedURL(const NString* url)
{
    if (url == nullptr)
        return nullptr;
    std::string text = url->stdString();
    const size_t query = text.find('?');
    if (query == std::string::npos)
        return const_cast<NString*>(url);
    size_t at = query + 1;
    while (at < text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, 10, "sessionid=") == 0 && at + 10 <= end) {
            text.replace(at + 10, end - at - 10, "<redacted>");
            end = at + 10 + 10;
        }
        at = end + 1;
    }
    // The client id is the device's identifier.
    return NString::stringWithStdString(NLogShortQueryValues(text, { "client_id" }));
}

NSmartPtr<NString> ZVNetScannerInet::pageURL(NDictionary* source, const char* key, NMutableDictionary* parameters) const
{
    NString* base = text(source, key);
    if (base == nullptr)
        return nullptr;
    NSmartPtr<NString> query = queryString(parameters);
    if (query == nullptr)
        return base;
    return NString::stringWithFormat(NSTR("%N?%N"), base, query.get());
}

namespace {

void addExtra(NMutableDictionary* parameters, const NDictionary* extra)
{
    if (extra != nullptr)
        parameters->addEntriesFromDictionary(extra);
}

void addSession(NMutableDictionary* parameters, const ZVGSConnection* gateway)
{
    NSmartPtr<NString> session = gateway != nullptr ? gateway->sessionId() : nullptr;
    if (session != nullptr)
        parameters->setObject(session, NSTR("sessionid"));
}

void addText(NMutableDictionary* parameters, const char* key, NString* value)
{
    if (value != nullptr)
        parameters->setObject(value, NString::stringWithUTF8String(key));
}

} // namespace

NSmartPtr<NString> ZVNetScannerInet::startPageURL(const NDictionary* extra) const
{
    if (m_gs == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    addSession(parameters, m_gs);
    addExtra(parameters, extra);
    return pageURL(m_gs->hubInfo(), "startpage_url", parameters);
}

NSmartPtr<NString> ZVNetScannerInet::hubURL(const NDictionary* extra) const
{
    NSmartPtr<ZVGSConnection> shared = ZVGSConnection::shared();
    if (shared == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    addSession(parameters, shared);
    addExtra(parameters, extra);
    return pageURL(shared->hubInfo(), "hub_url", parameters);
}

NSmartPtr<NString> ZVNetScannerInet::authURL(const NDictionary* extra) const
{
    NSmartPtr<ZVGSConnection> shared = ZVGSConnection::shared();
    ZVGSConnection* own = m_owner != nullptr ? m_owner->gsConnection() : m_gs.get();
    if (shared == nullptr || own == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    addText(parameters, "client_id", own->deviceUID());
    addText(parameters, "machineuid", own->machineUID());
    parameters->setObject(NSTR("zararivurevera://gsauth/"), NSTR("redirect_uri"));
    parameters->setObject(NSTR("token"), NSTR("response_type"));
    addExtra(parameters, extra);
    addSession(parameters, shared);
    NSmartPtr<NString> url = pageURL(shared->tokenInfo(), "auth", parameters);
    if (url != nullptr)
        NLog(kTag, this, kNLogDebug, "final auth url: %N.", redactedURL(url).get());
    return url;
}

NSmartPtr<NString> ZVNetScannerInet::controlsURL(
    const NString* machineUid, const NString* path, const NDictionary* extra) const
{
    if (m_gs == nullptr)
        return nullptr;
    NString* base = text(m_gs->hubInfo(), "controls_url");
    if (base == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    addText(parameters, "machineuid", const_cast<NString*>(machineUid));
    addSession(parameters, m_gs);
    addExtra(parameters, extra);
    NSmartPtr<NMutableDictionary> source = NMutableDictionary::dictionary();
    source->setObject(
        NString::stringWithFormat(NSTR("%N%N/"), base, path != nullptr ? path : NSTR("")), NSTR("controls_url"));
    NSmartPtr<NString> url = pageURL(source, "controls_url", parameters);
    NLog(kTag, this, kNLogDebug, "final action url: %N.", redactedURL(url).get());
    return url;
}

NSmartPtr<NString> ZVNetScannerInet::userDisplayName() const
{
    if (m_gs == nullptr)
        return nullptr;
    NSmartPtr<NString> name = m_gs->userName();
    if (name != nullptr && name->length() > 0)
        return name;
    return m_gs->userEmail();
}

NSmartPtr<NData> ZVNetScannerInet::userImage() const
{
    return m_gs != nullptr ? m_gs->profileImage() : nullptr;
}
