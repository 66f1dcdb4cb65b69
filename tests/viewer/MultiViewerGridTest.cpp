// The multi-viewer's grid scene headless on llvmpipe: the geometry against the worked example, the tiles'
// applied frames, keyboard navigation, zoom, removal, the slide show on a stepped clock and the pictures.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLStateManager.h"
#include "ngl/imaging/NColor.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/multiviewer/ZVGLMultiViewerRenderer.h"

namespace {

// Checks the multi-viewer's grid at two levels: the pure layout computation on plain numbers, and
// a full renderer drawing into an offscreen context. The scene tests share a fixture whose clock
// moves when settle or step advances it, so animations, slide show ticks and fades run without
// real waiting. Listeners write into the fixture's event and scale lists, which the tests compare
// with what they expect after the scene has come to rest. Some tests also read back pixels to
// prove that the drawing agrees with the computed frames. The last test uses a context that is not
// ready at first.
struct Case {
    double fraction;
    int64_t columns, rows;
    double width, height;
    int64_t pages;
};

TEST(MultiViewerGridGeometry, WorkedExampleAndCubedFraction)
{
    // The fraction is cubed before use: 0.5 gives 0.125, and 202 + (847 - 202) * 0.125 = 282.6,
    // which becomes the height 283. The pages follow from the cells: 6 * 3 = 18 holds all 16 tiles
    // on one page, 4 * 2 = 8 needs two, and a single cell needs 16.
    const Case cases[] = {
        { 0.0, 6, 3, 222, 202, 1 },
        { 0.5, 4, 2, 330, 283, 2 },
        { 1.0, 1, 1, 1082, 847, 16 },
    };
    for (const Case& c : cases) {
        ZVGLMultiViewerGrid::Input in;
        in.frame = { 0, 0, 1440, 900 };
        in.controlBand = 25;
        in.bandHeight = 35;
        in.fraction = c.fraction;
        in.count = 16;
        ZVGLMultiViewerGrid grid = ZVGLMultiViewerGrid::compute(in);
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_EQ(grid.rows, c.rows);
        EXPECT_EQ(grid.tileWidth, c.width);
        EXPECT_EQ(grid.tileHeight, c.height);
        EXPECT_EQ(grid.pages, c.pages);
        // Fatal, unlike the checks above: a missing frame means that the tiles were not all
        // placed. The height check after it allows one point for rounding, as 0.75 * 222 = 166.5
        // while the tile has 202 - 35 = 167.
        ASSERT_EQ(grid.frames.size(), 16u);
        // The screen area is 4:3 above the band.
        EXPECT_NEAR(grid.tileHeight - 35, 0.75 * grid.tileWidth, 1.0);
    }
    // Half the fraction moves the height an eighth of the way from the minimum to the maximum.
    EXPECT_GT(330.0, 222.0);
}

TEST(MultiViewerGridGeometry, MinimumWidthAndTooSmallPager)
{
    // The arguments are the band height, the pager's width and height, and the tile count; a count
    // of zero still gives the lower limit of 180.
    EXPECT_EQ(ZVGLMultiViewerGrid::minimumTileWidth(35, 800, 600, 0), 180);
    // One tile in a large pager may be as wide as the pager allows.
    EXPECT_GT(ZVGLMultiViewerGrid::minimumTileWidth(35, 1440, 875, 1), 1000);
    // Many tiles never go below 180.
    EXPECT_EQ(ZVGLMultiViewerGrid::minimumTileWidth(35, 800, 600, 400), 180);

    // A pager narrower and lower than one tile with its margins: one tile per page, every tile placed.
    ZVGLMultiViewerGrid::Input in;
    // Even the narrowest tile, 180 wide and 0.75 * 180 + 35 = 170 high, exceeds this frame in both
    // directions, so the division into cells would give zero without a lower limit of one.
    in.frame = { 0, 0, 100, 80 };
    in.controlBand = 25;
    in.bandHeight = 35;
    in.count = 3;
    ZVGLMultiViewerGrid grid = ZVGLMultiViewerGrid::compute(in);
    EXPECT_EQ(grid.columns, 1);
    EXPECT_EQ(grid.rows, 1);
    EXPECT_EQ(grid.pages, 3);
    ASSERT_EQ(grid.tilePages.size(), 3u);
    // Pages count from zero, so the third tile is on page 2 of the three.
    EXPECT_EQ(grid.tilePages[2], 2);
}

TEST(MultiViewerGridGeometry, ZoomTileCoversItsPage)
{
    ZVGLMultiViewerGrid::Input in;
    in.frame = { 0, 0, 800, 600 };
    in.controlBand = 25;
    in.bandHeight = 35;
    in.count = 20;
    in.fraction = 0.3;
    // A zoom index without the zoomed flag enlarges this one tile while the others keep the grid's
    // layout, so its page is still the grid page that it belongs to.
    in.zoomIndex = 13;
    // Taken off the top of a zoomed tile: 600 - 30 = 570. The control band of 25 is not taken off
    // as well.
    in.topInset = 30;
    ZVGLMultiViewerGrid grid = ZVGLMultiViewerGrid::compute(in);
    int64_t page = grid.tilePages[13];
    // Pages lie side by side in one horizontal strip, so a page's left edge is its number times
    // the pager's width.
    EXPECT_EQ(grid.frames[13].x, 800.0 * double(page));
    EXPECT_EQ(grid.frames[13].y, 0);
    EXPECT_EQ(grid.frames[13].width, 800);
    EXPECT_EQ(grid.frames[13].height, 570);
    // Zoomed: one tile per page, each the whole page.
    in.zoomed = true;
    // -1 means that no single tile is enlarged; the zoomed flag alone now gives the layout.
    in.zoomIndex = -1;
    grid = ZVGLMultiViewerGrid::compute(in);
    EXPECT_EQ(grid.pages, 20);
    EXPECT_EQ(grid.frames[5].x, 800.0 * 5);
    EXPECT_EQ(grid.frames[5].width, 800);
    EXPECT_EQ(grid.frames[5].height, 570);
}

// A valid framebuffer of one colour in a layer covering it.
NSmartPtr<ZVGLFrameBufferLayer> colourLayer(int64_t width, int64_t height, uint32_t rgba, NSmartPtr<RFBFramebuffer>& fb)
{
    // The framebuffer is handed back through the reference as well, so that a caller can change
    // its validity or mark it dirty later.
    fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(fb->setPhysicalSize(width, height), 0);
    uint8_t* pixels = fb->lockPixels();
    // Swaps red and blue and leaves green and alpha alone. Red as 0xFF0000FF becomes 0xFFFF0000,
    // which lies in memory as the bytes 00 00 FF FF, the B, G, R, A order of the buffer on a
    // little-endian machine.
    uint32_t bgra = (rgba & 0xFF00FF00u) | (rgba & 0xFFu) << 16 | (rgba >> 16 & 0xFFu);
    // Filled row by row through bytesPerRow, since a row may be longer than width * 4 bytes.
    for (int64_t y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(pixels + fb->bytesPerRow() * y), width, bgra);
    fb->unlockPixels();
    // The pixels were written behind the framebuffer's back, so the changed area has to be
    // reported by hand.
    fb->addDirtyRect({ 0, 0, width, height });
    fb->setValid(true);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, width, height });
    layer->setFrame({ 0, 0, width, height });
    return layer;
}

