// zvtool viewer render and viewer holder: the viewer's renderer headless on llvmpipe, driven line by line
// from stdin with its listeners printing as they fire; and the renderer holder from the class registry
// with layers that have only frames.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "../ngl/ToolNGLGLScene.h"
#include "CvShared/core/NClassFactory.h"
#include "ToolViewer.h"
#include "ZvTool.h"
#include "ngl/NGLEvent.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/widgets/NGLControl.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLToolbar.h"
#include "viewer/ZVGLViewRenderer.h"
#include "viewer/ZVGLViewRendererHolder.h"

namespace zvtool::viewer {

namespace {

using Words = zvtool::ngl::GLScene::Words;

// Room for every view the scripts ask for.
constexpr int32_t kSurface = 2048;

// Parses exactly `count` numbers from words[first] to the end of the line, so it checks the word
// count as well: `desktop 0 0 1920 1080` with first 1 and count 4 needs five words. On failure
// `out` may hold the numbers before the bad one, so it is to be read only after true.
bool numbers(const Words& words, size_t first, size_t count, double min, double max, std::vector<double>& out)
{
    out.clear();
    if (words.size() != first + count)
        return false;
    for (size_t i = first; i < words.size(); ++i) {
        double value = 0;
        if (!zvtool::parseDouble(words[i], min, max, value))
            return false;
        out.push_back(value);
    }
    return true;
}

// Drives one renderer that exists from the start but gets its context only with the first `view`
// line; until then only `view`, `desktop` and `layer` are accepted. Commands change or query the
// renderer, and the listeners print what it reports back. It is reference counted because the
// listener lists retain it, so finish() has to be called to break that cycle.
class RenderScript : public NObject {
    N_CLASS_NAME(RenderScript)
public:
    N_QUERY_INTERFACE(NObject)

    explicit RenderScript(double scale)
        : m_scale(scale)
        , m_renderer(nMake<ZVGLViewRenderer>())
    {
        m_renderer->cursorMovedListeners.add(this, &RenderScript::cursorMoved);
        m_renderer->mouseButtonListeners.add(this, &RenderScript::button);
        m_renderer->wheelRightListeners.add(this, &RenderScript::wheelRight);
        m_renderer->wheelLeftListeners.add(this, &RenderScript::wheelLeft);
        m_renderer->wheelUpListeners.add(this, &RenderScript::wheelUp);
        m_renderer->wheelDownListeners.add(this, &RenderScript::wheelDown);
        m_renderer->scaleChangedListeners.add(this, &RenderScript::scaleChanged);
    }
    // The listener lists retain their targets: the script leaves them before it goes.
    void finish()
    {
        // The four wheel lists share one type and can be walked together; the other three have
        // their own signatures and are cleared one by one.
        for (auto* list : { &m_renderer->wheelRightListeners, &m_renderer->wheelLeftListeners,
                 &m_renderer->wheelUpListeners, &m_renderer->wheelDownListeners })
            list->removeAll();
        m_renderer->cursorMovedListeners.removeAll();
        m_renderer->mouseButtonListeners.removeAll();
        m_renderer->scaleChangedListeners.removeAll();
        // Comes after the listeners are gone, so the teardown prints nothing. The renderer is then
        // released before the layers and frame buffers, and the context it drew with goes last.
        m_renderer->cleanup();
        m_renderer = nullptr;
        m_layers.clear();
        m_frameBuffers.clear();
        m_context = nullptr;
    }

