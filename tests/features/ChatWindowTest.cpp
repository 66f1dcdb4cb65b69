// The chat window's toolkit-free logic: badge labels, dialog rows, cell states, links, date texts, the send,
// typing and history rules, and the window, list and dialog controllers over recording fakes of their views.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ChatJSON.h"
#include "ChatTestTransport.h"
#include "CvShared/threads/NTimer.h"
#include "features/chat/ZVChatViewRules.h"
#include "features/chat/ZVChatWindowController.h"

namespace {

using namespace ZVChatViewRules;

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

TEST(ChatViewRulesTest, BadgeLabelsAreCappedAndTheTitleCarriesThem)
{
    const struct {
        int64_t count;
        const char* label;
    } cases[] = { { -5, "" }, { 0, "" }, { 1, "1" }, { 99, "99" }, { 100, "99+" }, { 150, "99+" } };
    for (const auto& c : cases)
        EXPECT_EQ(badgeLabel(c.count), c.label) << c.count;
    EXPECT_EQ(titleWithBadge("Orbelia Vantoria Chat", "5"), "Orbelia Vantoria Chat (5)");
    EXPECT_EQ(titleWithBadge("Orbelia Vantoria Chat", ""), "Orbelia Vantoria Chat");
    // The row's own badge is never capped.
    EXPECT_EQ(unreadBadge(0), "");
    EXPECT_EQ(unreadBadge(150), "150");
}

TEST(ChatViewRulesTest, DialogRowLinesFollowSubtitlePresenceAndOnline)
{
    const struct {
        const char* subtitle;
        const char* status;
        bool online;
        bool secondVisible;
        const char* second;
        bool thirdVisible;
    } cases[] = {
        { "", "Online", true, false, "", false }, // title alone, centred
        { "", "Last seen 1/3/26", false, true, "Last seen 1/3/26", false },
        { "bob@example.org", "Offline", false, true, "bob@example.org", true },
        { "bob@example.org", "Online", true, true, "bob@example.org", false },
        { nullptr, "", false, false, "", false },
    };
    for (const auto& c : cases) {
        const DialogLines lines
            = dialogLines(c.subtitle != nullptr ? str(c.subtitle).get() : nullptr, str(c.status), c.online);
        EXPECT_EQ(lines.secondVisible, c.secondVisible) << c.subtitle << "/" << c.status;
        EXPECT_EQ(lines.second, c.second) << c.status;
        EXPECT_EQ(lines.thirdVisible, c.thirdVisible) << c.status;
        EXPECT_EQ(lines.third, c.status);
    }
}

TEST(ChatViewRulesTest, StatusGivesIndicatorErrorIconColourAndTint)
{
    const struct {
        int64_t status; // -100: no status
        const char* indicator;
        int errorIcon; // -1 unchanged
        bool red;
        bool tint;
    } cases[] = {
        { 0, "stopped", 0, false, true },
        { 1, "stopped", 0, false, true },
        { 2, "stopped", 0, false, false },
        { 3, "spinning", 0, false, true },
        { 4, "stopped", 1, true, false },
        { 5, "unchanged", -1, false, true },
        { -1, "unchanged", -1, false, true }, // read as unsigned: far above 4
        { -100, "unchanged", -1, false, true },
    };
    for (const auto& c : cases) {
        NSmartPtr<NNumber> number = c.status == -100 ? nullptr : NNumber::numberWithInt64(c.status);
        const CellState state = cellStateForStatus(number);
        EXPECT_STREQ(indicatorName(state.indicator), c.indicator) << c.status;
        EXPECT_EQ(state.errorIcon.has_value() ? int(*state.errorIcon) : -1, c.errorIcon) << c.status;
        EXPECT_EQ(state.red, c.red) << c.status;
        EXPECT_EQ(state.tint, c.tint) << c.status;
    }
}

std::vector<std::string> linkURLs(const char16_t* text)
{
    std::vector<std::string> out;
    for (const Link& link : linksInText(text))
        out.push_back(link.url);
    return out;
}

TEST(ChatViewRulesTest, OnlyWebAndMailLinksAreMade)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(linkURLs(u"see https://example.com/a?b=1."), V { "https://example.com/a?b=1" });
    EXPECT_EQ(linkURLs(u"HTTP://Example.com, then"), V { "HTTP://Example.com" });
    EXPECT_EQ(
        linkURLs(u"(http://x.org/a_(b)) and www.example.com!"), V({ "http://x.org/a_(b)", "http://www.example.com" }));
    EXPECT_EQ(linkURLs(u"write to bob.smith@example.org."), V { "mailto:bob.smith@example.org" });
    EXPECT_EQ(linkURLs(u"mailto:ann@example.org?subject=hi"), V { "mailto:ann@example.org?subject=hi" });
    // Schemes that would make this program or another one connect, run or read stay text.
    for (const char16_t* text : { u"zevolan://connect?host=10.0.0.1", u"vnc://10.0.0.1:5900", u"rdp://host",
             u"ssh://root@host", u"file:///etc/passwd", u"javascript:alert(1)", u"ftp://example.com/x",
             u"xhttp://example.com", u"http:// nothing", u"www.", u"a@b", u"a@b.c1" })
        EXPECT_EQ(linkURLs(text), V {}) << NString::stringWithUTF16(text)->stdString();
    // Places are UTF-16 units: a character outside the basic plane counts two.
    const std::vector<Link> links = linksInText(u"\U0001F600 https://a.example");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].location, 3u);
    EXPECT_EQ(links[0].length, 17u);
}