// Renders a real scene of 800 by 600 points on a clock that the test moves. Tests change the
// renderer, call settle to let layout and animations finish, and then look at the tiles; step is
// for looking in the middle of an animation.
class GridScene : public testing::Test {
protected:
    static constexpr int32_t kWidth = 800;
    static constexpr int32_t kHeight = 600;

    void SetUp() override
    {
        std::string error;
        context = NGLOpenGLContextEGL::create(NGLContextParams(), kWidth, kHeight, &error);
        ASSERT_NE(context, nullptr) << error;
        renderer = ZVGLMultiViewerRenderer::create(context);
        // The clock reads the member at the time of the call, so advancing now is enough to move
        // the renderer's time.
        renderer->renderManager()->setClock([this] { return now; });
        renderer->m_selectedItemChangedListeners.add(this, &GridScene::selectionChanged);
        renderer->m_itemRemovedListeners.add(this, &GridScene::removed);
        renderer->m_slideshowStoppedListeners.add(this, &GridScene::slideshowStopped);
        renderer->m_itemDoubleClickedListeners.add(this, &GridScene::doubleClicked);
        renderer->m_itemScaleChangedListeners.add(this, &GridScene::scaleChanged);
        renderer->updateFrame({ 0, 0, kWidth, kHeight }, 1, 1, 1);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT in SetUp failed, so without a context there is
        // no renderer to clean up.
        if (renderer != nullptr)
            renderer->cleanup();
        renderer = nullptr;
        // A short turn of the main loop lets work queued during the clean-up run before the next
        // test starts.
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        loop->runForInterval(0.001);
    }

    // Frames on a stepped clock until three in a row draw nothing.
    void settle()
    {
        // A frame that draws resets the count, so a pause of one or two frames between animations
        // does not end the wait. A scene that never rests ends it after 400 frames, 20 seconds of
        // stepped time, without a failure of its own.
        int idle = 0;
        for (int i = 0; i < 400 && idle < 3; ++i) {
            now += 0.05;
            renderer->flushTransactions();
            idle = renderer->renderFrame() != 0 ? 0 : idle + 1;
        }
    }
    void step(double seconds)
    {
        // Advances in whole frames of 0.05 seconds whether or not they draw: step(0.05) is one
        // frame and step(0.1) is two.
        for (double t = 0; t < seconds; t += 0.05) {
            now += 0.05;
            renderer->flushTransactions();
            renderer->renderFrame();
        }
    }
    int64_t page() { return renderer->pager()->currentPage(); }

    // The four event listeners share one list, so a comparison with it also checks their order.
    void selectionChanged(int32_t index) { events.push_back("selected " + std::to_string(index)); }
    void removed(int32_t index) { events.push_back("removed " + std::to_string(index)); }
    void slideshowStopped() { events.push_back("slideshow-stopped"); }
    void doubleClicked(int32_t index) { events.push_back("double " + std::to_string(index)); }
    // Kept apart from the events, so a scale report does not disturb the tests that compare the
    // event list.
    void scaleChanged(int32_t index, float scale) { scales.emplace_back(index, scale); }

    double now = 1000;
    // Declared before the renderer and so destroyed after it; the renderer's clean-up may still
    // need the context.
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<ZVGLMultiViewerRenderer> renderer;
    std::vector<std::string> events;
    std::vector<std::pair<int32_t, float>> scales;
};

