// zvtool ngl picking, sprite, route, frame and layer: the render manager's picking identifiers, a
// sprite's hit tests and conversions, event routing through a scene, the frame cycle and a layer's
// painting, each driven by commands on stdin over the recording back-end. Each line is answered as it
// is read; numbers print %g; a malformed line exits 2 naming it.
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolNGL.h"
#include "ZvTool.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLRenderersHolder.h"
#include "ngl/NGLSprite.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/testing/NGLRecordingBackend.h"

namespace {

using Words = std::vector<std::string>;

Words split(const std::string& line)
{
    Words words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// first is the index of the first number, which lets a name or button come before the numbers; the
// line must end right after count of them. Some callers pass a cut-down copy of the line instead.
bool numbers(const Words& words, size_t first, size_t count, std::vector<double>& values)
{
    if (words.size() != first + count)
        return false;
    values.clear();
    for (size_t i = first; i < words.size(); ++i) {
        double value = 0;
        if (!zvtool::parseDouble(words[i], -1e12, 1e12, value))
            return false;
        values.push_back(value);
    }
    return true;
}

// Expects the whole line to be an operation and a single 0 or 1. value is left alone on failure.
bool flag(const Words& words, bool& value)
{
    if (words.size() != 2 || (words[1] != "0" && words[1] != "1"))
        return false;
    value = words[1] == "1";
    return true;
}

// A render manager over the recording back-end on a clock of the script's own.
class Engine {
public:
    // The clock refers to this object, so an Engine must stay where it was built while the manager
    // lives. A change to now is what the manager sees the next time it asks for the time.
    Engine()
    {
        NGLRecordingStateManager::registerBackend();
        manager = NGLRenderManager::create(NGLContext::create(NGLContextParams()));
        manager->setClock([this] { return now; });
    }
    ~Engine() { manager->shutdown(); }

    // Runs the flush the requests posted, then applies it.
    void flush()
    {
        // Runs the main loop in short slices until no flush is scheduled. The deadline uses the
        // real clock, as now stands still in this loop, and a flush that never arrives costs about
        // 5 seconds instead of hanging the tool.
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        double deadline = NMonotonicSeconds() + 5;
        while (loop != nullptr && manager->isFlushScheduled() && NMonotonicSeconds() < deadline)
            loop->runForInterval(0.001);
        // Runs even when there was no loop or nothing to wait for, so transactions already
        // committed are applied in any case.
        manager->stepTransactions();
    }

    NSmartPtr<NGLRenderManager> manager;
    // The manager's time. It stands still until a "clock" line of the frame command sets it, which
    // makes frame times repeatable.
    double now = 1000;
};

// Reads stdin a line at a time; false from the handler ends the run with status 2.
int runLines(const char* command, const std::function<bool(const Words&)>& handle)
{
    // Blank lines are skipped, so handlers may read words[0] without a test. Output is flushed
    // before a malformed line is reported, which keeps the earlier answers ahead of the error.
    for (std::string line; std::getline(std::cin, line);) {
        Words words = split(line);
        if (words.empty())
            continue;
        bool ok = handle(words);
        std::fflush(stdout);
        if (!ok)
            return zvtool::usageError(std::string("ngl ") + command + ": malformed line: " + line);
    }
    return 0;
}

// ---- picking

int picking()
{
    Engine engine;
    // Keeps each object alive for the whole run. Its position plus one is the number by which
    // "pick" names it.
    std::vector<NSmartPtr<NGLSceneObject>> objects;
    return runLines("picking", [&](const Words& words) {
        const std::string& op = words[0];
        if (op == "alloc" && words.size() == 2) {
            uint64_t count = 0;
            // The limit is one above kLastPickingId, so a script can also ask for more identifiers
            // than the highest one.
            if (!zvtool::parseUnsigned(words[1], NGLRenderManager::kLastPickingId + 1, count))
                return false;
            // Each "alloc" line makes a new object, so two lines give two owners even for equal
            // counts.
            auto object = nMake<NGLSceneObject>();
            object->initWithRenderManager(engine.manager);
            objects.push_back(object);
            std::vector<uint32_t> ids;
            engine.manager->allocatePickingIds(object, uint32_t(count), ids);
            // Prints what came back, not what was asked for; with no identifiers the line is just
            // "ids".
            std::string text = "ids";
            for (uint32_t id : ids)
                text.append(" ").append(std::to_string(id));
            std::printf("%s\n", text.c_str());
            return true;
        }
        if (op == "release" && words.size() >= 2) {
            std::vector<uint32_t> ids;
            // All words are parsed before anything is released, so a malformed line releases
            // nothing.
            for (size_t i = 1; i < words.size(); ++i) {
                uint64_t id = 0;
                if (!zvtool::parseUnsigned(words[i], UINT32_MAX, id))
                    return false;
                ids.push_back(uint32_t(id));
            }
            engine.manager->releasePickingIds(ids);
            std::printf("released\n");
            return true;
        }
        if (op == "ranges" && words.size() == 1) {
            std::string text = "ranges";
            // A range prints as its first identifier and its length: 5:3 stands for 5, 6 and 7.
            for (const auto& range : engine.manager->freePickingIds())
                text.append(" ").append(std::to_string(range.first)).append(":").append(std::to_string(range.length));
            std::printf("%s\n", engine.manager->freePickingIds().empty() ? "ranges -" : text.c_str());
            return true;
        }
        if (op == "pick" && words.size() == 4) {
            // The three values are the red, green and blue bytes of a pixel, as a picking pass
            // would leave them.
            uint64_t rgb[3];
            for (int i = 0; i < 3; ++i) {
                if (!zvtool::parseUnsigned(words[1 + i], 255, rgb[i]))
                    return false;
            }
            // Applies pending requests first, so that the lookup works on the current state.
            engine.flush();
            uint32_t id = 0;
            NGLObject* found
                = engine.manager->objectForPickedPixel(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]), &id);
            std::string owner = "-";
            // Finds the owner by comparing addresses. "-" remains when the lookup found nothing or
            // an object this script did not make.
            for (size_t k = 0; k < objects.size(); ++k) {
                if (found != nullptr && objects[k].get() == found)
                    owner = std::to_string(k + 1);
            }
            std::printf("picked %u %s\n", id, owner.c_str());
            return true;
        }
        return false;
    });
}

