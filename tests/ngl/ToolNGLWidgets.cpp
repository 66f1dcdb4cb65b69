// zvtool ngl widgets [--scale S]: a headless scene of 400 x 300 points on the OpenGL back-end, driven by
// stdin lines: labels, buttons, page buttons, controls, sliders and sprites with recognizers, and the
// widget set (discrete and ticked sliders, bars, progress bars, combo boxes, views, scroll, page and
// rotate trees with sprites inside); input and the clock; queries and callbacks printed as they fire;
// snapshot writes the picture. Bad lines exit 2.
#include <cstdio>
#include <iostream>
#include <map>

#include "CvShared/core/NNumber.h"
#include "ToolNGL.h"
#include "ToolNGLGLScene.h"
#include "ZvTool.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/widgets/NGLCombobox.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLGestureRecognizers.h"
#include "ngl/widgets/NGLPageRenderTree.h"
#include "ngl/widgets/NGLRotateRenderTree.h"
#include "ngl/widgets/NGLScrollRenderTree.h"
#include "ngl/widgets/NGLSliders.h"
#include "ngl/widgets/NGLTextLabel.h"
#include "ngl/widgets/NGLView.h"

namespace zvtool::ngl {

namespace {

using Words = GLScene::Words;
constexpr double kWidth = 400, kHeight = 300;

// The numbers of words [from, from + count); with exact, nothing may follow them.
bool parseNumbers(const Words& w, size_t from, size_t count, bool exact, std::vector<double>& n)
{
    n.clear();
    if (w.size() < from + count || (exact && w.size() != from + count))
        return false;
    for (size_t i = from; i < from + count; ++i) {
        double v = 0;
        if (!parseDouble(w[i], -1e6, 1e6, v))
            return false;
        n.push_back(v);
    }
    return true;
}

NSmartPtr<NBitmap> solidImage(double width, double height, float scale, uint32_t color)
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    auto w = int64_t(std::max(1.0, width * double(scale))), h = int64_t(std::max(1.0, height * double(scale)));
    bitmap->lock();
    bitmap->setSize(w, h);
    NBitmapCanvas::create(bitmap)->fillRect(color, { 0, 0, w, h });
    bitmap->unlock();
    return bitmap;
}

// A sprite that takes touches and prints the gestures it receives.
class GestureSprite final : public NGLSprite {
public:
    explicit GestureSprite(std::string name)
        : m_name(std::move(name))
    {
    }
    // Takes the touches it is given, so that they stay bound to it for its recognizers.
    void touchesEvent(NGLMultiTouchEvent*) override { }
    void handleEvent(NGLHiLevelEvent* event) override
    {
        const char* n = m_name.c_str();
        if (auto* zoom = queryInterfaceAs<NGLZoomEvent>(event))
            std::printf("gesture %s zoom %u %.4f\n", n, zoom->phase, double(zoom->scale));
        else if (auto* pan = queryInterfaceAs<NGLPanEvent>(event))
            std::printf("gesture %s pan %u %g %g\n", n, pan->phase, pan->translation.x, pan->translation.y);
        else if (auto* tap = queryInterfaceAs<NGLTapEvent>(event))
            std::printf("gesture %s tap %llu %llu\n", n, (unsigned long long)tap->touchCount,
                (unsigned long long)tap->tapCount);
        else if (auto* press = queryInterfaceAs<NGLLongPressEvent>(event))
            std::printf("gesture %s longpress %u %llu\n", n, press->phase, (unsigned long long)press->touchCount);
    }

private:
    std::string m_name;
};

class WidgetScene : public NObject {
public:
    WidgetScene(NGLRenderManager* manager, float scale)
        : m_manager(manager)
        , m_scale(scale)
    {
        m_root = nMake<NGLRenderTree>();
        m_root->initWithRenderManager(manager);
        NRect frame { 0, 0, kWidth, kHeight };
        m_root->setFrame(&frame);
        manager->addRenderTree(m_root);
        NGLNotifierRenderer* notifier = manager->notifierRenderer();
        notifier->setFrame(&frame);
    }

