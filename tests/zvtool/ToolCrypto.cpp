// zvtool hash, base64, pbkdf2, cipher, cryptstream, deflate, inflate, strength: the hashes,
// ciphers, crypt streams, compression and password strength of the foundation on standard input,
// for checks against openssl, gzip and Python.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <zlib.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NCRC.h"
#include "CvShared/io/NCryptStream.h"
#include "CvShared/io/NDES.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/io/NZLibHelper.h"
#include "CvShared/text/NASCII.h"
#include "CvShared/text/NPasswordStrength.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace {

// Writes the high half of a byte first, so 0xAF becomes "af". Going through uint8_t keeps bytes
// from 0x80 up from becoming negative table indexes, as a signed char would.
std::string toHex(const void* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

// Reads pairs of digits, so "7f" gives 7 * 16 + 15 = 127. An odd number of digits is refused.
// Empty text succeeds with no bytes, which means callers have to check the length themselves. On
// failure bytes may already hold the part before the bad digit and must not be used.
bool fromHex(const std::string& text, std::string* bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = NHexDigitValueOrNone(uint8_t(text[i])), low = NHexDigitValueOrNone(uint8_t(text[i + 1]));
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(char(high * 16 + low));
    }
    return true;
}

int hash(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    const std::string& algorithm = arguments[0];
    // The whole input is read before the algorithm name is judged, so an unknown name is reported
    // only once standard input has ended.
    std::string input = zvtool::readStdin();
    std::string digest;
    if (algorithm == "md5") {
        uint8_t out[16];
        NMD5::digest(input.data(), input.size(), out);
        digest = toHex(out, 16);
    } else if (algorithm == "sha1" || algorithm == "sha224" || algorithm == "sha256") {
        // SHA-1 goes through the same class, chosen by its digest size of 160 bits. The size also
        // gives the output length: 160 / 8 = 20 bytes, printed as 40 digits.
        int32_t bits = algorithm == "sha1" ? 160 : algorithm == "sha224" ? 224 : 256;
        NSHA sha(bits);
        std::string out(size_t(bits / 8), '\0');
        if (sha.update(input.data(), input.size()) != 0 || sha.finish(out.data(), out.size()) != 0)
            return 1;
        digest = toHex(out.data(), out.size());
    } else if (algorithm == "crc32" || algorithm == "crc16") {
        // The checksums are printed as numbers padded with zeros to their full width, eight or
        // four digits, so a value such as 0x1a2b still prints as 00001a2b for crc32.
        char text[16];
        if (algorithm == "crc32")
            std::snprintf(text, sizeof text, "%08x", NCRC::crc32(input.data(), int32_t(input.size())));
        else
            std::snprintf(text, sizeof text, "%04x", NCRC::crc16(input.data(), uint32_t(input.size())));
        digest = text;
    } else {
        return zvtool::usageError("unknown hash " + algorithm);
    }
    std::printf("%s\n", digest.c_str());
    return 0;
}

// Null means that no cryptor could be made for these sizes; the caller turns it into one usage
// error about key and IV.
NSmartPtr<NAESCryptor> makeAES(const std::string& mode, const std::string& key, const std::string& iv)
{
    uint32_t bits = uint32_t(key.size() * 8);
    // ECB chains nothing, so it returns before the IV is looked at: an IV of whatever length has
    // no effect in this mode.
    if (mode == "aes-ecb")
        return NSmartPtr<NAESCryptor>(NAESCryptorECB::create(key.data(), bits).get());
    if (!iv.empty() && iv.size() != 16)
        return nullptr;
    // An absent IV is passed as null, not as a pointer to an empty string, which would have no 16
    // bytes to read. The temporary from create() lives until the end of the statement, so the
    // pointer to the base class is built while the object still exists.
    return NSmartPtr<NAESCryptor>(
        NAESCryptorCBC::create(key.data(), bits, iv.empty() ? nullptr : reinterpret_cast<const uint8_t*>(iv.data()))
            .get());
}