    // Returns 0, 1 for a failure of the back-end or a file, or 2 for a malformed line or a command
    // given too early.
    int run(const Words& words);

private:
    // The casts match %lld on platforms where int64_t is a plain long.
    void cursorMoved(int64_t x, int64_t y) { std::printf("cursor %lld %lld\n", (long long)x, (long long)y); }
    // The last flag is not printed.
    void button(int64_t x, int64_t y, int32_t b, bool pressed, bool)
    {
        std::printf("button %lld %lld %d %d\n", (long long)x, (long long)y, b, pressed ? 1 : 0);
    }
    void wheel(const char* way, int64_t x, int64_t y, int32_t n)
    {
        std::printf("wheel %s %lld %lld %d\n", way, (long long)x, (long long)y, n);
    }
    void wheelRight(int64_t x, int64_t y, int32_t n) { wheel("right", x, y, n); }
    void wheelLeft(int64_t x, int64_t y, int32_t n) { wheel("left", x, y, n); }
    void wheelUp(int64_t x, int64_t y, int32_t n) { wheel("up", x, y, n); }
    void wheelDown(int64_t x, int64_t y, int32_t n) { wheel("down", x, y, n); }
    void scaleChanged(double value) { std::printf("scale %g\n", value); }

    int view(double width, double height);
    int layer(const Words& words);
    void flush();
    int snapshot(const std::string& path);
    int capture(int64_t width, int64_t height, const std::string& path);
    int overlay(const std::string& op, const Words& words);