    bool apply(const Words& w);
    // The widget set beyond the controls: sliders, bars, trees, views and combo boxes.
    bool applyWidgetSet(const Words& w);
    void step()
    {
        m_manager->flushMainThreadTransactions();
        m_manager->stepTransactions();
        m_manager->update();
    }

private:
    std::string nameOf(NGLControl* control) const
    {
        for (const auto& [name, object] : m_objects)
            if (object.get() == control)
                return name;
        return "?";
    }
    void print(const char* what, NGLControl* c) { std::printf("%s %s\n", what, nameOf(c).c_str()); }
    void press(NGLControl* c) { print("press", c); }
    void inside(NGLControl* c) { print("inside", c); }
    void outside(NGLControl* c) { print("outside", c); }
    void click(NGLControl* c) { print("click", c); }
    void doubleTap(NGLControl* c) { print("doubletap", c); }
    void changing(NGLControl* c)
    {
        std::printf("changing %s %.4f\n", nameOf(c).c_str(), double(queryInterfaceAs<NGLSlider>(c)->value()));
    }
    void changed(NGLControl* c)
    {
        std::printf("changed %s %.4f\n", nameOf(c).c_str(), double(queryInterfaceAs<NGLSlider>(c)->value()));
    }
    void watch(NGLControl* c)
    {
        c->m_pressHandlers.add(this, &WidgetScene::press);
        c->m_releaseInsideHandlers.add(this, &WidgetScene::inside);
        c->m_releaseOutsideHandlers.add(this, &WidgetScene::outside);
        if (auto* b = queryInterfaceAs<NGLButton>(c)) {
            b->m_clickHandlers.add(this, &WidgetScene::click);
            b->m_doubleTapHandlers.add(this, &WidgetScene::doubleTap);
        }
        if (auto* s = queryInterfaceAs<NGLSlider>(c)) {
            s->m_valueChangingHandlers.add(this, &WidgetScene::changing);
            s->m_valueChangedHandlers.add(this, &WidgetScene::changed);
        }
    }
    template <class T> T* find(const std::string& name) const
    {
        auto it = m_objects.find(name);
        return it != m_objects.end() ? queryInterfaceAs<T>(it->second.get()) : nullptr;
    }
    void place(NGLSceneObject* object, const std::string& name, const NRect& frame)
    {
        if (auto* sprite = queryInterfaceAs<NGLSprite>(object))
            sprite->setFrame(&frame);
        m_root->addChild(object);
        m_objects[name] = object;
        if (auto* control = queryInterfaceAs<NGLControl>(object))
            watch(control);
    }
    static std::string rest(const Words& w, size_t from)
    {
        std::string text;
        for (size_t i = from; i < w.size(); ++i)
            text += (i > from ? " " : "") + w[i];
        return text;
    }
    void dispatchTouches()
    {
        auto array = nMake<NMutableArray>();
        for (auto& [id, touch] : m_touches)
            array->addObject(touch);
        m_manager->dispatchEvent(NGLMultiTouchEvent::createWithTouches(array));
        std::erase_if(m_touches, [](const auto& entry) { return entry.second->phase == NGLTouch::Ended; });
    }