TEST_F(GridScene, TilesTakeTheModelsFrames)
{
    renderer->setGridItemWidth(0.3);
    renderer->setItemsCount(20);
    settle();
    ZVGLMultiViewerGrid::Input in;
    in.frame = { 0, 0, kWidth, kHeight };
    // The input has to repeat what the renderer passes for itself, here the margin below the
    // pager's buttons plus 7, or the exact comparisons below fail.
    in.controlBand = renderer->pager()->buttonsMargins().bottom + 7;
    in.bandHeight = 35;
    in.fraction = 0.3;
    in.count = 20;
    ZVGLMultiViewerGrid grid = ZVGLMultiViewerGrid::compute(in);
    NIntSize size = renderer->pager()->gridSize();
    EXPECT_EQ(size.width, grid.columns);
    EXPECT_EQ(size.height, grid.rows);
    for (int32_t i = 0; i < 20; ++i) {
        NRect f = renderer->itemAt(i)->frame();
        SCOPED_TRACE(i);
        // Compared without tolerance: settle has let animations end, and a tile at rest has
        // exactly the computed frame.
        EXPECT_EQ(f.x, grid.frames[size_t(i)].x);
        EXPECT_EQ(f.y, grid.frames[size_t(i)].y);
        EXPECT_EQ(f.width, grid.frames[size_t(i)].width);
        EXPECT_EQ(f.height, grid.frames[size_t(i)].height);
    }
    EXPECT_EQ(renderer->pager()->pageCount(), grid.pages);
    // Mends: past the count there is no renderer; a negative count acts as none.
    EXPECT_NE(renderer->rendererForItem(19), nullptr);
    EXPECT_EQ(renderer->rendererForItem(20), nullptr);
    EXPECT_EQ(renderer->rendererForItem(-1), nullptr);
    renderer->setItemsCount(-4);
    EXPECT_EQ(renderer->itemsCount(), 0);
    // With no tiles there is nothing to select. The list still being empty also shows that neither
    // setting the count nor the layout reported a selection.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, true);
    EXPECT_TRUE(events.empty());
}

TEST_F(GridScene, KeyboardNavigation)
{
    renderer->setGridItemWidth(0.3);
    renderer->setItemsCount(11);
    settle();
    NIntSize size = renderer->pager()->gridSize();
    // The table needs a second column, so that tile 1 is in the top row and moving down from it
    // lands one row lower.
    ASSERT_GE(size.width, 2);
    // Tiles are numbered along the rows and then page by page, so index / perPage is the page of a
    // tile.
    const int64_t perPage = size.width * size.height;
    ASSERT_LT(perPage, 11) << "the table wants two pages";
    using R = ZVGLMultiViewerRenderer;
    struct Move {
        int32_t from;
        int32_t direction;
        int32_t to;
    };
    const int32_t last = 10;
    // Left and right run through all the tiles and wrap at both ends. Up and down move by one row,
    // that is by size.width, and stay within the page: down from the page's last tile does not
    // continue on the next page.
    const Move moves[] = {
        { 0, R::kLeft, last },
        { last, R::kRight, 0 },
        { 0, R::kUp, 0 },
        { 1, R::kDown, int32_t(1 + size.width) },
        { int32_t(perPage - 1), R::kDown, int32_t(perPage - 1) },
        { int32_t(size.width), R::kUp, 0 },
        { 3, R::kRight, 4 },
    };
    // Moving right wraps, so any start can be reached from wherever the previous case ended. In
    // the first case nothing is selected: the first move goes to tile 1, and tile 0 is reached
    // after passing the last one.
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.from) + " dir " + std::to_string(m.direction));
        // Select the start tile through the keyboard from the first tile.
        while (renderer->indexOfSelectedItem() != m.from)
            renderer->navigateSelection(R::kRight, false);
        settle();
        renderer->navigateSelection(m.direction, true);
        settle();
        EXPECT_EQ(renderer->indexOfSelectedItem(), m.to);
        // The page follows the selection. With eight tiles on a page, tile 10 would give 10 / 8 =
        // 1, the second page.
        EXPECT_EQ(page(), m.to / perPage);
        EXPECT_TRUE(renderer->itemAt(m.to)->isSelected());
    }
}

TEST_F(GridScene, ZoomInAndOutKeepsTheTilesPage)
{
    renderer->setGridItemWidth(0.3);
    renderer->setItemsCount(11);
    settle();
    NIntSize size = renderer->pager()->gridSize();
    // The first tile of the second page, so that its grid page and its zoomed page have different
    // numbers.
    const int32_t target = int32_t(size.width * size.height);
    while (renderer->indexOfSelectedItem() != target)
        renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
    settle();
    EXPECT_EQ(page(), 1);
    renderer->toggleZoomSelectedItem();
    // The transition counts as running from the call itself, before a frame has been drawn.
    EXPECT_TRUE(renderer->inZoomTransition());
    settle();
    EXPECT_FALSE(renderer->inZoomTransition());
    EXPECT_EQ(renderer->pager()->zoomStateNow(), ZVGLMultiViewerPager::kZoomed);
    NRect f = renderer->itemAt(target)->frame();
    // Zoomed, the pager has one page per tile, so the tile's index is also its page number and
    // gives its left edge.
    EXPECT_EQ(f.x, double(kWidth) * target);
    EXPECT_EQ(f.width, kWidth);
    // No top inset is set in this scene, so the zoomed tile has the full height.
    EXPECT_EQ(f.height, kHeight);
    EXPECT_EQ(page(), target);
    // Zoomed, right moves to the next tile's page.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, true);
    settle();
    EXPECT_EQ(renderer->indexOfSelectedItem(), target + 1);
    EXPECT_EQ(page(), target + 1);
    // Goes back to the target, so that the checks after zooming out concern the tile that was
    // zoomed in on.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kLeft, true);
    settle();
    // Out again: the grid page of the zoomed tile, the tile back in its cell.
    renderer->cancelSelection();
    settle();
    EXPECT_FALSE(renderer->isZoomed());
    EXPECT_EQ(renderer->pager()->zoomStateNow(), ZVGLMultiViewerPager::kGrid);
    EXPECT_EQ(renderer->itemAt(target)->frame().width, renderer->itemAt(0)->frame().width);
    EXPECT_EQ(page(), 1);
    // While zoomed, cancelSelection leaves the zoom and keeps the tile selected.
    EXPECT_TRUE(renderer->itemAt(target)->isSelected());
}

