// What reaches the RDP runtime from outside: capture files given to replay (the first byte 0), file-name patterns
// of a server's directory queries against names (1: pattern, a zero byte, the name) and program arguments for the
// option parser (2: arguments separated by zero bytes). Records never claim more than the file holds, a pattern
// of only '*' matches every name, and parsed values point into the arguments.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/core/utils.h"
#include "rdp/portability/CommandLine.h"
#include "rdp/portability/Paths.h"

namespace {

void checkCapture(const uint8_t* bytes, size_t length)
{
    static int file = memfd_create("capture", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(file);
    ZV_FUZZ_CHECK(file >= 0 && ftruncate(file, 0) == 0);
    ZV_FUZZ_CHECK(length == 0 || pwrite(file, bytes, length, 0) == ssize_t(length));
    rdpPcap* capture = pcap_open(path.c_str(), false);
    if (!capture)
        return;
    size_t total = 24;
    while (pcap_has_next_record(capture)) {
        pcap_record record {};
        void* data = nullptr;
        if (!pcap_get_next_record(capture, &record, &data))
            break;
        total += 16 + record.length;
        ZV_FUZZ_CHECK(total <= length);
        std::free(data);
    }
    pcap_close(capture);
}

void checkPattern(const uint8_t* bytes, size_t length)
{
    std::string text(reinterpret_cast<const char*>(bytes), length);
    size_t split = text.find('\0');
    if (split == std::string::npos)
        return;
    std::string pattern = text.substr(0, split);
    std::string name = text.substr(split + 1);
    name = name.substr(0, name.find('\0'));
    bool matches = filePatternMatch(name.c_str(), pattern.c_str());
    if (!pattern.empty() && pattern.find_first_not_of('*') == std::string::npos)
        ZV_FUZZ_CHECK(matches);
    if (pattern.find_first_of("*?~") == std::string::npos)
        ZV_FUZZ_CHECK(matches == (strcasecmp(pattern.c_str(), name.c_str()) == 0));
}

void checkArguments(const uint8_t* bytes, size_t length)
{
    if (length < 4)
        return;
    uint32_t flags;
    std::memcpy(&flags, bytes, 4);
    std::vector<char> text(bytes + 4, bytes + length);
    text.push_back('\0');
    std::vector<char*> arguments { const_cast<char*>("prog") };
    for (size_t start = 0; start < text.size() - 1 && arguments.size() < 64;) {
        arguments.push_back(&text[start]);
        start += std::strlen(&text[start]) + 1;
    }
    COMMAND_LINE_ARGUMENT_A options[] = {
        { "size", COMMAND_LINE_VALUE_REQUIRED, nullptr, nullptr, nullptr, -1, "s", nullptr },
        { "sound", COMMAND_LINE_VALUE_BOOL, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
        { "v", COMMAND_LINE_VALUE_FLAG, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
        { "opt", COMMAND_LINE_VALUE_OPTIONAL, nullptr, nullptr, nullptr, -1, "o", nullptr },
        { "help", COMMAND_LINE_VALUE_FLAG | COMMAND_LINE_PRINT_HELP, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
        { nullptr, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
    };
    commandLineParseArguments(
        int(arguments.size()), arguments.data(), options, flags & 0xFFFF, nullptr, nullptr, nullptr);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    for (const COMMAND_LINE_ARGUMENT_A& option : options) {
        if (!option.Name || !(option.Flags & COMMAND_LINE_VALUE_PRESENT))
            continue;
        if (option.Flags & (COMMAND_LINE_VALUE_FLAG | COMMAND_LINE_VALUE_BOOL))
            ZV_FUZZ_CHECK(uintptr_t(option.Value) <= 1 || (option.Value >= first && option.Value < last));
        else
            ZV_FUZZ_CHECK(option.Value >= first && option.Value < last);
        ZV_FUZZ_CHECK(option.Index >= 1 && option.Index < int(arguments.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        checkCapture(data + 1, size - 1);
        break;
    case 1:
        checkPattern(data + 1, size - 1);
        break;
    default:
        checkArguments(data + 1, size - 1);
        break;
    }
    return 0;
}
