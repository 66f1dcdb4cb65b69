// One notice shown on llvmpipe: showFor of a 40-character text with a 24-point icon (style parse, layout,
// Pango paint of the label, upload of its bitmap and one frame) beside painting the same text and icon into
// a bitmap of the same size with cairo and Pango directly, timed in the same run. ratio is notice time over
// direct-painting time.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <pango/pangocairo.h>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "viewer/ZVGLNotifier.h"

namespace {

// Two texts of 40 characters, alternated so that every showing paints the label again.
const char* const kTexts[2] = { "Clipboard sent to the remote computer ..", "Clipboard sent to the remote computer !!" };
constexpr int kIcon = 24;

template <class Work> double secondsPerRun(Work work, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

struct Fixture {
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLRenderTree> root;
    NSmartPtr<ZVGLNotifier> notifier;
    NSmartPtr<NString> texts[2];
    double now = 1000;
    int turn = 0;
};

bool setUp(Fixture& f)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    f.context = NGLOpenGLContextEGL::create(NGLContextParams(), 800, 600);
    if (f.context == nullptr)
        return false;
    f.manager = NGLRenderManager::create(f.context);
    f.manager->setClock([&f] { return f.now; });
    NRect view { 0, 0, 800, 600 };
    NGLNotifierRenderer::setViewFrame(f.manager->notifierRenderer(), view);
    f.root = nMake<NGLRenderTree>();
    f.root->initWithRenderManager(f.manager);
    f.root->setFrame(&view);
    f.manager->addRenderTree(f.root);
    ZVGLNotifier::create(f.notifier, f.manager);
    auto icon = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    icon->setSize(kIcon, kIcon);
    NBitmapCanvas::create(icon)->fillRect(0xff30c030u, { 0, 0, kIcon, kIcon });
    f.notifier->m_icon->setBitmap(icon);
    f.root->addChild(f.notifier);
    for (int i = 0; i < 2; ++i)
        f.texts[i] = NString::stringWithUTF8String(kTexts[i]);
    return true;
}

void showNotice(Fixture& f)
{
    auto style = NMutableDictionary::dictionary();
    style->setObject(NNumber::numberWithInt(1), NSTR("position"));
    style->setObject(NNumber::numberWithInt(12), NSTR("paddingLeft"));
    style->setObject(NColor::whiteColor(), NSTR("textColor"));
    f.notifier->m_label->setPlainText(f.texts[f.turn ^= 1]);
    f.notifier->setStyle(style);
    f.notifier->showFor(0.25f, 2, 0.25f);
    f.manager->flushMainThreadTransactions();
    f.manager->stepTransactions();
    f.notifier->layoutInRect({ 0, 0, 800, 600 }, 0);
    f.now += 1.0 / 60;
    f.manager->setNeedsRender();
    f.manager->frame();
    f.context->functions().Finish();
}

// The same picture without the engine: the label's text and the icon painted into a bitmap of its size.
struct Direct {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    PangoLayout* layout = nullptr;
    cairo_surface_t* icon = nullptr;
    int turn = 0;

    Direct(int width, int height)
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cr = cairo_create(surface);
        layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Helvetica Bold");
        pango_font_description_set_absolute_size(font, 16 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIcon, kIcon);
    }
    ~Direct()
    {
        cairo_surface_destroy(icon);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void paint()
    {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_surface(cr, icon, 10, 10);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        pango_layout_set_text(layout, kTexts[turn ^= 1], -1);
        cairo_move_to(cr, 10, 44);
        pango_cairo_show_layout(cr, layout);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
};

void BM_NotifierShowFor(benchmark::State& state)
{
    Fixture f;
    if (!setUp(f)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    showNotice(f);
    NRect frame = f.notifier->frame();
    Direct direct(int(frame.width), int(frame.height));
    for (auto _ : state)
        showNotice(f);
    double notice = secondsPerRun([&] { showNotice(f); }, 100);
    double painted = secondsPerRun([&] { direct.paint(); }, 100);
    state.counters["ratio"] = notice / painted;
    state.counters["notice_us"] = notice * 1e6;
    state.counters["direct_us"] = painted * 1e6;
    f.notifier = nullptr;
    f.root = nullptr;
    f.manager->shutdown();
    NMainThreadLoop::mainRunLoop()->runForInterval(0.001);
}
BENCHMARK(BM_NotifierShowFor)->Unit(benchmark::kMicrosecond);

} // namespace
