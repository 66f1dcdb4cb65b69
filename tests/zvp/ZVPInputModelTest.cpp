// Every INPUT message through the Python model of the channel's table, both ways: what the client
// writes reads back in the model with the same members, and what the model writes from those members
// decodes in the client to the same message.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/io/NBinaryCoder.h"
#include "tests/zvp/ZVPModelSupport.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPInputMessages.h"

namespace {

using namespace zvptest;

// The model's answers to the lines, one per line.
std::vector<std::string> model(const std::vector<std::string>& lines)
{
    return runChannelModel("tests/zvp/zvp_input_model.py", lines);
}

using Case = ModelCase;

std::vector<Case> cases()
{
    std::vector<Case> all;
    all.push_back({ nMake<ZVPInputMessageClientCaps>(), "0 {}" });
    auto caps = nMake<ZVPInputMessageServerCaps>();
    caps->m_flag1 = true;
    auto names = nMake<NMutableArray>();
    names->addObject(NSTR("lock"));
    names->addObject(NSTR("logout"));
    caps->m_shortcuts = names;
    caps->m_types = { 12, 13, 14 };
    caps->m_flag4 = false;
    all.push_back(
        { caps, R"(1 {"flag1": true, "flag4": false, "shortcuts": ["lock", "logout"], "types": [12, 13, 14]})" });
    auto mouse = nMake<ZVPInputMessageMouse>();
    mouse->m_time = 123456.5;
    mouse->m_x = 10.5;
    mouse->m_y = -2;
    mouse->m_buttons = 0xFFFFFFFF;
    mouse->m_flag = true;
    mouse->m_dx = 0.25;
    mouse->m_dy = -0.75;
    all.push_back({ mouse,
        R"(2 {"buttons": 4294967295, "dx": 0.25, "dy": -0.75, "flag": true, "time": 123456.5, "x": 10.5, "y": -2.0})" });
    auto key = nMake<ZVPInputMessageKeyboard>();
    key->m_time = 1;
    key->m_keysym = -5;
    key->m_characters = NSTR("é");
    key->m_down = false;
    all.push_back({ key, R"(3 {"characters": "\u00e9", "down": false, "keysym": -5, "time": 1.0})" });
    auto unicode = nMake<ZVPInputMessageUnicode>();
    unicode->m_time = 2;
    unicode->m_text = NSTR("日本");
    all.push_back({ unicode, R"(4 {"text": "\u65e5\u672c", "time": 2.0})" });
    auto wheel = nMake<ZVPInputMessageWheel>();
    wheel->m_time = 3;
    wheel->m_dx = 1;
    wheel->m_dy = -1;
    wheel->m_x = 5;
    wheel->m_y = 6;
    wheel->m_flags = 200;
    all.push_back({ wheel, R"(5 {"dx": 1.0, "dy": -1.0, "flags": 200, "time": 3.0, "x": 5.0, "y": 6.0})" });
    auto display = nMake<ZVPInputMessageSetDisplay>();
    display->m_display = 3000000000u;
    all.push_back({ display, R"(7 {"display": 3000000000})" });
    auto error = nMake<ZVPInputMessageError>();
    error->m_code = 4;
    error->m_text = NSTR("no");
    all.push_back({ error, R"(8 {"code": 4, "text": "no"})" });
    auto shortcut = nMake<ZVPInputMessageShortcut>();
    shortcut->m_name = NSTR("lock");
    all.push_back({ shortcut, R"(9 {"name": "lock"})" });
    auto point = nMake<ZVPInputMessageTabletPoint>();
    NTabletPointEvent& p = point->m_event;
    p.location = { 1.5, 2.5 };
    p.timestamp = 9;
    p.deviceID = 0x123456789ull;
    p.capabilities = 0x1ff;
    p.pointerType = 65535;
    p.primaryButton = true;
    p.buttons = 3;
    p.tiltX = 0.5;
    p.tiltY = -0.5;
    p.pressure = 0.25;
    p.tangentialPressure = -300;
    p.rotation = 90;
    p.absoluteX = -1;
    p.absoluteY = 2;
    p.absoluteZ = -3;
    p.vendor1 = -4;
    p.vendor2 = 5;
    p.vendor3 = -32768;
    all.push_back({ point,
        R"(12 {"absX": -1, "absY": 2, "absZ": -3, "deviceID": 4886718345, "flags": 511, "inContact": true, "location": [1.5, 2.5], "pointerType": 65535, "pressedButtons": 3, "pressure": 0.25, "rotation": 90.0, "tangentialPressure": -300, "tiltX": 0.5, "tiltY": -0.5, "timestamp": 9.0, "vendor1": -4, "vendor2": 5, "vendor3": -32768})" });
    auto proximity = nMake<ZVPInputMessageTabletProximity>();
    NTabletProximityEvent& q = proximity->m_event;
    q.enteringProximity = true;
    q.timestamp = 8;
    q.deviceID = 7;
    q.capabilities = 0x1ff;
    q.pointerType = 2;
    q.location = { -1.5, 4 };
    q.absoluteX = 10;
    q.absoluteY = -10;
    q.tiltX = 0.125;
    q.tiltY = 0.875;
    q.vendorID = 1;
    q.tabletID = 2;
    q.pointerID = 3;
    q.systemTabletID = 4;
    q.vendorPointerType = 5;
    q.pointerSerialNumber = 4000000000u;
    q.uniqueID = 0x7fffffffffffffffull;
    all.push_back({ proximity,
        R"(13 {"absX": 10, "absY": -10, "deviceID": 7, "enterProximity": true, "flags": 511, "location": [-1.5, 4.0], "pointerID": 3, "pointerSerialNumber": 4000000000, "pointerType": 2, "systemTabletID": 4, "tabletID": 2, "tiltX": 0.125, "tiltY": 0.875, "timestamp": 8.0, "uniqueID": 9223372036854775807, "vendorID": 1, "vendorPointerType": 5})" });
    return all;
}

TEST(InputModelTest, EveryMessageReadsTheSameInTheModelAndBack)
{
    if (std::getenv("ZV_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "ZV_SOURCE_DIR comes from ctest";
    expectModelRoundTrip("tests/zvp/zvp_input_model.py", cases(), ZVPInputMessageForType);
    // The model's own rules: a missing required field, an unknown type.
    const std::vector<std::string> failures = model({ "decode 0004", "decode 001e", "decode 0002" });
    EXPECT_EQ(failures, (std::vector<std::string> { "error -9", "error -1", "error -9" }));
}

} // namespace
