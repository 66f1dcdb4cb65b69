// The two drag payloads of the server list and the sidebar, read from arbitrary bytes: a decoded group row writes a
// payload that decodes to the same row, and the computers' payload yields only non-empty uids.
#include "CvShared/core/NData.h"
#include "app/serverlistui/ZVScannersPayload.h"
#include "app/serverlistui/ZVServersPayload.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NData> bytes = NData::dataWithBytes(data, size);
    ZVSidebarScannerRow row;
    if (ZVDecodeScannerRowPayload(bytes, row)) {
        ZV_FUZZ_CHECK(!row.scannerUid.empty());
        NSmartPtr<NData> written = ZVEncodeScannerRowPayload(row);
        ZV_FUZZ_CHECK(written != nullptr);
        ZVSidebarScannerRow again;
        ZV_FUZZ_CHECK(ZVDecodeScannerRowPayload(written, again));
        ZV_FUZZ_CHECK(again == row);
    }
    std::string category;
    std::vector<std::string> uids;
    if (ZVDecodeServersPayload(bytes, category, uids)) {
        for (const std::string& uid : uids)
            ZV_FUZZ_CHECK(!uid.empty());
    }
    return 0;
}