// ---- sprite

NSmartPtr<NBitmap> maskFrom(const Words& words)
{
    static const std::map<std::string, int32_t> formats = { { "RGBA32", kNBitmapFormatRGBA32 },
        { "BGRA32", kNBitmapFormatBGRA32 }, { "RGB565", kNBitmapFormatRGB565 } };
    // The words are format, width, height and the pixels in hex. Any of them being wrong gives
    // null, which the caller turns into a malformed line.
    auto format = formats.find(words[1]);
    uint64_t width = 0, height = 0;
    std::string bytes;
    if (format == formats.end() || !zvtool::parseUnsigned(words[2], 4096, width)
        || !zvtool::parseUnsigned(words[3], 4096, height) || width == 0 || height == 0
        || !zvtool::parseHexBytes(words[4], bytes))
        return nullptr;
    int64_t bpp = NBitmapFormatBytesPerPixel(format->second);
    // The bytes must fill the bitmap exactly, with no padding between rows: 2 by 2 in RGB565 takes
    // 2 bytes a pixel, so 8 bytes or 16 hex digits. The limit of 4096 a side keeps this product
    // from overflowing.
    if (bytes.size() != width * height * uint64_t(bpp))
        return nullptr;
    auto mask = NBitmapGeneric::bitmapWithFormat(format->second);
    if (mask->setSize(int64_t(width), int64_t(height)) != 0)
        return nullptr;
    // The input rows follow each other directly, while rowAddress gives the bitmap's own spacing,
    // so rows are copied one at a time.
    for (uint64_t row = 0; row < height; ++row)
        std::copy_n(bytes.data() + row * width * bpp, width * bpp, mask->rowAddress(int64_t(row)));
    return mask;
}

