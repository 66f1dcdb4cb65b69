// zvtool prefs sheet: one computer's settings sheet over a parent window with recording stand-ins for the stored
// entries and categories, its widgets dumped as JSON for window tests; --records prints the sheet's item records
// and section tree instead, without a display.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ZvTool.h"
#include "app/preferences/serversettings/ZVServerSettingsController.h"
#include "app/preferences/serversettings/ZVServerSettingsForm.h"
#include "app/preferences/serversettings/ZVServerSettingsServices.h"
#include "app/preferences/serversettings/window/ZVServerSettingsSheet.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVCloudSettings.h"
#include "tests/settings/StandInServerList.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

void printLine(const std::string& line)
{
    zvtool::writeStdout(line + "\n");
    std::fflush(stdout);
}

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

const zvtool::Syntax kSheetSyntax({ "--type", "--name", "--machine-id", "--focus", "--connection-type", "--dump",
                                      "--entries", "--categories", "--panel" },
    { "--cloud", "--new", "--records", "--fakes" }, 0, 0, { "--connection", "--set" });

bool hasOption(const zvtool::Arguments& arguments, const std::string& name)
{
    return !zvtool::optionValues(arguments, kSheetSyntax, name).empty();
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

NSmartPtr<NObject> parseJSON(const std::string& json)
{
    NSmartPtr<NObject> parsed;
    if (NJSON::parse(text(json), parsed) < 0)
        return nullptr;
    return parsed;
}

// Stored entries and categories from the command line; every call the sheet makes is printed.
class RecordingSheetServices final : public ZVServerSettingsServices {
public:
    std::vector<ZVStoredEntry> lists[3];
    std::vector<ZVServerSettingsCategory> list;
    int made = 0;

    std::vector<ZVStoredEntry> storedEntries(ZVStoredEntryKind kind) override { return lists[int(kind)]; }
    std::vector<ZVServerSettingsCategory> categories() override { return list; }
    std::vector<ZVServerSettingsCategory> addCategories(const std::vector<NSmartPtr<NString>>& names) override
    {
        std::string line = "call addScanners";
        std::vector<ZVServerSettingsCategory> added;
        for (const auto& name : names) {
            line.append(" ").append(name->stdString());
            added.push_back({ text("new-category-" + std::to_string(++made)), name });
        }
        list.insert(list.end(), added.begin(), added.end());
        printLine(line);
        return added;
    }
    void showStoredEntries(ZVStoredEntryKind kind) override
    {
        const char* names[] = { "showSSHTunnels", "showRDGateways", "showCommonCredentials" };
        printLine(std::string("call ") + names[int(kind)]);
    }
};

int kindOfName(const std::string& name)
{
    return name == "ssh" ? 0 : name == "rdg" ? 1 : name == "creds" ? 2 : -1;
}

bool readEntries(const std::string& json, RecordingSheetServices& services)
{
    auto parsed = parseJSON(json).as<NDictionary>();
    if (parsed == nullptr)
        return false;
    for (const char* name : { "ssh", "rdg", "creds" }) {
        NSmartPtr<NArray> entries = parsed->arrayForKey(text(name));
        for (uint64_t i = 0; entries && i < entries->count(); ++i) {
            auto entry = entries->objectAtIndex(i).as<NDictionary>();
            if (entry == nullptr)
                return false;
            services.lists[kindOfName(name)].push_back(
                { entry->stringForKey(NSTR("uid")), entry->stringForKey(NSTR("title")) });
        }
    }
    return true;
}

bool readCategories(const std::string& json, RecordingSheetServices& services)
{
    auto parsed = parseJSON(json).as<NArray>();
    for (uint64_t i = 0; parsed && i < parsed->count(); ++i) {
        auto entry = parsed->objectAtIndex(i).as<NDictionary>();
        if (entry == nullptr)
            return false;
        services.list.push_back({ entry->stringForKey(NSTR("uid")), entry->stringForKey(NSTR("name")) });
    }
    return parsed != nullptr;
}

// The computer of the options, as zvtool computer form makes it; null after a usage error.
NSmartPtr<ZVCommonSettings> makeComputer(const zvtool::Arguments& arguments, std::string& problem)
{
    const std::string name = zvtool::option(arguments, "--name", "");
    if (zvtool::hasFlag(arguments, "--cloud")) {
        const std::string machine = zvtool::option(arguments, "--machine-id", "");
        if (name.empty() || machine.empty()) {
            problem = "--cloud needs --name N and --machine-id M";
            return nullptr;
        }
        NSmartPtr<ZVServerInfo> record
            = nMake<ZVServerInfo>(text(name), text(machine)->stringByAppendingString(ZVCloudDomainSuffix()));
        for (const std::string& spec : zvtool::optionValues(arguments, kSheetSyntax, "--connection")) {
            const size_t colon = spec.rfind(':');
            int64_t port = 0;
            if (colon == std::string::npos || !zvtool::parseInteger(spec.substr(colon + 1), 0, 65535, port)) {
                problem = "--connection TYPE:PORT, not " + spec;
                return nullptr;
            }
            NSmartPtr<NString> type = text(spec.substr(0, colon));
            if (type->isEqual(NSTR("connectionTypeZVP")))
                record->addZVPConnection(port, true);
            else
                record->addConnection(type, port);
        }
        static NSmartPtr<settingstest::StandInServerList> list = nMake<settingstest::StandInServerList>();
        ZVServerListService::setInstance(list);
        return ZVCloudSettings::createFromServerInfo(record, list);
    }
    const std::string type = zvtool::option(arguments, "--type", "");
    if (type.empty()) {
        problem = "--type T or --cloud";
        return nullptr;
    }
    NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
        text(type), name.empty() ? nullptr : text(name).get(), nullptr, nullptr);
    if (computer == nullptr) {
        problem = "unknown --type " + type;
        return nullptr;
    }
    for (const std::string& assignment : zvtool::optionValues(arguments, kSheetSyntax, "--set")) {
        const size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value)) {
            problem = "--set KEY=VALUE, not " + assignment;
            return nullptr;
        }
        computer->setValueForKey(value, text(assignment.substr(0, equals)));
    }
    return computer;
}