    double m_scale;
    // Empty until a `view` line is accepted, which snapshot() uses to refuse a picture of nothing.
    NRect m_view {};
    NSmartPtr<ZVGLViewRenderer> m_renderer;
    NSmartPtr<NGLOpenGLContextEGL> m_context;
    // Never read back by a command; it holds a reference to each buffer for as long as the script
    // runs.
    std::vector<NSmartPtr<RFBFramebuffer>> m_frameBuffers;
    std::vector<NSmartPtr<ZVGLLayer>> m_layers;
    // Has no effect until a `clock` line installs it in the manager.
    double m_clock = 0;
};

// Makes the context once at the full surface size and reuses it, so a later `view` only changes
// the frame. Returns 1 without a context and 2 for a view that does not fit.
int RenderScript::view(double width, double height)
{
    if (m_context == nullptr) {
        NGLContextParams params;
        params.contentScale = float(m_scale);
        std::string error;
        m_context = NGLOpenGLContextEGL::create(params, kSurface, kSurface, &error);
        if (m_context == nullptr) {
            std::fprintf(stderr, "viewer: no OpenGL context: %s\n", error.c_str());
            return 1;
        }
        m_renderer->attach(m_context);
        m_renderer->setObserveMode(false);
    }
    // The limit counts pixels: at scale 2 a side may have 1024 points, and 1025 would need 2050
    // pixels. At 0.5 the largest number the command accepts, 4096, just fits. A refused view keeps
    // the previous one, but the context made above stays attached.
    if (width * m_scale > kSurface || height * m_scale > kSurface)
        return 2;
    m_view = { 0, 0, width, height };
    m_renderer->setViewFrame(0, 0, width, height, float(m_scale));
    return 0;
}

// Loads an image into a frame buffer of its own and adds a layer that shows it at the given place.
// It needs no context, so layers may be added before the first `view`.
int RenderScript::layer(const Words& words)
{
    std::vector<double> n;
    if (words.size() != 4 || !numbers(words, 2, 2, -100000, 100000, n))
        return 2;
    NSmartPtr<NBitmap> image = zvtool::ngl::readImage(words[1]);
    if (image == nullptr) {
        std::fprintf(stderr, "viewer: cannot read %s\n", words[1].c_str());
        return 1;
    }
    NIntSize size = image->size();
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    if (fb->setPhysicalSize(size.width, size.height) != 0)
        return 1;
    NIntRect rect { 0, 0, size.width, size.height };
    // The stride is given in pixels, not bytes: a row of 1024 bytes gives 256. This relies on four
    // bytes per pixel in the image.
    fb->putPixelsRGBAStride(image->data(), rect, int32_t(image->bytesPerRow() / 4));
    // The whole image is marked as changed and the buffer as valid before a layer is made over it,
    // so the first update covers every pixel.
    fb->addDirtyRect(rect);
    fb->setValid(true);
    auto glLayer = ZVGLFrameBufferLayer::create(fb);
    glLayer->setSourceRect(rect);
    // The frame has the size of the source rectangle, so the image is not stretched: 100 x 50
    // pixels at 10 20 give the frame 10, 20, 100, 50.
    glLayer->setFrame({ int64_t(n[0]), int64_t(n[1]), size.width, size.height });
    m_frameBuffers.push_back(fb);
    m_layers.push_back(glLayer);
    m_renderer->addLayer(glLayer);
    return 0;
}

// Hands over the changes queued by earlier lines, so that queries and events work with them. It
// does nothing while the renderer has no manager.
void RenderScript::flush()
{
    if (NGLRenderManager* manager = m_renderer->renderManager())
        manager->flushMainThreadTransactions();
}

// Reads back what the last `frame` line drew and renders nothing itself. Only the view's part of
// the larger surface is read, starting at its lower left corner: a view of 400 x 300 at scale 2
// gives 800 x 600 pixels.
int RenderScript::snapshot(const std::string& path)
{
    auto width = int32_t(m_view.width * m_scale), height = int32_t(m_view.height * m_scale);
    NGLRenderManager* manager = m_renderer->renderManager();
    if (width <= 0 || height <= 0 || manager == nullptr || manager->stateManager() == nullptr)
        return 2;
    std::vector<uint32_t> bottomUp(size_t(width) * size_t(height));
    manager->stateManager()->readPixels(0, 0, width, height, bottomUp.data(), 0);
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (bitmap->setSize(width, height) != 0)
        return 1;
    // Turns the picture over, as OpenGL delivers the bottom row first: of 600 rows, source row 599
    // becomes row 0.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(
            bitmap->rowAddress(row), bottomUp.data() + size_t(height - 1 - row) * size_t(width), size_t(width) * 4);
    return zvtool::ngl::writeBitmapPNG(bitmap, path) == 0 ? 0 : 1;
}

// Asks the renderer for a picture of its own making, unlike snapshot(), which reads the surface.
int RenderScript::capture(int64_t width, int64_t height, const std::string& path)
{
    flush();
    NSmartPtr<NBitmap> bitmap = m_renderer->captureScreenshot(width, height);
    // No bitmap is an answer and not a failure: it prints "capture -" and the script goes on.
    if (bitmap == nullptr) {
        std::printf("capture -\n");
        return 0;
    }
    // The size printed is that of the bitmap returned, which need not be the one asked for.
    NIntSize size = bitmap->size();
    std::printf("capture %lld %lld\n", (long long)size.width, (long long)size.height);
    return zvtool::ngl::writeBitmapPNG(bitmap, path) == 0 ? 0 : 1;
}

// Commands that work without a context are tried first, then the rest. A line that matches a name
// but not its word count or ranges ends at the final 2, like an unknown name.
int RenderScript::run(const Words& words)
{
    const std::string& op = words[0];
    std::vector<double> n;
    const bool attached = m_context != nullptr;
    if (op == "view" && numbers(words, 1, 2, 1, 4096, n))
        return view(n[0], n[1]);
    if (op == "desktop" && numbers(words, 1, 4, -100000, 100000, n)) {
        m_renderer->setDesktopRect(int64_t(n[0]), int64_t(n[1]), int64_t(n[2]), int64_t(n[3]));
        return 0;
    }
    // Matched by name alone, since layer() checks the rest of the line itself.
    if (op == "layer")
        return layer(words);
    // Everything below may use the render manager or the scroll renderer, so it has to wait until
    // a `view` line has made the context.
    if (!attached)
        return 2;
    if (op == "mode" && numbers(words, 1, 1, 0, 3, n)) {
        m_renderer->setZoomMode(int32_t(n[0]));
        return 0;
    }
    if (op == "zoomfit" && words.size() == 1) {
        // The fit is worked out by the renderer, so a view or desktop set on earlier lines has to
        // reach it first.
        flush();
        m_renderer->zoomTo(false, false, m_renderer->fitZoom());
        return 0;
    }
    if (op == "zoomone" && words.size() == 1) {
        m_renderer->zoomOneToOne(false);
        return 0;
    }
    if (op == "zoom" && numbers(words, 1, 1, 0.01, 100, n)) {
        m_renderer->setZoom(float(n[0]));
        return 0;
    }
    if (op == "cursor" && words.size() == 4 && numbers(words, 2, 2, 0, 1024, n)) {
        NSmartPtr<NBitmap> image = zvtool::ngl::readImage(words[1]);
        if (image == nullptr)
            return 1;
        m_renderer->setCursorBitmap(image, int64_t(n[0]), int64_t(n[1]));
        // Each new cursor image goes back to scale 1.
        m_renderer->setCursorScale(1);
        return 0;
    }
    if (op == "cursorpos" && numbers(words, 1, 2, -100000, 100000, n)) {
        m_renderer->setCursorPosition(int64_t(n[0]), int64_t(n[1]), false);
        return 0;
    }
    if (op == "frame" && words.size() == 1) {
        flush();
        std::printf("frame %d\n", m_renderer->renderFrame());
        return 0;
    }
    // Prints eleven values: the scroll renderer's frame (x, y, width, height), the content offset
    // (x, y), the zoom, the content's width and height, and the desktop's origin. The flush makes
    // the current values include earlier lines.
    if (op == "state" && words.size() == 1) {
        flush();
        ZVGLScrollRenderer* s = m_renderer->scrollRenderer();
        NRect f = s->currentFrame();
        NPoint o = s->currentContentOffset();
        NRect c = s->currentContentRect();
        NIntRect d = m_renderer->desktopRect();
        std::printf("state %g %g %g %g %g %g %g %g %g %lld %lld\n", f.x, f.y, f.width, f.height, o.x, o.y,
            double(s->currentZoomScale()), c.width, c.height, (long long)d.x, (long long)d.y);
        return 0;
    }
    // The remote side is in whole pixels, while `r2v` answers in fractional points, so a point
    // sent through both may come back slightly moved.
    if (op == "v2r" && numbers(words, 1, 2, -100000, 100000, n)) {
        flush();
        NIntPoint at = m_renderer->viewToRemote(n[0], n[1]);
        std::printf("remote %lld %lld\n", (long long)at.x, (long long)at.y);
        return 0;
    }
    if (op == "r2v" && numbers(words, 1, 2, -100000, 100000, n)) {
        flush();
        NPoint at = m_renderer->remoteToView(n[0], n[1]);
        std::printf("view %g %g\n", at.x, at.y);
        return 0;
    }
    if (op == "move" && numbers(words, 1, 2, -100000, 100000, n)) {
        flush();
        m_renderer->dispatchEvent(NGLMouseEvent::createMove(n[0], n[1]));
        return 0;
    }
    // One branch for both directions, told apart by the name. The button number comes before the
    // position: `press 1 10 20` presses button 1 at 10, 20.
    if ((op == "press" || op == "release") && numbers(words, 1, 3, -100000, 100000, n)) {
        flush();
        m_renderer->dispatchEvent(NGLMouseEvent::createButton(uint32_t(n[0]), op == "press", n[1], n[2]));
        return 0;
    }
    // The range given to numbers() suits coordinates, so the first value is limited to 0 to 2
    // separately before it becomes the event's phase.
    if (op == "twofinger" && numbers(words, 1, 5, -100000, 100000, n) && n[0] >= 0 && n[0] <= 2) {
        flush();
        auto pan = NGLPanEvent::create(uint32_t(n[0]), 2, n[1], n[2], n[3], n[4], 0, 0);
        // A two-finger pan reaches the scroll renderer whole, as the view's gesture recogniser hands it over.
        m_renderer->scrollRenderer()->handleEvent(pan);
        return 0;
    }
    // Only these five names reach overlay(), whose last branch relies on that.
    if (op == "clock" || op == "toolbar" || op == "recording" || op == "notice" || op == "status")
        return overlay(op, words);
    if (op == "snapshot" && words.size() == 2)
        return snapshot(words[1]);
    if (op == "capture" && words.size() == 4) {
        // Zero is accepted, so a script can see what the renderer makes of an empty size.
        int64_t width = 0, height = 0;
        if (!zvtool::parseInteger(words[1], 0, 8192, width) || !zvtool::parseInteger(words[2], 0, 8192, height))
            return 2;
        return capture(width, height, words[3]);
    }
    return 2;
}

// The scene's overlays from PNG files: `clock S` (the animation clock stands at S seconds from then on), `toolbar
// FILE|none`, `recording FILE 0|1`, `notice FILE` (the icon notice, held), `status FILE` (the status button shown).
int RenderScript::overlay(const std::string& op, const Words& words)
{
    std::vector<double> n;
    if (op == "clock") {
        if (!numbers(words, 1, 1, 0, 1e9, n))
            return 2;
        m_clock = n[0];
        // Until the first `clock` line the manager keeps the clock it had. The lambda reads
        // m_clock through a bare `this`, so finish() must clean up the renderer before the script
        // goes.
        m_renderer->renderManager()->setClock([this] { return m_clock; });
        return 0;
    }
    // Handled before any file is read, so "none" is not taken for a file name.
    if (op == "toolbar" && words.size() == 2 && words[1] == "none") {
        m_renderer->setToolbar(nullptr);
        return 0;
    }
    // Only `recording` has a flag after the file name. `toolbar none` has already returned.
    if (words.size() != (op == "recording" ? 3u : 2u))
        return 2;
    NSmartPtr<NBitmap> image = zvtool::ngl::readImage(words[1]);
    if (image == nullptr) {
        std::fprintf(stderr, "viewer: cannot read %s\n", words[1].c_str());
        return 1;
    }
    if (op == "toolbar") {
        // Each line makes a new toolbar and hands it to the renderer in place of the last one.
        NSmartPtr<ZVGLToolbar> toolbar;
        ZVGLToolbar::create(toolbar, m_renderer->renderManager());
        toolbar->setBitmap(image);
        m_renderer->setToolbar(toolbar);
    } else if (op == "recording") {
        // Checked before anything is set, so a bad flag leaves the recording image and its state
        // as they were. The file has been read by then, so an unreadable one gives 1 whatever the
        // flag says.
        if (words[2] != "0" && words[2] != "1")
            return 2;
        m_renderer->setRecordingImage(image);
        m_renderer->setRecordingActive(words[2] == "1");
    } else if (op == "notice") {
        m_renderer->showNotifier(image, nullptr, nullptr, 0, 1000, 0);
    } else {
        // What remains is `status`. The button belongs to the renderer, so it is changed in place
        // and not created.
        NGLButton* button = m_renderer->statusButton();
        button->setNormalImage(image, false);
        button->setVisible(true);
        // Comes after the image and the visibility, so that the layout which follows sees both.
        m_renderer->scrollRenderer()->markLayoutChanged(0x100);
    }
    return 0;
}

// Layers of the holder script: only frames.
class FrameLayer final : public ZVGLLayer {
    N_CLASS_NAME(FrameLayer)
public:
    N_QUERY_INTERFACE(ZVGLLayer)
    NSmartPtr<NGLSprite> spriteForRenderManager(NGLRenderManager*) override { return nullptr; }
    NSmartPtr<NGLSprite> sprite() override { return nullptr; }
    bool isValid() override { return true; }
    bool needsUpdate() override { return false; }
    void setFilter(int32_t) override { }
    void setUseAlpha(bool) override { }
};

// Tests how a holder spreads layers over its renderers. Listeners print each renderer or layer as
// it is added or removed, and `list` shows the result. Renderers are known by number and layers by
// the names in the script. valid() must be checked before run(), and finish() called at the end,
// since the listener lists retain the script.
class HolderScript : public NObject {
    N_CLASS_NAME(HolderScript)
public:
    N_QUERY_INTERFACE(NObject)

