// The server list's cells on Qt's headless platform: the thumbnail view's drawing (scaled down into place, border,
// overlay, spinner), list rows drawn from a real PNG file in the thumbnail storage, the grid's packed tiles and
// its right click, and renaming a tile only once it is selected.
#include <QBuffer>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>

#include "MainWindowFixture.h"
#include "app/serverlistui/ZVServerListCells.h"
#include "app/serverlistui/qt/ZVServerListCells.h"
#include "app/serverlistui/qt/ZVServersPlaceholderView.h"
#include "ui-platform/color/ZVColor.h"

namespace {

using namespace sidebartest;

QImage solid(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

void expectRect(const QRectF& actual, const QRectF& expected)
{
    // The scale is computed in single precision.
    EXPECT_NEAR(actual.x(), expected.x(), 1e-3);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-3);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-3);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-3);
}

QImage render(const ZVServerImageView& view, int width, int height)
{
    QImage canvas(width, height, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    view.paint(&painter, QRectF(0, 0, width, height), 0);
    return canvas;
}

TEST(ServerImageView, ScalesDownIntoPlaceWithBorderOverlayAndSpinner)
{
    ZVServerImageView list(false);
    list.setImage(solid(1000, 500, Qt::red));
    list.setBorderColor(Qt::green);
    // 112 x 56 from the top 14: inset by half a point.
    expectRect(list.imageRect(QRectF(0, 0, 112, 84)), QRectF(0.5, 14.5, 111, 55));
    QImage drawn = render(list, 112, 84);
    EXPECT_TRUE(near(drawn.pixelColor(56, 42), Qt::red));
    EXPECT_TRUE(near(drawn.pixelColor(56, 5), Qt::black)) << "transparent above the image";
    // The one-point line on the image's top edge lands on one of the two pixel rows it straddles.
    EXPECT_TRUE(near(drawn.pixelColor(56, 14), Qt::green) || near(drawn.pixelColor(56, 15), Qt::green)) << "the border";
    list.setDrawBorder(false);
    const QImage plain = render(list, 112, 84);
    EXPECT_FALSE(near(plain.pixelColor(56, 14), Qt::green) || near(plain.pixelColor(56, 15), Qt::green));

    // A small picture is drawn at its size in the centre; a tile's picture sits on the bottom edge.
    ZVServerImageView small(false);
    small.setImage(solid(50, 50, Qt::blue));
    expectRect(small.imageRect(QRectF(0, 0, 112, 84)), QRectF(31.5, 17.5, 49, 49));
    ZVServerImageView tile(true);
    tile.setImageAlignment(kZVImageAlignBottom);
    tile.setImage(solid(1000, 500, Qt::red));
    expectRect(tile.imageRect(QRectF(0, 0, 112, 84)), QRectF(0.5, 28.5, 111, 55));
    EXPECT_EQ(tile.spinnerCentre(QRectF(0, 0, 112, 84)), QPointF(56, 84 - 28));
    EXPECT_EQ(list.spinnerCentre(QRectF(0, 0, 112, 84)), QPointF(56, 42));

    // The overlay dims image and border.
    list.setDrawOverlay(true);
    const QColor dimmed = render(list, 112, 84).pixelColor(56, 30);
    EXPECT_FALSE(near(dimmed, Qt::red));
    // The spinner draws even without an image; without it and without an image nothing is drawn.
    ZVServerImageView empty(false);
    EXPECT_TRUE(near(render(empty, 40, 40).pixelColor(20, 14), Qt::black, 0));
    empty.setProgressVisible(true);
    bool drewSpinner = false;
    const QImage spinning = render(empty, 40, 40);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            drewSpinner = drewSpinner || spinning.pixelColor(x, y) != QColor(Qt::black);
    EXPECT_TRUE(drewSpinner);
}

class CellsWindowTest : public SidebarWindowTest {
protected:
    void addThumbnail(const std::string& uid, const QImage& image)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        m_list->saveThumbnail(
            NData::dataWithBytes(png.constData(), uint64_t(png.size())), m_list->storedServerByUid(str(uid)));
    }
};