int printRecords(ZVCommonSettings* settings, const zvtool::Arguments& arguments)
{
    ZVServerSettingsForm form;
    form.reload(settings);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    NMutableArray* model = form.expandedModel();
    for (uint64_t i = 0; i < model->count(); ++i) {
        auto record = model->objectAtIndex(i).as<NDictionary>();
        NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
        json->setObject(record->objectForKey(kZVItemIndexKey), NSTR("index"));
        json->setObject(zvtool::settingsJSONValue(record->objectForKey(NSTR("type"))), NSTR("type"));
        json->setObject(zvtool::settingsJSONValue(record->objectForKey(NSTR("id"))), NSTR("id"));
        json->setObject(zvtool::settingsJSONValue(record->objectForKey(kZVItemSectionRowKey)), NSTR("sectionRow"));
        auto submodel = record->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
        json->setObject(zvtool::settingsJSONValue(submodel ? submodel->stringForKey(NSTR("connectionType")) : nullptr),
            NSTR("connectionType"));
        if (NSmartPtr<NArray> items = record->arrayForKey(kZVItemSectionItemsKey)) {
            NSmartPtr<NMutableArray> indices = NMutableArray::array();
            for (uint64_t k = 0; k < items->count(); ++k)
                indices->addObject(items->objectAtIndex(k).as<NDictionary>()->objectForKey(kZVItemIndexKey));
            json->setObject(indices, NSTR("items"));
        }
        records->addObject(json);
    }
    NSmartPtr<NMutableArray> tree = NMutableArray::array();
    NSmartPtr<NMutableArray> children;
    for (const auto& row : form.rows()) {
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(zvtool::settingsJSONValue(row.header->objectForKey(NSTR("value"))), NSTR("title"));
        entry->setObject(NNumber::numberWithBool(row.group), NSTR("group"));
        if (row.level1 < 0) {
            children = NMutableArray::array();
            entry->setObject(children, NSTR("children"));
            tree->addObject(entry);
        } else if (children) {
            children->addObject(entry);
        }
    }
    NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
    json->setObject(records, NSTR("records"));
    json->setObject(tree, NSTR("tree"));
    NSmartPtr<NObject> focusRow = NNull::null();
    if (hasOption(arguments, "--focus")) {
        const std::string type = zvtool::option(arguments, "--connection-type", "");
        const int64_t row = form.rowForItem(
            text(zvtool::option(arguments, "--focus", "")), type.empty() ? nullptr : text(type).get());
        if (row >= 0)
            focusRow = NNumber::numberWithInt64(row);
    }
    json->setObject(focusRow, NSTR("focusRow"));
    zvtool::writeStdout(zvtool::settingsJSONText(json));
    return 0;
}

