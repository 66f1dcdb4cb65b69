/*
 * Builds and drives three preference sheets: proxy settings, gateway address and HTTP API
 * settings. Each constructor creates its widgets, adds the shared button row and then fills the
 * controls from stored values. User edits set a changed flag and rerun the sheet's validation
 * method, which alone decides from then on whether OK is enabled; OK writes the settings, calls
 * the services object to apply them and closes with 1. The proxy check runs on a worker thread and
 * the gateway check through the services object, and both drop results that arrive after the check
 * was abandoned. Passwords go through ZVEditorSecrets to the keychain instead of the settings
 * file.
 */
#include "ZVNetworkEditors.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <thread>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "ZVCredentialsRules.h"
#include "ZVPreferencesEditorServices.h"
#include "keychain/NKeychain.h"
#include "net/NProxyInfo.h"
#include "net/NProxySettings.h"
#include "net/NSocketConnector.h"
#include "settings/ZVKeyStrings.h"
#include "ui-platform/CvQtBridge.h"

namespace rules = ZVNetworkEditorRules;

namespace {

constexpr const char* kAppLabel = "[Mac] App Settings - label";
constexpr double kProxyCheckTimeout = 10;

QString loc(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

NSmartPtr<NString> key(const char* name)
{
    return NString::stringWithUTF8String(name);
}

NSmartPtr<NString> nText(const QString& text)
{
    return NString::stringWithStdString(text.toStdString());
}

// Gives an empty string both when the settings object is missing and when the lookup returns null,
// so callers cannot tell an absent value from a stored empty one.
std::string stringSetting(const char* name)
{
    auto settings = NAppSettings::shared();
    auto value = settings ? NAppSettings::stringForKey(settings, key(name)) : nullptr;
    return value ? value->stdString() : std::string();
}

// No colour is set here: a disabled QLabel is drawn with the palette's disabled colours, which
// greys the text along with its field.
void colourLabel(QLabel* label, bool enabled)
{
    label->setEnabled(enabled);
}

// Uses column 0 and leaves columns 1 and 2 to addField, so a label and its field are paired by
// passing both the same row.
QLabel* addLabel(QWidget* parent, QGridLayout* grid, int row, const QString& text, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* addField(QWidget* parent, QGridLayout* grid, int row, const char* name, bool secure)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMinimumWidth(240);
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    grid->addWidget(field, row, 1, 1, 2);
    return field;
}

} // namespace

namespace ZVEditorSecrets {

// The keychain comes first. If there is no keychain, no item or no text decodable as UTF-8, the
// clear-text setting is used, which covers a password that store() has not yet moved. An empty
// result means that neither place had one.
std::string load(const char* service, const char* settingKey)
{
    if (auto keychain = NKeychain::instance()) {
        if (auto data = keychain->dataForService(key(service))) {
            if (auto text = NString::stringWithData(data, kNStringEncodingUTF8))
                return text->stdString();
        }
    }
    return stringSetting(settingKey);
}

// Returns true when the secret was handed over and false when there is no keychain or it refuses
// the item. The old clear-text setting is removed in each case, so after a false result load() has
// no settings copy to fall back on.
bool store(const char* service, const char* settingKey, const std::string& secret)
{
    auto settings = NAppSettings::shared();
    // Whatever happens to the keychain, the clear text leaves the settings file.
    if (settings && settings->hasValue(key(settingKey)))
        settings->removeObjectForKey(key(settingKey));
    auto keychain = NKeychain::instance();
    if (keychain == nullptr) {
        NLog("Secrets", nullptr, kNLogWarn, "no keychain, %s not stored.", settingKey);
        return false;
    }
    // An empty secret means that the user cleared the field: the item is removed instead of
    // storing an empty one.
    if (secret.empty()) {
        (void)keychain->removeItemsForService(key(service));
        return true;
    }
    auto data = NString::stringWithStdString(secret)->dataUsingEncoding(kNStringEncodingUTF8);
    const int32_t result = keychain->setDataForService(key(service), NMutableDictionary::dictionary(), data);
    // The log gets the setting's name and the result text, but not the secret itself.
    if (result != 0)
        NLog("Secrets", nullptr, kNLogWarn, "keychain refused %s: %s.", settingKey, NResultText(result));
    return result == 0;
}

} // namespace ZVEditorSecrets

// Answers Acceptable or Invalid, without Intermediate. QLineEdit refuses input judged Invalid, so
// text that fails the port rule does not get into the field by typing or pasting.
QValidator::State ZVTextFieldPortFormatter::validate(QString& input, int&) const
{
    return rules::isPortText(input.toStdString()) ? Acceptable : Invalid;
}

// The host to check against comes from the "proxyCheckHost" setting, or else from the default
// gateway's URL. The services pointer is kept and used again on saving, so the object must outlive
// the sheet.
ZVProxySettingsEditor::ZVProxySettingsEditor(ZVPreferencesEditorServices* services, QWidget* parent)
    : ZVEditorSheet(parent, 0)
    , m_services(services)
    , m_checkHost(stringSetting("proxyCheckHost"))
{
    setObjectName("proxySettingsEditor");
    // Return in a field starts the proxy check through returnPressed below. The key event then
    // also reaches the dialog, and without this flag the base class would press OK with it.
    m_returnIsOK = false;
    if (m_checkHost.empty()) {
        // The cloud service's own host: the connection the proxy has to carry in the end.
        auto gateway = NURL::URLWithString(NString::stringWithStdString(services->defaultGatewayURL()));
        auto host = gateway != nullptr ? gateway->host() : nullptr;
        // No maker's host is built in: without either there is nothing to check the proxy against.
        m_checkHost = host != nullptr ? host->stdString() : std::string();
    }
    auto* grid = new QGridLayout(this);
    auto* title = new QLabel(loc("Proxy settings", kAppLabel), this);
    title->setObjectName("m_titleLabel");
    setWindowTitle(title->text());
    grid->addWidget(title, 0, 0, 1, 3);
    addLabel(this, grid, 1, loc("Type:", kAppLabel), "m_proxyTypeLabel");
    constexpr const char* kRadio = "[Mac] App Settings - radio button";
    // On Linux the first choice is the environment's proxies.
    m_systemProxyButton = new QRadioButton(loc("System proxy settings", kRadio), this);
    m_systemProxyButton->setObjectName("m_systemProxyButton");
    m_httpProxyButton = new QRadioButton(loc("Custom HTTPS proxy", kRadio), this);
    m_httpProxyButton->setObjectName("m_httpProxyButton");
    m_socksProxyButton = new QRadioButton(loc("Custom SOCKS5 proxy", kRadio), this);
    m_socksProxyButton->setObjectName("m_socksProxyButton");
    // The row counter starts at 1 so that the first radio button shares the line of the "Type:"
    // label. Three buttons take rows 1 to 3, the four fields rows 4 to 7, the check button and its
    // status row 8, and Cancel and OK row 9.
    int row = 1;
    int tag = 1;
    for (QRadioButton* button : { m_systemProxyButton, m_httpProxyButton, m_socksProxyButton }) {
        grid->addWidget(button, row++, 1, 1, 2);
        button->setProperty("zvTag", tag);
        // clicked comes from the user and not from setChecked(), so selecting the stored type
        // while loading does not count as a change. The tags 1, 2 and 3 are the same numbers that
        // editorType() returns.
        connect(button, &QRadioButton::clicked, this, [this, tag] { proxyTypeAction(tag); });
        ++tag;
    }
    m_proxyAddressLabel = addLabel(this, grid, row, loc("Address:", kAppLabel), "m_proxyAddressLabel");
    m_proxyAddressField = addField(this, grid, row++, "m_proxyAddressField", false);
    m_proxyPortLabel = addLabel(this, grid, row, loc("Port:", kAppLabel), "m_proxyPortLabel");
    m_proxyPortField = addField(this, grid, row++, "m_proxyPortField", false);
    m_proxyPortField->setValidator(new ZVTextFieldPortFormatter(m_proxyPortField));
    m_proxyUsernameLabel = addLabel(this, grid, row, loc("Username:", kAppLabel), "m_proxyUsernameLabel");
    m_proxyUsernameField = addField(this, grid, row++, "m_proxyUsernameField", false);
    m_proxyPasswordLabel = addLabel(this, grid, row, loc("Password:", kAppLabel), "m_proxyPasswordLabel");
    m_proxyPasswordField = addField(this, grid, row++, "m_proxyPasswordField", true);
    m_proxyCheckButton = new QPushButton(loc("Check proxy", "[Mac] App Settings - button"), this);
    m_proxyCheckButton->setObjectName("m_proxyCheckButton");
    m_proxyCheckButton->setAutoDefault(false);
    grid->addWidget(m_proxyCheckButton, row, 1, Qt::AlignLeft);
    m_proxyCheckStatusLabel = new QLabel(this);
    m_proxyCheckStatusLabel->setObjectName("m_proxyCheckStatusLabel");
    m_proxyCheckStatusLabel->setWordWrap(true);
    grid->addWidget(m_proxyCheckStatusLabel, row++, 2);
    connect(m_proxyCheckButton, &QPushButton::clicked, this, [this] { proxyCheckAction(); });
    for (QLineEdit* field : { m_proxyAddressField, m_proxyPortField, m_proxyUsernameField, m_proxyPasswordField }) {
        // textEdited, unlike textChanged, is not emitted by setText() or clear().
        // selectProxyType() relies on this: otherwise emptying the fields for the system proxy
        // would overwrite the remembered custom values and mark the sheet as changed.
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
        connect(field, &QLineEdit::returnPressed, this, [this] {
            NLogAction(logTag(), this, "proxy parameter.");
            if (m_proxyCheckButton->isEnabled())
                proxyCheckAction();
        });
    }
    // Must come before loading: addButtonRow() creates m_okButton, which is null until then, and
    // loadProxySettings() ends in validateProxyControls(), which uses it.
    addButtonRow(grid, row, 3);
    loadProxySettings();
}

// Cancels a check that is still running. Its worker is detached and may outlive the sheet, but it
// reaches the sheet only through a QPointer, which is null by then.
ZVProxySettingsEditor::~ZVProxySettingsEditor()
{
    cleanup();
}

// Replaces the target chosen in the constructor for later checks. An empty host makes each custom
// proxy check end at once as unreachable.
void ZVProxySettingsEditor::setCheckTarget(const std::string& host, int port)
{
    m_checkHost = host;
    m_checkPort = port;
}

// The radio buttons are the single source of the current type: 1 is the system proxy, 2 HTTPS and
// 3 SOCKS5. With none checked the answer is 1.
int ZVProxySettingsEditor::editorType() const
{
    if (m_socksProxyButton->isChecked())
        return 3;
    return m_httpProxyButton->isChecked() ? 2 : 1;
}

QString ZVProxySettingsEditor::statusText() const
{
    return m_proxyCheckStatusLabel->text();
}

// The stored number and the sheet's own numbering are separate, so the value goes through
// proxyEditorType() here and back through storedProxyType() on saving. For the system proxy the
// remembered custom values start empty, even if the settings still hold older ones.
void ZVProxySettingsEditor::loadProxySettings()
{
    auto settings = NAppSettings::shared();
    const int32_t stored = settings ? NAppSettings::intForKey(settings, key("proxyType")) : 0;
    const int type = rules::proxyEditorType(stored);
    if (type == 1) {
        m_proxyLastCustomAddress = m_proxyLastCustomPort = m_proxyLastCustomUsername = m_proxyLastCustomPassword
            = QString();
        m_systemProxyButton->setChecked(true);
    } else {
        m_proxyLastCustomAddress = QString::fromStdString(stringSetting("proxyHost"));
        m_proxyLastCustomPort
            = QString::number(uint32_t(settings ? NAppSettings::intForKey(settings, key("proxyPort")) : 0));
        m_proxyLastCustomUsername = QString::fromStdString(stringSetting("proxyUsername"));
        m_proxyLastCustomPassword = QString::fromStdString(ZVEditorSecrets::load(kKeychainService, "proxyPassword"));
        (type == 3 ? m_socksProxyButton : m_httpProxyButton)->setChecked(true);
    }
    selectProxyType(type);
}

// Shows the fields for a type but does not touch the radio buttons. Callers check the right button
// first, because validateProxyControls() reads the type from the buttons and not from this
// argument. HTTPS and SOCKS5 share one set of remembered values: an address typed under type 2
// vanishes under type 1 and is back under type 3.
void ZVProxySettingsEditor::selectProxyType(int type)
{
    if (type == 1) {
        for (QLineEdit* field : { m_proxyAddressField, m_proxyPortField, m_proxyUsernameField, m_proxyPasswordField }) {
            field->clear();
            field->setPlaceholderText(QString());
        }
    } else {
        m_proxyAddressField->setText(m_proxyLastCustomAddress);
        m_proxyPortField->setText(m_proxyLastCustomPort);
        m_proxyUsernameField->setText(m_proxyLastCustomUsername);
        m_proxyPasswordField->setText(m_proxyLastCustomPassword);
        const QString required = loc("required", "[Mac] App Settings - address placeholder");
        m_proxyAddressField->setPlaceholderText(required);
        m_proxyPortField->setPlaceholderText(required);
    }
    m_proxyCheckStatusLabel->clear();
    validateProxyControls();
}

// Derives the state of the controls from the radio buttons, the address and port, and whether a
// checker exists. While a check runs the fields are locked, so the shown values stay the ones
// being tested. OK depends only on a change and on complete input; a successful check is not
// required.
void ZVProxySettingsEditor::validateProxyControls()
{
    const int type = editorType();
    const bool custom = type != 1;
    const bool running = m_proxyChecker != nullptr;
    for (QLineEdit* field : { m_proxyAddressField, m_proxyPortField, m_proxyUsernameField, m_proxyPasswordField })
        field->setEnabled(custom && !running);
    for (QLabel* label : { m_proxyAddressLabel, m_proxyPortLabel, m_proxyUsernameLabel, m_proxyPasswordLabel })
        colourLabel(label, custom && !running);
    const bool incomplete = rules::proxyIncomplete(
        type, m_proxyAddressField->text().toStdString(), m_proxyPortField->text().toStdString());
    m_proxyCheckButton->setEnabled(custom && !incomplete && !running);
    m_okButton->setEnabled(m_isSettingsChanged && !incomplete);
}

// Remembers the text outside the field as well, since the field is emptied when the system proxy
// is chosen.
void ZVProxySettingsEditor::controlTextDidChange(QLineEdit* field)
{
    if (field == m_proxyAddressField)
        m_proxyLastCustomAddress = field->text();
    else if (field == m_proxyPortField)
        m_proxyLastCustomPort = field->text();
    else if (field == m_proxyUsernameField)
        m_proxyLastCustomUsername = field->text();
    else
        m_proxyLastCustomPassword = field->text();
    m_isSettingsChanged = true;
    validateProxyControls();
}

void ZVProxySettingsEditor::proxyTypeAction(int tag)
{
    NLogAction(logTag(), this, "proxy type: %ld.", long(tag));
    QRadioButton* buttons[] = { m_systemProxyButton, m_httpProxyButton, m_socksProxyButton };
    // Keeps the index inside the array: tag 3 picks buttons[2]. After a real click the button is
    // already checked; this matters when the method is called directly.
    if (tag >= 1 && tag <= 3)
        buttons[tag - 1]->setChecked(true);
    // A running check was for the previous type. It must be dropped before selectProxyType(),
    // which would otherwise still find a checker and leave the fields locked.
    cleanup();
    m_isSettingsChanged = true;
    selectProxyType(tag);
}

// Built from what the fields show now, not from the stored settings, so the check can test values
// before they are saved. It is null for a type that proxyInfoType() gives no name for.
NSmartPtr<NProxyInfo> ZVProxySettingsEditor::currentProxyInfo() const
{
    const char* type = rules::proxyInfoType(editorType());
    if (type == nullptr)
        return nullptr;
    return nMake<NProxyInfo>(key(type), nText(m_proxyAddressField->text()), m_proxyPortField->text().toInt(),
        nText(m_proxyUsernameField->text()), nText(m_proxyPasswordField->text()));
}

// Starts a connection through the entered proxy without blocking the window. The blocking
// connect() runs on a detached thread, and its result is queued back to the main thread for
// proxyCheckDone(). An earlier check is cancelled first, so at most one checker is current.
void ZVProxySettingsEditor::proxyCheckAction()
{
    NLogAction(logTag(), this, "proxy check.");
    cleanup();
    NSmartPtr<NProxyInfo> proxy = currentProxyInfo();
    if (proxy == nullptr) {
        m_proxyCheckStatusLabel->clear();
        return;
    }
    m_proxyChecker = NSocketConnector::create();
    m_proxyChecker->setProxy(proxy);
    m_proxyCheckStatusLabel->setText(loc("Checking...", "[Mac] App Settings - proxy status label"));
    // Runs after m_proxyChecker is set, because a non-null checker is what locks the fields and
    // the check button.
    validateProxyControls();
    // A second reference, captured by the thread: cleanup() may clear the member while connect()
    // is still using the object. It also keeps the connector alive in the direct call below, where
    // proxyCheckDone() clears the member.
    NSmartPtr<NSocketConnector> connector = m_proxyChecker;
    if (m_checkHost.empty()) {
        proxyCheckDone(connector.get(), kNResultSocketHostUnreachable);
        return;
    }
    QPointer<ZVProxySettingsEditor> editor(this);
    NSmartPtr<NHostEndpoint> target = NHostEndpoint::create(NString::stringWithStdString(m_checkHost), m_checkPort);
    std::thread([connector, editor, target] {
        NLog("ProxyEditor", nullptr, kNLogDebug, "checker thread started.");
        const int32_t result = connector->connect(target, nullptr, kProxyCheckTimeout);
        // A cancelled check has nobody waiting for it: whoever cancelled it has already moved on,
        // so nothing is posted.
        if (result != kNResultCancelled) {
            // The test connection has served its purpose.
            if (result == 0)
                connector->cancel();
            // The application object is the context because the sheet may be gone by now. The
            // QPointer is tested inside the queued call, on the thread where the sheet is
            // destroyed, so the sheet cannot disappear between the test and the use.
            QMetaObject::invokeMethod(
                qApp,
                [editor, connector, result] {
                    if (editor)
                        editor->proxyCheckDone(connector, result);
                },
                Qt::QueuedConnection);
        }
        NLog("ProxyEditor", nullptr, kNLogDebug, "checker thread done.");
    }).detach();
}

// Cancelling cannot recall a result that is already queued, hence the comparison by identity. If
// check A finished just before the user changed the type, the member is null or points to a newer
// checker B when A's result arrives, and A is ignored. The caller still holds A, so its address
// cannot have been reused for B.
void ZVProxySettingsEditor::proxyCheckDone(NSocketConnector* connector, int32_t result)
{
    // A check that was cancelled meanwhile reports nothing.
    if (connector != m_proxyChecker.get())
        return;
    NLog(logTag(), this, kNLogDebug, "proxy check done, result: %s (%d).", NResultText(result), result);
    m_proxyCheckResult = result;
    // Cleared before validateProxyControls(), which would otherwise take the check as still
    // running and keep the fields locked.
    m_proxyChecker = nullptr;
    if (result == 0) {
        m_proxyCheckStatusLabel->setText(
            loc("The proxy settings are valid.", "[Mac] App Settings - proxy status label"));
    } else {
        auto message = ZVKeyStrings::errorMessageForCode(result, nullptr);
        m_proxyCheckStatusLabel->setText(QString::fromStdString(message ? message->stdString() : std::string()));
    }
    validateProxyControls();
    // Emitted last, so a receiver sees the final status text and the unlocked controls.
    emit checkFinished(result);
}

// Clearing the member is what makes proxyCheckDone() reject a late result; the cancel alone would
// not cover one already queued. The controls are not refreshed here.
void ZVProxySettingsEditor::cleanup()
{
    if (m_proxyChecker != nullptr) {
        m_proxyChecker->cancel();
        m_proxyChecker = nullptr;
    }
}

// Without a settings object nothing is saved or applied. Otherwise the new proxies are written,
// made current and only then is the cloud connection restarted, so that the reconnect starts with
// the new settings in force.
void ZVProxySettingsEditor::saveProxySettings()
{
    auto settings = NAppSettings::shared();
    if (!settings)
        return;
    NSmartPtr<NProxySettings> proxies;
    const int type = editorType();
    if (type == 1) {
        // Only the type is written. The stored address, port, user name and password stay as they
        // were, and loadProxySettings() ignores them for the system type.
        NAppSettings::setInt(settings, key("proxyType"), 1);
        proxies = NProxySettings::create();
    } else {
        NSmartPtr<NProxyInfo> proxy = currentProxyInfo();
        NAppSettings::setInt(settings, key("proxyType"), rules::storedProxyType(type));
        settings->setObjectForKey(proxy->host(), key("proxyHost"));
        settings->setObjectForKey(proxy->user(), key("proxyUsername"));
        ZVEditorSecrets::store(kKeychainService, "proxyPassword", m_proxyPasswordField->text().toStdString());
        NAppSettings::setInt(settings, key("proxyPort"), int32_t(proxy->port()));
        auto custom = nMake<NProxySettingsCustom>();
        custom->addProxy(proxy);
        proxies = custom;
    }
    (void)settings->synchronize();
    NProxySettings::setCurrent(proxies);
    m_services->reconnectCloud();
}

void ZVProxySettingsEditor::okAction()
{
    NLogAction(logTag(), this, "ok.");
    saveProxySettings();
    done(1);
}

// The services object must outlive this sheet too: the destructor may still call it to detach a
// check. As in the proxy sheet, the button row has to exist before the stored state is loaded.
ZVGSEditor::ZVGSEditor(ZVPreferencesEditorServices* services, QWidget* parent)
    : ZVEditorSheet(parent, 0)
    , m_services(services)
{
    setObjectName("gsEditor");
    constexpr const char* kComment = "[Mac] Cloud Server editor - radio button";
    auto* grid = new QGridLayout(this);
    auto* title = new QLabel(loc("%@ gateway", "[Mac] Cloud Server editor - title; Zevolan Gateway")
                                 .replace("%@", QString::fromStdString(services->productName())),
        this);
    title->setObjectName("m_titleLabel");
    setWindowTitle(title->text());
    grid->addWidget(title, 0, 0, 1, 3);
    m_standardButton = new QRadioButton(loc("Default", kComment), this);
    m_standardButton->setObjectName("m_standardButton");
    m_customButton = new QRadioButton(loc("Custom", kComment), this);
    m_customButton->setObjectName("m_customButton");
    grid->addWidget(m_standardButton, 1, 0, 1, 3);
    grid->addWidget(m_customButton, 2, 0);
    m_gsURLField = new QLineEdit(this);
    m_gsURLField->setObjectName("m_gsURLField");
    m_gsURLField->setMinimumWidth(320);
    grid->addWidget(m_gsURLField, 2, 1, 1, 2);
    m_checkButton = new QPushButton(loc("Validate gateway", "[Mac] Cloud Server editor - button"), this);
    m_checkButton->setObjectName("m_checkButton");
    m_checkButton->setAutoDefault(false);
    grid->addWidget(m_checkButton, 3, 1, Qt::AlignLeft);
    m_checkStatusLabel = new QLabel(this);
    m_checkStatusLabel->setObjectName("m_checkStatusLabel");
    m_checkStatusLabel->setWordWrap(true);
    grid->addWidget(m_checkStatusLabel, 4, 0, 1, 3);
    for (QRadioButton* button : { m_standardButton, m_customButton })
        connect(button, &QRadioButton::clicked, this, [this] { gsTypeAction(); });
    connect(m_checkButton, &QPushButton::clicked, this, [this] { checkAction(); });
    // An edit by the user withdraws an earlier successful validation, so OK stays off until the
    // new text has been checked. The setText() call in updateControlsState() does not trigger
    // this.
    connect(m_gsURLField, &QLineEdit::textEdited, this, [this] {
        m_checkStatusLabel->clear();
        // The running validation was for another text: its result must not mark this one checked.
        if (m_hasChecker) {
            m_services->detachGatewayCheck();
            m_hasChecker = false;
            m_isChecking = false;
        }
        m_isSettingsChecked = false;
        m_isSettingsChanged = true;
        validateField();
    });
    addButtonRow(grid, 5, 3);
    updateControlsState();
}

ZVGSEditor::~ZVGSEditor()
{
    NLog(logTag(), this, kNLogDebug, "dealloc.");
    cleanup();
}

QString ZVGSEditor::statusText() const
{
    return m_checkStatusLabel->text();
}

// Selects the radio button and fills the field from the gateway in use. Neither setChecked() nor
// setText() sends the signals connected in the constructor, so the sheet still counts as unchanged
// and OK stays disabled.
void ZVGSEditor::updateControlsState()
{
    std::string base = m_services->gatewayBaseURL();
    for (const char* port : { ":443", ":80" }) {
        for (size_t at = base.find(port); at != std::string::npos; at = base.find(port))
            base.erase(at, std::char_traits<char>::length(port));
    }
    if (base == m_services->defaultGatewayURL()) {
        m_standardButton->setChecked(true);
    } else {
        m_customButton->setChecked(true);
        m_gsURLField->setText(QString::fromStdString(base));
    }
    m_gsURLField->setEnabled(m_customButton->isChecked());
    m_checkStatusLabel->clear();
    validateField();
}

// The address that is both checked and saved, so the two cannot differ in outer spaces. With
// Default selected the text in the field is ignored.
std::string ZVGSEditor::enteredURL() const
{
    if (m_standardButton->isChecked())
        return m_services->defaultGatewayURL();
    return rules::trimmed(m_gsURLField->text().toStdString());
}

// Default can be confirmed as soon as something changed; a custom address must also be validated.
// After typing a well-formed address, changed is true and checked is false: the check button is on
// and OK is off. Once state 2 arrives, checked is true and checking is false, and OK comes on.
void ZVGSEditor::validateField()
{
    const bool custom = m_customButton->isChecked();
    const bool valid = rules::isGatewayURL(m_gsURLField->text().toStdString());
    m_checkButton->setEnabled(m_isSettingsChanged && custom && valid);
    m_okButton->setEnabled(
        m_isSettingsChanged && (m_standardButton->isChecked() || (valid && m_isSettingsChecked && !m_isChecking)));
}

// Runs on each click of either radio button, even the one already selected. A pending check is
// detached, since its result belongs to the previous choice.
void ZVGSEditor::gsTypeAction()
{
    NLogAction(logTag(), this, "type.");
    const bool custom = m_customButton->isChecked();
    m_gsURLField->setEnabled(custom);
    m_checkStatusLabel->setVisible(custom);
    m_checkStatusLabel->clear();
    cleanup();
    m_isChecking = false;
    // The default address needs no check. Returning to Custom asks for a new one, even if the same
    // text had passed before.
    m_isSettingsChecked = !custom;
    m_isSettingsChanged = true;
    validateField();
}

void ZVGSEditor::checkAction()
{
    NLogAction(logTag(), this, "check.");
    cleanup();
    m_checkStatusLabel->setText(loc("Checking...", "[Mac] Cloud Server editor - label"));
    m_isChecking = true;
    validateField();
    // Set before the check starts, because gsDidChangeState() ignores reports while it is false; a
    // callback made during startGatewayCheck() itself would otherwise be lost.
    m_hasChecker = true;
    // The callback may come after the sheet is closed and deleted; the QPointer is null then and
    // the state is dropped.
    QPointer<ZVGSEditor> editor(this);
    m_services->startGatewayCheck(enteredURL(), [editor](int state) {
        if (editor)
            editor->gsDidChangeState(state);
    });
}

// The first state to arrive ends the check: cleanup() detaches it and clears the flag, so later
// ones are ignored. Only state 2 marks the address as checked; each state is turned into a status
// text.
void ZVGSEditor::gsDidChangeState(int state)
{
    if (!m_hasChecker)
        return;
    cleanup();
    m_checkStatusLabel->setText(QString::fromStdString(rules::gatewayStatus(state, m_services->productName())));
    if (state == 2)
        m_isSettingsChecked = true;
    m_isChecking = false;
    validateField();
}

// Leaves m_isChecking alone, so a caller that goes on using the sheet sets it itself:
// gsTypeAction() to false, checkAction() to true.
void ZVGSEditor::cleanup()
{
    if (m_hasChecker) {
        m_services->detachGatewayCheck();
        m_hasChecker = false;
    }
}

// The running service gets the address first, even if there is no settings object to keep it in.
// For Default the default address itself is written to "gsURL", not an empty value.
void ZVGSEditor::okAction()
{
    NLogAction(logTag(), this, "ok.");
    const std::string url = enteredURL();
    m_services->setCloudServerURL(url);
    if (auto settings = NAppSettings::shared()) {
        settings->setObjectForKey(NString::stringWithStdString(url), key("gsURL"));
        (void)settings->synchronize();
    }
    done(1);
}

ZVAPISettingsEditor::ZVAPISettingsEditor(ZVPreferencesEditorServices* services, QWidget* parent)
    : ZVEditorSheet(parent, 0)
    , m_services(services)
{
    setObjectName("apiSettingsEditor");
    constexpr const char* kLabel = "[Mac] API settings editor - label";
    constexpr const char* kSwitch = "[Mac] API settings editor - switch";
    auto* grid = new QGridLayout(this);
    auto* title = new QLabel(loc("%@ HTTP API", "[Mac] API settings editor - title; Zevolan HTTP API")
                                 .replace("%@", QString::fromStdString(services->productName())),
        this);
    title->setObjectName("m_titleLabel");
    setWindowTitle(title->text());
    grid->addWidget(title, 0, 0, 1, 3);
    m_enableSwitch = new QCheckBox(loc("Enable HTTP API", kSwitch), this);
    m_enableSwitch->setObjectName("m_enableSwitch");
    grid->addWidget(m_enableSwitch, 1, 1, 1, 2);
    m_addressLabel = addLabel(this, grid, 2, loc("Address:", kLabel), "m_addressLabel");
    m_addressField = addField(this, grid, 2, "m_addressField", false);
    m_portLabel = addLabel(this, grid, 3, loc("Port:", kLabel), "m_portLabel");
    m_portField = addField(this, grid, 3, "m_portField", false);
    m_portField->setValidator(new ZVTextFieldPortFormatter(m_portField));
    m_enableAuthSwitch = new QCheckBox(loc("Require authentication", kSwitch), this);
    m_enableAuthSwitch->setObjectName("m_enableAuthSwitch");
    grid->addWidget(m_enableAuthSwitch, 4, 1, 1, 2);
    m_usernameLabel = addLabel(this, grid, 5, loc("Username:", kLabel), "m_usernameLabel");
    m_usernameField = addField(this, grid, 5, "m_usernameField", false);
    m_passwordLabel = addLabel(this, grid, 6, loc("Password:", kLabel), "m_passwordLabel");
    m_passwordField = addField(this, grid, 6, "m_passwordField", true);
    // The switches and fields all end in validateField(), because a switch changes both which
    // controls are usable and what counts as valid input.
    connect(m_enableSwitch, &QCheckBox::clicked, this, [this](bool on) {
        NLogAction(logTag(), this, "enable: %d.", on ? 1 : 0);
        m_isSettingsChanged = true;
        validateField();
    });
    connect(m_enableAuthSwitch, &QCheckBox::clicked, this, [this](bool on) {
        NLogAction(logTag(), this, "enable auth: %d.", on ? 1 : 0);
        m_isSettingsChanged = true;
        validateField();
    });
    for (QLineEdit* field : { m_addressField, m_portField, m_usernameField, m_passwordField }) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            m_isSettingsChanged = true;
            validateField();
        });
    }
    addButtonRow(grid, 7, 3);
    // Filling the controls sends none of the signals connected above, so validateField() has to be
    // called explicitly afterwards to enable or grey the fields to match the loaded switches.
    updateControlsState();
    validateField();
}

