// zvtool rdp: the RDP stack's digests, ciphers, raw RSA, UTF-16 text, Base64 and CredSSP coders from the shell.
// Data goes to standard output, hex in lower case without separators; a failure ends with "zvtool: error CODE".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "rdp/core/base64.h"
#include "rdp/core/crypto.h"
#include "rdp/core/tsrequest.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/wStream.h"

namespace {

using zvtool::Arguments;

std::string toHex(const void* data, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Hex of a word or an option; false (after the usage message) on bad text.
bool hexArgument(const std::string& text, const char* what, std::vector<uint8_t>& bytes)
{
    std::string raw;
    if (!zvtool::parseHexBytes(text, raw)) {
        zvtool::usageError(std::string(what) + " takes hexadecimal bytes");
        return false;
    }
    bytes = bytesOf(raw);
    return true;
}

void printHexLine(const void* data, size_t length)
{
    std::printf("%s\n", toHex(data, length).c_str());
}

int hash(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    const std::string& algorithm = arguments[0];
    if (algorithm != "md4" && algorithm != "md5" && algorithm != "sha1" && algorithm != "sha256")
        return zvtool::usageError("unknown hash " + algorithm + " (md4, md5, sha1, sha256)");
    std::string input = zvtool::readStdin();
    uint8_t out[32];
    size_t size;
    if (algorithm == "md4") {
        auto context = crypto_md4_init();
        crypto_md4_update(context, input.data(), input.size());
        crypto_md4_final(context, out);
        size = CRYPTO_MD4_DIGEST_LENGTH;
    } else if (algorithm == "md5") {
        auto context = crypto_md5_init();
        crypto_md5_update(context, input.data(), input.size());
        crypto_md5_final(context, out);
        size = CRYPTO_MD5_DIGEST_LENGTH;
    } else if (algorithm == "sha1") {
        auto context = crypto_sha1_init();
        if (!crypto_sha1_update(context, input.data(), input.size()) || !crypto_sha1_final(context, out))
            return zvtool::resultError(-1);
        size = CRYPTO_SHA1_DIGEST_LENGTH;
    } else {
        auto context = crypto_sha256_init();
        if (!crypto_sha256_update(context, input.data(), input.size()) || !crypto_sha256_final(context, out))
            return zvtool::resultError(-1);
        size = CRYPTO_SHA256_DIGEST_LENGTH;
    }
    printHexLine(out, size);
    return 0;
}

int hmac(const Arguments& arguments)
{
    std::vector<uint8_t> key;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }))
        return 2;
    if (arguments[0] != "md5" && arguments[0] != "sha1")
        return zvtool::usageError("unknown hmac " + arguments[0] + " (md5, sha1)");
    if (!hexArgument(arguments[1], "KEYHEX", key))
        return 2;
    std::string input = zvtool::readStdin();
    auto context = crypto_hmac_new();
    bool sha1 = arguments[0] == "sha1";
    if (!context
        || !(sha1 ? crypto_hmac_sha1_init(context, key.data(), key.size())
                  : crypto_hmac_md5_init(context, key.data(), key.size())))
        return zvtool::resultError(-1);
    uint8_t out[20];
    size_t size = sha1 ? 20 : 16;
    crypto_cleanse(key.data(), key.size());
    if (!crypto_hmac_update(context, input.data(), input.size()) || !crypto_hmac_final(context, out, size))
        return zvtool::resultError(-1);
    printHexLine(out, size);
    return 0;
}

int rc4(const Arguments& arguments)
{
    std::vector<uint8_t> key;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }) || !hexArgument(arguments[0], "KEYHEX", key))
        return 2;
    auto context = crypto_rc4_init(key.data(), key.size());
    crypto_cleanse(key.data(), key.size());
    if (!context)
        return zvtool::usageError("an RC4 key has 1 to 256 bytes");
    std::string data = zvtool::readStdin();
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    crypto_rc4(context, data.size(), bytes, bytes);
    zvtool::writeStdout(data);
    return 0;
}

int des3(const Arguments& arguments)
{
    std::vector<uint8_t> key, iv;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 3, 3 }))
        return 2;
    bool encrypt = arguments[0] == "encrypt";
    if (!encrypt && arguments[0] != "decrypt")
        return zvtool::usageError("des3 needs encrypt or decrypt");
    if (!hexArgument(arguments[1], "KEYHEX", key) || !hexArgument(arguments[2], "IVHEX", iv))
        return 2;
    if (key.size() != 24 || iv.size() != 8)
        return zvtool::usageError("des3 takes a 24-byte key and an 8-byte IV");
    auto context
        = encrypt ? crypto_des3_encrypt_init(key.data(), iv.data()) : crypto_des3_decrypt_init(key.data(), iv.data());
    crypto_cleanse(key.data(), key.size());
    if (!context)
        return zvtool::resultError(-1);
    std::string data = zvtool::readStdin();
    std::string out(data.size(), '\0');
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    auto* target = reinterpret_cast<uint8_t*>(out.data());
    bool ok = encrypt ? crypto_des3_encrypt(context, data.size(), in, target)
                      : crypto_des3_decrypt(context, data.size(), in, target);
    if (!ok)
        return zvtool::resultError(-1);
    zvtool::writeStdout(out);
    return 0;
}

