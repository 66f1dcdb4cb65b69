// The clipboard beside what it is made of: setString and string of 7 MiB of text against ICU converting the same
// UTF-8 bytes to UTF-16 once, dib of a 4000 x 3000 PNG against decoding the PNG alone, and the indexer over a tree
// of 100,000 files against find listing the same tree.
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <unicode/ucnv.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "clipboard/ZVClipboard.h"
#include "clipboard/ZVPClipboardFileIndexator.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"

namespace {

// Latin, Cyrillic, CJK and emoji: 1 to 4 UTF-8 bytes a character.
const std::string& sampleText()
{
    // Built on the first call and kept, so both text benchmarks work on the same bytes.
    static const std::string text = [] {
        // The literal is split after \x9F because the following e is a hex digit and would be read
        // as part of the escape.
        const std::string piece = "Gr\xC3\xBC\xC3\x9F"
                                  "e \xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC "
                                  "\xF0\x9F\x98\x80 plain clipboard text, ";
        std::string out;
        // Only whole pieces are added while the result stays within 7 MiB (7,340,032 bytes), so no
        // character is cut in the middle.
        while (out.size() + piece.size() <= 7u << 20)
            out += piece;
        return out;
    }();
    return text;
}

void BM_ClipboardSetStringAndString(benchmark::State& state)
{
    auto string = NString::stringWithStdString(sampleText());
    for (auto _ : state) {
        // A new clipboard for each iteration, so nothing kept from an earlier round can answer
        // string().
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setString(string);
        auto back = clipboard->string();
        benchmark::DoNotOptimize(back.get());
    }
    // Counts the UTF-8 bytes of the input, as the ICU benchmark does, so the two rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sampleText().size()));
}
BENCHMARK(BM_ClipboardSetStringAndString)->Unit(benchmark::kMillisecond);

void BM_ICUConvertUTF8ToUTF16(benchmark::State& state)
{
    const std::string& text = sampleText();
    // Two output bytes for each input byte are enough: an ASCII character grows from one byte to
    // two, and a four-byte emoji stays at four. The 16 more are spare room.
    std::vector<char> out(text.size() * 2 + 16);
    for (auto _ : state) {
        // Reset each time, because ICU functions do nothing when they are handed a status that
        // already holds an error.
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = ucnv_convert(
            "UTF-16LE", "UTF-8", out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &status);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ICUConvertUTF8ToUTF16)->Unit(benchmark::kMillisecond);

// A 4000 x 3000 opaque picture with gradients and noise, as PNG.
NSmartPtr<NData> largePNG()
{
    // Drawing and encoding happen once, on the first call, outside the timed loops of both
    // benchmarks.
    static NSmartPtr<NData> png = [] {
        constexpr int width = 4000, height = 3000;
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        // The fixed seed gives the same noise, and so the same pixels to encode, in each run of
        // the program.
        std::mt19937 engine(5);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &rgba[(size_t(y) * width + size_t(x)) * 4];
                // The divisors keep the channels within a byte: 3999 / 16 is 249, and with noise
                // of up to 3 the largest value is 252. The other two gradients also end at 249, so
                // none of them wraps around.
                p[0] = uint8_t(x / 16 + engine() % 4);
                p[1] = uint8_t(y / 12 + engine() % 4);
                p[2] = uint8_t((x + y) / 28);
                p[3] = 255;
            }
        }
        auto bitmap
            = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, width, height, width * 4, false, rgba.data(), true);
        auto out = NMutableData::data();
        NImageEncoder::encodeImage(bitmap, out, kNImageTypePNG);
        return NSmartPtr<NData>(out);
    }();
    return png;
}

void BM_ClipboardDIBFromPNG(benchmark::State& state)
{
    auto png = largePNG();
    for (auto _ : state) {
        // The clipboard is new each time, so dib() has to start from the PNG and cannot reuse an
        // earlier result.
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setPNG(png);
        auto dib = clipboard->dib();
        benchmark::DoNotOptimize(dib.get());
    }
}
BENCHMARK(BM_ClipboardDIBFromPNG)->Unit(benchmark::kMillisecond);

