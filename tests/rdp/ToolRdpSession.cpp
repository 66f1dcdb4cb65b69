// zvtool rdp session: an RDP computer made from "rdp." keys, run headless through the connection registry's
// RDPConnection. A delegate answers the size question with --window and the certificate question with
// --answer-cert; the session's events are printed as lines, and the computer's stored values (with the accepted
// certificates) are loaded from and saved to --store.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "clipboard/ZVClipboard.h"
#include "rdp/client/RDPConnection.h"
#include "session/ZVKeymap.h"
#include "session/ZVKeysyms.h"
#include "tests/keychain/ToolKeychain.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "tests/vnc/ToolVncPNG.h"

namespace {

using zvtool::Arguments;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithUTF8String(value.c_str());
}

std::string utf8(const NObject* object)
{
    const NString* string = queryInterfaceAs<NString>(object);
    return string != nullptr ? std::string(string->UTF8String()) : std::string();
}

// Code points of UTF-8 text; a broken sequence counts as U+FFFD.
std::vector<uint32_t> codePoints(const std::string& value)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        uint32_t cp = 0xFFFD;
        if (i + n > value.size())
            n = 1;
        else if (n == 1)
            cp = c < 0x80 ? c : 0xFFFD;
        else {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        }
        points.push_back(cp);
        i += n;
    }
    return points;
}

class Delegate final : public NObject {
    N_CLASS_NAME(Delegate)
public:
    N_QUERY_INTERFACE(NObject)

    NSmartPtr<RDPConnection> session;
    std::string answerCert = "none";
    int64_t width = 1024, height = 768;
    bool hasCredentials = false;
    std::string user, password, domain;