ZVAPISettingsEditor::~ZVAPISettingsEditor()
{
    NLog(logTag(), this, kNLogDebug, "dealloc.");
}

void ZVAPISettingsEditor::updateControlsState()
{
    auto settings = NAppSettings::shared();
    m_enableSwitch->setChecked(settings && NAppSettings::boolForKey(settings, key("webapi.isEnabled")));
    m_addressField->setText(QString::fromStdString(stringSetting("webapi.address")));
    // Read as a number object instead of a plain int, so that a null result leaves the field empty
    // and does not show up as port 0.
    auto port = settings ? NAppSettings::numberForKey(settings, key("webapi.port")) : nullptr;
    m_portField->setText(port != nullptr ? QString::number(uint32_t(port->int64Value())) : QString());
    m_enableAuthSwitch->setChecked(settings && NAppSettings::boolForKey(settings, key("webapi.isAuthEnabled")));
    m_usernameField->setText(QString::fromStdString(stringSetting("webapi.authUsername")));
    m_passwordField->setText(QString::fromStdString(ZVEditorSecrets::load(kKeychainService, "webapi.authPassword")));
    m_okButton->setEnabled(false);
}

// The controls are nested: address, port and the authentication switch follow the enable switch,
// while user name and password need both. With the API on and authentication off, for example,
// address and port can be edited but the credentials are grey. Disabled fields keep their text.
void ZVAPISettingsEditor::validateField()
{
    const bool enabled = m_enableSwitch->isChecked();
    const bool auth = m_enableAuthSwitch->isChecked();
    m_addressField->setEnabled(enabled);
    m_portField->setEnabled(enabled);
    m_enableAuthSwitch->setEnabled(enabled);
    colourLabel(m_addressLabel, enabled);
    colourLabel(m_portLabel, enabled);
    m_usernameField->setEnabled(enabled && auth);
    m_passwordField->setEnabled(enabled && auth);
    colourLabel(m_usernameLabel, enabled && auth);
    colourLabel(m_passwordLabel, enabled && auth);
    const bool valid = rules::apiSettingsValid(m_addressField->text().toStdString(), m_portField->text().toStdString(),
        auth, m_usernameField->text().toStdString(), m_passwordField->text().toStdString());
    m_okButton->setEnabled(m_isSettingsChanged && valid);
}

void ZVAPISettingsEditor::okAction()
{
    NLogAction(logTag(), this, "ok.");
    auto settings = NAppSettings::shared();
    if (settings) {
        NAppSettings::setBool(settings, key("webapi.isEnabled"), m_enableSwitch->isChecked());
        settings->setObjectForKey(
            NString::stringWithStdString(rules::trimmed(m_addressField->text().toStdString())), key("webapi.address"));
        // toInt() gives 0 for text that is not a number, so an empty field would be stored as 0.
        NAppSettings::setInt(settings, key("webapi.port"), m_portField->text().trimmed().toInt());
        NAppSettings::setBool(settings, key("webapi.isAuthEnabled"), m_enableAuthSwitch->isChecked());
        settings->setObjectForKey(NString::stringWithStdString(rules::trimmed(m_usernameField->text().toStdString())),
            key("webapi.authUsername"));
        // As typed: outer spaces belong to the password.
        ZVEditorSecrets::store(kKeychainService, "webapi.authPassword", m_passwordField->text().toStdString());
        (void)settings->synchronize();
    }
    // Comes after the settings are written, so a restart that reads them finds the new values.
    m_services->restartWebAPI();
    done(1);
}
