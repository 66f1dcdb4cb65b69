#include "CvShared/text/NLocalization.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

#include "CvShared/core/NDate.h"
#include "CvShared/text/NString.h"
#include "EnvironmentTestSupport.h"

namespace {

std::string utf8(const NSmartPtr<NString>& string)
{
    return string ? string->UTF8String() : "(null)";
}

// Sets locale variables for one test and restores them afterwards.
class NLocalizationTest : public ::testing::Test {
protected:
    void setVariables(std::map<std::string, std::optional<std::string>> values)
    {
        for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG" }) {
            auto found = values.find(name);
            m_environment.set(name, found != values.end() ? found->second : std::nullopt);
        }
    }

    ScopedEnvironment m_environment;
};

} // namespace

TEST_F(NLocalizationTest, PreferredLanguageComesFromTheEnvironment)
{
    struct Case {
        std::map<std::string, std::optional<std::string>> variables;
        const char* expected;
    } cases[] = {
        { {}, "en" },
        { { { "LANG", "C.UTF-8" } }, "en" },
        { { { "LANG", "POSIX" } }, "en" },
        { { { "LANG", "de_CH.UTF-8" } }, "de-CH" },
        { { { "LANG", "de_DE.UTF-8" }, { "LC_MESSAGES", "fr_FR.UTF-8" } }, "fr-FR" },
        { { { "LC_MESSAGES", "fr_FR.UTF-8" }, { "LC_ALL", "it_IT@euro" } }, "it-IT" },
        { { { "LANG", "de_DE.UTF-8" }, { "LANGUAGE", "pt_BR:pt:en" } }, "pt-BR" },
        { { { "LANG", "de_DE.UTF-8" }, { "LANGUAGE", "" } }, "de-DE" },
    };
    for (const auto& [variables, expected] : cases) {
        setVariables(variables);
        EXPECT_EQ(utf8(NLocale::currentPreferredLanguage()), expected);
    }
}

// The catalogue is compiled by GNU msgfmt, the tool translators use.
TEST_F(NLocalizationTest, LooksTextsUpByTheirEnglishText)
{
    auto root = std::filesystem::path(::testing::TempDir()) / ("zv-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "de/LC_MESSAGES");
    std::ofstream(root / "zevolan.po") << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                       << "msgid \"Connect\"\nmsgstr \"Verbinden\"\n\n"
                                       << "msgid \"Last seen %N\"\nmsgstr \"Zuletzt gesehen %N\"\n\n"
                                       << "msgid \"File\"\nmsgstr \"Datei \xC3\xA4\"\n";
    std::string command
        = "msgfmt -o " + (root / "de/LC_MESSAGES/zevolan.mo").string() + " " + (root / "zevolan.po").string();
    ASSERT_EQ(std::system(command.c_str()), 0);

    NLocalization::setCatalogueDirectory(root.c_str());
    setVariables({ { "LANGUAGE", "de" } });
    std::string previous = std::setlocale(LC_MESSAGES, nullptr);
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);

    EXPECT_EQ(utf8(NLocalizedString("Connect", "[Mac] Toolbar - button")), "Verbinden");
    EXPECT_EQ(utf8(NLocalizedString("Last seen %N", "")), "Zuletzt gesehen %N");
    EXPECT_EQ(utf8(NLocalizedStringForKey(NSTR("File"))), "Datei \xC3\xA4");
    EXPECT_EQ(utf8(NLocalizedStringWithIdentifier("id.quit", "Quit")), "Quit");
    EXPECT_FALSE(NLocalizedString(nullptr, "comment"));
    EXPECT_FALSE(NLocalizedStringForKey(nullptr));

    std::setlocale(LC_MESSAGES, previous.c_str());
    std::filesystem::remove_all(root);
}

TEST_F(NLocalizationTest, FormatsDatesInTheUsersLocale)
{
    // Midday UTC: the same calendar day in every time zone the machine may use.
    auto date = NDate::dateWithComponents(12, 5, 2015, 12, 0, 0, true);

    setVariables({ { "LC_ALL", "de_DE.UTF-8" } });
    auto german = NDateFormatter::create();
    ASSERT_TRUE(german);
    german->setDateTemplate(NSTR("yMMMd"));
    EXPECT_EQ(utf8(german->stringFromDate(date)), "12. Mai 2015");

    setVariables({ { "LANG", "en_US.UTF-8" } });
    auto american = NDateFormatter::create();
    EXPECT_EQ(utf8(american->stringFromDate(date)).rfind("5/12/15, ", 0), 0u) << utf8(american->stringFromDate(date));
    american->setDateTemplate(NSTR("yMMMd"));
    EXPECT_EQ(utf8(american->stringFromDate(date)), "May 12, 2015");
    EXPECT_FALSE(american->stringFromDate(nullptr));

    setVariables({ { "LANG", "C" }, { "LC_TIME", "fr_FR.UTF-8" } });
    auto french = NDateFormatter::create();
    french->setDateTemplate(NSTR("yMMMMd"));
    EXPECT_EQ(utf8(french->stringFromDate(date)), "12 mai 2015");
}
