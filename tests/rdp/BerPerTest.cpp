#include <gtest/gtest.h>

#include "RdpTestSupport.h"
#include "rdp/core/ber.h"
#include "rdp/core/per.h"

namespace {

TEST(BerTest, LengthsInTheirForms)
{
    struct Case {
        size_t length;
        const char* hex;
    };
    const Case cases[] = { { 0, "00" }, { 127, "7f" }, { 128, "8180" }, { 255, "81ff" }, { 256, "820100" },
        { 65535, "82ffff" }, { 65536, "83010000" }, { 0x1000000, "8401000000" } };
    for (const Case& c : cases) {
        wStream s(8);
        EXPECT_EQ(ber_write_length(&s, c.length), ber_sizeof_length(c.length));
        EXPECT_EQ(rdpWritten(&s), c.hex);
    }
    // Reading: the content must be there; the long forms past 0x82 are refused.
    struct Read {
        const char* hex;
        bool ok;
        size_t length;
    };
    const Read reads[] = {
        { "05aabbccddee", true, 5 },
        { "05aabbccdd", false, 0 }, // one byte short of the content
        { "8103aabbcc", true, 3 },
        { "81", false, 0 },
        { "820002aabb", true, 2 },
        { "8200", false, 0 },
        { "83000001aa", false, 0 },
        { "8400000001aa", false, 0 },
        { "80", false, 0 }, // indefinite
        { "", false, 0 },
    };
    for (const Read& r : reads) {
        auto s = rdpStream(r.hex);
        size_t length = 99;
        EXPECT_EQ(ber_read_length(s, &length), r.ok) << r.hex;
        if (r.ok) {
            EXPECT_EQ(length, r.length) << r.hex;
        }
    }
}

TEST(BerTest, IntegersInTheFewestBytes)
{
    struct Case {
        uint32_t value;
        const char* hex;
    };
    const Case cases[] = { { 0, "020100" }, { 0x7F, "02017f" }, { 0x80, "02020080" }, { 0x7FFF, "02027fff" },
        { 0x8000, "0203008000" }, { 0x800000, "020400800000" }, { 0xC000006D, "0204c000006d" } };
    for (const Case& c : cases) {
        wStream s(8);
        EXPECT_EQ(ber_write_integer(&s, c.value), ber_sizeof_integer(c.value));
        EXPECT_EQ(rdpWritten(&s), c.hex);
        auto in = rdpStream(c.hex);
        uint32_t value = 1;
        EXPECT_TRUE(ber_read_integer(in, &value)) << c.hex;
        EXPECT_EQ(value, c.value);
    }
    struct Read {
        const char* hex;
        bool ok;
        uint32_t value;
    };
    const Read reads[] = {
        { "020500c000006d", true, 0xC000006D }, // a positive value with its top bit set
        { "020501c000006d", false, 0 },
        { "02080000000000000001", false, 0 },
        { "0200", false, 0 },
        { "0202ff", false, 0 },
        { "030100", false, 0 },
    };
    for (const Read& r : reads) {
        auto s = rdpStream(r.hex);
        uint32_t value = 0;
        EXPECT_EQ(ber_read_integer(s, &value), r.ok) << r.hex;
        if (r.ok) {
            EXPECT_EQ(value, r.value);
        }
    }
    // Without a value pointer any length is skipped.
    auto skipped = rdpStream("020900010203040506070801");
    EXPECT_TRUE(ber_read_integer(skipped, nullptr));
    EXPECT_EQ(skipped->remainingLength(), 1u);
}

TEST(BerTest, ContextualTagProbeKeepsThePosition)
{
    auto s = rdpStream("a4030201050a");
    size_t length;
    EXPECT_FALSE(ber_read_contextual_tag(s, 3, &length, true));
    EXPECT_EQ(s->position(), 0u);
    EXPECT_FALSE(s->failed());
    EXPECT_TRUE(ber_read_contextual_tag(s, 4, &length, true));
    EXPECT_EQ(length, 3u);
    uint32_t value;
    EXPECT_TRUE(ber_read_integer(s, &value));
    EXPECT_EQ(value, 5u);
    // At the end an optional element is simply absent.
    s->seek(1);
    EXPECT_FALSE(ber_read_contextual_tag(s, 5, &length, true));
    EXPECT_FALSE(s->failed());
}

TEST(BerTest, TagsAndSmallElements)
{
    wStream s(64);
    ber_write_sequence_tag(&s, 3);
    ber_write_contextual_tag(&s, 2, 200, true);
    ber_write_application_tag(&s, 5, 1);
    ber_write_application_tag(&s, 101, 1);
    ber_write_enumerated(&s, 2, 4);
    ber_write_BOOL(&s, true);
    ber_write_BOOL(&s, false);
    const uint8_t data[] = { 0xDE, 0xAD };
    EXPECT_EQ(ber_write_octet_string(&s, data, 2), ber_sizeof_octet_string(2));
    ber_write_universal_tag(&s, BER_TAG_INTEGER, false);
    EXPECT_EQ(rdpWritten(&s),
        "3003a281c86501"
        "7f6501"
        "0a0102"
        "0101ff"
        "010100"
        "0402dead"
        "02");
    EXPECT_EQ(ber_sizeof_sequence(200), 203u);
    EXPECT_EQ(ber_sizeof_sequence_tag(300), 4u);
    EXPECT_EQ(ber_sizeof_contextual_tag(127), 2u);

    auto in = rdpStream("3003a281c8"
                        "6501aa"
                        "7f6501bb"
                        "0a0102"
                        "0a0105"
                        "0101ff"
                        "010107"
                        "0402dead"
                        "030300ffee");
    size_t length;
    EXPECT_TRUE(ber_read_sequence_tag(in, &length));
    EXPECT_EQ(length, 3u);
    // The [2] announces 200 bytes that are not there.
    EXPECT_FALSE(ber_read_contextual_tag(in, 2, &length, true));
    EXPECT_TRUE(in->failed());

    auto rest = rdpStream("6501aa"
                          "7f6501bb"
                          "0a0102"
                          "0a0105"
                          "0101ff"
                          "010107"
                          "0402dead"
                          "030300ffee");
    EXPECT_TRUE(ber_read_application_tag(rest, 5, &length));
    rest->seek(1);
    EXPECT_TRUE(ber_read_application_tag(rest, 101, &length));
    rest->seek(1);
    uint8_t enumerated;
    EXPECT_TRUE(ber_read_enumerated(rest, &enumerated, 4));
    EXPECT_EQ(enumerated, 2);
    EXPECT_FALSE(ber_read_enumerated(rest, &enumerated, 4)); // 5 is not below 4
    bool value;
    EXPECT_TRUE(ber_read_BOOL(rest, &value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(ber_read_BOOL(rest, &value));
    EXPECT_TRUE(value); // any non-zero byte
    EXPECT_TRUE(ber_read_octet_string_tag(rest, &length));
    EXPECT_EQ(length, 2u);
    rest->seek(2);
    uint8_t padding;
    EXPECT_TRUE(ber_read_bit_string(rest, &length, &padding));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(padding, 0);
}

// Each reader over its whole encoding succeeds; over every shorter prefix it fails and marks the stream.
TEST(BerTest, EveryReaderFailsOnEveryShortPrefix)
{
    struct Case {
        const char* name;
        const char* hex;
        bool (*read)(wStream*);
    };
    const Case cases[] = {
        { "length", "820003aabbcc",
            [](wStream* s) {
                size_t v;
                return ber_read_length(s, &v) && s->trySkip(v);
            } },
        { "sequence", "3081020102",
            [](wStream* s) {
                size_t v;
                return ber_read_sequence_tag(s, &v) && s->trySkip(v);
            } },
        { "application", "7f6502aabb",
            [](wStream* s) {
                size_t v;
                return ber_read_application_tag(s, 101, &v) && s->trySkip(v);
            } },
        { "contextual", "a2020500",
            [](wStream* s) {
                size_t v;
                return ber_read_contextual_tag(s, 2, &v, true) && s->trySkip(v);
            } },
        { "enumerated", "0a0103",
            [](wStream* s) {
                uint8_t v;
                return ber_read_enumerated(s, &v, 4);
            } },
        { "bit string", "030300aabb",
            [](wStream* s) {
                size_t v;
                uint8_t padding;
                return ber_read_bit_string(s, &v, &padding) && s->trySkip(v - 1);
            } },
        { "octet string", "0402aabb",
            [](wStream* s) {
                size_t v;
                return ber_read_octet_string_tag(s, &v) && s->trySkip(v);
            } },
        { "BOOL", "0101ff",
            [](wStream* s) {
                bool v;
                return ber_read_BOOL(s, &v);
            } },
        { "integer", "020400800000",
            [](wStream* s) {
                uint32_t v;
                return ber_read_integer(s, &v);
            } },
        { "skipped integer", "0209000102030405060708", [](wStream* s) { return ber_read_integer(s, nullptr); } },
        { "universal", "05", [](wStream* s) { return ber_read_universal_tag(s, 5, false); } },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = rdpBytes(c.hex);
        wStream whole(bytes.data(), bytes.size(), false);
        EXPECT_TRUE(c.read(&whole)) << c.name;
        EXPECT_EQ(whole.remainingLength(), 0u) << c.name;
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            wStream part(bytes.data(), cut, false);
            EXPECT_FALSE(c.read(&part)) << c.name << " cut at " << cut;
            // An optional element is only absent at the very end.
            if (std::string(c.name) != "contextual" || cut > 0) {
                EXPECT_TRUE(part.failed()) << c.name << " cut at " << cut;
            }
        }
    }
}

TEST(PerTest, LengthsIntegersAndObjectIdentifiers)
{
    wStream s(64);
    EXPECT_TRUE(per_write_length(&s, 0x1234));
    EXPECT_TRUE(per_write_length(&s, 0x7F));
    EXPECT_FALSE(per_write_length(&s, 0x8000));
    per_write_integer(&s, 0x12);
    per_write_integer(&s, 0x1234);
    per_write_integer(&s, 0x123456);
    per_write_integer16(&s, 1002, 1001);
    const uint8_t oid[6] = { 0, 0, 20, 124, 0, 1 };
    per_write_object_identifier(&s, oid);
    per_write_numeric_string(&s, reinterpret_cast<const uint8_t*>("1"), 1, 1);
    per_write_octet_string(&s, reinterpret_cast<const uint8_t*>("Duca"), 4, 4);
    per_write_padding(&s, 2);
    EXPECT_EQ(rdpWritten(&s),
        "92347f"
        "0112"
        "021234"
        "0400123456"
        "0001"
        "0500147c0001"
        "0010"
        "0044756361"
        "0000");

    auto in = rdpStream("9234"
                        "7f"
                        "0112"
                        "021234"
                        "0400123456"
                        "0001"
                        "0500147c0001"
                        "0010"
                        "0044756361"
                        "0000");
    uint16_t length;
    EXPECT_TRUE(per_read_length(in, &length));
    EXPECT_EQ(length, 0x1234);
    EXPECT_TRUE(per_read_length(in, &length));
    EXPECT_EQ(length, 0x7F);
    uint32_t value;
    for (uint32_t expected : { 0x12u, 0x1234u, 0x123456u }) {
        EXPECT_TRUE(per_read_integer(in, &value));
        EXPECT_EQ(value, expected);
    }
    uint16_t channel;
    EXPECT_TRUE(per_read_integer16(in, &channel, 1001));
    EXPECT_EQ(channel, 1002);
    EXPECT_TRUE(per_read_object_identifier(in, oid));
    EXPECT_TRUE(per_read_numeric_string(in, 1));
    EXPECT_TRUE(per_read_octet_string(in, reinterpret_cast<const uint8_t*>("Duca"), 4, 4));
    EXPECT_TRUE(per_read_padding(in, 2));
    EXPECT_FALSE(in->failed());

    struct Refused {
        const char* hex;
        bool (*read)(wStream*);
    };
    const Refused refused[] = {
        { "92",
            [](wStream* s) {
                uint16_t v;
                return per_read_length(s, &v);
            } },
        { "00",
            [](wStream* s) {
                uint32_t v;
                return per_read_integer(s, &v);
            } }, // length 0
        { "021",
            [](wStream* s) {
                uint32_t v;
                return per_read_integer(s, &v);
            } },
        { "ffff",
            [](wStream* s) {
                uint16_t v;
                return per_read_integer16(s, &v, 1);
            } },
        { "04",
            [](wStream* s) {
                uint8_t v;
                return per_read_enumerated(s, &v, 4);
            } },
        { "0500147c0002",
            [](wStream* s) {
                const uint8_t oid[6] = { 0, 0, 20, 124, 0, 1 };
                return per_read_object_identifier(s, oid);
            } },
        { "0500147c00",
            [](wStream* s) {
                const uint8_t oid[6] = { 0, 0, 20, 124, 0, 1 };
                return per_read_object_identifier(s, oid);
            } },
        { "0044756362", [](wStream* s) { return per_read_octet_string(s, (const uint8_t*)"Duca", 4, 4); } },
        { "0a01", [](wStream* s) { return per_read_numeric_string(s, 1); } },
        { "",
            [](wStream* s) {
                uint8_t v;
                return per_read_choice(s, &v);
            } },
    };
    for (const Refused& r : refused) {
        auto stream = rdpStream(r.hex);
        EXPECT_FALSE(r.read(stream)) << r.hex;
    }
}

} // namespace
