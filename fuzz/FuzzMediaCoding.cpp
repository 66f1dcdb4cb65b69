// The media coded forms a peer sends inside SOUND and VIDEO messages: media types, samples, window lists and
// rectangle lists. The first byte picks the form; what decodes is written again and must read back the same.
#include <cmath>
#include <string>

#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "media/NSampleWindowInfo.h"

namespace {

int32_t decode(MDataCoding* object, const void* bytes, uint64_t length)
{
    NBinaryDecoder decoder;
    if (int32_t result = decoder.scanFields(bytes, length); result < 0)
        return result;
    return object->decodeWithDecoder(&decoder);
}

// Writes the object and reads it into a fresh one; the caller compares.
template <class T> NSmartPtr<T> again(T* object)
{
    auto encoder = nMake<NBinaryEncoder>();
    if (object->encodeWithEncoder(encoder) < 0)
        return nullptr;
    auto copy = nMake<T>();
    ZV_FUZZ_CHECK(decode(copy, encoder->buffer()->bytes(), encoder->buffer()->length()) == 0);
    return copy;
}

void type(const uint8_t* data, size_t size)
{
    auto decoded = nMake<NMediaType>();
    if (decode(decoded, data, size) < 0)
        return;
    (void)decoded->description();
    (void)decoded->sampleSize();
    (void)decoded->isCompatible(decoded);
    NSmartPtr<NMediaType> copy = again(decoded.get());
    if (!copy)
        return;
    ZV_FUZZ_CHECK(copy->kind() == decoded->kind() && copy->subtype() == decoded->subtype());
    ZV_FUZZ_CHECK(copy->attributes()->count() == decoded->attributes()->count());
    NDictionaryIterator iterator(decoded->attributes(), true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        NSmartPtr<NObject> other = copy->attributes()->objectForKey(key);
        auto* a = queryInterfaceAs<NNumber>(value);
        auto* b = queryInterfaceAs<NNumber>(other);
        // A NaN equals no number, itself included.
        const bool bothNaN = a && b && std::isnan(a->doubleValue()) && std::isnan(b->doubleValue());
        // The coder writes text up to its first NUL character; such text comes back cut there.
        auto* text = queryInterfaceAs<NString>(value);
        const bool hasNul = text && text->stdString().find('\0') != std::string::npos;
        ZV_FUZZ_CHECK(bothNaN || hasNul || NObjectEquals(value, other));
    }
}

void sample(const uint8_t* data, size_t size)
{
    auto decoded = nMake<NMediaSample>();
    if (decode(decoded, data, size) < 0)
        return;
    (void)decoded->description();
    NSmartPtr<NMediaSample> copy = again(decoded.get());
    if (!copy)
        return;
    ZV_FUZZ_CHECK(copy->flags() == decoded->flags());
    ZV_FUZZ_CHECK(copy->buffer()->length() == decoded->buffer()->length());
    ZV_FUZZ_CHECK(bool(copy->attachments()) == bool(decoded->attachments()));
}

void windows(const uint8_t* data, size_t size)
{
    auto decoded = nMake<NSampleWindowList>();
    if (decode(decoded, data, size) < 0)
        return;
    NSmartPtr<NSampleWindowList> copy = again(decoded.get());
    ZV_FUZZ_CHECK(copy && copy->windows->count() == decoded->windows->count());
}

void rects(const uint8_t* data, size_t size)
{
    auto decoded = nMake<NSampleInfoRects>();
    if (decode(decoded, data, size) < 0)
        return;
    (void)decoded->description();
    NSmartPtr<NSampleInfoRects> copy = again(decoded.get());
    ZV_FUZZ_CHECK(copy && copy->rects()->count == decoded->rects()->count);
    if (decoded->rects()->count != 0)
        ZV_FUZZ_CHECK(
            std::memcmp(copy->rects()->items, decoded->rects()->items, decoded->rects()->count * sizeof(NIntRect))
            == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 4) {
    case 0:
        type(data + 1, size - 1);
        break;
    case 1:
        sample(data + 1, size - 1);
        break;
    case 2:
        windows(data + 1, size - 1);
        break;
    default:
        rects(data + 1, size - 1);
        break;
    }
    return 0;
}
