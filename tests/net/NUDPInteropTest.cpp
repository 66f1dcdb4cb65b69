// NUDP datagrams against tools that are not ours: Python's struct builds them from the field
// tables, openssl decrypts and encrypts the payload blocks; zvtool nudp is the bridge.
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "CvShared/CryptoInterop.h"

namespace {

// Sixteen bytes in hex, the AES-128 key that goes unchanged to both zvtool and openssl, so neither
// side derives a key from a passphrase.
const std::string kKey = "000102030405060708090a0b0c0d0e0f";
// Only openssl is given this IV; the zvtool commands have no option for it. The two agree only
// while the tool's built-in payload IV has the same value, and in CBC a difference would show in
// the first 16 bytes of plaintext.
const std::string kIV = "5a3e91c7d2406b8fe4a71c3926d58b0e";

// The single quotes keep a tool path with spaces in one piece for the shell. The arguments stay
// unquoted, which lets a test append its own redirection.
std::string tool(const std::string& arguments)
{
    return std::string("'").append(interop::zvtool()) + "' nudp " + arguments;
}

} // namespace

// Each case is checked from both ends against Python's bytes: what zvtool builds must equal them,
// and what it parses from them must print the expected fields. The parser is never fed our own
// builder's output, so a mistake shared by builder and parser cannot cancel out.
TEST(NUDPInteropTest, PacketsMatchStructBuiltDatagramsAndParseBack)
{
    // The '>' in each format means big-endian without alignment, so sizes add up directly: an
    // ack's BHHIII is 1+2+2+4+4+4 = 17 bytes, and each range adds two H fields, 4 bytes. Cases
    // that leave options out also pin the tool's defaults, such as a window of 1048576 and a
    // sequence number of 0.
    const struct {
        const char* arguments;
        const char* pack; // Python expression over struct
        const char* parsed;
    } cases[] = {
        { "packet connect --attempt 3", "struct.pack('>B8sHBI', 0, b'NUDP102\\0', 3, 0, 1048576)",
            "type=connect attempt=3 window=1048576" },
        { "packet accept --window 65536", "struct.pack('>B8sHBI', 1, b'NUDP102\\0', 0, 0, 65536)",
            "type=accept attempt=0 window=65536" },
        { "packet reject", "struct.pack('>B8sHB', 2, b'NUDP102\\0', 0, 0)", "type=reject attempt=0 window=-" },
        { "packet disconnect", "struct.pack('>B8sHB', 5, b'NUDP102\\0', 0, 0)", "type=disconnect attempt=0 window=-" },
        { "packet data --seq 65535 --transmission 513 --channel 255 --payload 68656c6c6f",
            "struct.pack('>BHHB', 3, 65535, 513, 255) + b'hello'",
            "type=data seq=65535 transmission=513 channel=255 length=5 payload=68656c6c6f" },
        { "packet data --seq 0 --transmission 9", "struct.pack('>BHHB', 3, 0, 9, 0)",
            "type=data seq=0 transmission=9 channel=0 length=0 payload=" },
        { "packet ack --seq 2 --transmission 7 --received-at-ms 1500 --sent-at-ms 1520 --window 1048566 --ranges "
          "4-5,7-7",
            "struct.pack('>BHHIII', 4, 2, 7, 1500, 1520, 1048566) + struct.pack('>HHHH', 4, 5, 7, 7)",
            "type=ack seq=2 transmission=7 received-at=1500 sent-at=1520 window=1048566 ranges=4-5,7-7" },
        { "packet ack --seq 9", "struct.pack('>BHHIII', 4, 9, 0, 0, 0, 1048576)",
            "type=ack seq=9 transmission=0 received-at=0 sent-at=0 window=1048576 ranges=-" },
        { "packet message-first --seq 7 --transmission 8 --channel 40000 --payload 00ff",
            "struct.pack('>BHHH', 6, 7, 8, 40000) + b'\\x00\\xff'",
            "type=message-first seq=7 transmission=8 channel=40000 length=2 payload=00ff" },
        { "packet message-middle --seq 8 --channel 1 --payload 61", "struct.pack('>BHHH', 7, 8, 0, 1) + b'a'",
            "type=message-middle seq=8 transmission=0 channel=1 length=1 payload=61" },
        { "packet message-last --seq 9 --channel 1 --payload 62", "struct.pack('>BHHH', 8, 9, 0, 1) + b'b'",
            "type=message-last seq=9 transmission=0 channel=1 length=1 payload=62" },
        { "packet message-whole --seq 10 --channel 2 --payload 63", "struct.pack('>BHHH', 9, 10, 0, 2) + b'c'",
            "type=message-whole seq=10 transmission=0 channel=2 length=1 payload=63" },
        { "packet shift --skip-to 20 --transmission 4", "struct.pack('>BHH', 10, 20, 4)",
            "type=shift skip-to=20 transmission=4" },
    };
    // One Python run builds every datagram, one hex line each.
    std::string program = "import struct\n";
    // The datagrams are printed in table order, and the loop below pairs line and case by position
    // alone, so both loops must walk the same table.
    for (const auto& c : cases)
        program += std::string("print((") + c.pack + ").hex())\n";
    auto reference = interop::python(program);
    ASSERT_EQ(reference.status, 0);
    std::istringstream lines(reference.output);
    for (const auto& c : cases) {
        std::string expected;
        std::getline(lines, expected);
        auto ours = interop::run(tool(c.arguments));
        ASSERT_EQ(ours.status, 0) << c.arguments;
        EXPECT_EQ(interop::hex(ours.output), expected) << c.arguments;
        // The input is the reference datagram turned back into raw bytes.
        auto parsed = interop::run(tool("parse"), interop::unhex(expected));
        EXPECT_EQ(parsed.status, 0) << c.arguments;
        EXPECT_EQ(parsed.output, std::string(c.parsed) + "\n");
    }
}

