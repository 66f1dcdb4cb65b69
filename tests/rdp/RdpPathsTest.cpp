// Paths, Windows patterns, enumeration, principal names, library loading and the option parser.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "rdp/portability/CommandLine.h"
#include "rdp/portability/Paths.h"

namespace {

TEST(RdpPaths, WindowsPatterns)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        { "notes.txt", "*.TXT", true },
        { "notes.txt.bak", "*.txt", false },
        { "abc", "a?c", true },
        { "ac", "a?c", false },
        { "abbc", "a?c", false },
        { "anything", "*", true },
        { "Readme", "readme", true },
        { "readme", "readm", false },
        { "ab.b.txt", "*b.txt", true },
        { "abcxcd", "a*c*d", true },
        { "abcxce", "a*c*d", false },
        { "report-2024.pdf", "report-????.*", true },
        { "", "*", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(filePatternMatch(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    EXPECT_FALSE(filePatternMatch(nullptr, "*"));
    EXPECT_FALSE(filePatternMatch("a", nullptr));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(filePatternMatch("whatever", "x~*"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: unimplemented '~' pattern match\n");
}

class RdpFind : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rdp-find-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        for (const char* name : { "a.txt", "B.TXT", "c.doc", "dir.d" }) {
            FILE* file = std::fopen((m_directory + "/" + name).c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    std::vector<std::string> find(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE handle = findFirstFile((m_directory + pattern).c_str(), &data);
        if (handle == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(data.cFileName);
        while (findNextFile(handle, &data));
        EXPECT_TRUE(findClose(handle));
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_directory;
};

TEST_F(RdpFind, EnumeratesMatchesWithoutDotEntries)
{
    EXPECT_EQ(find("/*.txt"), (std::vector<std::string> { "B.TXT", "a.txt" }));
    EXPECT_EQ(find("/*"), (std::vector<std::string> { "B.TXT", "a.txt", "c.doc", "dir.d" }));
    EXPECT_EQ(find("\\c.*"), (std::vector<std::string> {})) << "a slash in the path wins over a backslash";
    EXPECT_TRUE(find("/*.xls").empty());
    WIN32_FIND_DATAA data;
    std::memset(&data, 0x55, sizeof data);
    HANDLE handle = findFirstFile((m_directory + "/c.doc").c_str(), &data);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "c.doc");
    EXPECT_EQ(data.nFileSizeLow, 0u) << "every other field is zero";
    EXPECT_FALSE(findNextFile(handle, &data));
    findClose(handle);
    EXPECT_EQ(findFirstFile((m_directory + "/a.txt/*").c_str(), &data), INVALID_HANDLE_VALUE)
        << "the directory part is a regular file";
    EXPECT_EQ(findFirstFile("no-separator", &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(findNextFile(INVALID_HANDLE_VALUE, &data));
}

TEST(RdpPaths, ServicePrincipalName)
{
    uint32_t size = 0;
    EXPECT_EQ(makeServicePrincipalName("HTTP", "gw.domain", nullptr, 0, nullptr, &size, nullptr), 111u);
    EXPECT_EQ(size, 15u);
    char target[15];
    EXPECT_EQ(makeServicePrincipalName("HTTP", "gw.domain", nullptr, 0, nullptr, &size, target), 0u);
    EXPECT_STREQ(target, "HTTP/gw.domain");
    size = 14;
    EXPECT_EQ(makeServicePrincipalName("HTTP", "gw.domain", nullptr, 0, nullptr, &size, target), 111u);
    EXPECT_EQ(size, 15u);
    size = 20;
    EXPECT_EQ(makeServicePrincipalName("HTTP", "gw.domain", nullptr, 0, nullptr, &size, nullptr), 87u);
}

TEST(RdpPaths, SeparatorExtensionAndAppend)
{
    char path[32] = "a/";
    EXPECT_EQ(pathAppend(path, sizeof path, "/b", PathStyle::slash), 0);
    EXPECT_STREQ(path, "a/b");
    std::strcpy(path, "a");
    EXPECT_EQ(pathAppend(path, sizeof path, "b", PathStyle::slash), 0);
    EXPECT_STREQ(path, "a/b");
    std::strcpy(path, "a\\");
    EXPECT_EQ(pathAppend(path, sizeof path, "b", PathStyle::backslash), 0);
    EXPECT_STREQ(path, "a\\b");
    char small[4] = "ab";
    EXPECT_EQ(pathAppend(small, sizeof small, "c", PathStyle::slash), 1) << "a/b/c needs 4 characters and a terminator";

    std::strcpy(path, "dir.d/file");
    EXPECT_EQ(pathAddExtension(path, sizeof path, "txt", PathStyle::slash), 0);
    EXPECT_STREQ(path, "dir.d/file.txt");
    std::strcpy(path, "file.c");
    EXPECT_EQ(pathAddExtension(path, sizeof path, "txt", PathStyle::slash), 1);
    std::strcpy(path, "x");
    EXPECT_EQ(pathAddExtension(path, sizeof path, ".h", PathStyle::native), 0);
    EXPECT_STREQ(path, "x.h");

    std::strcpy(path, "dir");
    EXPECT_EQ(pathAddSeparator(path, sizeof path, PathStyle::backslash), 0);
    EXPECT_STREQ(path, "dir\\");
    EXPECT_EQ(pathAddSeparator(path, sizeof path, PathStyle::backslash), 1) << "already ends with it";
    char tight[4] = "dir";
    EXPECT_EQ(pathAddSeparator(tight, sizeof tight, PathStyle::slash), 1);

    char* combined = nullptr;
    EXPECT_EQ(pathAllocCombine("C:\\x", "\\y", 0, &combined, PathStyle::backslash), 0);
    EXPECT_STREQ(combined, "C:\\y");
    std::free(combined);
    EXPECT_EQ(pathAllocCombine("x", "\\y", 0, &combined, PathStyle::backslash), 0);
    EXPECT_EQ(combined, nullptr);
    EXPECT_EQ(pathAllocCombine("x", "y", 0, &combined, PathStyle::slash), 0);
    EXPECT_STREQ(combined, "x/y");
    std::free(combined);

    const char* extension = nullptr;
    EXPECT_EQ(pathFindExtension("a/b.tar.gz", 64, &extension), 0);
    EXPECT_STREQ(extension, ".gz");
    EXPECT_EQ(pathFindExtension("a.d/b", 64, &extension), 1);
    const char* server = nullptr;
    EXPECT_TRUE(pathIsUNC("\\\\server\\share", &server));
    EXPECT_STREQ(server, "server\\share");
    EXPECT_FALSE(pathIsUNC("\\server", &server));
    char longPath[] = "\\\\?\\C:\\dir";
    EXPECT_EQ(pathStripLongPrefix(longPath, sizeof longPath), 0);
    EXPECT_STREQ(longPath, "C:\\dir");
    char mixed[] = "a/b\\c";
    EXPECT_EQ(pathConvertSeparators(mixed, sizeof mixed, kPathSeparatorToSlash), 0);
    EXPECT_STREQ(mixed, "a/b/c");
    EXPECT_EQ(pathConvertSeparators(mixed, sizeof mixed, 0), 1);
}

TEST(RdpPaths, LibraryLoading)
{
    EXPECT_STREQ(sharedLibraryExtension(0), "so");
    EXPECT_STREQ(sharedLibraryExtension(kLibraryExtensionDot), ".so");
    EXPECT_STREQ(sharedLibraryExtension(kLibraryExtensionExplicit | 1), "dll");
    EXPECT_STREQ(sharedLibraryExtension(kLibraryExtensionExplicit | 2), "so");
    EXPECT_STREQ(sharedLibraryExtension(kLibraryExtensionExplicit | 3), "dylib");
    void* library = LoadLibraryA("libm.so.6");
    ASSERT_NE(library, nullptr);
    auto* cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(library, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetProcAddress(library, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(LoadLibraryA("libno-such-library.so"), nullptr);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("GetProcAddress: could not find procedure no_such_symbol_here"), std::string::npos);
    EXPECT_NE(errors.find("LoadLibraryA: "), std::string::npos);
    EXPECT_TRUE(freeLibrary(library));
}

struct ParseCase {
    std::vector<const char*> arguments;
    uint32_t flags;
    int result;
};

int parse(std::vector<const char*> arguments, COMMAND_LINE_ARGUMENT_A* options, uint32_t flags,
    CommandLinePostFilter post = nullptr, void* context = nullptr)
{
    commandLineClearArguments(options);
    arguments.insert(arguments.begin(), "prog");
    return commandLineParseArguments(
        int(arguments.size()), const_cast<char**>(arguments.data()), options, flags, context, nullptr, post);
}

TEST(RdpCommandLine, ValuesBooleansAndStops)
{
    COMMAND_LINE_ARGUMENT_A options[] = {
        { "size", COMMAND_LINE_VALUE_REQUIRED, nullptr, nullptr, nullptr, -1, "s", nullptr },
        { "sound", COMMAND_LINE_VALUE_BOOL, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
        { "v", COMMAND_LINE_VALUE_FLAG, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
        { "help", COMMAND_LINE_VALUE_FLAG | COMMAND_LINE_PRINT_HELP, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
        { nullptr, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr },
    };
    uint32_t dash = COMMAND_LINE_SIGIL_DASH;
    EXPECT_EQ(parse({ "--size=10" }, options, dash | COMMAND_LINE_SIGIL_DOUBLE_DASH | COMMAND_LINE_SEPARATOR_EQUAL), 0);
    EXPECT_TRUE(options[0].Flags & COMMAND_LINE_ARGUMENT_PRESENT);
    EXPECT_TRUE(options[0].Flags & COMMAND_LINE_VALUE_PRESENT);
    EXPECT_STREQ(options[0].Value, "10");
    EXPECT_EQ(options[0].Index, 1);

    EXPECT_EQ(parse({ "-disable-sound" }, options, dash | COMMAND_LINE_SIGIL_ENABLE_DISABLE), 0);
    EXPECT_EQ(options[1].Value, nullptr);
    EXPECT_TRUE(options[1].Flags & COMMAND_LINE_VALUE_PRESENT);
    EXPECT_EQ(parse({ "-sound" }, options, dash | COMMAND_LINE_SIGIL_ENABLE_DISABLE), 0);
    EXPECT_EQ(options[1].Value, reinterpret_cast<const char*>(1));
    EXPECT_EQ(parse({ "-sound" }, options, dash | COMMAND_LINE_SIGIL_PLUS_MINUS), 0);
    EXPECT_EQ(options[1].Value, nullptr) << "a '-' switches a boolean off without enable-/disable-";
    EXPECT_EQ(parse({ "+sound" }, options, COMMAND_LINE_SIGIL_PLUS_MINUS), 0);
    EXPECT_EQ(options[1].Value, reinterpret_cast<const char*>(1));

    EXPECT_EQ(parse({ "-s", "7", "-v" }, options, dash | COMMAND_LINE_SEPARATOR_SPACE), 0);
    EXPECT_STREQ(options[0].Value, "7") << "the alias and the next argument";
    EXPECT_EQ(options[2].Value, reinterpret_cast<const char*>(1));
    EXPECT_EQ(options[2].Index, 3);

    EXPECT_EQ(parse({ "/" }, options, COMMAND_LINE_SIGIL_SLASH), COMMAND_LINE_ERROR_NO_KEYWORD);
    EXPECT_EQ(parse({ "/v:1" }, options, COMMAND_LINE_SIGIL_SLASH | COMMAND_LINE_SEPARATOR_COLON),
        COMMAND_LINE_ERROR_UNEXPECTED_VALUE);
    EXPECT_EQ(parse({ "/size" }, options, COMMAND_LINE_SIGIL_SLASH), COMMAND_LINE_ERROR_MISSING_VALUE);
    EXPECT_EQ(parse({ "plain", "-v" }, options, dash), 0) << "an argument without a prefix is skipped";
    EXPECT_EQ(parse({}, options, dash), COMMAND_LINE_STATUS_PRINT_HELP) << "only the program name";

    int seen = 0;
    auto post = [](void* context, COMMAND_LINE_ARGUMENT_A*) {
        ++*static_cast<int*>(context);
        return 0;
    };
    EXPECT_EQ(parse({ "-help", "-v" }, options, dash, post, &seen), COMMAND_LINE_STATUS_PRINT_HELP);
    EXPECT_EQ(seen, 1) << "the post-filter ran, then parsing stopped";
    EXPECT_FALSE(options[2].Flags & COMMAND_LINE_ARGUMENT_PRESENT);

    EXPECT_EQ(commandLineFindArgument(options, "s"), &options[0]);
    EXPECT_EQ(commandLineFindArgument(options, "nothing"), nullptr);
    EXPECT_EQ(commandLineFindNextArgument(&options[2]), &options[3]);
    EXPECT_EQ(commandLineFindNextArgument(&options[3]), nullptr);
}

} // namespace