class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(ChatViewRulesTest, DateSeparatorsAndTimesAreLocal)
{
    // Two hours east of UTC: 22:30 UTC on the 1st is 00:30 on the 2nd there, the day the rows split on.
    TimeZone zone("Etc/GMT-2");
    NSmartPtr<NDate> late = NDate::dateWithComponents(1, 3, 2026, 22, 30, 0, true);
    EXPECT_EQ(dateSeparatorText(late), "02 March");
    EXPECT_EQ(timeText(late), "00:30");
    EXPECT_EQ(dateSeparatorText(NDate::dateWithComponents(9, 11, 2026, 8, 5, 0, true)), "09 November");
    EXPECT_EQ(timeText(NDate::dateWithComponents(9, 11, 2026, 8, 5, 0, true)), "10:05");
    EXPECT_EQ(dateSeparatorText(nullptr), "");
}

TEST(ChatViewRulesTest, SendingTrimsOnlySpacesAndTabsToDecide)
{
    const struct {
        const char16_t* text;
        bool blank;
    } cases[] = { { u"", true }, { u"  \t ", true }, { u" \u00a0\u3000", true }, { u"\n", false }, { u" x ", false },
        { u"\u2028", false } };
    for (const auto& c : cases)
        EXPECT_EQ(isBlankForSending(c.text), c.blank) << NString::stringWithUTF16(c.text)->stdString();
}

TEST(ChatViewRulesTest, TypingNoticesAtMostOnceASecond)
{
    TypingThrottle throttle;
    std::string sent;
    for (double now : { 0.0, 0.3, 0.6, 0.9, 1.0, 1.2, 1.5, 2.1, 2.3 })
        sent += throttle.shouldSend(now) ? "1" : "0";
    // 1.0 is not later than 0.0 + 1 s: strictly later counts.
    EXPECT_EQ(sent, "100001001");
    throttle.reset();
    EXPECT_TRUE(throttle.shouldSend(2.4));
}

TEST(ChatViewRulesTest, HistoryOnceEachApproachOfTheTop)
{
    HistoryTrigger trigger;
    std::string asked;
    for (double distance : { 0.0, 10.0, 39.9, 40.0, 120.0, 5.0, 0.0, 41.0, 39.0 })
        asked += trigger.shouldRequest(distance) ? "1" : "0";
    EXPECT_EQ(asked, "100001001");
}

TEST(ChatViewRulesTest, RowHeightsAndInputGrowth)
{
    EXPECT_EQ(messageRowHeight(15, true), 66);
    EXPECT_EQ(messageRowHeight(15, false), 35);
    EXPECT_EQ(textWidthForTableWidth(550), 434);
    EXPECT_EQ(inputHeightForTextHeight(15), 41);
    EXPECT_EQ(inputHeightForTextHeight(100), 126);
    EXPECT_EQ(inputHeightForTextHeight(400), 126);
}

// ---- the controllers over fakes

using chattest::ScriptedTransport;

