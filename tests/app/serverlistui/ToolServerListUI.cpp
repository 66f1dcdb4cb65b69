// zvtool ui serverlist rows, sort-type, sort-key, columns, state: the server list's rows, sort types, columns and
// connection states seen from the shell.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/serverlistui/ZVServerListRows.h"
#include "app/serverlistui/qt/ZVActionsPane.h"
#include "app/serverlistui/qt/ZVServerListViewController.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"

namespace {

std::vector<std::string> commaList(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (!text.empty()) {
        const size_t at = text.find(',', start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return out;
}

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: destroyed among the other statics it would outlive what it needs.
    if (QCoreApplication::instance() == nullptr)
        (void)new QApplication(argc, argv);
}

int rows(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--data", "--scanner", "--select" }, { "--no-username-column" }, 0, 0 }))
        return 2;
    const std::string root = zvtool::option(arguments, "--data");
    std::error_code error;
    if (root.empty() || !std::filesystem::is_directory(root, error))
        return zvtool::usageError("ui serverlist rows: --data names the server list's folder");
    ensureApplication();
    ZVAppSettingsController::registerDefaults();
    // The actions of a selection are the application controller's: the list is its list.
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    settings->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
    ZVDispatcher::setDataFolder(NString::stringWithStdString(root));
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    dispatcher->setScannersEnabled(false);
    dispatcher->init(0, nullptr);
    NSmartPtr<ZVServerList> list = dispatcher->serverList();
    if (list->gsConnection() != nullptr)
        list->gsConnection()->stop();
    int status = 0;
    {
        NSmartPtr<ZVMainWindowControllerCore> core = nMake<ZVMainWindowControllerCore>(list.get());
        ZVServerListViewController controller(core);
        if (zvtool::hasFlag(arguments, "--no-username-column"))
            controller.setUsernameColumnOverride(false);
        const std::string scannerUid = zvtool::option(arguments, "--scanner", ZVNetScannerStored::kAllServersUid);
        NSmartPtr<ZVNetScanner> scanner = list->scannerByUid(NString::stringWithStdString(scannerUid));
        if (scanner == nullptr) {
            std::fprintf(stderr, "zvtool: no scanner %s\n", scannerUid.c_str());
            status = 1;
        } else {
            controller.setScanner(scanner);
            controller.reloadServerList();
            NSmartPtr<NMutableArray> selection = NMutableArray::array();
            for (const std::string& uid : commaList(zvtool::option(arguments, "--select")))
                selection->addObject(NString::stringWithStdString(uid));
            if (selection->count() > 0)
                controller.selectServers(selection);
            for (const ZVServerCellData& row : controller.cellData())
                std::printf("%s\n", row.json().c_str());
            std::printf("status %s\n", controller.statusText().c_str());
            ZVActionsPaneController* pane = controller.actionsPane();
            // The selection's title even when it offers no action (the pane then shows "No selection").
            const ZVSelectionDescription& description = controller.selectionDescription();
            if (description.title)
                std::printf("pane %s\t%s\n", description.title->c_str(), description.subtitle.value_or("").c_str());
            else
                std::printf("pane %s\t%s\n", pane->shownTitle().toStdString().c_str(),
                    pane->shownSubtitle().toStdString().c_str());
            for (const std::string& type : pane->shownTypes())
                std::printf("action %s\n", type.c_str());
        }
        controller.cleanup();
        core->destroy();
    }
    return status;
}

int sortType(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, { "--descending" }, 1, 1 }, &words))
        return 2;
    std::printf("%d\n", ZVSortTypeForColumn(words[0], zvtool::hasFlag(arguments, "--descending")));
    return 0;
}

int sortKey(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    int64_t type = 0;
    if (!zvtool::parseInteger(words[0], -1000000, 1000000, type))
        return zvtool::usageError("ui serverlist sort-key: N is a number");
    std::optional<ZVSortKey> key = ZVSortKeyForType(type);
    if (!key)
        std::printf("none\n");
    else
        std::printf("%s %d\n", key->key.c_str(), int(key->descending));
    return 0;
}

int columns(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--width", "--state", "--hide" }, {}, 0, 0 }))
        return 2;
    double width = 0;
    if (!zvtool::doubleOption(arguments, "--width", 0, 0, 100000, width))
        return 2;
    std::vector<ZVServerColumn> shown = ZVDefaultServerColumns();
    const std::string stateText = zvtool::option(arguments, "--state");
    if (!stateText.empty()) {
        NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithStdString(stateText));
        auto* array = queryInterfaceAs<NArray>(parsed.get());
        if (array == nullptr)
            return zvtool::usageError("ui serverlist columns: --state is a JSON array");
        std::vector<ZVStoredColumn> state;
        for (uint64_t i = 0; i < array->count(); ++i) {
            ZVStoredColumn entry;
            if (auto* item = queryInterfaceAs<NDictionary>(array->rawObjectAtIndex(i))) {
                if (auto identifier = item->objectForKeyAs<NString>(NSTR("identifier")))
                    entry.identifier = identifier->stdString();
                if (auto number = item->objectForKeyAs<NNumber>(NSTR("width")))
                    entry.width = number->floatValue();
            }
            state.push_back(entry);
        }
        if (std::optional<std::vector<ZVServerColumn>> stored = ZVServerColumnsFromState(state))
            shown = *stored;
    }
    bool os = true;
    bool username = true;
    bool protocols = true;
    for (const std::string& name : commaList(zvtool::option(arguments, "--hide"))) {
        if (name == "os")
            os = false;
        else if (name == "username")
            username = false;
        else if (name == "protocols")
            protocols = false;
        else
            return zvtool::usageError("ui serverlist columns: --hide takes os, username and protocols");
    }
    ZVUpdateColumnsVisibility(shown, os, username, protocols, false, float(width), kZVColumnSpacing);
    for (const ZVServerColumn& column : shown)
        std::printf("%s %g %s\n", column.identifier.c_str(), double(column.width), column.hidden ? "hidden" : "shown");
    std::printf("store %d\n", int(ZVShouldStoreColumns(shown, float(width), kZVColumnSpacing)));
    return 0;
}

int connectionState(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    int64_t state = 0;
    if (!zvtool::parseInteger(words[0], 0, 0xffffffffLL, state))
        return zvtool::usageError("ui serverlist state: N is a session state number");
    std::printf("%d\n", ZVSimpleConnectionState(uint32_t(state)));
    return 0;
}

} // namespace

namespace {

int serverList(const zvtool::Arguments& arguments)
{
    const std::string sub = arguments.empty() ? std::string() : arguments[0];
    const zvtool::Arguments rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (sub == "rows")
        return rows(rest);
    if (sub == "sort-type")
        return sortType(rest);
    if (sub == "sort-key")
        return sortKey(rest);
    if (sub == "columns")
        return columns(rest);
    if (sub == "state")
        return connectionState(rest);
    return zvtool::usageError("ui serverlist: rows, sort-type, sort-key, columns or state");
}

} // namespace

ZV_TOOL_COMMAND("ui serverlist",
    "rows --data DIR [--scanner UID] [--select UID,...] [--no-username-column] (one JSON line per row, then \"status "
    "TEXT\", \"pane TITLE<TAB>SUBTITLE\" and \"action TYPE\" per pane row) | sort-type COLUMN [--descending] (the "
    "stored sort type, -1 when none) | sort-key N (\"KEY DESCENDING\" or \"none\") | columns --width W [--state JSON] "
    "[--hide os,username,protocols] (\"IDENTIFIER WIDTH shown|hidden\" per column, then \"store 0|1\") | state N (the "
    "simple connection state of session state N)",
    serverList);
