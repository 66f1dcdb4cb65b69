// zvtool ui player: the recording player panel in a scene on a headless OpenGL context, shown a JSON player state
// and played events in the order given; prints what it shows and the actions it sends.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolJSONFile.h"
#include "ZvTool.h"
#include "app/sessionwindow/window/ZVPlayerPanel.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NColor.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "tests/ngl/ToolNGLGLScene.h"
#include "viewer/qt/ZVViewerImages.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 80;

std::string textOf(NGLTextLabel* label)
{
    NSmartPtr<NString> text = label->currentText();
    const std::string value = text != nullptr ? text->stdString() : std::string();
    return value.empty() ? "-" : value;
}

void print(ZVPlayerPanel& panel)
{
    std::printf("images %s %s\n", panel.playImageName(), panel.muteImageName());
    std::printf("play %s\n", panel.playButton()->isEnabled() ? "enabled" : "disabled");
    std::printf("volume %g\n", double(panel.volumeSlider()->value()));
    std::printf("position %g\n", double(panel.positionSlider()->value()));
    std::printf("texts %s %s %s\n", textOf(panel.positionLabel()).c_str(), textOf(panel.durationLabel()).c_str(),
        textOf(panel.speedLabel()).c_str());
}

NGLButton* buttonNamed(ZVPlayerPanel& panel, const std::string& name)
{
    if (name == "restart")
        return panel.restartButton();
    if (name == "play")
        return panel.playButton();
    if (name == "mute")
        return panel.muteButton();
    if (name == "speedDown")
        return panel.speedDownButton();
    if (name == "speedUp")
        return panel.speedUpButton();
    return nullptr;
}

struct Scene {
    NSmartPtr<NGLOpenGLContext> context;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLRenderTree> root;

    bool start()
    {
        std::string error;
        context = NGLOpenGLContextEGL::create(NGLContextParams(), kWidth, kHeight, &error);
        if (context == nullptr) {
            std::fprintf(stderr, "ui player: no OpenGL context: %s\n", error.c_str());
            return false;
        }
        manager = NGLRenderManager::create(context);
        if (manager->stateManager() == nullptr)
            return false;
        NRect view { 0, 0, double(kWidth), double(kHeight) };
        NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), view);
        root = nMake<NGLRenderTree>();
        root->initWithRenderManager(manager);
        root->setFrame(&view);
        root->setClearColor(NColor::colorWithRGBA(90, 110, 130, 255));
        manager->addRenderTree(root);
        return true;
    }
    void frame()
    {
        manager->flushMainThreadTransactions();
        NGLStateManager* states = manager->stateManager();
        states->setViewport(0, 0, kWidth, kHeight);
        states->setBlendMode(NGLStateManager::kBlendPremultiplied);
        manager->setNeedsRender();
        manager->frame();
    }
    int capture(const std::string& path)
    {
        frame();
        std::vector<uint32_t> bottomUp(size_t(kWidth) * kHeight);
        manager->stateManager()->readPixels(0, 0, kWidth, kHeight, bottomUp.data(), 0);
        auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        if (bitmap->setSize(kWidth, kHeight) != 0)
            return 1;
        for (int32_t row = 0; row < kHeight; ++row)
            std::memcpy(
                bitmap->rowAddress(row), bottomUp.data() + size_t(kHeight - 1 - row) * kWidth, size_t(kWidth) * 4);
        return zvtool::ngl::writeBitmapPNG(bitmap, path) == 0 ? 0 : 1;
    }
    ~Scene()
    {
        root = nullptr;
        if (manager != nullptr)
            manager->shutdown();
        NMainThreadLoop::mainRunLoop()->runForInterval(0.001);
    }
};