    void print(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void onCredentials(MZVRemoteConnectionRDP* rdp, NString*, NString*, NString*)
    {
        print("event credentials");
        if (hasCredentials)
            rdp->setCredentials(text(user).get(), text(password).get(), text(domain).get(), false);
        else
            rdp->cancelCredentialsRequest();
    }
    void onCertificate(MZVRemoteConnectionRDP* rdp, NString* host, int64_t port, NSSLCertificate*, NData* previous)
    {
        print(
            "event cert " + utf8(host) + " " + std::to_string(port) + " changed=" + (previous != nullptr ? "1" : "0"));
        if (answerCert == "accept")
            rdp->acceptCertificate(true);
        else if (answerCert == "refuse")
            rdp->acceptCertificate(false);
        else
            // No certificate answer: only a going-on answer, which must not accept the certificate.
            session->continueWithInit();
    }
    void onSize(MZVDesktopSize* size) { size->setDesktopSize(width, height, 1.0, 1.0); }
    void onFullScreen(MZVDesktopSize* size, bool) { size->setDesktopSize(width, height, 1.0, 1.0); }
    void onLogonError(MZVRemoteConnectionRDP*, int32_t code) { print("event logon-error " + std::to_string(code)); }
    void onAuthentication(ZVRemoteConnection* connection, int32_t code)
    {
        print("event logon " + std::to_string(code));
        if (code != 0) {
            // A refused logon ends the session without a result event.
            {
                std::lock_guard lock(m_stateMutex);
                m_ended = true;
                m_result = code;
            }
            m_changed.notify_all();
        }
        connection->continueWithInit();
    }
    void onProgress(ZVRemoteConnection*, int64_t percent) { print("event first-frame " + std::to_string(percent)); }
    void onValidated(ZVRemoteConnection* connection)
    {
        NSmartPtr<NDictionary> info = connection->connectionInfo();
        if (info) {
            NSmartPtr<NMutableArray> keys = info->allKeys();
            for (uint64_t i = 0; i < keys->count(); ++i) {
                NSmartPtr<NObject> key = keys->objectAtIndex(i);
                NSmartPtr<NObject> value = info->objectForKey(key.get());
                const NString* string = queryInterfaceAs<NString>(value.get());
                std::string shown = string ? std::string(string->UTF8String()) : zvtool::settingsJSONText(value.get());
                while (!shown.empty() && shown.back() == '\n')
                    shown.pop_back();
                print("info " + utf8(key.get()) + "=" + shown);
            }
        }
        {
            std::lock_guard lock(m_stateMutex);
            m_firstFrame = true;
        }
        m_changed.notify_all();
        connection->continueWithInit();
    }
    void onResize(ZVRemoteConnection*, int64_t w, int64_t h)
    {
        print("event resize " + std::to_string(w) + " " + std::to_string(h));
        {
            std::lock_guard lock(m_stateMutex);
            m_resizedWidth = w;
            m_resizedHeight = h;
        }
        m_changed.notify_all();
    }
    // Until the server has resized the desktop to that size, or the deadline.
    bool waitResized(std::chrono::steady_clock::time_point deadline, int64_t w, int64_t h)
    {
        std::unique_lock lock(m_stateMutex);
        return m_changed.wait_until(
            lock, deadline, [&] { return m_ended || (m_resizedWidth == w && m_resizedHeight == h); })
            && !m_ended;
    }
    void onCursor(ZVRemoteConnection*, NBitmap* bitmap, int64_t x, int64_t y, double)
    {
        const NIntSize size = bitmap ? bitmap->size() : NIntSize {};
        print("event cursor " + std::to_string(size.width) + " " + std::to_string(size.height) + " " + std::to_string(x)
            + " " + std::to_string(y));
    }
    // The clipboard abilities the session's clipboard reads from the settings when they change.
    void onSettingsChanged(ZVRemoteConnection* connection)
    {
        NSmartPtr<RFBServerSettings> settings = connection->settings();
        if (settings)
            print(std::string("event settings clipboard-sync=") + (settings->isClipboardAutoSyncAvailable() ? "1" : "0")
                + " promises=" + (settings->clipboardCanSendPromises() ? "1" : "0"));
    }
    void onReconnecting(ZVRemoteConnection*, NString*, NString*) { print("event reconnecting"); }
    void onReconnected(ZVRemoteConnection*) { print("event reconnected"); }
    void onResult(ZVRemoteConnection*, int32_t code)
    {
        print("event result " + std::to_string(code));
        {
            std::lock_guard lock(m_stateMutex);
            m_ended = true;
            m_result = code;
        }
        m_changed.notify_all();
    }

    // The clipboard: what --set-clipboard offers (and gives on every request), and what --get-clipboard received.
    NSmartPtr<ZVClipboard> offer;
    bool clipboardHtml = false;
    void onClipboardReady(MZVClipboardOperations* operations, bool ready)
    {
        print(std::string("event clipboard-ready ") + (ready ? "1" : "0"));
        {
            std::lock_guard lock(m_stateMutex);
            m_clipboardReady = ready;
        }
        m_changed.notify_all();
        if (ready && offer)
            print("event clipboard-offer " + std::to_string(operations->sendClipboardData(offer.get())));
    }
    void onClipboardOffered(MZVClipboardOperations*, ZVClipboard* promises)
    {
        std::string types;
        NSmartPtr<NArray> listed = promises->types();
        for (uint64_t i = 0; listed && i < listed->count(); ++i)
            types += (i != 0 ? "," : "") + utf8(listed->objectAtIndex(i).get());
        print("event clipboard-offered " + types);
        {
            std::lock_guard lock(m_stateMutex);
            m_offered = true;
        }
        m_changed.notify_all();
    }
    void onClipboardRequested(MZVClipboardOperations* operations, NString* type)
    {
        print("event clipboard-requested " + utf8(type));
        if (offer)
            print("event clipboard-answer " + std::to_string(operations->sendClipboardData(offer.get())));
    }
    void onClipboardData(MZVClipboardOperations*, ZVClipboard* clipboard)
    {
        std::string value;
        if (clipboardHtml) {
            if (NSmartPtr<NData> html = clipboard->html()) {
                value.assign(reinterpret_cast<const char*>(html->bytes()), html->length());
                if (value.rfind("\xEF\xBB\xBF", 0) == 0)
                    value.erase(0, 3);
            }
        } else if (NSmartPtr<NString> text = clipboard->string()) {
            value = text->UTF8String();
        }
        print("clipboard " + zvtool::jsonQuoted(value));
        {
            std::lock_guard lock(m_stateMutex);
            m_clipboardDone = true;
        }
        m_changed.notify_all();
    }
    void onClipboardFailed(MZVClipboardOperations*, int32_t code)
    {
        print("event clipboard-failed " + std::to_string(code));
        {
            std::lock_guard lock(m_stateMutex);
            m_clipboardDone = true;
        }
        m_changed.notify_all();
    }
    // Until the clipboard state holds (ready, offered, done) or the deadline.
    template <class Predicate> bool waitClipboard(std::chrono::steady_clock::time_point deadline, Predicate predicate)
    {
        std::unique_lock lock(m_stateMutex);
        return m_changed.wait_until(
            lock, deadline, [&] { return m_ended || predicate(m_clipboardReady, m_offered, m_clipboardDone); });
    }

    // Until the predicate or the deadline; true when the predicate held.
    template <class Predicate> bool waitUntil(std::chrono::steady_clock::time_point deadline, Predicate predicate)
    {
        std::unique_lock lock(m_stateMutex);
        return m_changed.wait_until(lock, deadline, [&] { return predicate(m_firstFrame, m_ended); });
    }
    int32_t result()
    {
        std::lock_guard lock(m_stateMutex);
        return m_result;
    }
    bool ended()
    {
        std::lock_guard lock(m_stateMutex);
        return m_ended;
    }

private:
    std::mutex m_mutex;
    std::mutex m_stateMutex;
    std::condition_variable m_changed;
    bool m_firstFrame = false, m_ended = false;
    int64_t m_resizedWidth = 0, m_resizedHeight = 0;
    bool m_clipboardReady = false, m_offered = false, m_clipboardDone = false;
    int32_t m_result = 0;
};

// The stored values of the computer; passwords stay out of the file.
bool saveStore(RFBServerSettings* computer, const std::string& path)
{
    NSmartPtr<NMutableDictionary> values = computer->storedValues();
    if (NSmartPtr<NObject> store = computer->valueForKey(NSTR("rdp.certStore")))
        values->setObject(store.get(), NSTR("rdp.certStore"));
    values->removeObjectForKey(NSTR("rdp.password"));
    values->removeObjectForKey(NSTR("rdp.tsgPassword"));
    std::ofstream file(path, std::ios::trunc);
    file << zvtool::settingsJSONText(values.get());
    return bool(file);
}

bool loadStore(RFBServerSettings* computer, const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return true; // a store that does not exist yet starts empty
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    NSmartPtr<NObject> parsed;
    if (!zvtool::parseSettingsValue(json, parsed))
        return false;
    NSmartPtr<NDictionary> values = parsed.as<NDictionary>();
    if (!values)
        return false;
    NSmartPtr<NMutableArray> keys = values->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NSmartPtr<NObject> key = keys->objectAtIndex(i);
        if (NSmartPtr<NString> name = key.as<NString>())
            computer->setValueForKey(values->objectForKey(name.get()).get(), name.get());
    }
    return true;
}

