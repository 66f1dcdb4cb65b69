#include "rdp/channels/RDPDevicePrinter.h"

#include <cstdio>
#include <ctime>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "RDPDRChannel";
constexpr const char* kCupsTag = "RDPPrinterMac";
// The driver the server renders with: its output is PostScript that any CUPS queue takes.
constexpr const char* kDriverName = "MS Publisher Imagesetter";

} // namespace

NSmartPtr<NString> RDPPrinter::description() const
{
    return NString::stringWithFormat(NSTR("<RDPPrinter: id [%d] name [%N] driver [%N] isDefault [%d]"), id,
        static_cast<const NObject*>(name.get()), static_cast<const NObject*>(driverName.get()), int(isDefault));
}

// ---- RDPPrintJobMac ----

RDPPrintJobMac::RDPPrintJobMac(RDPPrinter* owner, uint32_t jobId)
{
    id = jobId;
    printer = owner;
}

RDPPrintJobMac::~RDPPrintJobMac()
{
    // A job given up without its close is cancelled, never printed half.
    cancel();
}

std::string RDPPrintJobMac::titleFor(const struct tm& local)
{
    char title[100];
    std::snprintf(title, sizeof title, "Zevolan Print Job %d%02d%02d%02d%02d%02d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return title;
}

bool RDPPrintJobMac::start()
{
    const time_t now = std::time(nullptr);
    struct tm local { };
    ::localtime_r(&now, &local);
    const std::string title = titleFor(local);
    NSmartPtr<NSystemPrinterJob> job = NSystemPrinterJob::create();
    if (!job || job->start(NString::stringWithUTF8String(title.c_str()).get(), printer->name.get()).m_code != 0)
        return false;
    m_job = job;
    return true;
}

void RDPPrintJobMac::write(const uint8_t* bytes, uint32_t length)
{
    NLog(kCupsTag, this, kNLogDebug, "writing data of %d size", length);
    if (m_job)
        m_job->write(bytes, int32_t(length));
}

void RDPPrintJobMac::close()
{
    NLog(kCupsTag, this, kNLogDebug, "closing");
    if (m_job)
        m_job->close();
    m_job = nullptr;
}

void RDPPrintJobMac::cancel()
{
    if (m_job)
        m_job->cancel();
    m_job = nullptr;
}

// ---- RDPPrinterMac ----

RDPPrinterMac::RDPPrinterMac(uint32_t printerId, NString* printerName, bool isDefaultPrinter)
{
    id = printerId;
    name = printerName;
    driverName = NString::stringWithUTF8String(kDriverName);
    isDefault = isDefaultPrinter;
}

RDPPrinterMac::~RDPPrinterMac() = default;

NSmartPtr<RDPPrintJob> RDPPrinterMac::createPrintJob(uint32_t jobId)
{
    NLog(kCupsTag, this, kNLogDebug, "creating print job %d", jobId);
    // The job this one replaces was never closed: it is cancelled rather than left open on the print system.
    if (m_currentJob) {
        m_currentJob->cancel();
        m_currentJob = nullptr;
    }
    auto job = nMake<RDPPrintJobMac>(this, jobId);
    if (!job->start())
        return nullptr;
    m_currentJob = job;
    return job;
}

NSmartPtr<RDPPrintJob> RDPPrinterMac::findPrintJob(uint32_t jobId)
{
    if (m_currentJob && m_currentJob->id == jobId && m_currentJob->isOpen())
        return m_currentJob;
    return nullptr;
}

// ---- RDPPrinterDriverMac ----

NSmartPtr<NMutableArray> RDPPrinterDriverMac::printers()
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    NSmartPtr<NSystemPrinterEnumerator> system = NSystemPrinterEnumerator::create();
    if (!system)
        return result;
    // The enumerator leaves instances out; the plain destinations keep the print system's order.
    NSmartPtr<NMutableArray> destinations = system->printers();
    uint32_t nextId = 1;
    for (uint64_t i = 0; destinations && i < destinations->count(); ++i) {
        NSmartPtr<NSystemPrinterInfo> info = destinations->objectAtIndex(i).as<NSystemPrinterInfo>();
        if (!info || !info->name)
            continue;
        result->addObject(nMake<RDPPrinterMac>(nextId++, info->name.get(), info->isDefault).get());
    }
    return result;
}

// ---- RDPDevicePrinter ----