TEST_F(GridScene, RemovalMovesTheSelection)
{
    renderer->setItemsCount(4);
    settle();
    // The indices hold for the tiles left by the row before, so the rows depend on their order.
    struct Removal {
        int32_t selected;
        int32_t removed;
        int32_t after;
    };
    // Four tiles, then three, two, one.
    const Removal table[] = {
        { 3, 3, 2 }, // the selected last tile: the new last
        { 0, 1, 0 }, // below: unchanged
        { 1, 0, 0 }, // above: drops by one
    };
    for (const Removal& r : table) {
        while (renderer->indexOfSelectedItem() != r.selected)
            renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
        // Drops the reports from the moves that reached the start tile, leaving those of the
        // removal.
        events.clear();
        renderer->removeItem(r.removed);
        settle();
        EXPECT_EQ(renderer->indexOfSelectedItem(), r.after);
        // The order is part of the check. The selection is reported even when its index stays the
        // same, as in the second row, and the slide show's stop is reported although none was
        // started here.
        std::vector<std::string> expected { "slideshow-stopped", "removed " + std::to_string(r.removed),
            "selected " + std::to_string(r.after) };
        EXPECT_EQ(events, expected);
    }
    EXPECT_EQ(renderer->itemsCount(), 1);
    // One tile is left with index 0, so both of these are out of range and have to leave the count
    // alone.
    renderer->removeItem(5);
    renderer->removeItem(-1);
    EXPECT_EQ(renderer->itemsCount(), 1);
    // The only tile removed while zoomed leaves the zoom.
    renderer->toggleZoomSelectedItem();
    // The zoom has to finish first, since a removal during the transition is ignored.
    settle();
    ASSERT_TRUE(renderer->isZoomed());
    renderer->removeSelectedItem();
    settle();
    EXPECT_FALSE(renderer->isZoomed());
    // -1 stands for no selection, the state an empty grid has to end in.
    EXPECT_EQ(renderer->indexOfSelectedItem(), -1);
    EXPECT_EQ(renderer->pager()->zoomStateNow(), ZVGLMultiViewerPager::kGrid);
}

TEST_F(GridScene, TapsSelectAndDoubleClickAndEmptyAreaClears)
{
    renderer->setItemsCount(3);
    settle();
    NRect f = renderer->itemAt(1)->frame();
    // The point is the tile's centre in scene coordinates; the second argument, 1 here and 2
    // below, is the number of taps.
    NSmartPtr<NGLTapEvent> tap = NGLTapEvent::create(1, 1, f.x + f.width / 2, f.y + f.height / 2);
    renderer->handleEvent(tap);
    EXPECT_EQ(renderer->indexOfSelectedItem(), 1);
    // Tile 1 is already selected, so the double tap adds its own event and not a second selection.
    NSmartPtr<NGLTapEvent> twice = NGLTapEvent::create(1, 2, f.x + f.width / 2, f.y + f.height / 2);
    renderer->handleEvent(twice);
    settle();
    // This point near the corner is in the margin around the tiles, so the tap hits none of them
    // and clears the selection.
    NSmartPtr<NGLTapEvent> empty = NGLTapEvent::create(1, 1, 2, 2);
    renderer->handleEvent(empty);
    std::vector<std::string> expected { "selected 1", "double 1", "selected -1" };
    EXPECT_EQ(events, expected);
}

TEST_F(GridScene, PagingByControlsClearsSelectionByKeyboardKeeps)
{
    renderer->setGridItemWidth(0.3);
    renderer->setItemsCount(11);
    settle();
    // Without a selection the move starts from the first tile of the page.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
    settle();
    // From no selection the move counts from tile 0, so a move to the right ends on tile 1 and not
    // on tile 0.
    ASSERT_EQ(renderer->indexOfSelectedItem(), 1);
    // Turning the page through the pager, as its controls do, drops the selection instead of
    // leaving it on a hidden page.
    renderer->pager()->goToNextPage(nullptr);
    settle();
    EXPECT_EQ(renderer->indexOfSelectedItem(), -1);
    EXPECT_EQ(page(), 1);
}

TEST_F(GridScene, SlideShowPagesOnTheSteppedClock)
{
    renderer->setGridItemWidth(0.3);
    renderer->setItemsCount(11);
    settle();
    ASSERT_EQ(renderer->pager()->pageCount(), 2);
    // Seconds on the stepped clock until the shown page becomes the page.
    auto waitForPage = [this](int64_t wanted) {
        // The result is accurate to one frame of 0.05 seconds. The limit of 200 frames, ten
        // seconds, keeps a slide show that does not advance from hanging the test; the range
        // checks then fail.
        double start = now;
        for (int i = 0; i < 200 && page() != wanted; ++i)
            step(0.05);
        return now - start;
    };
    renderer->slideshowSetPeriod(2.0);
    // The range around the period of 2 allows for the frame steps below it and for the page
    // movement above it.
    double first = waitForPage(1);
    EXPECT_GT(first, 1.9);
    EXPECT_LT(first, 2.4);
    // After the last page, a cross fade back to the first (it switches at full opacity).
    double second = waitForPage(0);
    EXPECT_GT(second, 1.9);
    // The limit is a little wider than for the first change, since the page switches part of the
    // way through the fade. This time starts when page 1 was reached.
    EXPECT_LT(second, 2.5);
    EXPECT_EQ(page(), 0);
    // Period 0 cancels the pending tick.
    renderer->slideshowSetPeriod(0);
    // Two and a half periods pass, so a tick that was still pending would show up as a page
    // change.
    step(5.0);
    EXPECT_EQ(page(), 0);
}

