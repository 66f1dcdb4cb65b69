#include "settings/ZVKeyStrings.h"

#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NAppSettings.h"
#include "SettingsTestSupport.h"
#include "settings/ZVTextTables.h"

using namespace settingstest;

namespace {

using ZVTextTables::MessageMode;

std::string message(int32_t code, const char* details = nullptr)
{
    return text(ZVKeyStrings::errorMessageForCode(code, details != nullptr ? str(details).get() : nullptr));
}

std::string tool(const std::string& arguments)
{
    return std::string("'").append(interop::zvtool()) + "' " + arguments;
}

TEST(ZVKeyStringsTest, EmbeddedTablesParseCompletely)
{
    EXPECT_EQ(ZVTextTables::rejectedLines(), 0u);
    const auto& titles = ZVTextTables::keyTitles();
    EXPECT_EQ(titles.size(), 257u);
    std::set<std::string> keys;
    for (const auto& row : titles) {
        keys.insert(row.key);
        EXPECT_FALSE(row.english.empty()) << row.key;
        EXPECT_EQ(row.localize, row.key != "promptZVPPort") << row.key;
    }
    EXPECT_EQ(keys.size(), 256u);
    EXPECT_EQ(titles.front().key, "connectionType");

    std::map<MessageMode, std::set<int32_t>> byMode;
    std::set<int32_t> codes;
    for (const auto& row : ZVTextTables::errorMessages()) {
        codes.insert(row.code);
        byMode[row.mode].insert(row.code);
        EXPECT_LT(row.code, 0);
    }
    EXPECT_EQ(codes.size(), 155u);
    EXPECT_EQ(byMode[MessageMode::DetailsOrFixed], std::set<int32_t>({ -1, -2050, -2062, -3203 }));
    EXPECT_EQ(byMode[MessageMode::DetailsOrUnknown], std::set<int32_t>({ -2003 }));
    EXPECT_EQ(byMode[MessageMode::GatewayPrefix], std::set<int32_t>({ -3034 }));
    EXPECT_EQ(byMode[MessageMode::FixedPlusURL], std::set<int32_t>({ -3201, -10133 }));
}

TEST(ZVKeyStringsTest, TitlesOfKeys)
{
    const struct {
        const char* key;
        const char* title;
    } cases[] = {
        { "connectionTypeZVP", "OMRA" },
        { "serverType.vine", "Vine (OSXvnc)" },
        { "serverKeyboardLayout", "Keyboard Layout" },
        { "promptZVPPort", "5850" },
        { "promptPort", "5900" },
        { "name", "Name" },
        { "port", "Port" },
        { "apple.qualityLevel.sharp", "Sharp" },
        { "ServerKeyboardLayout", "ServerKeyboardLayout" },
        { "no.such.key", "no.such.key" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(ZVKeyStrings::titleForKey(str(c.key))), c.title) << c.key;
    NSmartPtr<NString> unknown = str("form.item.without.title");
    EXPECT_EQ(ZVKeyStrings::titleForKey(unknown).get(), unknown.get());
    EXPECT_EQ(ZVKeyStrings::titleForKey(nullptr), nullptr);
    EXPECT_NE(text(ZVKeyStrings::titleForKey(NSTR("rdp.RemoteFXMode"))), "rdp.RemoteFXMode");
    NSmartPtr<ZVKeyStrings> strings = ZVKeyStrings::instance();
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->titleCount(), 256u);
    EXPECT_EQ(strings.get(), ZVKeyStrings::instance().get());
}

TEST(ZVKeyStringsTest, RegistrationSurvivesStaticLinking)
{
    NSmartPtr<NObject> shared = NClassFactory::shared()->singleton(kNClassFactoryByName, "ZVKeyStrings");
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared->className(), "ZVKeyStrings");
}

