#include "http/NHTTPURLLoader.h"

#include "CvShared/threads/NMainThread.h"

NHTTPURLLoader::NHTTPURLLoader(NHTTPRequest* request)
    : m_request(request)
{
}

NHTTPURLLoader::~NHTTPURLLoader()
{
    if (m_connection != nullptr) {
        m_connection->cancel();
        m_connection->willSendRequest = nullptr;
    }
}

NSmartPtr<NHTTPURLLoader> NHTTPURLLoader::loaderWithRequest(NHTTPRequest* request)
{
    return nMake<NHTTPURLLoader>(request);
}

void NHTTPURLLoader::setTargetAddress(NSocketEndpoint* endpoint)
{
    m_targetAddress = endpoint;
}

NSmartPtr<NURL> NHTTPURLLoader::url() const
{
    return m_request != nullptr ? m_request->url() : nullptr;
}

int32_t NHTTPURLLoader::start(double timeout)
{
    uint32_t flags = m_flags | (m_targetAddress != nullptr ? NHTTPConnection::kOwnSockets : 0);
    m_connection = NHTTPConnection::create(m_request, flags);
    if (m_connection == nullptr) {
        NSmartPtr<NHTTPURLLoader> self(this);
        // Reported like any failure, from the loop, so that the caller's start has returned first.
        NSelector::performOnMainThread(NSelector::withFunction([self] { self->report(kNResultFail, nullptr); }), false);
        return kNResultFail;
    }
    m_connection->setTargetAddress(m_targetAddress);
    m_connection->didReceiveResponse.add(this, &NHTTPURLLoader::didReceiveResponse);
    m_connection->didReceiveData.add(this, &NHTTPURLLoader::didReceiveData);
    m_connection->didFinishLoading.add(this, &NHTTPURLLoader::didFinishLoading);
    m_connection->didFailWithError.add(this, &NHTTPURLLoader::didFailWithError);
    // A raw pointer: the destructor clears the handler before the loader goes.
    m_connection->willSendRequest = [this](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse*) {
        // A chain that does not end is cut rather than followed for ever.
        if (++m_redirects > NHTTPConnection::kMaxRedirects)
            return NSmartPtr<NHTTPRequest>();
        return NSmartPtr<NHTTPRequest>(proposed);
    };
    m_connection->setTimeout(timeout);
    m_connection->start();
    return kNResultOK;
}

void NHTTPURLLoader::cancel()
{
    if (m_connection != nullptr)
        m_connection->cancel();
    m_cancelled = true;
}

void NHTTPURLLoader::didReceiveResponse(NHTTPConnection*, NHTTPResponse* response)
{
    m_response = response;
}

void NHTTPURLLoader::didReceiveData(NHTTPConnection*, NData* data)
{
    m_data->appendData(data);
}

void NHTTPURLLoader::didFinishLoading(NHTTPConnection*)
{
    report(kNResultOK, m_data);
}

void NHTTPURLLoader::didFailWithError(NHTTPConnection*, NError* error)
{
    report(error != nullptr ? error->code() : kNResultFail, nullptr);
}

void NHTTPURLLoader::report(int32_t result, NData* data)
{
    if (m_cancelled)
        return;
    NSmartPtr<NHTTPURLLoader> self(this);
    NSmartPtr<NHTTPResponse> response = m_response;
    NSmartPtr<NData> body(data);
    completed.invokeAll(this, result, response, body);
}