// Encryption covers the payload only. The plaintext is a two-byte big-endian length, one more
// byte, the payload, then zeros up to a multiple of 16.
TEST(NUDPInteropTest, OpensslDecryptsOurPayloadBlocks)
{
    // The lengths sit on block edges: 13 plus the three-byte prefix fills one block exactly, 14
    // spills into a second, and 1357 plus 3 is 1360, exactly 85 blocks.
    for (size_t length : { 1, 13, 14, 100, 1357 }) {
        std::string payload = interop::randomBytes(length, uint32_t(length));
        auto datagram = interop::run(tool(
            "packet data --seq 4 --transmission 5 --channel 6 --payload " + interop::hex(payload) + " --key " + kKey));
        ASSERT_EQ(datagram.status, 0);
        // Adding 15 before the division rounds up: 13 gives 31 / 16 = 1 block, 14 gives 32 / 16 =
        // 2 blocks.
        size_t block = (length + 3 + 15) / 16 * 16;
        ASSERT_EQ(datagram.output.size(), 6 + block) << length;
        // The header stays readable under a key: type 03, sequence 0004, transmission 0005,
        // channel 06.
        EXPECT_EQ(interop::hex(datagram.output.substr(0, 6)), "030004000506");
        // Without -nopad openssl would expect PKCS padding in the last block and fail on the zero
        // fill used here.
        auto plain
            = interop::run("openssl enc -d -aes-128-cbc -nopad -K " + kKey + " -iv " + kIV, datagram.output.substr(6));
        ASSERT_EQ(plain.status, 0);
        ASSERT_EQ(plain.output.size(), block);
        // The casts keep a byte of 128 or more from turning negative where char is signed. For
        // 1357 the two bytes are 5 and 77, and 5 * 256 + 77 = 1357. The byte at index 2 is left
        // unchecked.
        EXPECT_EQ(uint8_t(plain.output[0]) * 256 + uint8_t(plain.output[1]), int(length));
        EXPECT_EQ(plain.output.substr(3, length), payload) << length;
        EXPECT_EQ(plain.output.substr(3 + length), std::string(block - 3 - length, '\0'));
    }
    // A message header has a two-byte channel, so the ciphertext starts at offset 7 instead of 6.
    auto message = interop::run(tool("packet message-whole --channel 9 --payload 6869 --key " + kKey));
    ASSERT_EQ(message.output.size(), 7u + 16);
    auto plain
        = interop::run("openssl enc -d -aes-128-cbc -nopad -K " + kKey + " -iv " + kIV, message.output.substr(7));
    EXPECT_EQ(interop::hex(plain.output.substr(0, 2)) + plain.output.substr(3, 2), "0002hi");
}

TEST(NUDPInteropTest, WeDecryptWhatOpensslEncrypts)
{
    // The explicit length of 3 is needed because the literal begins with a zero byte, which would
    // otherwise end the string at once. Prefix, "hello" and eight zeros make 16 bytes, as -nopad
    // demands whole blocks. The third byte is nonzero here and the payload must still come out
    // whole.
    std::string block = std::string("\x00\x05\x77", 3) + "hello" + std::string(8, '\0');
    auto cipher = interop::run("openssl enc -aes-128-cbc -nopad -K " + kKey + " -iv " + kIV, block);
    ASSERT_EQ(cipher.status, 0);
    auto header = interop::python("import struct\nsys.stdout.buffer.write(struct.pack('>BHHB', 3, 12, 13, 1))");
    auto parsed = interop::run(tool("parse --key " + kKey), header.output + cipher.output);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.output, "type=data seq=12 transmission=13 channel=1 length=5 payload=68656c6c6f\n");

    // Twelve bytes of ciphertext are not a whole block, so parsing with the key has to fail
    // instead of printing a partial payload.
    auto broken = interop::run(tool("parse --key " + kKey), header.output + cipher.output.substr(0, 12));
    EXPECT_EQ(broken.status, 1);
}