int sprite()
{
    // One sprite lives through the whole script and is in no render tree, so its hit tests and
    // conversions depend only on what the lines set.
    Engine engine;
    auto sprite = nMake<NGLSprite>();
    sprite->initWithRenderManager(engine.manager);
    std::vector<NSmartPtr<NGLSprite>> children;
    auto point = [](const std::vector<double>& v) { return NPoint { v[0], v[1] }; };
    return runLines("sprite", [&](const Words& words) {
        const std::string& op = words[0];
        std::vector<double> v;
        bool on = false;
        if (op == "frame" && numbers(words, 1, 4, v)) {
            NRect frame { v[0], v[1], v[2], v[3] };
            sprite->setFrame(&frame);
        } else if (op == "alpha" && numbers(words, 1, 1, v)) {
            sprite->setAlpha(float(v[0]));
        } else if (op == "animating" && flag(words, on)) {
            // The animation runs from the current alpha to the same value, so the sprite has an
            // animation in place without its alpha changing. Turning it off cancels the
            // transactions under the alpha key.
            if (on) {
                float alpha = sprite->alpha();
                sprite->animateAlphaFrom(alpha, alpha, 1e6f, 0);
            } else {
                engine.manager->cancelTransactions(sprite, NGLSprite::kAlphaKey);
            }
        } else if (op == "scales" && numbers(words, 1, 2, v)) {
            // The content scale comes first on the line, then the image scale.
            sprite->setContentScale(float(v[0]));
            sprite->setImageScale(float(v[1]));
        } else if (op == "world" && numbers(words, 1, 16, v)) {
            // No tree is there to supply a world transform, so the script writes it itself:
            // sixteen numbers, passed on in the order of the line.
            float m[16];
            for (int i = 0; i < 16; ++i)
                m[i] = float(v[size_t(i)]);
            engine.manager->setPropertyNow(
                sprite, NGLTransformValue::create(NGLMatrix4::make(m)), NGLSprite::kWorldKey);
        } else if (op == "offset" && numbers(words, 1, 2, v)) {
            // Written directly under its key, like the world transform above.
            engine.manager->setPropertyNow(sprite, NGLNPointValue::create(point(v)), NGLSprite::kOffsetKey);
        } else if (op == "child" && words.size() == 1) {
            auto child = nMake<NGLSprite>();
            child->initWithRenderManager(engine.manager);
            children.push_back(child);
            sprite->addChild(child);
        } else if (op == "mask" && words.size() == 5) {
            NSmartPtr<NBitmap> mask = maskFrom(words);
            // Checked before the sprite is touched, so a malformed mask leaves the old one in
            // place.
            if (mask == nullptr)
                return false;
            sprite->setMaskBitmap(mask);
        } else if (op == "hit" && numbers(words, 1, 2, v)) {
            // Queries print and return from here on, skipping the flush at the end, because they
            // change nothing.
            NPoint at = point(v);
            std::printf("hit %d\n", int(sprite->containsPoint(&at)));
            return true;
        } else if (op == "towindow" && numbers(words, 1, 2, v)) {
            NPoint at = point(v);
            NPoint out = sprite->convertPointToWindow(&at);
            std::printf("window %g %g\n", out.x, out.y);
            return true;
        } else if (op == "fromwindow" && numbers(words, 1, 2, v)) {
            NPoint at = point(v);
            NPoint out = sprite->convertPointFromWindow(&at);
            std::printf("local %g %g\n", out.x, out.y);
            return true;
        } else if (op == "topixels" && numbers(words, 1, 2, v)) {
            NPoint at = point(v);
            NPoint out = sprite->convertPointFromWindowToPixels(&at);
            std::printf("pixels %g %g\n", out.x, out.y);
            return true;
        } else if (op == "windowframe" && words.size() == 1) {
            NRect r = sprite->windowFrame();
            std::printf("windowframe %g %g %g %g\n", r.x, r.y, r.width, r.height);
            return true;
        } else {
            return false;
        }
        // Settings apply at once on the render side.
        engine.flush();
        return true;
    });
}

// ---- route

enum class Mode { Consume, Pass, Default };

