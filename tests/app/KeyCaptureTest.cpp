// The keyboard capture and its routing, as tables of event lines (Mac key codes, modifier flags) and the calls that
// reach the sessions; the routing's list of sessions as they open, take the focus and close; the X key code table;
// keysyms kept out of the log.
#include <functional>
#include <gtest/gtest.h>
#include <utility>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "KeyCaptureScript.h"

using keycapture::Script;
using keycapture::ScriptOptions;

namespace {

// Feeds event lines through Script into a ZVKeyCapture and its ZVKeyboardRouting, and compares the
// calls that arrive at the recording sessions with the expected answers, line by line. The steps
// of one Case run in order on one Script, so held modifiers, remembered key presses and the focus
// carry over from step to step. The routing tests leave the capture out: they call
// ZVKeyboardRouting directly, with sessions that write to one shared list, so the order in which
// sessions are told is checked too. The remaining tests cover refused lines, the X key code table
// and what the log shows of a keysym.
struct Case {
    const char* name;
    ScriptOptions options;
    std::vector<std::pair<const char*, std::vector<std::string>>> steps;
};

// The names are those for which the recording session answers true in isModifierSuppressed; lock
// goes to setKeyboardLockActive when the Script is built, before its first line runs.
ScriptOptions suppressing(std::set<std::string> names, bool lock = false)
{
    ScriptOptions options;
    options.suppressed = std::move(names);
    options.lock = lock;
    return options;
}

// The keysyms in mapped are the ones sendMappedShortcut accepts. For the others it answers false,
// and the key then goes out as a plain keysym, as key 7 does next to key 6 in the mapped shortcut
// case.
ScriptOptions withFlags(bool raw, bool noViewer, std::set<uint32_t> mapped = {})
{
    ScriptOptions options;
    options.raw = raw;
    options.noViewer = noViewer;
    options.mapped = std::move(mapped);
    return options;
}

// Each case starts with two sessions and the focus on session 0, so "focused" means session 0
// until a focus line moves it, and "all" means both.
TEST(KeyCaptureTest, EventLinesGiveTheCallsOfEachRule)
{
    // A key line validates its flags before the key is handled, so repairs come first in the
    // answer: "down 6 0" with Command still held gives two Command releases, then "local". A key's
    // release follows its press, not the current flags: after "down 8 0x40000" has sent 0x63, "up
    // 8 0" still sends the release although Control is up, while the next "down 8 0" is local. An
    // empty list means the line was accepted but no session was called, as for a second "caps 1".
    const Case cases[] = {
        { "Cmd+Q stays local when Command is kept local", suppressing({ "modifier_cmd" }),
            { { "flags 0x37 0x100000", {} }, { "down 12 0x100000", { "local" } }, { "up 12 0x100000", { "local" } },
                { "flags 0x37 0", {} } } },
        { "Cmd+C goes remote when Command does", {},
            { { "flags 0x37 0x100000", { "modifier modifier_cmd 1 focused" } },
                { "down 8 0x100000", { "keysym 0x0063 1" } }, { "up 8 0x100000", { "keysym 0x0063 0" } },
                { "flags 0x37 0", { "modifier modifier_cmd 0 all" } } } },
        { "Ctrl+C with Control released first still releases C remotely", {},
            { { "flags 0x3B 0x40000", { "modifier modifier_ctrl 1 focused" } },
                { "down 8 0x40000", { "keysym 0x0063 1" } }, { "flags 0x3B 0", { "modifier modifier_ctrl 0 all" } },
                { "up 8 0", { "keysym 0x0063 0" } }, { "down 8 0", { "local" } }, { "up 8 0", { "local" } } } },
        { "auto-repeated presses with Control leave one release to remember", {},
            { { "flags 0x3E 0x40000", { "modifier modifier_ctrl_right 1 focused" } },
                { "down 8 0x40000", { "keysym 0x0063 1" } }, { "down 8 0x40000", { "keysym 0x0063 1" } },
                { "up 8 0x40000", { "keysym 0x0063 0" } }, { "flags 0x3E 0", { "modifier modifier_ctrl_right 0 all" } },
                { "up 8 0", { "local" } } } },
        { "direct keys go remote, Home and the arrows stay local", {},
            { { "down 96 0", { "keysym 0xffc2 1" } }, { "up 96 0", { "keysym 0xffc2 0" } },
                { "down 48 0", { "keysym 0xff09 1" } }, { "down 117 0", { "keysym 0xffff 1" } },
                { "down 73 0", { "local" } }, { "up 73 0", { "local" } }, { "down 123 0", { "local" } },
                { "down 0 0", { "local" } } } },
        { "a code above the table is swallowed, with or without a viewer", withFlags(false, true),
            { { "down 128 0", { "swallowed" } }, { "down 500 0", { "swallowed" } }, { "down 96 0", { "local" } } } },
        // é and € on a spare key code: typed alone they reach the text field, with Control the session.
        { "a key known only by its keysym types its character locally, with Control it goes remote", {},
            { { "sym-down 0xe9 0", { "local" } }, { "sym-up 0xe9 0", { "local" } },
                { "sym-down 0x20ac 0", { "local" } }, { "flags 0x3B 0x40000", { "modifier modifier_ctrl 1 focused" } },
                { "sym-down 0xe9 0x40000", { "keysym 0x00e9 1" } },
                { "flags 0x3B 0", { "modifier modifier_ctrl 0 all" } }, { "sym-up 0xe9 0", { "keysym 0x00e9 0" } },
                { "sym-down 0xffc2 0", { "keysym 0xffc2 1" } } } },
        { "raw mode sends a key known only by its keysym", withFlags(true, false),
            { { "sym-down 0x10020ac 0", { "keysym 0x10020ac 1" } },
                { "sym-up 0x10020ac 0", { "keysym 0x10020ac 0" } } } },
        { "the flags of the next mouse event release Command after Cmd-Tab", {},
            { { "flags 0x37 0x100000", { "modifier modifier_cmd 1 focused" } },
                { "mouse 0", { "modifier modifier_cmd 0 all", "modifier modifier_cmd_right 0 all" } },
                { "mouse 0", {} }, { "down 8 0", { "local" } } } },
        { "two Option keys: the left one let go, the right one stays", {},
            { { "flags 0x3A 0x80000", { "modifier modifier_alt 1 focused" } },
                { "flags 0x3D 0x80000", { "modifier modifier_alt_right 1 focused" } },
                { "flags 0x3A 0x80000", { "modifier modifier_alt 0 all" } }, { "mouse 0x80000", {} },
                { "flags 0x3D 0", { "modifier modifier_alt_right 0 all" } } } },
        { "a mapped shortcut is sent in place of the key", withFlags(false, false, { 0x7A }),
            { { "flags 0x37 0x100000", { "modifier modifier_cmd 1 focused" } },
                { "down 6 0x100000", { "mapped 0x007a" } }, { "down 7 0x100000", { "keysym 0x0078 1" } },
                { "down 6 0", { "modifier modifier_cmd 0 all", "modifier modifier_cmd_right 0 all", "local" } } } },
        { "raw mode sends every key", withFlags(true, false),
            { { "down 0 0", { "keysym 0x0061 1" } }, { "up 0 0", { "keysym 0x0061 0" } },
                { "down 123 0", { "keysym 0xff51 1" } } } },
        { "a suppressed modifier stays local, unless the keyboard lock is on", suppressing({ "modifier_cmd_right" }),
            { { "flags 0x36 0x100000", {} }, { "down 8 0x100000", { "local" } }, { "flags 0x36 0", {} } } },
        { "keyboard lock on: the suppressed modifier is delivered", suppressing({ "modifier_cmd_right" }, true),
            { { "flags 0x36 0x100000", { "modifier modifier_cmd_right 1 focused" } },
                { "flags 0x36 0", { "modifier modifier_cmd_right 0 all" } } } },
        { "Caps Lock on reaches the focused session, off every session", {},
            { { "caps 1", { "capslock 1 focused" } }, { "caps 1", {} }, { "caps 0", { "capslock 0 all" } } } },
        { "without a focused session presses reach none, releases every one", {},
            { { "focus -1", {} }, { "flags 0x38 0x20000", {} }, { "flags 0x38 0", { "modifier modifier_shift 0 all" } },
                { "caps 1", {} }, { "caps 0", { "capslock 0 all" } }, { "down 96 0", { "local" } } } },
        { "the focus moves: presses follow it", {},
            { { "focus 1", {} }, { "flags 0x3B 0x40000", { "modifier modifier_ctrl 1 focused" } }, { "focus 0", {} },
                { "flags 0x3B 0", { "modifier modifier_ctrl 0 all" } } } },
        { "Function follows its flag from any modifier key; an unknown code is no modifier", {},
            { { "flags 0x3F 0x800000", { "modifier modifier_fn 1 focused" } }, { "flags 0x50 0", {} },
                { "flags 0 0", { "modifier modifier_fn 0 all" } } } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh Script per case, so that no modifier or key left down by one case changes the
        // answers of the next.
        Script script(test.options);
        for (const auto& [line, expected] : test.steps) {
            SCOPED_TRACE(line);
            // Script::run appends to the list it is given, so each step needs an empty one.
            std::vector<std::string> out;
            // A refused line ends the test here, because later steps depend on the state this one
            // should have left.
            ASSERT_TRUE(script.run(line, out));
            EXPECT_EQ(out, expected);
        }
    }
}

// With no sessions the Script sets the focus to none, and neither presses nor releases have anyone
// to reach, so even the releases that otherwise go to every session give no line.
TEST(KeyCaptureTest, WithoutSessionsNothingIsRouted)
{
    ScriptOptions options;
    options.sessions = 0;
    Script script(options);
    for (const char* line : { "flags 0x38 0x20000", "flags 0x38 0", "caps 1", "caps 0", "mouse 0x40000" }) {
        std::vector<std::string> out;
        ASSERT_TRUE(script.run(line, out));
        EXPECT_TRUE(out.empty()) << line;
    }
    std::vector<std::string> out;
    // The "local" comes from the capture's own outcome, not from a session. The same key goes out
    // as keysym 0xffc2 when a session has the focus.
    ASSERT_TRUE(script.run("down 96 0", out));
    EXPECT_EQ(out, std::vector<std::string> { "local" });
}

// A session of the routing that writes each call it gets, with its name, to one shared list.
class NamedKeyboard final : public NObject, public MZVKeyboardSession {
    N_CLASS_NAME(NamedKeyboard)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyboardSession)
    NamedKeyboard(const char* name, std::vector<std::string>& calls)
        : m_name(name)
        , m_calls(calls)
    {
    }
    // A viewer is present in every such session, so hasFocusedViewer in these tests depends on the
    // focus alone.
    bool hasViewer() const override { return true; }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        // The keysym is written in decimal: 0x61 pressed in session b becomes "b key 97 1".
        m_calls.push_back(m_name + " key " + std::to_string(keysym) + (pressed ? " 1" : " 0"));
    }
    bool sendMappedShortcut(uint32_t) override { return false; }
    void changeModifier(const NString* name, bool pressed) override
    {
        m_calls.push_back(m_name + " " + name->stdString() + (pressed ? " 1" : " 0"));
        // The callback comes after the line is recorded and is the last thing done here: it may
        // remove this session from the routing, so no member is used once it returns.
        if (!pressed && onRelease)
            onRelease();
    }
    void changeCapsLock(uint32_t, bool on, uint32_t) override
    {
        m_calls.push_back(m_name + " caps" + (on ? " 1" : " 0"));
    }
    int32_t keyboardMode() const override { return 0; }
    bool isModifierSuppressed(const NString*) const override { return false; }
    // The profile is the session's own name, which lets a test see whose profile the routing
    // handed out.
    NSmartPtr<NString> keyboardProfile() const override { return text(m_name); }

