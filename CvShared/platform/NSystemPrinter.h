// Raw printing on the machine's print destinations: list them, and send one document of bytes to one.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"

class NMutableArray;

// One destination; its two fields are read directly.
class NSystemPrinterInfo final : public NObject {
    N_CLASS_NAME(NSystemPrinterInfo)
public:
    N_QUERY_INTERFACE(NObject)

    NSystemPrinterInfo(NString* printerName, bool isDefaultPrinter)
        : name(printerName)
        , isDefault(isDefaultPrinter)
    {
    }

    NSmartPtr<NString> name;
    bool isDefault = false;
};

class NSystemPrinterEnumerator : public NObject {
    N_CLASS_NAME(NSystemPrinterEnumerator)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NSystemPrinterEnumerator> create();

    // The plain destinations (no instances), in the print system's order; empty without a print system.
    virtual NSmartPtr<NMutableArray> printers() = 0;
};

// Calling order: start once, write any number of times, close once (releasing the job closes it too).
class NSystemPrinterJob : public NObject {
    N_CLASS_NAME(NSystemPrinterJob)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NSystemPrinterJob> create();

    // Fails when the connection or the job cannot be made, or the print system refuses the document.
    virtual NResult start(const NString* title, const NString* printerName) = 0;
    // The MIME type of the document that the next start announces; raw bytes (application/octet-stream) unless set.
    virtual void setDocumentFormat(const char* mimeType) { (void)mimeType; }
    // The HTTP status of the write: 100 (continue) while the transfer goes on.
    virtual int32_t write(const void* bytes, int32_t size) = 0;
    // Ends the document and the connection; nothing without an open job.
    virtual void close() = 0;
    // Abandons an open job instead of printing it; nothing without an open job.
    virtual void cancel() = 0;
};