    NSmartPtr<NGLRenderManager> m_manager;
    float m_scale;
    NSmartPtr<NGLRenderTree> m_root;
    std::map<std::string, NSmartPtr<NGLSceneObject>> m_objects;
    std::map<std::string, NSmartPtr<NGLGestureRecognizer>> m_recognizers;
    std::map<int64_t, NSmartPtr<NGLTouch>> m_touches;
};

bool WidgetScene::apply(const Words& w)
{
    const std::string& op = w[0];
    std::vector<double> n;
    auto numbers = [&](size_t from, size_t count) { return parseNumbers(w, from, count, false, n); };
    auto frameOf = [&] { return NRect { n[0], n[1], n[2], n[3] }; };
    if ((op == "label" || op == "button" || op == "control" || op == "sprite") && w.size() == 6 && numbers(2, 4)) {
        if (op == "label") {
            NSmartPtr<NGLTextLabel> label;
            NGLTextLabel::create(label, m_manager);
            place(label, w[1], frameOf());
        } else if (op == "button") {
            NSmartPtr<NGLButton> button;
            NGLButton::create(button, m_manager);
            const uint32_t colors[4] = { 0xff808080, 0xff404040, 0xffc0c0c0, 0xffa0a0a0 };
            button->setNormalImage(solidImage(n[2], n[3], m_scale, colors[0]), false);
            button->setPushedImage(solidImage(n[2], n[3], m_scale, colors[1]), false);
            button->setDisabledImage(solidImage(n[2], n[3], m_scale, colors[2]), false);
            button->setHoveredImage(solidImage(n[2], n[3], m_scale, colors[3]), false);
            button->setNormalImage(solidImage(n[2], n[3], m_scale, 0xff0000c0), true);
            place(button, w[1], frameOf());
        } else if (op == "control") {
            auto control = nMake<NGLControl>();
            control->initWithRenderManager(m_manager);
            place(control, w[1], frameOf());
        } else {
            auto sprite = nMake<GestureSprite>(w[1]);
            sprite->initWithRenderManager(m_manager);
            place(sprite, w[1], frameOf());
        }
        return true;
    }
    if (op == "pagebutton" && w.size() == 7 && numbers(2, 5)) {
        auto button = nMake<NGLPageButton>();
        button->initWithRenderManager(m_manager);
        button->setNormalImage(solidImage(n[2], n[3], m_scale, 0xff808080), false);
        button->setHitDiameter(n[4]);
        place(button, w[1], frameOf());
        return true;
    }
    if (op == "slider" && w.size() == 8 && numbers(2, 6)) {
        NSmartPtr<NGLSlider> slider;
        NGLSlider::create(slider, m_manager);
        slider->setBitmap(solidImage(n[2], n[3], m_scale, 0xff606060));
        slider->knob()->setNormalImage(solidImage(n[4], n[5], m_scale, 0xffe0e0e0), false);
        slider->knob()->setPushedImage(solidImage(n[4], n[5], m_scale, 0xffffffff), false);
        place(slider, w[1], frameOf());
        return true;
    }
    if (op == "pan" || op == "tap" || op == "longpress" || op == "pinch") {
        auto* sprite = w.size() >= 2 ? find<GestureSprite>(w[1]) : nullptr;
        if (sprite == nullptr)
            return false;
        NSmartPtr<NGLGestureRecognizer> recognizer;
        size_t need = op == "pinch" ? 2 : op == "tap" ? 6 : 4;
        if (w.size() != need || (need > 2 && !numbers(2, need - 2)))
            return false;
        if (op == "pinch") {
            recognizer = nMake<NGLPinchRecognizer>();
        } else {
            NSmartPtr<NGLTouchCountedRecognizer> counted;
            if (op == "pan")
                counted = nMake<NGLPanRecognizer>();
            else if (op == "longpress")
                counted = nMake<NGLLongPressRecognizer>();
            else {
                auto tap = nMake<NGLTapRecognizer>();
                tap->requiredTaps = int32_t(n[2]);
                tap->mode = uint32_t(n[3]);
                counted = tap;
            }
            counted->minimumTouches = int32_t(n[0]);
            counted->maximumTouches = int32_t(n[1]);
            recognizer = counted;
        }
        recognizer->initWithRenderManager(m_manager);
        sprite->addGestureRecognizer(recognizer);
        m_recognizers[w[1] + op] = recognizer;
        return true;
    }
    if (op == "text" || (op == "tooltip" && w.size() > 1)) {
        if (w.size() < 2)
            return false;
        auto text = NString::stringWithUTF8String(rest(w, 2).c_str());
        if (op == "text") {
            auto* label = find<NGLTextLabel>(w[1]);
            if (label == nullptr)
                return false;
            label->setText(text);
        } else {
            auto* control = find<NGLControl>(w[1]);
            if (control == nullptr)
                return false;
            control->setTooltip(text);
        }
        return true;
    }
    if (op == "font" && w.size() == 4 && numbers(3, 1)) {
        auto* label = find<NGLTextLabel>(w[1]);
        auto font = NFont::fontWithName(NString::stringWithUTF8String(w[2].c_str()), float(n[0]));
        if (label == nullptr || font == nullptr)
            return false;
        label->setFont(font);
        return true;
    }
    if ((op == "enabled" || op == "togglemode" || op == "inverted" || op == "value") && w.size() == 3
        && numbers(2, 1)) {
        if (op == "enabled") {
            auto* control = find<NGLControl>(w[1]);
            if (control == nullptr)
                return false;
            control->setEnabled(n[0] != 0);
        } else if (op == "togglemode") {
            auto* button = find<NGLButton>(w[1]);
            if (button == nullptr)
                return false;
            button->setToggleMode(n[0] != 0);
        } else {
            auto* slider = find<NGLSlider>(w[1]);
            if (slider == nullptr)
                return false;
            if (op == "inverted")
                slider->setInverted(n[0] != 0);
            else
                slider->setValue(float(n[0]));
        }
        return true;
    }
    if ((op == "move" || op == "press" || op == "release") && w.size() == 3 && numbers(1, 2)) {
        step();
        if (op == "move")
            m_manager->dispatchEvent(NGLMouseEvent::createMove(n[0], n[1]));
        else
            m_manager->dispatchEvent(NGLMouseEvent::createButton(1, op == "press", n[0], n[1]));
        return true;
    }
    if (op == "touch" && w.size() == 5 && numbers(1, 4)) {
        auto id = int64_t(n[0]);
        auto phase = uint32_t(n[1]);
        if (phase == 0) {
            m_touches[id] = NGLTouch::create(0, n[2], n[3]);
            return true;
        }
        auto it = m_touches.find(id);
        if (it == m_touches.end() || phase > 2)
            return false;
        it->second->moveTo(n[2], n[3]);
        it->second->phase = phase;
        return true;
    }
    if (op == "touches" && w.size() == 1) {
        step();
        dispatchTouches();
        return true;
    }
    if (op == "step" && w.size() == 1) {
        step();
        m_manager->setNeedsRender();
        m_manager->frame();
        return true;
    }
    if (op == "size" && w.size() == 2) {
        auto* label = find<NGLTextLabel>(w[1]);
        if (label == nullptr)
            return false;
        NSize size = label->currentTextSize();
        std::printf("size %g %g\n", size.width, size.height);
        return true;
    }
    if (op == "value" && w.size() == 2) {
        auto* slider = find<NGLSlider>(w[1]);
        if (slider == nullptr)
            return false;
        std::printf("value %.4f\n", double(slider->value()));
        return true;
    }
    if (op == "state" && w.size() == 2) {
        auto* button = find<NGLButton>(w[1]);
        if (button == nullptr)
            return false;
        std::printf("state %d %d %d\n", int(button->isPushed()), int(button->isSelected()), int(button->isHovered()));
        return true;
    }
    if (op == "knob" && w.size() == 2) {
        auto* slider = find<NGLSlider>(w[1]);
        if (slider == nullptr)
            return false;
        NRect k = slider->knob()->currentFrame();
        std::printf("knob %g %g %g %g\n", k.x, k.y, k.width, k.height);
        return true;
    }
    if (applyWidgetSet(w))
        return true;
    if (op == "tooltip" && w.size() == 1) {
        NGLNotifierRenderer* notifier = m_manager->notifierRenderer();
        NGLTextLabel* label = notifier->tooltipLabel();
        NGLControl* control = notifier->tooltipControl();
        std::printf("tooltip %s %.2f\n", control != nullptr ? nameOf(control).c_str() : "-",
            label != nullptr ? double(label->storedAlpha()) : 0.0);
        return true;
    }
    return false;
}

bool WidgetScene::applyWidgetSet(const Words& w)
{
    const std::string& op = w[0];
    std::vector<double> n;
    auto numbers = [&](size_t from, size_t count) { return parseNumbers(w, from, count, true, n); };
    auto frameOf = [&] { return NRect { n[0], n[1], n[2], n[3] }; };
    auto flag = [&](double v) { return v == 0 || v == 1; };
    if ((op == "discrete" || op == "ticked") && numbers(2, 7)) {
        NSmartPtr<NGLDiscreteSlider> slider;
        if (op == "ticked") {
            NSmartPtr<NGLTickedSlider> ticked;
            NGLTickedSlider::create(ticked, m_manager);
            slider = ticked;
        } else {
            NGLDiscreteSlider::create(slider, m_manager);
        }
        slider->setBitmap(solidImage(n[2], 6, m_scale, 0xff606060));
        slider->knob()->setNormalImage(solidImage(n[4], n[5], m_scale, 0xffe0e0e0), false);
        slider->setNumberOfPositions(int32_t(n[6]));
        place(slider, w[1], frameOf());
        return true;
    }
    if ((op == "index" || op == "while" || op == "end") && w.size() == 3 && numbers(2, 1)) {
        auto* slider = find<NGLDiscreteSlider>(w[1]);
        if (slider == nullptr)
            return false;
        if (op == "index")
            slider->setSelectedIndex(int32_t(n[0]));
        else if (op == "while")
            slider->setValueWhileDragging(float(n[0]));
        else
            slider->setValueAtEnd(float(n[0]));
        return true;
    }
    if (op == "index" && w.size() == 2) {
        auto* slider = find<NGLDiscreteSlider>(w[1]);
        if (slider == nullptr)
            return false;
        std::printf("index %d\n", slider->selectedIndex());
        return true;
    }
    if (op == "progressbar" && numbers(2, 5) && n[4] >= 1) {
        NSmartPtr<NGLProgressBar> bar;
        NGLProgressBar::create(bar, m_manager);
        auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
        auto tw = int64_t(n[4]), th = int64_t(std::max(1.0, n[3] * double(m_scale)));
        bitmap->lock();
        bitmap->setSize(tw, th);
        // Filled band on the left of the centre, empty band on the right, caps at the ends.
        NBitmapCanvas::create(bitmap)->fillRect(0xff2060c0, { 0, 0, tw / 2, th });
        NBitmapCanvas::create(bitmap)->fillRect(0xffc0c0c0, { tw / 2, 0, tw - tw / 2, th });
        NBitmapCanvas::create(bitmap)->fillRect(0xff404040, { 0, 0, std::max<int64_t>(1, tw / 5), th });
        NBitmapCanvas::create(bitmap)->fillRect(0xff404040, { tw - std::max<int64_t>(1, tw / 5), 0, tw / 5, th });
        bitmap->unlock();
        bar->setBitmap(bitmap);
        place(bar, w[1], frameOf());
        return true;
    }
    if ((op == "progress" || op == "reversed") && numbers(2, 1)) {
        auto* bar = find<NGLProgressBar>(w[1]);
        if (bar == nullptr || (op == "reversed" && !flag(n[0])))
            return false;
        if (op == "progress")
            bar->setProgress(float(n[0]));
        else
            bar->setReversed(n[0] != 0);
        return true;
    }
    if (op == "mesh" && w.size() == 2) {
        auto* bar = find<NGLProgressBar>(w[1]);
        if (bar == nullptr || bar->barModel() == nullptr)
            return false;
        step();
        const float* v = bar->barModel()->vertices();
        std::printf("mesh");
        for (int i = 0; i < 8; ++i)
            std::printf(" %g", double(v[i * 5]));
        std::printf("\n");
        return true;
    }
    if (op == "bar" && numbers(2, 4)) {
        auto bar = nMake<NGLBar>();
        bar->initWithRenderManager(m_manager);
        auto bitmap = solidImage(20, n[3], m_scale, 0xff30a030);
        bitmap->lock();
        auto edge = int64_t(std::max(1.0, 4 * double(m_scale)));
        NBitmapCanvas::create(bitmap)->fillRect(0xff105010, { 0, 0, edge, bitmap->size().height });
        NBitmapCanvas::create(bitmap)->fillRect(
            0xff105010, { bitmap->size().width - edge, 0, edge, bitmap->size().height });
        bitmap->unlock();
        bar->setBitmap(bitmap);
        bar->setLeftCapWidth(4);
        bar->setRightCapWidth(4);
        bar->setTextureSplit(0.2f, 0.4f, 0.6f, 0.8f);
        place(bar, w[1], frameOf());
        return true;
    }
    if (op == "combo" && w.size() >= 7) {
        std::vector<double> frame;
        for (size_t i = 2; i < 6; ++i) {
            double v = 0;
            if (!parseDouble(w[i], -1e6, 1e6, v))
                return false;
            frame.push_back(v);
        }
        NSmartPtr<NGLCombobox> combo;
        NGLCombobox::create(combo, m_manager);
        combo->setNormalImage(solidImage(30, frame[3], m_scale, 0xffd0d0d0), false);
        auto items = NMutableArray::array();
        for (size_t i = 6; i < w.size(); ++i)
            items->addObject(NString::stringWithUTF8String(w[i].c_str()));
        combo->setItems(items);
        place(combo, w[1], { frame[0], frame[1], frame[2], frame[3] });
        return true;
    }
    if (op == "open" && numbers(2, 1) && flag(n[0])) {
        auto* combo = find<NGLCombobox>(w[1]);
        if (combo == nullptr)
            return false;
        combo->setOpen(n[0] != 0);
        return true;
    }
    if (op == "rotatetree" && numbers(2, 4)) {
        auto tree = nMake<NGLRotateRenderTree>();
        tree->initWithRenderManager(m_manager);
        place(tree, w[1], frameOf());
        return true;
    }
    if ((op == "tilt" || op == "rotation") && numbers(2, 1)) {
        auto* tree = find<NGLRotateRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        if (op == "tilt")
            tree->setTilt(float(n[0]));
        else
            tree->setRotation(float(n[0]));
        return true;
    }
    if (op == "angles" && w.size() == 2) {
        auto* tree = find<NGLRotateRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        step();
        std::printf("angles %g %g\n", double(tree->tiltNow()), double(tree->rotationNow()));
        return true;
    }
    if (op == "view" && numbers(2, 4)) {
        NSmartPtr<NGLView> view;
        NGLView::create(view, m_manager);
        view->m_backgroundColor = NColor::colorWithRGBA(200, 40, 40, 255);
        place(view, w[1], frameOf());
        return true;
    }
    if ((op == "display" || op == "viewbitmap") && w.size() == 2) {
        auto* view = find<NGLView>(w[1]);
        if (view == nullptr)
            return false;
        if (op == "display") {
            view->setNeedsDisplay();
            return true;
        }
        step();
        step();
        NGLTexture* texture = view->texture();
        if (texture == nullptr)
            std::printf("viewbitmap -\n");
        else
            std::printf("viewbitmap %lld %lld\n", (long long)texture->size().width, (long long)texture->size().height);
        return true;
    }
    if (op == "scrolltree" && numbers(2, 6)) {
        auto tree = nMake<NGLScrollRenderTree>();
        tree->initWithRenderManager(m_manager);
        place(tree, w[1], frameOf());
        tree->setContentRect({ 0, 0, n[4], n[5] });
        tree->setContentOffset({ n[4] / 2, n[5] / 2 });
        return true;
    }
    if (op == "treesprite" && w.size() == 7 && numbers(3, 4)) {
        auto* tree = find<NGLScrollRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        NSmartPtr<NGLSprite> sprite;
        NGLSprite::create(sprite, m_manager);
        sprite->setBitmap(solidImage(n[2], n[3], m_scale, 0xffe08020));
        NRect frame = frameOf();
        sprite->setFrame(&frame);
        tree->addChild(sprite);
        m_objects[w[2]] = sprite;
        return true;
    }
    if (op == "pagetree" && numbers(2, 5)) {
        auto tree = nMake<NGLPageRenderTree>();
        tree->initWithRenderManager(m_manager);
        place(tree, w[1], frameOf());
        tree->setContentRect({ 0, 0, n[4], n[3] });
        tree->setPageButtonImage(solidImage(10, 10, m_scale, 0xff808080), 0, false);
        tree->setPageButtonImage(solidImage(10, 10, m_scale, 0xffffffff), 0, true);
        tree->setCrossFadeColor(NColor::colorWithRGBA(0, 0, 0, 255));
        return true;
    }
    if (op == "pagenav" && w.size() == 3) {
        auto* tree = find<NGLPageRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        if (w[2] == "first")
            tree->goToFirstPage(nullptr);
        else if (w[2] == "previous")
            tree->goToPreviousPage(nullptr);
        else if (w[2] == "next")
            tree->goToNextPage(nullptr);
        else if (w[2] == "last")
            tree->goToLastPage(nullptr);
        else
            return false;
        return true;
    }
    if (op == "page" && w.size() == 2) {
        auto* tree = find<NGLPageRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        step();
        std::printf("page %lld of %lld\n", (long long)tree->currentPage(), (long long)tree->pageCount());
        return true;
    }
    if (op == "scrollbars" && w.size() == 2) {
        auto* tree = find<NGLScrollRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        tree->setHorizontalScrollBarImage(solidImage(8, 8, m_scale, 0xc0202020));
        tree->setVerticalScrollBarImage(solidImage(8, 8, m_scale, 0xc0202020));
        return true;
    }
    if (op == "zoomlimits" && numbers(2, 2)) {
        auto* tree = find<NGLScrollRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        tree->setMinimumZoomScale(float(n[0]));
        tree->setMaximumZoomScale(float(n[1]));
        return true;
    }
    if (op == "bounces" && numbers(2, 1) && flag(n[0])) {
        auto* tree = find<NGLScrollRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        tree->setBounces(n[0] != 0);
        return true;
    }
    if (op == "gesture" && w.size() == 6 && (w[2] == "pan" || w[2] == "zoom")) {
        auto* tree = find<NGLScrollRenderTree>(w[1]);
        double phase = 0, a = 0, b = 0;
        if (tree == nullptr || !parseDouble(w[3], 0, 2, phase) || !parseDouble(w[4], -1e6, 1e6, a)
            || !parseDouble(w[5], -1e6, 1e6, b))
            return false;
        step();
        if (w[2] == "pan")
            tree->handleEvent(NGLPanEvent::create(uint32_t(phase), 1, 0, 0, a, b, 0, 0));
        else
            tree->handleEvent(NGLZoomEvent::create(uint32_t(phase), 2, 0, 0, float(a), float(b)));
        return true;
    }
    if (op == "scroll" && w.size() == 2) {
        auto* tree = find<NGLScrollRenderTree>(w[1]);
        if (tree == nullptr)
            return false;
        step();
        std::printf("scroll %g %g %g\n", tree->m_contentOffset.x, tree->m_contentOffset.y, double(tree->m_zoomScale));
        return true;
    }
    return false;
}

} // namespace

