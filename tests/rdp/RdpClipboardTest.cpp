// The clipboard: the adapter's format ids and conversions, the clipboard channel's PDUs both ways (short and long
// format names, hostile PDUs) and the connection's bridge over a loopback channel harness.
#include "rdp/client/RDPClipboard.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rdp/channels/RDPClipboardChannel.h"
#include "tests/rdp/RdpChannelHarness.h"

namespace {

std::string bytesOf(const NData* data)
{
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string("<null>");
}

std::string bytesOf(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

std::vector<std::string> typesOf(const ZVClipboard* clipboard)
{
    std::vector<std::string> out;
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; i < types->count(); ++i)
        out.push_back(types->objectAtIndex(i).as<NString>()->UTF8String());
    return out;
}

// A server format-list event over the ids.
struct FormatList {
    explicit FormatList(std::vector<uint32_t> ids)
        : formats(std::move(ids))
    {
        event.formats = formats.data();
        event.numFormats = uint16_t(formats.size());
    }
    std::vector<uint32_t> formats;
    RDP_CB_FORMAT_LIST_EVENT event {};
};

// A Windows HTML block around a document, its offsets counted.
std::string windowsHtml(const std::string& document, int64_t endDelta = 0)
{
    auto number = [](size_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%010zu", value);
        return std::string(text);
    };
    const size_t headSize = std::string("Version:0.9\r\nStartHTML:\r\nEndHTML:\r\nStartFragment:\r\n").size() + 30;
    return "Version:0.9\r\nStartHTML:" + number(headSize) + "\r\nEndHTML:"
        + number(size_t(int64_t(headSize + document.size()) + endDelta)) + "\r\nStartFragment:" + number(headSize)
        + "\r\n" + document;
}

// ---- the adapter ----

TEST(RdpClipboardTest, ServerFormatListsBecomePromises)
{
    const struct {
        std::vector<uint32_t> ids;
        uint32_t mask;
        bool chosen;
        uint32_t format;
        std::vector<std::string> types;
    } cases[] = {
        { { 13, 0xD010, 1 }, 0x046, true, 0xD010,
            { "public.utf8-plain-text", "public.utf16-external-plain-text", "public.utf16-plain-text",
                "public.html" } },
        { { 8, 0xD011 }, 0x088, true, 0xD011, { "com.microsoft.dib", "public.png" } },
        { { 8 }, 0x080, true, 8, { "com.microsoft.dib" } },
        { { 0xC0B1, 17, 0xD013, 0xD012 }, 0x330, true, 0xC0B1,
            { "public.rtf", "com.microsoft.dibv5", "com.compuserve.gif", "public.jpeg" } },
        { {}, 0, false, 0, {} },
        { { 2 }, 0, false, 0, {} },
    };
    for (const auto& c : cases) {
        auto clipboard = nMake<RDPClipboard>();
        FormatList list(c.ids);
        EXPECT_EQ(clipboard->takeFormatList(&list.event), 0);
        EXPECT_EQ(clipboard->serverFormatMask(), c.mask);
        EXPECT_EQ(clipboard->formatChosen(), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(clipboard->format(), c.format);
        }
        EXPECT_EQ(typesOf(clipboard.get()), c.types);
        EXPECT_TRUE(clipboard->hasNoData());
    }
}

TEST(RdpClipboardTest, ServerDataIsConverted)
{
    auto take = [](uint32_t format, const std::string& bytes) {
        auto clipboard = nMake<RDPClipboard>();
        clipboard->setRequestedFormat(int32_t(format));
        EXPECT_EQ(clipboard->takeData(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())), 0);
        return clipboard;
    };
    // Unicode text ends at its zero unit, CR-LF becomes LF; surrogate pairs make one character.
    auto text = take(13, std::string("a\0\r\0\n\0b\0\0\0x\0", 12));
    EXPECT_STREQ(text->string()->UTF8String(), "a\nb");
    EXPECT_EQ(bytesOf(text->dataForType(kZVClipboardTypeUTF16Text).get()), std::string("a\0\n\0b\0", 6));
    EXPECT_EQ(bytesOf(text->dataForType(kZVClipboardTypeUTF16ExternalText).get()), std::string("\0a\0\n\0b", 6));
    auto wide = take(13, std::string("\xE9\0\x3D\xD8\x00\xDE", 6));
    EXPECT_STREQ(wide->string()->UTF8String(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_STREQ(take(13, "a")->string()->UTF8String(), "");
    auto empty = nMake<RDPClipboard>();
    empty->setRequestedFormat(13);
    EXPECT_EQ(empty->takeData(nullptr, 0), 0);
    EXPECT_STREQ(empty->string()->UTF8String(), "");
    // Lone surrogates become U+FFFD in every form.
    auto lone = take(13, std::string("\x00\xD8" "a\0" "\x00\xDC", 6));
    EXPECT_STREQ(lone->string()->UTF8String(), "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD");
    EXPECT_EQ(bytesOf(lone->dataForType(kZVClipboardTypeUTF16Text).get()), std::string("\xFD\xFF" "a\0" "\xFD\xFF", 6));
    // Plain text is 7-bit up to its terminator.
    EXPECT_STREQ(take(1, std::string("hi\r\n\0junk", 9))->string()->UTF8String(), "hi\r\n");
    EXPECT_FALSE(take(1, "caf\xE9")->string());
    // DIBs get a file header whose pixel offset counts the palette.
    std::string dib24(40, '\0');
    dib24[0] = 40;
    dib24[14] = 24;
    NSmartPtr<NData> bmp = take(8, dib24)->bmp();
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->length(), 54u);
    EXPECT_EQ(bytesOf(bmp.get()).substr(0, 2), "BM");
    EXPECT_EQ(bmp->bytes()[2], 54);
    EXPECT_EQ(bmp->bytes()[10], 54);
    std::string dib8 = dib24 + std::string(1024, '\0');
    dib8[14] = 8;
    bmp = take(8, dib8)->bmp();
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->bytes()[10] | bmp->bytes()[11] << 8, 54 + 1024);
    EXPECT_FALSE(take(8, std::string(39, '\0'))->bmp());
    // RTF loses its CRs; images are kept under the type promised for them.
    EXPECT_STREQ(take(0xC0B1, "{\\rtf1 a\r\nb}")->rtf()->UTF8String(), "{\\rtf1 a\nb}");
    EXPECT_EQ(bytesOf(take(0xD011, "\x89PNG-data")->png().get()), "\x89PNG-data");
    EXPECT_EQ(bytesOf(take(0xD012, "\xFF\xD8jpeg")->jpeg().get()), "\xFF\xD8jpeg");
    EXPECT_EQ(bytesOf(take(0xD013, "GIF89a")->gif().get()), "GIF89a");
    EXPECT_EQ(bytesOf(take(17, "dibv5")->dataForType(kZVClipboardTypeDIBV5).get()), "dibv5");
    // An id the adapter does not know fails.
    auto unknown = nMake<RDPClipboard>();
    EXPECT_EQ(unknown->setRequestedFormat(2), -1);
    unknown->setFormat(2);
    EXPECT_EQ(unknown->takeData(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST(RdpClipboardTest, WindowsHtmlOffsetsAreChecked)
{
    auto html = [](const std::string& block) {
        auto clipboard = nMake<RDPClipboard>();
        clipboard->setRequestedFormat(0xD010);
        clipboard->takeData(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size()));
        return bytesOf(clipboard->html().get());
    };
    EXPECT_EQ(html(windowsHtml("<html><b>caf\xC3\xA9</b>\r\n</html>")), "\xEF\xBB\xBF<html><b>caf\xC3\xA9</b>\n</html>");
    EXPECT_EQ(html(windowsHtml("<p>x</p>trailer", -7)), "\xEF\xBB\xBF<p>x</p>");
    // An end past the data, an end before the start, no numbers: nothing stored.
    EXPECT_EQ(html(windowsHtml("<p>short</p>", 1)), "<null>");
    EXPECT_EQ(html("Version:0.9\r\nStartHTML:0000000090\r\nEndHTML:0000000010\r\nStartFragment:0\r\n"), "<null>");
    EXPECT_EQ(html("StartHTML:\r\nEndHTML:\r\nStartFragment:\r\n"), "<null>");
}

TEST(RdpClipboardTest, LocalDataForTheServer)
{
    auto clipboard = nMake<RDPClipboard>();
    clipboard->setString(NSTR("a\nb"));
    EXPECT_EQ(bytesOf(clipboard->dataForFormat(13).get()), std::string("a\0\r\0\n\0b\0\0\0\0\0", 12));
    clipboard->setString(NString::stringWithUTF8String("\xF0\x9F\x98\x80").get());
    EXPECT_EQ(bytesOf(clipboard->dataForFormat(13).get()), std::string("\x3D\xD8\x00\xDE\0\0\0\0", 8));
    auto image = nMake<RDPClipboard>();
    EXPECT_FALSE(image->dataForFormat(13));
    image->setBMP(NData::dataWithBytes(std::string(14, 'h').data(), 14).get());
    EXPECT_FALSE(image->dataForFormat(8));
    std::string bmp = std::string(14, 'h') + std::string(86, 'p');
    image->setBMP(NData::dataWithBytes(bmp.data(), bmp.size()).get());
    EXPECT_EQ(bytesOf(image->dataForFormat(8).get()), std::string(86, 'p'));
    // HTML goes with the offsets header its format is defined with, and comes back as the same document.
    auto page = nMake<RDPClipboard>();
    page->setHTML(NData::dataWithBytes("\xEF\xBB\xBF<b>fett</b>", 14).get());
    const std::string block = bytesOf(page->dataForFormat(0xD010).get());
    ASSERT_EQ(block.rfind("Version:0.9\r\nStartHTML:", 0), 0u);
    auto offset = [&](const char* marker) { return std::stoul(block.substr(block.find(marker) + std::strlen(marker), 10)); };
    const size_t fragment = offset("StartFragment:");
    EXPECT_EQ(block.substr(fragment, offset("EndFragment:") - fragment), "<b>fett</b>");
    EXPECT_EQ(offset("EndHTML:"), block.size());
    auto back = nMake<RDPClipboard>();
    back->setRequestedFormat(0xD010);
    back->takeData(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size()));
    EXPECT_EQ(bytesOf(back->html().get()),
        "\xEF\xBB\xBF<html><body><!--StartFragment--><b>fett</b><!--EndFragment--></body></html>");
    const std::string given = windowsHtml("<p>as given</p>");
    page->setHTML(NData::dataWithBytes(given.data(), given.size()).get());
    EXPECT_EQ(bytesOf(page->dataForFormat(0xD010).get()), given);
    image->setPNG(NData::dataWithBytes("png", 3).get());
    EXPECT_EQ(bytesOf(image->dataForFormat(0xD011).get()), "png");
    EXPECT_FALSE(image->dataForFormat(0xD013));
    EXPECT_FALSE(image->dataForFormat(17));

    // The offer follows the listed types in a fixed order, rebuilt (not appended) each time.
    auto offer = nMake<RDPClipboard>();
    offer->setHTML(NData::dataWithBytes("<p>", 3).get());
    offer->setString(NSTR("t"));
    for (int round = 0; round < 2; ++round) {
        uint32_t count = 0;
        const uint32_t* ids = offer->buildFormatList(&count);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(ids[0], 13u);
        EXPECT_EQ(ids[1], 0xD010u);
    }
    auto rtfFirst = nMake<RDPClipboard>();
    rtfFirst->setRTF(NSTR("{\\rtf1}"));
    EXPECT_EQ(rtfFirst->format(), 0u);
    EXPECT_FALSE(rtfFirst->formatChosen());
    auto htmlFirst = nMake<RDPClipboard>();
    htmlFirst->setHTML(nullptr);
    EXPECT_EQ(htmlFirst->format(), 0xD010u);
    EXPECT_TRUE(nMake<RDPClipboard>()->copy().as<RDPClipboard>()->isEmpty());
}

// ---- the channel and the bridge ----

// The harness after the server's opening; events and PDUs of the opening are cleared.
struct Session {
    explicit Session(bool longNames = true, bool caps = true)
    {
        harness.bridge.channelReady = [this] { ++ready; };
        harness.bridge.formatsOffered = [this](RDPClipboard* clipboard) { offers.emplace_back(clipboard); };
        harness.bridge.dataRequested = [this](RDPClipboard* clipboard) {
            requested.emplace_back(clipboard);
            if (answer)
                harness.bridge.processSend(answer.get());
        };
        harness.bridge.dataSent = [this](int32_t status) { sentStatus.push_back(status); };
        harness.bridge.dataReceived = [this](RDPClipboard* clipboard, int32_t status) {
            received.emplace_back(clipboard, status);
        };
        harness.onEvent = [this](const RDP_EVENT* event) {
            if (event->eventType == RDP_EVENT_TYPE_CB_FORMAT_LIST) {
                const auto* list = reinterpret_cast<const RDP_CB_FORMAT_LIST_EVENT*>(event);
                lastIds.assign(list->formats, list->formats + list->numFormats);
            }
            eventTypes.push_back(event->eventType);
        };
        if (caps)
            harness.pdu(cliprdrCaps(longNames ? 0x02 : 0));
        harness.pdu(cliprdrPdu(1, 0, ""));
        EXPECT_TRUE(harness.settle());
        opening = harness.sent;
        harness.sent.clear();
        eventTypes.clear();
    }
    void server(const std::string& pdu)
    {
        harness.pdu(pdu);
        ASSERT_TRUE(harness.settle());
    }
    RdpChannelHarness harness;
    std::vector<std::vector<uint8_t>> opening;
    int ready = 0;
    std::vector<NSmartPtr<RDPClipboard>> offers, requested;
    std::vector<int32_t> sentStatus;
    std::vector<std::pair<NSmartPtr<RDPClipboard>, int32_t>> received;
    std::vector<uint32_t> lastIds;
    std::vector<uint16_t> eventTypes;
    NSmartPtr<ZVClipboard> answer;
};

const std::string kClientCaps("\x07\x00\x00\x00\x10\x00\x00\x00\x01\x00\x00\x00\x01\x00\x0c\x00\x02\x00\x00\x00"
                              "\x02\x00\x00\x00",
    24);
const std::string kEmptyFormatList("\x02\x00\x00\x00\x00\x00\x00\x00", 8);
const std::string kListResponse("\x03\x00\x01\x00\x00\x00\x00\x00", 8);

TEST(RdpClipboardChannelTest, OpeningWithAndWithoutServerCapabilities)
{
    Session withCaps;
    ASSERT_EQ(withCaps.opening.size(), 2u);
    EXPECT_EQ(bytesOf(withCaps.opening[0]), kClientCaps);
    EXPECT_EQ(bytesOf(withCaps.opening[1]), kEmptyFormatList);
    EXPECT_EQ(withCaps.ready, 1);
    EXPECT_TRUE(withCaps.harness.clipboard->handler()->useLongFormatNames());
    // A second Monitor Ready sends an empty list again but makes the clipboard no more ready.
    withCaps.server(cliprdrPdu(1, 0, ""));
    EXPECT_EQ(withCaps.ready, 1);

    Session withoutCaps(true, false);
    ASSERT_EQ(withoutCaps.opening.size(), 1u);
    EXPECT_EQ(bytesOf(withoutCaps.opening[0]), kEmptyFormatList);
    EXPECT_FALSE(withoutCaps.harness.clipboard->handler()->serverCapsReceived());
}

TEST(RdpClipboardChannelTest, ShortNameFormatLists)
{
    const std::string unicode = le32String(13) + std::string(32, '\0');
    const std::string html = le32String(0xC123) + utf16String("HTML Format") + std::string(32 - 24, '\0');
    const struct {
        std::string body;
        uint16_t flags;
        std::vector<uint32_t> ids;
    } cases[] = {
        { unicode + html, 0, { 13, 0xD010 } },
        { unicode + html + "x", 0, { 13, 0xD010 } },
        { std::string(35, '\1'), 0, {} },
        { le32String(0xC0FF) + "Rich Text Format" + std::string(16, '\0') + unicode, 4, { 0xC0B1, 13 } },
        // An unnamed registered id in Unicode form still counts as named (the whole field converts).
        { le32String(0xC200) + std::string(32, '\0'), 0, { 0xC200 } },
    };
    for (const auto& c : cases) {
        Session session(false);
        session.server(cliprdrPdu(2, c.flags, c.body));
        EXPECT_EQ(session.lastIds, c.ids);
        ASSERT_EQ(session.harness.sent.size(), 1u);
        EXPECT_EQ(bytesOf(session.harness.sent[0]), kListResponse);
    }
}

TEST(RdpClipboardChannelTest, LongNameListsAndRequestsMapToServerIds)
{
    Session session;
    const std::string body
        = le32String(0xC00A) + utf16String("HTML Format") + le32String(13) + utf16String("") + le32String(17) + utf16String("");
    session.server(cliprdrPdu(2, 0, body));
    EXPECT_EQ(session.lastIds, std::vector<uint32_t>({ 0xD010, 13 }));
    ASSERT_EQ(session.offers.size(), 1u);
    EXPECT_EQ(session.offers[0]->format(), 0xD010u);
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), kListResponse);
    session.harness.sent.clear();
    // The application's request for HTML goes out with the server's own id.
    session.harness.bridge.processRequest(session.offers[0].get());
    ASSERT_TRUE(session.harness.settle());
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), cliprdrPdu(4, 0, le32String(0xC00A)));

    // A name that runs to the end of the body without its terminator ends the parse cleanly.
    session.harness.sent.clear();
    session.server(cliprdrPdu(2, 0, le32String(13) + utf16String("") + le32String(0xC00B) + utf16String("PNG", false)));
    EXPECT_EQ(session.lastIds, std::vector<uint32_t>({ 13, 0xD011 }));
    // A Format List Response from the server changes nothing.
    session.harness.sent.clear();
    session.eventTypes.clear();
    session.server(cliprdrPdu(3, 1, ""));
    EXPECT_TRUE(session.harness.sent.empty());
    EXPECT_TRUE(session.eventTypes.empty());
}

