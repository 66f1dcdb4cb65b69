// zvtool prefs keyboard-pane, shortcut-editor, modmap-editor: the keyboard pane alone in a window on the shared
// settings store, and each editor sheet alone over a parent window, their widgets dumped for window tests.
#include <QApplication>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <cstdlib>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ToolPrefsDump.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/preferences/window/ZVAppSettingsKeyboardPane.h"
#include "app/preferences/window/ZVKeyMapEditor.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

QByteArray dumpOf(QWidget* window)
{
    QJsonObject dump;
    QJsonObject top = widgetEntry(window);
    top.insert("title", window->windowTitle());
    QWidget* focus = QApplication::focusWidget();
    top.insert("focus", focus != nullptr ? focus->objectName() : QString());
    dump.insert("window", top);
    addWidgetTree(dump, window, QString());
    addSheets(dump, window);
    return QJsonDocument(dump).toJson(QJsonDocument::Compact) + "\n";
}

// Prints every settings change and shows it in the pane, when there is one.
struct SettingsObserver {
    ZVAppSettingsKeyboardPane* pane = nullptr;
    void changed(NNotification*)
    {
        prefsPrintLine("notify ZVAppSettingsChanged");
        if (pane != nullptr)
            pane->updateMappingProfile();
    }
};

// 0, or the status to end with.
int prepareStore(const char* command)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        return zvtool::usageError(std::string("prefs ") + command + " needs DISPLAY");
    if (!NAppSettings::shared())
        return zvtool::resultError(-1);
    ZVAppSettingsController::registerDefaults();
    NAppSettings::shared()->synchronize();
    return 0;
}

QApplication* newApplication()
{
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    auto* application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return application;
}

int keyboardPane(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--profile", "--dump" } }))
        return 2;
    if (int failed = prepareStore("keyboard-pane"))
        return failed;
    std::unique_ptr<QApplication> application(newApplication());
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);
    SettingsObserver observer;
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(&observer, &SettingsObserver::changed), kZVAppSettingsChangedNotification, nullptr);
    int status = 0;
    {
        QWidget window;
        window.setObjectName("window");
        window.setWindowTitle("Keyboard");
        auto* layout = new QVBoxLayout(&window);
        auto* pane = new ZVAppSettingsKeyboardPane(ZVKeyMapper::instance().get(), &window);
        layout->addWidget(pane);
        observer.pane = pane;
        const std::string profile = zvtool::option(arguments, "--profile");
        if (!profile.empty())
            pane->setupWithMappingProfile(NString::stringWithStdString(profile), true);
        window.show();
        status = runDumpedWindow(&window, QString::fromStdString(zvtool::option(arguments, "--dump")),
            [&window] { return dumpOf(&window); });
        observer.pane = nullptr;
    }
    NNotificationCenter::defaultCenter()->removeObserver(&observer, nullptr, nullptr);
    return status;
}

std::string mappingJSON(const ZVShortcutMapping* mapping)
{
    return "{\"fromModifiers\": " + std::to_string(mapping->fromModifiers()) + ", \"fromXKeysym\": "
        + std::to_string(mapping->fromXKeysym()) + ", \"toModifiers\": " + std::to_string(mapping->toModifiers())
        + ", \"toXKeysym\": " + std::to_string(mapping->toXKeysym())
        + ", \"isEnabled\": " + (mapping->isEnabled() ? "true" : "false") + "}";
}

// The sheet over a parent window: OK prints its result and ends with 0, Cancel ends with 3.
int editorSheet(const zvtool::Arguments& arguments, bool shortcut)
{
    const char* command = shortcut ? "shortcut-editor" : "modmap-editor";
    if (!zvtool::checkSyntax(arguments, { { "--props", "--dump" } }))
        return 2;
    auto properties = NJSON::objectFromString(NString::stringWithStdString(zvtool::option(arguments, "--props", "{}")))
                          .as<NDictionary>();
    if (properties == nullptr)
        return zvtool::usageError(std::string("prefs ") + command + ": --props is no JSON object");
    auto sheetProperties = nMake<NMutableDictionary>(properties.get());
    if (shortcut) {
        NSmartPtr<NObject> stored = properties->objectForKey(NSTR("mapping"));
        sheetProperties->setObject(nullptr, NSTR("mapping"));
        if (stored) {
            NSmartPtr<ZVShortcutMapping> rule = ZVShortcutMapping::fromDictionary(stored.get());
            if (rule == nullptr)
                return zvtool::usageError("prefs shortcut-editor: \"mapping\" needs the five numbers of a rule");
            sheetProperties->setObject(rule, NSTR("mapping"));
        }
    }
    if (int failed = prepareStore(command))
        return failed;
    std::unique_ptr<QApplication> application(newApplication());
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);
    int status = 0;
    {
        QWidget parent;
        parent.setObjectName("window");
        parent.resize(640, 480);
        parent.show();
        ZVEditorSheet* sheet = shortcut
            ? static_cast<ZVEditorSheet*>(new ZVKeyMapEditor(sheetProperties.get(), &parent))
            : static_cast<ZVEditorSheet*>(new ZVModMapEditor(sheetProperties.get(), &parent));
        QObject::connect(sheet, &QDialog::finished, &parent, [sheet, shortcut](int code) {
            if (code == 0) {
                if (shortcut)
                    prefsPrintLine(mappingJSON(static_cast<ZVKeyMapEditor*>(sheet)->mapping().get()));
                else
                    prefsPrintLine(
                        NJSON::stringFromObject(static_cast<ZVModMapEditor*>(sheet)->mapping().get())->stdString());
            }
            QApplication::exit(code == 0 ? 0 : 3);
        });
        sheet->open();
        status = runDumpedWindow(
            sheet, QString::fromStdString(zvtool::option(arguments, "--dump")), [&parent] { return dumpOf(&parent); });
        delete sheet;
    }
    return status;
}

} // namespace

bool zvPrefsKeyboardCommand(const std::string& sub, const zvtool::Arguments& arguments, int& status)
{
    if (sub == "keyboard-pane")
        status = keyboardPane(arguments);
    else if (sub == "shortcut-editor")
        status = editorSheet(arguments, true);
    else if (sub == "modmap-editor")
        status = editorSheet(arguments, false);
    else
        return false;
    return true;
}
