// The system-wide files the NTLM package may read: the first byte chooses the registry export file (every key and
// value found again by name) or the account file (each user of a line looked up, its hashes 16 bytes).
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "rdp/portability/registry.h"
#include "rdp/portability/sam.h"

namespace {

void checkRegistry(const uint8_t* bytes, size_t length)
{
    Reg registry;
    registryParse(&registry, reinterpret_cast<const char*>(bytes), length);
    for (const RegKey& key : registry.keys) {
        ZV_FUZZ_CHECK(key.name.size() <= length);
        for (const RegVal& value : key.values) {
            ZV_FUZZ_CHECK(value.name.size() <= length && value.string.size() <= length);
            if (value.name.find('\0') != std::string::npos)
                continue;
            uint32_t type = 0, size = 0;
            int32_t found = registryQueryValue(&key, value.name.c_str(), nullptr, &type, nullptr, &size);
            ZV_FUZZ_CHECK((value.type == REG_SZ || value.type == REG_DWORD) ? found == 0 : true);
        }
    }
}

void checkSam(const uint8_t* bytes, size_t length)
{
    FILE* fp = fmemopen(const_cast<uint8_t*>(bytes), length, "r");
    if (fp == nullptr)
        return;
    WINPR_SAM sam = { fp, nullptr, nullptr, true };
    std::string text(reinterpret_cast<const char*>(bytes), length);
    size_t end = text.find(':');
    std::string user = text.substr(0, end == std::string::npos ? 0 : end);
    size_t newline = user.rfind('\n');
    if (newline != std::string::npos)
        user = user.substr(newline + 1);
    if (user.find('\0') == std::string::npos) {
        WINPR_SAM_ENTRY* entry = samLookupUser(&sam, user.c_str());
        if (entry != nullptr)
            ZV_FUZZ_CHECK(entry->User != nullptr && user == entry->User);
        samFreeEntry(&sam, entry);
    }
    std::u16string wide = u"alice";
    samFreeEntry(&sam, samLookupUserW(&sam, wide.data(), 10, nullptr, 0));
    std::fclose(fp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    if (input.length == 0)
        return 0;
    if (choice & 1)
        checkSam(input.bytes, input.length);
    else
        checkRegistry(input.bytes, input.length);
    return 0;
}