int player(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--state", "--png" }, {}, 0, 0, { "--event" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NSmartPtr<NDictionary> state;
    if (!zvReadJSONDictionary(zvtool::option(arguments, "--state"), state))
        return zvtool::usageError("ui player: --state FILE with a JSON object");
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    int status = 0;
    {
        Scene scene;
        if (!scene.start())
            return 1;
        ZVViewerImages images(ZVViewerImages::installedFolder());
        auto panel = nMake<ZVPlayerPanel>(
            scene.manager.get(),
            [](const NString* action, NObject* param) {
                NSmartPtr<NString> json = param != nullptr ? NJSON::stringFromObject(param) : nullptr;
                std::printf("perform %s %s\n", action->UTF8String(), json != nullptr ? json->UTF8String() : "null");
            },
            &images, false);
        ZVGLPanel* root = panel->panel();
        // Where the session window's renderer puts it: bottom centre, 16 points up.
        NRect frame { 20, 16, double(kWidth - 40), 46 };
        root->setFrame(&frame);
        scene.root->addChild(root);
        scene.frame();
        panel->update(state);
        print(*panel);
        for (const std::string& event : zvtool::optionValues(arguments, syntax, "--event")) {
            const size_t colon = event.find(':');
            const std::string kind = event.substr(0, colon);
            const std::string rest = colon == std::string::npos ? std::string() : event.substr(colon + 1);
            if (kind == "click" && buttonNamed(*panel, rest) != nullptr) {
                // The engine delivers no click to a disabled button.
                NGLButton* button = buttonNamed(*panel, rest);
                if (button->isEnabled())
                    button->performClick();
            } else if (kind == "tap2" && buttonNamed(*panel, rest) != nullptr) {
                NGLButton* button = buttonNamed(*panel, rest);
                button->m_doubleTapHandlers.invokeAll(button);
            } else if (kind == "slide" && rest.find('=') != std::string::npos) {
                const std::string name = rest.substr(0, rest.find('='));
                double value = 0;
                if (!zvtool::parseDouble(rest.substr(rest.find('=') + 1), 0.0, 1.0, value)
                    || (name != "volume" && name != "position"))
                    return zvtool::usageError("ui player: slide:volume=V or slide:position=V, V in 0..1");
                NGLSlider* slider = name == "volume" ? panel->volumeSlider() : panel->positionSlider();
                slider->setValueAtEnd(float(value));
            } else if ((kind == "down" || kind == "move" || kind == "up") && rest.find(',') != std::string::npos) {
                // The pointer as the session window's view hands it to the scene, at X,Y of the scene.
                double x = 0, y = 0;
                if (!zvtool::parseDouble(rest.substr(0, rest.find(',')), 0.0, kWidth, x)
                    || !zvtool::parseDouble(rest.substr(rest.find(',') + 1), 0.0, kHeight, y))
                    return zvtool::usageError("ui player: down:X,Y, move:X,Y or up:X,Y inside the scene");
                scene.manager->dispatchEvent(kind == "move" ? NGLMouseEvent::createMove(x, y)
                                                            : NGLMouseEvent::createButton(1, kind == "down", x, y));
            } else if (event == "hold:volume") {
                scene.manager->setHoveredObject(panel->volumeSlider()->knob());
            } else if (event == "release:volume") {
                scene.manager->setHoveredObject(nullptr);
            } else if (kind == "state") {
                NSmartPtr<NDictionary> next;
                if (!zvReadJSONDictionary(rest, next))
                    return zvtool::usageError("ui player: state:FILE with a JSON object");
                panel->update(next);
            } else {
                return zvtool::usageError("ui player: unknown event " + event);
            }
            scene.frame();
            print(*panel);
        }
        if (!zvtool::option(arguments, "--png").empty())
            status = scene.capture(zvtool::option(arguments, "--png"));
        root->removeFromParent();
        scene.frame();
    }
    std::fflush(stdout);
    return status;
}

} // namespace

ZV_TOOL_COMMAND("ui player",
    "--state FILE [--event click:NAME|tap2:NAME|slide:NAME=VALUE|down:X,Y|move:X,Y|up:X,Y|hold:volume|release:volume|"
    "state:FILE]... "
    "[--png FILE] (the player panel on a headless OpenGL context; NAME restart, play, mute, speedDown, speedUp, or "
    "volume and position for slides; after the state and each event: images PLAY MUTE, play enabled|disabled, "
    "volume V, position P, texts POSITION DURATION SPEED; perform ACTION PARAM for each action sent)",
    player);
