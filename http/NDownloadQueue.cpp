#include "http/NDownloadQueue.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/posix/NFileHandlePosix.h"

namespace {

constexpr const char* kTag = "DownloadQueueItem";

} // namespace

NDownloadQueueItem::NDownloadQueueItem(NString* url, NString* path, NObject* context)
    : m_url(url)
    , m_context(context)
    , m_path(path)
{
}

NDownloadQueueItem::NDownloadQueueItem(NString* url, NObject* context)
    : m_url(url)
    , m_context(context)
    , m_data(NMutableData::data())
{
}

NDownloadQueueItem::~NDownloadQueueItem()
{
    closeFile();
}

int64_t NDownloadQueueItem::expectedLength() const
{
    int64_t length = m_response != nullptr ? m_response->header()->contentLength() : -1;
    return length >= 0 ? length : -1;
}

int32_t NDownloadQueueItem::appendData(const NData* data)
{
    if (m_path == nullptr) {
        m_data->appendData(data);
    } else {
        if (m_file == nullptr) {
            int32_t opened = NFileHandlePosix::openForWriting(m_path, m_file);
            if (opened < 0) {
                m_file = nullptr;
                return opened;
            }
        }
        uint64_t written = 0;
        int32_t result = m_file->write(data->bytes(), data->length(), &written);
        if (result < 0)
            return result;
        if (written < data->length())
            return kNResultFail;
    }
    m_bytesReceived += data->length();
    return kNResultOK;
}

void NDownloadQueueItem::closeFile()
{
    if (m_file == nullptr)
        return;
    m_file->closeFile();
    m_file = nullptr;
}

void NDownloadQueueItem::discardFile()
{
    if (m_file == nullptr)
        return;
    closeFile();
    if (NSmartPtr<NFileManager> files = NFileManager::defaultManager())
        files->removeItemAtPath(m_path);
}

NDownloadQueue::~NDownloadQueue()
{
    cancelAll();
}

NDownloadQueueItem* NDownloadQueue::running() const
{
    return m_items->count() > 0 ? queryInterfaceAs<NDownloadQueueItem>(m_items->rawObjectAtIndex(0)) : nullptr;
}

void NDownloadQueue::addItem(NDownloadQueueItem* item, MDownloadQueueDelegate* delegate)
{
    if (item == nullptr)
        return;
    item->setDelegate(delegate);
    m_items->addObject(item);
    startNext();
}

void NDownloadQueue::dropConnection()
{
    if (m_connection == nullptr)
        return;
    m_connection->cancel();
    m_connection->willSendRequest = nullptr;
    m_connection = nullptr;
}

void NDownloadQueue::startNext()
{
    NSmartPtr<NDownloadQueue> self(this);
    while (m_items->count() > 0 && !m_busy) {
        NSmartPtr<NDownloadQueueItem> item(running());
        NLog(kTag, this, kNLogDebug, "starting [%N].", item->url().get());
        NSmartPtr<NURL> url = NURL::URLWithString(item->url());
        NSmartPtr<NHTTPRequest> request = url != nullptr ? NHTTPRequest::requestWithURL(url) : nullptr;
        NSmartPtr<NHTTPConnection> connection
            = request != nullptr ? NHTTPConnection::create(request, m_flags) : nullptr;
        if (connection == nullptr) {
            m_items->removeObjectAtIndex(0);
            if (MDownloadQueueDelegate* delegate = item->delegate())
                delegate->downloadQueueDidFail(this, item, kNResultHTTPUnexpectedStatus);
            continue;
        }
        dropConnection();
        m_connection = connection;
        m_redirects = 0;
        m_currentURL = url;
        connection->didReceiveResponse.add(this, &NDownloadQueue::didReceiveResponse);
        connection->didReceiveData.add(this, &NDownloadQueue::didReceiveData);
        connection->didFinishLoading.add(this, &NDownloadQueue::didFinishLoading);
        connection->didFailWithError.add(this, &NDownloadQueue::didFailWithError);
        // A raw pointer: dropConnection clears the handler before the queue goes.
        connection->willSendRequest = [this](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse*) {
            return willSendRequest(proposed);
        };
        connection->setCookieManager(m_cookieManager);
        m_busy = true;
        connection->start();
    }
}