TEST(RdpClipboardChannelTest, UnknownNamesOnTheClientsOwnIdsAreLeftOut)
{
    // A server's registered ids are its own: a hostile server's file list at 0xC0B1 was offered here as RTF, and its
    // "Shell IDList Array" at 0xD010 took the application's requests for HTML.
    Session session;
    const std::string body = le32String(0xD010) + utf16String("Shell IDList Array") + le32String(0xC0B1)
        + utf16String("FileGroupDescriptorW") + le32String(0xC0B2) + utf16String("FileContents") + le32String(0xC0B5)
        + utf16String("HTML Format") + le32String(13) + utf16String("");
    session.server(cliprdrPdu(2, 0, body));
    EXPECT_EQ(session.lastIds, std::vector<uint32_t>({ 0xC0B2, 0xD010, 13 }));
    ASSERT_EQ(session.offers.size(), 1u);
    session.harness.sent.clear();
    auto html = nMake<RDPClipboard>();
    ASSERT_EQ(html->setRequestedFormat(int32_t(CB_FORMAT_HTML)), 0);
    session.harness.bridge.processRequest(html.get());
    ASSERT_TRUE(session.harness.settle());
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), cliprdrPdu(4, 0, le32String(0xC0B5)));
}

TEST(RdpClipboardChannelTest, FileContentsRequestsFail)
{
    // The client lists no files: a server's request for file contents is answered with a failure for its stream.
    Session session;
    session.server(cliprdrPdu(
        8, 0, le32String(9) + le32String(5) + le32String(2) + std::string(8, '\0') + le32String(4096) + le32String(0)));
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), cliprdrPdu(9, 2, le32String(9)));
    EXPECT_TRUE(session.requested.empty());
    session.harness.sent.clear();
    session.server(cliprdrPdu(8, 0, "\x09"));
    EXPECT_TRUE(session.harness.sent.empty());
}

