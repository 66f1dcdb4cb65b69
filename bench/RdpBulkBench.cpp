// MPPC-64K decompression of 64 MiB of text cut into 16 KiB update payloads (compressed once by the tests' MPPC
// encoder, one history as a server keeps it) against zlib's inflate of the same plain bytes deflated at level 6,
// in the same run: output bytes per second, goal at least 0.7x of zlib. Also the order parser over a stream of
// the orders xrdp draws its login screen with (OpaqueRect, PatBlt, MemBlt, GlyphIndex, Cache Glyph), orders
// per second reported.
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "rdp/codec/Bulk.h"
#include "rdp/core/update.h"
#include "tests/rdp/MppcEncoder.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kPdu = 16384;

struct Corpus {
    std::vector<uint8_t> plain;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets; // flags, bytes
    std::vector<uint8_t> deflated;
    Corpus()
    {
        std::mt19937 random(11);
        static const char* const kWords[] = { "the", "session", "window", "update", "bitmap", "order", "glyph", "cache",
            "pointer", "remote", "desktop", "protocol", "channel", "compression", "history" };
        std::string text;
        while (text.size() < kTotal) {
            text += kWords[random() % 15];
            text += (random() % 11 == 0) ? ".\n" : " ";
            if (random() % 97 == 0)
                text += std::to_string(random());
        }
        plain.assign(text.begin(), text.begin() + kTotal);
        MppcTestEncoder encoder(true);
        for (size_t at = 0; at < plain.size(); at += kPdu) {
            uint32_t flags = 0;
            auto bytes = encoder.compress(plain.data() + at, std::min(kPdu, plain.size() - at), flags);
            packets.emplace_back(flags, std::move(bytes));
        }
        uLongf length = compressBound(uLong(plain.size()));
        deflated.resize(length);
        compress2(deflated.data(), &length, plain.data(), uLong(plain.size()), 6);
        deflated.resize(length);
    }
};

const Corpus& corpus()
{
    static const Corpus c;
    return c;
}

void BM_Mppc64KOurs(benchmark::State& state)
{
    const Corpus& c = corpus();
    BulkDecompressor dec {};
    bulk_decompressor_init(&dec);
    for (auto _ : state) {
        size_t produced = 0;
        for (const auto& [flags, bytes] : c.packets) {
            uint32_t offset = 0, length = 0;
            if (!mppc_decompress_by_type(&dec, bytes.data(), int(bytes.size()), flags, &offset, &length)) {
                state.SkipWithError("decompression failed");
                break;
            }
            produced += length;
        }
        benchmark::DoNotOptimize(produced);
    }
    bulk_decompressor_free(&dec);
    state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void BM_ZlibInflate(benchmark::State& state)
{
    const Corpus& c = corpus();
    std::vector<uint8_t> out(kTotal);
    for (auto _ : state) {
        uLongf length = uLongf(out.size());
        if (uncompress(out.data(), &length, c.deflated.data(), uLong(c.deflated.size())) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void BM_OrderParser(benchmark::State& state)
{
    // One screen's worth of the login screen's orders, repeated.
    std::vector<uint8_t> screen;
    uint32_t count = 0;
    auto add = [&screen, &count](std::initializer_list<uint8_t> bytes) {
        screen.insert(screen.end(), bytes);
        ++count;
    };
    add({ 0x0D, 0x0A, 0x7F, 0x0F, 10, 0, 20, 0, 100, 0, 200, 0, 10, 0, 20, 0, 30, 0, 40, 0, 0x11, 0x22, 0x33 });
    for (int i = 0; i < 40; ++i) {
        add({ 0x19, 0x0A, 0x03, 2, 0xFF }); // OpaqueRect moved by deltas
        add({ 0x09, 0x1B, 0x01, 0x00, 0x38, 7, 10, 0, 20, 0, 6, 1, 2, 3, 4, 5, 6 });
        add({ 0x09, 0x0D, 0xFF, 0x01, 1, 0, 0, 0, 0, 0, 64, 0, 64, 0, 0xCC, 0, 0, 0, 0, 3, 0 });
    }
    add({ 0x09, 0x01, 0x9F, 0x0F, 0, 0, 0, 0, 8, 0, 8, 0, 0xF0, 1, 2, 3, 0xAA, 1, 2, 3, 4, 5, 6, 7 });
    RdpUpdateObject update;
    uint64_t seen = 0;
    update.OpaqueRect.append([&seen](rdpContext*, const OPAQUE_RECT_ORDER*) { ++seen; });
    update.GlyphIndex.append([&seen](rdpContext*, const GLYPH_INDEX_ORDER*) { ++seen; });
    update.MemBlt.append([&seen](rdpContext*, const MEMBLT_ORDER*) { ++seen; });
    for (auto _ : state) {
        if (!update.recvOrders(screen.data(), screen.size(), count)) {
            state.SkipWithError("orders failed");
            break;
        }
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(int64_t(state.iterations() * count));
}

} // namespace

BENCHMARK(BM_Mppc64KOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderParser);
