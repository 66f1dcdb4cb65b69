// The local REST API: an HTTP/1.1 server on a local endpoint through which other programs on the machine
// list and change the stored computers, groups, credentials, SSH servers and RD gateways and start server
// actions. The server runs on a thread of its own ("WDispatcher"); every request is handled on the main
// thread, and its answer written back on the server's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "app/webapi/ZVServerListModel.h"
#include "http/NHTTPAsyncServer.h"
#include "http/NHTTPStaticRouter.h"

class WDispatcher final : public NObject {
    N_CLASS_NAME(WDispatcher)
public:
    N_QUERY_INTERFACE(NObject)

    using FailureEvent = NSelectorList<WDispatcher*, int32_t>;

    explicit WDispatcher(MZVServerListModel* serverList);

    // The owner puts the configured endpoint here before every start.
    void setEndpoint(NSocketEndpoint* endpoint);
    NSmartPtr<NSocketEndpoint> endpoint();
    // Both set: these credentials. Otherwise the install token ("token" and the secret of the token
    // file) is asked for: the API never answers without credentials.
    void setBasicAuthCredentials(const NString* username, const NString* password);
    // The token file; by default "$XDG_CONFIG_HOME/zevolan/webapi.token".
    void setTokenFile(const NString* path);
    // Performed on the main thread with (this server, result code) when it cannot listen or fails.
    template <class T> void addFailureListener(T* target, void (T::*method)(WDispatcher*, int32_t))
    {
        NRecursiveLock lock(m_mutex);
        m_failureListeners.add(target, method);
    }
    void removeFailureListeners(const void* target);
    // Answers requests under its prefix ahead of the API (tests only).
    void setStaticRouter(NHTTPStaticRouter* router);
    // Asked when the registry has none; tests and tools give their own.
    void setServerActions(MZVServerActions* actions);

    void start();
    void stop();
    // The ports listening now (IPv4 or the endpoint's family first, then the twin), for tests and tools.
    NSmartPtr<NArray> listeningEndpoints();
    bool isRunning();

    // Hops of a request.
    void onRequest(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request);
    void handleRequest(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request);
    void sendResponse(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPResponse* response);
    void onServerFailure(NHTTPAsyncServer* server, int32_t code);

    NSmartPtr<NHTTPResponse> route(NHTTPRequest* request);

    NSmartPtr<NHTTPResponse> handleGet(const NString* resource, NArray* subpath, bool html);
    NSmartPtr<NHTTPResponse> handlePut(const NString* resource, NArray* subpath, NObject* parameters);
    NSmartPtr<NHTTPResponse> handleDelete(const NString* resource, NArray* subpath);
    NSmartPtr<NHTTPResponse> handleAction(const NString* resource, NArray* subpath, NDictionary* queryParameters);

    // Every answer goes out in this form: valid JSON with text names, whatever a stored entry keeps.
    static NSmartPtr<NObject> jsonForm(NObject* value, uint32_t depth = 0);
    // Whether a parsed body names every member with text, as JSON does.
    static bool hasTextNames(const NObject* value, uint32_t depth = 0);
    static NSmartPtr<NHTTPResponse> jsonResponse(const NObject* object);
    static NSmartPtr<NHTTPResponse> errorResponse(const char* message, int32_t status, NObject* param = nullptr);
    static NSmartPtr<NHTTPResponse> successResponse(const NObject* object);
    static NSmartPtr<NHTTPResponse> indexPage();
    // The page the index points to.
    static NSmartPtr<NString> apiHelpURL();

    // Server-action id to API action name.
    NDictionary* actionNames() const { return m_actionNames; }

    // Text for an HTML table cell and a path segment of a link.
    static NSmartPtr<NString> htmlEscaped(const NString* text);
    static NSmartPtr<NString> percentEncoded(const NString* text);

protected:
    ~WDispatcher() override;

private:
    void threadBody();
    void reportFailure(int32_t code);
    void deliverFailure(int32_t code);
    MZVServerActions* serverActions();
    NSmartPtr<NServerSocket> listenOn(NSocketEndpoint* endpoint, bool quiet);

    // Representations.
    NSmartPtr<NMutableDictionary> settingsRepresentation(ZVCommonSettings* settings, bool subsetting);
    NSmartPtr<NMutableDictionary> credentialFields(RFBServerSettings* settings);
    NSmartPtr<NMutableArray> connectionList(ZVCloudSettings* cloud);
    NSmartPtr<NMutableArray> actionList(const NString* serverUid, bool withProtocol);
    NSmartPtr<NHTTPResponse> groupContent(NArray* servers, bool html, bool nearby);
    NSmartPtr<NString> subsettingUidOfToken(const NString* machineId, const NString* token);

    // The handlers by resource.
    NSmartPtr<NHTTPResponse> getComputer(NArray* subpath);
    NSmartPtr<NHTTPResponse> getConnection(NArray* subpath);
    NSmartPtr<NHTTPResponse> putGroup(NArray* subpath, NDictionary* body);
    NSmartPtr<NHTTPResponse> putComputer(NArray* subpath, NObject* parameters);
    NSmartPtr<NHTTPResponse> putConnection(NArray* subpath, NDictionary* body);
    NSmartPtr<NHTTPResponse> putGatewayItem(const NString* resource, NArray* subpath, NDictionary* body);
    NSmartPtr<NHTTPResponse> deleteComputer(NArray* subpath);
    NSmartPtr<NHTTPResponse> applyAndSave(ZVCommonSettings* entry, NDictionary* body);
    static NSmartPtr<NDictionary> withOwnPortKey(
        const RFBServerSettings* entry, NDictionary* body, NSmartPtr<NHTTPResponse>& refusal);
    NSmartPtr<NHTTPResponse> replaceCredentials(RFBServerSettings* entry, NDictionary* body);

    NRecursiveMutex m_mutex;
    NSmartPtr<NHTTPAsyncServer> m_httpServer;
    NSmartPtr<MZVServerListModel> m_serverList;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NSocketEndpoint> m_endpoint;
    NSmartPtr<NMutableDictionary> m_actionNames;
    NSmartPtr<NString> m_authUsername;
    NSmartPtr<NString> m_authPassword;
    NSmartPtr<NString> m_tokenFile;
    FailureEvent m_failureListeners;
    NSmartPtr<NHTTPStaticRouter> m_staticRouter;
    NSmartPtr<MZVServerActions> m_serverActions;
    NSmartPtr<NMutableArray> m_listening = NMutableArray::array();
    // The body of a stored group's content, by uid and form, as of a change count of the list: a large
    // group is built once per change, not once per request on the main thread.
    struct CachedContent {
        uint64_t changeCount = 0;
        NSmartPtr<NData> json;
        NSmartPtr<NString> html;
    };
    std::unordered_map<std::string, CachedContent> m_groupCache;
};