RDPDevicePrinter::~RDPDevicePrinter()
{
    RDPDevice::stop();
}

void RDPDevicePrinter::start()
{
    if (!m_printer)
        return;
    type = RDPDR_DTYP_PRINT;
    name = NString::stringWithUTF8String(("PRN" + std::to_string(m_printer->id)).c_str());
    const std::string printerName = m_printer->name ? m_printer->name->stdString() : std::string();
    NLog(kTag, this, kNLogDebug, "Printer %s registered", printerName.c_str());
    const std::u16string driver = rdpdr_utf16(m_printer->driverName ? m_printer->driverName->stdString() : "");
    const std::u16string print = rdpdr_utf16(printerName);
    const uint32_t driverLength = uint32_t(driver.size() * 2 + 2), printLength = uint32_t(print.size() * 2 + 2);
    announceData = nMake<wStream>(24 + driverLength + printLength);
    wStream* out = announceData.get();
    out->writeUInt32(m_printer->isDefault ? 2 : 0);
    out->writeUInt32(0); // CodePage
    out->writeUInt32(0); // PnPNameLen
    out->writeUInt32(driverLength);
    out->writeUInt32(printLength);
    out->writeUInt32(0); // CachedFieldsLen
    for (const std::u16string* text : { &driver, &print }) {
        for (char16_t unit : *text)
            out->writeUInt16(uint16_t(unit));
        out->writeUInt16(0);
    }
    // Linux thread names hold 15 characters.
    startThread("RDPDevPrinter");
}

void RDPDevicePrinter::processIRP(RDPIRP* irp)
{
    wStream* out = irp->completionStream.get();
    switch (irp->majorFunction) {
    case IRP_MJ_CREATE: {
        const uint32_t jobId = manager->takeId();
        NSmartPtr<RDPPrintJob> job = m_printer ? m_printer->createPrintJob(jobId) : nullptr;
        out->reserveRemaining(4);
        if (job) {
            NLog(kTag, this, kNLogDebug, "printjob id: %d", jobId);
            out->writeUInt32(jobId);
        } else {
            NLog(kTag, this, kNLogWarn, "error creating print job.");
            irp->ioStatus = STATUS_PRINT_QUEUE_FULL;
            out->writeUInt32(0);
        }
        break;
    }
    case IRP_MJ_CLOSE: {
        NSmartPtr<RDPPrintJob> job = m_printer ? m_printer->findPrintJob(irp->fileId) : nullptr;
        if (job) {
            job->close();
            NLog(kTag, this, kNLogDebug, "printjob id %d closed.", irp->fileId);
        } else {
            NLog(kTag, this, kNLogWarn, "printjob id %d not found.", irp->fileId);
            irp->ioStatus = STATUS_UNSUCCESSFUL;
        }
        out->reserveRemaining(4);
        out->zero(4);
        break;
    }
    case IRP_MJ_WRITE: {
        wStream* in = irp->requestStream.get();
        uint32_t length = 0;
        uint64_t offset = 0;
        const uint8_t* bytes = nullptr;
        if (!in->tryReadFields(length, offset) || !in->trySkip(20) || (bytes = in->tryTake(length)) == nullptr) {
            NLog(kTag, this, kNLogWarn, "short write request dropped");
            irp->discard();
            return;
        }
        NSmartPtr<RDPPrintJob> job = m_printer ? m_printer->findPrintJob(irp->fileId) : nullptr;
        if (job) {
            job->write(bytes, length);
            NLog(kTag, this, kNLogDebug, "printjob id %d written %d bytes.", irp->fileId, length);
        } else {
            NLog(kTag, this, kNLogWarn, "printjob id %d not found.", irp->fileId);
            irp->ioStatus = STATUS_UNSUCCESSFUL;
            length = 0;
        }
        out->reserveRemaining(5);
        out->writeUInt32(length);
        out->writeUInt8(0);
        break;
    }
    case IRP_MJ_DEVICE_CONTROL:
        out->reserveRemaining(4);
        out->writeUInt32(0);
        break;
    default:
        NLog(kTag, this, kNLogWarn, "MajorFunction 0x%X not supported", irp->majorFunction);
        irp->ioStatus = STATUS_NOT_SUPPORTED;
    }
    irp->complete();
}

N_REGISTER_CLASS(RDPDevicePrinter, RDPDevice)
N_REGISTER_CLASS(RDPPrinterDriverMac, RDPPrinterDriver)