int session(const Arguments& given)
{
    Arguments arguments;
    for (const std::string& argument : given) {
        if (argument.rfind("--nlog", 0) == 0
            && NCommandLine::applyLogOption(NString::stringWithUTF8String(argument.c_str()), NLogger::shared()))
            continue;
        arguments.push_back(argument);
    }
    const zvtool::Syntax syntax({ "--store", "--answer-cert", "--credentials", "--window", "--flags", "--idle-limit",
                                    "--session-limit", "--type", "--until", "--duration", "--hold", "--png",
                                    "--cancel-after", "--reconnect-delay", "--set-clipboard", "--layout", "--scroll" },
        { "--get-clipboard", "--clipboard-html" }, 1, 1, { "--set" });
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    const std::string address = words[0];
    const size_t colon = address.rfind(':');
    int64_t port = 0;
    if (colon == std::string::npos || colon == 0 || !zvtool::parseInteger(address.substr(colon + 1), 1, 65535, port))
        return zvtool::usageError("rdp session takes HOST:PORT");
    auto delegate = nMake<Delegate>();
    delegate->answerCert = zvtool::option(arguments, "--answer-cert", "none");
    if (delegate->answerCert != "accept" && delegate->answerCert != "refuse" && delegate->answerCert != "none")
        return zvtool::usageError("--answer-cert takes accept, refuse or none");
    if (const std::string credentials = zvtool::option(arguments, "--credentials"); !credentials.empty()) {
        const size_t first = credentials.find(':');
        if (first == std::string::npos)
            return zvtool::usageError("--credentials takes USER:PASSWORD[:DOMAIN]");
        const size_t second = credentials.find(':', first + 1);
        delegate->hasCredentials = true;
        delegate->user = credentials.substr(0, first);
        delegate->password
            = credentials.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        delegate->domain = second == std::string::npos ? "" : credentials.substr(second + 1);
    }
    if (const std::string window = zvtool::option(arguments, "--window"); !window.empty()) {
        const size_t x = window.find('x');
        if (x == std::string::npos || !zvtool::parseInteger(window.substr(0, x), 200, 8192, delegate->width)
            || !zvtool::parseInteger(window.substr(x + 1), 200, 8192, delegate->height))
            return zvtool::usageError("--window takes WxH");
    }
    int64_t layoutWidth = 0, layoutHeight = 0;
    if (const std::string layout = zvtool::option(arguments, "--layout"); !layout.empty()) {
        const size_t x = layout.find('x');
        if (x == std::string::npos || !zvtool::parseInteger(layout.substr(0, x), 1, 16384, layoutWidth)
            || !zvtool::parseInteger(layout.substr(x + 1), 1, 16384, layoutHeight))
            return zvtool::usageError("--layout takes WxH");
    }
    uint32_t flags = 0;
    if (std::string hex = zvtool::option(arguments, "--flags"); !hex.empty()) {
        if (hex.rfind("0x", 0) == 0)
            hex = hex.substr(2);
        if (!zvtool::parseHexWord(hex, UINT32_MAX, flags))
            return zvtool::usageError("--flags takes HEX");
    }
    double idle = -1, limit = -1, duration = 0, hold = 0, cancelAfter = 0, reconnectDelay = -1;
    if (!zvtool::doubleOption(arguments, "--idle-limit", -1, -1, 86400, idle)
        || !zvtool::doubleOption(arguments, "--session-limit", -1, -1, 86400, limit)
        || !zvtool::doubleOption(arguments, "--duration", 0, 0, 3600, duration)
        || !zvtool::doubleOption(arguments, "--hold", 0, 0, 3600, hold)
        || !zvtool::doubleOption(arguments, "--cancel-after", 0, 0, 3600, cancelAfter)
        || !zvtool::doubleOption(arguments, "--reconnect-delay", -1, 0, 60, reconnectDelay))
        return 2;
    double scrollX = 0, scrollY = 0;
    const std::string scroll = zvtool::option(arguments, "--scroll");
    if (!scroll.empty()) {
        char* end = nullptr;
        scrollX = std::strtod(scroll.c_str(), &end);
        if (*end != ',' || !std::isfinite(scrollX) || std::abs(scrollX) > 100)
            return zvtool::usageError("--scroll takes DX,DY");
        const char* rest = end + 1;
        scrollY = std::strtod(rest, &end);
        if (end == rest || *end != '\0' || !std::isfinite(scrollY) || std::abs(scrollY) > 100)
            return zvtool::usageError("--scroll takes DX,DY");
    }
    const std::string until = zvtool::option(arguments, "--until", "end");
    if (until != "first-frame" && until != "end")
        return zvtool::usageError("--until takes first-frame or end");

    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore("memory");
    NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
        NSTR("connectionTypeRDP"), NSTR("session"), text(address.substr(0, colon)).get(), keychain.get());
    computer->setPort(int32_t(port));
    const std::string storePath = zvtool::option(arguments, "--store");
    if (!storePath.empty() && !loadStore(computer.get(), storePath))
        return zvtool::usageError("--store holds no JSON object");
    // The command line names the endpoint, whatever the store says.
    computer->setValueForKey(text(address.substr(0, colon)).get(), NSTR("address"));
    computer->setPort(int32_t(port));
    for (const std::string& assignment : zvtool::optionValues(arguments, syntax, "--set")) {
        const size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value))
            return zvtool::usageError("--set KEY=VALUE, not " + assignment);
        computer->setValueForKey(value.get(), text(assignment.substr(0, equals)).get());
    }
    // The credentials the session logs on with, as a computer's stored ones or an rdp:// URL's: the Client Info's
    // automatic logon over TLS or standard security, CredSSP's over NLA. Only an answer to the session's question
    // (which NLA alone asks), they never reached a server without NLA, whose login screen took the typed keys.
    if (delegate->hasCredentials) {
        computer->setValueForKey(text(delegate->user).get(), NSTR("rdp.username"));
        computer->setValueForKey(text(delegate->password).get(), NSTR("rdp.password"));
        if (!delegate->domain.empty())
            computer->setValueForKey(text(delegate->domain).get(), NSTR("rdp.domain"));
    }
    const bool getClipboard = zvtool::hasFlag(arguments, "--get-clipboard");
    const bool setClipboard = std::find(arguments.begin(), arguments.end(), "--set-clipboard") != arguments.end();
    delegate->clipboardHtml = zvtool::hasFlag(arguments, "--clipboard-html");
    if (getClipboard && setClipboard)
        return zvtool::usageError("--get-clipboard and --set-clipboard exclude each other");
    if (setClipboard) {
        const std::string value = zvtool::option(arguments, "--set-clipboard");
        delegate->offer = nMake<ZVClipboard>();
        if (delegate->clipboardHtml)
            delegate->offer->setHTML(NData::dataWithBytes(value.data(), value.size()).get());
        else
            delegate->offer->setString(text(value).get());
    }
    if (getClipboard || setClipboard)
        flags |= kZVConnectionOptionClipboard;
    NSmartPtr<ZVRemoteConnectionInitArgs> init = ZVRemoteConnectionInitArgs::create();
    init->settings = computer;
    init->options = flags;
    init->idleTimeout = idle;
    NSmartPtr<ZVRemoteConnection> connection = ZVRemoteConnection::create(init.get());
    NSmartPtr<RDPConnection> rdp = connection.as<RDPConnection>();
    if (!rdp)
        return zvtool::usageError("no RDPConnection in the registry");
    delegate->session = rdp;
    rdp->setSessionLimit(limit);
    if (reconnectDelay >= 0)
        rdp->setReconnectDelay(reconnectDelay);
    rdp->credentialsNeeded.add(delegate.get(), &Delegate::onCredentials);
    rdp->certificateToConfirm.add(delegate.get(), &Delegate::onCertificate);
    rdp->logonError.add(delegate.get(), &Delegate::onLogonError);
    rdp->desktopSizeRequested.add(delegate.get(), &Delegate::onSize);
    rdp->fullScreenSizeRequested.add(delegate.get(), &Delegate::onFullScreen);
    rdp->authenticationFinished.add(delegate.get(), &Delegate::onAuthentication);
    rdp->framebufferProgress.add(delegate.get(), &Delegate::onProgress);
    rdp->framebufferValidated.add(delegate.get(), &Delegate::onValidated);
    rdp->desktopResized.add(delegate.get(), &Delegate::onResize);
    rdp->cursorShapeChanged.add(delegate.get(), &Delegate::onCursor);
    rdp->settingsChanged.add(delegate.get(), &Delegate::onSettingsChanged);
    rdp->reconnecting.add(delegate.get(), &Delegate::onReconnecting);
    rdp->reconnectFinished.add(delegate.get(), &Delegate::onReconnected);
    rdp->errorOccurred.add(delegate.get(), &Delegate::onResult);
    rdp->clipboardReadyChanged.add(delegate.get(), &Delegate::onClipboardReady);
    rdp->remoteClipboardOffered.add(delegate.get(), &Delegate::onClipboardOffered);
    rdp->localClipboardRequested.add(delegate.get(), &Delegate::onClipboardRequested);
    rdp->remoteClipboardData.add(delegate.get(), &Delegate::onClipboardData);
    rdp->clipboardFailed.add(delegate.get(), &Delegate::onClipboardFailed);
    rdp->start();

    const auto started = std::chrono::steady_clock::now();
    auto after = [](std::chrono::steady_clock::time_point from, double seconds) {
        return from
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    auto at = [&](double seconds) {
        return seconds > 0 ? after(started, seconds) : std::chrono::steady_clock::time_point::max();
    };
    // The whole run is bounded even without --duration.
    const auto latest = duration > 0 ? at(duration) : at(600);
    const auto cancelAt = cancelAfter > 0 ? at(cancelAfter) : std::chrono::steady_clock::time_point::max();
    const std::string typed = zvtool::option(arguments, "--type");
    // Until the session has sent what was queued (ten seconds at most).
    auto waitForQueuedInput = [&] {
        const auto sendEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rdp->pendingInput() > 0 && !delegate->ended() && std::chrono::steady_clock::now() < sendEnd)
            delegate->waitUntil(
                std::chrono::steady_clock::now() + std::chrono::milliseconds(20), [](bool, bool e) { return e; });
    };
    bool firstFrame = delegate->waitUntil(std::min(latest, cancelAt), [](bool frame, bool ended) {
        return frame || ended;
    }) && !delegate->ended();
    if (firstFrame && layoutWidth > 0) {
        // The window took that size: the session sends the layout once display control is up, and the server
        // answers with a desktop resize. With --until first-frame the command waits for it (a minute at most).
        rdp->viewResized(layoutWidth, layoutHeight);
        if (until == "first-frame"
            && !delegate->waitResized(std::min(latest, std::chrono::steady_clock::now() + std::chrono::seconds(60)),
                std::clamp<int64_t>(layoutWidth, 200, 8192) & ~int64_t(1), std::clamp<int64_t>(layoutHeight, 200, 8192)))
            delegate->print("no resize");
    }
    if (firstFrame && !typed.empty()) {
        // The first frame may be the server's own screen before the desktop behind it is there: type once the
        // paints have settled (half a second without one, at most ten seconds).
        const auto settleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint64_t seen = rdp->paintCount();
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < settleEnd && !delegate->ended()) {
            delegate->waitUntil(
                std::chrono::steady_clock::now() + std::chrono::milliseconds(50), [](bool, bool e) { return e; });
            if (const uint64_t now = rdp->paintCount(); now != seen) {
                seen = now;
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(500)) {
                break;
            }
        }
        // In the Unicode mode every character goes as it is; in the other modes as on a keyboard of the
        // computer's layout: the keymap's modifiers (Shift, AltGr) go down before the key and up after it.
        const bool unicode = utf8(computer->stringForKey(NSTR("rdp.keyboardMode")).get()) == "vnc.keyboardModeUnicode";
        int32_t status = 0;
        NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
        NSmartPtr<NString> layout = computer->serverKeyboardLayout();
        auto press = [&](uint32_t keysym, const NString* characters, bool down) {
            if (const int32_t r = rdp->sendXKeysym(keysym, characters, down, false); r < 0)
                status = r;
        };
        for (uint32_t cp : codePoints(typed)) {
            if (cp == '\n') {
                press(0xFF0D, nullptr, true);
                press(0xFF0D, nullptr, false);
                continue;
            }
            std::u16string unit;
            if (cp < 0x10000)
                unit += char16_t(cp);
            NSmartPtr<NString> characters = NString::stringWithCharacters(unit.data(), unit.size());
            std::vector<uint32_t> keys;
            NSmartPtr<NArray> sequences = keymap && !unicode
                ? keymap->sequencesForText(characters.get(), layout.get(), kZVKeymapPlatformWindows)
                : nullptr;
            NSmartPtr<NArray> sequence = sequences && sequences->count() > 0
                ? NSmartPtr<NObject>(sequences->objectAtIndex(0)).as<NArray>()
                : nullptr;
            for (uint64_t i = 0; sequence && i < sequence->count(); ++i)
                if (NSmartPtr<NNumber> key = NSmartPtr<NObject>(sequence->objectAtIndex(i)).as<NNumber>())
                    keys.push_back(key->unsignedIntValue());
            uint32_t keysym = 0;
            if (keys.empty() && unicodeToKeysym(cp, &keysym) == 0)
                keys.push_back(keysym);
            if (keys.empty())
                continue;
            for (size_t i = 0; i + 1 < keys.size(); ++i)
                press(keys[i], nullptr, true);
            press(keys.back(), characters.get(), true);
            press(keys.back(), characters.get(), false);
            for (size_t i = keys.size() - 1; i-- > 0;)
                press(keys[i], nullptr, false);
        }
        // Sent before the line, so that a caller reading it knows the keys left.
        waitForQueuedInput();
        delegate->print("typed " + std::to_string(status));
    }
    if (firstFrame && !scroll.empty()) {
        // One wheel turn at (100, 100); the horizontal part goes out only where the server has that wheel.
        const int32_t r = rdp->sendScrollWheelEvent(100, 100, 0, float(scrollX), float(scrollY));
        waitForQueuedInput();
        delegate->print(
            "scrolled " + std::to_string(r) + " horizontal=" + (rdp->supportsHorizontalScroll() ? "1" : "0"));
    }
    if (firstFrame && getClipboard) {
        // The server offers what its clipboard holds once the channel is up; without an offer in a few seconds
        // the request goes out all the same.
        delegate->waitClipboard(std::chrono::steady_clock::now() + std::chrono::seconds(5),
            [](bool, bool offered, bool) { return offered; });
        if (!delegate->ended()) {
            // Text is asked without a type, as the viewer's "get clipboard" does: the server's clipboard as it is.
            NSmartPtr<NString> type = delegate->clipboardHtml ? NString::stringWithUTF8String("public.html") : nullptr;
            const int32_t r = rdp->requestClipboardData(type.get());
            if (r < 0)
                delegate->print("event clipboard-failed " + std::to_string(r));
            else
                delegate->waitClipboard(std::chrono::steady_clock::now() + std::chrono::seconds(20),
                    [](bool, bool, bool done) { return done; });
        }
        if (until == "first-frame" || duration <= 0) {
            rdp->cancel();
            rdp->join();
            return 0;
        }
    }
    bool timedOut = false;
    if (!(firstFrame && until == "first-frame")) {
        // --hold counts from here: a loaded server may take most of a fixed --duration to log on, and what was
        // typed must reach it before the connection closes.
        auto end = std::min(latest, cancelAt);
        if (firstFrame && hold > 0)
            end = std::min(end, after(std::chrono::steady_clock::now(), hold));
        const bool ended = delegate->waitUntil(end, [](bool, bool e) { return e; });
        timedOut = !ended;
    }
    if (!delegate->ended() && std::chrono::steady_clock::now() >= cancelAt)
        delegate->print("cancelled");
    const std::string png = zvtool::option(arguments, "--png");
    int status = 0;
    NIntSize pictureSize;
    NSmartPtr<RFBFramebuffer> framebuffer = rdp->framebuffer();
    if (!png.empty() && (!framebuffer || zvtoolWritePNG(framebuffer.get(), png, pictureSize) < 0)) {
        std::fprintf(stderr, "zvtool: cannot write %s\n", png.c_str());
        status = zvtool::resultError(-1);
    }
    const bool ended = delegate->ended();
    const int32_t result = delegate->result();
    rdp->cancel();
    rdp->join();
    if (!storePath.empty() && !saveStore(rdp->settings().get(), storePath))
        std::fprintf(stderr, "zvtool: cannot write %s\n", storePath.c_str());
    rdp = nullptr;
    connection = nullptr;
    if (status != 0)
        return status;
    if ((firstFrame && until == "first-frame") || (timedOut && (duration > 0 || hold > 0) && !ended))
        return 0;
    if (ended && result == 0)
        return 0;
    return zvtool::resultError(ended ? result : -3);
}

} // namespace

