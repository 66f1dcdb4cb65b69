// zvtool ui requester, ui initdialog-layout and ui certificate: the init dialog's requesters built offscreen
// and dumped in the dialog's own coordinates, the dialog's layout rules, and the certificate prompt's reading
// of a certificate file.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "ZvTool.h"
#include "app/dispatcher/ZVInitDialogController.h"
#include "app/dispatcher/window/ZVCertificateDetails.h"
#include "settings/RFBServerSettings.h"
#include "settings/protocols/RFBSettings.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/requesters/ZVInitDialogLayout.h"
#include "ui-platform/requesters/ZVInitDialogRequesters.h"

namespace {

// Whole values lose their decimals and the rest keep up to six significant digits, so 456.0 prints
// as "456", 12.5 as "12.5" and 1234.567 as "1234.57". This keeps layout dumps short and stable to
// compare.
std::string number(double value)
{
    char text[32];
    if (std::floor(value) == value)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The order is x, y, width, height. The requester dump and the layout command both go through
// here, so their rectangles read the same way.
std::string rectText(const ZVLayoutRect& rect)
{
    return number(rect.x) + " " + number(rect.y) + " " + number(rect.width) + " " + number(rect.height);
}

// Only a failed open returns false, and then bytes is left as it was. An empty file succeeds with
// empty bytes, so callers must cope with zero length.
bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Null when the file cannot be opened. The root of the parsed text may be an array, an object or
// something else, so each caller casts to the container it needs and tests the result.
NSmartPtr<NObject> jsonFile(const std::string& path)
{
    std::string text;
    if (!readFile(path, text))
        return nullptr;
    return NJSON::objectFromString(NString::stringWithStdString(text));
}

// The computer's settings from a JSON object: "connectionType" picks the kind, every other key is set as given.
NSmartPtr<RFBServerSettings> settingsFromFile(const std::string& path)
{
    NSmartPtr<NDictionary> values = jsonFile(path).as<NDictionary>();
    if (values == nullptr)
        return nullptr;
    NSmartPtr<NString> type = values->stringObjectForKey(NSTR("connectionType"));
    NSmartPtr<NString> name = values->stringObjectForKey(NSTR("name"));
    // Both defaults let a settings file hold just the keys a run cares about: an empty object
    // still gives a VNC computer called "test".
    if (type == nullptr)
        type = NSTR("connectionTypeVNC");
    if (name == nullptr)
        name = NSTR("test");
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(type, name, NSTR("127.0.0.1"), nullptr);
    NSmartPtr<NArray> keys = values->allKeys();
    // The null test sits in the loop condition, so a missing key list just means no values are
    // set.
    for (uint64_t i = 0; keys != nullptr && i < keys->count(); ++i) {
        auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        // "connectionType" was used up when the object was created and must not be set again as a
        // plain value. "name" is not skipped: when the file has it, it is set a second time with
        // the same value.
        if (key != nullptr && !key->isEqual(NSTR("connectionType")))
            settings->setValueForKey(values->objectForKey(key), key);
    }
    return settings;
}

// The caller must keep the returned application alive for as long as any widget exists, since Qt
// widgets cannot be created or used without one.
std::unique_ptr<QApplication> startQt()
{
    // The last argument 0 keeps a platform already set in the environment, so a run can still be
    // shown on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for its whole life, which goes on after this
    // function returns, so they have to be static rather than locals.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    auto application = std::make_unique<QApplication>(argc, argv);
    CvMainLoopQt::attach();
    return application;
}

std::string quoted(const QString& text)
{
    return zvtool::jsonQuoted(text.toStdString());
}

// Prints one line per visible control: name, frame, the text part that fits the widget's class,
// the enabled state and the focus mark. A null or hidden control leaves no line, so its absence
// from the output is itself a result.
void dumpControl(const ZVInitDialogRequester& requester, const ZVInitDialogRequester::Control& control)
{
    QWidget* widget = control.widget;
    if (widget == nullptr || widget->isHidden())
        return;
    std::string line = control.name + " " + rectText(requester.designFrame(widget));
    // Each class adds its own extras: a line edit says whether its echo mode shows the text, a
    // check box whether it is ticked. A widget matching no branch still gets its frame and enabled
    // state.
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        line += " text=" + quoted(field->text()) + (field->echoMode() == QLineEdit::Normal ? " plain" : " secure");
    else if (auto* label = qobject_cast<QLabel*>(widget))
        line += " text=" + quoted(label->text());
    else if (auto* box = qobject_cast<QCheckBox*>(widget))
        line += " text=" + quoted(box->text()) + (box->isChecked() ? " on" : " off");
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        line += " text=" + quoted(button->text());
    else if (control.name == "types") {
        // The "types" control is a container without text of its own, so its radio buttons are
        // gathered instead. With two rows A and B and the first one chosen, the text becomes
        // "A*|B".
        QStringList rows;
        for (auto* radio : widget->findChildren<QRadioButton*>())
            rows << radio->text() + (radio->isChecked() ? "*" : "");
        line += " text=" + quoted(rows.join("|"));
    }
    line += widget->isEnabled() ? " enabled" : " disabled";
    // The window's focusWidget is asked rather than the application's, because it remembers the
    // focused child even while the window is not active. The ancestor test also accepts a line
    // edit whose inner child holds the focus.
    QWidget* focus = requester.window()->focusWidget();
    if (focus != nullptr && (focus == widget || widget->isAncestorOf(focus)) && qobject_cast<QLineEdit*>(widget))
        line += " focus";
    std::printf("%s\n", line.c_str());
}

// Stands in for the dialog as the requester's delegate and counts notices instead of acting on
// them. The count of Enter presses ends up in the answer line for sessions.
struct Recorder final : ZVInitDialogRequesterDelegate {
    void requesterHeightChanged() override { ++heights; }
    void requesterValid(bool) override { }
    void requesterEnterPressed() override { ++enters; }
    void requesterEscPressed() override { }
    int heights = 0, enters = 0;
};

// Sets ok on every path. "2,6" gives two numbers; "2,x" stops at the x with ok false and a partial
// list that must not be used; an empty text gives no items and also fails.
NSmartPtr<NMutableArray> typeList(const std::string& text, bool& ok)
{
    NSmartPtr<NMutableArray> types = NMutableArray::array();
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        int64_t value = 0;
        if (!zvtool::parseInteger(item, INT32_MIN, INT32_MAX, value)) {
            ok = false;
            return types;
        }
        types->addObject(NNumber::numberWithInt(int32_t(value)));
    }
    ok = types->count() > 0;
    return types;
}

// Runs in a fixed order: options become a properties dictionary, the dictionary builds one
// requester, the actions are played on it, and then its controls and answer are printed. The
// properties must be complete before construction, since the constructor is what receives them.
// Wrong usage ends the run before anything is printed to the dump.
int requesterCommand(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax(
        { "--types", "--settings", "--old-username", "--username", "--password", "--domain", "--sessions" },
        { "--show-save-switch", "--should-save", "--multiviewer", "--use-these", "--toggle-show-password" }, 1, 1,
        { "--select-type", "--type", "--click" });
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    const std::string kind = words[0];
    // A flag that was not given is stored as false rather than left out, so these keys are present
    // for every kind of requester.
    auto flag = [&](const char* name) { return NNumber::numberWithBool(zvtool::hasFlag(arguments, name)); };
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    properties->setObject(flag("--show-save-switch"), NSTR("showSaveCredentialsSwitch"));
    properties->setObject(flag("--should-save"), NSTR("shouldSaveCredentials"));
    properties->setObject(flag("--multiviewer"), NSTR("isMultiViewer"));
    properties->setObject(flag("--use-these"), NSTR("useTheseCredentials"));
    // One switch fills both this key and shouldSaveCredentials, so the two cannot disagree within
    // a run.
    properties->setObject(flag("--should-save"), NSTR("needStoreAuth"));
    // Only these two kinds get a list of types. For the others --types is accepted but not read.
    if (kind == "vnc" || kind == "zvp") {
        bool ok = false;
        NSmartPtr<NMutableArray> types = typeList(zvtool::option(arguments, "--types", kind == "vnc" ? "2" : "6"), ok);
        if (!ok)
            return zvtool::usageError("--types takes numbers joined by commas");
        properties->setObject(types, NSTR("availableTypes"));
    }
    for (const char* name : { "--old-username", "--username", "--password", "--domain" }) {
        // The comparison goes through std::string because comparing two char pointers would
        // compare addresses. Only the old user name needs its own spelling; the others just drop
        // the dashes, so "--domain" becomes "domain".
        const std::string key = name == std::string("--old-username") ? "oldUsername" : std::string(name + 2);
        // Looping over the given values leaves the key out entirely when the option is absent,
        // which differs from passing an empty string.
        for (const std::string& value : zvtool::optionValues(arguments, syntax, name))
            properties->setObject(NString::stringWithStdString(value), NString::stringWithStdString(key));
    }
    const std::string settingsFile = zvtool::option(arguments, "--settings");
    if (!settingsFile.empty()) {
        NSmartPtr<RFBServerSettings> settings = settingsFromFile(settingsFile);
        if (settings == nullptr)
            return zvtool::usageError("--settings takes a file with a JSON object");
        properties->setObject(settings, NSTR("settings"));
    }
    if (kind == "sessions") {
        NSmartPtr<NArray> raw = jsonFile(zvtool::option(arguments, "--sessions")).as<NArray>();
        if (raw == nullptr)
            return zvtool::usageError("sessions takes --sessions FILE with a JSON array");
        // The raw JSON array passes through the controller's own conversion first, so the
        // requester is fed the list the controller builds.
        properties->setObject(ZVInitDialogController::sessionListForRequester(raw), NSTR("sessions"));
    }

    // Declared before the window on purpose: locals are destroyed in reverse order, so on an early
    // return the widgets still go before the application.
    std::unique_ptr<QApplication> application = startQt();
    auto window = std::make_unique<QWidget>();
    window->resize(456, 400);
    ZVInitDialogRequester* requester = nullptr;
    if (kind == "vnc")
        requester = new ZVPasswordRequester(ZVPasswordRequester::Kind::VNC, properties, window.get());
    else if (kind == "zvp")
        requester = new ZVPasswordRequester(ZVPasswordRequester::Kind::ZVP, properties, window.get());
    else if (kind == "rdp")
        requester = new ZVRDPPasswordRequester(properties, window.get());
    else if (kind == "ssh" || kind == "ssh-passphrase") {
        // Both ssh kinds share one class and differ only in this property, so it has to be set
        // before the constructor runs.
        properties->setObject(NNumber::numberWithBool(kind == "ssh-passphrase"), NSTR("isKeyPassphraseRequester"));
        requester = new ZVSSHPasswordRequester(properties, window.get());
    } else if (kind == "sessions")
        requester = new ZVZVPSessionRequester(properties, window.get());
    else
        return zvtool::usageError("requester takes vnc, zvp, rdp, ssh, ssh-passphrase or sessions");
    Recorder recorder;
    // The delegate is attached before the window is shown, so notices sent from here on are
    // counted. Processing events then delivers the pending show, layout and focus work before the
    // first action.
    requester->setDelegate(&recorder);
    window->show();
    requester->focusTextField();
    QApplication::processEvents();

    // Null for rdp, ssh and sessions. It decides below whether --select-type has any effect and
    // which answer is printed.
    auto* password = qobject_cast<ZVPasswordRequester*>(requester);
    // The actions in the order given.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        if (word == "--select-type" && password != nullptr) {
            int64_t type = 0;
            if (!zvtool::parseInteger(value, INT32_MIN, INT32_MAX, type))
                return zvtool::usageError("--select-type takes a type number");
            // Rows are selected one after another until the selected type matches, and a null
            // button marks the end. Rows before the match are really selected on the way, and
            // without a match the last row stays selected.
            for (int row = 0; password->typeButton(row) != nullptr; ++row) {
                password->selectTypeAt(row);
                if (password->selectedType() == type)
                    break;
            }
        } else if (word == "--type") {
            // Only the first equals sign splits, so "password=a=b" types "a=b" into the field
            // named password.
            const size_t equals = value.find('=');
            if (equals == std::string::npos)
                return zvtool::usageError("--type takes NAME=TEXT");
            QLineEdit* field = nullptr;
            for (const auto& control : requester->controls())
                if (control.name == value.substr(0, equals))
                    field = qobject_cast<QLineEdit*>(control.widget);
            if (field == nullptr)
                return zvtool::usageError("no field " + value.substr(0, equals));
            // insert works at the cursor and replaces a selection, as typing does, whereas setText
            // would discard what the field already held.
            field->insert(QString::fromStdString(value.substr(equals + 1)));
        } else if (word == "--toggle-show-password") {
            for (const auto& control : requester->controls())
                if (control.name == "show-password" && control.widget != nullptr)
                    qobject_cast<QCheckBox*>(control.widget)->toggle();
        } else if (word == "--click") {
            int64_t tag = 0;
            auto* sessions = qobject_cast<ZVZVPSessionRequester*>(requester);
            // Unlike --select-type, which other kinds ignore, a click on a requester without
            // sessions is a usage error. The range starts at -2, so negative tags get through as
            // well.
            if (sessions == nullptr || !zvtool::parseInteger(value, -2, INT32_MAX, tag))
                return zvtool::usageError("--click takes a session button's tag");
            sessions->sessionSelectAction(tag);
        }
    }
    // Lets layout and other events queued by the actions finish, so the frames printed next are up
    // to date.
    QApplication::processEvents();

    std::printf("view %d %d\n", requester->width(), requester->height());
    for (const auto& control : requester->controls())
        dumpControl(*requester, control);
    // Validity is asked for afresh here, after all actions, since the recorder ignores the notices
    // about it.
    std::printf("valid %d\n", requester->validateControls() ? 1 : 0);
    std::string answer = "answer";
    auto add = [&](const char* key, const std::string& value) { answer += std::string(" ") + key + "=" + value; };
    if (password != nullptr) {
        // The key for the chosen type depends on the kind, though both values come from the same
        // selectedType call.
        add(kind == "vnc" ? "selectedSecurityType" : "selectedAuthType", std::to_string(password->selectedType()));
        add("username", password->username().toStdString());
        add("password", password->password().toStdString());
        add("storeAuth", password->storeAuth() ? "1" : "0");
        add("useTheseCredentials", password->useTheseCredentials() ? "1" : "0");
    } else if (auto* rdp = qobject_cast<ZVRDPPasswordRequester*>(requester)) {
        add("username", rdp->username().toStdString());
        add("password", rdp->password().toStdString());
        add("domain", rdp->domain().toStdString());
        add("storeAuth", rdp->storeAuth() ? "1" : "0");
    } else if (auto* ssh = qobject_cast<ZVSSHPasswordRequester*>(requester)) {
        add("password", ssh->password().toStdString());
        add("storeAuth", ssh->storeAuth() ? "1" : "0");
        add("useTheseCredentials", ssh->useTheseCredentials() ? "1" : "0");
    } else if (auto* sessions = qobject_cast<ZVZVPSessionRequester*>(requester)) {
        NSmartPtr<NString> identifier = sessions->selectedSessionID();
        add("index", std::to_string(sessions->selectedIndex()));
        // Prints the word NULL when no session identifier is available, which keeps that case
        // apart from an empty identifier.
        add("sessionID", identifier != nullptr ? identifier->stdString() : "NULL");
        add("enters", std::to_string(recorder.enters));
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    // Detaches the recorder first, so nothing that happens while the widgets are torn down can
    // reach it.
    requester->setDelegate(nullptr);
    window.reset();
    return 0;
}

