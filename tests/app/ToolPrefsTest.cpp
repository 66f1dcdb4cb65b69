// zvtool prefs at a shell: the stored file read back by Python's plistlib, the key mapper's table as JSON, and the
// modifier state on a virtual X server against xset.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/CryptoInterop.h"

namespace {

// Each call gets the configuration folder given, so that every test starts from its own empty store.
interop::Outcome prefs(const std::filesystem::path& config, const std::string& arguments)
{
    // The variable is set in front of the command, so it holds for this one run. The arguments are
    // pasted in unquoted: the shell splits them, and a test can pass an empty value by writing ''.
    // Standard error is thrown away, which leaves only standard output for the exact comparisons.
    return interop::run(
        "XDG_CONFIG_HOME='" + config.string() + "' '" + interop::zvtool() + "' prefs " + arguments + " 2>/dev/null");
}

// The folder is emptied before use, because settings left by an earlier run would no longer be
// defaults. The name has to differ from test to test, or one test would wipe the store of another.
std::filesystem::path freshConfig(const std::string& name)
{
    auto folder = interop::scratch() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(PreferencesToolTest, DefaultsAreStoredAsPlistlibReadsThem)
{
    auto config = freshConfig("defaults");
    auto outcome = prefs(config, "defaults");
    ASSERT_EQ(outcome.status, 0);
    // The script compares two products of the same command: the plist file it wrote and the JSON
    // it printed, handed over here as standard input. It stands between single quotes in the
    // shell, so a single quote inside the Python text would end it early. A failed assert stops
    // the script before it prints ok, and that is what the check below notices.
    auto verified = interop::run("/usr/bin/python3 -c 'import plistlib,json,sys\n"
                                 "d=plistlib.load(open(\""
            + (config / "zevolan" / "settings.plist").string()
            + "\",\"rb\"))\n"
              "j=json.loads(sys.stdin.read())\n"
              "assert len(d)==51, len(d)\n"
              "assert d==j\n"
              "assert d[\"syncMethod\"]==\"sync.folder\" and d[\"appcastChannel\"]==\"standard\"\n"
              "assert d[\"webapi.port\"]==8181 and d[\"multiViewerGridItemWidth\"]==0.3\n"
              "assert d[\"shouldConfirmViewerClose\"] is False and d[\"isShowingIconInDock\"] is True\n"
              "print(\"ok\")'",
        outcome.output);
    EXPECT_EQ(verified.output, "ok\n") << outcome.output;
}

TEST(PreferencesToolTest, KeymapDumpFindSetModeAndReset)
{
    auto config = freshConfig("keymap");
    auto dump = prefs(config, "keymap dump");
    ASSERT_EQ(dump.status, 0);
    // Row 5 is the sixth shortcut, so the order of the stored list is tested as well as its
    // content. The keysyms 0x7a and 0x79 are the X codes of z and y. Python treats True as equal
    // to 1, so isEnabled may be stored as a boolean or a number.
    auto verified = interop::run("/usr/bin/python3 -c 'import plistlib,json,sys\n"
                                 "d=plistlib.load(open(\""
            + (config / "zevolan" / "settings.plist").string()
            + "\",\"rb\"))[\"keyMappings\"]\n"
              "j=json.loads(sys.stdin.read())\n"
              "assert d==j\n"
              "assert sorted(d)==[\"macOMRA\",\"macSS\",\"other\",\"winOMRA\",\"winRDP\"]\n"
              "w=d[\"winOMRA\"]\n"
              "assert [(r[\"fromModifiers\"],r[\"fromXKeysym\"],r[\"toModifiers\"],r[\"toXKeysym\"],r[\"isEnabled\"]) "
              "for r in w[\"shortcuts\"]][5]==(9,0x7a,4,0x79,1)\n"
              "assert w[\"modifiers\"][\"modifier_cmd\"]==\"modifier_win\" and d[\"macSS\"][\"params\"][\"mode\"]==2\n"
              "print(\"ok\")'",
        dump.output);
    EXPECT_EQ(verified.output, "ok\n") << dump.output;

    // Key 99 is 0x63, the letter c, printed as [0063] {C}, and modifier value 8 comes out as Cmd.
    // The uneven spaces are part of the expected text.
    auto found = prefs(config, "keymap find winOMRA 8 99");
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.output, "<ZVShortcutKeyMapping: [Cmd ] + [0063] {C} -> [Ctrl ]+ [0063] {C}>\n");
    // Status 3 means a well-formed question without a match, status 2 a malformed argument or one
    // out of range.
    EXPECT_EQ(prefs(config, "keymap find winOMRA 10 99").status, 3);
    EXPECT_EQ(prefs(config, "keymap find winOMRA x 99").status, 2);
    EXPECT_EQ(prefs(config, "keymap set-mode winRDP 3").status, 2);

    // The value is read back from the file, not from the tool, which shows that the change
    // outlived the process. Seeing 1 here also gives the 0 after the reset its meaning.
    ASSERT_EQ(prefs(config, "keymap set-mode winRDP 1").status, 0);
    auto mode = interop::run("/usr/bin/python3 -c 'import plistlib\n"
                             "d=plistlib.load(open(\""
        + (config / "zevolan" / "settings.plist").string()
        + "\",\"rb\"))[\"keyMappings\"]\nprint(d[\"winRDP\"][\"params\"][\"mode\"])'");
    EXPECT_EQ(mode.output, "1\n");
    ASSERT_EQ(prefs(config, "keymap reset winRDP").status, 0);
    mode = interop::run("/usr/bin/python3 -c 'import plistlib\n"
                        "d=plistlib.load(open(\""
        + (config / "zevolan" / "settings.plist").string()
        + "\",\"rb\"))[\"keyMappings\"]\nprint(d[\"winRDP\"][\"params\"][\"mode\"])'");
    EXPECT_EQ(mode.output, "0\n");
}

TEST(PreferencesToolTest, RemovalMessage)
{
    auto config = freshConfig("removal");
    // Four names go in and three come out before the dots, so the fourth is only hinted at.
    auto outcome = prefs(config, "removal-message --lead 'Remove it?' A B C D");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "Remove it?\n\nThese computers currently use it:\nA, B, C, ...\n");
    EXPECT_EQ(prefs(config, "removal-message").output, "No computers currently use it.\n");
    EXPECT_EQ(prefs(config, "bogus").status, 2);
}

} // namespace

