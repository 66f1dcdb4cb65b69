// Apple ScrapData from Apple Screen Sharing servers (clipboard and drag data). What was read is written and read
// again: the same types (private ones under fresh names) with the same data.
#include "CvShared/core/NData.h"
#include "clipboard/ZVClipboard.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto clipboard = nMake<ZVClipboard>();
    ZV_FUZZ_CHECK(clipboard->setAppleScrapData(NData::dataWithBytes(data, size)) == 0);
    auto written = clipboard->appleScrapData();
    auto again = nMake<ZVClipboard>();
    ZV_FUZZ_CHECK(again->setAppleScrapData(written) == 0);
    auto types = clipboard->types(), typesAgain = again->types();
    ZV_FUZZ_CHECK(types->count() == typesAgain->count());
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto type = types->objectAtIndex(i).as<NString>(), typeAgain = typesAgain->objectAtIndex(i).as<NString>();
        if (type->hasPrefix(NSTR("dyn.")))
            ZV_FUZZ_CHECK(typeAgain->hasPrefix(NSTR("dyn.zv-")));
        else
            ZV_FUZZ_CHECK(NObjectEquals(type, typeAgain));
        auto bytes = clipboard->dataForType(type), bytesAgain = again->dataForType(typeAgain);
        ZV_FUZZ_CHECK((bytes ? bytes->length() : 0) == (bytesAgain ? bytesAgain->length() : 0));
        ZV_FUZZ_CHECK(!bytes || !bytesAgain || NObjectEquals(bytes, bytesAgain));
    }
    return 0;
}
