/*
 * Checks the SHA, MD5 and PBKDF2 code against fixed digests and against Python's hashlib. Small
 * helpers turn each digest into lower case hex, so results are compared as text. For the Python
 * runs the inputs travel as lines on standard input, and both sides build one result line per
 * input in the same order, so a whole batch is compared at once. A hasher takes updates and then
 * one finish, after which it needs a reset before it accepts more.
 */
#include "CvShared/io/NDigest.h"

#include <cstring>
#include <gtest/gtest.h>

#include "CryptoInterop.h"
#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"

namespace {

// Feeds the message in pieces to exercise the buffering between calls. pieceLength must be above
// zero or the loop would not advance. An empty message makes no update at all, and finish must
// still work.
std::string shaOf(int32_t bits, const std::string& bytes, size_t pieceLength)
{
    NSHA sha(bits);
    // The minimum keeps the last piece inside the message: 65 bytes in pieces of 7 give nine full
    // ones and a last one of 2.
    for (size_t at = 0; at < bytes.size(); at += pieceLength)
        EXPECT_EQ(sha.update(bytes.data() + at, std::min(pieceLength, bytes.size() - at)), 0);
    std::string digest(size_t(bits / 8), '\0');
    EXPECT_EQ(sha.finish(digest.data(), digest.size()), 0);
    return interop::hex(digest);
}

std::string md5Of(const std::string& bytes)
{
    uint8_t digest[16];
    NMD5::digest(bytes.data(), bytes.size(), digest);
    // The explicit length matters, since a digest may contain zero bytes.
    return interop::hex(std::string(reinterpret_cast<char*>(digest), 16));
}

} // namespace