ZV_TOOL_COMMAND("rdp session",
    "HOST:PORT [--set KEY=VALUE]... [--store FILE] [--answer-cert accept|refuse|none] [--credentials "
    "USER:PASSWORD[:DOMAIN]] [--window WxH] [--layout WxH] [--flags HEX] [--idle-limit S] [--session-limit S] "
    "[--type TEXT] [--until first-frame|end] [--duration S] [--hold S] [--png FILE] [--cancel-after S] "
    "[--reconnect-delay S] [--get-clipboard|--set-clipboard TEXT] [--clipboard-html] [--scroll DX,DY] (an RDP "
    "computer through the registry's RDPConnection; --get-clipboard asks the server's text (or HTML) after the first "
    "frame and prints clipboard \"TEXT\"; --layout resizes the view after the first frame (the remote desktop "
    "follows through display control; with --until first-frame it waits for event resize W H, or prints no resize); "
    "--set-clipboard offers TEXT (or HTML) and serves the server's requests until --duration ends, printing event "
    "clipboard-ready|clipboard-offer|clipboard-requested|clipboard-answer; prints event credentials, event cert HOST "
    "PORT changed=0|1, event first-frame PERCENT, event resize W H, event cursor W H HX HY, event reconnecting, "
    "event reconnected, event logon CODE, event result CODE and info KEY=VALUE at the first frame; --scroll turns "
    "the wheel after the first frame and prints scrolled RESULT horizontal=0|1; --hold keeps the session S seconds "
    "after the first frame and what followed it, --duration still bounding the whole run)",
    session);