TEST_F(CellsWindowTest, ListRowsDrawTheStoredThumbnailScaledDownWithItsBorder)
{
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 1);
    const std::string uid = addComputer("Alpha");
    addThumbnail(uid, solid(1000, 500, Qt::red));
    ZVMainWindow* window = open();
    ZVServerTableView* table = window->serverListWidget()->tableView();
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(window->serverListWidget()->cellData().size(), 1u);
    ASSERT_TRUE(window->serverListWidget()->cellData()[0].thumbnail != nullptr);
    const QRect row = table->visualRect(table->model()->index(0, 0));
    EXPECT_EQ(row.height(), 100);
    const QImage shot = table->viewport()->grab().toImage();
    const double scale = shot.width() / double(table->viewport()->width());
    auto at = [&](double x, double y) { return shot.pixelColor(int(x * scale), int(y * scale)); };
    // The thumbnail: 16 in and 8 down, 84 high: the 2:1 picture is 56 high, 14 below the top.
    EXPECT_TRUE(near(at(row.left() + 16 + 56, row.top() + 8 + 42), Qt::red));
    EXPECT_FALSE(near(at(row.left() + 16 + 56, row.top() + 8 + 6), Qt::red));
    // The border colour is translucent: over the row's background just above the picture.
    const QColor border = ZVColor::serversThumbBorderColor(ZVColor::isDarkTheme());
    const QColor under = at(row.left() + 16 + 56, row.top() + 8 + 4);
    const double alpha = border.alphaF();
    const QColor blended = QColor::fromRgbF(float(border.redF() * alpha + under.redF() * (1 - alpha)),
        float(border.greenF() * alpha + under.greenF() * (1 - alpha)),
        float(border.blueF() * alpha + under.blueF() * (1 - alpha)));
    EXPECT_TRUE(near(at(row.left() + 16 + 56, row.top() + 8 + 14), blended, 8)
        || near(at(row.left() + 16 + 56, row.top() + 8 + 15), blended, 8));
}

TEST_F(CellsWindowTest, ARightClickOnASelectedRowOpensNoEditor)
{
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 1);
    const std::string uid = addComputer("Alpha");
    ZVMainWindow* window = open();
    window->selectServers(NArray::arrayWithObject(str(uid)));
    ZVServerTableView* table = window->serverListWidget()->tableView();
    const QPoint name = ZVServerCellPainter::listRowNameRect(table->visualRect(table->model()->index(0, 0))).center();
    QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier, name);
    for (QMenu* menu : table->findChildren<QMenu*>())
        menu->close();
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(table->findChild<QLineEdit*>(), nullptr);
    // A left click on the selected row's name does edit it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->findChild<QLineEdit*>() != nullptr; }, 10000));
}

TEST_F(CellsWindowTest, FewerThanFourTilesArePackedAndAFourthFlows)
{
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 2);
    addComputer("Alpha");
    addComputer("Beta");
    addComputer("Gamma");
    ZVMainWindow* window = open();
    ZVServerGridView* grid = window->serverListWidget()->gridView();
    window->resize(1500, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->viewport()->width() >= 4 * 200; }, 10000));
    ASSERT_TRUE(grid->isVisible());
    ASSERT_FALSE(window->serverListWidget()->tableView()->isVisible());
    auto lefts = [&] {
        std::vector<int> out;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            out.push_back(grid->visualRect(grid->model()->index(row, 0)).left() + grid->horizontalScrollBar()->value());
        return out;
    };
    EXPECT_EQ(lefts(), std::vector<int>({ 0, 200, 400 }));
    EXPECT_EQ(grid->visualRect(grid->model()->index(0, 0)).size(), QSize(190, 194));
    addComputer("Delta");
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->model()->rowCount() == 4; }, 10000));
    const std::vector<ZVTileFrame> flow = ZVGridFlowFrames(4, grid->viewport()->width());
    std::vector<int> expected;
    for (const ZVTileFrame& tile : flow)
        expected.push_back(int(std::lround(tile.x)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lefts() == expected; }, 10000)) << lefts()[1] << " " << expected[1];
    EXPECT_GT(expected[1], 200) << "the fourth tile spreads the row";
}

