// The small widgets and conversions of the toolkit layer, on Qt's headless platform.
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include "CvShared/text/NString.h"
#include "ngl/imaging/NColor.h"
#include "tests/ui-platform/QtTestSupport.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/CvSingleLineFormatter.h"
#include "ui-platform/CvTableView.h"

namespace {

// Stands in for the delegate that carries out a removal: it removes nothing itself, but counts the
// requests and remembers which table sent the last one.
class RemoveCounter final : public CvTableViewDelegate {
public:
    void tableViewRemoveAction(CvTableView* tableView) override
    {
        ++removes;
        last = tableView;
    }
    int removes = 0;
    CvTableView* last = nullptr;
};

// A key as the window system delivers it: press or release, first or repeated.
struct Key {
    QEvent::Type type;
    int key;
    bool autoRepeat;
};

// Delivers one key straight to the widget. sendEvent returns after the widget has handled the
// event, so a test can read the outcome on its next line, and it takes no ownership, which is why
// the event can live on the stack.
void send(QWidget* widget, const Key& key)
{
    QKeyEvent event(key.type, key.key, Qt::NoModifier, QString(), key.autoRepeat);
    QCoreApplication::sendEvent(widget, &event);
}

constexpr auto kPress = QEvent::KeyPress;
constexpr auto kRelease = QEvent::KeyRelease;

} // namespace

class CvWidgetsTest : public QtTestApplication { };

// A removal takes an unrepeated press followed directly by its unrepeated release. The held case
// ends with a real release and still expects 0, because the press just before it was a repeat.
// Another key in between also cancels the pending removal, so press Delete, press A, release
// Delete gives 0.
TEST_F(CvWidgetsTest, DeleteKeysRemoveOncePerPressAndNeverWhileHeld)
{
    const struct {
        const char* what;
        std::vector<Key> keys;
        int removes;
    } cases[] = {
        { "Delete pressed and released", { { kPress, Qt::Key_Delete, false }, { kRelease, Qt::Key_Delete, false } },
            1 },
        { "Backspace pressed and released",
            { { kPress, Qt::Key_Backspace, false }, { kRelease, Qt::Key_Backspace, false } }, 1 },
        { "Delete held: the window system repeats release and press pairs",
            { { kPress, Qt::Key_Delete, false }, { kRelease, Qt::Key_Delete, true }, { kPress, Qt::Key_Delete, true },
                { kRelease, Qt::Key_Delete, true }, { kPress, Qt::Key_Delete, true },
                { kRelease, Qt::Key_Delete, false } },
            0 },
        { "two presses",
            { { kPress, Qt::Key_Delete, false }, { kRelease, Qt::Key_Delete, false },
                { kPress, Qt::Key_Backspace, false }, { kRelease, Qt::Key_Backspace, false } },
            2 },
        { "another key between press and release",
            { { kPress, Qt::Key_Delete, false }, { kPress, Qt::Key_A, false }, { kRelease, Qt::Key_Delete, false } },
            0 },
        { "a release without its press", { { kRelease, Qt::Key_Delete, false } }, 0 },
        { "other keys", { { kPress, Qt::Key_Down, false }, { kRelease, Qt::Key_Down, false } }, 0 },
    };
    for (const auto& c : cases) {
        // A new table for each case keeps a press left over from one sequence from pairing with a
        // release in the next.
        CvTableView table;
        RemoveCounter counter;
        table.setRemoveDelegate(&counter);
        for (const Key& key : c.keys)
            send(&table, key);
        EXPECT_EQ(counter.removes, c.removes) << c.what;
        // The sender is compared only where a removal is expected to have happened; otherwise the
        // pointer is still null.
        if (counter.removes > 0) {
            EXPECT_EQ(counter.last, &table) << c.what;
        }
    }

    // The second half runs a table with no delegate at all. Delete has nobody to tell and must
    // leave the current row at 0, so the Down key then moves it to row 1 of the three.
    CvTableView table;
    QStandardItemModel model(3, 1);
    table.setModel(&model);
    table.setCurrentIndex(model.index(0, 0));
    send(&table, { kPress, Qt::Key_Delete, false });
    send(&table, { kRelease, Qt::Key_Delete, false });
    send(&table, { kPress, Qt::Key_Down, false });
    EXPECT_EQ(table.currentIndex().row(), 1) << "without a delegate nothing is removed and other keys still work";
}