TEST(NDigestTest, DigestsOfTheEmptyMessage)
{
    EXPECT_EQ(shaOf(256, "", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(shaOf(224, "", 1), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
    EXPECT_EQ(shaOf(160, "", 1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(NDigestTest, UnsupportedSizesAndWrongOutputsFail)
{
    // Construction does not report an unsupported size; the failure shows at update and finish.
    NSHA sha384(384);
    char out[48];
    EXPECT_EQ(sha384.update("abc", 3), -1);
    EXPECT_EQ(sha384.finish(out, 48), -1);

    auto sha = NSHA::createSHA256();
    // A wrong output size fails without spending the hasher, so the next call with 32 bytes still
    // succeeds.
    EXPECT_EQ(sha->finish(out, 31), -1);
    EXPECT_EQ(sha->finish(out, 32), 0);
    // Spent until reset; after reset it hashes again from the start.
    EXPECT_EQ(sha->update("abc", 3), -1);
    sha->reset();
    EXPECT_EQ(sha->update("abc", 3), 0);
    EXPECT_EQ(sha->finish(out, 32), 0);
    EXPECT_EQ(interop::hex(std::string(out, 32)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NDigestTest, HexDigestOfStringInBothCases)
{
    // The second argument picks the case: 0 gives lower, 1 gives upper.
    EXPECT_EQ(NMD5::hexDigestOfString(NSTR(""), 0)->stdString(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(NMD5::hexDigestOfString(NSTR(""), 1)->stdString(), "D41D8CD98F00B204E9800998ECF8427E");
    // The UTF-8 bytes of the text are hashed.
    EXPECT_EQ(NMD5::hexDigestOfString(NSTR("é"), 0)->stdString(), md5Of("\xC3\xA9"));
}

TEST(NDigestTest, IncrementalMD5MatchesOneShot)
{
    std::string data = interop::randomBytes(1000, 7);
    auto md5 = nMake<NMD5>();
    // Ten bytes do not fill a 64-byte block, so the second update has to complete the one held
    // over.
    md5->update(data.data(), 10);
    md5->update(data.data() + 10, 990);
    uint8_t digest[16];
    md5->final(digest);
    EXPECT_EQ(interop::hex(std::string(reinterpret_cast<char*>(digest), 16)), md5Of(data));
}

TEST(NDigestTest, AgreesWithPythonHashlib)
{
    std::string lines, ours;
    // The lengths surround the padding limit. 55 bytes plus the marker byte and the 8-byte length
    // fill one 64-byte block exactly; 56 spill into a second.
    for (size_t length : { 1u, 55u, 56u, 64u, 65u, 100000u }) {
        std::string data = interop::randomBytes(length, uint32_t(length) + 1);
        lines += interop::hex(data) + "\n";
        // The order must match the list of names in the script below, and the differing piece
        // lengths must not change the result.
        ours += md5Of(data) + " " + shaOf(160, data, 7) + " " + shaOf(224, data, 64) + " " + shaOf(256, data, 1000)
            + "\n";
    }
    auto outcome = interop::python("import hashlib\nfor line in sys.stdin.read().split():\n"
                                   "    d = bytes.fromhex(line)\n"
                                   "    print(' '.join(hashlib.new(n, d).hexdigest() for n in "
                                   "('md5', 'sha1', 'sha224', 'sha256')))",
        lines);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, ours);
}

TEST(NDigestTest, DataDigestsAndFinalData)
{
    auto abc = NData::dataWithBytes("abc", 3);
    EXPECT_EQ(NSHA::sha1OfData(abc)->hexString()->stdString(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(
        NSHA::sha224OfData(abc)->hexString()->stdString(), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(NSHA::sha256OfBytes("abc", 3)->hexString()->stdString(),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(NSHA::sha256OfData(abc)->length(), 32u);
    // The one-shot call reports an unsupported size with null, as finalData does for a hasher of
    // size 100 below.
    EXPECT_EQ(NSHA::digestOfBytes(384, "abc", 3), nullptr);

    auto sha = NSHA::createSHA224();
    EXPECT_EQ(sha->updateWithData(abc), 0);
    auto digest = sha->finalData();
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(digest->length(), 28u);
    EXPECT_EQ(digest->hexString()->stdString(), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(nMake<NSHA>(100)->finalData(), nullptr);
}

TEST(NDigestTest, PBKDF2AgreesWithPythonHashlib)
{
    // A block of derived key is 32 bytes: a length of 64 needs two blocks, while 20 and 1 are cut
    // from the first. Empty and non-ASCII texts are covered too.
    const struct {
        const char* password;
        const char* salt;
        uint32_t iterations;
        uint32_t length;
    } cases[] = { { "password", "salt", 1, 32 }, { "password", "salt", 4096, 20 }, { "", "NaCl", 3, 64 },
        { "pässwörd", "", 100, 1 } };
    std::string lines, ours;
    for (const auto& c : cases) {
        auto key = NPBKDF2HMACSHA256(NData::dataWithBytes(c.password, std::strlen(c.password)),
            NData::dataWithBytes(c.salt, std::strlen(c.salt)), c.iterations, c.length);
        ASSERT_NE(key, nullptr) << c.password;
        EXPECT_EQ(key->length(), c.length);
        ours += key->hexString()->stdString() + "\n";
        // The leading x keeps an empty password or salt visible as a field, since split() would
        // otherwise drop it. The third case becomes "x x4e61436c 3 64", and Python takes the x off
        // again.
        lines.append("x")
            .append(interop::hex(c.password))
            .append(" x")
            .append(interop::hex(c.salt))
            .append(" ")
            .append(std::to_string(c.iterations))
            .append(" ")
            .append(std::to_string(c.length))
            .append("\n");
    }
    auto reference = interop::python("import hashlib\nfor line in sys.stdin.read().splitlines():\n"
                                     "    p, s, i, n = line.split()\n"
                                     "    print(hashlib.pbkdf2_hmac('sha256', bytes.fromhex(p[1:]), "
                                     "bytes.fromhex(s[1:]), int(i), int(n)).hex())",
        lines);
    ASSERT_EQ(reference.status, 0);
    EXPECT_EQ(reference.output, ours);
    // A null password gives no key, unlike the empty password above, which is valid.
    EXPECT_EQ(NPBKDF2HMACSHA256(nullptr, NData::dataWithBytes("s", 1), 1, 16), nullptr);
}