// Prints each handler call as it runs and then consumes, passes on or bubbles as its mode says.
template <class Base> class Routed final : public Base {
public:
    // The name is what the printed lines show, and the mode stays fixed for the object's life.
    Routed(std::string name, Mode mode)
        : m_name(std::move(name))
        , m_mode(mode)
    {
    }
    void mouseEvent(NGLMouseEvent* event) override
    {
        std::printf("mouse %s\n", m_name.c_str());
        // The qualified call goes straight to the base class. A plain virtual call would come back
        // to this override and never end.
        finish(event, [&] { Base::mouseEvent(event); });
    }
    void handleEvent(NGLHiLevelEvent* event) override
    {
        // Hover events are only printed. They skip finish, so the mode has no effect on them and
        // they do not bubble.
        if (queryInterfaceAs<NGLHoverEvent>(event) != nullptr) {
            std::printf("hover %s %u\n", m_name.c_str(), event->phase);
            return;
        }
        std::printf("event %s %s %u\n", m_name.c_str(), event->className(), event->phase);
        finish(event, [&] { Base::handleEvent(event); });
    }
    const std::string& name() const { return m_name; }

private:
    // Consume matches neither test and leaves the event as it is, which ends its way here. Pass
    // marks the event to go on, and Default leaves the decision to the base class handler.
    template <class Bubble> void finish(NGLEvent* event, Bubble bubble)
    {
        if (m_mode == Mode::Pass)
            event->passOn = 1;
        else if (m_mode == Mode::Default)
            bubble();
    }

    std::string m_name;
    Mode m_mode;
};

// Builds a scene of named trees and sprites and sends events into it. What is printed comes from
// the objects' own handlers and from the two manager callbacks, so the order of the lines shows
// the order of the calls.
class RouteScript {
public:
    RouteScript()
    {
        m_engine.manager->m_mouseCaptureReleasedCallbacks.add(this, &RouteScript::released);
        m_engine.manager->m_mouseOverChangedCallbacks.add(this, &RouteScript::overChanged);
        // Gives the manager a view large enough for the scripts, with points from 0 to 10000
        // inside it.
        NGLNotifierRenderer::setViewFrame(m_engine.manager->notifierRenderer(), { 0, 0, 10000, 10000 });
    }

    bool run(const Words& words);

private:
    void released() { std::printf("released\n"); }
    // Prints the old object's name and then the new one's, with "-" where there is none.
    void overChanged(NGLSceneObject* old, NGLSceneObject* now)
    {
        std::printf("over %s %s\n", nameOf(old).c_str(), nameOf(now).c_str());
    }
    std::string nameOf(NGLSceneObject* object)
    {
        // Looks an object up by address. Null matches no entry, because only created objects are
        // stored, and so comes out as "-".
        for (const auto& [name, stored] : m_objects) {
            if (stored.get() == object)
                return name;
        }
        return "-";
    }
    NGLSceneObject* find(const std::string& name)
    {
        // Unknown names give null, which callers have to test, since most of them treat it as a
        // malformed line.
        auto found = m_objects.find(name);
        return found != m_objects.end() ? found->second.get() : nullptr;
    }
    void dispatch(NGLEvent* event)
    {
        // The order matters: the flush applies what earlier lines changed, update brings the scene
        // up to date, and only then is the event sent. This command draws no frames, so without
        // the first two steps routing would work on old frames and visibility.
        m_engine.flush();
        m_engine.manager->update();
        m_engine.manager->dispatchEvent(event);
    }

    Engine m_engine;
    // Names are unique across trees and sprites, so find and nameOf are each other's inverse.
    std::map<std::string, NSmartPtr<NGLSceneObject>> m_objects;
};

