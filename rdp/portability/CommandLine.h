// A table-driven parser of program arguments in Windows and POSIX styles: '/', '-', "--" and '+' prefixes,
// boolean switches by '+'/'-' or "enable-"/"disable-", values after ':' or '=' or in the next argument.
#pragma once

#include <cstdint>

struct COMMAND_LINE_ARGUMENT_A {
    const char* Name;
    uint32_t Flags;
    const char* Format;
    const char* Default;
    const char* Value; // the value text, or (const char*) 1 / 0 for flag and boolean options
    int32_t Index;
    const char* Alias;
    const char* Text;
};

inline constexpr uint32_t COMMAND_LINE_VALUE_FLAG = 0x1;
inline constexpr uint32_t COMMAND_LINE_VALUE_REQUIRED = 0x2;
inline constexpr uint32_t COMMAND_LINE_VALUE_OPTIONAL = 0x4;
inline constexpr uint32_t COMMAND_LINE_VALUE_BOOL = 0x8;
inline constexpr uint32_t COMMAND_LINE_PRINT = 0x200;
inline constexpr uint32_t COMMAND_LINE_PRINT_HELP = 0x400;
inline constexpr uint32_t COMMAND_LINE_PRINT_VERSION = 0x800;
inline constexpr uint32_t COMMAND_LINE_ARGUMENT_PRESENT = 0x80000000;
inline constexpr uint32_t COMMAND_LINE_VALUE_PRESENT = 0x40000000;

inline constexpr uint32_t COMMAND_LINE_IGN_UNKNOWN_KEYWORD = 0x1;
inline constexpr uint32_t COMMAND_LINE_SIGIL_SLASH = 0x2;
inline constexpr uint32_t COMMAND_LINE_SIGIL_DASH = 0x4;
inline constexpr uint32_t COMMAND_LINE_SIGIL_DOUBLE_DASH = 0x8;
inline constexpr uint32_t COMMAND_LINE_SIGIL_PLUS_MINUS = 0x10;
inline constexpr uint32_t COMMAND_LINE_SIGIL_ENABLE_DISABLE = 0x20;
inline constexpr uint32_t COMMAND_LINE_SEPARATOR_COLON = 0x100;
inline constexpr uint32_t COMMAND_LINE_SEPARATOR_EQUAL = 0x200;
inline constexpr uint32_t COMMAND_LINE_SEPARATOR_SPACE = 0x400;

inline constexpr int COMMAND_LINE_ERROR = -1000;
inline constexpr int COMMAND_LINE_ERROR_NO_KEYWORD = -1001;
inline constexpr int COMMAND_LINE_ERROR_UNEXPECTED_VALUE = -1002;
inline constexpr int COMMAND_LINE_ERROR_MISSING_VALUE = -1003;
inline constexpr int COMMAND_LINE_STATUS_PRINT = -2001;
inline constexpr int COMMAND_LINE_STATUS_PRINT_HELP = -2002;
inline constexpr int COMMAND_LINE_STATUS_PRINT_VERSION = -2003;

using CommandLinePreFilter = int (*)(void* context, int index, int count, char** arguments);
using CommandLinePostFilter = int (*)(void* context, COMMAND_LINE_ARGUMENT_A* entry);

// The table ends with an entry whose name is null. The value texts point into the argument list.
int commandLineParseArguments(int count, char** arguments, COMMAND_LINE_ARGUMENT_A* options, uint32_t flags,
    void* context, CommandLinePreFilter preFilter, CommandLinePostFilter postFilter);
// Keeps the low 16 flag bits of every entry and clears its value.
int commandLineClearArguments(COMMAND_LINE_ARGUMENT_A* options);
COMMAND_LINE_ARGUMENT_A* commandLineFindArgument(COMMAND_LINE_ARGUMENT_A* options, const char* name);
COMMAND_LINE_ARGUMENT_A* commandLineFindNextArgument(COMMAND_LINE_ARGUMENT_A* entry);
