// zvtool viewer overlay: the in-scene notices headless on the OpenGL back-end, in a view of 800 x 600 points.
// A script on stdin drives a clock, docks, dimmers, an alert, a notice, the reconnect screen and the toolbar,
// and draws frames; the main loop's pending work runs after every line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "../ngl/ToolNGLGLScene.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolViewer.h"
#include "ZvTool.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "tests/viewer/SolidBitmap.h"
#include "viewer/ZVGLAlert.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/ZVGLToolbar.h"

namespace {

using Words = zvtool::ngl::GLScene::Words;

// Layout and events use these points, while surfaces, viewports and read-backs use pixels, which
// are points times the scale: 1200 x 900 at 1.5.
constexpr double kViewWidth = 800, kViewHeight = 600;

using viewertest::solid;

// Puts the free text at the end of a line back together with single spaces, from words[from] on;
// with no words left it returns an empty string. For "notice 0 2 0.5 Saved file" and from = 4 the
// result is "Saved file".
std::string joined(const Words& words, size_t from)
{
    std::string text;
    for (size_t i = from; i < words.size(); ++i)
        text += (i > from ? " " : "") + words[i];
    return text;
}

// Keeps one context, render manager and root tree for the whole run, and makes each notice when a
// line first asks for it, then reuses it. Lines handled by run() mostly change state; only step()
// draws, and snapshot() reads back what was drawn. start() must have returned 0 before run() is
// called, since the commands use the manager unchecked.
class OverlayScript {
public:
    explicit OverlayScript(double scale)
        : m_scale(scale)
    {
    }
    ~OverlayScript()
    {
        // The sprites go first, then the tree that held them, and only then is the manager shut
        // down. The context outlives them all, because members are destroyed in reverse order of
        // declaration.
        m_docks.clear();
        m_dimmers.clear();
        m_alert = nullptr;
        m_notice = nullptr;
        m_reconnect = nullptr;
        m_toolbar = nullptr;
        m_root = nullptr;
        // The manager is still null when start() failed to make a context.
        if (m_manager != nullptr)
            m_manager->shutdown();
    }

    int start();
    // 0, 1 for a failure of the back-end or a file, 2 for a malformed line.
    int run(const Words& words);

    void answered(ZVGLAlert*, int32_t code) { std::printf("answer %d\n", code); }
    // Reads m_toolbar, which toolbar() fills in before it adds this handler.
    void visibility() { std::printf("visibility %d\n", m_toolbar->shown() ? 1 : 0); }

private:
    // The fraction is cut off. start(), step() and snapshot() all take their sizes from here, so
    // surface, viewport and read-back stay equal.
    int32_t pixelWidth() const { return int32_t(kViewWidth * m_scale); }
    int32_t pixelHeight() const { return int32_t(kViewHeight * m_scale); }
    // Hands the changes queued on the main thread to the manager first, then steps the
    // transactions. Commands that read a current frame or start a movement call this first, so
    // they see what earlier lines set.
    void flush()
    {
        m_manager->flushMainThreadTransactions();
        m_manager->stepTransactions();
    }
    void step();
    int snapshot(const std::string& path);
    void clickAt(NGLSprite* sprite);
    ZVGLAlert* alert();
    ZVGLToolbar* toolbar();

