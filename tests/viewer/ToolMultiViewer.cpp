// zvtool mv run: a multi-viewer controller over real protocol connections, with a recording window and a
// stand-in application whose server list knows the given computers. Every call on the window or the
// application, and every change of an item's state, becomes one line on standard output; standard input
// scripts the user (waits, answers to the prompts, item actions, drops, options, close).
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NNull.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "tests/keychain/ToolKeychain.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "tests/viewer/MultiViewerRecorder.h"
#include "tests/viewer/ToolMultiViewerSetup.h"
#include "tests/zvp/ToolZVPFakeChannels.h"
#include "tests/zvp/ToolZVPLineQueue.h"

namespace {

using Arguments = zvtool::Arguments;
using mvtool::say;
using mvtool::str;

// Seconds. It applies when a wait or sleep line carries no duration word, so a bare "sleep" runs
// the loop for 20 seconds.
constexpr double kDefaultWait = 20;

// Splits at runs of white space, with no quoting. An empty argument or one with a space inside
// therefore cannot be written in a script line, which is why the answers need "-" for an empty
// text.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// "-" stands for an empty or absent text.
NSmartPtr<NObject> textOrNone(const std::string& value)
{
    // The null for "-" makes the set lambda in answer() leave the key out of the dictionary
    // altogether.
    return value == "-" ? nullptr : NSmartPtr<NObject>(str(value));
}

// Only the exact word "1" counts as true; "true" or "yes" give false.
NSmartPtr<NObject> boolean(const std::string& value)
{
    return NNumber::numberWithBool(value == "1");
}

// The bounds are those of int32_t, so the cast at the end loses nothing of an accepted number.
NSmartPtr<NObject> integer(const std::string& value)
{
    int64_t number = 0;
    (void)zvtool::parseInteger(value, INT32_MIN, INT32_MAX, number);
    return NNumber::numberWithInt(int32_t(number));
}

// Turns script lines into controller calls. mvRun feeds handle() one line at a time, and the wait
// verbs run the main loop until the controller reaches a state or a prompt appears. Everything
// happens on the thread that runs the main loop, so the counters need no lock.
class Run {
public:
    NSmartPtr<ZVMVController> controller;
    // Raised by the sink in mvRun for each recorded line that begins with "request ". The
    // difference to requestsWaited is the number of prompts that no "wait request" has consumed
    // yet.
    int64_t requestsShown = 0;
    int64_t requestsWaited = 0;

