// zvtool gs: a gateway session on the main loop driven by standard input, the connectivity check and
// the cloud access token.
#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "cloud/gateway/ZVGSCloudAccess.h"
#include "cloud/gateway/ZVGSConnectivityCheck.h"
#include "net/NProxySettings.h"
#include "tests/cloud/ToolGatewaySession.h"
#include "tests/zvtool/ZvTool.h"

namespace {

using gstool::configure;
using zvtool::Arguments;

NSmartPtr<NString> utf8(const std::string& text)
{
    return NString::stringWithStdString(text);
}

template <class Condition> bool serveUntil(Condition condition, double seconds)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    uint64_t end = NUptimeMicroseconds() + uint64_t(seconds * 1e6);
    while (!condition()) {
        if (NUptimeMicroseconds() > end)
            return false;
        loop->runForInterval(0.002);
    }
    return true;
}

std::string jsonOf(const NObject* object)
{
    if (object == nullptr)
        return "null";
    NSmartPtr<NString> text = NJSON::stringFromObject(object);
    return text != nullptr ? text->stdString() : "null";
}

NSmartPtr<NDictionary> dictionaryOf(const std::string& text)
{
    NSmartPtr<NObject> object = NJSON::objectFromString(utf8(text));
    return object != nullptr ? object.as<NDictionary>() : nullptr;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Driver final : public NObject {
public:
    explicit Driver(ZVGSConnection* session)
        : m_session(session)
    {
        session->stateChanged.add(this, &Driver::changed);
        session->tokensRefreshed.add(this, &Driver::refreshed);
    }
    ~Driver() override
    {
        m_session->stateChanged.removeTarget(this);
        m_session->tokensRefreshed.removeTarget(this);
    }

    void changed(ZVGSConnection* session)
    {
        const char* login = session->loginStateName();
        say(std::string("state ") + session->connStateName() + " "
            + (login != nullptr ? login : std::to_string(session->loginState())));
    }
    void refreshed() { say("tokens-refreshed"); }
    void succeeded(ZVGSMessage* message, NDictionary* reply)
    {
        say("reply " + message->name()->stdString() + " " + jsonOf(reply));
        forget(message);
    }
    void failed(ZVGSMessage* message, int32_t code)
    {
        say("failed " + message->name()->stdString() + " " + std::to_string(code));
        forget(message);
    }
    void forget(ZVGSMessage* message)
    {
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
            if (it->get() == message) {
                NSmartPtr<ZVGSMessage> keep = *it;
                m_messages.erase(it);
                NSelector::performOnMainThread(NSelector::withFunction([keep] {}), false);
                return;
            }
        }
    }
    void own(ZVGSMessage* message)
    {
        message->didSucceed.add(this, &Driver::succeeded);
        message->didFail.add(this, &Driver::failed);
        m_messages.emplace_back(message);
        message->send();
    }

    NSmartPtr<ZVGSConnection> m_session;
    std::vector<NSmartPtr<ZVGSMessage>> m_messages;
    std::vector<NSmartPtr<ZVGSMessage>> m_posted;
};

// A login state as the state lines print it: its name, or the number of the half login.
bool isLoginName(const std::string& word)
{
    for (uint32_t state = 0; state <= kZVGSLoginHalf; ++state) {
        const char* name = ZVGSConnection::loginStateName(state);
        if (word == (name != nullptr ? name : std::to_string(state)))
            return true;
    }
    return false;
}