TEST_F(CvWidgetsTest, SingleLineFormatterJoinsLinesWithoutTheirLeadingBlanks)
{
    // Blanks are dropped at the start of each line, the first included, while blanks before a
    // break stay. In "a \r\n\tb\n\nc" the space after a is kept, the tab before b goes and the
    // empty line adds nothing, which gives "a bc". The Unicode line and paragraph separators count
    // as breaks too.
    const struct {
        const char* text;
        const char* oneLine;
    } cases[] = {
        { "first\n  second", "firstsecond" },
        { "plain", "plain" },
        { "  lead and trail  ", "lead and trail  " },
        { "a \r\n\tb\n\nc", "a bc" },
        { "\n\n", "" },
        { "x\u2028 y\u2029z", "xyz" },
        { "", "" },
    };
    CvSingleLineFormatter formatter;
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // The static conversion and the validator's fixup have to agree, so both run on the same
        // input. fixup changes its argument in place and therefore gets a copy.
        EXPECT_EQ(CvSingleLineFormatter::singleLine(text).toStdString(), c.oneLine) << c.text;
        QString fixed = text;
        formatter.fixup(fixed);
        EXPECT_EQ(fixed.toStdString(), c.oneLine) << c.text;
    }

    // validate is more lenient than singleLine: without a line break it keeps the leading blanks
    // that singleLine would strip, so a user can type a space first without losing it.
    QString partial = QStringLiteral("  typing ");
    int position = static_cast<int>(partial.size());
    EXPECT_EQ(formatter.validate(partial, position), QValidator::Acceptable);
    EXPECT_EQ(partial, QStringLiteral("  typing ")) << "text without a line break stays as typed";
    // With a break present, validate rewrites both the text and the cursor. Position 3 lies just
    // after the line break; the break and the two blanks vanish, two characters remain in front of
    // the cursor, and so it moves to 2.
    partial = QStringLiteral("ab\n  cd");
    position = 3;
    formatter.validate(partial, position);
    EXPECT_EQ(partial, QStringLiteral("abcd"));
    EXPECT_EQ(position, 2);

    // The same path through a real field: insert runs the validator, whose rewritten text the
    // field then takes over. setValidator does not take ownership, so the formatter has to outlive
    // the field, as the order of declaration ensures.
    QLineEdit field;
    field.setValidator(&formatter);
    field.insert(QStringLiteral("host\n  name"));
    EXPECT_EQ(field.text(), QStringLiteral("hostname"));
}

TEST_F(CvWidgetsTest, ColoursBecomeOpaqueSRGB)
{
    // A valid colour loses its transparency: alpha 128 becomes 255. Two inputs give all zeros
    // instead: the invalid colour, and the one whose red of 1.5 lies outside the sRGB range, which
    // is not clamped to 255.
    const struct {
        const char* what;
        QColor color;
        uint32_t red, green, blue, alpha;
    } cases[] = {
        { "half-transparent red", QColor(255, 0, 0, 128), 255, 0, 0, 255 },
        { "grey from HSV", QColor::fromHsvF(0, 0, 0.5f), 127, 127, 127, 255 },
        { "CMYK cyan", QColor::fromCmyk(255, 0, 0, 0), 0, 255, 255, 255 },
        { "invalid", QColor(), 0, 0, 0, 0 },
        { "outside sRGB", QColor::fromRgbF(1.5f, 0, 0), 0, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        NSmartPtr<NColor> color = NColorWithQColor(c.color);
        // Even an invalid colour must yield an object rather than null. The assertion stops the
        // test here because the next line dereferences the pointer.
        ASSERT_TRUE(color) << c.what;
        EXPECT_EQ(color->value(), NColor::colorWithRGBA(c.red, c.green, c.blue, c.alpha)->value()) << c.what;
    }
}

TEST_F(CvWidgetsTest, StringsCrossUnchangedAndUntranslatedTextsStayEnglish)
{
    // The sample mixes plain ASCII, a two-byte letter and a four-byte UTF-8 character that takes
    // two UTF-16 units in a QString, so a conversion that counts bytes or units wrongly shows up.
    const auto text = NString::stringWithUTF8String("Zürich \xF0\x9F\x98\x80 ok");
    const QString converted = QStringFromNString(text);
    // Qt's own decoding of the same bytes is the yardstick for the first direction; the way back
    // is then compared with the original string.
    EXPECT_EQ(converted, QString::fromUtf8("Zürich \xF0\x9F\x98\x80 ok"));
    EXPECT_TRUE(NStringFromQString(converted)->isEqual(text));
    EXPECT_TRUE(QStringFromNString(nullptr).isEmpty());
    // With no translation the key itself comes back, and the second argument does not appear in
    // the result. A null key gives a null QString, which is stricter than an empty one.
    EXPECT_EQ(NLocalizedQString("Open File", "panel title"), QStringLiteral("Open File"));
    EXPECT_TRUE(NLocalizedQString(nullptr, "none").isNull());
}
