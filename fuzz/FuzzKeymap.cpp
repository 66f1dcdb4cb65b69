// Text typed into the remote computer as key strokes (pasted text, a shortcut's name from a stored
// mapping) and the layout name the remote reports. The first byte chooses the remote platform; the
// rest is the layout name, a NUL, and the text. Every sequence found is an array of keysym numbers or
// an array of such chords.
#include <algorithm>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "session/ZVKeymap.h"

namespace {

bool isChord(const NArray* chord)
{
    if (chord == nullptr || chord->count() == 0)
        return false;
    for (uint64_t i = 0; i < chord->count(); ++i) {
        if (queryInterfaceAs<NNumber>(chord->rawObjectAtIndex(i)) == nullptr)
            return false;
    }
    return true;
}

bool isSequence(const NArray* sequence)
{
    if (isChord(sequence))
        return true;
    if (sequence == nullptr || sequence->count() == 0)
        return false;
    for (uint64_t i = 0; i < sequence->count(); ++i) {
        if (!isChord(queryInterfaceAs<NArray>(sequence->rawObjectAtIndex(i))))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    int32_t platform = (input.takeByte() & 1) != 0 ? kZVKeymapPlatformWindows : kZVKeymapPlatformMac;
    const uint8_t* end = input.bytes + input.length;
    const uint8_t* separator = std::find(input.bytes, end, uint8_t(0));
    NSmartPtr<NString> layout
        = NString::stringWithBytes(input.bytes, size_t(separator - input.bytes), kNStringEncodingUTF8);
    const uint8_t* textStart = separator == end ? end : separator + 1;
    NSmartPtr<NString> text = NString::stringWithBytes(textStart, size_t(end - textStart), kNStringEncodingUTF8);
    if (text == nullptr)
        return 0;

    static NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    ZV_FUZZ_CHECK(keymap != nullptr);
    if (NSmartPtr<NArray> sequences = keymap->sequencesForText(text, layout, platform)) {
        ZV_FUZZ_CHECK(sequences->count() <= text->length());
        for (uint64_t i = 0; i < sequences->count(); ++i)
            ZV_FUZZ_CHECK(isSequence(queryInterfaceAs<NArray>(sequences->rawObjectAtIndex(i))));
    }
    if (NSmartPtr<NArray> sequence = keymap->sequenceForName(text, layout, platform))
        ZV_FUZZ_CHECK(isSequence(sequence));
    if (NSmartPtr<NArray> entry = keymap->entryForName(text, platform))
        ZV_FUZZ_CHECK(isSequence(entry));
    (void)keymap->layoutTable(layout);
    return 0;
}