TEST(ZVKeyStringsTest, MessagesOfResultCodes)
{
    const struct {
        int32_t code;
        const char* details;
        const char* shown;
    } cases[] = {
        { -1, nullptr, "Unknown error" },
        { -1, "server said no", "server said no" },
        { -2, "ignored", "Network timeout" },
        { -104, "details are dropped", "Connection refused" },
        { -108, nullptr, "The connection was interrupted." },
        { -2003, nullptr, "Unknown error -2003" },
        { -2003, "bad banner", "bad banner" },
        { -2050, nullptr, "Authentication failed. Check the validity of the credentials." },
        { -2050, "Wrong password", "Wrong password" },
        { -2062, nullptr, "Authentication failed. Check if the common credentials are valid." },
        { -3203, nullptr, "Unknown Microsoft Remote Desktop component error" },
        { -3203, "", "" },
        { -3034, nullptr, "RD gateway RPC error." },
        { -3034, "0x800759DA", "RD gateway error: 0x800759DA" },
        { -10142, nullptr,
            "Currently, there are no available logon servers to check the user authentication.\n"
            "If the computer is in a domain, check the availability of the domain controller." },
        { -3210, nullptr,
            "The credentials are right, but the password must be changed. Contact your system administrator." },
        { 0, nullptr, "Unknown error 0" },
        { 5, "details", "Unknown error 5" },
        { -3, nullptr, "Unknown error -3" },
        { INT32_MIN, nullptr, "Unknown error -2147483648" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(message(c.code, c.details), c.shown) << c.code << " " << (c.details ? c.details : "(null)");
    NSmartPtr<NString> details = str("the same object");
    EXPECT_EQ(ZVKeyStrings::errorMessageForCode(-2050, details).get(), details.get());
}

TEST(ZVKeyStringsTest, HelpAddressesAreHttpsSettings)
{
    EXPECT_EQ(message(-3201),
        "Update Microsoft Remote Desktop Control to the latest version. For more details, see "
        "https://support.microsoft.com/kb/969084.");
    // The maker's page has no built-in address: without one the message ends before its "See".
    EXPECT_EQ(message(-10133),
        "Display capture failed to start on the remote Mac. Verify that Orbelia Vantoria Agent has the required "
        "permissions.");

    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    ASSERT_NE(settings, nullptr);
    settings->setObjectForKey(NSTR("https://help.example.test/capture"), NSTR("help.agentScreenCaptureURL"));
    EXPECT_NE(message(-10133).find("permissions.\nSee https://help.example.test/capture"), std::string::npos);
    settings->removeObjectForKey(NSTR("help.agentScreenCaptureURL"));
    settings->setObjectForKey(NSTR("https://help.example.test/rdc"), NSTR("help.rdpControlUpdateURL"));
    EXPECT_NE(message(-3201).find("see https://help.example.test/rdc."), std::string::npos);
    settings->setObjectForKey(NSTR("javascript:alert(1)"), NSTR("help.rdpControlUpdateURL"));
    EXPECT_NE(message(-3201).find("see https://support.microsoft.com/kb/969084."), std::string::npos);
    settings->removeObjectForKey(NSTR("help.rdpControlUpdateURL"));
}

TEST(ZVKeyStringsTest, ToolPrintsTitlesAndMessages)
{
    const struct {
        std::string arguments;
        std::string output;
    } cases[] = {
        { "texts title connectionTypeZVP serverKeyboardLayout nokey", "OMRA\nKeyboard Layout\nnokey\n" },
        { "texts error -104 -2003 5", "Connection refused\nUnknown error -2003\nUnknown error 5\n" },
        { "texts --json error -10142",
            "[\"Currently, there are no available logon servers to check the user "
            "authentication.\\nIf the computer is in a domain, check the availability of "
            "the domain controller.\"]\n" },
        { "texts error --details boom -3034", "RD gateway error: boom\n" },
    };
    for (const auto& c : cases) {
        interop::Outcome outcome = interop::run(tool(c.arguments));
        EXPECT_EQ(outcome.status, 0) << c.arguments;
        EXPECT_EQ(outcome.output, c.output) << c.arguments;
    }
    for (const char* bad :
        { "texts error 2147483648", "texts error x", "texts error", "texts", "texts --bogus pot", "texts fetch" }) {
        EXPECT_EQ(interop::run(tool(bad) + " 2>/dev/null").status, 2) << bad;
    }
}

TEST(ZVKeyStringsTest, GettextAcceptsTheTemplate)
{
    interop::Outcome pot = interop::run(tool("texts pot"));
    ASSERT_EQ(pot.status, 0);
    EXPECT_EQ(interop::run(tool("texts pot") + " | msgfmt -c -o /dev/null - 2>/dev/null").status, 0);
    const std::string& text = pot.output;
    EXPECT_NE(text.find("#. ZV settings vnc server port\nmsgid \"Port\"\n"), std::string::npos);
    EXPECT_NE(text.find("#. [Common] Common credentials\nmsgid \"Name\"\n"), std::string::npos);
    EXPECT_EQ(text.find("msgid \"5850\""), std::string::npos);
    EXPECT_NE(text.find("msgid \"5900\""), std::string::npos);
    EXPECT_EQ(text.find("msgctxt"), std::string::npos);
    size_t first = text.find("msgid \"The connection was interrupted.\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("msgid \"The connection was interrupted.\"", first + 1), std::string::npos);
}

TEST(ZVKeyStringsTest, GermanCatalogueTranslatesEverythingButThePortPlaceholder)
{
    std::filesystem::path root = interop::scratch() / "locale";
    std::filesystem::create_directories(root / "de/LC_MESSAGES");
    interop::writeFile(root / "de.po",
        "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        "msgid \"Keyboard Layout\"\nmsgstr \"Tastaturbelegung\"\n\n"
        "msgid \"5900\"\nmsgstr \"5900 (Standard)\"\n\n"
        "msgid \"5850\"\nmsgstr \"nie\"\n\n"
        "msgid \"Connection refused\"\nmsgstr \"Verbindung abgelehnt\"\n\n"
        "msgid \"Unknown error\"\nmsgstr \"Unbekannter Fehler\"\n\n"
        "msgid \"RD gateway error: \"\nmsgstr \"RD-Gateway-Fehler: \"\n");
    ASSERT_EQ(interop::run("msgfmt -c -o '" + (root / "de/LC_MESSAGES/zevolan.mo").string() + "' '"
                  + (root / "de.po").string() + "'")
                  .status,
        0);
    std::string german = "LANGUAGE=de LC_ALL=C.UTF-8 " + tool("texts --locale-dir '" + root.string() + "' ");
    interop::Outcome titles = interop::run(german + "title serverKeyboardLayout promptPort promptZVPPort nokey");
    EXPECT_EQ(titles.output, "Tastaturbelegung\n5900 (Standard)\n5850\nnokey\n");
    interop::Outcome errors = interop::run(german + "error -104 -7 -1");
    EXPECT_EQ(errors.output, "Verbindung abgelehnt\nUnbekannter Fehler -7\nUnbekannter Fehler\n");
    interop::Outcome gateway = interop::run(german + "--details 'x y' error -3034 -2");
    EXPECT_EQ(gateway.output, "RD-Gateway-Fehler: x y\nNetwork timeout\n");
}

} // namespace