    HolderScript()
    {
        // Asks the registry for the interface alone and then looks for the concrete holder behind
        // it. When that query gives null, no listener is added and valid() is false.
        m_holder = NClassFactory::create<MZVPRenderer>();
        m_typed = queryInterfaceAs<ZVGLViewRendererHolder>(m_holder.get());
        if (m_typed != nullptr) {
            m_typed->rendererAddedListeners.add(this, &HolderScript::added);
            m_typed->layerAddedListeners.add(this, &HolderScript::layerAdded);
            m_typed->rendererRemovedListeners.add(this, &HolderScript::removed);
        }
    }
    void finish()
    {
        m_layers.clear();
        // Removes just this script's entries. It has to happen before m_holder is released, as
        // m_typed points into the same object and holds no reference.
        if (m_typed != nullptr) {
            m_typed->rendererAddedListeners.removeTarget(this);
            m_typed->layerAddedListeners.removeTarget(this);
            m_typed->rendererRemovedListeners.removeTarget(this);
        }
        m_holder = nullptr;
        m_typed = nullptr;
    }
    bool valid() const { return m_typed != nullptr; }
    int run(const Words& words);

private:
    // Gives -1 for a renderer that was never announced through added().
    int number(MZVPRenderer* renderer)
    {
        auto found = m_numbers.find(renderer);
        return found != m_numbers.end() ? found->second : -1;
    }
    void added(MZVPRenderer* renderer)
    {
        // Numbers run from 0 in order of announcement and are not reused: after 0 and 1, a new
        // renderer is 2 even if 0 has been removed. If a later renderer turns up at an old
        // address, its new number replaces the old one.
        m_numbers[renderer] = m_next++;
        std::printf("added %d\n", number(renderer));
    }
    void layerAdded() { std::printf("layer\n"); }
    // Leaves the entry in the map, so the number can still be printed here.
    void removed(MZVPRenderer* renderer) { std::printf("removed %d\n", number(renderer)); }

