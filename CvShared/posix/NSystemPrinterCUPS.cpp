// Printing through libcups: the document goes to the destination unchanged, typed application/octet-stream.
#include <cups/cups.h>

#include "CvShared/NArray.h"
#include "CvShared/NClassFactory.h"
#include "CvShared/NLogger.h"
#include "CvShared/NSystemPrinter.h"

namespace {

class NSystemPrinterEnumeratorCUPS final : public NSystemPrinterEnumerator {
    N_CLASS_NAME(NSystemPrinterEnumeratorCUPS)
public:
    N_QUERY_INTERFACE(NSystemPrinterEnumerator)

    NSmartPtr<NMutableArray> printers() override
    {
        cups_dest_t* destinations = nullptr;
        const int count = cupsGetDests(&destinations);
        NSmartPtr<NMutableArray> result = NMutableArray::array();
        for (int i = 0; i < count; ++i) {
            const cups_dest_t& destination = destinations[i];
            // Instances are option sets saved for a queue; with "lab" and "lab/duplex" listed,
            // only "lab" is added.
            if (destination.instance != nullptr)
                continue;
            result->addObject(nMake<NSystemPrinterInfo>(
                NString::stringWithUTF8String(destination.name), destination.is_default != 0));
        }
        // The count covers the skipped instances too, since the whole array has to be released.
        cupsFreeDests(count, destinations);
        return result;
    }
};

// start opens a connection, creates a job on it and begins its one document; write sends the bytes
// and close finishes it. Outside these calls m_connection is set only while a document is open,
// which is what write and close test.
class NSystemPrinterJobCUPS final : public NSystemPrinterJob {
    N_CLASS_NAME(NSystemPrinterJobCUPS)
public:
    N_QUERY_INTERFACE(NSystemPrinterJob)

    ~NSystemPrinterJobCUPS() override { close(); }

    NResult start(const NString* title, const NString* printerName) override
    {
        // Has to run before the names are replaced: it finishes an open document under the old
        // printer name.
        close();
        m_title = NString::stringWithStdString(title != nullptr ? title->stdString() : std::string());
        m_printerName = NString::stringWithStdString(printerName != nullptr ? printerName->stdString() : std::string());
        // The 1 asks for a blocking connection and 30000 is the timeout in milliseconds, so a
        // server that does not answer can hold the caller for about thirty seconds.
        m_connection = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
        if (m_connection == nullptr) {
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "httpConnectEncrypt: %s", cupsLastErrorString());
            return NResult(kNResultFail);
        }
        m_jobId = cupsCreateJob(m_connection, m_printerName->UTF8String(), m_title->UTF8String(), 0, nullptr);
        // Zero is the failure value of cupsCreateJob. No document was begun, so the connection is
        // dropped directly and not through close, which would try to finish one.
        if (m_jobId == 0) {
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsCreateJob: %s", cupsLastErrorString());
            dropConnection();
            return NResult(kNResultFail);
        }
        // Anything but "continue" means the document will not be taken: cancel the job instead of claiming success.
        const http_status_t status = cupsStartDocument(
            m_connection, m_printerName->UTF8String(), m_jobId, m_title->UTF8String(), "application/octet-stream", 1);
        if (status != HTTP_STATUS_CONTINUE) {
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsStartDocument: %s", cupsLastErrorString());
            cupsCancelJob2(m_connection, m_printerName->UTF8String(), m_jobId, 0);
            dropConnection();
            return NResult(kNResultFail);
        }
        return NResult();
    }

    // Answers an HTTP status: 100 (HTTP_STATUS_CONTINUE) when libcups took the data, -1
    // (HTTP_STATUS_ERROR) when the call is refused here.
    int32_t write(const void* bytes, int32_t size) override
    {
        NLog("NSystemPrinterCUPS", this, kNLogDebug, "writing data of %d size", size);
        if (m_connection == nullptr || size < 0 || (bytes == nullptr && size > 0))
            return HTTP_STATUS_ERROR;
        return cupsWriteRequestData(m_connection, static_cast<const char*>(bytes), static_cast<size_t>(size));
    }

    void close() override
    {
        if (m_connection == nullptr)
            return;
        NLog("NSystemPrinterCUPS", this, kNLogDebug, "closing");
        const ipp_status_t status = cupsFinishDocument(m_connection, m_printerName->UTF8String());
        // IPP success codes run from 0 to this one, 7; only higher values, such as 0x0400 for a
        // bad request, are logged. The connection is dropped either way.
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsFinishDocument: %s", cupsLastErrorString());
        dropConnection();
    }

private:
    // Needs a non-null connection. Clearing the pointer makes a second close, or the destructor
    // after a close, do nothing.
    void dropConnection()
    {
        m_jobId = 0;
        httpClose(m_connection);
        m_connection = nullptr;
    }

    http_t* m_connection = nullptr;
    int m_jobId = 0;
    NSmartPtr<NString> m_title;
    NSmartPtr<NString> m_printerName;
};

} // namespace

NSmartPtr<NSystemPrinterEnumerator> NSystemPrinterEnumerator::create()
{
    return NClassFactory::create<NSystemPrinterEnumerator>();
}

NSmartPtr<NSystemPrinterJob> NSystemPrinterJob::create()
{
    return NClassFactory::create<NSystemPrinterJob>();
}

N_REGISTER_CLASS(NSystemPrinterEnumeratorCUPS, NSystemPrinterEnumerator)
N_REGISTER_CLASS(NSystemPrinterJobCUPS, NSystemPrinterJob)