TEST(RdpClipboardChannelTest, ClientFormatListsShortAndLong)
{
    auto offer = nMake<RDPClipboard>();
    offer->setString(NSTR("x"));
    offer->setHTML(NData::dataWithBytes("<p>", 3).get());
    Session longNames;
    longNames.harness.bridge.processSend(offer.get());
    ASSERT_TRUE(longNames.harness.settle());
    ASSERT_EQ(longNames.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(longNames.harness.sent[0]),
        cliprdrPdu(2, 0, std::string("\x0d\0\0\0\0\0\x10\xd0\0\0", 10) + utf16String("HTML Format")));
    EXPECT_EQ(longNames.harness.sent[0].size(), 8u + 34);

    Session shortNames(false);
    shortNames.harness.bridge.processSend(offer.get());
    ASSERT_TRUE(shortNames.harness.settle());
    ASSERT_EQ(shortNames.harness.sent.size(), 1u);
    const std::string expected = le32String(13) + std::string(32, '\0') + le32String(0xD010)
        + utf16String("HTML Format") + std::string(8, '\0');
    EXPECT_EQ(bytesOf(shortNames.harness.sent[0]), cliprdrPdu(2, 0, expected));
}

TEST(RdpClipboardChannelTest, HostilePdusAreDropped)
{
    const std::string caps = cliprdrCaps(0x02).substr(8);
    const struct {
        const char* name;
        bool longNames;
        std::string pdu;
    } cases[] = {
        { "no header", false, std::string("\x02\x00", 2) },
        { "dataLen beyond the body", true,
            std::string("\x02\x00\x00\x00\x40\x00\x00\x00", 8) + le32String(13) + utf16String("") },
        { "set shorter than its header", false, cliprdrPdu(7, 0, std::string("\x01\x00\x00\x00\x01\x00\x02\x00", 8)) },
        { "general set cut", false,
            cliprdrPdu(7, 0, std::string("\x01\x00\x00\x00\x01\x00\x08\x00\x02\x00\x00\x00", 12)) },
        { "second set missing", false, cliprdrPdu(7, 0, std::string("\x02\x00\x00\x00", 4) + caps.substr(4)) },
        { "long entry cut short", true, cliprdrPdu(2, 0, le32String(13) + utf16String("") + std::string("\x11\0\0", 3)) },
        { "request without its format", false, cliprdrPdu(4, 0, "\x0d\x00") },
    };
    for (const auto& c : cases) {
        Session session(c.longNames);
        session.server(c.pdu);
        EXPECT_TRUE(session.harness.sent.empty()) << c.name;
        EXPECT_TRUE(session.eventTypes.empty()) << c.name;
        EXPECT_EQ(session.harness.clipboard->handler()->useLongFormatNames(), c.longNames) << c.name;
    }
}

