// zvtool ngl window W H [--quit-after MS]: the scene on stdin (the language of ngl render) in the
// engine's OpenGL view, in a window titled "zvtool ngl window". Prints "ready" once the first frame is
// on screen and "clicked NAME" for each button-1 press on a sprite.
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "ToolNGL.h"
#include "ToolNGLGLScene.h"
#include "ZvTool.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"
#include "ui-platform/CvMainLoopQt.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QTimer>
#include <cstdio>
#include <sstream>
// clang-format on

namespace zvtool::ngl {

int window(const Arguments& arguments)
{
    Syntax syntax({ "--quit-after", "--capture" }, {}, 3, 3);
    Arguments words;
    if (!checkSyntax(arguments, syntax, &words))
        return 2;
    int64_t width = 0, height = 0;
    uint64_t quitAfter = 0;
    if (!parseInteger(words[1], 1, 4096, width) || !parseInteger(words[2], 1, 4096, height)
        || !unsignedOption(arguments, "--quit-after", 0, 3600 * 1000, quitAfter))
        return usageError("usage: ngl window W H [--quit-after MS] [--capture OUT.png]");
    std::string capturePath = option(arguments, "--capture");
    std::vector<GLScene::Words> script;
    std::istringstream input(readStdin());
    for (std::string line; std::getline(input, line);) {
        GLScene::Words lineWords = GLScene::split(line);
        if (!lineWords.empty() && !(lineWords.size() == 1 && lineWords[0] == "frame"))
            script.push_back(lineWords);
    }

    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    NGLOpenGLView::setDefaultSurfaceFormat(false);
    QApplication application(argc, argv);
    if (CvMainLoopQt::attach() == nullptr)
        return resultError(kNResultFail);
    int status = 0;
    {
        NGLOpenGLView view(nullptr, false);
        view.setWindowTitle("zvtool ngl window");
        view.resize(int(width), int(height));
        view.setFrameSetup([](NGLStateManager* sm) { sm->setBlendMode(NGLStateManager::kBlendPremultiplied); });
        view.setFirstFrameHandler([&] {
            std::printf("ready\n");
            std::fflush(stdout);
            if (capturePath.empty())
                return;
            // The view's own capture, drawn afresh, beside what the X server shows.
            QTimer::singleShot(0, &view, [&] {
                NSmartPtr<NBitmap> picture = view.captureScreenshot();
                if (picture == nullptr || writeBitmapPNG(picture, capturePath) != 0) {
                    status = 1;
                    return;
                }
                std::printf("captured\n");
                std::fflush(stdout);
            });
        });
        GLScene scene(view.renderManager(), double(width), double(height));
        scene.setClickHandler([](const std::string& sprite) {
            std::printf("clicked %s\n", sprite.c_str());
            std::fflush(stdout);
        });
        for (const auto& line : script) {
            if (!scene.apply(line))
                return usageError("ngl window: malformed line");
        }
        view.show();
        if (quitAfter > 0)
            QTimer::singleShot(int(quitAfter), &application, &QApplication::quit);
        application.exec();
        if (!view.contextError().empty()) {
            std::fprintf(stderr, "ngl window: %s\n", view.contextError().c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace zvtool::ngl
