// zvtool rdp ntlm-v2: the NTLMv2 computation with fixed inputs, for checks against an independent computation.
#include <cstdio>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/ntlm.h"

namespace {

using zvtool::Arguments;

std::string hexOf(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::u16string wide(const std::string& text)
{
    std::u16string out(text.size(), u'\0');
    int n = text.empty() ? 0 : multiByteToWide(65001, 0, text.data(), int(text.size()), out.data(), int(out.size()));
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

bool hexOption(const Arguments& arguments, const char* name, size_t length, std::string& bytes)
{
    if (!zvtool::parseHexBytes(zvtool::option(arguments, name), bytes) || (length != 0 && bytes.size() != length)) {
        zvtool::usageError(std::string(name)
            + (length != 0 ? " takes " + std::to_string(length * 2) + " hex digits" : " takes hex digits"));
        return false;
    }
    return true;
}

int ntlmV2(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments,
            { { "--user", "--domain", "--password", "--server-challenge", "--client-challenge", "--time",
                  "--target-info", "--exported-key" },
                {}, 0, 0 },
            nullptr))
        return 2;
    std::string server, client, info, exported;
    if (!hexOption(arguments, "--server-challenge", 8, server) || !hexOption(arguments, "--client-challenge", 8, client)
        || !hexOption(arguments, "--target-info", 0, info))
        return 2;
    const bool haveKey = !zvtool::option(arguments, "--exported-key").empty();
    if (haveKey && !hexOption(arguments, "--exported-key", 16, exported))
        return 2;
    uint64_t time = 0;
    if (!zvtool::parseUnsigned(zvtool::option(arguments, "--time", "0"), ~uint64_t(0), time))
        return zvtool::usageError("--time takes a FILETIME");
    NtlmV2Answer answer;
    std::vector<uint8_t> targetInfo(info.begin(), info.end());
    if (!ntlm_compute_v2(wide(zvtool::option(arguments, "--user")), wide(zvtool::option(arguments, "--domain")),
            wide(zvtool::option(arguments, "--password")), reinterpret_cast<const uint8_t*>(server.data()),
            reinterpret_cast<const uint8_t*>(client.data()), time, targetInfo, &answer))
        return zvtool::resultError(-1);
    std::printf("ntowfv2=%s\n", hexOf(answer.ntowfv2, 16).c_str());
    std::printf("nt-proof=%s\n", hexOf(answer.ntProof, 16).c_str());
    std::printf("session-base-key=%s\n", hexOf(answer.sessionBaseKey, 16).c_str());
    std::printf("nt-response=%s\n", hexOf(answer.ntResponse.data(), answer.ntResponse.size()).c_str());
    std::printf("lm-response=%s\n", hexOf(answer.lmResponse, 24).c_str());
    if (haveKey) {
        uint8_t keys[4][16];
        ntlm_derive_keys(reinterpret_cast<const uint8_t*>(exported.data()), keys[0], keys[1], keys[2], keys[3]);
        std::printf("client-signing-key=%s\n", hexOf(keys[0], 16).c_str());
        std::printf("client-sealing-key=%s\n", hexOf(keys[1], 16).c_str());
        std::printf("server-signing-key=%s\n", hexOf(keys[2], 16).c_str());
        std::printf("server-sealing-key=%s\n", hexOf(keys[3], 16).c_str());
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp ntlm-v2",
    "--user U --domain D --password P --server-challenge HEX --client-challenge HEX --time N --target-info HEX "
    "[--exported-key HEX] (prints ntowfv2=, nt-proof=, session-base-key=, nt-response=, lm-response=; with a key "
    "also the signing and sealing keys)",
    ntlmV2);
