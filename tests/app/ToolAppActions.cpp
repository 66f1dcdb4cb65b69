#include "tests/app/ToolAppActions.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/actions/ServerActions.h"
#include "app/actions/ZVActionsController.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVCloudSettings.h"
#include "tests/app/NamedActionsViewer.h"

namespace {

bool gTrace = false;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

NObject* orNull(NObject* value)
{
    return value != nullptr ? value : NNull::null().get();
}

void printLine(NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(object);
    zvtool::writeStdout((text != nullptr ? text->stdString() : "{\"error\": \"cannot encode\"}") + "\n");
    std::fflush(stdout);
}

void printError(const std::string& message)
{
    NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
    line->setObject(str(message), NSTR("error"));
    printLine(line);
}

void printEmpty()
{
    printLine(NMutableDictionary::dictionary());
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

NSmartPtr<NString> uidOf(const NObject* settings)
{
    auto* entry = queryInterfaceAs<ZVCommonSettings>(settings);
    return entry != nullptr ? entry->serverUid() : nullptr;
}

// {"event": EVENT, "call": NAME, "args": [...]}
void traceCall(const char* event, const char* call, std::initializer_list<NObject*> arguments = {})
{
    if (!gTrace)
        return;
    NSmartPtr<NMutableArray> args = NMutableArray::array();
    for (NObject* argument : arguments)
        args->addObject(orNull(argument));
    NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
    line->setObject(str(event), NSTR("event"));
    line->setObject(str(call), NSTR("call"));
    line->setObject(args, NSTR("args"));
    printLine(line);
}

class ToolMainWindowCommands final : public ZVMainWindowCommands {
    N_CLASS_NAME(ToolMainWindowCommands)
public:
    N_QUERY_INTERFACE(ZVMainWindowCommands)

    void activate() override { call("activate"); }
    void openChat(const NString* machine) override { call("openChat", { const_cast<NString*>(machine) }); }
    void openHubPage(const NString* machine, const NString* path) override
    {
        call("openHubPage", { const_cast<NString*>(machine), const_cast<NString*>(path) });
    }
    void duplicateServer(ZVCommonSettings* settings) override { call("duplicateServer", { uidOf(settings) }); }
    void editServerSettings(ZVCommonSettings* settings) override { call("editServerSettings", { uidOf(settings) }); }
    void removeServers(NArray* uids) override { call("removeServers", { uids }); }
    void removeServersFromGroup(NArray* uids) override { call("removeServersFromGroup", { uids }); }
    void makeNewConnection(RFBServerSettings* settings) override { call("makeNewConnection", { uidOf(settings) }); }
    void addGroup() override { call("addGroup"); }
    void showCloudLogin() override { call("showCloudLogin"); }
    void newServer(const NString* type) override { call("newServer", { const_cast<NString*>(type) }); }
    void renameSelectedServer() override { call("renameSelectedServer"); }
    void editSelectedServer() override { call("editSelectedServer"); }
    void renameSelectedScanner() override { call("renameSelectedScanner"); }
    void importFiles() override { call("importFiles"); }
    void searchServers() override { call("searchServers"); }
    void choosePlaybackRecording() override { call("choosePlaybackRecording"); }
    void importLegacyStorage() override { call("importLegacyStorage"); }
    void showChatWindow() override { call("showChatWindow"); }

private:
    static void call(const char* name, std::initializer_list<NObject*> arguments = {})
    {
        traceCall("mainWindow", name, arguments);
    }
};

class ToolActionsPlatform final : public ZVActionsPlatform {
    N_CLASS_NAME(ToolActionsPlatform)
public:
    N_QUERY_INTERFACE(ZVActionsPlatform)

    void showAboutPanel() override { traceCall("platform", "showAboutPanel"); }
    void openURL(const NString* address) override
    {
        traceCall("platform", "openURL", { const_cast<NString*>(address) });
    }
    void checkForUpdates() override { traceCall("platform", "checkForUpdates"); }
    NSmartPtr<ZVViewer> keyWindowViewer() override
    {
        NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
        if (dispatcher == nullptr || dispatcher->activeConnection() == nullptr)
            return nullptr;
        return m_viewer;
    }

private:
    // The key viewer: the active session's, standing for its window in front.
    NSmartPtr<ZVViewer> m_viewer = [] {
        auto viewer = nMake<NamedActionsViewer>();
        viewer->performed = [](const NString* name, NObject* argument, uint32_t) {
            if (!gTrace)
                return;
            NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
            line->setObject(NSTR("viewer"), NSTR("event"));
            line->setObject(orNull(const_cast<NString*>(name)), NSTR("action"));
            line->setObject(orNull(argument), NSTR("arg"));
            printLine(line);
        };
        return NSmartPtr<ZVViewer>(viewer);
    }();
};

// The window of file copies, in place of the toolkit's.
class ToolSupervisor final : public ZVFileTransferSupervisor {
    N_CLASS_NAME(ToolSupervisor)
public:
    N_QUERY_INTERFACE(ZVFileTransferSupervisor)
    void reveal(int) override { }
    void showWindow() override { traceCall("platform", "showFileTransferWindow"); }
};

// "machine:ID" is the cloud entry of that machine; any other text is a serverUid.
NSmartPtr<NString> resolveUid(ZVServerList* list, const std::string& uid)
{
    if (uid.rfind("machine:", 0) == 0) {
        NSmartPtr<ZVCloudSettings> entry = list->cloudServerByMachineUid(str(uid.substr(8)));
        return entry != nullptr ? entry->serverUid() : str(uid);
    }
    return str(uid);
}

NSmartPtr<NMutableArray> resolveUids(ZVServerList* list, const std::string& text)
{
    NSmartPtr<NMutableArray> uids = NMutableArray::array();
    for (const std::string& uid : split(text, ','))
        if (!uid.empty())
            uids->addObject(resolveUid(list, uid));
    return uids;
}

void printActions(ZVDispatcher* dispatcher, const std::vector<std::string>& items)
{
    if (items.empty() || items.size() > 2 || (items.size() == 2 && items[1] != "all"))
        return printError("actions UID[,UID...] [all]");
    NSmartPtr<NArray> actions
        = ServerActions::actionsForServers(resolveUids(dispatcher->serverList(), items[0]), items.size() == 2);
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (uint64_t i = 0; i < actions->count(); ++i) {
        auto* action = queryInterfaceAs<ZVServerAction>(actions->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(action->actionId(), NSTR("id"));
        entry->setObject(ServerActions::actionName(action), NSTR("name"));
        entry->setObject(action->parameters(), NSTR("params"));
        out->addObject(entry);
    }
    printLine(out);
}

// The sessions and multi-viewers the request opened, one event line each.
template <class Request> void traced(ZVDispatcher* dispatcher, Request request)
{
    const uint64_t records = dispatcher->connections()->count();
    const uint64_t viewers = dispatcher->multiViewers()->count();
    request();
    if (gTrace) {
        for (uint64_t i = records; i < dispatcher->connections()->count(); ++i) {
            auto* record = queryInterfaceAs<ZVConnection>(dispatcher->connections()->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
            line->setObject(NSTR("connect"), NSTR("event"));
            line->setObject(orNull(uidOf(record->session()->settings())), NSTR("uid"));
            line->setObject(NNumber::numberWithUnsignedInt(record->flags()), NSTR("flags"));
            printLine(line);
        }
        for (uint64_t i = viewers; i < dispatcher->multiViewers()->count(); ++i) {
            auto* viewer = queryInterfaceAs<ZVMultiViewerController>(dispatcher->multiViewers()->rawObjectAtIndex(i));
            NSmartPtr<NMutableArray> items = NMutableArray::array();
            for (uint64_t n = 0; viewer->items() != nullptr && n < viewer->items()->count(); ++n)
                items->addObject(orNull(uidOf(viewer->items()->rawObjectAtIndex(n))));
            NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
            line->setObject(NSTR("multiview"), NSTR("event"));
            line->setObject(items, NSTR("items"));
            printLine(line);
        }
    }
    printEmpty();
}

void perform(ZVDispatcher* dispatcher, const std::vector<std::string>& items)
{
    if (items.empty())
        return printError("perform ID [KEY=VALUE...]");
    ZVServerList* list = dispatcher->serverList();
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    for (size_t i = 1; i < items.size(); ++i) {
        const size_t equals = items[i].find('=');
        if (equals == std::string::npos || equals == 0)
            return printError("not KEY=VALUE: " + items[i]);
        const std::string key = items[i].substr(0, equals);
        const std::string value = items[i].substr(equals + 1);
        if (key == "serverUIDs")
            parameters->setObject(resolveUids(list, value), str(key));
        else if (key == "serverUID")
            parameters->setObject(resolveUid(list, value), str(key));
        else if (key == "isMenuOnly")
            parameters->setObject(NNumber::numberWithBool(value == "true" || value == "1"), str(key));
        else
            parameters->setObject(str(value), str(key));
    }
    auto action = nMake<ZVServerAction>(str(items[0]), parameters);
    traced(dispatcher, [&] { ServerActions::performAction(action); });
}

bool waitStatus(ZVDispatcher* dispatcher, const std::vector<std::string>& items)
{
    ZVNetScannerInet* cloud = dispatcher->serverList()->inetScanner();
    int64_t wanted = 0;
    double seconds = 0;
    if (items.size() != 2 || !zvtool::parseInteger(items[0], 0, 13, wanted)
        || !zvtool::parseDouble(items[1], 0, 600, seconds)) {
        printError("wait-status N SECONDS");
        return true;
    }
    if (cloud == nullptr) {
        printError("no cloud scanner");
        return true;
    }
    const double deadline = NMonotonicSeconds() + seconds;
    while (cloud->status() != uint32_t(wanted) && NMonotonicSeconds() < deadline)
        (void)NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NNumber::numberWithUnsignedInt(cloud->status()), NSTR("status"));
    if (cloud->status() != uint32_t(wanted))
        answer->setObject(NNumber::trueNumber(), NSTR("timeout"));
    printLine(answer);
    return true;
}

} // namespace

void appactionstool::install(bool trace)
{
    gTrace = trace;
    NClassFactory::shared()->registerClass(
        ToolMainWindowCommands::kClassName, ZVMainWindowCommands::kClassName,
        []() -> NObject* { return new ToolMainWindowCommands; }, 0);
    NClassFactory::shared()->registerClass(
        ToolActionsPlatform::kClassName, ZVActionsPlatform::kClassName,
        []() -> NObject* { return new ToolActionsPlatform; }, 0);
    NClassFactory::shared()->registerClass(
        ToolSupervisor::kClassName, ZVFileTransferSupervisor::kClassName,
        []() -> NObject* { return new ToolSupervisor; }, 0);
}

bool appactionstool::handle(ZVDispatcher* dispatcher, const std::string& command, const std::vector<std::string>& items)
{
    if (command == "actions") {
        printActions(dispatcher, items);
        return true;
    }
    if (command == "perform") {
        perform(dispatcher, items);
        return true;
    }
    if (command == "menu") {
        int64_t id = 0;
        if (items.size() != 1 || !zvtool::parseInteger(items[0], INT32_MIN, INT32_MAX, id)) {
            printError("menu N");
            return true;
        }
        traced(dispatcher, [&] { ZVActionsController::instance()->performAction(int32_t(id)); });
        return true;
    }
    if (command == "get") {
        if (items.size() != 1) {
            printError("get KEY");
            return true;
        }
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(orNull(NAppSettings::shared()->objectForKey(str(items[0]))), NSTR("value"));
        printLine(answer);
        return true;
    }
    if (command == "signin-token" || command == "logout") {
        ZVGSConnection* gateway = dispatcher->serverList()->gsConnection();
        if (gateway == nullptr) {
            printError("no gateway connection");
            return true;
        }
        if (command == "logout") {
            dispatcher->serverList()->logout();
        } else {
            if (items.empty() || items.size() > 2) {
                printError("signin-token ACCESS [REFRESH]");
                return true;
            }
            gateway->setTokens(str(items[0]), items.size() > 1 ? str(items[1]).get() : nullptr);
            dispatcher->serverList()->connectCloud();
        }
        printEmpty();
        return true;
    }
    if (command == "wait-status")
        return waitStatus(dispatcher, items);
    return false;
}
