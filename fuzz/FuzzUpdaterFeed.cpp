// Update feeds: the first item of the first channel that has one, with its enclosure's attributes.
#include "app/updater/NUpdater.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NUpdaterFeedItem item;
    const int32_t result = NUpdaterParseFeed(data, size, item);
    ZV_FUZZ_CHECK(result == 0 || result == kNUpdaterErrorFeedXML || result == kNUpdaterErrorNoItem);
    if (result != 0)
        return 0;
    // Every element name is there once; the enclosure's attributes only with an enclosure.
    for (size_t i = 0; i < item.elements.size(); ++i)
        for (size_t j = i + 1; j < item.elements.size(); ++j)
            ZV_FUZZ_CHECK(item.elements[i].first != item.elements[j].first);
    ZV_FUZZ_CHECK(item.hasEnclosure || item.enclosure.empty());
    ZV_FUZZ_CHECK(item.hasEnclosure == (item.element("enclosure") != nullptr));
    return 0;
}
