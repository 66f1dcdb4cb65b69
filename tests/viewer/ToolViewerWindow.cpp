// zvtool viewer window: the viewer view in a Qt window over a fake session. A renderer holder with one
// frame-buffer layer over a BGRA32 framebuffer filled from a PNG file; the session controller and the viewer
// are recorders that write one JSON object a line. Commands arrive on stdin, read on the main loop.
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "../ngl/ToolNGLGLScene.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "ToolViewer.h"
#include "ToolWindowScript.h"
#include "ZvTool.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRendererHolder.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"
#include "viewer/qt/ZVViewerDropFiles.h"
#include "ui-platform/CvMainLoopQt.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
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
        Line& text(const char* name, const std::string& value)
        {
            m_text += ", " + quoted(name) + ": " + quoted(value);
            return *this;
        }
        Line& texts(const char* name, const std::vector<std::string>& values)
        {
            m_text += ", " + quoted(name) + ": [";
            for (size_t i = 0; i < values.size(); ++i)
                m_text += (i > 0 ? ", " : "") + quoted(values[i]);
            m_text += "]";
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

// The Apple features of the fake session: the drop is recorded, and remote files are copied from a local
// folder standing for the remote computer.
class RecordingAppleFeatures final : public ZVViewerAppleFeatures {
public:
    RecordingAppleFeatures(Recorder& recorder, std::string remoteRoot)
        : m_recorder(recorder)
        , m_remoteRoot(std::move(remoteRoot))
    {
    }
    void clearDropClipboard() override { Recorder::Line(m_recorder, "clearDropClipboard"); }
    void setDropFiles(const std::vector<std::string>& paths) override
    {
        Recorder::Line(m_recorder, "setDropFiles").texts("paths", paths);
    }
    void setDropItems(const std::vector<ZVDropItem>& items) override
    {
        std::vector<std::string> types, data;
        for (const ZVDropItem& item : items) {
            types.push_back(item.type);
            data.push_back(item.data);
        }
        Recorder::Line(m_recorder, "setDropItems").texts("types", types).texts("data", data);
    }
    int32_t startDrop() override
    {
        Recorder::Line(m_recorder, "startDrop");
        return 0;
    }
    void cancelDrop() override { Recorder::Line(m_recorder, "cancelDrop"); }
    int32_t receiveFiles(
        const std::vector<std::string>& remotePaths, const std::string& folder, std::function<void(bool)> done) override
    {
        Recorder::Line(m_recorder, "receiveFiles").texts("paths", remotePaths).text("folder", folder);
        bool whole = !m_remoteRoot.empty();
        for (const std::string& path : remotePaths) {
            std::error_code error;
            std::filesystem::path from
                = std::filesystem::path(m_remoteRoot) / std::filesystem::path(path).relative_path();
            std::filesystem::copy_file(
                from, std::filesystem::path(folder) / std::filesystem::path(path).filename(), error);
            whole = whole && !error;
        }
        // The copy ends later, on the main loop, as a session's would.
        QTimer::singleShot(0, [done, whole] { done(whole); });
        return 0;
    }

private:
    Recorder& m_recorder;
    std::string m_remoteRoot;
};

class RecordingConnection final : public ZVViewerConnectionDelegate {
    N_CLASS_NAME(RecordingConnection)
public:
    RecordingConnection(Recorder& recorder, ZVViewerAppleFeatures* features)
        : m_recorder(recorder)
        , m_features(features)
    {
    }
    // Whether the view plays a recording, as a session's delegate tells it.
    bool player = false;
    bool isPlayback() override { return player; }
    void scrollWheel(uint16_t x, uint16_t y, bool precise, float dx, float dy) override
    {
        Recorder::Line(m_recorder, "scrollWheel")
            .number("x", x)
            .number("y", y)
            .flag("precise", precise)
            .number("dx", dx)
            .number("dy", dy);
    }
    void gestureBegan(int32_t subtype, uint16_t x, uint16_t y) override
    {
        Recorder::Line(m_recorder, "gestureBegan").number("subtype", subtype).number("x", x).number("y", y);
    }
    void gestureEnded(int32_t subtype, uint16_t x, uint16_t y) override
    {
        Recorder::Line(m_recorder, "gestureEnded").number("subtype", subtype).number("x", x).number("y", y);
    }
    void magnifyGesture(uint16_t x, uint16_t y, float value) override
    {
        Recorder::Line(m_recorder, "magnifyGesture").number("x", x).number("y", y).number("value", value);
    }
    void rotateGesture(uint16_t x, uint16_t y, float value) override
    {
        Recorder::Line(m_recorder, "rotateGesture").number("x", x).number("y", y).number("value", value);
    }
    void tabletPoint(const NTabletPointEvent& record) override
    {
        Recorder::Line(m_recorder, "tabletPoint")
            .number("x", record.location.x)
            .number("y", record.location.y)
            .number("pressure", record.pressure)
            .number("tiltX", record.tiltX)
            .number("tiltY", record.tiltY)
            .number("buttons", record.buttons);
    }
    void tabletProximity(const NTabletProximityEvent& record) override
    {
        Recorder::Line(m_recorder, "tabletProximity")
            .flag("entering", record.enteringProximity)
            .number("pointerType", record.pointerType)
            .number("x", record.location.x)
            .number("y", record.location.y);
    }
    bool takesTabletInput() override { return true; }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        Recorder::Line(m_recorder, "sendKeysym").number("keysym", keysym).flag("pressed", pressed);
    }
    void sendUnicodeString(NString* text) override
    {
        Recorder::Line(m_recorder, "sendUnicodeString").text("text", text != nullptr ? text->stdString() : "");
    }
    NIntPoint lastPointerPosition() override { return m_last; }
    ZVViewerAppleFeatures* appleFeatures() override { return m_features; }
    bool isFileTransferAvailable() override { return m_features != nullptr; }
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) override
    {
        m_last = { x, y };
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
    ZVViewerAppleFeatures* m_features;
    NIntPoint m_last {};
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
    void performAction(const char* action) override
    {
        Recorder::Line(m_recorder, "performAction").text("name", action);
    }
    // The viewer's one window shows the notice.
    void showObservingNotifiers() override
    {
        Recorder::Line(m_recorder, "showObservingNotifiers");
        if (view != nullptr)
            view->showObservingNotifier(true);
    }

    ZVViewerRendererViewProtocol* view = nullptr;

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

std::string joined(const Words& words, size_t from)
{
    std::string text;
    for (size_t i = from; i < words.size(); ++i)
        text += (i > from ? " " : "") + words[i];
    return text;
}

class WindowScript {
public:
    WindowScript(ZVViewerRendererViewOpenGL* view, RFBFramebuffer* fb, ZVViewerAppleFeatures* features)
        : m_view(view)
        , m_fb(fb)
        , m_features(features)
    {
    }
    // 0, 1 for a failure of a file, 2 for a malformed line, 3 for quit.
    int run(const Words& words);

private:
    int notice(const Words& words);
    int qtEvent(const Words& words);

    ZVViewerRendererViewOpenGL* m_view;
    RFBFramebuffer* m_fb;
    ZVViewerAppleFeatures* m_features;
    std::vector<std::string> m_remoteURLs;
    std::unique_ptr<QMimeData> m_dragIn;
    std::unique_ptr<QPointingDevice> m_pen;
};

int WindowScript::notice(const Words& words)
{
    const std::string& name = words[1];
    NSmartPtr<NString> text = NString::stringWithStdString(joined(words, 2));
    if (name == "clipboard-sending")
        m_view->showClipboardSendingNotifier();
    else if (name == "clipboard-send-error")
        m_view->showClipboardSendErrorNotifier();
    else if (name == "clipboard-sent")
        m_view->showClipboardSentNotifier();
    else if (name == "clipboard-receiving")
        m_view->showClipboardReceivingNotifier();
    else if (name == "clipboard-receiving-error")
        m_view->showClipboardReceivingErrorNotifier();
    else if (name == "clipboard-received")
        m_view->showClipboardReceivedNotifier();
    else if (name == "observing-on")
        m_view->showObservingNotifier(true);
    else if (name == "observing-off")
        m_view->showObservingNotifier(false);
    else if (name == "lock-on")
        m_view->showLockStateChangedNotifier(true);
    else if (name == "lock-off")
        m_view->showLockStateChangedNotifier(false);
    else if (name == "combining")
        m_view->showCombiningStringNotifier(words.size() > 2 ? text.get() : nullptr);
    else if (name == "shortcut")
        m_view->showMappedShortcutNotifier(text);
    else
        return 2;
    return 0;
}

// Events Xvfb cannot make, sent to the view as Qt would deliver them. Points are widget pixels, top left.
int WindowScript::qtEvent(const Words& words)
{
    const std::string& op = words[0];
    double x = 0, y = 0, a = 0, b = 0, c = 0;
    if (op == "preedit" || op == "commit") {
        QInputMethodEvent event(op == "preedit" ? QString::fromStdString(joined(words, 1)) : QString(), {});
        if (op == "commit")
            event.setCommitString(QString::fromStdString(joined(words, 1)));
        QCoreApplication::sendEvent(m_view, &event);
        return 0;
    }
    if (op == "gesture" && words.size() >= 4 && parseDouble(words[2], -4096, 4096, x)
        && parseDouble(words[3], -4096, 4096, y)) {
        Qt::NativeGestureType type = Qt::BeginNativeGesture;
        if (words[1] == "zoom" || words[1] == "rotate") {
            if (words.size() != 5 || !parseDouble(words[4], -1000, 1000, a))
                return 2;
            type = words[1] == "zoom" ? Qt::ZoomNativeGesture : Qt::RotateNativeGesture;
        } else if (words[1] == "end") {
            type = Qt::EndNativeGesture;
        } else if (words[1] != "begin") {
            return 2;
        }
        QPointF at(x, y);
        QNativeGestureEvent event(
            type, QPointingDevice::primaryPointingDevice(), 2, at, at, m_view->mapToGlobal(at), a, QPointF());
        QCoreApplication::sendEvent(m_view, &event);
        return 0;
    }
    if (m_pen == nullptr)
        m_pen = std::make_unique<QPointingDevice>(QStringLiteral("zvtool pen"), 7, QInputDevice::DeviceType::Stylus,
            QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
            1, 3);
    if (op == "tablet-proximity" && words.size() == 2 && (words[1] == "enter" || words[1] == "leave")) {
        QTabletEvent event(words[1] == "enter" ? QEvent::TabletEnterProximity : QEvent::TabletLeaveProximity,
            m_pen.get(), QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::NoButton, Qt::NoButton);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
        return 0;
    }
    if (op == "tablet" && words.size() == 6 && parseDouble(words[1], -4096, 4096, x)
        && parseDouble(words[2], -4096, 4096, y) && parseDouble(words[3], 0, 1, a) && parseDouble(words[4], -90, 90, b)
        && parseDouble(words[5], -90, 90, c)) {
        QPointF at(x, y);
        Qt::MouseButtons buttons = a > 0 ? Qt::LeftButton : Qt::NoButton;
        QTabletEvent event(QEvent::TabletMove, m_pen.get(), at, m_view->mapToGlobal(at), a, float(b), float(c), 0, 0, 0,
            Qt::NoModifier, Qt::NoButton, buttons);
        QCoreApplication::sendEvent(m_view, &event);
        return 0;
    }
    if (op == "drag-in" && words.size() >= 4 && parseDouble(words[1], 0, 4096, x) && parseDouble(words[2], 0, 4096, y)
        && (words[3] == "files" || words[3] == "text")) {
        m_dragIn = std::make_unique<QMimeData>();
        if (words[3] == "files") {
            QList<QUrl> urls;
            for (size_t i = 4; i < words.size(); ++i)
                urls.push_back(QUrl::fromLocalFile(QString::fromStdString(words[i])));
            m_dragIn->setUrls(urls);
        } else {
            m_dragIn->setText(QString::fromStdString(joined(words, 4)));
        }
        QPointF at(x, y);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, m_dragIn.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view, &enter);
        std::printf("drag-in %s\n", enter.isAccepted() ? "accepted" : "refused");
        std::fflush(stdout);
        if (enter.isAccepted()) {
            QDragMoveEvent move(at.toPoint(), Qt::CopyAction, m_dragIn.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_view, &move);
        }
        return 0;
    }
    if (op == "drag-drop" && words.size() == 3 && m_dragIn != nullptr && parseDouble(words[1], 0, 4096, x)
        && parseDouble(words[2], 0, 4096, y)) {
        QDropEvent drop(QPointF(x, y), Qt::CopyAction, m_dragIn.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view, &drop);
        return 0;
    }
    if (op == "drag-leave" && words.size() == 1) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(m_view, &leave);
        return 0;
    }
    if (op == "remote-drag" && words.size() >= 2) {
        m_remoteURLs.assign(words.begin() + 1, words.end());
        m_view->setRemoteFilePaths(m_remoteURLs, nullptr);
        return 0;
    }
    // The target of the last remote drag asks for its URIs: the files arrive in a new folder under ROOT.
    if (op == "drag-uris" && words.size() == 2) {
        std::unique_ptr<QMimeData> data(
            ZVViewerRendererViewOpenGL::remoteFilesMimeData(m_features, m_remoteURLs, words[1], 60000));
        QByteArray list = data->data(QStringLiteral("text/uri-list"));
        for (const QByteArray& line : list.split('\n')) {
            QByteArray uri = line.trimmed();
            if (!uri.isEmpty())
                std::printf("uri %s\n", QUrl::fromEncoded(uri).toLocalFile().toStdString().c_str());
        }
        std::printf("uris end\n");
        std::fflush(stdout);
        return 0;
    }
    return 2;
}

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
    if (op == "notice" && words.size() >= 2)
        return notice(words);
    if (op == "player" && words.size() == 2 && (words[1] == "0" || words[1] == "1")) {
        static_cast<RecordingConnection*>(m_view->core()->delegate())->player = words[1] == "1";
        return 0;
    }
    if (op == "setting-text" && words.size() >= 2) {
        NAppSettings::shared()->setObjectForKey(
            NString::stringWithStdString(joined(words, 2)), NString::stringWithStdString(words[1]));
        return 0;
    }
    if (op == "setting" && words.size() == 3 && (words[2] == "0" || words[2] == "1")) {
        NAppSettings::setBool(NAppSettings::shared(), NString::stringWithStdString(words[1]), words[2] == "1");
        m_view->updateAppSettings(false);
        return 0;
    }
    return qtEvent(words);
}

} // namespace

