// The clipboard's byte forms: the three texts, the Windows HTML block, DIBs, private types, Apple ScrapData, file
// URLs, whole files and the UUID chain.
#include <gtest/gtest.h>
#include <regex>

#include "ClipboardTestSupport.h"
#include "CvShared/FilesTestSupport.h"
#include "CvShared/text/NPropertyList.h"
#include "clipboard/ZVClipboard.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"

using namespace cliptest;

namespace {

// Most significant byte first; each conversion to char keeps the low eight bits. 0x01020304 gives
// 01 02 03 04.
std::string be32(uint32_t value)
{
    return { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
}

// A four-byte length and then the text without a terminator: "hi" becomes 00 00 00 02 68 69.
std::string scrapString(const std::string& text)
{
    return be32(uint32_t(text.size())) + text;
}

// One flavor: type, reserved word, tags, data.
std::string flavor(
    const std::string& type, const std::vector<std::pair<std::string, std::string>>& tags, const std::string& data)
{
    // For "public.png" without tags and with data "p" this gives 14 + 4 + 4 + 5 = 27 bytes. The
    // tag count stands before the tags, and each tag is a pair of length-prefixed strings.
    std::string out = scrapString(type) + be32(0) + be32(uint32_t(tags.size()));
    for (const auto& [tagClass, tag] : tags)
        out += scrapString(tagClass) + scrapString(tag);
    return out + scrapString(data);
}

// A PNG of the given RGBA32 pixels, rows top first.
NSmartPtr<NData> pngOf(int64_t width, int64_t height, const std::string& pixels)
{
    // Rows are tightly packed, so the stride is width * 4. The cast only satisfies the parameter
    // type. The bitmap is used up by the encoder before this function returns, while the pixels
    // are still alive.
    auto bitmap = NBitmapGeneric::createWithBytes(
        kNBitmapFormatRGBA32, width, height, width * 4, false, const_cast<char*>(pixels.data()), true);
    auto out = NMutableData::data();
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    EXPECT_EQ(NImageEncoder::encodeImage(bitmap, out, kNImageTypePNG), 0);
    return out;
}

} // namespace

TEST(ZVClipboardConversionsTest, SetStringWritesThreeEncodings)
{
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setString(str("\xC3\xA9"));
    // The sample is U+00E9: c3a9 in UTF-8, 00e9 in the external form (big-endian, without a byte
    // order mark) and e900 in the plain UTF-16 form (little-endian).
    EXPECT_EQ(hex(raw(clipboard->dataForType(kZVClipboardTypeUTF8Text))), "c3a9");
    EXPECT_EQ(hex(raw(clipboard->dataForType(kZVClipboardTypeUTF16ExternalText))), "00e9");
    EXPECT_EQ(hex(raw(clipboard->dataForType(kZVClipboardTypeUTF16Text))), "e900");
    EXPECT_EQ(utf8(clipboard->string()), "\xC3\xA9");
    // An empty string is still a text: the three types are listed with data of length 0, and
    // reading gives "" instead of null.
    clipboard->setString(str(""));
    EXPECT_EQ(clipboard->types()->count(), 3u);
    EXPECT_EQ(clipboard->dataForType(kZVClipboardTypeUTF16Text)->length(), 0u);
    EXPECT_EQ(utf8(clipboard->string()), "");
}

TEST(ZVClipboardConversionsTest, StringReadsTheFirstTextWithData)
{
    // A byte order mark selects the byte order of external UTF-16 but stays in the text, as EF BB
    // BF in UTF-8; without one the data is big-endian. A trailing odd byte is dropped: 41 gives an
    // empty string, and 410042 in the little-endian form gives "A". The literals are split before
    // "A" because A is a hex digit and would extend the \xBF escape.
    const struct {
        const char* type;
        std::string data;
        const char* expected; // UTF-8, or "<null>"
    } cases[] = {
        { "public.utf16-external-plain-text", unhex("fffe4100"),
            "\xEF\xBB\xBF"
            "A" },
        { "public.utf16-external-plain-text", unhex("feff0041"),
            "\xEF\xBB\xBF"
            "A" },
        { "public.utf16-external-plain-text", unhex("0041"), "A" },
        { "public.utf16-external-plain-text", unhex("41"), "" },
        { "public.utf16-plain-text", unhex("410042"), "A" },
        { "public.utf8-plain-text", unhex("ff"), "<null>" },
    };
    for (const auto& entry : cases) {
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setData(str(entry.type), bytes(entry.data));
        EXPECT_EQ(utf8(clipboard->string()), entry.expected) << entry.type << " " << hex(entry.data);
    }
    // Undecodable UTF-8 gives null although another text type has data.
    auto clipboard = nMake<ZVClipboard>();
    // UTF-16 is set first and is valid, yet the UTF-8 entry decides. c3 opens a two-byte sequence
    // that never ends, so it cannot be decoded.
    clipboard->setData(kZVClipboardTypeUTF16Text, bytes(unhex("4100")));
    clipboard->setData(kZVClipboardTypeUTF8Text, bytes(unhex("c3")));
    EXPECT_EQ(clipboard->string(), nullptr);
    // Listed without data, a type is passed over.
    clipboard->setData(kZVClipboardTypeUTF8Text, nullptr);
    EXPECT_EQ(utf8(clipboard->string()), "A");
}

TEST(ZVClipboardConversionsTest, RTFIsUTF8)
{
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setRTF(str("{\\rtf1 \xC3\xA9}"));
    EXPECT_EQ(utf8(clipboard->rtf()), "{\\rtf1 \xC3\xA9}");
    // Setting null keeps the type listed but without data, so hasRTF and rtf give different
    // answers here.
    clipboard->setRTF(nullptr);
    EXPECT_TRUE(clipboard->hasRTF());
    EXPECT_EQ(clipboard->rtf(), nullptr);
    // A surrogate on its own has no UTF-8 form. The setter must then leave the earlier data alone
    // instead of clearing it.
    auto loneSurrogate = NString::stringWithCharacters(u"\xD800", 1);
    clipboard->setRTFData(bytes("kept"));
    clipboard->setRTF(loneSurrogate);
    EXPECT_EQ(utf8(clipboard->rtf()), "kept");
}

TEST(ZVClipboardConversionsTest, WindowsHTMLBlockGivesTheDocumentBetweenItsOffsets)
{
    // The numbers with leading zeros, as Windows writes them; the header padded to 97 bytes.
    std::string header = "StartHTML:0000000097\r\nEndHTML:0000000200\r\nStartFragment:0000000131\r\n"
                         "EndFragment:0000000164\r\n";
    // The four header lines take 92 bytes, so five spaces follow. The offsets count from the start
    // of the whole block and are decimal despite the zeros: 0000000200 read as octal would be 128.
    header += std::string(97 - header.size(), ' ');
    ASSERT_EQ(header.size(), 97u);
    std::string document = "<html>\r\n<body>\r\n<!--StartFragment--><b>x</b><!--EndFragment-->\r\n</body>\r\n</html>";
    // 97 + 103 = 200, the EndHTML offset. The padding belongs to the document and must come
    // through, while "trailing" lies behind the end and must not.
    document.resize(103, ' ');
    std::string block = header + document + "trailing";
    auto clipboard = nMake<ZVClipboard>();
    ASSERT_EQ(clipboard->setHTMLFromCFHTML(bytes(block)), 0);
    std::string expected = document;
    // Removes the CR of each pair. Searching from the start each time equals a single pass only
    // because this document has no CR directly before a pair.
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
        expected.erase(at, 1);
    EXPECT_EQ(raw(clipboard->html()), "\xEF\xBB\xBF" + expected);
}

TEST(ZVClipboardConversionsTest, UnusableWindowsHTMLBlocksAreRefused)
{
    // Gives the blocks enough length that offsets such as 40 and 50 lie inside them, so a case
    // fails for the reason it names.
    const std::string body(64, 'x');
    const struct {
        const char* what;
        std::string block;
    } cases[] = {
        { "no StartFragment", "StartHTML:40\r\nEndHTML:50\r\n" + body },
        { "no EndHTML", "StartHTML:10\r\nStartFragment:12\r\n" + body },
        { "end past the block", "StartHTML:0\r\nEndHTML:9999\r\nStartFragment:0\r\n" + body },
        { "end before start", "StartHTML:50\r\nEndHTML:40\r\nStartFragment:0\r\n" + body },
        { "negative start", "StartHTML:-5\r\nEndHTML:40\r\nStartFragment:0\r\n" + body },
        { "number not UTF-8", "StartHTML:\xFF\r\nEndHTML:40\r\nStartFragment:0\r\n" + body },
        { "document not UTF-8", "StartHTML:0046\r\nEndHTML:0048\r\nStartFragment:\r\n\xC3\xC3" },
        { "empty", "" },
    };
    // A refused block must not leave an HTML type behind, not even one without data. In "document
    // not UTF-8" the header lines take 16 + 14 + 16 = 46 bytes, so the range 46 to 48 is exactly
    // the two C3 bytes.
    for (const auto& entry : cases) {
        auto clipboard = nMake<ZVClipboard>();
        EXPECT_EQ(clipboard->setHTMLFromCFHTML(bytes(entry.block)), -1) << entry.what;
        EXPECT_FALSE(clipboard->hasHTML()) << entry.what;
    }
    // A number that is no number counts as 0: the document starts at the block's first byte.
    auto clipboard = nMake<ZVClipboard>();
    // Start 0 and end 4 cut out "Star". The block also shows that a number may end at a space and
    // that StartFragment has to be present but needs no value.
    ASSERT_EQ(clipboard->setHTMLFromCFHTML(bytes("StartHTML:abc EndHTML:4 StartFragment:")), 0);
    EXPECT_EQ(raw(clipboard->html()), "\xEF\xBB\xBFStar");
    EXPECT_EQ(clipboard->setHTMLFromCFHTML(nullptr), -1);
    // One pass over CRLF pairs: a CR before a pair stays.
    ASSERT_EQ(clipboard->setHTMLFromCFHTML(bytes("StartHTML:38 EndHTML:44 StartFragment:\r\r\na\r\n")), 0);
    // The header is 38 bytes long, so the document is the six bytes CR CR LF a CR LF. The second
    // CR goes with its LF, and the first one is left standing before it.
    EXPECT_EQ(raw(clipboard->html()), "\xEF\xBB\xBF\r\na\n");
}

TEST(ZVClipboardConversionsTest, DIBIsBottomUpBGRAFromThePNG)
{
    // Top row red, green; bottom row blue, white; all opaque.
    auto png = pngOf(2, 2, unhex("ff0000ff00ff00ff0000ffffffffffff"));
    auto clipboard = nMake<ZVClipboard>();
    // Without a picture to convert there is nothing to build, and the answer is null.
    EXPECT_EQ(clipboard->dib(), nullptr);
    clipboard->setPNG(png);
    // The JPEG cannot be decoded, so the DIB below can come only from the PNG.
    clipboard->setJPEG(bytes("not a jpeg"));
    auto dib = clipboard->dib();
    ASSERT_NE(dib, nullptr);
    // 40 bytes of header and 2 * 2 pixels of 4 bytes.
    ASSERT_EQ(dib->length(), 56u);
    // Little-endian fields: header size 40, width 2, height 2, one plane, 32 bits per pixel. In a
    // DIB a positive height means that the bottom row comes first.
    EXPECT_EQ(hex(raw(dib).substr(0, 16)), "28000000020000000200000001002000");
    EXPECT_EQ(raw(dib).substr(16, 24), std::string(24, '\0'));
    // Blue and white from the bottom row, then red and green from the top row. In BGRA order blue
    // is ff 00 00 ff and red is 00 00 ff ff.
    EXPECT_EQ(hex(raw(dib).substr(40)), "ff0000ffffffffff0000ffff00ff00ff");
    // Reading the DIB stored it: the type was absent before the conversion and is listed now. A
    // failed conversion, as with the broken PNG below, lists nothing.
    EXPECT_TRUE(clipboard->hasDIB());
    // A present DIB is answered as it is.
    clipboard->setDIB(bytes("dib"));
    EXPECT_EQ(raw(clipboard->dib()), "dib");

    auto broken = nMake<ZVClipboard>();
    broken->setPNG(bytes("\x89PNG broken"));
    EXPECT_EQ(broken->dib(), nullptr);
    EXPECT_FALSE(broken->hasDIB());
}

// An odd-sized translucent picture: the DIB's rows are the decoded (premultiplied) BGRA rows, last row first.
TEST(ZVClipboardConversionsTest, DIBRowsAreTheDecodedRowsReversed)
{
    constexpr int64_t width = 37, height = 23;
    std::string pixels;
    // The formula varies the alpha bytes as well, so the pixels are translucent. For i = 5 it
    // gives 35 + 1 = 36.
    for (int64_t i = 0; i < width * height * 4; ++i)
        pixels += char((i * 7 + i / 5) & 0xFF);
    auto png = pngOf(width, height, pixels);
    // The expected rows come from the decoder and not from the source pixels, since premultiplying
    // changes the color bytes of translucent pixels.
    auto decoded = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(NImageDecoder::decodeImage(png, decoded), 0);
    std::string expected;
    // Copies width * 4 bytes from each row's own address, so padding between the bitmap's rows
    // could not slip into the expected data.
    for (int64_t y = height - 1; y >= 0; --y)
        expected.append(reinterpret_cast<const char*>(decoded->rowAddress(y)), size_t(width * 4));
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setPNG(png);
    auto dib = clipboard->dib();
    ASSERT_NE(dib, nullptr);
    ASSERT_EQ(dib->length(), 40u + expected.size());
    EXPECT_EQ(hex(raw(dib).substr(0, 16)), "28000000250000001700000001002000");
    // Compared as a bool, so that a mismatch does not print 3404 bytes of binary data.
    EXPECT_TRUE(raw(dib).substr(40) == expected);
}

TEST(ZVClipboardConversionsTest, PrivateTypesAreFreshDynamicNames)
{
    auto clipboard = nMake<ZVClipboard>();
    std::regex form("dyn\\.zv-[0-9a-f]{12,24}");
    auto first = clipboard->newPrivateType();
    EXPECT_TRUE(std::regex_match(utf8(first), form)) << utf8(first);
    // Lists the name without data. From here on it is taken, and none of the 50 names that follow
    // may repeat it.
    clipboard->setData(first, nullptr);
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(NObjectEquals(clipboard->newPrivateType(), first));
}

TEST(ZVClipboardConversionsTest, ScrapDataReadsFlavorsAndWritesDefaultTags)
{
    auto clipboard = nMake<ZVClipboard>();
    // The block is a flavor count followed by the flavors. This one has no tags, which reads back
    // as null and not as an empty array.
    ASSERT_EQ(clipboard->setAppleScrapData(bytes(be32(1) + flavor("public.utf8-plain-text", {}, "hi"))), 0);
    ASSERT_EQ(clipboard->types()->count(), 1u);
    EXPECT_EQ(raw(clipboard->dataForType(kZVClipboardTypeUTF8Text)), "hi");
    EXPECT_EQ(clipboard->tagsForType(kZVClipboardTypeUTF8Text), nullptr);
    // Since no tags were read for the text type, writing adds its two default tags.
    std::string expected = be32(1)
        + flavor("public.utf8-plain-text",
            { { "com.apple.ostype", "utf8" }, { "com.apple.nspboard-type", "NSStringPboardType" } }, "hi");
    EXPECT_EQ(hex(raw(clipboard->appleScrapData())), hex(expected));
}

TEST(ZVClipboardConversionsTest, ScrapDataKeepsReadTagsAndPrivateTypes)
{
    // The first flavor has an empty type name and gets a fresh private type. The second has a tag
    // with an empty class, which leaves the tagClass key out, and empty data, which counts as
    // listed without data.
    std::string scrap = be32(2) + flavor("", { { "com.apple.ostype", "ABCD" } }, "x")
        + flavor("public.rtf", { { "", "only tag" } }, "");
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setAppleScrapData(bytes(scrap));
    ASSERT_EQ(clipboard->types()->count(), 2u);
    auto privateType = clipboard->types()->objectAtIndex(0).as<NString>();
    EXPECT_TRUE(privateType->hasPrefix(NSTR("dyn.zv-")));
    auto tags = clipboard->tagsForType(kZVClipboardTypeRTF);
    ASSERT_EQ(tags->count(), 1u);
    auto tag = tags->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(tag->objectForKey(NSTR("tagClass")), nullptr);
    EXPECT_EQ(utf8(tag->stringForKey(NSTR("tag"))), "only tag");
    EXPECT_TRUE(clipboard->hasRTF());
    EXPECT_EQ(clipboard->dataForType(kZVClipboardTypeRTF), nullptr);
    // Written back: the private identifier has length 0 and the read tags replace the defaults.
    EXPECT_EQ(hex(raw(clipboard->appleScrapData())), hex(scrap));
}

TEST(ZVClipboardConversionsTest, ScrapDataFileURLsBecomePathsAndEveryGroupIsRead)
{
    // Two groups, each with its own count, stand one behind the other. The second file URL is
    // empty: it adds no path and does not remove the first.
    std::string scrap = be32(1) + flavor("public.file-url", {}, "file:///tmp/a") + be32(2)
        + flavor("public.file-url", {}, "") + flavor("public.png", {}, "p");
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setAppleScrapData(bytes(scrap));
    ASSERT_EQ(clipboard->filePaths()->count(), 1u);
    EXPECT_EQ(utf8(clipboard->filePaths()->objectAtIndex(0).as<NString>()), "/tmp/a");
    // File URLs go into the paths and are not listed as a type, so the PNG from the second group
    // is the only type.
    ASSERT_EQ(clipboard->types()->count(), 1u);
    EXPECT_TRUE(clipboard->hasPNG());
    EXPECT_FALSE(clipboard->hasFileURL());
}

TEST(ZVClipboardConversionsTest, ScrapDataCutShortKeepsWhatWasFilled)
{
    const std::string flavors[] = { flavor("public.png", {}, "p"), flavor("public.tiff", {}, "t"),
        flavor("public.jpeg", { { "a", "b" } }, "jjjj") };
    std::string whole = be32(3) + flavors[0] + flavors[1] + flavors[2];
    // Every cut of the block: the flavors before the cut are listed, nothing else, and nothing reads past the end.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        auto clipboard = nMake<ZVClipboard>();
        // The old text must be gone after every call, even for a cut of 0 bytes: reading a block
        // replaces the contents.
        clipboard->setString(str("old"));
        EXPECT_EQ(clipboard->setAppleScrapData(bytes(whole.substr(0, cut))), 0);
        size_t complete = 0;
        // Counts the flavors that fit completely into the cut, starting behind the four-byte
        // count. The sizes are 27, 28 and 41, so cuts up to 30 expect none, 31 to 58 one, 59 to 99
        // two, and the full 100 bytes three. The test for complete < 3 has to come first, as it
        // guards the array index.
        for (size_t end = 4; complete < 3 && cut >= end + flavors[complete].size(); end += flavors[complete++].size()) {
        }
        EXPECT_EQ(clipboard->types()->count(), complete) << cut;
    }
    // Counts and lengths far past the end.
    for (const std::string& hostile : { be32(0xFFFFFFFF), be32(1) + be32(0xFFFFFFF0) + "abc",
             be32(1) + scrapString("t") + be32(0) + be32(0x7FFFFFFF) + "zz",
             be32(1) + scrapString("t") + be32(0) + be32(0) + be32(0xFFFFFFFF) + "d" }) {
        // In the last block the data length is read up to offset 21. Adding 0xFFFFFFFF to that in
        // 32 bits would wrap to 20 and pass a simple end check. None of the four blocks holds a
        // complete flavor, so nothing is listed.
        auto clipboard = nMake<ZVClipboard>();
        EXPECT_EQ(clipboard->setAppleScrapData(bytes(hostile)), 0);
        EXPECT_TRUE(clipboard->isEmpty());
    }
}