int rsa(const Arguments& arguments)
{
    std::vector<uint8_t> modulus, exponent, data;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 3, 3 }) || !hexArgument(arguments[0], "MODULUS", modulus)
        || !hexArgument(arguments[1], "EXPONENT", exponent) || !hexArgument(arguments[2], "DATA", data))
        return 2;
    // A public exponent has four bytes in RDP, a private one the modulus's length; shorter ones are padded.
    bool isPublic = exponent.size() <= 4;
    if (!isPublic && exponent.size() > modulus.size())
        return zvtool::usageError("EXPONENT is longer than MODULUS");
    exponent.resize(isPublic ? 4 : modulus.size(), 0);
    std::vector<uint8_t> out(modulus.size() + 1);
    int written = isPublic ? crypto_rsa_public_encrypt(
                      data.data(), data.size(), modulus.size(), modulus.data(), exponent.data(), out.data())
                           : crypto_rsa_private_encrypt(
                               data.data(), data.size(), modulus.size(), modulus.data(), exponent.data(), out.data());
    crypto_cleanse(exponent.data(), exponent.size());
    if (written < 0)
        return zvtool::resultError(-1);
    printHexLine(out.data(), size_t(written));
    return 0;
}

int utf16(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    std::string input = zvtool::readStdin();
    if (arguments[0] == "encode") {
        std::u16string units(input.size(), u'\0');
        const auto* source = reinterpret_cast<const uint8_t*>(input.data());
        char16_t* target = units.data();
        if (convertUTF8toUTF16(&source, source + input.size(), &target, units.data() + units.size(), strictConversion)
            != conversionOK)
            return zvtool::resultError(-1);
        std::string out;
        for (const char16_t* unit = units.data(); unit < target; ++unit) {
            out += char(*unit & 0xFF);
            out += char(*unit >> 8);
        }
        zvtool::writeStdout(out);
        return 0;
    }
    if (arguments[0] != "decode")
        return zvtool::usageError("utf16 needs encode or decode");
    if (input.size() % 2 != 0)
        return zvtool::resultError(-1);
    std::u16string units(input.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(uint8_t(input[2 * i]) | uint8_t(input[2 * i + 1]) << 8);
    std::string out(units.size() * 3, '\0');
    const char16_t* source = units.data();
    auto* target = reinterpret_cast<uint8_t*>(out.data());
    if (convertUTF16toUTF8(&source, source + units.size(), &target, target + out.size(), strictConversion)
        != conversionOK)
        return zvtool::resultError(-1);
    out.resize(size_t(reinterpret_cast<char*>(target) - out.data()));
    zvtool::writeStdout(out);
    return 0;
}

int base64(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    std::string input = zvtool::readStdin();
    if (arguments[0] == "encode") {
        char* text = crypto_base64_encode(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        if (text == nullptr)
            return zvtool::resultError(-1);
        std::printf("%s\n", text);
        std::free(text);
        return 0;
    }
    if (arguments[0] != "decode")
        return zvtool::usageError("base64 needs encode or decode");
    // One trailing line break, as echo and base64(1) leave it, is not part of the text.
    while (!input.empty() && (input.back() == '\n' || input.back() == '\r'))
        input.pop_back();
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!crypto_base64_decode(input.data(), input.size(), &data, &length))
        return zvtool::resultError(-1);
    zvtool::writeStdout(std::string(reinterpret_cast<char*>(data), length));
    std::free(data);
    return 0;
}

const zvtool::Syntax kTSRequestSyntax {
    { "--version", "--nego", "--auth", "--pubkey", "--error", "--nonce", "--peer-version" }, {}, 1, 1
};

int tsRequestWrite(const Arguments& arguments)
{
    TSRequest request;
    int64_t version, error, peerVersion;
    if (!zvtool::integerOption(arguments, "--version", 6, 0, UINT32_MAX, version)
        || !zvtool::integerOption(arguments, "--error", 0, 0, UINT32_MAX, error)
        || !zvtool::integerOption(arguments, "--peer-version", 0, 0, UINT32_MAX, peerVersion)
        || !hexArgument(zvtool::option(arguments, "--nego"), "--nego", request.negoToken)
        || !hexArgument(zvtool::option(arguments, "--auth"), "--auth", request.authInfo)
        || !hexArgument(zvtool::option(arguments, "--pubkey"), "--pubkey", request.pubKeyAuth)
        || !hexArgument(zvtool::option(arguments, "--nonce"), "--nonce", request.clientNonce))
        return 2;
    request.version = uint32_t(version);
    request.errorCode = uint32_t(error);
    auto s = credssp_encode_ts_request(request, uint32_t(peerVersion));
    if (!s)
        return zvtool::resultError(-1);
    printHexLine(s->buffer(), s->length());
    return 0;
}

int tsRequestRead(const Arguments& arguments)
{
    int64_t peerVersion;
    if (!zvtool::integerOption(arguments, "--peer-version", 0, 0, UINT32_MAX, peerVersion))
        return 2;
    std::string text = zvtool::readStdin();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string raw;
    if (!zvtool::parseHexBytes(text, raw))
        return zvtool::resultError(-1);
    long total = credssp_ts_request_pdu_length(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    if (total <= 0 || size_t(total) != raw.size())
        return zvtool::resultError(-1);
    wStream s(raw.data(), size_t(total), false);
    TSRequest request;
    uint32_t version = uint32_t(peerVersion);
    if (!credssp_read_ts_request(&s, request, &version))
        return zvtool::resultError(-1);
    auto bytesLine = [](const char* name, const std::vector<uint8_t>& bytes) {
        std::printf("%s=%s\n", name, bytes.empty() ? "-" : toHex(bytes.data(), bytes.size()).c_str());
    };
    std::printf("version=%u\n", request.version);
    bytesLine("nego", request.negoToken);
    bytesLine("auth", request.authInfo);
    bytesLine("pubkey", request.pubKeyAuth);
    if (request.errorCode == 0)
        std::printf("error=-\n");
    else
        std::printf("error=%u\n", request.errorCode);
    bytesLine("nonce", request.clientNonce);
    return 0;
}

int tsRequest(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, kTSRequestSyntax, &words))
        return 2;
    if (words[0] == "write")
        return tsRequestWrite(arguments);
    if (words[0] != "read")
        return zvtool::usageError("tsrequest needs write or read");
    for (const char* name : { "--version", "--nego", "--auth", "--pubkey", "--error", "--nonce" }) {
        if (zvtool::hasFlag(arguments, name))
            return zvtool::usageError(std::string("tsrequest read takes no ") + name);
    }
    return tsRequestRead(arguments);
}