// Works on the caller's data in place and enciphers each block on its own, without chaining, so
// equal blocks give equal output. Empty data passes the length check and is left as it is. A
// status other than 0 goes back to the shell unchanged.
int cipherDES(bool encrypting, const std::string& key, std::string* data)
{
    if (key.size() != 8)
        return zvtool::usageError("des needs an 8-byte key");
    if (data->size() % 8 != 0)
        return zvtool::usageError("input must be whole 8-byte blocks");
    NDESContext context;
    // The direction is set here, in the key schedule; NDESCryptBlock below is the same call for
    // both.
    NDESSetKey(&context, reinterpret_cast<const uint8_t*>(key.data()), encrypting ? kNDESEncrypt : kNDESDecrypt);
    auto* bytes = reinterpret_cast<uint8_t*>(data->data());
    for (size_t at = 0; at < data->size(); at += 8)
        NDESCryptBlock(&context, bytes + at, bytes + at);
    return 0;
}

int cipher(const zvtool::Arguments& arguments)
{
    // Receives the two positional words. Mode and direction are read from it because arguments
    // holds the options and their values as well.
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--key", "--iv" }, {}, 2, 2 }, &words))
        return 2;
    const std::string& mode = words[0];
    bool encrypting = words[1] == "encrypt";
    // Whatever is not "encrypt" has to be exactly "decrypt", so a typing error cannot silently
    // select decryption.
    if (!encrypting && words[1] != "decrypt")
        return zvtool::usageError("direction is encrypt or decrypt");
    std::string key, iv;
    if (!fromHex(zvtool::option(arguments, "--key"), &key) || !fromHex(zvtool::option(arguments, "--iv"), &iv))
        return zvtool::usageError("--key and --iv take hexadecimal bytes");
    std::string data = zvtool::readStdin();
    if (mode == "des") {
        if (int status = cipherDES(encrypting, key, &data); status != 0)
            return status;
    } else if (mode == "aes-cbc" || mode == "aes-ecb") {
        // No padding is added or removed: 32 bytes pass, 20 are refused. The output thus has the
        // length of the input, which is what lets the cryptor work in place.
        if (data.size() % kNAESBlockSize != 0)
            return zvtool::usageError("input must be whole 16-byte blocks");
        auto cryptor = makeAES(mode, key, iv);
        if (cryptor == nullptr)
            return zvtool::usageError("the key must be 16, 24 or 32 bytes and the IV 16");
        NResult result = encrypting ? cryptor->encrypt(data.data(), data.size(), nullptr)
                                    : cryptor->decrypt(data.data(), data.size(), nullptr);
        if (result.failed())
            return 1;
    } else {
        return zvtool::usageError("unknown cipher " + mode);
    }
    // Reached only after the whole input was processed, so a failed run leaves standard output
    // empty.
    zvtool::writeStdout(data);
    return 0;
}

// Returns -1 for an unknown name. Callers test for a negative value, so the format constants must
// stay at 0 or above.
int32_t formatNamed(const std::string& name)
{
    if (name == "raw")
        return kNZLibFormatRaw;
    if (name == "zlib")
        return kNZLibFormatZLib;
    if (name == "gzip")
        return kNZLibFormatGZip;
    return -1;
}

int deflateCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--format", "--level" }, {}, 0, 0 }))
        return 2;
    int32_t format = formatNamed(zvtool::option(arguments, "--format", "zlib"));
    if (format < 0)
        return zvtool::usageError("--format is raw, zlib or gzip");
    int64_t level = 0;
    // Level 9 is used when the option is absent. Level 0 is valid too and makes zlib store the
    // data without compressing it.
    if (!zvtool::integerOption(arguments, "--level", 9, 0, 9, level))
        return 2;
    std::string input = zvtool::readStdin();
    NZLibHelper helper;
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t inLength = input.size();
    int32_t result = kNResultOK;
    // kNResultOK means that more output is waiting and kNResultEOF that the stream is finished. in
    // and inLength are kept across the rounds because the helper moves them forward; only the
    // output piece starts anew. Z_FINISH is right from the first call on, since the complete input
    // is in memory.
    while (result == kNResultOK) {
        uint8_t piece[65536];
        uint8_t* out = piece;
        uint64_t outLength = sizeof piece;
        result = helper.compressBufferPart(&in, &inLength, &out, &outLength, Z_FINISH, format, int32_t(level));
        if (result != kNResultOK && result != kNResultEOF)
            return 1;
        // Written before the loop condition is tested, so the last piece, which arrives together
        // with kNResultEOF, is not lost.
        zvtool::writeStdout(std::string(reinterpret_cast<char*>(piece), size_t(out - piece)));
    }
    return 0;
}

int inflateCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--format", "--limit" }, {}, 0, 0 }))
        return 2;
    int32_t format = formatNamed(zvtool::option(arguments, "--format", "zlib"));
    if (format < 0)
        return zvtool::usageError("--format is raw, zlib or gzip");
    uint64_t limit = 0;
    // Defaults to 1 GiB. Compressed data can grow enormously when inflated, so the output needs a
    // bound that does not depend on the input's size.
    if (!zvtool::unsignedOption(arguments, "--limit", 1073741824, UINT64_MAX, limit))
        return 2;
    std::string input = zvtool::readStdin();
    NZLibHelper helper;
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t inLength = input.size();
    uint64_t total = 0;
    for (;;) {
        uint8_t piece[65536];
        uint8_t* out = piece;
        uint64_t outLength = sizeof piece;
        int32_t result = helper.decompressBufferPart(&in, &inLength, &out, &outLength, false, format);
        total += uint64_t(out - piece);
        // Tested before the piece is written, so output never passes the limit, though earlier
        // pieces are already out. With a limit of 100000, the first full piece of 65536 bytes is
        // written; a second full one makes 131072 and ends the run. Reaching the limit exactly is
        // allowed.
        if (total > limit) {
            std::fprintf(stderr, "zvtool: inflated data exceeds %llu bytes\n", (unsigned long long)limit);
            return 1;
        }
        zvtool::writeStdout(std::string(reinterpret_cast<char*>(piece), size_t(out - piece)));
        // Comes after the write, because the final call may deliver data along with the end of the
        // stream.
        if (result == kNResultEOF)
            return 0;
        // Without more input and without output, the data ended before the stream did.
        if (result != kNResultOK || (out == piece && inLength == 0)) {
            std::fprintf(stderr, "zvtool: damaged or truncated compressed data\n");
            return 1;
        }
    }
}

int base64(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    std::string input = zvtool::readStdin();
    if (arguments[0] == "encode") {
        std::printf("%s\n", NBase64EncodeBytes(input.data(), input.size())->stdString().c_str());
        return 0;
    }
    if (arguments[0] != "decode")
        return zvtool::usageError("base64 needs encode or decode");
    // One trailing line break, as echo and base64(1) leave it, is not part of the text.
    while (!input.empty() && (input.back() == '\n' || input.back() == '\r'))
        input.pop_back();
    // Only line breaks at the end were taken off; those inside the text are left for the decoder
    // to judge.
    auto decoded = NBase64Decode(NString::stringWithStdString(input));
    if (decoded == nullptr) {
        std::fprintf(stderr, "zvtool: not Base64 text\n");
        return 1;
    }
    // Written as raw bytes without a line break, since the decoded data may be binary; encode does
    // add one.
    zvtool::writeStdout(decoded->stdString());
    return 0;
}

int pbkdf2(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--password", "--salt", "--iterations", "--length" }, {}, 0, 0 }))
        return 2;
    // The password is used as the bytes given on the command line, while the salt is hexadecimal
    // and can hold bytes that an argument cannot, such as NUL.
    std::string password = zvtool::option(arguments, "--password");
    std::string salt;
    if (!fromHex(zvtool::option(arguments, "--salt"), &salt))
        return zvtool::usageError("--salt takes hexadecimal bytes");
    // Neither value has a sensible default: the 0 passed below lies outside the permitted range.
    // Presence is therefore checked first, which gives a clearer message.
    if (!zvtool::hasFlag(arguments, "--iterations") || !zvtool::hasFlag(arguments, "--length"))
        return zvtool::usageError("pbkdf2 needs --iterations and --length");
    int64_t iterations = 0, length = 0;
    // The upper bounds make the later casts to uint32_t lossless and keep the derived key to 4096
    // bytes, or 8192 printed digits.
    if (!zvtool::integerOption(arguments, "--iterations", 0, 1, UINT32_MAX, iterations)
        || !zvtool::integerOption(arguments, "--length", 0, 1, 4096, length))
        return 2;
    auto key = NPBKDF2HMACSHA256(NData::dataWithBytes(password.data(), password.size()),
        NData::dataWithBytes(salt.data(), salt.size()), uint32_t(iterations), uint32_t(length));
    if (key == nullptr)
        return 1;
    std::printf("%s\n", toHex(key->bytes(), key->length()).c_str());
    return 0;
}

// Standard output and input as streams, for the crypt-stream command.
class StandardOutputStream final : public NOutputStream {
    N_CLASS_NAME(StandardOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void* bytes, uint64_t length) override
    {
        // With an element size of 1, fwrite returns the number of bytes taken, so a smaller number
        // means that standard output accepts no more.
        return std::fwrite(bytes, 1, length, stdout) == length ? kNResultOK : kNResultEOF;
    }
};