// Two kinds of failure are told apart by exit status: 1 for a datagram that does not parse, 2 for
// an argument or script line the tool cannot use, such as a data channel of 256, which does not
// fit its single byte.
TEST(NUDPInteropTest, ToolReportsErrorsByCode)
{
    const struct {
        std::string command;
        std::string input;
        int status;
    } cases[] = {
        { tool("parse") + " 2>&1", std::string("\x03\x00\x01\x00\x01", 5), 1 },
        { tool("parse") + " 2>&1", std::string("\x0a\x00\x01\x00\x01\x00", 6), 1 },
        { tool("packet bogus"), "", 2 },
        { tool("packet data --channel 256"), "", 2 },
        { tool("packet data --payload 0g"), "", 2 },
        { tool("packet data --key 0011"), "", 2 },
        { tool("seqcmp 1 65536"), "", 2 },
        { tool("queue"), "read x\n", 2 },
    };
    // The shell applies redirections from left to right, so this one overrides the 2>&1 that some
    // commands already carry. Only the status matters in this loop.
    for (const auto& c : cases)
        EXPECT_EQ(interop::run(c.command + " 2>/dev/null", c.input).status, c.status) << c.command;
    // The same two datagrams again, now for the code: a data packet one byte short of its header
    // gives -12, a shift of the wrong size gives -1.
    EXPECT_EQ(
        interop::run(tool("parse") + " 2>&1", std::string("\x03\x00\x01\x00\x01", 5)).output, "zvtool: error -12\n");
    EXPECT_EQ(
        interop::run(tool("parse") + " 2>&1", std::string("\x0a\x00\x01\x00\x01\x00", 6)).output, "zvtool: error -1\n");
    EXPECT_EQ(interop::run(tool("seqcmp 1 65535")).output, "1\n");
    // The numbers differ by 32767, the point from which the order is read across the wrap, so the
    // larger one counts as older.
    EXPECT_EQ(interop::run(tool("seqcmp 32768 1")).output, "-1\n");
    EXPECT_EQ(interop::run(tool("seqcmp 7 7")).output, "0\n");
}

// The window is 1048576 less the payload bytes held: after one, two, four, hel and lo it is
// 1048576 - 15 = 1048561. The transmission number rises by one for every datagram fed in, the
// keep-alive with sequence 0 and the shift included, but not for reads.
TEST(NUDPInteropTest, QueueScriptShowsAcksReadsAndMessages)
{
    // Sequence 3 is missing at first. The message at 6 and 7 can be read across that gap, while
    // stream reads stop before it. Once 3 arrives the ack jumps to 4, and shifting past 5 joins
    // 6-7, so it ends at 7.
    const std::string script = "data 1 0 one\n"
                               "data 2 0 two\n"
                               "data 4 0 four\n"
                               "msg first 6 9 hel\n"
                               "msg last 7 9 lo\n"
                               "data 0 0 -\n"
                               "readmsg\n"
                               "read 4\n"
                               "readch 100\n"
                               "data 3 1 three\n"
                               "readch 100\n"
                               "readch 100\n"
                               "shift 5\n"
                               "readmsg\n";
    // readmsg prints no ack, so its five bytes show up with the next read: 1048561 + 5 + 4 =
    // 1048570. readch stops where the channel changes, which is why "three" and "four" need two
    // calls although 100 bytes were allowed.
    const std::string expected = "ack seq=1 transmission=1 window=1048573 ranges=- readable=1\n"
                                 "ack seq=2 transmission=2 window=1048570 ranges=- readable=1\n"
                                 "ack seq=2 transmission=3 window=1048566 ranges=4-4 readable=1\n"
                                 "ack seq=2 transmission=4 window=1048563 ranges=4-4,6-6 readable=1\n"
                                 "ack seq=2 transmission=5 window=1048561 ranges=4-4,6-7 readable=1\n"
                                 "ack seq=2 transmission=6 window=1048561 ranges=4-4,6-7 readable=0\n"
                                 "message channel=9 data=hello\n"
                                 "read count=4 data=onet\n"
                                 "ack seq=2 transmission=6 window=1048570 ranges=4-4,6-7 readable=1\n"
                                 "read channel=0 count=2 data=wo\n"
                                 "ack seq=2 transmission=6 window=1048572 ranges=4-4,6-7 readable=0\n"
                                 "ack seq=4 transmission=7 window=1048567 ranges=6-7 readable=1\n"
                                 "read channel=1 count=5 data=three\n"
                                 "ack seq=4 transmission=7 window=1048572 ranges=6-7 readable=1\n"
                                 "read channel=0 count=4 data=four\n"
                                 "ack seq=4 transmission=7 window=1048576 ranges=6-7 readable=0\n"
                                 "ack seq=7 transmission=8 window=1048576 ranges=- readable=0\n"
                                 "message none\n";
    auto outcome = interop::run(tool("queue"), script);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, expected);
}
