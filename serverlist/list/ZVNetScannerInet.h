// The cloud account's computers and groups: asked for once the gateway session is connected and
// logged in, then kept current by a long poll. Requests go out through one first-in-first-out
// queue with one request in flight (the poll goes beside it). Also the account's edits, its web
// addresses and the chat transport. Not a scanner of the list's kind: no engine, no form. Main
// thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "features/chat/MZVChatDelegate.h"

class ZVServerInfo;
class ZVServerList;

class ZVNetScannerInet final : public NObject, public MZVChatDelegate {
    N_CLASS_NAME(ZVNetScannerInet)
public:
    N_QUERY_INTERFACE(NObject, MZVChatDelegate)

    static constexpr int32_t kNotLoggedIn = -30001;
    static constexpr double kPollTimeout = 300.0;

    // The owner is not retained; without a shared gateway session the scanner stays empty.
    explicit ZVNetScannerInet(ZVServerList* owner);

    NSelectorList<NArray*, int64_t> onGroupsUpdated;
    NSelectorList<ZVNetScannerInet*, bool, NArray*> onMachinesUpdated;

    virtual void enable();
    virtual void disable();
    // Connected and logged in (also the chat transport's answer).
    bool isLoggedIn() override;

    // The sidebar's status of the account list and its text (none for some codes).
    uint32_t status() const;
    static uint32_t statusFor(uint32_t connState, uint32_t loginState, bool hasList);
    static NSmartPtr<NString> statusText(uint32_t code);
    static bool isStatusPending(uint32_t code);

    void requestList();
    void clear();
    void sendNext();
    void startPoll(bool resetTime);
    void handleGatewayState(ZVGSConnection* gateway);

    // Machine records.
    static NSmartPtr<ZVServerInfo> parseMachine(const NDictionary* machine, NSmartPtr<NString>* action);
    static NSmartPtr<NMutableArray> parseMachines(const NArray* machines);
    static int64_t indexOfMachine(const NArray* machines, const NString* machineUid);
    static bool applyUpdates(const NArray* entries, NMutableArray* machines);
    NMutableArray* machines() const { return m_machines; }
    bool hasList() const { return m_machines != nullptr; }

    // Edits of the account: 0 once queued, kNotLoggedIn when not logged in.
    int32_t removeMachines(const NArray* machineUids);
    int32_t updateUserGroups(const NArray* groups);
    int32_t updateMachine(
        const NString* machineUid, const NString* name, const NArray* groups, const NDictionary* info);

    // The account's web pages; none before login.
    NSmartPtr<NString> startPageURL(const NDictionary* extra) const;
    NSmartPtr<NString> hubURL(const NDictionary* extra) const;
    NSmartPtr<NString> authURL(const NDictionary* extra) const;
    NSmartPtr<NString> controlsURL(const NString* machineUid, const NString* path, const NDictionary* extra) const;
    // "k=v&k=v" of the parameters in their order, keys and values escaped; "k" alone for an empty value.
    static NSmartPtr<NString> queryString(const NDictionary* parameters);
    // The address with the value of "sessionid" replaced, as it may be logged.
    static NSmartPtr<NString> redactedURL(const NString* url);
    NSmartPtr<NString> userDisplayName() const;
    NSmartPtr<NData> userImage() const;

    // The chat transport.
    bool isConnected() override;
    int32_t sendMessage(const NDictionary* message) override;

    // Test hooks: the poll's time-out, and the requests waiting or in flight.
    void setPollTimeout(double seconds) { m_pollTimeout = seconds; }
    NMutableArray* queue() const { return m_queue; }
    ZVGSMessage* pollRequest() const { return m_pollRequest; }
    double pollTime() const { return m_pollTime; }

    // Completions of the requests.
    void listSucceeded(ZVGSMessage* request, NDictionary* reply);
    void listFailed(ZVGSMessage* request, int32_t code);
    void pollSucceeded(ZVGSMessage* request, NDictionary* reply);
    void pollFailed(ZVGSMessage* request, int32_t code);
    void pollTimedOut(ZVGSMessage* request);
    void removeSucceeded(ZVGSMessage* request, NDictionary* reply);
    void removeFailed(ZVGSMessage* request, int32_t code);
    void groupsSucceeded(ZVGSMessage* request, NDictionary* reply);
    void groupsFailed(ZVGSMessage* request, int32_t code);
    void machineSucceeded(ZVGSMessage* request, NDictionary* reply);
    void machineFailed(ZVGSMessage* request, int32_t code);
    void chatSucceeded(ZVGSMessage* request, NDictionary* reply);
    void chatFailed(ZVGSMessage* request, int32_t code);

protected:
    ~ZVNetScannerInet() override;

private:
    void handleListReply(ZVGSMessage* request, int32_t status, NDictionary* reply);
    void handlePollReply(ZVGSMessage* request, int32_t status, NDictionary* reply);
    void handleChatReply(ZVGSMessage* request, NDictionary* reply);
    void finishEdit(ZVGSMessage* request, int32_t status, const char* success, const char* failure);
    // Queues a request whose completions are the two methods.
    void enqueue(ZVGSMessage* request, void (ZVNetScannerInet::*succeeded)(ZVGSMessage*, NDictionary*),
        void (ZVNetScannerInet::*failed)(ZVGSMessage*, int32_t));
    void dequeue(ZVGSMessage* request);
    void reportServerFailure();
    void fireNoList();
    static void dropRequest(ZVGSMessage* request, const void* target);
    NSmartPtr<NString> pageURL(NDictionary* source, const char* key, NMutableDictionary* parameters) const;

    ZVServerList* m_owner;
    NSmartPtr<ZVGSConnection> m_gs;
    uint32_t m_lastConnState = 0;
    uint32_t m_enabled = 0;
    NSmartPtr<ZVGSMessage> m_pollRequest;
    double m_pollTime = 0;
    NSmartPtr<NMutableArray> m_queue;
    int64_t m_lastGroupsUpdate = 0;
    NSmartPtr<NMutableArray> m_machines;
    double m_pollTimeout = kPollTimeout;
};
