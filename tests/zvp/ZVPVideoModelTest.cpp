// Every VIDEO message through the Python model of the channel's table, both ways: what the client writes
// reads in the model with the members it holds, and what the model writes back from those members decodes in
// the client to a message that writes the same bytes.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/io/NBinaryCoder.h"
#include "session/ZVDisplayConfig.h"
#include "tests/zvp/ZVPModelSupport.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPVideoMessages.h"

namespace {

using zvptest::Bytes;
using zvptest::encoded;
using zvptest::hex;
using zvptest::unhex;

// Hands the whole batch to the script in one call. The callers index the answers by the position
// of the line they sent, so the reply must hold one answer for each line, in order.
std::vector<std::string> model(const std::vector<std::string>& lines)
{
    return zvptest::runChannelModel("tests/zvp/zvp_video_model.py", lines);
}

// The first character of expected picks the comparison. An empty text would match any reading, so
// each case has to name something.
struct Case {
    NSmartPtr<NObject> message;
    // Text the model's reading holds (its JSON has sorted keys), or the whole reading when it starts with '='.
    std::string expected;
};

// Builds filled messages whose values sit where a wrong width, sign or field order would show. A
// new message type needs an entry here to be covered by the test below.
std::vector<Case> cases()
{
    std::vector<Case> all;
    all.push_back({ nMake<ZVPVideoMessageClientHello>(), "=0 {\"version\": 3}" });
    auto server = nMake<ZVPVideoMessageServerInfo>();
    server->m_version = 3;
    server->m_codecs = { 1, 2, 5 };
    server->m_extraCodes = { -7 };
    // The ll suffix matters because shifting a 32-bit int by 40 is undefined. The result,
    // 1099511627776, needs more than 32 bits on the wire.
    server->m_thirdCodes = { 1ll << 40 };
    all.push_back({ server, "=1 {\"codecs\": [1, 2, 5], \"extra\": [-7], \"third\": [1099511627776], \"version\": 3}" });
    auto info = nMake<ZVPVideoMessageClientInfo>();
    info->m_codecs = { 2, 1 };
    info->m_h264 = { 2, 42, 1920, 1088, 8704 };
    info->m_options = { 2, 4 };
    // The slice relies on sorted keys standing next to each other. It pins the first value
    // (profile 2), the third (width 1920) and the fifth (8704).
    all.push_back({ info, "\"h264Macroblocks\": 8704, \"h264Profile\": 2, \"h264Width\": 1920" });
    auto display = nMake<ZVPVideoMessageDisplayInfo>();
    // Above 2147483647, so a signed 32-bit reading would give -1294967296 instead.
    display->m_mainDisplayId = 3000000000u;
    display->m_physicalRect = { -10, 0, 2560, 1600 };
    display->m_logicalRect = { -5, 0, 1280, 800 };
    auto modes = nMake<NMutableArray>();
    modes->addObject(nMake<ZVDisplayMode>(7, 2560, 1600, 1280, 800, 59.94, 32, 2.0, true).get());
    auto displays = nMake<NMutableArray>();
    displays->addObject(
        nMake<ZVDisplayInfo>(3000000000u, NIntRect { -10, 0, 2560, 1600 }, NIntRect { -5, 0, 1280, 800 }, modes.get(), 9)
            .get());
    display->m_displays = displays;
    display->m_serverFlag = true;
    all.push_back({ display, "\"flag\": 1, \"logical\": [-5, 0, 1280, 800], \"main\": 3000000000" });
    auto start = nMake<ZVPVideoMessageStartVideo>();
    start->m_displayId = 1;
    start->m_logicalRect = { 0, 0, 1280, 800 };
    start->m_physicalSize = { 2560, 1600 };
    start->m_quality = 0;
    start->m_codecs = { 2, 5, 1 };
    start->m_h264 = { 4, 52, 4096, 2304, 36864 };
    // Differs from the H.264 record in each of the five places, so swapping the two records would
    // show. The last value is the frame in 16 x 16 blocks: 3840 / 16 * 2160 / 16 = 32400.
    start->m_hevc = { 1, 51, 3840, 2160, 32400 };
    all.push_back({ start, "\"hevcMacroblocks\": 32400, \"hevcProfile\": 1" });
    auto media = nMake<ZVPVideoMessageMediaType>();
    auto type = NMutableMediaType::createVideoType(kNMediaTypeNVS);
    type->setInt64(kNMediaTypeWidth, 640);
    media->m_type = type;
    all.push_back({ media, "\"number\": 0" });
    auto frame = nMake<ZVPVideoMessageFrameData>();
    const uint8_t payload[3] = { 9, 8, 7 };
    frame->m_sample = NMutableMediaSample::create(
        type.get(), nMake<NMediaSampleBuffer>(payload, sizeof payload, uint8_t(0)).get(), 0, 1.5);
    frame->m_ackRequested = true;
    frame->m_hasStatistics = true;
    frame->m_captureDelay = 1000;
    frame->m_hasQuality = true;
    frame->m_quality = 0.75;
    frame->m_encoderName = NSTR("enc");
    frame->m_hasRate = true;
    frame->m_rate = 30;
    frame->m_extra = -1;
    all.push_back({ frame, "\"ack\": true, \"captureDelay\": 1000" });
    auto ack = nMake<ZVPVideoMessageFrameAck>();
    ack->m_sampleTime = -1.0;
    ack->m_receiptTime = 12345.25;
    // 0.005 has no exact binary form, so a value narrowed to 32 bits on the way would print with
    // other digits.
    ack->m_processingTime = 0.005;
    all.push_back({ ack, "=8 {\"processing\": 0.005, \"receipt\": 12345.25, \"sampleTime\": -1.0}" });
    auto error = nMake<ZVPVideoMessageError>();
    error->m_code = 4000000000u;
    // The model's JSON escapes characters beyond ASCII, so the expected text holds a backslash,
    // u00fc and then ber.
    error->m_text = NSTR("über");
    all.push_back({ error, "=9 {\"code\": 4000000000, \"text\": \"\\u00fcber\"}" });
    auto lock = nMake<ZVPVideoLockScreen>();
    lock->m_lock = true;
    lock->m_text = NSTR("away");
    all.push_back({ lock, "=12 {\"lock\": true, \"text\": \"away\"}" });
    auto status = nMake<ZVPVideoLockScreenStatus>();
    status->m_locked = 1;
    status->m_available = true;
    all.push_back({ status, "=13 {\"available\": true, \"locked\": 1}" });
    auto marker = nMake<ZVPVideoMessageFrameMarker>();
    // A bool in the client, but the model reads it as the number 1 and not as true.
    marker->m_marker = true;
    all.push_back({ marker, "=14 {\"marker\": 1}" });
    auto location = nMake<ZVPVideoMessageCursorLocation>();
    location->m_x = 10.5;
    location->m_y = -3;
    all.push_back({ location, "=15 {\"x\": 10.5, \"y\": -3.0}" });
    auto image = nMake<ZVPVideoMessageNewCursorImage>();
    const uint8_t pixels[2 * 1 * 2] = { 1, 2, 3, 4 };
    image->m_bitmap = NBitmapGeneric::createWithBytes(kNBitmapFormatRGB565, 2, 1, 4, false, pixels, true);
    image->m_hotspotX = 1;
    image->m_hotspotY = 0;
    image->m_slot = 31;
    image->m_scale = 2.0;
    all.push_back({ image, "\"scale\": 2.0, \"slot\": 31" });
    auto cached = nMake<ZVPVideoMessageUseCachedCursor>();
    cached->m_slot = 5;
    all.push_back({ cached, "=17 {\"slot\": 5}" });
    auto visibility = nMake<ZVPVideoMessageCursorVisibility>();
    visibility->m_visible = true;
    all.push_back({ visibility, "=18 {\"visible\": true}" });
    all.push_back({ nMake<ZVPVideoMessageBeep>(), "=19 {}" });
    auto state = nMake<ZVPVideoStateChange>();
    state->m_resizeable = true;
    all.push_back({ state, "=20 {\"resizeable\": true}" });
    auto size = nMake<ZVPVideoSetScreenSize>();
    size->m_width = 1 << 20;
    size->m_height = 600;
    all.push_back({ size, "=21 {\"height\": 600, \"width\": 1048576}" });
    auto mode = nMake<ZVPVideoMessageSetDisplayMode>();
    mode->m_displayId = 2;
    // The largest unsigned 32-bit value. Scale and size stay unset, so the reading also pins what
    // their defaults look like.
    mode->m_modeId = 0xFFFFFFFF;
    all.push_back({ mode, "=30 {\"display\": 2, \"mode\": 4294967295, \"scale\": 0.0, \"size\": [0, 0]}" });
    return all;
}

// Two passes through the model: client bytes become readings, and readings become bytes that the
// client decodes. The messages stay alive to the end because the last comparison encodes them
// again.
TEST(VideoModelTest, EveryMessageReadsTheSameInTheModelAndBack)
{
    if (std::getenv("ZV_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "ZV_SOURCE_DIR comes from ctest";
    const std::vector<Case> all = cases();
    std::vector<std::string> lines;
    for (const Case& c : all)
        lines.push_back("decode " + hex(encoded(c.message.get())));
    const std::vector<std::string> decoded = model(lines);
    // Fatal, because the loop below indexes decoded by case number and a short reply would be read
    // past its end.
    ASSERT_EQ(decoded.size(), all.size());
    lines.clear();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].expected[0] == '=')
            EXPECT_EQ(decoded[i], all[i].expected.substr(1));
        else
            EXPECT_NE(decoded[i].find(all[i].expected), std::string::npos) << decoded[i];
        // A reading is the type, a space and the JSON. The JSON has spaces of its own, so the cut
        // is at the first one: 17 {"slot": 5} becomes encode 17 {"slot": 5}.
        const size_t space = decoded[i].find(' ');
        lines.push_back("encode " + decoded[i].substr(0, space) + " " + decoded[i].substr(space + 1));
    }
    const std::vector<std::string> written = model(lines);
    ASSERT_EQ(written.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const Bytes body = unhex(written[i]);
        // readType sets the decoder on body and leaves it behind the type, so decodeWithDecoder
        // goes on with the fields. body has to live until that is done.
        NBinaryDecoder decoder;
        uint8_t type = 0;
        ASSERT_EQ(ZVPScheme::readType(&decoder, body.data(), body.size(), &type), 0);
        NSmartPtr<NObject> back = ZVPVideoMessageForType(type);
        ASSERT_TRUE(back) << written[i];
        ASSERT_EQ(queryInterfaceAs<MDataCoding>(back.get())->decodeWithDecoder(&decoder), 0) << written[i];
        // Both sides are written by the client, so the check is about the members that survived
        // and not about how the model lays out its bytes.
        EXPECT_EQ(encoded(back.get()), encoded(all[i].message.get())) << decoded[i];
    }
    // A missing required field, an unknown type.
    const std::vector<std::string> failures = model({ "decode 0010", "decode 000a", "decode 0026" });
    // The type travels doubled: 0x10 is type 8, whose fields are missing (-9), 0x0a is type 5,
    // which the model does not know (-1), and 0x26 is type 19, which needs no fields and reads
    // normally.
    EXPECT_EQ(failures, (std::vector<std::string> { "error -9", "error -1", "19 {}" }));
}

} // namespace