// Computes the layout purely from numbers, so no QApplication is started. Bad options return 2
// before any line is printed.
int layoutCommand(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--view", "--button", "--header", "--error-label" }, {}, 0, 0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    // The label starts at -1 to mean "not given", because 0 is a valid height that should still
    // print the error view.
    double view = 0, header = 0, label = -1;
    if (!zvtool::doubleOption(arguments, "--view", 0, 0, 100000, view)
        || !zvtool::doubleOption(arguments, "--header", 0, 0, 100000, header)
        || !zvtool::doubleOption(arguments, "--error-label", -1, -1, 100000, label))
        return 2;
    const std::string button = zvtool::option(arguments, "--button", "hidden");
    if (button != "shown" && button != "hidden")
        return zvtool::usageError("--button takes shown or hidden");
    const ZVInitDialogFrame frame = initDialogFrame(view, button == "shown", header);
    std::printf("content %s %s\n", number(frame.contentWidth).c_str(), number(frame.contentHeight).c_str());
    std::printf("holder %s\n", rectText(frame.holder).c_str());
    // The header line has a fixed x of 0 and the full content width; only its y comes from the
    // computed frame. Without a header height the line is left out.
    if (header > 0)
        std::printf("header 0 %s %s %s\n", number(frame.headerY).c_str(), number(kZVInitDialogContentWidth).c_str(),
            number(header).c_str());
    if (label >= 0) {
        const ZVErrorViewLayout error = errorViewLayout(label);
        std::printf("error-view %s\n", number(error.viewHeight).c_str());
        std::printf("error-label %s\n", rectText(error.label).c_str());
    }
    return 0;
}

