// UTF-16 to UTF-8 conversion against ICU's u_strToUTF8, and the formatter against snprintf.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unicode/ustring.h>

#include "CvShared/text/NString.h"
#include "CvShared/text/NUnicode.h"

namespace {

// ASCII only, or a mix of Latin, Cyrillic, CJK and emoji (1, 2, 3 and 4 UTF-8 bytes).
std::u16string sampleText(size_t units, bool mixed)
{
    const std::u16string ascii = u"The quick brown fox jumps over the lazy dog 0123456789. ";
    const std::u16string mix = u"Gr\u00FC\u00DFe \u041F\u0440\u0438\u0432\u0435\u0442 \u65E5\u672C\u8A9E "
                               u"\U0001F600 plain text, ";
    const std::u16string& piece = mixed ? mix : ascii;
    std::u16string text;
    while (text.size() < units)
        text += piece;
    // The text grows by whole pieces and is then cut to the exact length, which can split the
    // emoji's surrogate pair.
    text.resize(units);
    // A lone high surrogate at the end would be invalid UTF-16, so it is replaced by a letter and
    // the length stays the same. With mixed text and 18 units, the last unit is the emoji's first
    // half and becomes 'x'. units must be at least 1, since back() needs a character.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF)
        text.back() = u'x';
    return text;
}

void conversionArguments(benchmark::internal::Benchmark* b)
{
    // Gives four runs. In the benchmarks range(0) is the number of UTF-16 units and range(1)
    // selects mixed text.
    for (int mixed : { 0, 1 })
        for (int units : { 512, 512 * 1024 }) // 1 KiB and 1 MiB of UTF-16
            b->Args({ units, mixed });
}

void BM_UTF16ToUTF8_Ours(benchmark::State& state)
{
    std::u16string text = sampleText(size_t(state.range(0)), state.range(1) != 0);
    // Three bytes per unit is the worst case: a single unit needs at most 3, and a surrogate pair
    // needs 4 for its two units. 512 units thus get 1536 bytes.
    std::string bytes(text.size() * 3, '\0');
    for (auto _ : state) {
        size_t consumed = 0, written = 0;
        bool ok = NUTF16ToUTF8(bytes.data(), text.data(), text.size(), &consumed, &written, true);
        benchmark::DoNotOptimize(ok);
        // Makes the output buffer count as used, so the compiler can't drop the conversion.
        benchmark::DoNotOptimize(bytes.data());
    }
    // The rate counts input bytes, two per unit, so ASCII and mixed text are measured on the same
    // scale whatever the output size.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_UTF16ToUTF8_Ours)->Apply(conversionArguments);

void BM_UTF16ToUTF8_ICU(benchmark::State& state)
{
    std::u16string text = sampleText(size_t(state.range(0)), state.range(1) != 0);
    std::string bytes(text.size() * 3, '\0');
    for (auto _ : state) {
        // ICU functions return at once when the status passed in already holds an error, so it is
        // reset for every call.
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = 0;
        u_strToUTF8(bytes.data(), int32_t(bytes.size()), &written, reinterpret_cast<const UChar*>(text.data()),
            int32_t(text.size()), &status);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_UTF16ToUTF8_ICU)->Apply(conversionArguments);

// The whole string path: a shared string's UTF8String, converted afresh each time.
void BM_UTF16ToUTF8_NStringStdString(benchmark::State& state)
{
    // The string is built outside the loop; only the conversion and the making of the std::string
    // are timed.
    auto string = NString::stringWithUTF16(sampleText(size_t(state.range(0)), state.range(1) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(string->stdString());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(string->length() * 2));
}
BENCHMARK(BM_UTF16ToUTF8_NStringStdString)->Apply(conversionArguments);

void BM_Format_Ours(benchmark::State& state)
{
    auto text = NMutableString::string();
    NString* object = NSTR("object");
    for (auto _ : state) {
        // The same string object is emptied and reused, so this differs from BM_Format_NewString,
        // which makes a string per iteration.
        text->deleteAllCharacters();
        text->appendCFormat("%d %s %N", 42, "text", object);
        benchmark::DoNotOptimize(text->length());
    }
}
BENCHMARK(BM_Format_Ours);

void BM_Format_Snprintf(benchmark::State& state)
{
    char buffer[256];
    const char* object = "object";
    for (auto _ : state) {
        // snprintf has no %N, so the object is given as a C string; the result, "42 text object",
        // has 14 characters and fits the buffer easily.
        int length = std::snprintf(buffer, sizeof buffer, "%d %s %s", 42, "text", object);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Format_Snprintf);

// Formatting into a new string each time, as most call sites do.
void BM_Format_NewString(benchmark::State& state)
{
    NString* object = NSTR("object");
    for (auto _ : state)
        benchmark::DoNotOptimize(NString::stringWithCFormat("%d %s %N", 42, "text", object));
}
BENCHMARK(BM_Format_NewString);

} // namespace