    // Empty unless a test sets it; it runs on a modifier release, not on a press or a Caps Lock
    // change.
    std::function<void()> onRelease;

private:
    static NSmartPtr<NString> text(const std::string& value) { return NString::stringWithStdString(value); }
    std::string m_name;
    // Refers to the test's own list, which therefore has to outlive the sessions. The tests
    // declare it first, so it is destroyed last.
    std::vector<std::string>& m_calls;
};

TEST(KeyboardRoutingTest, PressesFollowTheFocusReleasesReachEveryOpenSession)
{
    std::vector<std::string> calls;
    auto a = nMake<NamedKeyboard>("a", calls), b = nMake<NamedKeyboard>("b", calls);
    auto c = nMake<NamedKeyboard>("c", calls);
    auto routing = nMake<ZVKeyboardRouting>();
    // Session a is added twice on purpose. A second entry would raise the count and make a hear
    // every release twice.
    for (NamedKeyboard* session : { a.get(), b.get(), c.get(), a.get() })
        routing->addSession(session);
    EXPECT_EQ(routing->sessionCount(), 3u) << "a session is listed once";
    using Lines = std::vector<std::string>;
    // Hands over the calls so far and empties the list, so each comparison sees only what came
    // after the previous one.
    auto take = [&calls] { return std::exchange(calls, {}); };
    // Three presses first, then two releases, so one call shows both rules: who hears a press and
    // who hears a release.
    auto typeAll = [&routing] {
        routing->sendKeysym(0x61, 0, 0, true);
        routing->modifierChanged(NSTR("modifier_ctrl"), true);
        routing->capsLockChanged(0, true, 0);
        routing->modifierChanged(NSTR("modifier_ctrl"), false);
        routing->capsLockChanged(0, false, 0);
    };

    typeAll();
    // The lines are grouped by call, not by session: each release goes to a, b and c in the order
    // they were added before the next release starts.
    EXPECT_EQ(take(),
        (Lines { "a modifier_ctrl 0", "b modifier_ctrl 0", "c modifier_ctrl 0", "a caps 0", "b caps 0", "c caps 0" }))
        << "without a focus only releases go";
    EXPECT_FALSE(routing->hasFocusedViewer());

    routing->setFocused(b);
    typeAll();
    // The three presses give one line each, for b alone, while the two releases give three lines
    // each, nine in all.
    EXPECT_EQ(take(),
        (Lines { "b key 97 1", "b modifier_ctrl 1", "b caps 1", "a modifier_ctrl 0", "b modifier_ctrl 0",
            "c modifier_ctrl 0", "a caps 0", "b caps 0", "c caps 0" }));
    EXPECT_EQ(routing->focusedKeyboardProfile()->stdString(), "b");

    // The focused session closes: no session has the focus, the others still hear releases.
    routing->removeSession(b);
    // Removing the focused session has to clear the focus as well, or later presses would still go
    // to a closed session.
    EXPECT_EQ(routing->focused(), nullptr);
    EXPECT_FALSE(routing->hasFocusedViewer());
    typeAll();
    EXPECT_EQ(take(), (Lines { "a modifier_ctrl 0", "c modifier_ctrl 0", "a caps 0", "c caps 0" }));

    // A closed session takes no focus; another one closing leaves the focus where it is.
    routing->setFocused(b);
    // The test still holds b, so the object is alive; it is refused because it is no longer in the
    // routing's list.
    EXPECT_EQ(routing->focused(), nullptr);
    routing->setFocused(c);
    routing->removeSession(a);
    // The cast picks the interface part of the object, the type of pointer that the focus is
    // compared as.
    EXPECT_EQ(routing->focused(), static_cast<MZVKeyboardSession*>(c.get()));
    routing->sendKeysym(0x62, 0, 0, false);
    EXPECT_EQ(take(), (Lines { "c key 98 0" }));
}