// Exit codes tell the failures apart: 2 for wrong usage or an unknown option, 1 when the file was
// read but its bytes are no readable certificate, 0 when details were printed.
int certificateCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    std::string bytes;
    if (!readFile(words[0], bytes))
        return zvtool::usageError("cannot read " + words[0]);
    const std::optional<ZVCertificateDetails> details
        = readCertificateDetails(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!details) {
        std::printf("unreadable\n");
        return 1;
    }
    std::printf("subject %s\nissuer %s\nserial %s\nnot-before %s\nnot-after %s\nsha256 %s\n", details->subject.c_str(),
        details->issuer.c_str(), details->serial.c_str(), details->notBefore.c_str(), details->notAfter.c_str(),
        details->sha256.c_str());
    // One line per alternative name, so a certificate without any prints no san line at all.
    for (const std::string& name : details->alternativeNames)
        std::printf("san %s\n", name.c_str());
    return 0;
}

} // namespace

// The help text spells out the line format that dumpControl and the answer code print, so a change
// to either has to be made in both places.
ZV_TOOL_COMMAND("ui requester",
    "vnc|zvp|rdp|ssh|ssh-passphrase|sessions [--types LIST] [--settings FILE] [--old-username U] "
    "[--show-save-switch] [--should-save] [--multiviewer [--use-these]] [--username U] [--password P] [--domain D] "
    "[--sessions FILE] [--select-type T] [--type NAME=TEXT]... [--toggle-show-password] [--click TAG] (the init "
    "dialog's requester built offscreen; the actions run in the order given; prints view W H, a line per control "
    "NAME X Y W H text=\"...\" [plain|secure] [on|off] enabled|disabled [focus] in the dialog's unflipped "
    "coordinates, valid 0|1 and answer KEY=VALUE...)",
    requesterCommand);
ZV_TOOL_COMMAND("ui initdialog-layout",
    "--view H [--button shown|hidden] [--header H] [--error-label H] (the init dialog's frame for a screen H high: "
    "content W H, holder X Y W H, header X Y W H; with --error-label the error screen's error-view H and "
    "error-label X Y W H)",
    layoutCommand);
ZV_TOOL_COMMAND("ui certificate",
    "FILE (a DER certificate as the certificate prompt reads it: subject, issuer, serial, not-before, not-after, "
    "sha256 and san lines; unreadable and exit 1 for bytes OpenSSL cannot read)",
    certificateCommand);
