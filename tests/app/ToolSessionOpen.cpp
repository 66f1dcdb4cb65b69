// zvtool session open: a whole session through the session controller, headless. The tool is both
// delegates of the controller; a headless viewer attaches when the session is initialised, starts
// with the first picture, takes the focus and answers screenshots with the PNG of the remote screen;
// the save panels are scripted to answer the files given. Every state change, delegate call and
// request becomes one line on standard output, secrets as "<REDACTED>".
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "tests/app/ToolScreenPNG.h"
#include "tests/keychain/ToolKeychain.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "vnc/RFBConnection.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

using Arguments = zvtool::Arguments;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithUTF8String(value.c_str());
}

std::string str(const NString* value)
{
    return value ? value->UTF8String() : "-";
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void later(double seconds, std::function<void()> function)
{
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(
        NSelector::withFunction(std::move(function)).get(), seconds);
}

int64_t fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

class HeadlessRenderer final : public NObject, public MZVPRenderer {
    N_CLASS_NAME(HeadlessRenderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer)
    NIntRect desktopRect() const override
    {
        std::lock_guard lock(m_mutex);
        return m_desktop;
    }
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override
    {
        std::lock_guard lock(m_mutex);
        m_desktop = { x, y, width, height };
    }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void removeLayer(NObject*) override { }

private:
    mutable std::mutex m_mutex;
    NIntRect m_desktop;
};

class HeadlessViewer final : public ZVViewerWithActions {
    N_CLASS_NAME(HeadlessViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions)

    explicit HeadlessViewer(ZVServerConnection* session)
        : m_session(session)
    {
    }

    void start() override { say("viewer start"); }
    void cleanup() override { }
    void updateCursor(NBitmap*, NIntPoint, NIntPoint, double) override { }
    NSmartPtr<NData> screenshotData() override { return zvtoolScreenPNG(m_session->remoteConnection().get()); }
    void showClipboardNotice(ZVClipboardNotice notice) override
    {
        say("viewer notice " + std::to_string(int(notice)));
    }
    void refreshConnectionInfo() override { }
    void updateAppSettings() override { }
    void setFocused(bool) override { }
    void showMappedShortcut(ZVShortcutMapping*, bool) override { }

private:
    ~HeadlessViewer() override = default;
    ZVServerConnection* m_session;
};

struct Options {
    bool observe = false, curtain = false, fileTransfer = false, noViewer = false;
    double seconds = 5;
    std::string screenshot, record, play;
    int64_t faster = 0, slower = 0;
    std::vector<std::array<int64_t, 3>> pointers;
    std::vector<uint32_t> keysyms;
    bool expectError = false;
    int64_t expectedError = 0;
};

class Tool final : public NObject, public MZVServerConnectionDelegate, public MZVServerConnectionInitDelegate {
    N_CLASS_NAME(Tool)
public:
    N_QUERY_INTERFACE(NObject, MZVServerConnectionDelegate, MZVServerConnectionInitDelegate)

    Options options;
    NSmartPtr<ZVServerConnection> session;
    NSmartPtr<ZVViewer> viewer;
    bool sawError = false;
    bool sawExpected = false;

    void onState(ZVServerConnection*, uint32_t state)
    {
        say("state " + std::to_string(state));
        if (state == kZVServerConnectionError)
            sawError = true;
    }

    // MZVServerConnectionDelegate
    void connectionError(ZVServerConnection*, int32_t code) override
    {
        say("delegate connectionError " + std::to_string(code));
        if (options.expectError && code == options.expectedError)
            sawExpected = true;
        // The run ends at the error, as the dispatcher closes the session then.
        later(0.05, [] { NMainThreadLoop::mainRunLoop()->stop(); });
    }
    void connectionInitialized(ZVServerConnection* s) override
    {
        say("delegate connectionInitialized");
        say("profile " + str(s->keyboardProfile().get()) + " mode " + std::to_string(s->keyboardMode()));
        if (!options.noViewer) {
            viewer = NSmartPtr<ZVViewer>(new HeadlessViewer(s));
            s->attachViewer(viewer.get());
        }
    }
    void framebufferProgress(ZVServerConnection*, int32_t percent) override
    {
        say("delegate framebufferProgress " + std::to_string(percent));
    }
    void framebufferFetched(ZVServerConnection* s) override
    {
        say("delegate framebufferFetched");
        s->startViewer();
        // The viewer's window becomes the active one.
        if (viewer)
            s->viewerActivated();
        if (m_inputDone)
            return;
        m_inputDone = true;
        NSmartPtr<Tool> self(this);
        // After the controller took the state and its viewer flag.
        later(0, [self] { self->firstPicture(); });
    }
    void fileManagerReady(ZVServerConnection*) override { say("delegate fileManagerReady"); }
    void connectionFocused(ZVServerConnection* s) override
    {
        say("delegate connectionFocused");
        s->setFocused(true);
    }
    void connectionUnfocused(ZVServerConnection* s) override
    {
        say("delegate connectionUnfocused");
        s->setFocused(false);
    }
    void viewerWindowClosed(ZVServerConnection*, int32_t code) override
    {
        say("delegate viewerWindowClosed " + std::to_string(code));
    }
    void viewerError(ZVServerConnection*, NObject*) override { say("delegate viewerError"); }
    void disableGlobalInputLock(ZVServerConnection*) override { say("delegate disableGlobalInputLock"); }
    void multiWindowLoaded(ZVServerConnection*) override { say("delegate multiWindowLoaded"); }

    // MZVServerConnectionInitDelegate: the tool answers nothing it was not told, so a question ends the run.
    void requestSecurityType(ZVServerConnection* s, NArray* types) override
    {
        say("init requestSecurityType " + std::to_string(types ? types->count() : 0));
        unanswered(s);
    }
    void requestSSHPassphrase(ZVServerConnection* s) override
    {
        say("init requestSSHPassphrase");
        unanswered(s);
    }
    void requestSSHPassword(ZVServerConnection* s) override
    {
        say("init requestSSHPassword");
        unanswered(s);
    }
    void requestSSHHostKey(ZVServerConnection* s, NDictionary*) override
    {
        say("init requestSSHHostKey");
        unanswered(s);
    }
    void requestSessionSelect(ZVServerConnection* s, NString* user, bool, bool) override
    {
        say("init requestSessionSelect " + str(user));
        unanswered(s);
    }
    void requestRDPAuth(ZVServerConnection* s, NString* user, NString*, NString* domain) override
    {
        say("init requestRDPAuth " + str(user) + " " + kNLogRedacted + " " + str(domain));
        unanswered(s);
    }
    void requestRDPCertificate(ZVServerConnection* s, NObject*, NObject*, NObject*) override
    {
        say("init requestRDPCertificate");
        unanswered(s);
    }
    void requestRDGatewayAuth(ZVServerConnection* s, NString* user, NString*, NString* domain) override
    {
        say("init requestRDGatewayAuth " + str(user) + " " + kNLogRedacted + " " + str(domain));
        unanswered(s);
    }
    void requestZVPAuthType(ZVServerConnection* s, NArray* types) override
    {
        say("init requestZVPAuthType " + std::to_string(types ? types->count() : 0));
        unanswered(s);
    }
    void requestZVPSessionSelect(ZVServerConnection* s, NArray*) override
    {
        say("init requestZVPSessionSelect");
        if (auto* zvp = queryInterfaceAs<MZVRemoteConnectionZVP>(s->remoteConnection().get()))
            zvp->selectSession(nullptr);
    }
    void authenticationFailed(ZVServerConnection*, int32_t code, NObject*) override
    {
        say("init authenticationFailed " + std::to_string(code));
        later(0.05, [] { NMainThreadLoop::mainRunLoop()->stop(); });
    }
    void sessionSelectFailed(ZVServerConnection*) override { say("init sessionSelectFailed"); }
    void msrdpDialogVisibilityChanged(ZVServerConnection*, bool visible) override
    {
        say("init msrdpDialogVisibilityChanged " + std::to_string(int(visible)));
    }

    void applySpeeds()
    {
        for (int64_t i = 0; i < options.faster; ++i) {
            session->fasterPlayback();
            say("speed " + str(session->playbackSpeedName().get()));
        }
        for (int64_t i = 0; i < options.slower; ++i) {
            session->slowerPlayback();
            say("speed " + str(session->playbackSpeedName().get()));
        }
    }

    void finishing()
    {
        if (!options.screenshot.empty()) {
            answerPanel(options.screenshot);
            session->takeScreenshot();
            NSmartPtr<Tool> self(this);
            later(0.3, [self] {
                self->reportPanel();
                say("screenshot " + std::to_string(fileSize(ZVServerConnection::cookedPath(
                    text(self->options.screenshot).get(), "png")->UTF8String())));
            });
        }
        if (!options.record.empty()) {
            session->stopRecording();
            say("recording " + std::to_string(std::max<int64_t>(0, fileSize(ZVServerConnection::cookedPath(
                text(options.record).get(), "crec")->UTF8String()))));
        }
    }

private:
    void unanswered(ZVServerConnection* s)
    {
        if (NSmartPtr<ZVRemoteConnection> connection = s->remoteConnection())
            connection->cancel();
        later(0.05, [] { NMainThreadLoop::mainRunLoop()->stop(); });
    }
    void answerPanel(const std::string& path)
    {
        NOpenSavePanelScript::queueAnswer(NArray::arrayWithObject(text(path).get()).get());
    }
    void reportPanel()
    {
        const auto& runs = NOpenSavePanelScript::runs();
        if (runs.size() > m_panelsReported) {
            say("panel " + runs.back().initialFilename);
            m_panelsReported = runs.size();
        }
    }
    void firstPicture()
    {
        for (const auto& pointer : options.pointers)
            session->sendPointerEvent(uint8_t(pointer[2]), pointer[0], pointer[1], 0);
        for (uint32_t keysym : options.keysyms) {
            session->sendXKeysym(keysym, nullptr, false, true);
            session->sendXKeysym(keysym, nullptr, false, false);
        }
        if (!options.record.empty()) {
            answerPanel(options.record);
            session->startRecording();
            NSmartPtr<Tool> self(this);
            later(0.2, [self] { self->reportPanel(); });
        }
    }

    bool m_inputDone = false;
    size_t m_panelsReported = 0;
};

bool parsePointer(const std::string& value, std::array<int64_t, 3>& out)
{
    size_t first = value.find(','), second = value.find(',', first == std::string::npos ? 0 : first + 1);
    return first != std::string::npos && second != std::string::npos
        && zvtool::parseInteger(value.substr(0, first), 0, 65535, out[0])
        && zvtool::parseInteger(value.substr(first + 1, second - first - 1), 0, 65535, out[1])
        && zvtool::parseInteger(value.substr(second + 1), 0, 255, out[2]);
}

int sessionOpen(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--type", "--address", "--port", "--seconds", "--screenshot", "--record", "--play",
                                    "--faster", "--slower", "--expect-error" },
        { "--observe", "--curtain", "--ft", "--no-viewer" }, 0, 0, { "--set", "--pointer", "--keysym" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    auto tool = nMake<Tool>();
    Options& options = tool->options;
    const std::string type = zvtool::option(arguments, "--type");
    const std::string address = zvtool::option(arguments, "--address");
    if (type.empty() || address.empty())
        return zvtool::usageError("session open needs --type T --address A");
    options.observe = zvtool::hasFlag(arguments, "--observe");
    options.curtain = zvtool::hasFlag(arguments, "--curtain");
    options.fileTransfer = zvtool::hasFlag(arguments, "--ft");
    options.noViewer = zvtool::hasFlag(arguments, "--no-viewer");
    options.screenshot = zvtool::option(arguments, "--screenshot");
    options.record = zvtool::option(arguments, "--record");
    options.play = zvtool::option(arguments, "--play");
    if (!zvtool::doubleOption(arguments, "--seconds", 5, 0.5, 3600, options.seconds))
        return 2;
    const std::string faster = zvtool::option(arguments, "--faster"), slower = zvtool::option(arguments, "--slower");
    if ((!faster.empty() && !zvtool::parseInteger(faster, 0, 100, options.faster))
        || (!slower.empty() && !zvtool::parseInteger(slower, 0, 100, options.slower)))
        return zvtool::usageError("--faster and --slower take a count");
    if (const std::string code = zvtool::option(arguments, "--expect-error"); !code.empty()) {
        if (!zvtool::parseInteger(code, INT32_MIN, INT32_MAX, options.expectedError))
            return zvtool::usageError("--expect-error takes a result code");
        options.expectError = true;
    }
    for (const std::string& value : zvtool::optionValues(arguments, syntax, "--pointer")) {
        std::array<int64_t, 3> pointer {};
        if (!parsePointer(value, pointer))
            return zvtool::usageError("--pointer takes X,Y,BUTTONS");
        options.pointers.push_back(pointer);
    }
    for (const std::string& value : zvtool::optionValues(arguments, syntax, "--keysym")) {
        uint32_t keysym = 0;
        int64_t number = 0;
        if (value.rfind("0x", 0) == 0 ? !zvtool::parseHexWord(value.substr(2), 0xFFFFFFFF, keysym)
                                      : !zvtool::parseInteger(value, 0, 0x7FFFFFFF, number))
            return zvtool::usageError("--keysym takes a number or 0xHEX");
        options.keysyms.push_back(value.rfind("0x", 0) == 0 ? keysym : uint32_t(number));
    }

    ZVAppSettingsController::registerDefaults();
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore("memory");
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(text(type), text("session"), text(address), keychain);
    if (const std::string port = zvtool::option(arguments, "--port"); !port.empty()) {
        int64_t number = 0;
        if (!zvtool::parseInteger(port, 1, 65535, number))
            return zvtool::usageError("--port takes 1 to 65535");
        computer->setPort(int32_t(number));
    }
    for (const std::string& assignment : zvtool::optionValues(arguments, syntax, "--set")) {
        const size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value))
            return zvtool::usageError("--set KEY=VALUE, not " + assignment.substr(0, equals));
        computer->setValueForKey(value, text(assignment.substr(0, equals)));
    }

    if (NClassFactory::shared()->implementationCount(kNClassFactoryById, MZVPRenderer::kClassName) == 0)
        NClassFactory::shared()->registerClass(HeadlessRenderer::kClassName, MZVPRenderer::kClassName,
            []() -> NObject* { return new HeadlessRenderer; }, 0);
    NOpenSavePanelScript::install();

    tool->session = nMake<ZVServerConnection>(tool.get(), tool.get(), computer.get());
    ZVServerConnection* session = tool->session.get();
    session->stateChanged.add(tool.get(), &Tool::onState);
    if (!options.play.empty()) {
        session->playRecording(text(options.play).get());
        tool->applySpeeds();
    } else {
        session->establish(nullptr, options.observe, options.curtain, options.fileTransfer);
        char line[32];
        std::snprintf(line, sizeof line, "options 0x%08X", session->options());
        say(line);
    }
    NSmartPtr<Tool> keep = tool;
    later(std::max(0.0, options.seconds - 1), [keep] {
        if (keep->session->state() == kZVServerConnectionFramebufferFetched)
            keep->finishing();
    });
    later(options.seconds, [] { NMainThreadLoop::mainRunLoop()->stop(); });
    (void)NMainThreadLoop::mainRunLoop()->run();

    session->detachViewer();
    session->stateChanged.removeTarget(tool.get());
    session->drop();
    tool->viewer = nullptr;
    tool->session = nullptr;
    const bool ok = options.expectError ? tool->sawExpected : !tool->sawError;
    return ok ? 0 : 1;
}

} // namespace

ZV_TOOL_COMMAND("session open",
    "--type T --address A [--port P] [--set KEY=VALUE]... [--observe] [--curtain] [--ft] [--seconds S] "
    "[--screenshot FILE] [--record FILE] [--play FILE [--faster N] [--slower N]] [--no-viewer] "
    "[--pointer X,Y,BUTTONS]... [--keysym K]... [--expect-error CODE] (lines: options, state N, delegate NAME, "
    "init NAME, profile NAME mode M, panel NAME, speed NAME, screenshot BYTES, recording BYTES)",
    sessionOpen);