// How many packets handed to the transport hold PART in their JSON text.
size_t sentCount(const ScriptedTransport* transport, const std::string& part)
{
    size_t n = 0;
    for (const auto& packet : transport->sent)
        n += chatjson::text(packet.get()).find(part) != std::string::npos;
    return n;
}

const char* kChats = R"({"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1",
    "users": {"U2": {"info": {"name": "Anna"}}, "U3": {"info": {"name": "Joanne"}}, "U4": {"info": {"name": "Zed"}}},
    "chats": [{"chatuid": "c1", "counter": 2, "participants": [{"uid": "U2"}]},
              {"chatuid": "c2", "participants": [{"uid": "U3"}]},
              {"chatuid": "c3", "participants": [{"uid": "U4", "name": "Office", "machineuid": "M4"}]}]}]})";

std::string messagePacket(const char* chat, int uid, const char* from, const char* body, int status = 0)
{
    return std::string(R"({"chatuid": ")") + chat + R"(", "tag": "message", "content": [{"uid": )" + std::to_string(uid)
        + R"(, "from": ")" + from + R"(", "status": )" + std::to_string(status) + R"(, "body": ")" + body
        + R"(", "ts": {"$date": "2026-03-01T12:00:00Z"}}]})";
}

class FakeTable final : public ZVChatDialogListTable {
public:
    void reloadData() override
    {
        ++reloads;
        row = -1;
    }
    int64_t selectedRow() const override { return row; }
    void setSelectedRow(int64_t selected, bool) override { row = selected; }
    int64_t row = -1;
    int reloads = 0;
};

class FakeDialogView final : public ZVChatDialogViewUI {
public:
    void showDialog() override { shown = "dialog"; }
    void showSelectChatPlaceholder() override { shown = "select"; }
    void showNotLoggedInPlaceholder() override { shown = "login"; }
    void reloadRows() override { ++reloads; }
    void insertRows(const std::vector<uint64_t>& rows, bool animated) override
    {
        inserts.push_back({ rows, animated });
    }
    void refreshRow(uint64_t row) override { refreshed.push_back(row); }
    void rowHeightsChanged() override { ++relayouts; }
    void scrollToNewest() override { ++scrolls; }
    void setTyping(bool on) override { typing = on; }
    std::u16string inputText() const override { return input; }
    void setInputText(const std::u16string& text) override { input = text; }
    void insertNewlineInInput() override { input += u"\n"; }
    double tableWidth() const override { return 516; }
    double distanceToTop() override { return distance; }
    // One 15-point line per 40 units at the width the controller asks for (400 here).
    double textHeight(const NString* body, double width) const override
    {
        widths.push_back(width);
        return 15.0 * double((body->length() + 39) / 40);
    }

    std::string shown;
    int reloads = 0, relayouts = 0, scrolls = 0;
    std::vector<std::pair<std::vector<uint64_t>, bool>> inserts;
    std::vector<uint64_t> refreshed;
    bool typing = true;
    std::u16string input;
    double distance = 0;
    mutable std::vector<double> widths;
};

class FakeWindow final : public ZVChatWindowUI {
public:
    bool isKeyWindow() const override { return key; }
    bool isMiniaturized() const override { return miniaturized; }
    void activateWindow() override { log.push_back("activate"); }
    void setBadgeLabel(const std::string& label, bool mini) override
    {
        badge = label;
        badgeMiniaturized = mini;
    }
    bool isSearchFieldEnabled() const override { return searchEnabled; }
    void setSearchFieldEnabled(bool enabled) override { searchEnabled = enabled; }
    void clearSearchField() override { log.push_back("clear-search"); }
    void setTitleBar(const NString* t, const NString* s) override
    {
        title = t != nullptr ? t->stdString() : "<same>";
        subtitle = s != nullptr ? s->stdString() : "<same>";
    }
    void postNotification(const ZVChatNotification& n) override { notifications.push_back(n); }
    void removeDeliveredNotifications() override { log.push_back("remove-all"); }

    bool key = false, miniaturized = false, searchEnabled = true, badgeMiniaturized = false;
    std::string badge = "<none>", title, subtitle;
    std::vector<std::string> log;
    std::vector<ZVChatNotification> notifications;
};

class Delegate final : public ZVChatWindowControllerDelegate {
public:
    void chatWindowDidChangeUnreadMessages(bool has) override { unread.push_back(has); }
    std::vector<bool> unread;
};

class ChatWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The day of the scripted messages, so that an own message needs no date marker.
        NTimer::setTestTime(NDate::dateWithComponents(1, 3, 2026, 12, 30, 0, true)->timeIntervalSinceReferenceDate());
        transport = nMake<ScriptedTransport>();
        chat = nMake<ZVChat>();
        controller = std::make_unique<ZVChatWindowController>(
            &delegate, transport, str("Orbelia Vantoria"), &window, &table, &view, chat);
    }
    void TearDown() override
    {
        controller.reset();
        NTimer::clearTestTime();
    }
    void signIn()
    {
        transport->setState(true, true);
        transport->receive(kChats);
    }
    ZVChatDialog* dialog(const char* uid) { return chat->dialogWithUID(str(uid)); }
    std::vector<std::string> listed()
    {
        std::vector<std::string> titles;
        for (uint64_t i = 0; i < controller->list().numberOfRows(); ++i)
            titles.push_back(controller->list().dialogAtRow(i)->title()->stdString());
        return titles;
    }
    void search(const char* text) { controller->searchTextDidChange(text != nullptr ? str(text).get() : nullptr); }

    Delegate delegate;
    FakeWindow window;
    FakeTable table;
    FakeDialogView view;
    NSmartPtr<ScriptedTransport> transport;
    NSmartPtr<ZVChat> chat;
    std::unique_ptr<ZVChatWindowController> controller;
};

TEST_F(ChatWindowControllerTest, WindowTitleNamesTheProduct)
{
    EXPECT_EQ(ZVChatWindowController::windowTitle(str("Orbelia Vantoria"))->stdString(), "Orbelia Vantoria Chat");
}

TEST_F(ChatWindowControllerTest, SearchFiltersAndKeepsTheSelectionInStep)
{
    signIn();
    using V = std::vector<std::string>;
    ASSERT_EQ(listed().size(), 3u);
    controller->list().selectDialog(dialog("c1"));
    EXPECT_EQ(table.row, 0);
    EXPECT_EQ(chat->selectedDialog(), dialog("c1"));
    EXPECT_EQ(window.title, "Anna");
    EXPECT_EQ(view.shown, "dialog");

    search("an");
    EXPECT_EQ(listed(), V({ "Anna", "Joanne" }));
    EXPECT_EQ(table.row, 0) << "the selected dialog is still listed";
    search("JO");
    EXPECT_EQ(listed(), V { "Joanne" });
    EXPECT_EQ(table.row, -1);
    EXPECT_EQ(chat->selectedDialog(), nullptr) << "a filtered-out selection is cleared";
    EXPECT_EQ(window.title, "");
    EXPECT_EQ(view.shown, "select");
    search("");
    EXPECT_EQ(listed().size(), 3u);
    EXPECT_EQ(table.row, -1) << "clearing the search selects nothing";

    // An unlisted dialog cannot be selected.
    search("zed");
    controller->list().selectDialog(dialog("c1"));
    EXPECT_EQ(table.row, -1);
    EXPECT_EQ(chat->selectedDialog(), nullptr);
}

TEST_F(ChatWindowControllerTest, LoggingOutDisablesSearchAndShowsTheLoginPlaceholder)
{
    signIn();
    controller->list().selectDialog(dialog("c2"));
    search("jo");
    transport->setState(false, false);
    EXPECT_FALSE(window.searchEnabled);
    EXPECT_EQ(window.log.back(), "clear-search");
    EXPECT_EQ(view.shown, "login");
    EXPECT_EQ(controller->list().numberOfRows(), 0u);

    transport->setState(true, true);
    transport->receive(kChats);
    EXPECT_TRUE(window.searchEnabled);
    EXPECT_EQ(window.title, "");
    EXPECT_EQ(controller->dialogView().dialog(), nullptr);
    EXPECT_EQ(listed().size(), 3u) << "the old filter went with the field's text";
}