TEST_F(CellsWindowTest, RightClickOnATileOfASelectionLeavesItAloneSelected)
{
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 2);
    const std::string alpha = addComputer("Alpha");
    const std::string beta = addComputer("Beta");
    ZVMainWindow* window = open();
    ZVServerGridView* grid = window->serverListWidget()->gridView();
    NSmartPtr<NMutableArray> both = NMutableArray::array();
    both->addObject(str(alpha));
    both->addObject(str(beta));
    window->selectServers(both);
    ASSERT_EQ(window->selectedServerUids()->count(), 2u);
    // Empty space keeps the selection.
    const QPoint empty(grid->viewport()->width() - 5, grid->viewport()->height() - 5);
    QContextMenuEvent onEmpty(QContextMenuEvent::Mouse, empty, grid->viewport()->mapToGlobal(empty));
    QApplication::sendEvent(grid->viewport(), &onEmpty);
    for (QMenu* menu : grid->findChildren<QMenu*>())
        menu->close();
    EXPECT_EQ(window->selectedServerUids()->count(), 2u);
    const QPoint second = grid->visualRect(grid->model()->index(1, 0)).center();
    QContextMenuEvent onTile(QContextMenuEvent::Mouse, second, grid->viewport()->mapToGlobal(second));
    QApplication::sendEvent(grid->viewport(), &onTile);
    for (QMenu* menu : grid->findChildren<QMenu*>())
        menu->close();
    NSmartPtr<NArray> selected = window->selectedServerUids();
    ASSERT_EQ(selected->count(), 1u);
    EXPECT_EQ(text(selected->objectAtIndex(0).as<NString>()), window->serverListWidget()->cellData()[1].serverUid);
}

TEST_F(CellsWindowTest, ATileIsRenamedOnlyOnceSelected)
{
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 2);
    const std::string uid = addComputer("Alpha");
    ZVMainWindow* window = open();
    ZVServerGridView* grid = window->serverListWidget()->gridView();
    const QPoint name = ZVServerCellPainter::tileNameRect(grid->visualRect(grid->model()->index(0, 0))).center();
    // The first click selects; no editor comes.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(grid->findChild<QLineEdit*>(), nullptr);
    ASSERT_EQ(window->selectedServerUids()->count(), 1u);
    // A click on the selected tile's name edits it; the command does nothing in the grid.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = grid->findChild<QLineEdit*>()) != nullptr; }, 10000));
    editor->setText(QStringLiteral("Alpha 2"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(m_list->storedServerByUid(str(uid))->name()) == "Alpha 2"; }, 10000));
}

} // namespace

namespace {

using namespace sidebartest;

class PlaceholderWindowTest : public SidebarWindowTest { };

TEST_F(PlaceholderWindowTest, NoComputersShowsTheNamedFormCentredAndAnEmptyGroupItsMessage)
{
    // The form's links are the installation's pages: none is built in.
    store()->setObjectForKey(NSTR("https://p.example/"), NSTR("productURL"));
    store()->setObjectForKey(NSTR("https://h.example/find"), NSTR("findingComputersURL"));
    ZVMainWindow* window = open();
    ZVServersPlaceholderView* placeholder = window->serverListWidget()->placeholder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder->isVisible(); }, 10000));
    EXPECT_TRUE(placeholder->plainText().startsWith("Do you want an easy access"))
        << placeholder->plainText().toStdString();
    EXPECT_TRUE(
        placeholder->plainText().contains("\n\nIf you want to add a connection manually, click the New connection"));
    std::vector<std::string> links;
    for (const ZVPlaceholderRun& run : placeholder->runs())
        if (run.kind == ZVPlaceholderRun::Link)
            links.push_back(run.text);
    EXPECT_EQ(links.size(), 2u);
    // The anchors are in the document: the link text carries its target.
    QTextCursor cursor(placeholder->messageView()->document());
    cursor.movePosition(QTextCursor::Start);
    bool anchored = false;
    while (!cursor.atEnd()) {
        cursor.movePosition(QTextCursor::NextCharacter);
        anchored = anchored || cursor.charFormat().anchorHref().startsWith("https://");
    }
    EXPECT_TRUE(anchored);
    // One block, wrapped at 400 points and centred in the view.
    QTextBrowser* message = placeholder->messageView();
    EXPECT_LE(message->width(), 400);
    EXPECT_GT(message->height(), 3 * QFontMetrics(message->font()).height());
    const QPoint centre = message->geometry().center();
    EXPECT_NEAR(centre.x(), placeholder->rect().center().x(), 1);
    EXPECT_NEAR(centre.y(), placeholder->rect().center().y(), 1);

    // A group without computers shows the group's message.
    addComputer("Alpha");
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    window->selectSidebarItem(lab->uid());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return placeholder->plainText() == "There are no computers in this group yet."; }, 10000))
        << placeholder->plainText().toStdString();
    EXPECT_EQ(placeholder->headerString(), "Lab");
}

} // namespace
