// zvtool viewer window: the viewer view in a Qt window over a fake session. A renderer holder with one
// frame-buffer layer over a BGRA32 framebuffer filled from a PNG file; the session controller and the viewer
// are recorders that write one JSON object a line. Commands arrive on stdin, read on the main loop.
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "../ngl/ToolNGLGLScene.h"
#include "CvShared/NAppSettings.h"
#include "CvShared/NLogger.h"
#include "CvShared/NLoggerOutput.h"
#include "CvShared/NNumber.h"
#include "ToolViewer.h"
#include "ZvTool.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRendererHolder.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"
#include "ui-platform/CvMainLoopQt.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <sstream>
#include <unistd.h>
// clang-format on

namespace zvtool::viewer {

namespace {

using Words = zvtool::ngl::GLScene::Words;

// One JSON object a line, flushed per line: a reader sees each call as it happens.
class Recorder {
public:
    explicit Recorder(const std::string& path)
    {
        if (!path.empty())
            m_file = std::fopen(path.c_str(), "w");
    }
    ~Recorder()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    bool failed(const std::string& path) const { return !path.empty() && m_file == nullptr; }

    class Line {
    public:
        Line(Recorder& recorder, const char* call)
            : m_recorder(recorder)
        {
            m_text = "{\"call\": " + quoted(call);
        }
        ~Line() { m_recorder.write(m_text + "}\n"); }
        Line& number(const char* name, double value)
        {
            std::ostringstream out;
            out << value;
            m_text += ", " + quoted(name) + ": " + out.str();
            return *this;
        }
        Line& flag(const char* name, bool value)
        {
            m_text += ", " + quoted(name) + ": " + (value ? "true" : "false");
            return *this;
        }

    private:
        Recorder& m_recorder;
        std::string m_text;
    };

    static std::string quoted(const std::string& text)
    {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    }

private:
    void write(const std::string& line)
    {
        if (m_file == nullptr)
            return;
        std::fputs(line.c_str(), m_file);
        std::fflush(m_file);
    }

