// Region unions and intersections differentially against a per-pixel set: each 5 bytes are one step (bit 0 of the
// first: intersect, else union; then x1, y1, x2, y2 on a 64-pixel grid); the last byte, when odd, unites every
// step's rectangle once more in one batched call.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/Region16.h"

namespace {

constexpr int kSide = 64;

std::vector<bool> pixels(const Region16& region)
{
    std::vector<bool> set(kSide * kSide);
    uint32_t count = 0;
    const Rect16* r = region16_rects(&region, &count);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            // Band order: by top, then left; rectangles of a band share their edges.
            ZV_FUZZ_CHECK(r[i].top > r[i - 1].top || (r[i].top == r[i - 1].top && r[i].left >= r[i - 1].right));
            if (r[i].top == r[i - 1].top)
                ZV_FUZZ_CHECK(r[i].bottom == r[i - 1].bottom);
            else
                ZV_FUZZ_CHECK(r[i].top >= r[i - 1].bottom);
        }
        for (int y = r[i].top; y < r[i].bottom && y < kSide; ++y)
            for (int x = r[i].left; x < r[i].right && x < kSide; ++x) {
                ZV_FUZZ_CHECK(!set[y * kSide + x]);
                set[y * kSide + x] = true;
            }
    }
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Region16 region, batch;
    region16_init(&region);
    region16_init(&batch);
    std::vector<bool> model(kSide * kSide);
    std::vector<Rect16> united;
    for (size_t i = 0; i + 5 <= size; i += 5) {
        Rect16 r { uint16_t(data[i + 1] % (kSide + 1)), uint16_t(data[i + 2] % (kSide + 1)),
            uint16_t(data[i + 3] % (kSide + 1)), uint16_t(data[i + 4] % (kSide + 1)) };
        if (r.left >= r.right || r.top >= r.bottom)
            continue; // empty rectangles are not part of the model
        const bool intersect = data[i] & 1;
        if (intersect) {
            ZV_FUZZ_CHECK(region16_intersect_rect(&region, &region, &r));
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
                        model[y * kSide + x] = false;
            united.clear();
            ZV_FUZZ_CHECK(region16_copy(&batch, &region));
        } else {
            ZV_FUZZ_CHECK(region16_union_rect(&region, &region, &r));
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    model[y * kSide + x] = true;
            united.push_back(r);
        }
        ZV_FUZZ_CHECK(pixels(region) == model);
    }
    if (size > 0 && (data[size - 1] & 1)) {
        ZV_FUZZ_CHECK(region16_union_rects(&batch, &batch, united.data(), uint32_t(united.size())));
        ZV_FUZZ_CHECK(pixels(batch) == model);
    }
    region16_uninit(&region);
    region16_uninit(&batch);
    return 0;
}