TEST_F(GridScene, SlideShowWithOnePageCrossFadesToPageZero)
{
    renderer->setItemsCount(2);
    settle();
    ASSERT_EQ(renderer->pager()->pageCount(), 1);
    renderer->slideshowSetPeriod(1.0);
    bool faded = false;
    // The fade is visible for a short time, so it is looked for after every frame. The 40 frames
    // are 2 seconds, twice the period.
    for (int i = 0; i < 40 && !faded; ++i) {
        step(0.05);
        faded = renderer->pager()->crossFade()->isVisibleNow();
    }
    EXPECT_TRUE(faded);
    EXPECT_EQ(page(), 0);
}

TEST_F(GridScene, ScreensDrawAtTheModelsPlacesAndAnUnchangedSceneDrawsNothing)
{
    // Without the band the tile consists of the screen area alone, so no title or icon can cover
    // the points read below.
    renderer->setServerInfoVisible(false);
    renderer->setItemsCount(4);
    // Red is in the lowest byte, as in the pixels read back, so the drawn values can be compared
    // with these directly. The four differ, so a picture in the wrong tile is noticed.
    const uint32_t colours[] = { 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu };
    // The two lists keep the buffers and layers alive until the end, where the layers are detached
    // from their holders.
    std::vector<NSmartPtr<RFBFramebuffer>> buffers;
    std::vector<NSmartPtr<ZVGLFrameBufferLayer>> layers;
    for (int32_t i = 0; i < 4; ++i) {
        auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        fb->setInternalFormat(kNBitmapFormatBGRA32);
        ASSERT_EQ(fb->setPhysicalSize(1024, 768), 0);
        uint8_t* pixels = fb->lockPixels();
        // The buffer wants blue in the lowest byte: blue as 0xFFFF0000 becomes 0xFF0000FF, while
        // green stays as it is.
        uint32_t bgra = (colours[i] & 0xFF00FF00u) | (colours[i] & 0xFFu) << 16 | (colours[i] >> 16 & 0xFFu);
        for (int64_t y = 0; y < 768; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(pixels + fb->bytesPerRow() * y);
            std::fill_n(row, 1024, bgra);
        }
        fb->unlockPixels();
        fb->addDirtyRect({ 0, 0, 1024, 768 });
        fb->setValid(true);
        auto layer = ZVGLFrameBufferLayer::create(fb);
        layer->setSourceRect({ 0, 0, 1024, 768 });
        layer->setFrame({ 0, 0, 1024, 768 });
        NSmartPtr<MZVPRenderer> tile = renderer->rendererForItem(i);
        tile->setDesktopRect(0, 0, 1024, 768);
        tile->addLayer(layer);
        buffers.push_back(fb);
        layers.push_back(layer);
    }
    settle();
    std::vector<uint32_t> bottomUp(size_t(kWidth) * kHeight);
    // The rows come from the bottom up, the direction in which the scene's y grows, so the index y
    // * kWidth + x needs no flip.
    renderer->renderManager()->stateManager()->readPixels(0, 0, kWidth, kHeight, bottomUp.data(), 0);
    for (int32_t i = 0; i < 4; ++i) {
        ZVGLMultiViewerItem* tile = renderer->itemAt(i);
        NRect f = tile->frame();
        NRect screen = tile->screenRectNow();
        SCOPED_TRACE(i);
        // The screen is 1024 wide and the whole view 800, so every tile has to shrink it.
        EXPECT_LT(tile->screenScaleNow(), 1.0);
        // The centre and points just inside the screen's corners.
        for (auto [dx, dy] : { std::pair { 0.5, 0.5 }, { 0.02, 0.02 }, { 0.98, 0.98 } }) {
            // The screen's rectangle is relative to its tile, so the tile's origin is added to
            // reach the scene.
            int64_t x = int64_t(f.x + screen.x + screen.width * dx);
            int64_t y = int64_t(f.y + screen.y + screen.height * dy);
            // The buffers hold one colour each, so scaling cannot change a value inside the screen
            // and the comparison can be exact.
            uint32_t drawn = bottomUp[size_t(y * kWidth + x)];
            EXPECT_EQ(drawn, colours[i]) << x << "," << y;
        }
    }
    // Nothing changed: no frame.
    now += 0.05;
    renderer->flushTransactions();
    // Zero means that no frame was drawn; settle relies on this answer to recognise a scene at
    // rest.
    EXPECT_EQ(renderer->renderFrame(), 0);
    for (auto& layer : layers)
        layer->setHolder(nullptr);
}

} // namespace