    NSmartPtr<MZVPRenderer> m_holder;
    // The same object as m_holder under its concrete type, and valid only while m_holder holds it.
    ZVGLViewRendererHolder* m_typed = nullptr;
    // The keys serve for identity only; they keep no renderer alive and are not followed.
    std::map<MZVPRenderer*, int> m_numbers;
    std::map<std::string, NSmartPtr<FrameLayer>> m_layers;
    int m_next = 0;
};

int HolderScript::run(const Words& words)
{
    const std::string& op = words[0];
    std::vector<double> n;
    if (op == "desktop" && words.size() == 2 && (words[1] == "0" || words[1] == "1")) {
        m_holder->setDesktopRenderer(words[1] == "1");
        return 0;
    }
    if (op == "rect" && numbers(words, 1, 4, -100000, 100000, n)) {
        m_holder->setDesktopRect(int64_t(n[0]), int64_t(n[1]), int64_t(n[2]), int64_t(n[3]));
        return 0;
    }
    // A name already in use makes the line malformed, so one name always stands for one layer.
    // After `remove` or `removeall` it may be used again.
    if (op == "add" && words.size() == 6 && m_layers.count(words[1]) == 0 && numbers(words, 2, 4, -100000, 100000, n)) {
        auto layer = nMake<FrameLayer>();
        layer->setFrame({ int64_t(n[0]), int64_t(n[1]), int64_t(n[2]), int64_t(n[3]) });
        m_layers[words[1]] = layer;
        m_holder->addLayer(layer);
        return 0;
    }
    if (op == "remove" && words.size() == 2 && m_layers.count(words[1]) != 0) {
        // The holder lets go of the layer while the map still has a reference; only then is the
        // name freed.
        m_holder->removeLayer(m_layers[words[1]]);
        m_layers.erase(words[1]);
        return 0;
    }
    if (op == "removeall" && words.size() == 1) {
        m_holder->removeAllLayers();
        m_layers.clear();
        return 0;
    }
    if (op == "context" && words.size() == 1) {
        std::printf("context %d\n", m_holder->context() != nullptr ? 1 : 0);
        return 0;
    }
    if (op == "status" && words.size() == 1) {
        std::printf("status %d\n", m_holder->contextStatus());
        return 0;
    }
    // Prints one line for each renderer: its number, its desktop rectangle and the names of its
    // layers, as in "renderer 0 0 0 800 600 a b".
    if (op == "list" && words.size() == 1) {
        NSmartPtr<NArray> renderers = m_typed->renderers();
        for (uint64_t i = 0; i < renderers->count(); ++i) {
            auto* renderer = queryInterfaceAs<MZVPRenderer>(renderers->rawObjectAtIndex(i));
            NIntRect d = renderer->desktopRect();
            std::string names;
            NSmartPtr<NArray> layers = renderer->layers();
            // The condition also covers a renderer that returns no array at all; its line then
            // ends after the rectangle.
            for (uint64_t j = 0; layers != nullptr && j < layers->count(); ++j) {
                // Layers do not know their script names, so each is found by comparing pointers.
                // The names come out in the renderer's order, not in that of the map.
                for (auto& [name, layer] : m_layers) {
                    if (layer.get() == layers->rawObjectAtIndex(j))
                        names += " " + name;
                }
            }
            std::printf("renderer %d %lld %lld %lld %lld%s\n", number(renderer), (long long)d.x, (long long)d.y,
                (long long)d.width, (long long)d.height, names.c_str());
        }
        return 0;
    }
    return 2;
}

// Feeds stdin to any script whose run() follows the 0, 1, 2 convention, and skips lines without
// words. It stops at the first status that is not 0; the end of the input gives 0. The caller
// still has to call finish().
template <class Script> int runLines(Script& script, const char* name)
{
    for (std::string line; std::getline(std::cin, line);) {
        Words words = zvtool::ngl::GLScene::split(line);
        if (words.empty())
            continue;
        int status = script.run(words);
        // Flushed before the status is looked at, so what a failing line printed is out ahead of
        // the error message, and a driving process gets each reply at once.
        std::fflush(stdout);
        if (status == 2)
            return zvtool::usageError(std::string("viewer ") + name + ": malformed line: " + line);
        if (status != 0)
            return status;
    }
    return 0;
}

} // namespace

int render(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax({ "--scale" }, {}, 1, 1);
    zvtool::Arguments words;
    double scale = 1;
    if (!zvtool::checkSyntax(arguments, syntax, &words) || !zvtool::doubleOption(arguments, "--scale", 1, 0.5, 4, scale))
        return zvtool::usageError("usage: viewer render [--scale S]");
    auto script = nMake<RenderScript>(scale);
    int status = runLines(*script, "render");
    // Called whatever the status, because the renderer's listener lists would otherwise keep the
    // script alive together with its context.
    script->finish();
    return status;
}

int holder(const zvtool::Arguments& arguments)
{
    // The only argument allowed is the subcommand itself.
    if (arguments.size() != 1)
        return zvtool::usageError("usage: viewer holder");
    auto script = nMake<HolderScript>();
    // finish() can be left out on this path, since the constructor adds listeners only when the
    // script is valid.
    if (!script->valid()) {
        std::fprintf(stderr, "viewer: no renderer holder registered\n");
        return 1;
    }
    int status = runLines(*script, "holder");
    script->finish();
    return status;
}

} // namespace zvtool::viewer
