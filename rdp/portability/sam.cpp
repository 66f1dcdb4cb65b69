#include "rdp/portability/sam.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "rdp/core/crypto.h"
#include "rdp/portability/UnicodeConversion.h"

namespace {

constexpr const char* kTag = "Sam";

// The whole file with a line feed and a terminator added; empty on a read error or an empty file.
std::vector<char> readAll(FILE* fp)
{
    std::vector<char> text;
    if (fp == nullptr || std::fseek(fp, 0, SEEK_END) != 0)
        return text;
    long size = std::ftell(fp);
    if (size <= 0 || std::fseek(fp, 0, SEEK_SET) != 0)
        return text;
    text.resize(size_t(size) + 2);
    if (std::fread(text.data(), 1, size_t(size), fp) != size_t(size)) {
        text.clear();
        return text;
    }
    text[size_t(size)] = '\n';
    text[size_t(size) + 1] = '\0';
    return text;
}

int hexValue(char c)
{
    c = char(std::toupper(static_cast<unsigned char>(c)));
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 32 hexadecimal digits into 16 bytes; false (and zeroes) otherwise.
bool parseHash(const std::string& text, uint8_t out[16])
{
    std::memset(out, 0, 16);
    if (text.size() != 32)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            std::memset(out, 0, 16);
            return false;
        }
        out[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// One account line: user:domain:LM:NT: (the NT field counts only when a ':' follows it).
WINPR_SAM_ENTRY* parseLine(const std::string& line)
{
    if (line.size() < 2 || line[0] == '#')
        return nullptr;
    std::vector<size_t> colons;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == ':')
            colons.push_back(i);
    if (colons.size() < 3)
        return nullptr;
    auto* entry = static_cast<WINPR_SAM_ENTRY*>(std::calloc(1, sizeof(WINPR_SAM_ENTRY)));
    if (entry == nullptr)
        return nullptr;
    std::string user = line.substr(0, colons[0]);
    std::string domain = line.substr(colons[0] + 1, colons[1] - colons[0] - 1);
    std::string lm = line.substr(colons[1] + 1, colons[2] - colons[1] - 1);
    entry->User = strdup(user.c_str());
    entry->UserLength = uint32_t(user.size());
    if (!domain.empty()) {
        entry->Domain = strdup(domain.c_str());
        entry->DomainLength = uint32_t(domain.size());
    }
    parseHash(lm, entry->LmHash);
    if (colons.size() >= 4)
        parseHash(line.substr(colons[2] + 1, colons[3] - colons[2] - 1), entry->NtHash);
    return entry;
}

std::u16string wide(const char* text, size_t length)
{
    std::u16string out;
    if (text == nullptr || length == 0)
        return out;
    char16_t* converted = nullptr;
    int n = multiByteToWideAlloc(65001, 0, text, int(length), &converted, 0);
    if (n > 0)
        out.assign(converted, size_t(n));
    if (converted != nullptr) {
        crypto_cleanse(converted, size_t(n > 0 ? n : 0) * 2);
        std::free(converted);
    }
    return out;
}

template <class Match> WINPR_SAM_ENTRY* lookup(WINPR_SAM* sam, Match matches)
{
    if (sam == nullptr)
        return nullptr;
    std::vector<char> text = readAll(sam->fp);
    WINPR_SAM_ENTRY* found = nullptr;
    size_t start = 0;
    while (found == nullptr && start < text.size() && text[start] != '\0') {
        size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\0')
            ++end;
        std::string line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        WINPR_SAM_ENTRY* entry = parseLine(line);
        if (entry == nullptr)
            continue;
        if (matches(entry))
            found = entry;
        else
            samFreeEntry(sam, entry);
    }
    crypto_cleanse(text.data(), text.size());
    return found;
}

} // namespace

WINPR_SAM* samOpen(bool readOnly, const char* path)
{
    FILE* fp = std::fopen(path, readOnly ? "r" : "r+");
    if (fp == nullptr && !readOnly)
        fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "Could not open SAM file!\n");
        return nullptr;
    }
    auto* sam = static_cast<WINPR_SAM*>(std::calloc(1, sizeof(WINPR_SAM)));
    if (sam == nullptr) {
        std::fclose(fp);
        return nullptr;
    }
    sam->fp = fp;
    sam->readOnly = readOnly;
    return sam;
}

