#include "serverlist/netscan/NARPTable.h"

#include <cstring>

namespace NARPTable {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits off the next blank-separated field; empty at the end of the line.
std::string_view nextField(std::string_view& line)
{
    size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    size_t end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    std::string_view field = line.substr(start, end - start);
    line.remove_prefix(end);
    return field;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseFlags(std::string_view text, uint32_t& flags)
{
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    flags = 0;
    for (char c : text.substr(2)) {
        int digit = hexDigit(c);
        if (digit < 0)
            return false;
        flags = flags << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// "aa:bb:cc:dd:ee:ff": six pairs of hex digits.
bool parseHardwareAddress(std::string_view text, HardwareAddress& out)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        int high = hexDigit(text[i * 3]);
        int low = hexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':'))
            return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

bool parseIPv4(std::string_view text, uint32_t& ipv4)
{
    uint8_t bytes[4] = {};
    size_t part = 0;
    size_t digits = 0;
    uint32_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || value > 255 || part > 3)
                return false;
            bytes[part++] = static_cast<uint8_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9' || ++digits > 3)
            return false;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (part != 4)
        return false;
    std::memcpy(&ipv4, bytes, 4);
    return true;
}

bool findHardwareAddress(std::string_view table, uint32_t ipv4, HardwareAddress& out)
{
    bool header = true;
    while (!table.empty()) {
        size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (header) {
            header = false;
            continue;
        }
        uint32_t address = 0;
        uint32_t flags = 0;
        HardwareAddress hardware {};
        if (!parseIPv4(nextField(line), address) || address != ipv4)
            continue;
        nextField(line); // hardware type
        if (!parseFlags(nextField(line), flags) || (flags & kFlagComplete) == 0)
            continue;
        if (!parseHardwareAddress(nextField(line), hardware))
            continue;
        out = hardware;
        return true;
    }
    return false;
}

} // namespace NARPTable