// Covers a session that removes itself from inside the call the routing is making to it, while
// other sessions are still waiting for the same release.
TEST(KeyboardRoutingTest, ASessionClosingWhileReleasesGoOutLeavesTheRestTold)
{
    std::vector<std::string> calls;
    auto routing = nMake<ZVKeyboardRouting>();
    auto a = nMake<NamedKeyboard>("a", calls), b = nMake<NamedKeyboard>("b", calls);
    auto c = nMake<NamedKeyboard>("c", calls);
    for (NamedKeyboard* session : { a.get(), b.get(), c.get() })
        routing->addSession(session);
    // The session that will close also has the focus, so its removal has to clear that too, in the
    // middle of the delivery.
    routing->setFocused(a);
    // The first one told closes itself and drops the last reference but the routing's.
    NamedKeyboard* first = a.get();
    // The callback holds a plain pointer. A counted reference stored in the session's own member
    // would keep the session alive by itself.
    a->onRelease = [&routing, first] { routing->removeSession(first); };
    // From here the routing owns the first session, so its removal takes away that owner while
    // changeModifier is still running on it.
    a = nullptr;
    routing->modifierChanged(NSTR("modifier_shift"), false);
    // Each session is told exactly once. Walking the live list by index would skip b, since b
    // moves into a's place when a is removed.
    EXPECT_EQ(calls, (std::vector<std::string> { "a modifier_shift 0", "b modifier_shift 0", "c modifier_shift 0" }));
    EXPECT_EQ(routing->sessionCount(), 2u);
    EXPECT_EQ(routing->focused(), nullptr);
}