TEST(RdpClipboardChannelTest, ServerRequestsAreAnswered)
{
    // Offered with data: the server's request is answered at once from the offer.
    Session session;
    auto offer = nMake<RDPClipboard>();
    offer->setString(NString::stringWithUTF8String("h\xC3\xA9\nx").get());
    session.harness.bridge.processSend(offer.get());
    ASSERT_TRUE(session.harness.settle());
    session.harness.sent.clear();
    session.server(cliprdrPdu(4, 0, le32String(13)));
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), cliprdrPdu(5, 1, std::string("h\0\xE9\0\r\0\n\0x\0\0\0\0\0", 14)));
    EXPECT_EQ(session.sentStatus, std::vector<int32_t>({ 0 }));
    EXPECT_TRUE(session.requested.empty());
    // A format that was not offered gets a failure answer without asking the application.
    session.harness.sent.clear();
    session.server(cliprdrPdu(4, 0, le32String(0xD010)));
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), cliprdrPdu(5, 2, ""));
    EXPECT_TRUE(session.requested.empty());

    // The offer is used once; the next request asks the application, which has nothing: an empty failure answer.
    session.harness.sent.clear();
    session.answer = nMake<RDPClipboard>();
    session.server(cliprdrPdu(4, 0, le32String(13)));
    ASSERT_EQ(session.requested.size(), 1u);
    EXPECT_EQ(session.requested[0]->format(), 13u);
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), cliprdrPdu(5, 2, ""));
}

