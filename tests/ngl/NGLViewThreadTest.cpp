// A self-drawing view marked for display from another thread: at once, or held back while the render
// manager defers other threads' requests and painted once the hold ends.
#include <thread>

#include "WidgetSetTestSupport.h"
#include "ngl/widgets/NGLView.h"

using widgetset::SceneTest;

namespace {

class CountingView final : public NGLView {
public:
    void drawContent(const NRect* rect, NBitmapCanvas* canvas) override
    {
        ++paints;
        NGLView::drawContent(rect, canvas);
    }
    int paints = 0;
};

class ViewThreadTest : public SceneTest {
protected:
    NSmartPtr<CountingView> view()
    {
        auto made = nMake<CountingView>();
        made->initWithRenderManager(manager);
        add(made, { 0, 0, 10, 10 });
        apply();
        apply();
        return made;
    }
    static void markFromAnotherThread(NGLView* v)
    {
        std::thread other([v] { v->setNeedsDisplay(); });
        other.join();
    }
};

} // namespace

TEST_F(ViewThreadTest, AMarkFromAnotherThreadPaintsAtTheNextLayoutPass)
{
    auto v = view();
    ASSERT_EQ(v->paints, 1);
    markFromAnotherThread(v);
    apply();
    EXPECT_EQ(v->paints, 2);
}

TEST_F(ViewThreadTest, AMarkHeldBackIsPaintedWhenTheHoldEnds)
{
    auto v = view();
    manager->beginDeferringThreadRequests(false);
    markFromAnotherThread(v);
    // A layout pass that other changes bring on does not paint the held-back view.
    NRect moved { 1, 1, 10, 10 };
    v->setFrame(&moved);
    v->setNeedsLayout();
    apply();
    EXPECT_EQ(v->paints, 1);
    EXPECT_FALSE(v->needsDisplay());
    manager->endDeferringThreadRequests(false);
    apply();
    EXPECT_EQ(v->paints, 2);
    apply();
    EXPECT_EQ(v->paints, 2) << "painted once";
}