// Strict UTF-8 to UTF-16; false for ill-formed text.
bool wideText(const std::string& text, std::u16string& units)
{
    units.assign(text.size(), u'\0');
    const auto* source = reinterpret_cast<const uint8_t*>(text.data());
    char16_t* target = units.data();
    if (convertUTF8toUTF16(&source, source + text.size(), &target, units.data() + units.size(), strictConversion)
        != conversionOK)
        return false;
    units.resize(size_t(target - units.data()));
    return true;
}

int tsCredentials(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--domain", "--user", "--password" }, {}, 0, 0 }))
        return 2;
    TSPasswordCreds credentials;
    if (!wideText(zvtool::option(arguments, "--domain"), credentials.domainName)
        || !wideText(zvtool::option(arguments, "--user"), credentials.userName)
        || !wideText(zvtool::option(arguments, "--password"), credentials.password))
        return zvtool::resultError(-1);
    auto s = credssp_encode_ts_credentials(credentials.domainName, credentials.userName, credentials.password);
    if (!s)
        return zvtool::resultError(-1);
    printHexLine(s->buffer(), s->length());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp hash", "md4|md5|sha1|sha256 (stdin; prints lowercase hex)", hash);
ZV_TOOL_COMMAND("rdp hmac", "md5|sha1 KEYHEX (stdin; prints lowercase hex)", hmac);
ZV_TOOL_COMMAND("rdp rc4", "KEYHEX (stdin to stdout)", rc4);
ZV_TOOL_COMMAND("rdp des3", "encrypt|decrypt KEYHEX IVHEX (3-key DES-EDE-CBC, whole blocks, stdin to stdout)", des3);
ZV_TOOL_COMMAND("rdp rsa",
    "MODULUS EXPONENT DATA (little-endian hex; prints DATA^EXPONENT mod MODULUS, little-endian, padded to the "
    "modulus length)",
    rsa);
ZV_TOOL_COMMAND("rdp utf16", "encode|decode (strict UTF-8 on stdin to UTF-16LE on stdout, or back)", utf16);
ZV_TOOL_COMMAND(
    "rdp base64", "encode|decode (stdin to stdout; decoded text has a length that is a multiple of 4)", base64);
ZV_TOOL_COMMAND("rdp tsrequest",
    "write [--version N] [--nego HEX] [--auth HEX] [--pubkey HEX] [--error N] [--nonce HEX] [--peer-version N] "
    "(prints the DER as hex) | read [--peer-version N] (hex on stdin; prints version=, nego=, auth=, pubkey=, "
    "error=, nonce=, - for an absent element)",
    tsRequest);
ZV_TOOL_COMMAND(
    "rdp tscredentials", "--domain D --user U --password P (prints the TSCredentials DER as hex)", tsCredentials);