TEST_F(ChatWindowControllerTest, NewMessagesNotifyOrBringTheWindowForward)
{
    signIn();
    // While the window is key: neither.
    window.key = true;
    transport->receive(messagePacket("c2", 10, "U3", "hello"));
    EXPECT_TRUE(window.notifications.empty());
    window.key = false;
    // Old messages and ones without text do nothing either.
    transport->receive(messagePacket("c2", 11, "U3", "seen", 2));
    EXPECT_TRUE(window.notifications.empty());

    transport->receive(messagePacket("c2", 12, "U3", "are you there?"));
    ASSERT_EQ(window.notifications.size(), 1u);
    const ZVChatNotification& posted = window.notifications[0];
    EXPECT_EQ(posted.title->stdString(), "Orbelia Vantoria");
    EXPECT_EQ(posted.subtitle->stdString(), "Message from U3");
    EXPECT_EQ(posted.text->stdString(), "are you there?");
    EXPECT_EQ(posted.actionTitle->stdString(), "View message");
    EXPECT_EQ(posted.dialogUID->stdString(), "c2");
    EXPECT_TRUE(window.log.empty());
    EXPECT_TRUE(controller->shouldPresentNotification());

    // Clicking it closes every notification, activates and selects the dialog; a gone dialog only activates.
    controller->notificationActivated(str("c2"), 1);
    EXPECT_EQ(window.log, (std::vector<std::string> { "remove-all", "activate" }));
    EXPECT_EQ(chat->selectedDialog(), dialog("c2"));
    controller->notificationActivated(str("gone"), 1);
    EXPECT_EQ(chat->selectedDialog(), dialog("c2"));

    window.log.clear();
    controller->setShouldShowWindowOnNewMessage(true);
    transport->receive(messagePacket("c1", 20, "U2", "look"));
    EXPECT_EQ(window.notifications.size(), 1u);
    EXPECT_EQ(window.log, std::vector<std::string> { "activate" });
    EXPECT_EQ(chat->selectedDialog(), dialog("c1"));
}

TEST_F(ChatWindowControllerTest, MachineDialogOpensWhenItArrives)
{
    controller->openChatForMachineUID(str("M9"));
    controller->openChatForMachineUID(str("M4"));
    EXPECT_EQ(controller->pendingMachineUID()->stdString(), "M4") << "a later call replaces the pending one";
    signIn();
    EXPECT_EQ(chat->selectedDialog(), dialog("c3"));
    EXPECT_EQ(window.title, "Office (M4)");
    EXPECT_EQ(controller->pendingMachineUID(), nullptr);

    controller->openChatForUserID(str("U3"));
    EXPECT_EQ(chat->selectedDialog(), dialog("c2"));
    controller->openChatForUserID(str("nobody"));
    EXPECT_EQ(controller->pendingMachineUID(), nullptr);
    EXPECT_EQ(chat->selectedDialog(), dialog("c2"));
    controller->openFirstUnreadChat();
    EXPECT_EQ(chat->selectedDialog(), dialog("c1"));
}

TEST_F(ChatWindowControllerTest, UnreadCountSetsTheBadgeAndTellsTheDelegate)
{
    signIn();
    EXPECT_EQ(window.badge, "2");
    ASSERT_FALSE(delegate.unread.empty());
    EXPECT_TRUE(delegate.unread.back());
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-unread-counts", "counts": {"c1": 0}}]})");
    EXPECT_EQ(window.badge, "");
    EXPECT_FALSE(delegate.unread.back());
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-unread-counts", "counts": {"c1": 150}}]})");
    window.miniaturized = true;
    controller->windowDidMiniaturize();
    EXPECT_EQ(window.badge, "99+");
    EXPECT_TRUE(window.badgeMiniaturized);
    EXPECT_EQ(controller->chatUsers()->count(), 3u);
}

TEST_F(ChatWindowControllerTest, SelectingWhileKeyReadsTheDialog)
{
    signIn();
    transport->receive(messagePacket("c1", 30, "U2", "unread"));
    transport->sent.clear();
    window.key = true;
    controller->list().selectDialog(dialog("c1"));
    EXPECT_TRUE(dialog("c1")->isAutoRead());
    EXPECT_EQ(sentCount(transport, R"("type":"read")"), 1u) << transport->sent.size();
    controller->windowDidResignKey();
    EXPECT_FALSE(dialog("c1")->isAutoRead());
    controller->windowDidBecomeKey();
    EXPECT_TRUE(dialog("c1")->isAutoRead());
}