std::string showLine(ZVGSConnection* s)
{
    NSmartPtr<NMutableDictionary> d = NMutableDictionary::dictionary();
    auto put = [&](const char* key, NObject* value) {
        if (value != nullptr)
            d->setObject(value, utf8(key));
    };
    put("connState", utf8(s->connStateName()));
    put("loginState", NNumber::numberWithUnsignedInt(s->loginState()));
    put("machineUID", s->machineUID());
    put("machineName", s->machineName());
    put("sessionId", s->sessionId());
    put("loginStatus", s->loginStatus());
    put("userEmail", s->userEmail());
    put("userName", s->userName());
    put("authToken", s->authToken() != nullptr ? NSTR("<set>") : nullptr);
    put("hasAccessToken", NNumber::numberWithBool(s->accessToken() != nullptr));
    put("hasRefreshToken", NNumber::numberWithBool(s->refreshToken() != nullptr));
    put("hasCloudAccessToken", NNumber::numberWithBool(s->cloudAccessToken() != nullptr));
    put("currentURL", s->currentURL() != nullptr ? s->currentURL()->absoluteString().get() : nullptr);
    put("userAgent", s->userAgent());
    put("teams", s->teams());
    put("permissions", s->permissions());
    put("multiview", NNumber::numberWithBool(s->multiview()));
    if (s->connectionInfoTimeoutSet())
        put("connectionInfoTimeout", NNumber::numberWithDouble(s->connectionInfoTimeout()));
    put("reconnectDelay", NNumber::numberWithDouble(s->reconnectDelay()));
    put("lastScheduledDelay", NNumber::numberWithDouble(s->lastScheduledDelay()));
    put("scheduledStarts", NNumber::numberWithUnsignedInt64(s->scheduledStartCount()));
    put("canEditGroups", NNumber::numberWithBool(s->canEditGroups()));
    put("canEditMachines", NNumber::numberWithBool(s->canEditMachines()));
    put("canViewReports", NNumber::numberWithBool(s->canViewReports()));
    put("canRemoteControl", NNumber::numberWithBool(s->canRemoteControl()));
    put("canRunSystemActions", NNumber::numberWithBool(s->canRunSystemActions()));
    put("canChat", NNumber::numberWithBool(s->canChat()));
    return jsonOf(d);
}

int session(const Arguments& arguments)
{
    NSmartPtr<ZVGSConnection> gs;
    if (int status = configure(arguments, gs, nullptr))
        return status;
    auto driver = nMake<Driver>(gs);
    std::mutex mutex;
    std::deque<std::string> lines;
    std::atomic<bool> ended { false };
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        ended = true;
    });
    reader.detach(); // a blocked read of standard input ends with the process
    int status = 0;
    bool quit = false;
    while (!quit) {
        std::string line;
        bool have = serveUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                if (!lines.empty()) {
                    line = lines.front();
                    lines.pop_front();
                    return true;
                }
                return ended.load();
            },
            86400);
        if (!have || line.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended && lines.empty() && line.empty())
                break;
            continue;
        }
        std::istringstream words(line);
        std::string command, a, b, c;
        words >> command;
        std::string rest;
        if (command == "start") {
            gs->start();
        } else if (command == "start-if-idle") {
            gs->startIfIdle();
        } else if (command == "stop") {
            gs->stop();
        } else if (command == "login") {
            words >> a >> b;
            gs->setLoginPassword(utf8(a), utf8(b));
        } else if (command == "tokens") {
            words >> a >> b;
            gs->setTokens(utf8(a), utf8(b));
        } else if (command == "logout") {
            gs->logout();
        } else if (command == "ping") {
            gs->startPing();
        } else if (command == "push") {
            words >> a >> b;
            uint64_t types = 0;
            zvtool::parseUnsigned(b, UINT64_MAX, types);
            gs->setPushToken(utf8(a), types);
        } else if (command == "cloud-access") {
            words >> a >> b >> c;
            gs->setCloudAccess(utf8(a), utf8(b), utf8(c));
        } else if (command == "dc" || command == "chat-location") {
            words >> a >> b;
            int64_t result = 0;
            zvtool::parseInteger(a, INT32_MIN, INT32_MAX, result);
            if (command == "dc")
                gs->didSelectDataCenter(int32_t(result), b.empty() ? nullptr : utf8(b).get());
            else
                gs->didLocateChatService(int32_t(result), b.empty() ? nullptr : utf8(b).get());
        } else if (command == "send" || command == "post" || command == "chat") {
            words >> a;
            std::getline(words >> std::ws, rest);
            NSmartPtr<NDictionary> parameters = rest.empty() ? nullptr : dictionaryOf(rest);
            if (command == "post") {
                driver->m_posted.emplace_back(gs->sendMessage(utf8(a), parameters));
            } else {
                NSmartPtr<ZVGSMessage> message = command == "send" ? gs->createMessage(utf8(a), parameters, false)
                                                                   : gs->createChatMessage(utf8(a), parameters);
                if (message == nullptr)
                    say("no-chat");
                else
                    driver->own(message);
            }
        } else if (command == "show") {
            say(showLine(gs));
        } else if (command == "wait-state") {
            words >> a >> b >> c;
            double seconds = 10;
            std::string login = b;
            if (!c.empty())
                zvtool::parseDouble(c, 0, 3600, seconds);
            else if (!isLoginName(b) && zvtool::parseDouble(b, 0, 3600, seconds))
                login.clear(); // "wait-state CONN S"
            bool reached = serveUntil(
                [&] {
                    const char* name = gs->loginStateName();
                    std::string loginName = name != nullptr ? name : std::to_string(gs->loginState());
                    return a == gs->connStateName() && (login.empty() || login == loginName);
                },
                seconds);
            if (!reached) {
                status = zvtool::resultError(-2);
                quit = true;
            }
        } else if (command == "sleep") {
            words >> a;
            double seconds = 0;
            zvtool::parseDouble(a, 0, 3600, seconds);
            uint64_t end = NUptimeMicroseconds() + uint64_t(seconds * 1e6);
            serveUntil([&] { return NUptimeMicroseconds() >= end; }, seconds + 1);
        } else if (command == "quit") {
            quit = true;
        } else {
            std::fprintf(stderr, "zvtool: unknown input %s\n", command.c_str());
        }
    }
    gs->stop();
    driver = nullptr;
    std::fflush(stdout);
    // The reader may still block on standard input.
    std::_Exit(status);
}