QJsonObject widgetEntry(QWidget* widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    QJsonObject entry { { "x", origin.x() }, { "y", origin.y() }, { "width", widget->width() },
        { "height", widget->height() }, { "enabled", widget->isEnabled() }, { "focus", widget->hasFocus() } };
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        entry.insert("text", button->text());
        entry.insert("checked", button->isChecked());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        entry.insert("text", label->text());
        // What a wrapped text needs at the label's width: more than its height is a cut text.
        if (label->wordWrap())
            entry.insert("wrappedHeight", label->heightForWidth(label->width()));
    } else if (auto* selector = qobject_cast<QComboBox*>(widget)) {
        entry.insert("current", selector->currentIndex());
        entry.insert("text", selector->currentText());
        QJsonArray items;
        for (int i = 0; i < selector->count(); ++i)
            items.append(selector->itemText(i));
        entry.insert("items", items);
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        entry.insert("text", field->text());
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        entry.insert("text", edit->toPlainText());
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        QJsonArray items;
        for (int i = 0; i < list->count(); ++i) {
            const QRect rect = list->visualItemRect(list->item(i));
            const QPoint centre = list->viewport()->mapToGlobal(rect.center());
            items.append(QJsonObject { { "title", list->item(i)->text() },
                { "checked", list->item(i)->checkState() == Qt::Checked }, { "rowY", centre.y() } });
        }
        entry.insert("items", items);
    }
    return entry;
}

QByteArray sheetDump(ZVServerSettingsSheet* sheet)
{
    QJsonObject dump;
    QJsonObject top = widgetEntry(sheet);
    top.insert("window", QString::number(sheet->winId()));
    top.insert("valid", sheet->isValid());
    dump.insert("sheet", top);
    for (QWidget* child : sheet->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        if (name.isEmpty() || name.startsWith("qt_") || !child->isVisible() || name == "page")
            continue;
        dump.insert(name, widgetEntry(child));
    }
    QJsonArray sections;
    QTreeWidget* tree = sheet->sectionList();
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QRect rect = tree->visualItemRect(*it);
        const QPoint centre = tree->viewport()->mapToGlobal(rect.center());
        sections.append(QJsonObject { { "title", (*it)->text(0) }, { "rowY", centre.y() }, { "x", centre.x() },
            { "selected", (*it)->isSelected() }, { "height", rect.height() },
            { "selectable", bool((*it)->flags() & Qt::ItemIsSelectable) } });
    }
    QJsonObject list = widgetEntry(tree);
    list.insert("items", sections);
    dump.insert("sections", list);
    return QJsonDocument(dump).toJson(QJsonDocument::Compact) + "\n";
}

class ToolDelegate final : public ZVServerSettingsControllerDelegate {
public:
    void serverSettingsDidEnd(ZVServerSettingsController* controller, bool saved) override
    {
        if (saved) {
            printLine("saved");
            zvtool::writeStdout(zvtool::settingsJSONText(controller->settings()->settingsDictionary()));
            std::fflush(stdout);
        } else {
            printLine("cancelled");
        }
        QApplication::exit(saved ? 0 : 3);
    }
};

