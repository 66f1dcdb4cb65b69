#include "rdp/portability/CommandLine.h"

#include <cstring>

namespace {

const char* const kTrue = reinterpret_cast<const char*>(1);
const char* const kFalse = reinterpret_cast<const char*>(0);

size_t prefixLength(const char* argument, size_t length, uint32_t flags, bool& isOption)
{
    isOption = true;
    if (argument[0] == '/' && (flags & COMMAND_LINE_SIGIL_SLASH))
        return 1;
    if (argument[0] == '-' && (flags & COMMAND_LINE_SIGIL_DASH)) {
        if (length >= 3 && argument[1] == '-' && (flags & COMMAND_LINE_SIGIL_DOUBLE_DASH))
            return 2;
        return 1;
    }
    if ((argument[0] == '+' || argument[0] == '-') && (flags & COMMAND_LINE_SIGIL_PLUS_MINUS))
        return 1;
    if (flags & COMMAND_LINE_IGN_UNKNOWN_KEYWORD)
        return 0;
    isOption = false;
    return 0;
}

bool nameMatches(const char* entryName, const char* name, size_t length)
{
    return entryName && std::strlen(entryName) == length && std::strncmp(entryName, name, length) == 0;
}

int stopStatus(uint32_t flags)
{
    if (flags & COMMAND_LINE_PRINT)
        return COMMAND_LINE_STATUS_PRINT;
    if (flags & COMMAND_LINE_PRINT_HELP)
        return COMMAND_LINE_STATUS_PRINT_HELP;
    if (flags & COMMAND_LINE_PRINT_VERSION)
        return COMMAND_LINE_STATUS_PRINT_VERSION;
    return 0;
}

} // namespace

int commandLineParseArguments(int count, char** arguments, COMMAND_LINE_ARGUMENT_A* options, uint32_t flags,
    void* context, CommandLinePreFilter preFilter, CommandLinePostFilter postFilter)
{
    if (!arguments || !options)
        return 0;
    if (count == 1)
        return COMMAND_LINE_STATUS_PRINT_HELP;
    if (count < 2)
        return 0;
    for (int i = 1; i < count; ++i) {
        if (preFilter) {
            int skip = preFilter(context, i, count, arguments);
            if (skip < 0)
                return COMMAND_LINE_ERROR;
            if (skip > 0) {
                i += skip - 1;
                continue;
            }
        }
        const char* argument = arguments[i];
        size_t length = std::strlen(argument);
        bool isOption;
        size_t prefix = prefixLength(argument, length, flags, isOption);
        if (!isOption)
            continue;
        if (prefix == length)
            return COMMAND_LINE_ERROR_NO_KEYWORD;
        const char* name = argument + prefix;
        bool disabled = false;
        if (flags & COMMAND_LINE_SIGIL_ENABLE_DISABLE) {
            if (std::strncmp(name, "enable-", 7) == 0) {
                name += 7;
            } else if (std::strncmp(name, "disable-", 8) == 0) {
                name += 8;
                disabled = true;
            }
        }
        const char* separator = nullptr;
        if (flags & COMMAND_LINE_SEPARATOR_COLON)
            separator = std::strchr(name, ':');
        if (!separator && (flags & COMMAND_LINE_SEPARATOR_EQUAL))
            separator = std::strchr(name, '=');
        size_t nameLength = separator ? size_t(separator - name) : std::strlen(name);
        const char* value = separator ? separator + 1 : nullptr;

        for (COMMAND_LINE_ARGUMENT_A* entry = options; entry->Name; ++entry) {
            if (!nameMatches(entry->Name, name, nameLength) && !nameMatches(entry->Alias, name, nameLength))
                continue;
            entry->Index = i;
            const char* entryValue = value;
            bool consumedNext = false;
            if ((flags & COMMAND_LINE_SEPARATOR_SPACE) && !entryValue
                && (entry->Flags & (COMMAND_LINE_VALUE_REQUIRED | COMMAND_LINE_VALUE_OPTIONAL)) && i + 1 < count) {
                entryValue = arguments[i + 1];
                consumedNext = true;
            }
            if (entryValue && (entry->Flags & COMMAND_LINE_VALUE_FLAG)) {
                if (consumedNext)
                    entryValue = nullptr; // a flag gives the next argument back
                else if (!(flags & COMMAND_LINE_SEPARATOR_SPACE))
                    return COMMAND_LINE_ERROR_UNEXPECTED_VALUE;
            }
            if (consumedNext && entryValue)
                ++i;
            if (entryValue) {
                entry->Flags |= COMMAND_LINE_ARGUMENT_PRESENT | COMMAND_LINE_VALUE_PRESENT;
                entry->Value = entryValue;
            } else {
                if (entry->Flags & COMMAND_LINE_VALUE_REQUIRED)
                    return COMMAND_LINE_ERROR_MISSING_VALUE;
                entry->Flags |= COMMAND_LINE_ARGUMENT_PRESENT;
                if (entry->Flags & COMMAND_LINE_VALUE_FLAG) {
                    entry->Value = kTrue;
                    entry->Flags |= COMMAND_LINE_VALUE_PRESENT;
                } else if (entry->Flags & COMMAND_LINE_VALUE_BOOL) {
                    bool off = (flags & COMMAND_LINE_SIGIL_ENABLE_DISABLE) ? disabled : argument[0] == '-';
                    entry->Value = off ? kFalse : kTrue;
                    entry->Flags |= COMMAND_LINE_VALUE_PRESENT;
                }
            }
            if (postFilter)
                postFilter(context, entry);
            if (int status = stopStatus(entry->Flags))
                return status;
        }
    }
    return 0;
}

int commandLineClearArguments(COMMAND_LINE_ARGUMENT_A* options)
{
    for (COMMAND_LINE_ARGUMENT_A* entry = options; entry && entry->Name; ++entry) {
        entry->Flags &= 0xFFFF;
        entry->Value = nullptr;
    }
    return 0;
}

COMMAND_LINE_ARGUMENT_A* commandLineFindArgument(COMMAND_LINE_ARGUMENT_A* options, const char* name)
{
    for (COMMAND_LINE_ARGUMENT_A* entry = options; entry && entry->Name && name; ++entry)
        if (std::strcmp(entry->Name, name) == 0 || (entry->Alias && std::strcmp(entry->Alias, name) == 0))
            return entry;
    return nullptr;
}

COMMAND_LINE_ARGUMENT_A* commandLineFindNextArgument(COMMAND_LINE_ARGUMENT_A* entry)
{
    if (!entry || !entry->Name)
        return nullptr;
    COMMAND_LINE_ARGUMENT_A* next = entry + 1;
    return next->Name ? next : nullptr;
}
