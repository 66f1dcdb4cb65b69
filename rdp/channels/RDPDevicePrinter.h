// Redirected printers: every local print queue offered to the server as a printer, the rendered bytes of each
// server job passed unchanged to the local print system (CUPS) as one job, on the printer's thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/platform/NSystemPrinter.h"
#include "CvShared/text/NString.h"
#include "rdp/channels/RDPDRChannel.h"

class RDPPrinter;

class RDPPrintJob : public NObject {
    N_CLASS_NAME(RDPPrintJob)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void write(const uint8_t* bytes, uint32_t length) = 0;
    virtual void close() = 0;

    uint32_t id = 0; // the FileId given to the server
    RDPPrinter* printer = nullptr; // not retained: the printer holds its current job

protected:
    RDPPrintJob() = default;
    ~RDPPrintJob() override = default;
};

class RDPPrinter : public NObject {
    N_CLASS_NAME(RDPPrinter)
public:
    N_QUERY_INTERFACE(NObject)

    virtual NSmartPtr<RDPPrintJob> createPrintJob(uint32_t jobId) = 0;
    virtual NSmartPtr<RDPPrintJob> findPrintJob(uint32_t jobId) = 0;
    NSmartPtr<NString> description() const override;

    uint32_t id = 0;
    NSmartPtr<NString> name;
    NSmartPtr<NString> driverName;
    bool isDefault = false;

protected:
    RDPPrinter() = default;
    ~RDPPrinter() override = default;
};

class RDPPrinterDriver : public NObject {
    N_CLASS_NAME(RDPPrinterDriver)
public:
    N_QUERY_INTERFACE(NObject)

    // A new array of RDPPrinter.
    virtual NSmartPtr<NMutableArray> printers() = 0;

protected:
    RDPPrinterDriver() = default;
    ~RDPPrinterDriver() override = default;
};

// The CUPS implementations.
class RDPPrintJobMac : public RDPPrintJob {
    N_CLASS_NAME(RDPPrintJobMac)
public:
    N_QUERY_INTERFACE(RDPPrintJob)

    RDPPrintJobMac(RDPPrinter* printer, uint32_t jobId);
    // Creates the CUPS job and starts its document; false when there is no CUPS connection or job.
    bool start();
    void write(const uint8_t* bytes, uint32_t length) override;
    void close() override;
    // Abandons the job unfinished.
    void cancel();
    bool isOpen() const { return m_job != nullptr; }

    // The title of a job started at the given local time.
    static std::string titleFor(const struct tm& local);

protected:
    ~RDPPrintJobMac() override;

private:
    NSmartPtr<NSystemPrinterJob> m_job;
};

class RDPPrinterMac : public RDPPrinter {
    N_CLASS_NAME(RDPPrinterMac)
public:
    N_QUERY_INTERFACE(RDPPrinter)

    RDPPrinterMac(uint32_t printerId, NString* printerName, bool isDefaultPrinter);
    NSmartPtr<RDPPrintJob> createPrintJob(uint32_t jobId) override;
    NSmartPtr<RDPPrintJob> findPrintJob(uint32_t jobId) override;

protected:
    ~RDPPrinterMac() override;

private:
    NSmartPtr<RDPPrintJobMac> m_currentJob;
};

class RDPPrinterDriverMac : public RDPPrinterDriver {
    N_CLASS_NAME(RDPPrinterDriverMac)
public:
    N_QUERY_INTERFACE(RDPPrinterDriver)

    RDPPrinterDriverMac() = default;
    NSmartPtr<NMutableArray> printers() override;

protected:
    ~RDPPrinterDriverMac() override = default;
};

class RDPDevicePrinter : public RDPDevice {
    N_CLASS_NAME(RDPDevicePrinter)
public:
    N_QUERY_INTERFACE(RDPDevice)

    RDPDevicePrinter() = default;
    void setPrinter(RDPPrinter* printer) { m_printer = printer; }
    RDPPrinter* printer() const { return m_printer.get(); }
    void start() override;

protected:
    ~RDPDevicePrinter() override;
    void processIRP(RDPIRP* irp) override;

private:
    NSmartPtr<RDPPrinter> m_printer;
};