class StandardInputStream final : public NInputStream {
    N_CLASS_NAME(StandardInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)
    int32_t waitForData(double) override { return std::feof(stdin) ? kNResultEOF : kNResultOK; }
    // fread waits until the buffer is full or the input ends, so a short count is still a success.
    // The end is reported by the next call, which gets nothing: with 10 bytes left, a request for
    // 64 returns 10 and kNResultOK, the one after it 0 and kNResultEOF. outCount may be null.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        size_t count = std::fread(buffer, 1, length, stdin);
        if (outCount != nullptr)
            *outCount = count;
        if (count > 0)
            return kNResultOK;
        // A count of 0 has two causes, and only ferror tells a read error from the regular end.
        return std::ferror(stdin) ? kNResultFail : kNResultEOF;
    }
};

int cryptStream(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--key" }, {}, 1, 1 }, &words))
        return 2;
    if (words[0] != "encrypt" && words[0] != "decrypt")
        return zvtool::usageError("cryptstream needs encrypt or decrypt");
    std::string key;
    // The streams take the first 16 bytes of a longer key; a tool that cut one silently would mislead.
    if (!fromHex(zvtool::option(arguments, "--key"), &key) || key.size() != 16)
        return zvtool::usageError("--key takes 16 hexadecimal bytes (AES-128)");
    auto keyData = NData::dataWithBytes(key.data(), key.size());
    std::string buffer(kNCryptFramePayloadMax, '\0');
    if (words[0] == "encrypt") {
        // The smart pointer around the output stream ends with this statement, so the crypt stream
        // needs a reference of its own to go on using it.
        auto stream = nMake<NCryptOutputStream>(nMake<StandardOutputStream>().get());
        if (stream->setKey(keyData) != kNResultOK)
            return 1;
        // Ends when fread returns 0, at the end of input as well as after an error; the ferror
        // check below separates the two. Empty input leads to no write at all and still succeeds.
        while (size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin)) {
            if (stream->write(buffer.data(), count) != kNResultOK)
                return 1;
        }
        return std::ferror(stdin) ? 1 : 0;
    }
    auto stream = nMake<NCryptInputStream>(nMake<StandardInputStream>().get());
    if (stream->setKey(keyData) != kNResultOK)
        return 1;
    for (;;) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer.data(), buffer.size(), &count);
        // Written before the result is examined, so bytes delivered along with an end or an error
        // still come out. After a failure, standard output may thus hold the beginning of the
        // plain data.
        zvtool::writeStdout(buffer.substr(0, count));
        if (result == kNResultEOF)
            return 0;
        // kNResultSocketEmpty is no failure here: the loop simply reads again.
        if (result != kNResultOK && result != kNResultSocketEmpty)
            return 1;
    }
}

int strength(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    double entropy = passwordEntropy(NString::stringWithUTF8String(arguments[0].c_str()));
    std::printf("%.2f %s\n", entropy, passwordStrengthText(entropy)->stdString().c_str());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("hash", "md5|sha1|sha224|sha256|crc32|crc16 (stdin; prints lowercase hex)", hash);
ZV_TOOL_COMMAND("cipher",
    "aes-cbc|aes-ecb|des encrypt|decrypt --key HEX [--iv HEX] (stdin to stdout, whole blocks, no padding)", cipher);
ZV_TOOL_COMMAND("base64", "encode|decode (stdin to stdout)", base64);
ZV_TOOL_COMMAND(
    "pbkdf2", "--password P --salt HEX --iterations N --length L (PBKDF2-HMAC-SHA-256, prints hex)", pbkdf2);
ZV_TOOL_COMMAND("cryptstream",
    "encrypt|decrypt --key HEX (16 bytes; stdin to stdout in the crypt-stream wire format, which "
    "has no MAC: a wrong key or a changed bit goes undetected; a stream cut inside a frame fails)",
    cryptStream);
// The functions are called deflateCommand and inflateCommand because zlib.h already declares
// deflate and inflate.
ZV_TOOL_COMMAND("deflate", "--format raw|zlib|gzip [--level N] (stdin to stdout)", deflateCommand);
ZV_TOOL_COMMAND("inflate", "--format raw|zlib|gzip [--limit BYTES] (stdin to stdout)", inflateCommand);
ZV_TOOL_COMMAND("strength", "PASSWORD (prints the entropy in bits and the rating)", strength);