TEST(ZVClipboardConversionsTest, ScrapDataDragImageIsDecodedAndNotListed)
{
    auto png = pngOf(3, 1, unhex("ff0000ff00ff00ff0000ffff"));
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setAppleScrapData(bytes(be32(1) + flavor("com.apple.remotedesktop.dragimage-png", {}, raw(png))));
    EXPECT_TRUE(clipboard->isEmpty());
    ASSERT_NE(clipboard->dragImage(), nullptr);
    EXPECT_EQ(clipboard->dragImage()->size().width, 3);
    // The encoded bytes are kept beside the decoded image, unchanged.
    EXPECT_EQ(raw(clipboard->dragImageData()), raw(png));
    // A new block whose drag image cannot be decoded drops the earlier image and its bytes too, so
    // the old picture does not linger.
    clipboard->setAppleScrapData(bytes(be32(1) + flavor("com.apple.remotedesktop.dragimage-png", {}, "bad")));
    EXPECT_EQ(clipboard->dragImage(), nullptr);
    EXPECT_EQ(clipboard->dragImageData(), nullptr);
}

TEST(ZVClipboardConversionsTest, FileURLsKeepEveryPathAndTheLastAsType)
{
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setFileURLs(NArray::arrayWithObjects2(NSTR("/a/one"), NSTR("/b/two")));
    EXPECT_EQ(clipboard->filePaths()->count(), 2u);
    EXPECT_EQ(raw(clipboard->dataForType(kZVClipboardTypeFileURL)), "/b/two");
    EXPECT_EQ(clipboard->types()->count(), 1u);
    // Null empties the path list, but the type stays listed.
    clipboard->setFileURLs(nullptr);
    EXPECT_EQ(clipboard->filePaths()->count(), 0u);
    EXPECT_TRUE(clipboard->hasFileURL());
}

