#include "http/NHTTPConnectionSynchronous.h"

#include "http/NHTTPSimpleConnection.h"

void NHTTPConnectionSynchronous::didReceiveResponse(NHTTPSimpleConnection*, NHTTPResponse* response)
{
    m_response = response;
}

void NHTTPConnectionSynchronous::didReceiveData(NHTTPSimpleConnection*, NMutableData* data)
{
    m_data->appendData(data);
}

void NHTTPConnectionSynchronous::didFinishLoading(NHTTPSimpleConnection*)
{
}

void NHTTPConnectionSynchronous::didFailWithError(NHTTPSimpleConnection*, NError* error)
{
    m_error = error;
}

NSmartPtr<NMutableData> NHTTPConnectionGeneric::sendSynchronousRequest(
    NHTTPRequest* request, NSmartPtr<NHTTPResponse>* response, NSmartPtr<NError>* error)
{
    auto collector = nMake<NHTTPConnectionSynchronous>();
    auto connection = nMake<NHTTPSimpleConnection>(request, false);
    connection->didReceiveResponse.add(collector.get(), &NHTTPConnectionSynchronous::didReceiveResponse);
    connection->didReceiveData.add(collector.get(), &NHTTPConnectionSynchronous::didReceiveData);
    connection->didFinishLoading.add(collector.get(), &NHTTPConnectionSynchronous::didFinishLoading);
    connection->didFailWithError.add(collector.get(), &NHTTPConnectionSynchronous::didFailWithError);
    connection->runSynchronously();
    if (response != nullptr)
        *response = collector->m_response;
    if (error != nullptr)
        *error = collector->m_error;
    return collector->m_data;
}