void BM_DecodePNGAlone(benchmark::State& state)
{
    auto png = largePNG();
    for (auto _ : state) {
        auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
        int32_t result = NImageDecoder::decodeImage(png, bitmap);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_DecodePNGAlone)->Unit(benchmark::kMillisecond);

// 100,000 small files in 1,000 folders of 100, made once under the temporary folder.
const std::string& largeTree()
{
    static const std::string root = [] {
        std::string path = (std::filesystem::temp_directory_path() / "zv-clipboard-bench-tree").string();
        // The last file the loops create marks a complete tree, which later runs use again. If it
        // is missing, as after an interrupted run, whatever is there is removed and built anew.
        if (!std::filesystem::exists(path + "/999/99")) {
            std::filesystem::remove_all(path);
            for (int d = 0; d < 1000; ++d) {
                std::string folder = path + "/" + std::to_string(d);
                std::filesystem::create_directories(folder);
                for (int f = 0; f < 100; ++f)
                    std::ofstream(folder + "/" + std::to_string(f)) << d << ':' << f;
            }
        }
        return path;
    }();
    return root;
}

// Lets the benchmark's thread sleep until the indexer reports its end. The done flag is never
// cleared, so one object serves one indexing.
class Waiter final : public NObject, public MZVPClipboardFileIndexatorDelegate {
    N_CLASS_NAME(Waiter)
public:
    N_QUERY_INTERFACE(NObject, MZVPClipboardFileIndexatorDelegate)

    void indexingFinished(NData* data, int32_t) override
    {
        // Size and done change under the same mutex that wait() holds while testing done, so the
        // notification cannot slip in between its test and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        // A finish without data counts as length 0, so the waiting thread is still woken.
        size = data ? data->length() : 0;
        done = true;
        finished.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition covers a finish that came before the wait began, as well as wake-ups
        // without a notification.
        finished.wait(lock, [this] { return done; });
    }

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    uint64_t size = 0;
};

void BM_ClipboardIndexTree(benchmark::State& state)
{
    // The clipboard offers one entry, the root folder marked as a directory; the 100,000 files
    // below it are left for the indexer to find.
    auto folder = NMutableDictionary::dictionary();
    folder->setObject(NString::stringWithStdString(largeTree()), NSTR("path"));
    folder->setObject(NNumber::trueNumber(), NSTR("is_dir"));
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setFileContractProposal(NArray::arrayWithObject(folder));
    for (auto _ : state) {
        auto waiter = nMake<Waiter>();
        // No separate start call follows, so the timed part runs from the construction to the
        // callback. The waiter is declared first and therefore outlives the indexer's local
        // reference.
        auto indexer = nMake<ZVPClipboardFileIndexator>(waiter.get(), clipboard.get());
        waiter->wait();
        indexer->stop();
        // Read without the lock: wait() has already seen done under the mutex, and size was
        // written before it.
        benchmark::DoNotOptimize(waiter->size);
    }
}
BENCHMARK(BM_ClipboardIndexTree)->Unit(benchmark::kMillisecond);

void BM_FindTree(benchmark::State& state)
{
    // Asking for size, mode and modification time makes find read each file's metadata instead of
    // just its name. -L follows symbolic links, and the doubled backslash leaves the \n for find
    // itself to interpret.
    std::string command = "find -L '" + largeTree() + "' -printf '%s %m %T@\\n'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[65536];
        size_t total = 0;
        // Reads until fread returns 0 at the end of the output. The pipe has to be drained, since
        // find would block once it was full.
        while (size_t count = std::fread(buffer, 1, sizeof(buffer), pipe))
            total += count;
        ::pclose(pipe);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FindTree)->Unit(benchmark::kMillisecond);

} // namespace