int widgets(const Arguments& arguments)
{
    Syntax syntax({ "--scale" }, {}, 1, 1);
    Arguments words;
    double scale = 1;
    if (!checkSyntax(arguments, syntax, &words) || !doubleOption(arguments, "--scale", 1, 0.25, 8, scale))
        return usageError("usage: ngl widgets [--scale S] (scene on stdin)");
    auto pixelWidth = int32_t(kWidth * scale), pixelHeight = int32_t(kHeight * scale);
    NGLContextParams params;
    params.contentScale = float(scale);
    std::string error;
    auto context = NGLOpenGLContextEGL::create(params, pixelWidth, pixelHeight, &error);
    if (context == nullptr) {
        std::fprintf(stderr, "ngl widgets: no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    NSmartPtr<NGLRenderManager> manager = NGLRenderManager::create(context);
    NGLStateManager* sm = manager->stateManager();
    if (sm == nullptr) {
        manager->shutdown();
        return 1;
    }
    double now = 0;
    manager->setClock([&now] { return now; });
    manager->setContentScale(float(scale));
    NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), { 0, 0, kWidth, kHeight });
    auto scene = nMake<WidgetScene>(manager, float(scale));
    int status = 0;
    for (std::string line; std::getline(std::cin, line);) {
        Words w = GLScene::split(line);
        if (w.empty())
            continue;
        if (w[0] == "clock" && w.size() == 2 && parseDouble(w[1], 0, 1e9, now))
            continue;
        if (w[0] == "snapshot" && w.size() == 2) {
            scene->step();
            sm->setViewport(0, 0, pixelWidth, pixelHeight);
            sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
            manager->setNeedsRender();
            manager->frame();
            std::vector<uint32_t> pixels(size_t(pixelWidth) * size_t(pixelHeight));
            sm->readPixels(0, 0, pixelWidth, pixelHeight, pixels.data(), 0);
            auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
            bitmap->setSize(pixelWidth, pixelHeight);
            for (int32_t row = 0; row < pixelHeight; ++row)
                std::memcpy(bitmap->rowAddress(row), pixels.data() + size_t(pixelHeight - 1 - row) * size_t(pixelWidth),
                    size_t(pixelWidth) * 4);
            if (writeBitmapPNG(bitmap, w[1]) != 0) {
                status = 1;
                break;
            }
            continue;
        }
        if (!scene->apply(w)) {
            std::fprintf(stderr, "ngl widgets: bad line: %s\n", line.c_str());
            status = 2;
            break;
        }
        std::fflush(stdout);
    }
    scene = nullptr;
    manager->shutdown();
    return status;
}

} // namespace zvtool::ngl