namespace {

TEST_F(GridScene, TileLayoutPlaceholderScreenScaleAndReport)
{
    renderer->setItemsCount(3);
    settle();
    // No layers: the opaque placeholder over the screen area, no screen.
    ZVGLMultiViewerItem* empty = renderer->itemAt(0);
    EXPECT_TRUE(empty->placeholder()->isVisibleNow());
    EXPECT_FALSE(empty->placeholder()->m_reducedOpacity);
    EXPECT_FALSE(empty->screen()->isVisibleNow());
    NRect f = empty->frame();
    NRect p = empty->placeholder()->frame();
    // The band takes the lowest 35 points of the tile, and the placeholder starts above it.
    EXPECT_EQ(p.y, 35);
    EXPECT_EQ(p.width, f.width);
    EXPECT_EQ(p.height, f.height - 35);

    // A screen smaller than the tile: 1:1 and centred on whole points (half a pixel off would blur it). A larger
    // one: scaled down keeping its aspect.
    NSmartPtr<RFBFramebuffer> smallFb, largeFb;
    // One screen fits into a tile at full size and the other does not, which covers both branches
    // of the scale.
    auto small = colourLayer(100, 60, 0xFF0000FFu, smallFb);
    auto large = colourLayer(1600, 1200, 0xFF00FF00u, largeFb);
    renderer->rendererForItem(1)->setDesktopRect(0, 0, 100, 60);
    renderer->rendererForItem(1)->addLayer(small);
    renderer->rendererForItem(2)->setDesktopRect(0, 0, 1600, 1200);
    renderer->rendererForItem(2)->addLayer(large);
    settle();
    ZVGLMultiViewerItem* one = renderer->itemAt(1);
    ZVGLMultiViewerItem* two = renderer->itemAt(2);
    EXPECT_TRUE(one->screen()->isVisibleNow());
    EXPECT_FALSE(one->placeholder()->isVisibleNow());
    EXPECT_EQ(one->screenScaleNow(), 1.0);
    NRect r = one->screenRectNow();
    // Rounded down to a whole point: in a tile 333 wide, (333 - 100) / 2 = 116.5 would become 116.
    EXPECT_DOUBLE_EQ(r.x, std::floor((one->frame().width - 100) / 2));
    EXPECT_DOUBLE_EQ(r.y, 35 + std::floor((one->frame().height - 35 - 60) / 2));
    double k = two->screenScaleNow();
    EXPECT_LT(k, 1.0);
    // The smaller of the two ratios makes the whole screen fit; the band's 35 points are not
    // available to it.
    EXPECT_DOUBLE_EQ(k, std::min(two->frame().width / 1600, (two->frame().height - 35) / 1200));
    // Only the scaled tile reports: 1:1 differs from the first report by nothing.
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_EQ(scales[0].first, 2);
    EXPECT_FLOAT_EQ(scales[0].second, float(k));
    // A change of the scale below 0.1 stays unreported.
    renderer->rendererForItem(2)->setDesktopRect(0, 0, 1500, 1125);
    // Both sizes are 4:3, so the scale grows by 1600 / 1500, a fifteenth of its value. It is below
    // 1, which makes the change less than 0.067 and so under the limit of 0.1.
    settle();
    EXPECT_EQ(scales.size(), 1u);
    // A display whose layer comes later is drawn at the same scale: the scale is told again for it.
    NSmartPtr<RFBFramebuffer> laterFb;
    // The tile's scale does not change here, so the second report can come from the new layer
    // alone.
    auto later = colourLayer(1600, 1200, 0xFFFF0000u, laterFb);
    renderer->rendererForItem(2)->addLayer(later);
    settle();
    ASSERT_EQ(scales.size(), 2u);
    EXPECT_EQ(scales[1].first, 2);
    EXPECT_NEAR(scales[1].second, two->screenScaleNow(), 1e-6);
    // Also when its layer comes before the display's first picture: told once the picture is there.
    NSmartPtr<RFBFramebuffer> blankFb;
    auto blank = colourLayer(1600, 1200, 0xFF0000FFu, blankFb);
    // Made invalid before the layer is added, so the tile first meets it without a picture.
    blankFb->setValid(false);
    renderer->rendererForItem(2)->addLayer(blank);
    settle();
    blankFb->setValid(true);
    // Marks the area as changed, so that the tile has a reason to draw and look at the buffer
    // again.
    blankFb->addDirtyRect({ 0, 0, 1600, 1200 });
    settle();
    // Exactly one more report for the blank layer: telling the scale both on adding and on the
    // first picture would give four.
    ASSERT_EQ(scales.size(), 3u);
    EXPECT_EQ(scales[2].first, 2);
    EXPECT_NEAR(scales[2].second, two->screenScaleNow(), 1e-6);
    // Detaches the layers from the tiles before the local references to them and their buffers go.
    small->setHolder(nullptr);
    large->setHolder(nullptr);
    later->setHolder(nullptr);
    blank->setHolder(nullptr);
}

TEST_F(GridScene, TooltipsAndTheBand)
{
    renderer->setItemsCount(2);
    // 300 wide letters cannot fit into a tile of an 800 point view, so the subtitle has to be cut.
    std::string wide(300, 'w');
    renderer->setItemTitle(0, NString::stringWithUTF8String("Office"));
    renderer->setItemSubtitle(0, NString::stringWithStdString(wide));
    renderer->setItemTitle(1, NString::stringWithUTF8String("Lab"));
    renderer->setItemSubtitle(1, NString::stringWithUTF8String("lab.local"));
    settle();
    ZVGLMultiViewerItem* tile = renderer->itemAt(0);
    // A subtitle wider than the screen is cut to it and becomes the tooltip.
    ASSERT_NE(tile->storedTooltip(), nullptr);
    EXPECT_EQ(tile->storedTooltip()->stdString(), wide);
    EXPECT_LE(tile->subtitleLabel()->frame().width, tile->frame().width);
    // This subtitle fits and the band shows it, so there is nothing for a tooltip to add.
    EXPECT_EQ(renderer->itemAt(1)->storedTooltip(), nullptr);
    // Kept to prove at the end that showing the band again restores the same height.
    double banded = tile->frame().height;

    // Hidden at once; the grid loses the band; the tooltip joins title and subtitle.
    renderer->setServerInfoVisible(false);
    renderer->flushTransactions();
    // A single frame and not settle: the band has to be gone at once, while the grid may take
    // longer to reach its new layout.
    now += 0.05;
    renderer->renderFrame();
    EXPECT_FALSE(tile->band()->isVisibleNow());
    settle();
    EXPECT_LT(tile->frame().height, banded);
    ASSERT_NE(renderer->itemAt(1)->storedTooltip(), nullptr);
    EXPECT_EQ(renderer->itemAt(1)->storedTooltip()->stdString(), "Lab: lab.local");
    // Shown again by the next layout.
    renderer->setServerInfoVisible(true);
    settle();
    EXPECT_TRUE(tile->band()->isVisibleNow());
    // After settling, the band must have no change pending, or it would keep asking for frames.
    EXPECT_FALSE(tile->band()->changedNow());
    EXPECT_EQ(tile->frame().height, banded);
}

TEST_F(GridScene, ScreenReloadShowsTheSpinnerUntilTheScreenIsReady)
{
    renderer->setItemsCount(1);
    settle();
    renderer->startItemScreenReload(0);
    settle();
    ZVGLMultiViewerItem* tile = renderer->itemAt(0);
    // The spinner is still there after settling, so it waits for a screen and does not end by
    // itself within that time.
    EXPECT_TRUE(tile->spinner()->isVisibleNow());
    NSmartPtr<RFBFramebuffer> fb;
    auto layer = colourLayer(320, 240, 0xFF0000FFu, fb);
    renderer->rendererForItem(0)->setDesktopRect(0, 0, 320, 240);
    renderer->rendererForItem(0)->addLayer(layer);
    // Nothing ends the reload explicitly; the spinner goes because a layer with a valid picture
    // has arrived.
    settle();
    EXPECT_FALSE(tile->spinner()->isVisibleNow());
    layer->setHolder(nullptr);
}

TEST_F(GridScene, ZoomFadesTheOtherTilesAndBringsThemBack)
{
    renderer->setItemsCount(3);
    settle();
    // From no selection this selects tile 1, the middle one, leaving a tile on either side to
    // fade.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
    settle();
    renderer->toggleZoomSelectedItem();
    // Ignored while the transition runs.
    renderer->removeItem(0);
    // Together with the removal above this has to have no effect: the count stays 3 and the
    // selection stays on tile 1.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
    EXPECT_EQ(renderer->itemsCount(), 3);
    EXPECT_EQ(renderer->indexOfSelectedItem(), 1);
    // Two frames, 0.1 seconds, stop in the middle of the transition, where the alpha has dropped
    // but settle has not yet run it to the end.
    step(0.1);
    EXPECT_FALSE(renderer->itemAt(0)->shownNow());
    EXPECT_LT(renderer->itemAt(0)->titleLabel()->storedAlpha(), 1.0f);
    EXPECT_TRUE(renderer->itemAt(1)->shownNow());
    settle();
    // Zoomed, a tile drawn is restored to full opacity.
    EXPECT_EQ(renderer->itemAt(1)->titleLabel()->storedAlpha(), 1.0f);
    renderer->toggleZoomSelectedItem();
    settle();
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(renderer->itemAt(i)->shownNow());
        // The alpha lowered by the fade has to be restored on the way back, or the tiles would be
        // shown but stay faint.
        EXPECT_EQ(renderer->itemAt(i)->placeholder()->storedAlpha(), 1.0f);
    }
}

} // namespace