TEST(ZVClipboardConversionsTest, FilesDataHoldsEveryReadableFile)
{
    TempDirectory folder;
    writeTextFile(folder.path("one.txt"), "first");
    // The explicit length keeps the leading zero byte, which would otherwise end the literal at
    // once.
    writeTextFile(folder.path("two"), std::string("\0\1\2", 3));
    ::mkdir(folder.path("sub").c_str(), 0700);
    auto paths = NMutableArray::array();
    // A folder and a missing name stand between the two files. They are skipped without failing
    // the whole call, and the order of the rest is kept, so "two" is found at index 1.
    for (const char* name : { "one.txt", "sub", "missing", "two" })
        paths->addObject(folder.string(name));
    auto data = ZVClipboard::filesDataForPaths(paths);
    ASSERT_NE(data, nullptr);
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setData(kZVClipboardTypeFiles, data);
    auto files = clipboard->files();
    ASSERT_EQ(files->count(), 2u);
    auto second = files->objectAtIndex(1).as<NDictionary>();
    EXPECT_EQ(utf8(second->stringForKey(NSTR("name"))), "two");
    EXPECT_EQ(raw(second->dataForKey(NSTR("contents"))), std::string("\0\1\2", 3));
    // With no readable file the answer is null, not data holding an empty list.
    EXPECT_EQ(ZVClipboard::filesDataForPaths(NArray::arrayWithObject(folder.string("sub"))), nullptr);
}

TEST(ZVClipboardConversionsTest, UUIDChainText)
{
    auto a = NGUID::guidWithInt(1), b = NGUID::createGUID();
    auto text = ZVClipboard::stringFromUUIDs(NArray::arrayWithObjects2(a, b));
    // 36 characters per UUID and one line feed between them, with none at the end.
    EXPECT_EQ(text->length(), 73u);
    EXPECT_EQ(utf8(text), utf8(a->string()) + "\n" + utf8(b->string()));
    EXPECT_EQ(utf8(ZVClipboard::stringFromUUIDs(nullptr)), "");
    // Of the five lines, the unreadable and the empty one are skipped. The repeated first UUID is
    // kept, since the chain is a sequence and not a set.
    auto parsed = ZVClipboard::uuidsFromString(str(utf8(text) + "\nnot a uuid\n\n" + utf8(a->string())));
    ASSERT_EQ(parsed->count(), 3u);
    EXPECT_TRUE(NObjectEquals(parsed->objectAtIndex(1), b));
    EXPECT_EQ(ZVClipboard::uuidsFromString(nullptr)->count(), 0u);
}
