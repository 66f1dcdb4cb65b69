// zvtool api serve: the local REST API over the server list of a data folder, on zvtool's main loop.
// Actions are printed instead of opening sessions.
#include <algorithm>
#include <cstdio>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>

#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/webapi/WDispatcher.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"
#include "settings/ZVCloudNames.h"

namespace {

NSmartPtr<NString> utf8(const std::string& text)
{
    return NString::stringWithStdString(text);
}

class ApiPrinter final : public NObject {
public:
    void performed(NString* actionId, NDictionary* parameters)
    {
        NSmartPtr<NString> uid = parameters != nullptr ? parameters->stringObjectForKey(NSTR("serverUID")) : nullptr;
        std::printf("action %s %s\n", actionId->UTF8String(), uid != nullptr ? uid->UTF8String() : "");
        std::fflush(stdout);
    }

    void failed(WDispatcher*, int32_t code)
    {
        m_failure = code;
        NMainThreadLoop::mainRunLoop()->stop();
    }

    int32_t m_failure = 0;
};

// The main thread's promptness while requests pass through it: a 10 ms timer that counts late firings.
class StallProbe final : public NObject {
public:
    void fired(NRunLoop*, int64_t)
    {
        const double now = NMonotonicSeconds();
        const double late = m_last > 0 ? now - m_last - kInterval : 0;
        m_last = now;
        if (late * 1000 > kStallMilliseconds) {
            ++m_stalls;
            m_longest = std::max(m_longest, late * 1000);
        }
    }
    static constexpr double kInterval = 0.01;
    static constexpr double kStallMilliseconds = 16;
    double m_last = 0;
    int64_t m_stalls = 0;
    double m_longest = 0;
};

// Cloud computers for tests: a JSON array of {"name", "machine_id", "connections": [{"type", "port"}],
// "groups": [...]}, as the account's machine list would bring them.
bool addCloudComputers(ZVServerListHeadless* list, const std::string& path)
{
    NSmartPtr<NData> data = NData::dataWithContentsOfFile(utf8(path));
    NSmartPtr<NString> text = data != nullptr ? NString::stringWithData(data, kNStringEncodingUTF8) : nullptr;
    NSmartPtr<NArray> machines = text != nullptr ? NJSON::objectFromString(text).as<NArray>() : nullptr;
    if (machines == nullptr)
        return false;
    for (uint64_t i = 0; i < machines->count(); ++i) {
        auto* machine = queryInterfaceAs<NDictionary>(machines->rawObjectAtIndex(i));
        NSmartPtr<NString> id = machine != nullptr ? machine->stringObjectForKey(NSTR("machine_id")) : nullptr;
        if (id == nullptr)
            return false;
        auto record = nMake<ZVServerInfo>(
            machine->stringObjectForKey(NSTR("name")), id->stringByAppendingString(ZVCloudDomainSuffix()));
        NSmartPtr<NArray> connections = machine->objectForKeyAs<NArray>(NSTR("connections"));
        for (uint64_t c = 0; connections != nullptr && c < connections->count(); ++c) {
            auto* connection = queryInterfaceAs<NDictionary>(connections->rawObjectAtIndex(c));
            NSmartPtr<NString> type = connection != nullptr ? connection->stringObjectForKey(NSTR("type")) : nullptr;
            NSmartPtr<NNumber> port = connection != nullptr ? connection->numberObjectForKey(NSTR("port")) : nullptr;
            if (type != nullptr)
                record->addConnection(type, port != nullptr ? port->int64Value() : 0);
        }
        if (NSmartPtr<NArray> groups = machine->objectForKeyAs<NArray>(NSTR("groups")))
            record->setGroups(groups);
        list->addCloudServer(ZVCloudSettings::createFromServerInfo(record, list));
    }
    return true;
}

int apiServe(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax(
        { "--port", "--address", "--user", "--pass", "--token-file", "--data", "--static", "--cloud" },
        { "--stall-probe" }, 0, 0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    int64_t port = 0;
    if (zvtool::option(arguments, "--port").empty() || !zvtool::integerOption(arguments, "--port", 0, 0, 65535, port))
        return zvtool::usageError("api serve needs --port N (0-65535)");
    const std::string user = zvtool::option(arguments, "--user"), password = zvtool::option(arguments, "--pass");
    if (user.empty() != password.empty())
        return zvtool::usageError("api serve needs both --user U and --pass P");
    NSmartPtr<NSocketEndpoint> endpoint
        = NSocketEndpoint::createWithString(utf8(zvtool::option(arguments, "--address", "127.0.0.1")), port);
    if (endpoint == nullptr)
        return zvtool::usageError("--address needs a numeric IPv4 or IPv6 address");

    std::string data = zvtool::option(arguments, "--data");
    NSmartPtr<NKeychain> keychain;
    if (data.empty()) {
        NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
        NSmartPtr<NString> support
            = directories != nullptr ? directories->applicationSupportDirectory(NSTR("zevolan"), true) : nullptr;
        if (support == nullptr)
            return zvtool::usageError("no data folder; give --data DIR");
        data = support->stdString();
        keychain = nMake<NKeychainFile>(NKeychainFile::defaultFolder());
    } else {
        // A test's folder gets a keychain of its own that goes with the process.
        keychain = nMake<NKeychainMemory>();
    }
    auto list = nMake<ZVServerListHeadless>();
    if (list->initWithFolder(utf8(data), keychain) < 0) {
        std::fprintf(stderr, "zvtool: cannot read the server list under %s\n", data.c_str());
        return 1;
    }
    const std::string cloud = zvtool::option(arguments, "--cloud");
    if (!cloud.empty() && !addCloudComputers(list, cloud))
        return zvtool::usageError("--cloud needs a JSON array of machines");
    ZVServerListService::setInstance(list);

    // SIGTERM and SIGINT end the loop; every thread started from here on leaves them to the waiter.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    auto printer = nMake<ApiPrinter>();
    auto actions = nMake<ZVServerActionsHeadless>(list.get());
    actions->performed.add(printer.get(), &ApiPrinter::performed);
    auto dispatcher = nMake<WDispatcher>(list.get());
    dispatcher->setServerActions(actions);
    dispatcher->setEndpoint(endpoint);
    if (!user.empty())
        dispatcher->setBasicAuthCredentials(utf8(user), utf8(password));
    const std::string tokenFile = zvtool::option(arguments, "--token-file");
    if (!tokenFile.empty())
        dispatcher->setTokenFile(utf8(tokenFile));
    for (const std::string& mount : { zvtool::option(arguments, "--static") }) {
        if (mount.empty())
            continue;
        const size_t equals = mount.find('=');
        if (equals == std::string::npos)
            return zvtool::usageError("--static needs PREFIX=DIR");
        dispatcher->setStaticRouter(nMake<NHTTPStaticRouter>(utf8(mount.substr(0, equals)), utf8(mount.substr(equals + 1))));
    }
    dispatcher->addFailureListener(printer.get(), &ApiPrinter::failed);
    dispatcher->start();

    // Report the ports once the server thread has bound them, or its failure.
    NSmartPtr<NSelector> announce;
    bool announced = false;
    announce = NSelector::withFunction([&] {
        NSmartPtr<NArray> endpoints = dispatcher->listeningEndpoints();
        if (!dispatcher->isRunning() || endpoints->count() == 0) {
            NSelector::performAfterDelayOnRunLoop(announce, loop, 0.01);
            return;
        }
        for (uint64_t i = 0; i < endpoints->count(); ++i) {
            auto* local = queryInterfaceAs<NSocketEndpoint>(endpoints->rawObjectAtIndex(i));
            std::printf("%s %lld\n", i == 0 ? "listening" : "listening6", (long long)local->port());
        }
        std::fflush(stdout);
        announced = true;
    });
    NSelector::performOnRunLoop(announce, loop, false);

    auto probe = nMake<StallProbe>();
    NRunLoopTimer probeTimer;
    if (zvtool::hasFlag(arguments, "--stall-probe"))
        probeTimer = loop->addTimer(NSelectorMake(probe.get(), &StallProbe::fired), true, "zvtool", StallProbe::kInterval);

    std::thread waiter([&signals, loop] {
        int received = 0;
        sigwait(&signals, &received);
        loop->stop();
    });
    loop->run();
    probeTimer.cancel();
    dispatcher->stop();
    if (zvtool::hasFlag(arguments, "--stall-probe")) {
        std::printf("stalls %lld longest %.1f ms\n", (long long)probe->m_stalls, probe->m_longest);
        std::fflush(stdout);
    }
    if (printer->m_failure != 0)
        pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    announce = nullptr;
    ZVServerListService::setInstance(nullptr);
    if (printer->m_failure != 0 || !announced)
        return zvtool::resultError(printer->m_failure != 0 ? printer->m_failure : -1);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("api serve",
    "--port N [--address A] [--user U --pass P | --token-file F] [--data DIR] [--static PREFIX=DIR] [--cloud JSON] "
    "[--stall-probe] (the local REST API; prints \"listening PORT\", \"listening6 PORT\" and \"action ID SERVERUID\"; "
    "SIGTERM ends it, after \"stalls N longest M ms\" of the main thread with --stall-probe)",
    apiServe);
