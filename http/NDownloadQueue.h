// Downloads a list of URLs one after another, each into a file or into memory, and tells a delegate
// about the progress, the end and the failure of each. Every redirect is followed (at most 20, never
// from https to http); any final status outside 200-206 is a failure.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NFileHandle.h"
#include "http/NHTTPConnection.h"

class NDownloadQueue;
class NDownloadQueueItem;

class MDownloadQueueDelegate : public virtual MObject {
    N_CLASS_NAME(MDownloadQueueDelegate)
public:
    virtual void downloadQueueDidReceiveData(NDownloadQueue* queue, NDownloadQueueItem* item) = 0;
    // The file is closed by then.
    virtual void downloadQueueDidFinish(NDownloadQueue* queue, NDownloadQueueItem* item) = 0;
    virtual void downloadQueueDidFail(NDownloadQueue* queue, NDownloadQueueItem* item, int32_t result) = 0;
};

class NDownloadQueueItem final : public NObject {
    N_CLASS_NAME(NDownloadQueueItem)
public:
    N_QUERY_INTERFACE(NObject)

    // Into the file at path (opened on the first data).
    NDownloadQueueItem(NString* url, NString* path, NObject* context);
    // Into memory.
    NDownloadQueueItem(NString* url, NObject* context);

    NSmartPtr<NString> url() const { return m_url; }
    NSmartPtr<NObject> context() const { return m_context; }
    NSmartPtr<NHTTPResponse> response() const { return m_response; }
    uint64_t bytesReceived() const { return m_bytesReceived; }
    NSmartPtr<NString> path() const { return m_path; }
    NSmartPtr<NMutableData> data() const { return m_data; }
    // The announced body size, 64-bit; -1 before a response or without a usable "Content-Length".
    int64_t expectedLength() const;

    // Used by the queue.
    int32_t appendData(const NData* data);
    void closeFile();
    void discardFile();
    void setResponse(NHTTPResponse* response) { m_response = response; }
    void setDelegate(MDownloadQueueDelegate* delegate) { m_delegate = delegate; }
    MDownloadQueueDelegate* delegate() const { return m_delegate; }

protected:
    ~NDownloadQueueItem() override;

private:
    NSmartPtr<NString> m_url;
    NSmartPtr<NObject> m_context;
    NSmartPtr<NHTTPResponse> m_response;
    MDownloadQueueDelegate* m_delegate = nullptr; // not retained: the owner keeps it alive
    uint64_t m_bytesReceived = 0;
    NSmartPtr<NString> m_path;
    NSmartPtr<NFileHandle> m_file;
    NSmartPtr<NMutableData> m_data;
};

// Used on the main thread; its owner calls cancelAll before releasing it.
class NDownloadQueue final : public NObject {
    N_CLASS_NAME(NDownloadQueue)
public:
    N_QUERY_INTERFACE(NObject)

    NDownloadQueue() = default;

    void setCookieManager(NHTTPCookieManager* manager) { m_cookieManager = manager; }
    // The flags given to NHTTPConnection::create for each download.
    void setConnectionFlags(uint32_t flags) { m_flags = flags; }
    void addItem(NDownloadQueueItem* item, MDownloadQueueDelegate* delegate);
    // The running item's partial file is deleted; no delegate call either way.
    void cancelItem(NDownloadQueueItem* item);
    void cancelAll();
    uint64_t count() const { return m_items->count(); }

    void didReceiveResponse(NHTTPConnection* connection, NHTTPResponse* response);
    void didReceiveData(NHTTPConnection* connection, NData* data);
    void didFinishLoading(NHTTPConnection* connection);
    void didFailWithError(NHTTPConnection* connection, NError* error);

protected:
    ~NDownloadQueue() override;

private:
    void startNext();
    NDownloadQueueItem* running() const;
    void endRunning(int32_t result);
    void dropConnection();
    NSmartPtr<NHTTPRequest> willSendRequest(NMutableHTTPRequest* proposed);

    NSmartPtr<NMutableArray> m_items = NMutableArray::array();
    NSmartPtr<NHTTPCookieManager> m_cookieManager;
    NSmartPtr<NHTTPConnection> m_connection;
    bool m_busy = false;
    uint32_t m_flags = 0;
    int m_redirects = 0;
    // The URL of the running download's current hop.
    NSmartPtr<NURL> m_currentURL;
};