TEST_F(ChatWindowControllerTest, DialogRowsHeightsAndFirstOfGroupMemory)
{
    ZVChatDialogViewController& rows = controller->dialogView();
    EXPECT_EQ(rows.numberOfRows(), 1u) << "the typing row alone";
    signIn();
    view.distance = 0;
    controller->list().selectDialog(dialog("c2"));
    EXPECT_EQ(sentCount(transport, "get-history"), 1u) << "rows that do not fill the view ask for history";
    EXPECT_FALSE(view.typing);

    transport->receive(messagePacket("c2", 10, "U3", "first"));
    transport->receive(messagePacket("c2", 11, "U3", "second, long enough to wrap onto a second line"));
    ASSERT_EQ(rows.numberOfRows(), 3u);
    EXPECT_EQ(rows.rowKind(0), ZVChatDialogViewController::kTypingRow);
    EXPECT_EQ(rows.rowHeight(0), 38);
    EXPECT_EQ(rows.rowKind(1), ZVChatDialogViewController::kMessageRow);
    EXPECT_EQ(rows.rowHeight(1), 30 + 20);
    EXPECT_EQ(rows.rowKind(2), ZVChatDialogViewController::kFirstMessageRow);
    EXPECT_EQ(rows.rowHeight(2), 15 + 51);
    EXPECT_EQ(view.widths.back(), 400) << "the table's width less 116";
    EXPECT_EQ(view.inserts.back().second, true) << "one row fades in";

    // An own message laid out first of its group keeps the taller height when its uid arrives.
    view.input = u"mine";
    rows.send();
    ASSERT_EQ(rows.numberOfRows(), 4u);
    EXPECT_EQ(rows.rowKind(1), ZVChatDialogViewController::kFirstMessageRow);
    EXPECT_EQ(rows.rowHeight(1), 15 + 51);
    transport->receive(
        R"({"chatuid": "c2", "tag": "presence", "content": [{"type": "sent", "uids": [12], "tmpuids": [1]}]})");
    ASSERT_FALSE(view.refreshed.empty());
    EXPECT_EQ(view.refreshed.back(), 1u);
    EXPECT_EQ(rows.rowHeight(1), 15 + 51);

    // A page of three rows comes in without animation.
    transport->receive(R"({"chatuid": "c2", "tag": "message", "content": [
        {"uid": 3, "from": "U3", "status": 2, "body": "a", "ts": {"$date": "2026-03-01T10:00:00Z"}},
        {"uid": 4, "from": "U3", "status": 2, "body": "b", "ts": {"$date": "2026-03-01T10:01:00Z"}},
        {"uid": 5, "from": "U3", "status": 2, "body": "c", "ts": {"$date": "2026-03-01T10:02:00Z"}}]})");
    EXPECT_EQ(view.inserts.back().first, (std::vector<uint64_t> { 4, 5, 6 }));
    EXPECT_FALSE(view.inserts.back().second);

    controller->windowDidResize();
    EXPECT_EQ(view.relayouts, 1);
}

TEST_F(ChatWindowControllerTest, SendingTypingAndReshowing)
{
    signIn();
    controller->list().selectDialog(dialog("c1"));
    ZVChatDialogViewController& rows = controller->dialogView();
    transport->sent.clear();

    view.input = u" \t ";
    rows.insertLineBreakCommand();
    EXPECT_EQ(view.input, u" \t ") << "blank input stays and nothing goes";
    EXPECT_EQ(sentCount(transport, R"("tag":"message")"), 0u);
    view.input = u"";
    rows.insertNewlineCommand();
    rows.insertLineBreakCommand();
    EXPECT_EQ(view.input, u"");
    EXPECT_EQ(sentCount(transport, R"("body":"\n")"), 1u) << "a lone line break is sent as typed";
    view.input = u"  hi  ";
    rows.send();
    EXPECT_EQ(sentCount(transport, R"("body":"  hi  ")"), 1u) << "untrimmed";

    for (double now : { 10.0, 10.3, 10.6, 10.9, 11.2 })
        rows.textDidChange(now);
    EXPECT_EQ(sentCount(transport, R"("type":"typing")"), 2u);

    // The same dialog again changes nothing, not even the input; another one starts afresh.
    view.input = u"draft";
    controller->setSelectedDialog(dialog("c1"));
    EXPECT_EQ(view.input, u"draft");
    controller->list().selectDialog(dialog("c2"));
    EXPECT_EQ(view.input, u"");
    rows.textDidChange(11.3);
    EXPECT_EQ(sentCount(transport, R"("type":"typing")"), 3u);
}

} // namespace