bool RouteScript::run(const Words& words)
{
    const std::string& op = words[0];
    std::vector<double> v;
    if (op == "tree" && words.size() == 6 && numbers(words, 2, 4, v)) {
        // A second use of a name would replace the map entry while the first tree stayed with the
        // manager, leaving an object that prints as "-".
        if (m_objects.count(words[1]) != 0)
            return false;
        // Trees take the default mode, so an event that reaches one is printed and then handled as
        // the base class does.
        auto tree = nMake<Routed<NGLRenderTree>>(words[1], Mode::Default);
        tree->initWithRenderManager(m_engine.manager);
        NRect frame { v[0], v[1], v[2], v[3] };
        tree->setFrame(&frame);
        m_engine.manager->addRenderTree(tree);
        m_objects[words[1]] = tree;
        return true;
    }
    if (op == "sprite" && words.size() == 8) {
        static const std::map<std::string, Mode> modes
            = { { "consume", Mode::Consume }, { "pass", Mode::Pass }, { "default", Mode::Default } };
        auto mode = modes.find(words[7]);
        NGLSceneObject* parent = find(words[2]);
        // The copy runs from the parent's name to the height. The parent's name takes the place of
        // the operation, which numbers skips, so exactly the four frame values are read.
        Words frameWords(words.begin() + 2, words.begin() + 7);
        // All words are checked before the sprite is made, so a malformed line adds nothing to the
        // scene. The parent may be a tree or another sprite.
        if (mode == modes.end() || parent == nullptr || m_objects.count(words[1]) != 0 || !numbers(frameWords, 1, 4, v))
            return false;
        auto sprite = nMake<Routed<NGLSprite>>(words[1], mode->second);
        sprite->initWithRenderManager(m_engine.manager);
        NRect frame { v[0], v[1], v[2], v[3] };
        sprite->setFrame(&frame);
        parent->addChild(sprite);
        m_objects[words[1]] = sprite;
        return true;
    }
    // Both work one way: no line shows or enables an object again.
    if ((op == "hide" || op == "disable") && words.size() == 2) {
        NGLSceneObject* object = find(words[1]);
        if (object == nullptr)
            return false;
        if (op == "hide")
            object->setVisible(false);
        else
            object->applyEventsEnabled(false);
        return true;
    }
    if (op == "capture" && words.size() == 2) {
        // "-" passes null on purpose, to clear the object, while an unknown name is malformed.
        NGLSceneObject* object = words[1] == "-" ? nullptr : find(words[1]);
        if (object == nullptr && words[1] != "-")
            return false;
        m_engine.manager->setHoveredObject(object);
        return true;
    }
    // The three kinds share the form "op X Y" and differ only in the event they create.
    if ((op == "move" || op == "entered" || op == "exited") && numbers(words, 1, 2, v)) {
        if (op == "move")
            dispatch(NGLMouseEvent::createMove(v[0], v[1]));
        else if (op == "entered")
            dispatch(NGLMouseOverWindowEvent::createEntered(v[0], v[1]));
        else
            dispatch(NGLMouseOverWindowEvent::createExited(v[0], v[1]));
        return true;
    }
    if ((op == "press" || op == "release") && words.size() == 4) {
        uint64_t button = 0;
        // The coordinates start at word 2, after the button. Whether the button goes down or up
        // comes from the operation's name.
        if (!zvtool::parseUnsigned(words[1], 5, button) || !numbers(words, 2, 2, v))
            return false;
        dispatch(NGLMouseEvent::createButton(uint32_t(button), op == "press", v[0], v[1]));
        return true;
    }
    if (op == "gesture" && words.size() == 4) {
        uint64_t phase = 0;
        if (!zvtool::parseUnsigned(words[1], 2, phase) || !numbers(words, 2, 2, v))
            return false;
        // Only the phase and the point come from the line; the other arguments stay the same for
        // each gesture.
        dispatch(NGLPanEvent::create(uint32_t(phase), 1, v[0], v[1], 0, 0, 0, 0));
        return true;
    }
    return false;
}

int route()
{
    // A single script serves all lines, so objects and the hover state carry over from one to the
    // next.
    RouteScript script;
    return runLines("route", [&](const Words& words) { return script.run(words); });
}

// ---- frame

// Reports a change at its next N updates.
class BusyTree final : public NGLRenderTree {
public:
    void prepareChildren(NGLPrepareInfo* info) override
    {
        // The base class goes first and the flag is only ever set, never cleared, so a request for
        // another frame from the children is kept.
        NGLRenderTree::prepareChildren(info);
        if (busy > 0) {
            --busy;
            info->needsAnotherFrame = true;
        }
    }
    // Counts down by one at each update: 2 makes the next two updates ask for another frame, and
    // the third does not.
    uint64_t busy = 0;
};

