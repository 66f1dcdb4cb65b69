// zvtool hash, cipher, deflate, inflate, strength: the hashes, ciphers, compression and password
// strength of the foundation on standard input, for checks against openssl, gzip and Python.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <zlib.h>

#include "CvShared/NAESCryptor.h"
#include "CvShared/NCRC.h"
#include "CvShared/NDES.h"
#include "CvShared/NDigest.h"
#include "CvShared/NPasswordStrength.h"
#include "CvShared/NResult.h"
#include "CvShared/NString.h"
#include "CvShared/NZLibHelper.h"
#include "ZvTool.h"

namespace {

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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool fromHex(const std::string& text, std::string* bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(char(high * 16 + low));
    }
    return true;
}

int hash(const zvtool::Arguments& arguments)
{
    if (arguments.size() != 1)
        return zvtool::usageError("hash needs one algorithm");
    const std::string& algorithm = arguments[0];
    std::string input = zvtool::readStdin();
    std::string digest;
    if (algorithm == "md5") {
        uint8_t out[16];
        NMD5::digest(input.data(), input.size(), out);
        digest = toHex(out, 16);
    } else if (algorithm == "sha1" || algorithm == "sha224" || algorithm == "sha256") {
        int32_t bits = algorithm == "sha1" ? 160 : algorithm == "sha224" ? 224 : 256;
        NSHA sha(bits);
        std::string out(size_t(bits / 8), '\0');
        if (sha.update(input.data(), input.size()) != 0 || sha.finish(out.data(), out.size()) != 0)
            return 1;
        digest = toHex(out.data(), out.size());
    } else if (algorithm == "crc32" || algorithm == "crc16") {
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

NSmartPtr<NAESCryptor> makeAES(const std::string& mode, const std::string& key, const std::string& iv)
{
    uint32_t bits = uint32_t(key.size() * 8);
    if (mode == "aes-ecb")
        return NSmartPtr<NAESCryptor>(NAESCryptorECB::create(key.data(), bits).get());
    if (!iv.empty() && iv.size() != 16)
        return nullptr;
    return NSmartPtr<NAESCryptor>(
        NAESCryptorCBC::create(key.data(), bits, iv.empty() ? nullptr : reinterpret_cast<const uint8_t*>(iv.data()))
            .get());
}

int cipherDES(bool encrypting, const std::string& key, std::string* data)
{
    if (key.size() != 8)
        return zvtool::usageError("des needs an 8-byte key");
    if (data->size() % 8 != 0)
        return zvtool::usageError("input must be whole 8-byte blocks");
    NDESContext context;
    NDESSetKey(&context, reinterpret_cast<const uint8_t*>(key.data()), encrypting ? kNDESEncrypt : kNDESDecrypt);
    auto* bytes = reinterpret_cast<uint8_t*>(data->data());
    for (size_t at = 0; at < data->size(); at += 8)
        NDESCryptBlock(&context, bytes + at, bytes + at);
    return 0;
}

int cipher(const zvtool::Arguments& arguments)
{
    if (arguments.size() < 2)
        return zvtool::usageError("cipher needs a mode and a direction");
    const std::string& mode = arguments[0];
    bool encrypting = arguments[1] == "encrypt";
    if (!encrypting && arguments[1] != "decrypt")
        return zvtool::usageError("direction is encrypt or decrypt");
    std::string key, iv;
    if (!fromHex(zvtool::option(arguments, "--key"), &key) || !fromHex(zvtool::option(arguments, "--iv"), &iv))
        return zvtool::usageError("--key and --iv take hexadecimal bytes");
    std::string data = zvtool::readStdin();
    if (mode == "des") {
        if (int status = cipherDES(encrypting, key, &data); status != 0)
            return status;
    } else if (mode == "aes-cbc" || mode == "aes-ecb") {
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
    zvtool::writeStdout(data);
    return 0;
}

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
    int32_t format = formatNamed(zvtool::option(arguments, "--format", "zlib"));
    if (format < 0)
        return zvtool::usageError("--format is raw, zlib or gzip");
    int level = int(std::strtol(zvtool::option(arguments, "--level", "9").c_str(), nullptr, 10));
    std::string input = zvtool::readStdin();
    NZLibHelper helper;
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t inLength = input.size();
    int32_t result = kNResultOK;
    while (result == kNResultOK) {
        uint8_t piece[65536];
        uint8_t* out = piece;
        uint64_t outLength = sizeof piece;
        result = helper.compressBufferPart(&in, &inLength, &out, &outLength, Z_FINISH, format, level);
        if (result != kNResultOK && result != kNResultEOF)
            return 1;
        zvtool::writeStdout(std::string(reinterpret_cast<char*>(piece), size_t(out - piece)));
    }
    return 0;
}

int inflateCommand(const zvtool::Arguments& arguments)
{
    int32_t format = formatNamed(zvtool::option(arguments, "--format", "zlib"));
    if (format < 0)
        return zvtool::usageError("--format is raw, zlib or gzip");
    uint64_t limit = std::strtoull(zvtool::option(arguments, "--limit", "1073741824").c_str(), nullptr, 10);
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
        if (total > limit) {
            std::fprintf(stderr, "zvtool: inflated data exceeds %llu bytes\n", (unsigned long long)limit);
            return 1;
        }
        zvtool::writeStdout(std::string(reinterpret_cast<char*>(piece), size_t(out - piece)));
        if (result == kNResultEOF)
            return 0;
        // Without more input and without output, the data ended before the stream did.
        if (result != kNResultOK || (out == piece && inLength == 0)) {
            std::fprintf(stderr, "zvtool: damaged or truncated compressed data\n");
            return 1;
        }
    }
}

int strength(const zvtool::Arguments& arguments)
{
    if (arguments.size() != 1)
        return zvtool::usageError("strength needs one password");
    double entropy = passwordEntropy(NString::stringWithUTF8String(arguments[0].c_str()));
    std::printf("%.2f %s\n", entropy, passwordStrengthText(entropy)->stdString().c_str());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("hash", "md5|sha1|sha224|sha256|crc32|crc16 (stdin; prints lowercase hex)", hash);
ZV_TOOL_COMMAND("cipher",
    "aes-cbc|aes-ecb|des encrypt|decrypt --key HEX [--iv HEX] (stdin to stdout, whole blocks, no padding)", cipher);
ZV_TOOL_COMMAND("deflate", "--format raw|zlib|gzip [--level N] (stdin to stdout)", deflateCommand);
ZV_TOOL_COMMAND("inflate", "--format raw|zlib|gzip [--limit BYTES] (stdin to stdout)", inflateCommand);
ZV_TOOL_COMMAND("strength", "PASSWORD (prints the entropy in bits and the rating)", strength);