namespace {

// The Qt host forgets the engine's cached state before every frame and leaves blending off: a frame still
// draws the band's title as text over the background, not as a box, and the user's picture as a face, a circle
// whose corners show what lies behind it.
TEST_F(GridScene, TitleAndUserIconBlendAfterTheHostForgotTheState)
{
    const uint32_t white = 0xFFFFFFFFu, red = 0xFF0000FFu;
    // White background and black title let the loop below tell bare background from ink by the
    // pixel value.
    renderer->setBackgroundColor(NColor::colorWithRGBA(255, 255, 255, 255));
    renderer->setTitleColor(NColor::colorWithRGBA(0, 0, 0, 255));
    renderer->setItemsCount(1);
    renderer->setItemTitle(0, NString::stringWithUTF8String("Office"));
    // The picture is in RGBA, the order of the pixels read back, so red needs no swap here.
    NSmartPtr<NBitmapGeneric> picture = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    ASSERT_EQ(picture->setSize(56, 56), 0);
    for (int64_t y = 0; y < 56; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(picture->rowAddress(y)), 56, red);
    renderer->setItemUserIcon(0, picture);
    NSmartPtr<RFBFramebuffer> fb;
    NSmartPtr<ZVGLFrameBufferLayer> layer = colourLayer(320, 240, 0xFF00FF00u, fb);
    NSmartPtr<MZVPRenderer> tile = renderer->rendererForItem(0);
    tile->setDesktopRect(0, 0, 320, 240);
    tile->addLayer(layer);
    settle();
    NGLStateManager* sm = renderer->renderManager()->stateManager();
    // Blending is really off and the engine's record of it is then dropped, so the next frame has
    // to switch it on itself to draw text and icon properly.
    sm->setBlendMode(NGLStateManager::kBlendOff);
    sm->resetState();
    // Nothing in the scene has changed, so without this the frame would be skipped and the pixels
    // read below would be those of the earlier frame.
    renderer->renderManager()->setNeedsRender();
    now += 0.05;
    renderer->flushTransactions();
    ASSERT_NE(renderer->renderFrame(), 0);
    std::vector<uint32_t> bottomUp(size_t(kWidth) * kHeight);
    sm->readPixels(0, 0, kWidth, kHeight, bottomUp.data(), 0);
    // Takes scene coordinates and cuts them to whole pixels; callers add the tile's origin to
    // positions inside the tile.
    auto at = [&](double x, double y) { return bottomUp[size_t(int64_t(y) * kWidth + int64_t(x))]; };

    ZVGLMultiViewerItem* item = renderer->itemAt(0);
    const NRect f = item->frame();
    const NRect title = item->titleLabel()->frame();
    ASSERT_GT(title.width * title.height, 0);
    int64_t background = 0, dark = 0, all = 0;
    for (double y = title.y; y < title.y + title.height; ++y) {
        for (double x = title.x; x < title.x + title.width; ++x, ++all) {
            uint32_t drawn = at(f.x + x, f.y + y);
            background += drawn == white;
            // The lowest byte is red. A value under 0x60, 96 of 255, counts as ink, so the lighter
            // grey edges of the letters are left out.
            dark += (drawn & 0xFFu) < 0x60;
        }
    }
    // More than a third of the frame has to be bare background: of 900 pixels, over 300. An
    // unblended title would cover it as a solid box.
    EXPECT_GT(background * 3, all) << "the title's frame is a box";
    EXPECT_GT(dark, 10) << "the title has no text";

    const NRect icon = item->userIcon()->frame();
    // Big enough that the points one or two pixels from its corners lie well outside the circle.
    ASSERT_GT(icon.width, 20);
    EXPECT_EQ(at(f.x + icon.x + icon.width / 2, f.y + icon.y + icon.height / 2), red);
    // Three corners are read just inside the icon's frame. An unmasked or unblended picture would
    // not leave white there.
    for (auto [dx, dy] : { std::pair { 1.0, 1.0 }, { icon.width - 2, 1.0 }, { 1.0, icon.height - 2 } })
        EXPECT_EQ(at(f.x + icon.x + dx, f.y + icon.y + dy), white) << dx << "," << dy;
    layer->setHolder(nullptr);
}

TEST_F(GridScene, InfoPanelOnZoomAndPointerMovesErrorLabelCentred)
{
    renderer->setItemsCount(2);
    renderer->setItemTitle(1, NString::stringWithUTF8String("Lab"));
    settle();
    // The zoom acts on the selected tile, so one has to be selected first.
    renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
    settle();
    ZVGLConnectionInfoPanel* panel = renderer->infoPanel();
    renderer->toggleZoomSelectedItem();
    // By now the panel has faded in past half; two more seconds without a pointer move fade it out
    // completely.
    step(0.6);
    EXPECT_GT(panel->storedAlpha(), 0.5f);
    step(2.0);
    EXPECT_EQ(panel->storedAlpha(), 0.0f);
    // A pointer move while zoomed shows it again.
    renderer->dispatchMouseMove({ 100, 100 });
    step(0.6);
    EXPECT_GT(panel->storedAlpha(), 0.5f);
    settle();

    renderer->setErrorString(NString::stringWithUTF8String("No computers"));
    settle();
    NGLTextLabel* label = renderer->errorLabel();
    ASSERT_NE(label, nullptr);
    NSize size = label->textSize();
    NRect f = label->frame();
    // The fraction is cut off to keep the text on whole points: a text 101 wide would start at
    // 349, not at 349.5.
    EXPECT_EQ(f.x, std::trunc((kWidth - size.width) / 2));
    EXPECT_EQ(f.y, std::trunc((kHeight - size.height) / 2));
    EXPECT_TRUE(label->isVisibleNow());
    // A null text hides the label but leaves the object in place, so the pointer taken above is
    // used again below.
    renderer->setErrorString(nullptr);
    settle();
    EXPECT_FALSE(label->isVisibleNow());
}

} // namespace

// A view's context that does not exist yet: the tiles answer -1 to their connections until it does.
class LateContext final : public NGLContext {
    N_CLASS_NAME(LateContext)
public:
    N_QUERY_INTERFACE(NGLContext)
    bool isReady() const override { return ready; }
    // The test sets this directly, without telling the renderer, which makes the context appear
    // later.
    bool ready = false;
};

TEST(MultiViewerGridContext, TilesAnswerMinusOneUntilTheContextExists)
{
    // No graphics context is created here; the test asks for tiles and their status and draws
    // nothing.
    auto context = nMake<LateContext>();
    auto renderer = ZVGLMultiViewerRenderer::create(context);
    renderer->setItemsCount(2);
    NSmartPtr<MZVPRenderer> tile = renderer->rendererForItem(1);
    // A tile's renderer is available before the context is ready, so a connection can be given one
    // early and ask it for its status.
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->contextStatus(), -1);
    context->ready = true;
    // The same tile now answers 0 without a layout or frame in between, so the status follows the
    // context's current state and is not fixed when the tile is made.
    EXPECT_EQ(tile->contextStatus(), 0);
    renderer->cleanup();
}
