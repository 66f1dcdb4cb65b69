// zvtool's crypto commands against the reference tools, as a person at a shell would check them.
#include <gtest/gtest.h>

#include "CryptoInterop.h"

namespace {

// Builds shell pipelines around zvtool and judges them by their output or exit status. tool()
// quotes the program's path and appends the arguments as shell text, so its result can stand
// anywhere in a pipeline. The first test gives the same input to zvtool and to a reference command
// and compares the bytes, the second expects bad input to end with a non-zero status, and the
// third looks for the rating words of two passwords.
std::string tool(const std::string& arguments)
{
    return std::string("'").append(interop::zvtool()) + "' " + arguments;
}

} // namespace

TEST(ZvToolCryptoTest, CommandsAgreeWithReferenceTools)
{
    // 32 hex digits are 16 bytes, an AES-128 key. The decrypt row joins the key to itself for 32
    // bytes, which makes it AES-256.
    const std::string key = "000102030405060708090a0b0c0d0e0f";
    const std::string iv = "f0e0d0c0b0a090807060504030201000";
    // 1024 bytes are 64 whole AES blocks. The length must stay a multiple of 16, because the
    // openssl side runs with -nopad. Random bytes also serve as ciphertext, since without padding
    // any whole blocks can be decrypted.
    const std::string blocks = interop::randomBytes(16 * 64, 5);
    const std::string text = interop::compressibleText(100000, 6);
    const struct {
        const char* what;
        std::string ours;
        // The reference is "cat" where zvtool's part of the pipeline undoes a compression or is
        // undone, since two compressors may pack the same text differently. The zlib row compares
        // the packed bytes themselves, so it depends on the level, 9 on the Python side. The cut
        // commands keep the digest and drop the file name that follows it. PBKDF2 asks for 48
        // bytes, more than one 32-byte SHA-256 block, so joining blocks is covered too.
        std::string reference;
        std::string input;
    } cases[] = {
        { "md5", tool("hash md5"), "md5sum | cut -c1-32", text },
        { "sha1", tool("hash sha1"), "sha1sum | cut -c1-40", text },
        { "sha224", tool("hash sha224"), "sha224sum | cut -c1-56", text },
        { "sha256", tool("hash sha256"), "sha256sum | cut -c1-64", text },
        { "base64", tool("base64 encode"), "base64 -w0; echo", blocks },
        { "base64 decode", "base64 -w0 | " + tool("base64 decode"), "cat", blocks },
        { "pbkdf2", tool("pbkdf2 --password s3cret --salt 0011ff --iterations 1000 --length 48"),
            "python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', b's3cret', bytes.fromhex('0011ff'), "
            "1000, 48).hex())\"",
            "" },
        { "aes-cbc encrypt", tool("cipher aes-cbc encrypt --key " + key + " --iv " + iv),
            "openssl enc -aes-128-cbc -nopad -K " + key + " -iv " + iv, blocks },
        { "aes-cbc decrypt", tool("cipher aes-cbc decrypt --key " + key + key + " --iv " + iv),
            "openssl enc -d -aes-256-cbc -nopad -K " + key + key + " -iv " + iv, blocks },
        { "aes-ecb encrypt", tool("cipher aes-ecb encrypt --key " + key), "openssl enc -aes-128-ecb -nopad -K " + key,
            blocks },
        { "gzip", tool("deflate --format gzip") + " | gzip -dc", "cat", text },
        { "gunzip", "gzip -c | " + tool("inflate --format gzip"), "cat", text },
        { "zlib", tool("deflate --format zlib"),
            "python3 -c \"import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\"",
            text },
        { "raw inflate",
            "python3 -c \"import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15); "
            "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())\" | "
                + tool("inflate --format raw"),
            "cat", text },
        { "crypt stream", tool("cryptstream encrypt --key " + key) + " | " + tool("cryptstream decrypt --key " + key),
            "cat", text },
        // gzip -dc reads every member of a file, not only the first.
        { "gunzip members",
            "python3 -c \"import sys, gzip; d = sys.stdin.buffer.read(); "
            "sys.stdout.buffer.write(gzip.compress(d[:5000]) + gzip.compress(d[5000:]))\" | "
                + tool("inflate --format gzip"),
            "gzip -c | gzip -dc", text },
    };
    for (const auto& c : cases) {
        auto ours = interop::run(c.ours, c.input);
        auto reference = interop::run(c.reference, c.input);
        // The shell reports the status of the last command in a pipeline. For "gzip" that is gzip
        // -dc and not zvtool, so there the comparison of the output has to show a failure of
        // zvtool.
        EXPECT_EQ(ours.status, 0) << c.what;
        EXPECT_EQ(reference.status, 0) << c.what;
        // EXPECT_EQ would print both outputs on a mismatch, up to 100000 bytes and partly binary.
        EXPECT_TRUE(ours.output == reference.output) << c.what;
        // Two empty outputs are equal, so without this check a row in which both sides print
        // nothing would pass.
        EXPECT_FALSE(ours.output.empty()) << c.what;
    }
}