// Refused lines return false before anything reaches the capture, so one Script can serve them
// all.
TEST(KeyCaptureTest, MalformedLinesAreRefused)
{
    Script script({});
    // Among the less plain ones: "up -1 0" is refused because strtoull would accept the minus sign
    // and wrap around, 70000 is above the 0xFFFF limit of a key code, and 0x100000000 is one more
    // than a 32-bit keysym can hold. "down 8 0 9" has a word too many.
    for (const char* line : { "down", "down 8", "down x 0", "down 8 0 9", "up -1 0", "caps 2", "focus x", "jump 1 2",
             "down 70000 0", "sym-down 0x100000000 0", "sym-up 0xe9" }) {
        std::vector<std::string> out;
        EXPECT_FALSE(script.run(line, out)) << line;
    }
}

TEST(KeyCaptureTest, XKeyCodesKeepTheMacMeaning)
{
    // Mac code 0 is a real key, the one X calls 38, so a code without a Mac key has to answer -1
    // and not 0. The last four entries check this at 0, at 8, at 255 and far above the others.
    const struct {
        uint32_t x;
        int32_t mac;
    } keys[] = { { 38, 0 }, { 54, 8 }, { 24, 12 }, { 36, 36 }, { 65, 49 }, { 9, 53 }, { 71, 96 }, { 110, 115 },
        { 113, 123 }, { 111, 126 }, { 119, 117 }, { 50, 56 }, { 62, 60 }, { 37, 59 }, { 105, 62 }, { 64, 58 },
        { 108, 61 }, { 133, 55 }, { 134, 54 }, { 66, 57 }, { 0, -1 }, { 8, -1 }, { 255, -1 }, { 4096, -1 } };
    for (const auto& key : keys)
        EXPECT_EQ(ZVKeyCapture::macKeyCodeFromXKeyCode(key.x), key.mac) << key.x;
    // The four modifier pairs, both sides, and nothing else.
    const struct {
        uint32_t x;
        const char* name;
    } modifiers[] = { { 50, "modifier_shift" }, { 62, "modifier_shift_right" }, { 37, "modifier_ctrl" },
        { 105, "modifier_ctrl_right" }, { 64, "modifier_alt" }, { 108, "modifier_alt_right" }, { 133, "modifier_cmd" },
        { 134, "modifier_cmd_right" } };
    // Goes from X code to index to name, so the order of the indexes may change as long as both
    // functions agree.
    for (const auto& modifier : modifiers)
        EXPECT_STREQ(ZVKeyCapture::modifierName(ZVKeyCapture::modifierIndexFromXKeyCode(modifier.x)), modifier.name);
    // Both codes have a Mac key in the table above (66 gives 57, 38 gives 0), so -1 here means
    // "not one of the modifier pairs", not "unknown key".
    EXPECT_EQ(ZVKeyCapture::modifierIndexFromXKeyCode(66), -1);
    EXPECT_EQ(ZVKeyCapture::modifierIndexFromXKeyCode(38), -1);
}