int prefsSheet(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, kSheetSyntax))
        return 2;
    std::string problem;
    NSmartPtr<ZVCommonSettings> settings = makeComputer(arguments, problem);
    if (settings == nullptr)
        return zvtool::usageError("prefs sheet: " + problem);
    if (zvtool::hasFlag(arguments, "--records"))
        return printRecords(settings, arguments);

    RecordingSheetServices services;
    if (hasOption(arguments, "--entries") && !readEntries(zvtool::option(arguments, "--entries", ""), services))
        return zvtool::usageError("prefs sheet: --entries takes {\"ssh\"|\"rdg\"|\"creds\": [{\"uid\", \"title\"}]}");
    if (hasOption(arguments, "--categories")
        && !readCategories(zvtool::option(arguments, "--categories", ""), services))
        return zvtool::usageError("prefs sheet: --categories takes [{\"uid\", \"name\"}]");
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        return zvtool::usageError("prefs sheet needs DISPLAY");

    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);
    NOpenSavePanelScript::install();
    if (hasOption(arguments, "--panel"))
        NOpenSavePanelScript::queueAnswer(NArray::arrayWithObject(text(zvtool::option(arguments, "--panel", ""))));

    QWidget parent;
    parent.setObjectName("parent");
    parent.resize(900, 600);
    parent.show();

    ToolDelegate delegate;
    NSmartPtr<ZVServerSettingsController> controller
        = nMake<ZVServerSettingsController>(settings, zvtool::hasFlag(arguments, "--new"), false, nullptr);
    controller->setDelegate(&delegate);
    controller->setServices(&services);
    controller->show(&parent);

    const auto sheet = []() -> ZVServerSettingsSheet* {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<ZVServerSettingsSheet*>(each); found && found->isVisible())
                return found;
        }
        return nullptr;
    };
    const QString dumpPath = QString::fromStdString(zvtool::option(arguments, "--dump", ""));
    QByteArray lastDump;
    const auto writeDump = [&] {
        ZVServerSettingsSheet* shown = sheet();
        if (dumpPath.isEmpty() || shown == nullptr)
            return;
        const QByteArray dump = sheetDump(shown);
        if (dump == lastDump)
            return;
        QSaveFile file(dumpPath);
        if (file.open(QIODevice::WriteOnly) && file.write(dump) == dump.size() && file.commit())
            lastDump = dump;
    };
    QTimer dumpTimer;
    QObject::connect(&dumpTimer, &QTimer::timeout, &application, writeDump);
    dumpTimer.start(50);
    QTimer exposed;
    QObject::connect(&exposed, &QTimer::timeout, &application, [&] {
        ZVServerSettingsSheet* shown = sheet();
        if (shown == nullptr || shown->windowHandle() == nullptr || !shown->windowHandle()->isExposed())
            return;
        exposed.stop();
        writeDump();
        printLine("shown " + std::to_string(shown->winId()));
    });
    exposed.start(20);

    std::thread([&application, &services, &writeDump]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            QMetaObject::invokeMethod(
                &application,
                [line, &services, &writeDump] {
                    const std::vector<std::string> words = splitWords(line);
                    if (words.size() == 3 && words[0] == "remove-entry" && kindOfName(words[1]) >= 0) {
                        auto& list = services.lists[kindOfName(words[1])];
                        std::erase_if(list, [&](const ZVStoredEntry& entry) {
                            return entry.uid && entry.uid->stdString() == words[2];
                        });
                        NNotificationCenter::defaultCenter()->postNotification(
                            NSTR("tunnelListChanged"), NNull::null(), nullptr);
                        printLine("removed " + words[2]);
                    } else if (words.size() == 2 && words[0] == "palette") {
                        QPalette palette;
                        if (words[1] == "dark") {
                            palette.setColor(QPalette::Window, QColor(40, 40, 40));
                            palette.setColor(QPalette::WindowText, Qt::white);
                            palette.setColor(QPalette::Base, QColor(30, 30, 30));
                            palette.setColor(QPalette::Text, Qt::white);
                        }
                        QApplication::setPalette(palette);
                        printLine("palette " + words[1]);
                    } else if (words.size() == 1 && words[0] == "dump") {
                        writeDump();
                        printLine("dumped");
                    } else if (words.size() == 1 && words[0] == "quit") {
                        QApplication::exit(4);
                    }
                },
                Qt::QueuedConnection);
        }
    }).detach(); // a blocked read of standard input ends with the process
    const int status = QApplication::exec();
    controller = nullptr;
    return status;
}

} // namespace

bool zvPrefsSheetCommand(const std::string& sub, const zvtool::Arguments& arguments, int& status)
{
    if (sub != "sheet")
        return false;
    status = prefsSheet(arguments);
    return true;
}
