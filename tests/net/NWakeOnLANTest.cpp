// The Wake-on-LAN magic packet; sending is checked inside a network namespace by vmux_interop.py.
#include "net/NWakeOnLAN.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(NWakeOnLANTest, MagicPacketRepeatsTheAddressBytesSixteenTimesAfterTheSync)
{
    struct Case {
        std::string mac;
        size_t length;
    };
    for (const Case& item : { Case { std::string("\x00\x11\x22\x33\x44\x55", 6), 102 },
             Case { std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 6 + 128 }, Case { std::string(), 6 } }) {
        auto mac = NData::dataWithBytes(item.mac.data(), item.mac.size());
        NSmartPtr<NMutableData> packet = NWakeOnLAN::create()->magicPacket(mac);
        ASSERT_EQ(packet->length(), item.length);
        std::string expected(6, '\xFF');
        for (int i = 0; i < 16; ++i)
            expected += item.mac;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->bytes()), packet->length()), expected);
    }
}

} // namespace