    // 0 go on, 1 closed, 2 usage error, 3 timed out.
    int handle(const std::string& line)
    {
        const std::vector<std::string> w = words(line);
        if (w.empty())
            return 0;
        const std::string& verb = w[0];
        // A missing word gives -1, so "select" alone calls itemSelectionChanged(-1).
        auto index = [&](size_t at) {
            int64_t number = -1;
            (void)(at < w.size() && zvtool::parseInteger(w[at], INT32_MIN, INT32_MAX, number));
            return int32_t(number);
        };
        auto seconds = [&](size_t at) {
            double value = kDefaultWait;
            if (at < w.size())
                (void)zvtool::parseDouble(w[at], 0, 3600, value);
            return value;
        };
        ZVMVController* c = controller.get();
        // A wait with an unknown subject or too few words ends in the return 2 of this block. The
        // bare word "wait" skips the block and reaches the same result at the end of the verb
        // chain.
        if (verb == "wait" && w.size() >= 2) {
            if (w[1] == "action" && w.size() >= 4) {
                const int32_t item = index(2), action = index(3);
                return waitFor([=] { return c->itemAction(item) == action; }, seconds(4));
            }
            if (w[1] == "request") {
                // Compares counters instead of waiting for a new event, so a prompt that came up
                // before this line was read still counts. With two prompts already shown,
                // requestsShown is 2: the first two waits pass at once (2 > 0, 2 > 1) and the
                // third blocks until another prompt appears.
                const int result = waitFor([this] { return requestsShown > requestsWaited; }, seconds(2));
                ++requestsWaited;
                return result;
            }
            if (w[1] == "queue" && w.size() >= 3) {
                const int32_t count = index(2);
                return waitFor([=] { return c->pendingRequestCount() == count; }, seconds(3));
            }
            return 2;
        }
        if (verb == "answer" && w.size() >= 2)
            return answer(w);
        if (verb == "cancel")
            c->sheetCancel();
        else if (verb == "cancel-all")
            c->sheetCancelAll();
        else if (verb == "skip")
            c->sheetSkip();
        else if (verb == "select")
            c->itemSelectionChanged(index(1));
        else if (verb == "double")
            c->itemDoubleClicked(index(1));
        else if (verb == "remove")
            c->itemRemove(index(1));
        else if (verb == "observe")
            c->itemObserve(index(1));
        else if (verb == "control")
            c->itemControl(index(1));
        else if (verb == "curtain")
            c->itemCurtain(index(1));
        else if (verb == "scale" && w.size() >= 3) {
            double scale = 1;
            if (!zvtool::parseDouble(w[2], 0, 100, scale))
                return 2;
            c->itemScaleChanged(index(1), float(scale));
        } else if (verb == "drop" && w.size() >= 2) {
            // Splits at commas: "a,b" gives two uids, "a,,b" gives an empty one in the middle, and
            // a trailing comma adds nothing.
            NSmartPtr<NMutableArray> uids = NMutableArray::array();
            std::istringstream in(w[1]);
            for (std::string uid; std::getline(in, uid, ',');)
                uids->addObject(str(uid));
            c->droppedServers(uids);
        } else if (verb == "option" && w.size() >= 3) {
            double value = 0;
            if (!zvtool::parseDouble(w[2], -1e9, 1e9, value))
                return 2;
            // The spelling picks the number's type: "2.0" is passed as a double, "2" as an int.
            // The limit of 1e9 on either side keeps the int32_t cast in range.
            const bool isDouble = w[2].find('.') != std::string::npos;
            c->optionChanged(
                str(w[1]), isDouble ? NNumber::numberWithDouble(value) : NNumber::numberWithInt(int32_t(value)));
        } else if (verb == "sleep") {
            // Runs the loop in 10 ms slices instead of blocking the thread, so connections go on
            // and their lines are still printed during the pause.
            const double deadline = NMonotonicSeconds() + seconds(1);
            while (NMonotonicSeconds() < deadline)
                NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
        } else if (verb == "close") {
            // There may be no window to close. The 1 returned either way ends the loop in mvRun,
            // where the exit code stays 0.
            if (RecordingBridge::last)
                RecordingBridge::last->close();
            return 1;
        } else {
            return 2;
        }
        return 0;
    }

private:
    using RecordingBridge = mvtest::RecordingBridge;

    // The condition is tested before the clock, so one that already holds succeeds at once, even
    // with 0 seconds. Between tests the main loop runs for 5 ms, because the awaited change is
    // made by work on that loop.
    int waitFor(const std::function<bool()>& condition, double seconds)
    {
        const double deadline = NMonotonicSeconds() + seconds;
        while (!condition()) {
            if (NMonotonicSeconds() > deadline) {
                say("timeout");
                return 3;
            }
            NMainThreadLoop::mainRunLoop()->runForInterval(0.005);
        }
        return 0;
    }

