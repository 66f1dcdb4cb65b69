// A remote print job's document: whatever the bytes, reading the title ends, and a document poppler cannot open
// gives no title.
#include "CvShared/core/NData.h"
#include "app/sessionwindow/print/ZVViewerPrintJobs.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NData> document = NData::dataWithBytes(data, size);
    std::string title = "unset";
    const bool readable = ZVViewerPrintJobs::readDocumentTitle(document, title);
    ZV_FUZZ_CHECK(readable || title.empty());
    ZV_FUZZ_CHECK(!readable || size > 0);
    return 0;
}