    std::FILE* m_file = nullptr;
};

class RecordingConnection final : public ZVViewerConnectionDelegate {
    N_CLASS_NAME(RecordingConnection)
public:
    explicit RecordingConnection(Recorder& recorder)
        : m_recorder(recorder)
    {
    }
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) override
    {
        Recorder::Line(m_recorder, "sendPointerEvent")
            .number("mask", mask)
            .number("x", double(x))
            .number("y", double(y))
            .flag("force", (flags & kPointerForce) != 0);
    }
    void requestFocus(int64_t x, int64_t y) override
    {
        Recorder::Line(m_recorder, "requestFocus").number("x", double(x)).number("y", double(y));
    }
    void relinquishFocus() override { Recorder::Line(m_recorder, "relinquishFocus"); }
    void dragStarted() override { Recorder::Line(m_recorder, "dragStarted"); }
    void rendererScaleChanged(int64_t windowId, float scale) override
    {
        Recorder::Line(m_recorder, "rendererScaleChanged").number("window", double(windowId)).number("scale", scale);
    }
    void viewerActivated() override { Recorder::Line(m_recorder, "viewerActivated"); }

private:
    Recorder& m_recorder;
};

// The window controller's requests are recorded and change nothing: the window keeps the size it was given.
class RecordingViewer final : public ZVViewerDelegate {
public:
    explicit RecordingViewer(Recorder& recorder)
        : m_recorder(recorder)
    {
    }
    void setContentAspectRatio(float ratio) override
    {
        Recorder::Line(m_recorder, "setContentAspectRatio").number("ratio", ratio);
    }
    void resizeWindowWithAspect() override { Recorder::Line(m_recorder, "resizeWindowWithAspect"); }
    void resizeWindowWithAspectForceFit() override { Recorder::Line(m_recorder, "resizeWindowWithAspectForceFit"); }
    bool resizeWindowWithContentSize(double width, double height, bool forceFit) override
    {
        Recorder::Line(m_recorder, "resizeWindowWithContentSize")
            .number("width", width)
            .number("height", height)
            .flag("forceFit", forceFit);
        return true;
    }
    void setZoomControlStates(bool oneToOne, bool fit) override
    {
        Recorder::Line(m_recorder, "setZoomControlStates").flag("oneToOne", oneToOne).flag("fit", fit);
    }
    bool providesResizeHints() override { return false; }
    void copyConnectionInfo() override { Recorder::Line(m_recorder, "copyConnectionInfo"); }

private:
    Recorder& m_recorder;
};

NSmartPtr<NBitmap> readBGRA(const std::string& path)
{
    NSmartPtr<NBitmap> rgba = zvtool::ngl::readImage(path);
    if (rgba == nullptr)
        return nullptr;
    // The engine's cursor and image bitmaps are BGRA32: swap red and blue of the decoded RGBA words.
    NIntSize size = rgba->size();
    auto bgra = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    if (bgra->setSize(size.width, size.height) != 0)
        return nullptr;
    for (int64_t y = 0; y < size.height; ++y) {
        const auto* from = reinterpret_cast<const uint8_t*>(rgba->rowAddress(int32_t(y)));
        auto* to = reinterpret_cast<uint8_t*>(bgra->rowAddress(int32_t(y)));
        for (int64_t x = 0; x < size.width; ++x) {
            const uint8_t* p = from + 4 * x;
            uint8_t* q = to + 4 * x;
            uint32_t a = p[3];
            q[0] = uint8_t(p[2] * a / 255);
            q[1] = uint8_t(p[1] * a / 255);
            q[2] = uint8_t(p[0] * a / 255);
            q[3] = uint8_t(a);
        }
    }
    return bgra;
}

bool putImage(RFBFramebuffer* fb, int64_t x, int64_t y, const std::string& path)
{
    NSmartPtr<NBitmap> image = zvtool::ngl::readImage(path);
    if (image == nullptr)
        return false;
    NIntSize size = image->size();
    NIntRect rect { x, y, size.width, size.height };
    fb->putPixelsRGBAStride(image->data(), rect, int32_t(image->bytesPerRow() / 4));
    fb->addDirtyRect(rect);
    return true;
}

class WindowScript {
public:
    WindowScript(ZVViewerRendererViewOpenGL* view, RFBFramebuffer* fb)
        : m_view(view)
        , m_fb(fb)
    {
    }
    // 0, 1 for a failure of a file, 2 for a malformed line, 3 for quit.
    int run(const Words& words);

private:
    ZVViewerRendererViewOpenGL* m_view;
    RFBFramebuffer* m_fb;
};

int WindowScript::run(const Words& words)
{
    const std::string& op = words[0];
    int64_t a = 0, b = 0, c = 0, d = 0;
    if (op == "quit" && words.size() == 1)
        return 3;
    if (op == "frames" && words.size() == 1) {
        std::printf("frames %llu\n", (unsigned long long)m_view->presentedFrames());
        std::fflush(stdout);
        return 0;
    }
    if (op == "size" && words.size() == 1) {
        std::printf("size %d %d\n", m_view->width(), m_view->height());
        std::fflush(stdout);
        return 0;
    }
    if (op == "put" && words.size() == 4 && parseInteger(words[1], 0, 65535, a) && parseInteger(words[2], 0, 65535, b))
        return putImage(m_fb, a, b, words[3]) ? 0 : 1;
    if (op == "cursor" && words.size() == 6 && parseInteger(words[2], 0, 1024, a) && parseInteger(words[3], 0, 1024, b)
        && parseInteger(words[4], -65535, 65535, c) && parseInteger(words[5], -65535, 65535, d)) {
        NSmartPtr<NBitmap> image = readBGRA(words[1]);
        if (image == nullptr)
            return 1;
        m_view->updateCursorBitmap(image, { a, b }, 1.0);
        m_view->setRendererCursorPosition({ c, d });
        return 0;
    }
    if (op == "zoom" && words.size() == 2 && (words[1] == "fit" || words[1] == "one")) {
        if (words[1] == "fit")
            m_view->zoomFit();
        else
            m_view->zoomOneToOne();
        return 0;
    }
    if (op == "focused" && words.size() == 2 && (words[1] == "0" || words[1] == "1")) {
        m_view->setFocused(words[1] == "1");
        return 0;
    }
    if (op == "setting" && words.size() == 3 && (words[2] == "0" || words[2] == "1")) {
        NAppSettings::setBool(NAppSettings::shared(), NString::stringWithStdString(words[1]), words[2] == "1");
        m_view->updateAppSettings(false);
        return 0;
    }
    return 2;
}

} // namespace