TEST(RdpClipboardChannelTest, ResponsesGoToRequestsInOrder)
{
    Session session;
    session.server(cliprdrPdu(2, 0, le32String(13) + utf16String("") + le32String(0xC001) + utf16String("HTML Format")));
    // A response nobody asked for: status -1 without a clipboard.
    session.server(cliprdrPdu(5, 1, utf16String("stray")));
    ASSERT_EQ(session.received.size(), 1u);
    EXPECT_FALSE(session.received[0].first);
    EXPECT_EQ(session.received[0].second, -1);
    session.received.clear();
    auto text = nMake<RDPClipboard>();
    text->setRequestedFormat(13);
    auto html = nMake<RDPClipboard>();
    html->setRequestedFormat(0xD010);
    session.harness.bridge.processRequest(text.get());
    session.harness.bridge.processRequest(html.get());
    ASSERT_TRUE(session.harness.settle());
    session.server(cliprdrPdu(5, 1, utf16String("first")));
    const std::string block = windowsHtml("<b>two</b>");
    session.server(cliprdrPdu(5, 1, block));
    ASSERT_EQ(session.received.size(), 2u);
    EXPECT_EQ(session.received[0].first, text);
    EXPECT_STREQ(text->string()->UTF8String(), "first");
    EXPECT_EQ(session.received[1].first, html);
    EXPECT_EQ(bytesOf(html->html().get()), "\xEF\xBB\xBF<b>two</b>");
}

TEST(RdpClipboardChannelTest, AutoSyncOffIgnoresServerLists)
{
    Session session;
    session.harness.bridge.autoSyncEnabled = [] { return false; };
    session.server(cliprdrPdu(2, 0, le32String(13) + utf16String("")));
    EXPECT_TRUE(session.offers.empty());
    // The list is still acknowledged on the wire.
    ASSERT_EQ(session.harness.sent.size(), 1u);
    EXPECT_EQ(bytesOf(session.harness.sent[0]), kListResponse);
}

} // namespace