int dropNames(const Arguments& arguments)
{
    if (arguments.size() < 3)
        return usageError("usage: viewer drop-names FOLDER URL...");
    std::vector<std::string> urls(arguments.begin() + 2, arguments.end());
    for (const auto& name : ZVViewerDropFiles::plannedNames(arguments[1], urls))
        std::printf("%s\n", name ? name->c_str() : "skip");
    return 0;
}

int window(const Arguments& arguments)
{
    Syntax syntax({ "--framebuffer", "--record", "--autofocus", "--quit-after", "--remote-root" },
        { "--observe", "--player", "--size", "--apple-features" }, 1, 3);
    Arguments words;
    if (!checkSyntax(arguments, syntax, &words))
        return 2;
    const char* usage = "usage: viewer window --framebuffer FILE [--size W H] [--record FILE] [--observe] "
                        "[--player] [--autofocus 0|1] [--quit-after MS] [--apple-features [--remote-root DIR]]";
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
        std::unique_ptr<ZVViewerRendererViewOpenGL> view
            = ZVViewerRendererViewOpenGL::create(nullptr, &viewer, renderer, &error);
        if (view == nullptr) {
            NLog("zvtool", nullptr, kNLogDebug, "OpenGL renderer init failed, stopping.");
            std::fprintf(stderr, "viewer window: %s\n", error.c_str());
            return 1;
        }
        std::unique_ptr<RecordingAppleFeatures> features;
        if (hasFlag(arguments, "--apple-features"))
            features = std::make_unique<RecordingAppleFeatures>(recorder, option(arguments, "--remote-root"));
        auto connection = nMake<RecordingConnection>(recorder, features.get());
        viewer.view = view.get();
        view->setConnectionDelegate(connection);
        view->setObserveMode(hasFlag(arguments, "--observe"));
        connection->player = hasFlag(arguments, "--player");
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

        WindowScript script(view.get(), fb, features.get());
        zvtool::WindowScriptInput input(&application, "viewer window", &status,
            [&](const std::vector<std::string>& words) { return script.run(words); });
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
