// Printing through libcups: the document goes to the destination unchanged, typed application/octet-stream.
// libcups and what it brings (GnuTLS, Kerberos, Avahi) are loaded at the first use: most processes never print,
// and loading them at start costs every process several milliseconds.
#include <cups/cups.h>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NDLL.h"
#include "CvShared/platform/NSystemPrinter.h"

namespace {

// The libcups functions used here.
struct CUPSLibrary {
    // The type comes from the header's prototype. decltype does not evaluate its operand, so
    // naming the function here puts no link-time reference to libcups into the binary.
    decltype(&::cupsGetDests) getDests = nullptr;
    decltype(&::cupsFreeDests) freeDests = nullptr;
    decltype(&::cupsServer) server = nullptr;
    decltype(&::ippPort) port = nullptr;
    decltype(&::cupsEncryption) encryption = nullptr;
    decltype(&::httpConnect2) connect = nullptr;
    decltype(&::httpClose) close = nullptr;
    decltype(&::cupsLastErrorString) lastErrorString = nullptr;
    decltype(&::cupsCreateJob) createJob = nullptr;
    decltype(&::cupsStartDocument) startDocument = nullptr;
    decltype(&::cupsCancelJob2) cancelJob = nullptr;
    decltype(&::cupsWriteRequestData) writeRequestData = nullptr;
    decltype(&::cupsFinishDocument) finishDocument = nullptr;

    static constexpr const char* kFile = "libcups.so.2";

    // True means every member is set; the first missing symbol ends the chain and leaves the later
    // members null. A new member needs its lookup added here, because the code below calls through
    // the members without testing them.
    bool load(const NDLL* dll)
    {
        return dll->functionWithName(&getDests, "cupsGetDests") && dll->functionWithName(&freeDests, "cupsFreeDests")
            && dll->functionWithName(&server, "cupsServer") && dll->functionWithName(&port, "ippPort")
            && dll->functionWithName(&encryption, "cupsEncryption") && dll->functionWithName(&connect, "httpConnect2")
            && dll->functionWithName(&close, "httpClose")
            && dll->functionWithName(&lastErrorString, "cupsLastErrorString")
            && dll->functionWithName(&createJob, "cupsCreateJob")
            && dll->functionWithName(&startDocument, "cupsStartDocument")
            && dll->functionWithName(&cancelJob, "cupsCancelJob2")
            && dll->functionWithName(&writeRequestData, "cupsWriteRequestData")
            && dll->functionWithName(&finishDocument, "cupsFinishDocument");
    }
};

class NSystemPrinterEnumeratorCUPS final : public NSystemPrinterEnumerator {
    N_CLASS_NAME(NSystemPrinterEnumeratorCUPS)
public:
    N_QUERY_INTERFACE(NSystemPrinterEnumerator)

    NSmartPtr<NMutableArray> printers() override
    {
        NSmartPtr<NMutableArray> result = NMutableArray::array();
        // When no table comes back the caller gets an empty array, not null, the same answer as on
        // a system without printers.
        const CUPSLibrary* cups = NDLL::sharedTable<CUPSLibrary>();
        if (cups == nullptr)
            return result;
        cups_dest_t* destinations = nullptr;
        const int count = cups->getDests(&destinations);
        for (int i = 0; i < count; ++i) {
            const cups_dest_t& destination = destinations[i];
            // An instance is a saved set of options for a queue, listed as an entry of its own: of
            // "office" and "office/draft" only "office" is added, so the queue is not repeated.
            if (destination.instance != nullptr)
                continue;
            result->addObject(nMake<NSystemPrinterInfo>(
                NString::stringWithUTF8String(destination.name), destination.is_default != 0));
        }
        // The full count goes back, skipped instances included, since the library releases that
        // many entries.
        cups->freeDests(count, destinations);
        return result;
    }
};

// Handles one job at a time over one connection. Between calls m_connection is non-null only while
// a document is open: start drops it on each failure, and close and cancel clear it. That is why
// write, close and cancel can test it alone.
class NSystemPrinterJobCUPS final : public NSystemPrinterJob {
    N_CLASS_NAME(NSystemPrinterJobCUPS)
public:
    N_QUERY_INTERFACE(NSystemPrinterJob)

    ~NSystemPrinterJobCUPS() override { close(); }