NSmartPtr<NHTTPRequest> NDownloadQueue::willSendRequest(NMutableHTTPRequest* proposed)
{
    // An update fetched over https is not to be finished over plain http; a chain that does not end is cut.
    if (proposed == nullptr || ++m_redirects > NHTTPConnection::kMaxRedirects
        || NHTTPConnection::isSecureDowngrade(m_currentURL, proposed->url()))
        return nullptr;
    m_currentURL = proposed->url();
    return NSmartPtr<NHTTPRequest>(proposed);
}

void NDownloadQueue::endRunning(int32_t result)
{
    NSmartPtr<NDownloadQueue> self(this);
    NSmartPtr<NDownloadQueueItem> item(running());
    dropConnection();
    m_items->removeObjectAtIndex(0);
    if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->downloadQueueDidFail(this, item, result);
    m_busy = false;
    startNext();
}

void NDownloadQueue::didReceiveResponse(NHTTPConnection* connection, NHTTPResponse* response)
{
    if (connection != m_connection || running() == nullptr)
        return;
    running()->setResponse(response);
    int32_t status = response->statusCode();
    if (status < 200 || status >= 207)
        endRunning(kNResultHTTPUnexpectedStatus);
}

void NDownloadQueue::didReceiveData(NHTTPConnection* connection, NData* data)
{
    if (connection != m_connection || running() == nullptr)
        return;
    NSmartPtr<NDownloadQueueItem> item(running());
    int32_t result = item->appendData(data);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "failed to write %N, error %s.", item->url().get(), NResultText(result));
        endRunning(kNResultFileIOError);
        return;
    }
    if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->downloadQueueDidReceiveData(this, item);
}

void NDownloadQueue::didFinishLoading(NHTTPConnection* connection)
{
    if (connection != m_connection || running() == nullptr)
        return;
    NSmartPtr<NDownloadQueue> self(this);
    NSmartPtr<NDownloadQueueItem> item(running());
    m_connection->willSendRequest = nullptr;
    m_connection = nullptr;
    m_items->removeObjectAtIndex(0);
    item->closeFile();
    if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->downloadQueueDidFinish(this, item);
    m_busy = false;
    startNext();
}

void NDownloadQueue::didFailWithError(NHTTPConnection* connection, NError* error)
{
    if (connection != m_connection || running() == nullptr)
        return;
    NSmartPtr<NDownloadQueue> self(this);
    NSmartPtr<NDownloadQueueItem> item(running());
    int32_t result = error != nullptr ? error->code() : kNResultFail;
    NLog(kTag, this, kNLogDebug, "failed to download %N, error %s.", item->url().get(), NResultText(result));
    m_connection->willSendRequest = nullptr;
    m_connection = nullptr;
    m_items->removeObjectAtIndex(0);
    if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->downloadQueueDidFail(this, item, result);
    m_busy = false;
    startNext();
}

void NDownloadQueue::cancelItem(NDownloadQueueItem* item)
{
    if (item == nullptr)
        return;
    NSmartPtr<NDownloadQueue> self(this);
    if (item == running()) {
        dropConnection();
        item->discardFile();
        m_items->removeObjectAtIndex(0);
        m_busy = false;
        startNext();
        return;
    }
    m_items->removeObject(item);
}

void NDownloadQueue::cancelAll()
{
    dropConnection();
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        if (auto* item = queryInterfaceAs<NDownloadQueueItem>(m_items->rawObjectAtIndex(i)))
            item->discardFile();
    }
    m_items->removeAllObjects();
    m_busy = false;
}