    // Builds the dictionary that the matching prompt would return. A known kind with too few words
    // falls through to the last branch and counts as a usage error; no partial answer is sent.
    int answer(const std::vector<std::string>& w)
    {
        NSmartPtr<NMutableDictionary> a = NMutableDictionary::dictionary();
        auto set = [&](const char* key, NSmartPtr<NObject> value) {
            if (value)
                a->setObject(value, NString::stringWithUTF8String(key));
        };
        // Used for the session ID alone, which may be left out: "answer zvp-session" means the
        // same as "answer zvp-session -".
        auto arg = [&](size_t at) { return at < w.size() ? w[at] : std::string("-"); };
        const std::string& kind = w[1];
        if (kind == "security" && w.size() >= 7) {
            set("selectedSecurityType", integer(w[2]));
            set("username", textOrNone(w[3]));
            set("password", textOrNone(w[4]));
            set("storeAuth", boolean(w[5]));
            set("useTheseCredentials", boolean(w[6]));
            controller->securityDataReady(a);
        } else if (kind == "session" && w.size() >= 4) {
            set("useVirtual", boolean(w[2]));
            set("rememberSelection", boolean(w[3]));
            controller->sessionSelected(a);
        } else if ((kind == "ssh-passphrase" || kind == "ssh-password") && w.size() >= 5) {
            set(kind == "ssh-passphrase" ? "sshPassphrase" : "sshPassword", textOrNone(w[2]));
            set("storeAuth", boolean(w[3]));
            set("useTheseCredentials", boolean(w[4]));
            if (kind == "ssh-passphrase")
                controller->sshPassphraseReady(a);
            else
                controller->sshPasswordReady(a);
        } else if (kind == "zvp-auth" && w.size() >= 7) {
            set("zvpSelectedAuthType", integer(w[2]));
            set("zvpUsername", textOrNone(w[3]));
            set("zvpPassword", textOrNone(w[4]));
            set("storeAuth", boolean(w[5]));
            set("useTheseCredentials", boolean(w[6]));
            controller->zvpAuthDataReady(a);
        } else if (kind == "zvp-session") {
            set("selectedSessionID", textOrNone(arg(2)));
            controller->zvpSessionSelected(a);
        } else {
            return 2;
        }
        return 0;
    }
};

// Exit codes: 0 after "close" or the end of input, 1 when the controller does not start, 2 for
// arguments or a script line that cannot be read, 3 when a wait times out.
int mvRun(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--fake-channels" }, {}, 0, 0, { "--computer", "--listed", "--option" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    mvtool::Setup setup;
    // Success is -1 here because 0 and above are exit codes to hand on.
    if (const int failed = mvtool::setUp(arguments, syntax, setup); failed >= 0)
        return failed;
    NSmartPtr<NMutableArray> computers = setup.computers;
    NSmartPtr<mvtest::RecordingHost> host = setup.host;
    NClassFactory::shared()->registerClass(
        mvtest::RecordingBridge::kClassName, ZVMVBridge::kClassName,
        []() -> NObject* { return new mvtest::RecordingBridge; }, 0);
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMultiViewerHost::kClassName, host);
    Run run;
    mvtest::RecordingBridge::sink() = [&run](const std::string& line) {
        // A prefix test: rfind from position 0 can match only at the start of the line.
        if (line.rfind("request ", 0) == 0)
            ++run.requestsShown;
        say(line);
    };

    run.controller = nMake<ZVMVController>(computers.get());
    if (!run.controller->start()) {
        say("start failed");
        return 1;
    }
    zvtool::LineQueue input;
    int result = 0;
    for (;;) {
        std::string line;
        bool ended = false;
        // With no line ready and input still open, the loop gets a 10 ms turn and the script is
        // asked again, so connections progress between commands.
        if (!input.next(line, ended, 0)) {
            if (ended)
                break;
            NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
            continue;
        }
        const int handled = run.handle(line);
        if (handled == 2) {
            std::fprintf(stderr, "zvtool: mv run cannot read: %s\n", line.c_str());
            result = 2;
            break;
        }
        if (handled == 3) {
            result = 3;
            break;
        }
        if (handled == 1)
            break;
    }
    // The controller goes first, while sink and host are still installed. The twenty turns of 5
    // ms, about 0.1 s, then let work left over from its teardown run and print its lines.
    run.controller = nullptr;
    for (int i = 0; i < 20; ++i)
        NMainThreadLoop::mainRunLoop()->runForInterval(0.005);
    // The sink holds a reference to the local run, so it is cleared before run goes out of scope.
    mvtest::RecordingBridge::sink() = nullptr;
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMultiViewerHost::kClassName, nullptr);
    return result;
}

} // namespace

ZV_TOOL_COMMAND("mv run",
    "[--computer JSON]... [--listed JSON]... [--option KEY=VALUE]... [--fake-channels W,H[,W,H]...] (stdin: wait "
    "action I A [S], wait request [S], "
    "wait queue N [S], answer security TYPE USER PASSWORD STORE USEALL, answer session VIRTUAL REMEMBER, answer "
    "ssh-passphrase|ssh-password SECRET STORE USEALL, answer zvp-auth TYPE USER PASSWORD STORE USEALL, answer "
    "zvp-session ID, cancel, cancel-all, skip, select I, double I, remove I, observe|control|curtain I, scale I F, "
    "drop UID,..., option KEY VALUE, sleep S, close; - is an empty text; lines: one per window or application call "
    "and per item state)",
    mvRun);