TEST(ZvToolCryptoTest, RejectsBadInputCleanly)
{
    const struct {
        const char* what;
        // The command that has to refuse stands last, because the pipeline's status comes from
        // there. In the row with junk after a raw stream the braces join both outputs into one
        // pipe, so the junk directly follows the stream.
        std::string command;
        // The bad key row has one full block of input, so the length of the data gives no reason
        // to refuse it. For the limit row 100000 equal letters pack into a small stream that
        // unpacks far past 1000 bytes.
        std::string input;
    } cases[] = {
        { "partial block", tool("cipher aes-cbc encrypt --key 000102030405060708090a0b0c0d0e0f"), "15 bytes only!!" },
        { "bad key size", tool("cipher aes-ecb encrypt --key 0001"), std::string(16, 'x') },
        { "not base64", tool("base64 decode"), "a b c d" },
        { "damaged gzip", tool("inflate --format gzip"), "\x1f\x8b not really" },
        { "over the limit", tool("deflate --format zlib") + " | " + tool("inflate --format zlib --limit 1000"),
            std::string(100000, 'a') },
        { "bytes after a zlib stream",
            "python3 -c \"import sys, zlib; sys.stdout.buffer.write(zlib.compress(b'body') + b'junk')\" | "
                + tool("inflate --format zlib"),
            "" },
        { "bytes after a raw stream",
            "{ " + tool("deflate --format raw") + "; printf junk; } | " + tool("inflate --format raw"), "text" },
        // No MAC: only the framing can tell a cut stream, and a cut inside a frame must not pass as whole.
        { "crypt stream cut inside a frame",
            tool("cryptstream encrypt --key 000102030405060708090a0b0c0d0e0f") + " | head -c 40 | "
                + tool("cryptstream decrypt --key 000102030405060708090a0b0c0d0e0f"),
            std::string(100, 'a') },
        { "crypt key longer than 16 bytes",
            tool("cryptstream decrypt --key 000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f"), "" },
    };
    // The redirection is added at the end and so silences the last command of a pipeline. The
    // output is not compared, as a stream may be partly written before its fault is found.
    for (const auto& c : cases)
        EXPECT_NE(interop::run(c.command + " 2>/dev/null", c.input).status, 0) << c.what;
}

TEST(ZvToolCryptoTest, StrengthRatings)
{
    auto weak = interop::run(tool("strength password"));
    // A poor rating is an answer and not a failure, so the status is 0.
    EXPECT_EQ(weak.status, 0);
    EXPECT_NE(weak.output.find("very weak"), std::string::npos);
    // The single quotes keep the shell from expanding $Mz and from ending the command at the &
    // sign.
    auto strong = interop::run(tool("strength 'x9#Lq!v2$Mz@7Rw&pT4^kD8*'"));
    EXPECT_NE(strong.output.find("very strong"), std::string::npos) << strong.output;
}
