// ".rdp" import against the least any reader of the same bytes does: decoding them (UTF-16 with its
// mark, then UTF-8 for the junk, as the import tries both) and splitting the text at LF into lines.
// DecodeAndCountLines is the floor beneath that: the same decoding, line ends only counted. A 100-line
// file and a mebibyte of junk, one import per iteration; the import should stay within a small factor
// of the reference and grow linearly with the size (the Range arguments).
#include <benchmark/benchmark.h>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"
#include "settings/protocols/RDPFileImport.h"

namespace {

NSmartPtr<NData> textFile(int lines)
{
    std::u16string text;
    const char16_t* samples[] = { u"full address:s:win.example.test:3390", u"username:s:ACME\\alice",
        u"session bpp:i:16", u"desktopwidth:i:1920", u"desktopheight:i:1080", u"redirectprinters:i:1",
        u"audiomode:i:2", u"alternate shell:s:c:\\tools\\app.exe", u"gatewayhostname:s:gw.example.test:8443",
        u"screen mode id:i:2" };
    for (int i = 0; i < lines; ++i) {
        text += samples[i % 10];
        text += u"\r\n";
    }
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes.push_back(char(unit & 0xFF));
        bytes.push_back(char(unit >> 8));
    }
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

NSmartPtr<NData> junk(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7919 + 13) % 251);
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

NSmartPtr<NData> input(const benchmark::State& state)
{
    return state.range(0) == 0 ? textFile(100) : junk(size_t(state.range(0)));
}

void Import(benchmark::State& state)
{
    NSmartPtr<NData> data = input(state);
    for (auto _ : state) {
        NSmartPtr<RFBServerSettings> computer;
        benchmark::DoNotOptimize(RDPFileImport::importData(NSTR("bench"), data, computer, nullptr));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->length()));
}

// Decodes as the import does (UTF-16 with its mark first, then UTF-8) and hands each line on as its own
// string, which is what splitting at LF gives a reader of the lines.
template <typename Reader> void decodeLines(const NData* data, Reader&& read)
{
    const uint8_t* bytes = data->bytes();
    size_t length = data->length();
    bool mark = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    for (NStringEncoding encoding : { kNStringEncodingUTF16LE, kNStringEncodingUTF8 }) {
        size_t skip = encoding == kNStringEncodingUTF16LE && mark ? 2 : 0;
        NSmartPtr<NString> text = NString::stringWithBytes(bytes + skip, length - skip, encoding);
        if (text != nullptr && read(text->view()))
            break;
    }
}

void DecodeAndSplit(benchmark::State& state)
{
    NSmartPtr<NData> data = input(state);
    for (auto _ : state) {
        NSmartPtr<NMutableArray> lines = NMutableArray::array();
        decodeLines(data, [&](std::u16string_view rest) {
            while (!rest.empty()) {
                size_t end = rest.find(u'\n');
                std::u16string_view line = rest.substr(0, end);
                rest = end == rest.npos ? std::u16string_view() : rest.substr(end + 1);
                lines->addObject(NString::stringWithCharacters(line.data(), line.size()));
            }
            return lines->count() > 1;
        });
        benchmark::DoNotOptimize(lines->count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->length()));
}

// The floor: decoding and counting the line ends, without handing any line on.
void DecodeAndCountLines(benchmark::State& state)
{
    NSmartPtr<NData> data = input(state);
    for (auto _ : state) {
        size_t lines = 0;
        decodeLines(data, [&](std::u16string_view text) {
            for (char16_t unit : text)
                lines += unit == u'\n';
            return lines != 0;
        });
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->length()));
}

} // namespace

// 0 is the 100-line file; the others are junk of that many bytes.
BENCHMARK(Import)->Arg(0)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(DecodeAndSplit)->Arg(0)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(DecodeAndCountLines)->Arg(0)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);
