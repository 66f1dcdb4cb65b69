// One request with its whole answer in a single report: result code, final response and body. It
// follows every redirect the connection proposes (at most 20) and collects the body in memory.
#pragma once

#include <cstdint>

#include "CvShared/core/NSelectorList.h"
#include "http/NHTTPConnection.h"

class NHTTPURLLoader final : public NObject {
    N_CLASS_NAME(NHTTPURLLoader)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NHTTPURLLoader(NHTTPRequest* request);
    static NSmartPtr<NHTTPURLLoader> loaderWithRequest(NHTTPRequest* request);

    // Set before start: connect here instead of resolving the URL's host (the own-socket client).
    void setTargetAddress(NSocketEndpoint* endpoint);
    // The flags given to NHTTPConnection::create besides the one a target address asks for.
    void setConnectionFlags(uint32_t flags) { m_flags = flags; }
    // Starts the load; gives -1 when no connection could be made (the report follows from the loop).
    int32_t start(double timeout);
    // No report follows.
    void cancel();
    NSmartPtr<NURL> url() const;
    NSmartPtr<NHTTPConnection> connection() const { return m_connection; }

    // (loader, 0 or the failure's code, the last response or null, the body on success, else null).
    NSelectorList<NHTTPURLLoader*, int32_t, NHTTPResponse*, NData*> completed;

    void didReceiveResponse(NHTTPConnection* connection, NHTTPResponse* response);
    void didReceiveData(NHTTPConnection* connection, NData* data);
    void didFinishLoading(NHTTPConnection* connection);
    void didFailWithError(NHTTPConnection* connection, NError* error);

protected:
    ~NHTTPURLLoader() override;

private:
    void report(int32_t result, NData* data);

    NSmartPtr<NHTTPConnection> m_connection;
    NSmartPtr<NMutableData> m_data = NMutableData::data();
    NSmartPtr<NHTTPRequest> m_request;
    NSmartPtr<NHTTPResponse> m_response;
    NSmartPtr<NSocketEndpoint> m_targetAddress;
    uint32_t m_flags = 0;
    int m_redirects = 0;
    bool m_cancelled = false;
};