    NResult start(const NString* title, const NString* printerName) override
    {
        // Finishes a document still open from an earlier start. This has to come before the names
        // change, because close finishes it under the old m_printerName.
        close();
        m_title = NString::stringWithStdString(title != nullptr ? title->stdString() : std::string());
        // Null becomes an empty string, so the later UTF8String calls have an object. The name is
        // kept because close and cancel need it after start has returned.
        m_printerName = NString::stringWithStdString(printerName != nullptr ? printerName->stdString() : std::string());
        m_cups = NDLL::sharedTable<CUPSLibrary>();
        if (m_cups == nullptr)
            return NResult(kNResultFail);
        // The null address list leaves the lookup of the server to libcups, AF_UNSPEC admits IPv4
        // and IPv6, 1 asks for a blocking connection and 30000 is the timeout in milliseconds, so
        // the caller can be held here for about half a minute.
        m_connection = m_cups->connect(
            m_cups->server(), m_cups->port(), nullptr, AF_UNSPEC, m_cups->encryption(), 1, 30000, nullptr);
        if (m_connection == nullptr) {
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "httpConnectEncrypt: %s", m_cups->lastErrorString());
            return NResult(kNResultFail);
        }
        m_jobId = m_cups->createJob(m_connection, m_printerName->UTF8String(), m_title->UTF8String(), 0, nullptr);
        if (m_jobId == 0) {
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsCreateJob: %s", m_cups->lastErrorString());
            dropConnection();
            return NResult(kNResultFail);
        }
        // Anything but "continue" means the document will not be taken: cancel the job instead of claiming success.
        const http_status_t status = m_cups->startDocument(
            m_connection, m_printerName->UTF8String(), m_jobId, m_title->UTF8String(), m_format.c_str(), 1);
        if (status != HTTP_STATUS_CONTINUE) {
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsStartDocument: %s", m_cups->lastErrorString());
            m_cups->cancelJob(m_connection, m_printerName->UTF8String(), m_jobId, 0);
            dropConnection();
            return NResult(kNResultFail);
        }
        return NResult();
    }

    // The result is an HTTP status, not a byte count: HTTP_STATUS_CONTINUE (100) when libcups took
    // the data, HTTP_STATUS_ERROR (-1) when no document is open or the arguments are refused. Null
    // bytes with size 0 pass the check.
    int32_t write(const void* bytes, int32_t size) override
    {
        NLog("NSystemPrinterCUPS", this, kNLogDebug, "writing data of %d size", size);
        if (m_connection == nullptr || size < 0 || (bytes == nullptr && size > 0))
            return HTTP_STATUS_ERROR;
        return m_cups->writeRequestData(m_connection, static_cast<const char*>(bytes), static_cast<size_t>(size));
    }

    void close() override
    {
        if (m_connection == nullptr)
            return;
        NLog("NSystemPrinterCUPS", this, kNLogDebug, "closing");
        const ipp_status_t status = m_cups->finishDocument(m_connection, m_printerName->UTF8String());
        // The successful IPP statuses run from 0 to this one, 7: status 1 (attributes ignored or
        // substituted) passes quietly, 0x0406 (not found) is logged.
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
            NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsFinishDocument: %s", m_cups->lastErrorString());
        dropConnection();
    }

    // Takes effect at the next start, which passes it to startDocument; a document already open
    // keeps its type.
    void setDocumentFormat(const char* mimeType) override
    {
        m_format = mimeType != nullptr ? mimeType : "application/octet-stream";
    }

    void cancel() override
    {
        if (m_connection == nullptr)
            return;
        NLog("NSystemPrinterCUPS", this, kNLogDebug, "cancelling job %d", m_jobId);
        // The document's transfer is cut off with its connection; the cancel goes over a connection of its own.
        m_cups->close(m_connection);
        // With the pointer null, a later close or the destructor returns at once and does not try
        // to finish the cancelled document.
        m_connection = nullptr;
        if (http_t* other = m_cups->connect(
                m_cups->server(), m_cups->port(), nullptr, AF_UNSPEC, m_cups->encryption(), 1, 30000, nullptr)) {
            if (m_cups->cancelJob(other, m_printerName->UTF8String(), m_jobId, 0) != IPP_STATUS_OK)
                NLog("NSystemPrinterCUPS", this, kNLogWarn, "cupsCancelJob2: %s", m_cups->lastErrorString());
            m_cups->close(other);
        }
        // Cleared last, because the cancel request above still needs the id.
        m_jobId = 0;
    }

private:
    void dropConnection()
    {
        m_jobId = 0;
        m_cups->close(m_connection);
        m_connection = nullptr;
    }

    // Set by start and non-null whenever m_connection is, so write, close and cancel use it
    // without a test.
    const CUPSLibrary* m_cups = nullptr;
    http_t* m_connection = nullptr;
    int m_jobId = 0;
    NSmartPtr<NString> m_title;
    NSmartPtr<NString> m_printerName;
    std::string m_format = "application/octet-stream";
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
