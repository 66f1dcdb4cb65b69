// The cells' geometry, the grid's packing, the placeholder's markup and forms, and the sidebar's rules (fixed items,
// arrow keys, cloud and nearby items, badges, renaming, deleting, moving and dropping) as tables of cases.
#include <gtest/gtest.h>

#include "app/serverlistui/ZVServerListCells.h"
#include "app/serverlistui/ZVSidebarRules.h"

namespace {

using PRun = ZVPlaceholderRun;

// The expected numbers follow from three steps. The image is fitted with the smaller of the two
// view-to-image ratios, capped at 1, then centred sideways and placed in height by the alignment,
// and last the rectangle is pulled in by 0.5 on all four sides, which takes 1 off both width and
// height.
TEST(ServerListCells, ImageRectScalesDownOnlyAndInsetsHalfAPoint)
{
    struct Case {
        double viewW, viewH, imageW, imageH;
        int32_t alignment;
        ZVRect expected;
    };
    // In the fourth case 112 - 50 leaves 62, half of that is 31, and the inset makes x 31.5; the
    // 34 left over in height gives 17.5 the same way. In the last case 130/260 = 0.5 beats
    // 174/100, so the image becomes 50 x 130 and x is 62 plus the inset. Alignment 3 has no named
    // constant here and must give the same rectangle as bottom.
    const Case cases[] = {
        // 112/1000 beats 84/500: 112 x 56, 14 from top and bottom.
        { 112, 84, 1000, 500, kZVImageAlignCenter, { 0.5, 14.5, 111, 55 } },
        { 112, 84, 1000, 500, kZVImageAlignBottom, { 0.5, 0.5, 111, 55 } },
        { 112, 84, 1000, 500, 3, { 0.5, 0.5, 111, 55 } },
        // Never scaled up.
        { 112, 84, 50, 50, kZVImageAlignCenter, { 31.5, 17.5, 49, 49 } },
        { 112, 84, 50, 50, kZVImageAlignBottom, { 31.5, 0.5, 49, 49 } },
        // Taller than the view only.
        { 174, 130, 100, 260, kZVImageAlignCenter, { 62.5, 0.5, 49, 129 } },
    };
    // The ratio 112/1000 has no exact binary form, so the rectangles are compared with a small
    // tolerance instead of for equality.
    for (const Case& c : cases) {
        const ZVRect rect = ZVServerImageRect(c.viewW, c.viewH, c.imageW, c.imageH, c.alignment);
        EXPECT_NEAR(rect.x, c.expected.x, 1e-4) << c.imageW << "x" << c.imageH << " align " << c.alignment;
        EXPECT_NEAR(rect.y, c.expected.y, 1e-4) << c.imageW << "x" << c.imageH << " align " << c.alignment;
        EXPECT_NEAR(rect.width, c.expected.width, 1e-4) << c.imageW << "x" << c.imageH;
        EXPECT_NEAR(rect.height, c.expected.height, 1e-4) << c.imageW << "x" << c.imageH;
    }
    // The grid's spinner sits on the bottom-aligned image's centre: half of 55 rounds away from zero.
    EXPECT_EQ(ZVServerImageSpinnerOffset(ZVServerImageRect(112, 84, 1000, 500, kZVImageAlignBottom)), -28);
}

TEST(ServerListCells, ProgressShowsForEstablishingActiveAndError)
{
    // The loop runs past both ends of the three states that show progress, so -1, 0, 4 and 5 must
    // all come out false, including the value below zero.
    for (int32_t state = -1; state <= 5; ++state)
        EXPECT_EQ(ZVServerImageShowsProgress(state), state >= 1 && state <= 3) << state;
}

// Packing is a second pass over the flow's result. It receives the frames but not the window's
// width, so whether a tile belongs to a new row has to come from the frames themselves.
TEST(ServerListCells, FewerThanFourTilesArePackedFromTheLeft)
{
    // A wide window spreads its tiles; three of them are packed 10 apart instead.
    const std::vector<ZVTileFrame> flow = ZVGridFlowFrames(3, 1000);
    // A wrong size must stop the test here, because the lines below index the vectors without
    // checking them.
    ASSERT_EQ(flow.size(), 3u);
    // The packed place of the second tile is 190 + 10 = 200. The flow has to put it further right
    // than that, or the checks on the packed frames would hold without any packing.
    EXPECT_GT(flow[1].x, 200);
    const std::vector<ZVTileFrame> three = ZVPackGridFrames(flow);
    EXPECT_EQ(three[0].x, 0);
    EXPECT_EQ(three[1].x, 200);
    EXPECT_EQ(three[2].x, 400);
    for (const ZVTileFrame& tile : three) {
        EXPECT_EQ(tile.y, 0);
        EXPECT_EQ(tile.width, 190);
        EXPECT_EQ(tile.height, 194);
    }
    // Four keep the flow.
    const std::vector<ZVTileFrame> fourFlow = ZVGridFlowFrames(4, 1000);
    // Four tiles of 190 with gaps of 10 need 790 of the 1000, so they would fit side by side. It
    // is their count and not a lack of room that exempts them from packing.
    const std::vector<ZVTileFrame> four = ZVPackGridFrames(fourFlow);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(four[i].x, fourFlow[i].x) << i;
    // A narrow window wraps: x starts again on the new row.
    const std::vector<ZVTileFrame> narrow = ZVPackGridFrames(ZVGridFlowFrames(3, 400));
    // Two tiles take 190 + 10 + 190 = 390 of the 400 and a third would need 590, so it wraps. The
    // new row starts at the tile height plus the same gap, 194 + 10 = 204.
    EXPECT_EQ(narrow[0].x, 0);
    EXPECT_EQ(narrow[1].x, 200);
    EXPECT_EQ(narrow[2].x, 0);
    EXPECT_EQ(narrow[2].y, 204);
    // Both flags have to be true before a name in the grid can be edited; either one alone being
    // false is enough to refuse.
    EXPECT_TRUE(ZVGridNameEditable(true, true));
    EXPECT_FALSE(ZVGridNameEditable(false, true));
    EXPECT_FALSE(ZVGridNameEditable(true, false));
}

// The parser returns a flat list of runs in reading order, so spans do not nest. A bold span
// inside a link therefore ends up as a single link run, without a bold run of its own.
TEST(PlaceholderMarkup, SpansInAnyCaseShortestFirstNeverAcrossLines)
{
    // A case pairs the marked-up text with the complete list of runs. The three parts of a run are
    // its kind, its link target, which is empty for text and bold, and the text that is shown.
    struct Case {
        std::string text;
        std::vector<PRun> runs;
    };
    // Text between spans becomes a run of its own, but no empty runs are made: two spans that
    // touch give exactly two runs, and an empty text gives none. Tag letters match in either case,
    // while the target is kept as it was written.
    const Case cases[] = {
        { "a <b>bold</b> c", { { PRun::Text, "", "a " }, { PRun::Bold, "", "bold" }, { PRun::Text, "", " c" } } },
        { "<B>up</B><H=https://x>link</H>", { { PRun::Bold, "", "up" }, { PRun::Link, "https://x", "link" } } },
        // Non-greedy: two spans, not one from the first opening to the last closing tag.
        { "<b>1</b>-<b>2</b>", { { PRun::Bold, "", "1" }, { PRun::Text, "", "-" }, { PRun::Bold, "", "2" } } },
        // No span crosses a line break; unbalanced tags stay as written.
        { "<b>one\ntwo</b>", { { PRun::Text, "", "<b>one\ntwo</b>" } } },
        { "<b>open only", { { PRun::Text, "", "<b>open only" } } },
        { "<h=t>x</b>", { { PRun::Text, "", "<h=t>x</b>" } } },
        // Bold first, then the link takes its inner text.
        { "<h=http://a><b>in</b></h>", { { PRun::Link, "http://a", "in" } } },
        { "", {} },
    };
    // Whole runs are compared, so a wrong kind or target fails a case even where the visible text
    // is right.
    for (const Case& c : cases)
        EXPECT_EQ(ZVPlaceholderMarkup(c.text), c.runs) << c.text;
}

// Joins the text of all runs and drops kinds and targets, which leaves what a reader would see. A
// link therefore contributes its label and not its address, so the targets have to be checked
// separately.
std::string plain(const std::vector<PRun>& runs)
{
    std::string out;
    for (const PRun& run : runs)
        out += run.text;
    return out;
}

// The form's name selects the wording. The named forms get an empty message and fill their
// paragraphs from the strings, while the message form shows its second argument and can be called
// without strings.
TEST(PlaceholderMarkup, TheNamedFormsAndMessages)
{
    ZVPlaceholderStrings strings;
    strings.productPage = "https://p.example";
    strings.findingComputersPage = "https://h.example/find";
    strings.downloadPage = "https://d.example";
    strings.agentName = "Agent";
    const std::vector<PRun> none = ZVPlaceholderRuns("kNetScannerFormStoredMainNoComputers", "", strings);
    EXPECT_EQ(plain(none),
        "Do you want an easy access to all your computers from anywhere? Create an account on https://p.example and "
        "sign in.\n\nFor more information about how to find nearby computers and connect via RDP and VNC, see "
        "Finding computers.\n\nIf you want to add a connection manually, click the New connection button.");
    // Only links and bold runs are kept, in order. The joined text cannot tell them from plain
    // text, so this list is what proves that the page addresses became targets and the button's
    // name became bold.
    std::vector<PRun> special;
    for (const PRun& run : none)
        if (run.kind != PRun::Text)
            special.push_back(run);
    EXPECT_EQ(special,
        std::vector<PRun>({ { PRun::Link, "https://p.example", "https://p.example" },
            { PRun::Link, "https://h.example/find", "Finding computers" }, { PRun::Bold, "", "New connection" } }));

    // This form draws on the download page and the agent's name. The other two pages are set as
    // well, but neither of them appears in the expected text.
    const std::vector<PRun> logged = ZVPlaceholderRuns("kNetScannerFormStoredMainLoggedNoComputers", "", strings);
    EXPECT_EQ(plain(logged),
        "\nGo to https://d.example on the target computer and install Agent. After you add your email address to "
        "the Trusted users list, your computer will appear here.\n\nIf you want to add a connection manually, click "
        "the New connection button.");
    // The link is the second run, because the text "Go to" with the line break before it forms the
    // first.
    EXPECT_EQ(logged[1], (PRun { PRun::Link, "https://d.example", "https://d.example" }));

    // No address is built in: a paragraph whose page is not set is left out.
    const ZVPlaceholderStrings unset;
    // With nothing set, both linked paragraphs go together with the blank lines that separated
    // them, so the remaining paragraph starts the text directly.
    EXPECT_EQ(plain(ZVPlaceholderRuns("kNetScannerFormStoredMainNoComputers", "", unset)),
        "If you want to add a connection manually, click the New connection button.");
    // One page is enough for its own paragraph: setting the help page brings that paragraph back,
    // while the account paragraph stays out. Each page is judged separately.
    ZVPlaceholderStrings helpOnly;
    helpOnly.findingComputersPage = "https://h.example/find";
    EXPECT_EQ(plain(ZVPlaceholderRuns("kNetScannerFormStoredMainNoComputers", "", helpOnly)),
        "For more information about how to find nearby computers and connect via RDP and VNC, see Finding "
        "computers.\n\nIf you want to add a connection manually, click the New connection button.");
    // The leading line break belongs to the form and not to the download paragraph, so it stays
    // when that paragraph is left out.
    EXPECT_EQ(plain(ZVPlaceholderRuns("kNetScannerFormStoredMainLoggedNoComputers", "", unset)),
        "\nIf you want to add a connection manually, click the New connection button.");

    // A message is plain text: markup typed into a search never turns into a link.
    EXPECT_EQ(ZVPlaceholderRuns("kNetScannerFormMessage", "We did not find computers matching '<h=file:///x>y</h>'."),
        std::vector<PRun>({ { PRun::Text, "", "We did not find computers matching '<h=file:///x>y</h>'." } }));
    // An empty message gives no runs at all, not one run with empty text.
    EXPECT_TRUE(ZVPlaceholderRuns("kNetScannerFormMessage", "").empty());
    // This check is separate from the parsing, which accepts any target. It looks at the scheme
    // without regard to case and lets http and https through; file and javascript targets and an
    // empty one are refused.
    for (const auto& [target, allowed] : std::vector<std::pair<std::string, bool>> { { "https://a", true },
             { "HTTP://a", true }, { "file:///etc/passwd", false }, { "javascript:x", false }, { "", false } })
        EXPECT_EQ(ZVPlaceholderLinkAllowed(target), allowed) << target;
}

// Two lookups that are not exact inverses. Item to uid gives one spelling, while uid to item
// accepts two for the cloud and quick connect items, so a uid read in the longer spelling comes
// back out in the short one.
TEST(SidebarRules, FixedItemUidsInBothSpellings)
{
    // The nearby item has no uid of its own. It takes that of the scanner passed in, so both
    // lookups need the same value to agree.
    const std::string nearby = "__unifiedScanner__";
    EXPECT_EQ(ZVSidebarFixedItemUid(0, nearby), "CLOUD_MAIN");
    EXPECT_EQ(ZVSidebarFixedItemUid(1, nearby), "QC");
    EXPECT_EQ(ZVSidebarFixedItemUid(2, nearby), nearby);
    // The all-computers uid names a row of the outline and not a fixed item, so it gives -1, as
    // the empty uid does.
    for (const auto& [uid, item] :
        std::vector<std::pair<std::string, int32_t>> { { "CLOUD_MAIN", 0 }, { "__sidebar_item_uid_cloud__", 0 },
            { "QC", 1 }, { "__sidebar_item_uid_qc__", 1 }, { nearby, 2 }, { "__allServers__", -1 }, { "", -1 } })
        EXPECT_EQ(ZVSidebarFixedItemForUid(uid, nearby), item) << uid;
}

TEST(SidebarRules, ArrowKeysMoveBetweenFixedItemsAndRows)
{
    // At most one half of a selection is set: a fixed item from 0 to 2 or an outline row, with -1
    // for the other. Both at -1 means that nothing is selected.
    struct Case {
        ZVSidebarSelection from;
        bool down;
        bool outlineMoves;
        ZVSidebarSelection to;
    };
    // Row 0 is the section's heading, so going down from the last fixed item lands on row 1, and
    // going up from row 1 returns to fixed item 2. With nothing selected, either key picks the
    // first fixed item.
    const Case cases[] = {
        { { -1, -1 }, true, false, { 0, -1 } },
        { { 0, -1 }, true, false, { 1, -1 } },
        { { 1, -1 }, true, false, { 2, -1 } },
        { { 2, -1 }, true, false, { -1, 1 } },
        { { -1, 1 }, true, true, { -1, 1 } },
        { { -1, 1 }, false, false, { 2, -1 } },
        { { -1, 2 }, false, true, { -1, 2 } },
        { { 2, -1 }, false, false, { 1, -1 } },
        { { 0, -1 }, false, false, { 0, -1 } },
        { { -1, -1 }, false, false, { 0, -1 } },
    };
    // The functions change the selection in place and return whether the outline should handle the
    // key itself. When they return true the selection must be untouched, or the outline's own step
    // would be added to a second one.
    for (const Case& c : cases) {
        ZVSidebarSelection selection = c.from;
        EXPECT_EQ(c.down ? ZVSidebarArrowDown(selection) : ZVSidebarArrowUp(selection), c.outlineMoves)
            << c.from.fixedItem << "/" << c.from.row << (c.down ? " down" : " up");
        EXPECT_EQ(selection.fixedItem, c.to.fixedItem) << c.from.fixedItem << "/" << c.from.row;
        EXPECT_EQ(selection.row, c.to.row) << c.from.fixedItem << "/" << c.from.row;
    }
    // Through the whole sidebar: the outline stops at its last group.
    ZVSidebarSelection walk;
    // From nothing selected, three presses visit the fixed items, the fourth reaches row 1 and the
    // fifth row 2. The sixth has nowhere to go, since three rows end at index 2.
    for (int i = 0; i < 6; ++i)
        ZVSidebarKey(walk, true, 3);
    EXPECT_EQ(walk.row, 2);
}

TEST(SidebarRules, CloudItemByStatus)
{
    struct Case {
        int32_t status;
        std::string account;
        std::string statusText;
        ZVSidebarCloudItemTexts expected;
    };
    // The account decides whether the sublabel is shown, but its text is filled in even while
    // hidden. Status 3 ignores the text passed in and says "Ready", whereas 12 uses that text when
    // there is one and otherwise falls back to a phrase with the number.
    const Case cases[] = {
        { 6, "", "Connecting", { "Connecting...", "Connecting", false } },
        { 0, "", "", { "Sign in", "Not logged in", false } },
        { 12, "", "", { "Sign in", "Unknown status (12)", false } },
        { 0, "Ann", "", { "Ann", "Not logged in", true } },
        { 1, "Ann", "", { "Ann", "Not logged in", true } },
        { 3, "Ann", "x", { "Ann", "Ready", true } },
        { 13, "Ann", "", { "Ann", "Confirm Required", true } },
        { 12, "Ann", "Server error", { "Ann", "Server error", true } },
        { 12, "Ann", "", { "Ann", "Unknown status (12)", true } },
    };
    for (const Case& c : cases) {
        const ZVSidebarCloudItemTexts texts = ZVSidebarCloudTexts(c.status, c.account, c.statusText);
        EXPECT_EQ(texts.label, c.expected.label) << c.status << " " << c.account;
        EXPECT_EQ(texts.sublabel, c.expected.sublabel) << c.status << " " << c.account;
        EXPECT_EQ(texts.sublabelShown, c.expected.sublabelShown) << c.status << " " << c.account;
    }
    // Of the statuses 0 to 14 just 3 and 13 offer a menu, so 13 can be logged out of although its
    // sublabel asks for confirmation.
    for (int32_t status = 0; status <= 14; ++status)
        EXPECT_EQ(ZVSidebarCloudMenu(status).size(), status == 3 || status == 13 ? 1u : 0u) << status;
    EXPECT_EQ(ZVSidebarCloudMenu(13), std::vector<std::string>({ "Log out" }));
}

TEST(SidebarRules, NearbyTextsAndMenu)
{
    EXPECT_EQ(ZVSidebarNearbySublabel(true), "Bonjour + LAN");
    EXPECT_EQ(ZVSidebarNearbySublabel(false), "Bonjour");
    EXPECT_EQ(ZVSidebarNearbyBadge(0), "");
    EXPECT_EQ(ZVSidebarNearbyBadge(7), "7");
    // Flattens each entry to title, command and check mark, so that one comparison covers the
    // order as well as the content of the menu.
    auto titles = [](bool lan, bool scanning) {
        std::vector<std::string> out;
        for (const ZVSidebarMenuEntry& entry : ZVSidebarNearbyMenu(lan, scanning))
            out.push_back(entry.title + "|" + entry.command + "|" + (entry.checked ? "on" : "off"));
        return out;
    };
    // Without the LAN scanner "Refresh" stays in the menu with an empty command, which leaves it
    // nothing to run. With the scanner on, the same place holds either the start or the stop
    // command, depending on whether a scan is running.
    EXPECT_EQ(titles(false, false), std::vector<std::string>({ "Refresh||off", "Use LAN scanner|useLAN|off" }));
    EXPECT_EQ(
        titles(true, false), std::vector<std::string>({ "Refresh|refreshStart|off", "Use LAN scanner|useLAN|on" }));
    EXPECT_EQ(
        titles(true, true), std::vector<std::string>({ "Stop refresh|refreshStop|off", "Use LAN scanner|useLAN|on" }));
}

TEST(SidebarRules, RowsTypesIconsAndBadges)
{
    // The type is worked out from the key and the uid together, and the icon from the type alone.
    struct Case {
        std::string typeKey;
        std::string uid;
        int32_t type;
        std::string icon;
    };
    // The uid matters for stored scanners: the same key gives 9 for the all-computers uid and 0
    // for another group. Icons are not unique, since types 2 and 6 share one and so do 0 and 5, so
    // a type cannot be recovered from its icon.
    const Case cases[] = {
        { "kNetScannerTypeBonjour", "b", 1, "SBBonjourTemplate" },
        { "kNetScannerTypeLocalNetwork", "l", 2, "SBNearbyTemplate" },
        { "kNetScannerTypeNetworkRange", "r", 3, "SBNetworkRangeTemplate" },
        { "kNetScannerTypeNetworkNetmask", "m", 4, "SBMaskTemplate" },
        { "kNetScannerTypeNetworkAddress", "a", 5, "SBGroupTemplate" },
        { "kNetScannerTypeNetBIOS", "n", 6, "SBNearbyTemplate" },
        { "kNetScannerTypeQC", "q", 7, "SBQuickConnectTemplate" },
        { "kNetScannerTypeInet", "i", 8, "SBZVCloudTemplate" },
        { "kNetScannerTypeStored", "__allServers__", 9, "SBAllComputersTemplate" },
        { "kNetScannerTypeStored", "G1", 0, "SBGroupTemplate" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZVSidebarScannerType(c.typeKey, c.uid), c.type) << c.typeKey;
        EXPECT_EQ(ZVSidebarScannerIcon(c.type), c.icon) << c.typeKey;
    }
    // No badge is expressed as an absent value here, while the nearby badge uses an empty string.
    // A negative count is treated like zero.
    EXPECT_EQ(ZVSidebarCountBadge(0), std::nullopt);
    EXPECT_EQ(ZVSidebarCountBadge(-1), std::nullopt);
    EXPECT_EQ(ZVSidebarCountBadge(12), "12");
    EXPECT_EQ(ZVSidebarGroupName(0), "Stored");
    EXPECT_EQ(ZVSidebarGroupName(2), "Internet");
    EXPECT_EQ(ZVSidebarGroupName(3), "");
}

TEST(SidebarRules, RenameDeleteAndDragNeedTheGroupPermission)
{
    // The two flags are not interchangeable. Renaming and deleting are refused whenever the second
    // is false, but dragging is still allowed when the first is false too.
    const ZVSidebarPermissions granted;
    const ZVSidebarPermissions refused { true, false };
    const ZVSidebarPermissions noGateway { false, false };
    EXPECT_TRUE(ZVSidebarCanRename(0, false, granted));
    EXPECT_FALSE(ZVSidebarCanRename(0, true, granted)) << "the all-computers group keeps its name";
    EXPECT_FALSE(ZVSidebarCanRename(1, false, granted));
    EXPECT_FALSE(ZVSidebarCanRename(0, false, refused));
    EXPECT_FALSE(ZVSidebarCanRename(0, false, noGateway));

    // The refusals below each change one argument of this accepted call, so each proves that its
    // condition is enough by itself.
    EXPECT_TRUE(ZVSidebarCanDelete(true, 0, false, granted));
    EXPECT_FALSE(ZVSidebarCanDelete(false, 0, false, granted));
    EXPECT_FALSE(ZVSidebarCanDelete(true, 0, true, granted));
    EXPECT_FALSE(ZVSidebarCanDelete(true, 2, false, granted));
    EXPECT_FALSE(ZVSidebarCanDelete(true, 0, false, refused));
    EXPECT_FALSE(ZVSidebarCanDelete(true, 0, false, noGateway));

    EXPECT_TRUE(ZVSidebarCanDragGroup(granted));
    EXPECT_FALSE(ZVSidebarCanDragGroup(refused));
    EXPECT_TRUE(ZVSidebarCanDragGroup(noGateway));
}

TEST(SidebarRules, DropsOfComputersAndGroups)
{
    // A drop of computers is judged by the two group uids, the number of computers and whether the
    // drag began in this process.
    struct ServersCase {
        std::string target, from;
        size_t count;
        bool local;
        bool accepted;
    };
    const ServersCase servers[] = {
        { "G1", "G2", 1, true, true },
        { "G1", "G1", 1, true, false },
        // The all-computers row is a group like the others.
        { "__allServers__", "G1", 2, true, true },
        { "G1", "__allServers__", 1, true, true },
        { "", "G1", 1, true, false },
        { "G1", "G2", 0, true, false },
        { "G1", "G2", 1, false, false },
    };
    for (const ServersCase& c : servers)
        EXPECT_EQ(ZVSidebarValidateServersDrop(c.target, c.from, c.count, c.local), c.accepted)
            << c.from << " -> " << c.target << " local " << c.local;

    // The child is the position among the section's children where the group would be inserted,
    // counted with the all-computers row at 0.
    struct GroupCase {
        std::string dragged;
        int64_t child;
        bool inSection, local;
        bool accepted;
    };
    // Position 0 would push the all-computers row from first place, and that row may not be
    // dragged itself. Position -1, which in Qt means a drop on the parent and not between its
    // children, is refused as well.
    const GroupCase groups[] = {
        { "G2", 1, true, true, true },
        { "G2", 0, true, true, false },
        { "__allServers__", 2, true, true, false },
        { "G2", 3, false, true, false },
        { "G2", -1, true, true, false },
        { "G2", 1, true, false, false },
    };
    for (const GroupCase& c : groups)
        EXPECT_EQ(ZVSidebarValidateGroupDrop(c.dragged, c.child, c.inSection, c.dragged == "__allServers__", c.local),
            c.accepted)
            << c.dragged << " to " << c.child;

    // Moves among "__allServers__", G1, G2, G3: one place down is accepted by validation but moves nothing.
    EXPECT_EQ(ZVSidebarGroupMoveTarget(1, 2), std::nullopt);
    // The second argument is a gap counted before the group is taken out, and the result is its
    // index afterwards. Moving down therefore loses one: from 1 to gap 3 ends at 2. Moving up
    // loses nothing, so 3 to gap 1 ends at 1.
    EXPECT_EQ(ZVSidebarGroupMoveTarget(1, 1), std::nullopt);
    EXPECT_EQ(ZVSidebarGroupMoveTarget(1, 3), 2u);
    EXPECT_EQ(ZVSidebarGroupMoveTarget(1, 4), 3u);
    EXPECT_EQ(ZVSidebarGroupMoveTarget(3, 1), 1u);
}

TEST(SidebarRules, SelectionOfTheOutline)
{
    EXPECT_FALSE(ZVSidebarRightClickSelects(0)) << "the section row";
    EXPECT_FALSE(ZVSidebarRightClickSelects(-1));
    EXPECT_TRUE(ZVSidebarRightClickSelects(2));
    // The rule asks the caller which rows are sections instead of assuming it. One section row
    // among several spoils the whole selection, and an empty selection is refused too, so the
    // outline cannot be left with nothing chosen by this path.
    auto section = [](int64_t row) { return row == 0; };
    EXPECT_FALSE(ZVSidebarAcceptsSelection({}, section));
    EXPECT_FALSE(ZVSidebarAcceptsSelection({ 0 }, section));
    EXPECT_FALSE(ZVSidebarAcceptsSelection({ 0, 2 }, section));
    EXPECT_TRUE(ZVSidebarAcceptsSelection({ 2 }, section));
}

} // namespace