int window(const Arguments& arguments)
{
    Syntax syntax(
        { "--framebuffer", "--record", "--autofocus", "--quit-after" }, { "--observe", "--player", "--size" }, 1, 3);
    Arguments words;
    if (!checkSyntax(arguments, syntax, &words))
        return 2;
    const char* usage = "usage: viewer window --framebuffer FILE [--size W H] [--record FILE] [--observe] "
                        "[--player] [--autofocus 0|1] [--quit-after MS]";
    uint64_t quitAfter = 0, autofocus = 0;
    std::string framePath = option(arguments, "--framebuffer");
    if (framePath.empty() || !unsignedOption(arguments, "--quit-after", 0, 3600 * 1000, quitAfter)
        || !unsignedOption(arguments, "--autofocus", 0, 1, autofocus))
        return usageError(usage);
    // --size takes the two words after it.
    int64_t width = 0, height = 0;
    bool sized = hasFlag(arguments, "--size");
    if (sized != (words.size() == 3)
        || (sized && (!parseInteger(words[1], 1, 4096, width) || !parseInteger(words[2], 1, 4096, height))))
        return usageError(usage);

    NSmartPtr<NBitmap> image = zvtool::ngl::readImage(framePath);
    if (image == nullptr) {
        std::fprintf(stderr, "viewer window: cannot read %s\n", framePath.c_str());
        return 1;
    }
    std::string recordPath = option(arguments, "--record");
    Recorder recorder(recordPath);
    if (recorder.failed(recordPath)) {
        std::fprintf(stderr, "viewer window: cannot write %s\n", recordPath.c_str());
        return 1;
    }
    NLogger::shared()->setStdErrOutput(nMake<NLoggerOutputStdErr>(kNLogDebug));

    NIntSize size = image->size();
    if (!sized)
        width = size.width, height = size.height;
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    if (fb->setPhysicalSize(size.width, size.height) != 0)
        return 1;
    NIntRect rect { 0, 0, size.width, size.height };
    fb->putPixelsRGBAStride(image->data(), rect, int32_t(image->bytesPerRow() / 4));
    fb->addDirtyRect(rect);
    fb->setValid(true);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect(rect);
    layer->setFrame(rect);
    layer->setWindowId(-1);
    auto holder = ZVGLViewRendererHolder::create();
    holder->setDesktopRect(0, 0, size.width, size.height);
    holder->addLayer(layer);
    NSmartPtr<NArray> renderers = holder->renderers();
    auto* renderer = renderers != nullptr && renderers->count() > 0
        ? queryInterfaceAs<ZVGLViewRenderer>(renderers->objectAtIndex(0))
        : nullptr;
    if (renderer == nullptr) {
        std::fprintf(stderr, "viewer window: the holder made no renderer\n");
        return 1;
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
        RecordingViewer viewer(recorder);
        std::string error;
        std::unique_ptr<ZVViewerRendererViewProtocol> metal
            = ZVViewerRendererViewMetal::create(nullptr, &viewer, renderer, &error);
        if (metal == nullptr)
            NLog("zvtool", nullptr, kNLogDebug, "Metal renderer init failed, trying OpenGL.");
        std::unique_ptr<ZVViewerRendererViewOpenGL> view
            = ZVViewerRendererViewOpenGL::create(nullptr, &viewer, renderer, &error);
        if (view == nullptr) {
            NLog("zvtool", nullptr, kNLogDebug, "OpenGL renderer init failed too, stopping.");
            std::fprintf(stderr, "viewer window: %s\n", error.c_str());
            return 1;
        }
        auto connection = nMake<RecordingConnection>(recorder);
        view->setConnectionDelegate(connection);
        view->setObserveMode(hasFlag(arguments, "--observe"));
        view->setAutofocusEnabled(autofocus == 1);
        view->setWindowTitle("zvtool viewer window");
        view->resize(int(width), int(height));
        view->setFirstFrameHandler([] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
        view->show();
        view->activateWindow();
        view->activate();

        WindowScript script(view.get(), fb);
        std::string pending;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
            char buffer[4096];
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                input.setEnabled(false);
                return;
            }
            pending.append(buffer, size_t(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                Words lineWords = zvtool::ngl::GLScene::split(line);
                if (lineWords.empty())
                    continue;
                int result = script.run(lineWords);
                if (result == 3) {
                    application.quit();
                    return;
                }
                if (result != 0) {
                    std::fprintf(
                        stderr, "viewer window: %s line: %s\n", result == 2 ? "malformed" : "failed", line.c_str());
                    status = result;
                    application.quit();
                    return;
                }
            }
        });
        if (quitAfter > 0)
            QTimer::singleShot(int(quitAfter), &application, &QApplication::quit);
        application.exec();
        if (!view->contextError().empty()) {
            std::fprintf(stderr, "viewer window: %s\n", view->contextError().c_str());
            status = 1;
        }
        view->cleanup();
    }
    holder->removeAllLayers();
    return status;
}

} // namespace zvtool::viewer