WINPR_SAM_ENTRY* samLookupUser(WINPR_SAM* sam, const char* user)
{
    if (user == nullptr)
        return nullptr;
    const size_t length = std::strlen(user);
    return lookup(sam, [&](const WINPR_SAM_ENTRY* entry) {
        return entry->UserLength == length && std::memcmp(entry->User, user, length) == 0;
    });
}

WINPR_SAM_ENTRY* samLookupUserW(
    WINPR_SAM* sam, const char16_t* user, uint32_t userLength, const char16_t* domain, uint32_t domainLength)
{
    return lookup(sam, [&](const WINPR_SAM_ENTRY* entry) {
        if (domainLength != 0) {
            if (entry->Domain == nullptr)
                return false;
            std::u16string d = wide(entry->Domain, entry->DomainLength);
            if (d.size() * 2 != domainLength || std::memcmp(d.data(), domain, domainLength) != 0)
                return false;
        }
        std::u16string u = wide(entry->User, entry->UserLength);
        return u.size() * 2 == userLength && user != nullptr && std::memcmp(u.data(), user, userLength) == 0;
    });
}

void samFreeEntry(WINPR_SAM*, WINPR_SAM_ENTRY* entry)
{
    if (entry == nullptr)
        return;
    std::free(entry->User);
    std::free(entry->Domain);
    crypto_cleanse(entry, sizeof(*entry));
    std::free(entry);
}

void samClose(WINPR_SAM* sam)
{
    if (sam == nullptr)
        return;
    if (sam->fp != nullptr)
        std::fclose(sam->fp);
    std::free(sam);
}

uint8_t* NTOWFv1W(const char16_t* password, uint32_t passwordLength, uint8_t* output)
{
    if (output == nullptr)
        output = static_cast<uint8_t*>(std::malloc(16));
    if (output == nullptr)
        return nullptr;
    CryptoMd4::digest(password, password != nullptr ? passwordLength : 0, output);
    return output;
}

uint8_t* NTOWFv1A(const char* password, uint32_t passwordLength, uint8_t* output)
{
    std::u16string p = wide(password, passwordLength);
    uint8_t* result = NTOWFv1W(p.data(), uint32_t(p.size() * 2), output);
    crypto_cleanse(p.data(), p.size() * 2);
    return result;
}

uint8_t* NTOWFv2W(const char16_t* password, uint32_t passwordLength, const char16_t* user, uint32_t userLength,
    const char16_t* domain, uint32_t domainLength, uint8_t* output)
{
    if (password == nullptr && user == nullptr)
        return nullptr;
    uint8_t key[16];
    NTOWFv1W(password, passwordLength, key);
    std::u16string data;
    if (user != nullptr && userLength >= 2) {
        // Upper case of the whole Unicode range, as the server computes it.
        NSmartPtr<NString> upper = NString::stringWithCharacters(user, userLength / 2)->uppercaseString();
        data.assign(upper->characters(), upper->length());
    }
    if (domain != nullptr)
        data.append(domain, domainLength / 2);
    bool allocated = output == nullptr;
    if (allocated)
        output = static_cast<uint8_t*>(std::malloc(16));
    auto hmac = crypto_hmac_new();
    bool ok = output != nullptr && hmac && crypto_hmac_md5_init(hmac.get(), key, 16)
        && crypto_hmac_update(hmac.get(), data.data(), data.size() * 2) && crypto_hmac_final(hmac.get(), output, 16);
    crypto_cleanse(key, sizeof(key));
    crypto_cleanse(data.data(), data.size() * 2);
    if (!ok && allocated) {
        std::free(output);
        output = nullptr;
    }
    return ok ? output : nullptr;
}

uint8_t* NTOWFv2A(const char* password, uint32_t passwordLength, const char* user, uint32_t userLength,
    const char* domain, uint32_t domainLength, uint8_t* output)
{
    if (password == nullptr && user == nullptr)
        return nullptr;
    std::u16string p = wide(password, passwordLength), u = wide(user, userLength), d = wide(domain, domainLength);
    uint8_t* result = NTOWFv2W(
        p.data(), uint32_t(p.size() * 2), u.data(), uint32_t(u.size() * 2), d.data(), uint32_t(d.size() * 2), output);
    crypto_cleanse(p.data(), p.size() * 2);
    return result;
}