    double m_scale;
    // Set outright by the `clock` command and not added to: `clock 2.5` makes it 1002.5, and a
    // later `clock 1` takes it back to 1001.
    double m_clock = 1000;
    NSmartPtr<NGLOpenGLContextEGL> m_context;
    NSmartPtr<NGLRenderManager> m_manager;
    NSmartPtr<NGLRenderTree> m_root;
    // Keyed by the name the script gives, so a repeated name changes the same dock; m_dimmers
    // works the same way.
    std::map<std::string, NSmartPtr<ZVGLDock>> m_docks;
    std::map<std::string, NSmartPtr<ZVGLDimmer>> m_dimmers;
    NSmartPtr<ZVGLAlert> m_alert;
    NSmartPtr<ZVGLNotifier> m_notice;
    NSmartPtr<ZVGLReconnectScreen> m_reconnect;
    NSmartPtr<ZVGLToolbar> m_toolbar;
    // Where the script laid the toolbar out; the whole view until it says.
    NRect m_toolbarArea { 0, 0, kViewWidth, kViewHeight };
};

// Returns 0, or 1 when there is no context or no state manager to draw with.
int OverlayScript::start()
{
    NGLContextParams params;
    params.contentScale = float(m_scale);
    std::string error;
    m_context = NGLOpenGLContextEGL::create(params, pixelWidth(), pixelHeight(), &error);
    if (m_context == nullptr) {
        std::fprintf(stderr, "viewer: no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    m_manager = NGLRenderManager::create(m_context);
    // step() and snapshot() use the state manager without a check, so its absence has to end the
    // run here.
    if (m_manager->stateManager() == nullptr)
        return 1;
    // Time stands still between `clock` lines, which makes animations repeatable. The lambda holds
    // a bare `this`, so the manager must not ask for the time once the script is gone.
    m_manager->setClock([this] { return m_clock; });
    m_manager->setContentScale(float(m_scale));
    NRect view { 0, 0, kViewWidth, kViewHeight };
    NGLNotifierRenderer::setViewFrame(m_manager->notifierRenderer(), view);
    m_root = nMake<NGLRenderTree>();
    m_root->initWithRenderManager(m_manager);
    m_root->setFrame(&view);
    m_root->setClearColor(NColor::colorWithRGBA(40, 80, 120, 255));
    m_manager->addRenderTree(m_root);
    // The pointer rests in the top left corner, away from the notices.
    m_manager->dispatchEvent(NGLMouseEvent::createMove(5, 595));
    flush();
    return 0;
}

// Draws one frame in a fixed order: earlier changes are flushed, the existing overlays are laid
// out from them, the changes made by that layout are flushed, and then the frame is drawn.
void OverlayScript::step()
{
    flush();
    // The renderer's layout of the overlays it marked.
    NRect view { 0, 0, kViewWidth, kViewHeight };
    if (m_alert != nullptr)
        m_alert->layoutInRect(view, 0);
    if (m_notice != nullptr)
        m_notice->layoutInRect(view, 0);
    if (m_reconnect != nullptr)
        m_reconnect->layoutInRect(view);
    // Uses the area of the last `toolbar` line, not the view; otherwise each step would undo the
    // size the script chose.
    if (m_toolbar != nullptr)
        m_toolbar->layoutInRect(m_toolbarArea);
    // The layout above may have moved sprites; without this second flush the frame could show
    // their old places.
    m_manager->flushMainThreadTransactions();
    NGLStateManager* sm = m_manager->stateManager();
    // The viewport is in pixels, unlike the layout rectangles: 1600 x 1200 at scale 2.
    sm->setViewport(0, 0, pixelWidth(), pixelHeight());
    sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    sm->setDepthTest(false);
    // Asks for a frame explicitly, so a step does not depend on some sprite having changed.
    m_manager->setNeedsRender();
    m_manager->frame();
}

// Writes the pixels as the last step() left them; it draws nothing itself, so changes made since
// then are not in the picture.
int OverlayScript::snapshot(const std::string& path)
{
    int32_t width = pixelWidth(), height = pixelHeight();
    std::vector<uint32_t> bottomUp(size_t(width) * size_t(height));
    m_manager->stateManager()->readPixels(0, 0, width, height, bottomUp.data(), 0);
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (bitmap->setSize(width, height) != 0)
        return zvtool::resultError(-1);
    // OpenGL returns the bottom row first and the bitmap starts at the top. With 600 rows, row 0
    // takes source row 599 and row 599 takes source row 0. Copying row by row also respects the
    // bitmap's own row addresses.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(
            bitmap->rowAddress(row), bottomUp.data() + size_t(height - 1 - row) * size_t(width), size_t(width) * 4);
    return zvtool::ngl::writeBitmapPNG(bitmap, path);
}

// Presses and releases button 1 at the middle of the sprite, through the manager's dispatch as for
// a real pointer. A frame with x 300 and width 100 is clicked at x 350.
void OverlayScript::clickAt(NGLSprite* sprite)
{
    NRect f = sprite->windowFrame();
    double x = f.x + f.width / 2, y = f.y + f.height / 2;
    m_manager->dispatchEvent(NGLMouseEvent::createButton(1, true, x, y));
    m_manager->dispatchEvent(NGLMouseEvent::createButton(1, false, x, y));
}

// Makes the alert on first use. The answer handler is added only then, so showing the alert again
// does not print an answer twice. The pointer returned stays owned by m_alert.
ZVGLAlert* OverlayScript::alert()
{
    if (m_alert == nullptr) {
        ZVGLAlert::create(m_alert, m_manager);
        m_alert->m_answerHandlers.add(this, &OverlayScript::answered);
        m_root->addChild(m_alert);
    }
    return m_alert;
}

// Makes the toolbar on first use, with its handle as a separate child of the root. The flush lets
// the caller work with both at once.
ZVGLToolbar* OverlayScript::toolbar()
{
    if (m_toolbar == nullptr) {
        ZVGLToolbar::create(m_toolbar, m_manager);
        // The bitmap is sized in pixels and the image scale brings it back to points: 80 x 24
        // pixels at scale 2 still cover 40 x 12 points. The other solid bitmaps follow the same
        // rule.
        m_toolbar->handle()->setBitmap(solid(int64_t(40 * m_scale), int64_t(12 * m_scale), 0xffc0c0c0u));
        m_toolbar->handle()->setImageScale(float(m_scale));
        m_toolbar->m_visibilityChangedHandlers.add(this, &OverlayScript::visibility);
        m_root->addChild(m_toolbar);
        m_root->addChild(m_toolbar->handle());
        flush();
    }
    return m_toolbar;
}

// Each condition tests the command's name, word count, ranges and needed objects together, so a
// line that fails in any of these falls through to the final 2. The line must have at least one
// word.
int OverlayScript::run(const Words& words)
{
    const std::string& op = words[0];
    double a = 0, b = 0;
    if (op == "clock" && words.size() == 2 && zvtool::parseDouble(words[1], 0, 1e9, a)) {
        m_clock = 1000 + a;
        return 0;
    }
    if (op == "step" && words.size() == 1) {
        step();
        return 0;
    }
    // Every failure becomes 1, so that a file error cannot be taken for the 2 of a malformed line.
    if (op == "snapshot" && words.size() == 2)
        return snapshot(words[1]) == 0 ? 0 : 1;
    if (op == "dock" && words.size() == 4 && zvtool::parseDouble(words[2], 1, 1000, a)
        && zvtool::parseDouble(words[3], 1, 1000, b)) {
        // The reference points into the map, so create() fills the new entry in place.
        NSmartPtr<ZVGLDock>& dock = m_docks[words[1]];
        if (dock == nullptr) {
            ZVGLDock::create(dock, m_manager);
            m_root->addChild(dock);
        }
        dock->setBitmap(solid(int64_t(a * m_scale), int64_t(b * m_scale), 0xff00c0ffu));
        dock->setImageScale(float(m_scale));
        // Against the left edge and centred vertically: a dock of 60 x 200 gets the frame 0, 200,
        // 60, 200.
        NRect frame { 0, (kViewHeight - b) / 2, a, b };
        dock->setFrame(&frame);
        flush();
        return 0;
    }
    // The two-word form only asks. The count() test comes first because operator[] would add an
    // empty entry for an unknown name.
    if (op == "dock" && words.size() == 2 && m_docks.count(words[1]) != 0) {
        NPoint d = m_docks[words[1]]->displacement();
        std::printf("dock %.4f %.4f\n", d.x, d.y);
        return 0;
    }
    if (op == "pull" && words.size() == 4 && m_docks.count(words[1]) != 0 && zvtool::parseDouble(words[2], -1e6, 1e6, a)
        && zvtool::parseDouble(words[3], -1e6, 1e6, b)) {
        flush();
        std::printf("pull %d\n", m_docks[words[1]]->setTargetDisplacement({ a, b }) ? 1 : 0);
        return 0;
    }
    if (op == "dimmer" && (words.size() == 6 || (words.size() == 7 && words[6] == "reduced"))) {
        // All four channels are checked before the dimmer is looked up, so a bad value leaves no
        // empty entry in the map.
        std::vector<int64_t> c;
        for (size_t i = 2; i < 6; ++i) {
            int64_t value = 0;
            if (!zvtool::parseInteger(words[i], 0, 255, value))
                return 2;
            c.push_back(value);
        }
        NSmartPtr<ZVGLDimmer>& dimmer = m_dimmers[words[1]];
        if (dimmer == nullptr) {
            ZVGLDimmer::create(dimmer, m_manager);
            NRect frame { 0, 0, kViewWidth, kViewHeight };
            dimmer->setFrame(&frame);
            m_root->addChild(dimmer);
        }
        dimmer->setFillColor(NColor::colorWithRGBA(uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]), uint32_t(c[3])));
        flush();
        // Set after the flush, so the new colour has already been handed over when the flag
        // changes. A line without `reduced` clears it.
        dimmer->m_reducedOpacity = words.size() == 7;
        return 0;
    }
    if (op == "color" && words.size() == 2 && m_dimmers.count(words[1]) != 0) {
        std::array<float, 4> c = m_dimmers[words[1]]->drawnColor();
        std::printf("color %.4f %.4f %.4f %.4f\n", double(c[0]), double(c[1]), double(c[2]), double(c[3]));
        return 0;
    }
    if (op == "alert" && words.size() >= 4 && zvtool::parseDouble(words[1], -1e6, 1e6, a)) {
        auto style = NMutableDictionary::dictionary();
        NSmartPtr<NString> title = NString::stringWithUTF8String(words[2].c_str());
        // A title of "-" shows "Copy" with the yes button disabled. Any other title is a single
        // word, as the message starts at words[3].
        if (words[2] == "-") {
            title = NString::stringWithUTF8String("Copy");
            style->setObject(NNumber::numberWithBool(false), NSTR("yesButtonEnabled"));
        }
        alert()->show(NString::stringWithUTF8String(joined(words, 3).c_str()), title, style, a);
        return 0;
    }
    if (op == "answer" && words.size() == 2 && m_alert != nullptr && (words[1] == "yes" || words[1] == "close")) {
        clickAt(words[1] == "yes" ? m_alert->m_yesButton.get() : m_alert->m_closeButton.get());
        return 0;
    }
    if (op == "frame" && words.size() == 2 && m_alert != nullptr && (words[1] == "button" || words[1] == "alert")) {
        flush();
        NRect f = words[1] == "button" ? m_alert->m_yesButton->currentFrame() : m_alert->currentFrame();
        std::printf("frame %g %g %g %g\n", f.x, f.y, f.width, f.height);
        return 0;
    }
    if (op == "hover" && words.size() == 2 && m_alert != nullptr
        && (words[1] == "0" || words[1] == "1" || words[1] == "2")) {
        // Goes straight to the alert instead of through the manager's dispatch. The condition
        // admits just the strings 0, 1 and 2, so the digit arithmetic stays in that range.
        NRect f = m_alert->windowFrame();
        m_alert->handleEvent(NGLHoverEvent::create(uint32_t(words[1][0] - '0'), f.x + f.width / 2, f.y + f.height / 2));
        return 0;
    }
    if (op == "notice" && words.size() >= 5 && zvtool::parseDouble(words[1], 0, 1e6, a)
        && zvtool::parseDouble(words[2], 0, 1e6, b)) {
        // The third number is parsed before the notice is made, so a malformed line leaves nothing
        // behind. `notice 0 2 0.5 Saved file` ends in showFor(0, 2, 0.5).
        double out = 0;
        if (!zvtool::parseDouble(words[3], 0, 1e6, out))
            return 2;
        if (m_notice == nullptr) {
            ZVGLNotifier::create(m_notice, m_manager);
            m_notice->m_icon->setBitmap(solid(int64_t(24 * m_scale), int64_t(24 * m_scale), 0xff30c030u));
            m_notice->m_icon->setImageScale(float(m_scale));
            m_notice->setBackground(solid(int64_t(40 * m_scale), int64_t(40 * m_scale), 0xd0202020u));
            m_root->addChild(m_notice);
        }
        m_notice->m_label->setPlainText(NString::stringWithUTF8String(joined(words, 4).c_str()));
        m_notice->setStyle(NMutableDictionary::dictionary());
        m_notice->showFor(float(a), float(b), float(out));
        return 0;
    }
    // Later lines only change the text; no command hides the screen again.
    if (op == "reconnect" && words.size() >= 2) {
        if (m_reconnect == nullptr) {
            ZVGLReconnectScreen::create(m_reconnect, m_manager);
            m_reconnect->m_spinner->setBitmap(solid(int64_t(32 * m_scale), int64_t(32 * m_scale), 0xffffffffu));
            m_reconnect->m_spinner->setImageScale(float(m_scale));
            m_reconnect->m_spinner->setVisible(true);
            m_root->addChild(m_reconnect);
        }
        m_reconnect->m_label->setText(NString::stringWithUTF8String(joined(words, 1).c_str()));
        m_reconnect->setVisible(true);
        return 0;
    }
    if (op == "toolbar" && words.size() == 3 && zvtool::parseDouble(words[1], 0, 4096, a)
        && zvtool::parseDouble(words[2], 0, 4096, b)) {
        ZVGLToolbar* bar = toolbar();
        flush();
        // Remembered for step(), which repeats this layout before every frame.
        m_toolbarArea = { 0, 0, a, b };
        bar->layoutInRect(m_toolbarArea);
        return 0;
    }
    // This and the other toolbar and handle commands go through toolbar(), so any of them may come
    // first in a script.
    if (op == "toolbar-hide" && words.size() == 1) {
        toolbar()->hide(0.25f, 0);
        return 0;
    }
    if (op == "toolbar-show" && words.size() == 1) {
        toolbar()->show(0.25f);
        return 0;
    }
    if (op == "toolbar-pin" && words.size() == 1) {
        toolbar()->pin();
        return 0;
    }
    if (op == "handle-drag" && words.size() == 2 && zvtool::parseDouble(words[1], -1e6, 1e6, a)) {
        toolbar()->handle()->dragTo({ a, 0 });
        return 0;
    }
    if (op == "handle" && words.size() == 1) {
        flush();
        ZVGLToolbarHandler* handle = toolbar()->handle();
        std::printf("handle %g %g\n", handle->currentFrame().x, handle->position());
        return 0;
    }
    return 2;
}

} // namespace

namespace zvtool::viewer {

// Returns 0 at the end of the input, or stops at the first line that fails.
int overlay(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax({ "--scale" }, {}, 1, 1);
    zvtool::Arguments words;
    double scale = 1;
    if (!zvtool::checkSyntax(arguments, syntax, &words)
        || !zvtool::doubleOption(arguments, "--scale", 1, 0.5, 4, scale))
        return zvtool::usageError("usage: viewer overlay [--scale S]");
    // A local object, so its destructor takes the scene down on every return below, also when
    // start() fails.
    OverlayScript script(scale);
    if (int status = script.start(); status != 0)
        return status;
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    for (std::string line; std::getline(std::cin, line);) {
        Words lineWords = zvtool::ngl::GLScene::split(line);
        if (lineWords.empty())
            continue;
        int status = script.run(lineWords);
        if (status == 2)
            return zvtool::usageError("viewer overlay: malformed line: " + line);
        if (status != 0)
            return status;
        // Lets work deferred to the main loop finish before the next line is read, so whatever it
        // prints belongs to the line that caused it.
        loop->runForInterval(0.0005);
        // Output to a pipe is buffered in blocks; flushing per line lets a driving process read
        // the reply before it sends the next line.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace zvtool::viewer