int check(const Arguments& arguments)
{
    NSmartPtr<ZVGSConnection> gs;
    NSmartPtr<ZVGSConnectivityCheck> checker;
    if (int status = configure(arguments, gs, &checker))
        return status;
    struct Sink final : NObject {
        void reported(ZVGSConnState state)
        {
            m_state = state;
            m_done = true;
        }
        ZVGSConnState m_state = kZVGSConnNoConnection;
        bool m_done = false;
    };
    auto sink = nMake<Sink>();
    checker->result.add(sink.get(), &Sink::reported);
    checker->run();
    if (!serveUntil([&] { return sink->m_done; }, 120))
        return zvtool::resultError(-2);
    say(ZVGSConnection::connStateName(sink->m_state));
    return 0;
}

int access(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--client-id", "--secret" }, {}, 1, 1), &words))
        return 2;
    NProxySettings::setCurrent(NProxySettings::create());
    NSmartPtr<NURL> base = NURL::URLWithString(utf8(words[0]));
    if (base == nullptr)
        return zvtool::usageError("BASE must be a URL");
    auto request = nMake<ZVGSCloudAccess>(
        base, utf8(zvtool::option(arguments, "--client-id")), utf8(zvtool::option(arguments, "--secret")));
    struct Sink final : NObject {
        void done(int32_t result, NString* token)
        {
            m_result = result;
            m_token = token;
            m_done = true;
        }
        int32_t m_result = -1;
        NSmartPtr<NString> m_token;
        bool m_done = false;
    };
    auto sink = nMake<Sink>();
    request->result.add(sink.get(), &Sink::done);
    request->start();
    if (!serveUntil([&] { return sink->m_done; }, 130))
        return zvtool::resultError(-2);
    if (sink->m_result < 0 || sink->m_token == nullptr) {
        say("failed");
        return 1;
    }
    say("token " + sink->m_token->stdString());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("gs session",
    "--url URL --device-uid U [--device-uid-sw U] [--product-id P] [--client C] [--version V] [--mode N] "
    "[--extra JSON] [--delay-scale F] (a gateway session driven by stdin lines)",
    session);
ZV_TOOL_COMMAND("gs check", "--url URL --device-uid U [session options] (the connectivity check's state)", check);
ZV_TOOL_COMMAND("gs access", "BASE --client-id ID --secret S (the cloud access token)", access);
