#include "rdp/core/graphics.h"

#include <cstdlib>
#include <cstring>

RdpBitmapBase::~RdpBitmapBase()
{
    std::free(data);
}

void RdpBitmapBase::setRectangle(uint32_t l, uint32_t t, uint32_t r, uint32_t b)
{
    left = l;
    top = t;
    right = r;
    bottom = b;
}

void RdpBitmapBase::setDimensions(uint32_t w, uint32_t h)
{
    width = w;
    height = h;
}

RdpGlyphBase::~RdpGlyphBase()
{
    std::free(aj);
}

namespace {

bool copyMask(uint8_t*& target, uint32_t& targetLength, const uint8_t* bytes, uint32_t byteCount)
{
    if (bytes == nullptr || byteCount == 0)
        return true;
    auto* copy = static_cast<uint8_t*>(std::malloc(byteCount));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, bytes, byteCount);
    std::free(target);
    target = copy;
    targetLength = byteCount;
    return true;
}

} // namespace

bool RdpPointerRecord::setXorMask(const uint8_t* bytes, uint32_t byteCount)
{
    return copyMask(xorMaskData, lengthXorMask, bytes, byteCount);
}

bool RdpPointerRecord::setAndMask(const uint8_t* bytes, uint32_t byteCount)
{
    return copyMask(andMaskData, lengthAndMask, bytes, byteCount);
}

void RdpPointerRecord::release()
{
    std::free(xorMaskData);
    std::free(andMaskData);
    xorMaskData = andMaskData = nullptr;
    lengthXorMask = lengthAndMask = 0;
}