TEST(KeyCaptureTest, KeysymsNeverReachTheLog)
{
    NSmartPtr<NLogger> logger = NLogger::shared();
    // The logger is shared by the whole process, so its memory output is requested before the
    // events run and set to 0 again at the end.
    logger->setMemoryOutput(200);
    Script script({});
    std::vector<std::string> out;
    for (const char* line : { "down 96 0", "up 96 0", "flags 0x3B 0x40000", "down 8 0x40000", "up 8 0x40000" })
        ASSERT_TRUE(script.run(line, out));
    // One answer per line, gathered over the five runs: four keysyms and one modifier. This proves
    // that keysyms were really sent, so there was something to keep out of the log.
    ASSERT_EQ(out.size(), 5u);
    NSmartPtr<NArray> lines = logger->memoryLines();
    ASSERT_NE(lines, nullptr);
    int redacted = 0;
    for (uint64_t i = 0; i < lines->count(); ++i) {
        const std::string text = lines->objectAtIndex(i)->description()->stdString();
        // Only the message: the line's time and the logging object's address may hold the same digits.
        const size_t object = text.find("] [0x");
        // The search starts two characters on, past the bracket that was just found, and stops at
        // the one closing the address: in "...] [0x12ab] text" the message starts at "text".
        const size_t start = object == std::string::npos ? std::string::npos : text.find("] ", object + 2);
        // If the line does not have that shape, the whole text is searched, which makes the check
        // stricter and not weaker.
        const std::string message = start == std::string::npos ? text : text.substr(start + 2);
        // The two keysyms sent are 0xffc2 and 0x63. The first is looked for in both hex cases and
        // in decimal (65474), the second as 0x63 and in the four-digit form.
        for (const char* value : { "ffc2", "FFC2", "65474", "0x63", "0063" })
            EXPECT_EQ(message.find(value), std::string::npos) << text;
        if (text.find("xKeysym <REDACTED>") != std::string::npos)
            ++redacted;
    }
    // Four key events, so at least four redacted lines. Without this count the checks above would
    // also pass on an empty log.
    EXPECT_GE(redacted, 4);
    logger->setMemoryOutput(0);
}

} // namespace
