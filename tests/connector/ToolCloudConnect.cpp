// zvtool gs connect: the shared gateway session signed in, then the gateway connector's
// "clientconnect" and race; standard input and output through the streams it delivers.
#include <cstdio>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "connector/ZVConnectorGSImpl.h"
#include "tests/cloud/ToolGatewaySession.h"
#include "tests/cloud/ToolStreamPump.h"
#include "tests/zvtool/ZvTool.h"

namespace {

using zvtool::Arguments;

template <class Condition> bool serveMainUntil(Condition condition, double seconds)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        loop->runForInterval(0.002);
    }
    return true;
}

class ConnectWatcher final : public NObject {
public:
    void connected(ZVConnectorGS*, NInputStream* input, NOutputStream* output)
    {
        NRecursiveLock lock(m_mutex);
        m_input = input;
        m_output = output;
        m_done = true;
    }
    void failed(ZVConnectorGS*, int32_t code)
    {
        NRecursiveLock lock(m_mutex);
        if (!m_done)
            m_code = code;
        m_done = true;
    }
    bool done()
    {
        NRecursiveLock lock(m_mutex);
        return m_done;
    }
    NRecursiveMutex m_mutex;
    bool m_done = false;
    int32_t m_code = 0;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
};

int gsConnect(const Arguments& given)
{
    // "--login L W" takes two words; the session options take the rest.
    Arguments arguments;
    std::string login, password;
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] == "--login" && i + 2 < given.size()) {
            login = given[i + 1];
            password = given[i + 2];
            i += 2;
            continue;
        }
        arguments.push_back(given[i]);
    }
    zvtool::Syntax syntax = gstool::kSessionSyntax;
    syntax.options.insert(syntax.options.end(), { "--machine", "--time-scale" });
    syntax.flags.insert(syntax.flags.end(), { "--no-tcp", "--no-udp" });
    const std::string machine = zvtool::option(arguments, "--machine");
    if (login.empty() || machine.empty())
        return zvtool::usageError("gs connect needs --login L W and --machine UID");
    double scale = 1;
    if (!zvtool::doubleOption(arguments, "--time-scale", 1, 0.001, 100, scale))
        return 2;
    NSmartPtr<ZVGSConnection> gs;
    if (int status = gstool::configure(arguments, gs, nullptr, syntax, true))
        return status;
    gs->setLoginPassword(NString::stringWithStdString(login), NString::stringWithStdString(password));
    gs->start();
    if (!serveMainUntil([&] { return gs->isConnected() && gs->loginState() == kZVGSLoginLoggedIn; }, 60)) {
        std::fprintf(stderr, "zvtool: gateway state %s, login %u\n", gs->connStateName(), gs->loginState());
        gs->stop();
        return zvtool::resultError(-2);
    }
    NSmartPtr<ZVConnectorGS> connector = NClassFactory::create<ZVConnectorGS>();
    if (!connector)
        return zvtool::resultError(-1);
    if (auto* impl = queryInterfaceAs<ZVConnectorGSImpl>(connector.get()))
        impl->setTimeScale(scale);
    auto watcher = nMake<ConnectWatcher>();
    connector->connected.add(watcher.get(), &ConnectWatcher::connected);
    connector->failed.add(watcher.get(), &ConnectWatcher::failed);
    connector->connect(NString::stringWithStdString(machine), nullptr, nullptr, false,
        !zvtool::hasFlag(arguments, "--no-tcp"), !zvtool::hasFlag(arguments, "--no-udp"));
    serveMainUntil([&] { return watcher->done(); }, 300);
    int status = 0;
    if (watcher->m_input && watcher->m_output) {
        NSmartPtr<ZVHyperConnection> hyper = connector->hyperConnection();
        std::fprintf(stderr, "connected %s\n", hyper ? hyper->modeName()->stdString().c_str() : "Unknown");
        std::fflush(stderr);
        const int32_t pumped = zvtool::pump(watcher->m_input, watcher->m_output);
        status = pumped < 0 ? zvtool::resultError(pumped) : 0;
    } else {
        status = zvtool::resultError(watcher->done() ? watcher->m_code : -2);
    }
    connector->removeAllListeners();
    connector->cancel();
    gs->stop();
    return status;
}

} // namespace

ZV_TOOL_COMMAND("gs connect",
    "SESSION-OPTIONS --login L W --machine UID [--no-tcp] [--no-udp] [--time-scale F] (the shared gateway "
    "session signed in, then clientconnect and the race; stdin and stdout through the delivered streams)",
    gsConnect);