int frameCommand()
{
    Engine engine;
    auto tree = nMake<BusyTree>();
    tree->initWithRenderManager(engine.manager);
    NRect frame { 0, 0, 100, 100 };
    tree->setFrame(&frame);
    engine.manager->addRenderTree(tree);
    // Applies the set-up now, so that it is not left pending when the script begins.
    engine.flush();
    float alpha = 1;
    return runLines("frame", [&](const Words& words) {
        const std::string& op = words[0];
        std::vector<double> v;
        bool on = false;
        if (op == "clock" && numbers(words, 1, 1, v)) {
            engine.now = v[0];
        } else if (op == "fps" && flag(words, on)) {
            engine.manager->setShowsFPS(on);
        } else if (op == "change" && words.size() == 1) {
            // Switches between 1 and 0.5, so each "change" line really alters the value. Both are
            // exact as floats, which makes the comparison dependable.
            alpha = alpha == 1 ? 0.5f : 1;
            tree->setAlpha(alpha);
        } else if (op == "busy" && words.size() == 2) {
            if (!zvtool::parseUnsigned(words[1], UINT32_MAX, tree->busy))
                return false;
        } else if (op == "continuous" && flag(words, on)) {
            engine.manager->setContinuousRendering(on);
        } else if (op == "shutdown" && words.size() == 1) {
            // The engine's destructor calls shutdown again at the end, so shutdown has to accept a
            // second call.
            engine.manager->shutdown();
        } else if (op == "frame" && words.size() == 1) {
            // What the main run loop would have committed before the display frame.
            NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
            // Only waits for the scheduled flush, as Engine::flush does, but leaves out its
            // stepTransactions call: applying the transactions is part of what frame() is being
            // watched for.
            double deadline = NMonotonicSeconds() + 5;
            while (loop != nullptr && engine.manager->isFlushScheduled() && NMonotonicSeconds() < deadline)
                loop->runForInterval(0.001);
            // Fetched anew for each frame and tested for null, because a "shutdown" line may have
            // come before.
            NGLNotifierRenderer* notifier = engine.manager->notifierRenderer();
            std::string before = notifier != nullptr ? notifier->fpsText() : "";
            bool drew = engine.manager->frame();
            // The text is printed only when this frame changed it, and ahead of the frame's own
            // line.
            if (notifier != nullptr && notifier->fpsText() != before)
                std::printf("fps %s\n", notifier->fpsText().c_str());
            std::printf("frame %d %g\n", int(drew), double(engine.manager->frameDelta()));
        } else {
            return false;
        }
        return true;
    });
}

// ---- layer

class CountingLayer final : public NGLLayer {
public:
    // Draws nothing and only counts, so the number of repaints can be read without looking at
    // pixels.
    void drawContent(const NRect*, NBitmapCanvas*) override { ++paints; }
    uint64_t paints = 0;
};

int layer()
{
    Engine engine;
    auto tree = nMake<NGLRenderTree>();
    tree->initWithRenderManager(engine.manager);
    NRect treeFrame { 0, 0, 1000, 1000 };
    tree->setFrame(&treeFrame);
    engine.manager->addRenderTree(tree);
    auto counting = nMake<CountingLayer>();
    counting->initWithRenderManager(engine.manager);
    tree->addChild(counting);
    // The tree and the layer are in place before the first line is read; the layer's frame is left
    // for the script to set.
    engine.flush();
    return runLines("layer", [&](const Words& words) {
        const std::string& op = words[0];
        std::vector<double> v;
        if (op == "frame" && numbers(words, 1, 4, v)) {
            // Settings are not flushed here. They wait for the next "step", so several of them can
            // be taken up by one frame.
            NRect frame { v[0], v[1], v[2], v[3] };
            counting->setFrame(&frame);
        } else if (op == "scale" && numbers(words, 1, 1, v)) {
            engine.manager->setContentScale(float(v[0]));
        } else if (op == "redraw" && words.size() == 1) {
            counting->setNeedsDisplay();
        } else if (op == "step" && words.size() == 1) {
            // Applies the settings, then forces a frame even if none was due. Whether the layer
            // repaints in it is left to the layer, and the count shows the outcome.
            engine.flush();
            engine.manager->setNeedsRender();
            engine.manager->frame();
            // Null as long as the layer has stored no bitmap, which prints as "-".
            NBitmap* bitmap = counting->storedBitmap();
            if (bitmap != nullptr)
                std::printf("bitmap %lld %lld\n", (long long)bitmap->size().width, (long long)bitmap->size().height);
            else
                std::printf("bitmap -\n");
            // The total since the start, not the paints of this step: the same number twice means
            // that nothing was repainted in between.
            std::printf("paints %llu\n", (unsigned long long)counting->paints);
        } else {
            return false;
        }
        return true;
    });
}

} // namespace

namespace zvtool::ngl {

// Any name not tested here runs the layer command, so the caller must have refused unknown names
// already.
int render(const std::string& sub)
{
    if (sub == "picking")
        return picking();
    if (sub == "sprite")
        return sprite();
    if (sub == "route")
        return route();
    if (sub == "frame")
        return frameCommand();
    return layer();
}

} // namespace zvtool::ngl
