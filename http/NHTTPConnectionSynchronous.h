// One request sent and answered on the calling thread, without a run loop: an HTTP socket connection
// run synchronously, its events collected. No redirects are followed and no challenge is answered.
#pragma once

#include "CvShared/core/NData.h"
#include "CvShared/core/NError.h"
#include "http/NHTTPConnectionGeneric.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"

class NHTTPSimpleConnection;

// Collects what a socket connection's events deliver.
class NHTTPConnectionSynchronous final : public NObject {
    N_CLASS_NAME(NHTTPConnectionSynchronous)
public:
    N_QUERY_INTERFACE(NObject)

    void didReceiveResponse(NHTTPSimpleConnection* connection, NHTTPResponse* response);
    void didReceiveData(NHTTPSimpleConnection* connection, NMutableData* data);
    void didFinishLoading(NHTTPSimpleConnection* connection);
    void didFailWithError(NHTTPSimpleConnection* connection, NError* error);

    NSmartPtr<NHTTPResponse> m_response;
    NSmartPtr<NMutableData> m_data = NMutableData::data();
    NSmartPtr<NError> m_error;
};