TEST(PreferencesToolTest, PaneRulesFromTheShell)
{
    auto config = freshConfig("rules");
    // Each row pairs the arguments with the exact output. A verdict such as Error or "ok": false
    // is an answer and not a failure, so these rows expect status 0 too.
    const std::pair<const char*, const char*> cases[] = {
        { "api-status --enabled 0 --address 127.0.0.1 --port 8181 --running", "Disabled\n" },
        { "api-status --enabled 1 --address 127.0.0.1 --port 8181", "Error\n" },
        { "api-status --enabled 1 --address 127.0.0.1 --port 8181 --running", "http://127.0.0.1:8181\n" },
        { "api-status --enabled 1 --address fe80::1 --port 80 --running", "http://[fe80::1]:80\n" },
        { "idle-item 4", "2\n" },
        { "idle-item -1", "0\n" },
        { "idle-item 120", "7\n" },
        { "keychain-view --sync sync.zvcloud --state 2 --login 3",
            "{\"text\": \"Synchronizing...\", \"enabled\": true, \"on\": false, \"busy\": true, \"change\": false, "
            "\"delete\": true}\n" },
        { "keychain-view --sync sync.folder --state 6 --login 3",
            "{\"text\": \"Enable credentials synchronization between your devices.\", \"enabled\": false, \"on\": "
            "false, \"busy\": false, \"change\": false, \"delete\": false}\n" },
        { "password-check --master --stored abc --old abd --new x --confirm y",
            "{\"text\": \"The current password that you entered is incorrect.\", \"ok\": false}\n" },
        { "password-check --master --stored abc --old abc --new '' --confirm ''", "{\"text\": \"\", \"ok\": true}\n" },
        { "password-check --cloud --new '' --confirm ''",
            "{\"text\": \"Password strength: very weak\", \"ok\": false}\n" },
        { "password-check --cloud --new a --confirm b", "{\"text\": \"Passwords do not match.\", \"ok\": false}\n" },
    };
    for (const auto& [arguments, expected] : cases) {
        auto outcome = prefs(config, arguments);
        EXPECT_EQ(outcome.status, 0) << arguments;
        EXPECT_EQ(outcome.output, expected) << arguments;
    }
    // Three kinds of usage error: a word that is no number, a password check without --master or
    // --cloud, and an unknown pane. The pane name is checked before the display, so the last one
    // needs no X server.
    for (const char* bad : { "idle-item x", "password-check --new a --confirm a", "window --pane nowhere" })
        EXPECT_EQ(prefs(config, bad).status, 2) << bad;
}
