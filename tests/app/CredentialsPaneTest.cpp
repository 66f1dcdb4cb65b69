// The Credentials pane and the network editors: the list machine's transitions, the editors' copy and
// nothing-entered rules and the editors' validation as tables; then the pane, the key sheet and the proxy, gateway
// and local API editors over recording fakes on Qt's headless platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NSync.h"
#include "PreferencesEditorFakes.h"
#include "PreferencesFixture.h"
#include "PreferencesWindowFakes.h"
#include "app/preferences/credentials/ZVCredentialsPane.h"
#include "app/preferences/credentials/ZVNetworkEditors.h"
#include "app/preferences/credentials/ZVSSHKeySheet.h"
#include "app/preferences/window/ZVAppSettingsWindowController.h"
#include "keychain/NKeychainMemory.h"
#include "net/NProxySettings.h"
#include "ui-platform/QtTestSupport.h"

using namespace ZVCredentialsRules;
namespace net = ZVNetworkEditorRules;

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

bool hasKey(ZVSettingsModel* entry, const char* key)
{
    return entry->valueForKey(str(key)) != nullptr;
}

std::string stringOf(ZVSettingsModel* entry, const char* key)
{
    auto value = entry->stringForKey(str(key));
    return value ? value->stdString() : "<none>";
}

std::vector<std::string> errorKeys(const NArray* errors)
{
    std::vector<std::string> keys;
    for (uint64_t index = 0; errors != nullptr && index < errors->count(); ++index)
        keys.push_back(
            queryInterfaceAs<ZVSettingsModelValidateError>(errors->rawObjectAtIndex(index))->key()->stdString());
    return keys;
}

NSmartPtr<NMutableDictionary> sshValues(const char* uid, const char* host, const char* user)
{
    auto values = NMutableDictionary::dictionary();
    values->setObject(str(uid), str("ssh.tunnelUID"));
    values->setObject(str(host), str("ssh.tunnelHost"));
    values->setObject(str(user), str("ssh.tunnelUsername"));
    values->setObject(str("ssh.tunnelAuthType.passwordOrInteractive"), str("ssh.tunnelAuthType"));
    return values;
}

} // namespace

TEST(CredentialsRulesTest, SSHCopyFollowsTheAuthenticationType)
{
    struct Case {
        ZVSSHEditorFields fields;
        const char* port; // "<none>" when removed
        bool password, passphrase;
        const char* authType;
    };
    const Case cases[] = {
        { { "h", "2222", 0, "u", "pw", "" }, "2222", true, false, "ssh.tunnelAuthType.passwordOrInteractive" },
        // Letters as a port keep the text's integer value: 0, which the validation then reports.
        { { "h", "abc", 0, "u", "", "" }, "0", false, false, "ssh.tunnelAuthType.passwordOrInteractive" },
        { { "h", "", 1, "u", "", "phrase" }, "<none>", false, true, "ssh.tunnelAuthType.publickey" },
        // A typed password stays, whichever type is chosen.
        { { "h", "", 1, "u", "pw", "" }, "<none>", true, false, "ssh.tunnelAuthType.publickey" },
    };
    for (const Case& each : cases) {
        auto entry = nMake<SSHServerSettings>(nullptr);
        copySSH(each.fields, entry);
        EXPECT_EQ(stringOf(entry, "ssh.tunnelAuthType"), each.authType);
        auto port = entry->port();
        EXPECT_EQ(port ? std::to_string(port->int64Value()) : std::string("<none>"), each.port);
        // The password rides only with password logon, the passphrase only with a key.
        EXPECT_EQ(hasKey(entry, "ssh.tunnelPassword"), each.password) << each.fields.password;
        EXPECT_EQ(hasKey(entry, "ssh.tunnelPublicKeyPassphrase"), each.passphrase);
        EXPECT_EQ(sshFields(entry).host, each.fields.host);
    }
    // An empty host or user name is taken out, not kept as an empty text.
    auto entry = nMake<SSHServerSettings>(nullptr);
    copySSH({ "h", "", 0, "u", "", "" }, entry);
    copySSH({ "", "", 0, "", "", "" }, entry);
    EXPECT_FALSE(hasKey(entry, "ssh.tunnelHost"));
    EXPECT_FALSE(hasKey(entry, "ssh.tunnelUsername"));
}

TEST(CredentialsRulesTest, RDGAndCredentialCopiesKeepEmptyTextsAndHiddenFields)
{
    auto gateway = nMake<RDGServerSettings>(nullptr);
    copyRDG({ "gw", "", true, "user", "", "dom", false }, gateway);
    EXPECT_EQ(stringOf(gateway, "rdp.tsgUsername"), "user"); // hidden behind the same credentials, still written
    EXPECT_EQ(stringOf(gateway, "rdp.tsgDomain"), "dom");
    EXPECT_FALSE(hasKey(gateway, "rdp.tsgPort"));
    EXPECT_FALSE(gateway->boolForKey(str("rdp.tsgBypassLocal")));
    EXPECT_EQ(rdgFields(gateway), (ZVRDGEditorFields { "gw", "", true, "user", "", "dom", false }));

    auto credential = nMake<ZVCommonCredential>(nullptr);
    copyCreds({ "", "", "pw", "" }, credential);
    EXPECT_FALSE(hasKey(credential, "name"));
    EXPECT_EQ(stringOf(credential, "username"), "");
    EXPECT_EQ(stringOf(credential, "notes"), "");
}

TEST(CredentialsRulesTest, NothingEnteredRules)
{
    auto ssh = nMake<SSHServerSettings>(nullptr);
    EXPECT_TRUE(sshNothingEntered({}, ssh));
    EXPECT_FALSE(sshNothingEntered({ "", "22", 0, "", "", "" }, ssh));
    // A choice of type alone enters nothing; an imported key does.
    EXPECT_TRUE(sshNothingEntered({ "", "", 1, "", "", "" }, ssh));
    ssh->setAuthType(str("ssh.tunnelAuthType.publickey"));
    ssh->setPrivateKeyPathContent(NData::dataWithBytes("k", 1));
    EXPECT_FALSE(sshNothingEntered({ "", "", 1, "", "", "" }, ssh));

    // A new RD gateway's defaults are both boxes on.
    EXPECT_TRUE(rdgNothingEntered({ "", "", true, "", "", "", true }));
    EXPECT_FALSE(rdgNothingEntered({ "", "", true, "", "", "", false }));
    EXPECT_FALSE(rdgNothingEntered({ "", "", false, "", "", "", true }));
    EXPECT_FALSE(rdgNothingEntered({ "", "", true, "", "", "d", true }));

    EXPECT_TRUE(credsNothingEntered({}));
    EXPECT_FALSE(credsNothingEntered({ "", "", "", "note" }));
}

TEST(CredentialsRulesTest, ListMachineTransitions)
{
    RecordingEditorServices store;
    store.addEntry(SSH, sshValues("A", "a.test", "alice"));
    ZVStoredEntryList list(SSH, &store);
    EXPECT_EQ(list.rowCount(), 1);

    // Added and left with nothing entered: dropped without a save.
    list.add();
    EXPECT_TRUE(list.haveNewSettings());
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.entryForRow(1).get(), list.workingCopy());
    EXPECT_EQ(list.checkStopEdit(true, nullptr), ZVStoredEntryList::Check::Dropped);
    EXPECT_EQ(list.workingCopy(), nullptr);
    EXPECT_EQ(list.rowCount(), 1);

    // Added with only a port: invalid, host and user name reported in the model's order, nothing saved.
    list.add();
    copySSH({ "", "2222", 0, "", "", "" }, queryInterfaceAs<SSHServerSettings>(list.workingCopy()));
    NSmartPtr<NArray> errors;
    EXPECT_EQ(list.checkStopEdit(false, &errors), ZVStoredEntryList::Check::Invalid);
    EXPECT_EQ(errorKeys(errors), (std::vector<std::string> { "ssh.tunnelHost", "ssh.tunnelUsername" }));
    EXPECT_EQ(invalidFieldList(errors), "Host\nUsername\n");
    EXPECT_NE(list.workingCopy(), nullptr);

    // Completed: saved and appended.
    copySSH({ "b.test", "2222", 0, "bob", "", "" }, queryInterfaceAs<SSHServerSettings>(list.workingCopy()));
    auto newUid = uid(SSH, list.workingCopy());
    EXPECT_EQ(list.checkStopEdit(false, nullptr), ZVStoredEntryList::Check::Saved);
    EXPECT_TRUE(store.called("saveSSHServer " + newUid->stdString()));
    EXPECT_EQ(list.rowCount(), 2);

    // A stored entry edited in a copy: the row shows the copy; leaving it unchanged saves nothing.
    store.calls.clear();
    list.startEdit(list.entryForRow(0));
    EXPECT_FALSE(list.haveNewSettings());
    EXPECT_EQ(list.entryForRow(0).get(), list.workingCopy());
    EXPECT_EQ(list.checkStopEdit(false, nullptr), ZVStoredEntryList::Check::Unchanged);
    EXPECT_TRUE(store.calls.empty());
    // Unless its last write failed: then leaving it unchanged writes it again.
    store.unsaved.insert(uid(SSH, list.entryForRow(1))->stdString());
    list.startEdit(list.entryForRow(1));
    EXPECT_EQ(list.checkStopEdit(false, nullptr), ZVStoredEntryList::Check::Saved);
    EXPECT_TRUE(store.called("saveSSHServer " + newUid->stdString()));
    store.unsaved.clear();

    // A removal the storage refuses keeps the entry being edited.
    list.startEdit(list.entryForRow(0));
    store.removeResult = -5;
    EXPECT_EQ(list.remove(), -5);
    EXPECT_NE(list.workingCopy(), nullptr);
    EXPECT_EQ(list.storedCount(), 2);
    store.removeResult = 0;
    EXPECT_EQ(list.remove(), 0);
    EXPECT_EQ(list.workingCopy(), nullptr);
    EXPECT_EQ(list.storedCount(), 1);

    // Without a server list nothing shows and nothing is added.
    store.serverList = false;
    list.add();
    EXPECT_EQ(list.workingCopy(), nullptr);
    EXPECT_EQ(list.rowCount(), 0);
}

TEST(CredentialsRulesTest, RowTexts)
{
    auto ssh = nMake<SSHServerSettings>(nullptr);
    EXPECT_EQ(rowText(SSH, ssh), "");
    EXPECT_STREQ(newRowText(SSH), "New SSH tunnel");
    ssh->setHost(str("h.test"));
    ssh->setUsername(str("u"));
    ssh->setPort(NNumber::numberWithInt(2200));
    EXPECT_EQ(rowText(SSH, ssh), "u@h.test:2200");
    auto gateway = nMake<RDGServerSettings>(nullptr);
    EXPECT_EQ(rowText(RDG, gateway), "");
    auto credential = nMake<ZVCommonCredential>(nullptr);
    credential->setValueForKey(str("Office"), str("name"));
    EXPECT_EQ(rowText(Creds, credential), "Office");
    EXPECT_EQ(kindForTag(selectorTag(RDG)), RDG);
    EXPECT_EQ(selectorTag(Creds), 0);
}

TEST(NetworkEditorRulesTest, ProxyTypesAndPorts)
{
    const std::tuple<int32_t, int, int32_t, const char*> types[] = { { 0, 1, 1, nullptr }, { 1, 1, 1, nullptr },
        { 2, 3, 2, "socks" }, { 3, 2, 3, "https" }, { 9, 1, 1, nullptr } };
    for (const auto& [stored, editor, back, info] : types) {
        EXPECT_EQ(net::proxyEditorType(stored), editor) << stored;
        if (stored <= 3 && stored >= 1) {
            EXPECT_EQ(net::storedProxyType(editor), back);
        }
        EXPECT_STREQ(net::proxyInfoType(editor), info);
    }
    for (const char* good : { "", "1", "80", "65535" })
        EXPECT_TRUE(net::isPortText(good)) << good;
    for (const char* bad : { "0", "080", "65536", "123456", "8a", " 8", "-1" })
        EXPECT_FALSE(net::isPortText(bad)) << bad;
    EXPECT_TRUE(net::proxyIncomplete(2, "p.test", ""));
    EXPECT_FALSE(net::proxyIncomplete(1, "", ""));
}

TEST(NetworkEditorRulesTest, LocalAPIValidation)
{
    struct Case {
        const char* address;
        const char* port;
        bool auth;
        const char* user;
        const char* password;
        bool valid;
    };
    const Case cases[] = {
        { "127.0.0.1", "8181", false, "", "", true },
        { "::1", "8181", false, "", "", true },
        { " 127.0.0.1 ", "8181", false, "", "", true },
        { "localhost", "8181", false, "", "", false },
        { "", "8181", false, "", "", false },
        { "127.0.0.300", "8181", false, "", "", false },
        // Without a port the API would listen on one the system picks.
        { "127.0.0.1", "", false, "", "", false },
        { "127.0.0.1", "8181", true, "admin", "", false },
        { "127.0.0.1", "8181", true, " ", "pw", false },
        { "127.0.0.1", "8181", true, "admin", "pw", true },
        // A password of blanks is a password: it is not trimmed away.
        { "127.0.0.1", "8181", true, "admin", "  ", true },
    };
    for (const Case& each : cases)
        EXPECT_EQ(net::apiSettingsValid(each.address, each.port, each.auth, each.user, each.password), each.valid)
            << each.address << " " << each.port << " " << each.user;
}

TEST(NetworkEditorRulesTest, GatewayURLsAndStates)
{
    const std::pair<const char*, bool> urls[]
        = { { "https://gw.test", true }, { " https://gw.test:8443/ ", true }, { "http://gw.test", false },
              { "http://127.0.0.1:8080", true }, { "http://localhost", true }, { "http://[::1]:80", true },
              { "HTTPS://gw.test", false }, { "ftp://gw.test", false }, { "gw.test", false }, { "", false } };
    for (const auto& [url, valid] : urls)
        EXPECT_EQ(net::isGatewayURL(url), valid) << url;
    EXPECT_EQ(net::gatewayStatus(2, "Zevolan"), "Gateway settings are valid.");
    EXPECT_EQ(net::gatewayStatus(4, "Zevolan"),
        "Zevolan Gateway error. Verify that you entered the correct Zevolan "
        "gateway URL.");
    EXPECT_EQ(net::gatewayStatus(9, "Z"), net::gatewayStatus(4, "Z"));
    EXPECT_EQ(net::gatewayStatus(1, "Z"), "");
    EXPECT_EQ(net::gatewayStatus(-2, "Z"), "");
    EXPECT_NE(net::gatewayStatus(6, "Zevolan").find("Proxy error. Verify that you entered the correct Zevolan"),
        std::string::npos);
}

TEST(NetworkEditorRulesTest, KeyMarkers)
{
    const std::pair<const char*, const char*> texts[] = {
        { "", "Paste, drop, or import the private key." },
        { "-----BEGIN RSA PRIVATE KEY-----\nMII", "Valid key" },
        { "-----begin openssh private key-----\nb3B", "Valid key" },
        { "junk\n-----BEGIN ENCRYPTED PRIVATE KEY-----", "Valid key" },
        { "-----BEGIN PRIVATE KEY-----", "Valid key" },
        { "ssh-ed25519 AAAAC3Nza user@host", "Invalid key" },
        { "-----BEGIN PUBLIC KEY-----", "Invalid key" },
    };
    for (const auto& [text, status] : texts)
        EXPECT_STREQ(net::keyStatus(text), status) << text;
}

namespace {

class CredentialsWidgetTest : public PreferencesFixture {
public:
    static void SetUpTestSuite() { QtTestApplication::SetUpTestSuite(); }
    static void TearDownTestSuite() { QtTestApplication::TearDownTestSuite(); }

protected:
    // Runs the event loop until the condition holds or ten seconds have passed.
    template <class Condition> bool eventually(Condition condition)
    {
        const double deadline = NMonotonicSeconds() + 10;
        while (!condition() && NMonotonicSeconds() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        return condition();
    }

    void SetUp() override
    {
        PreferencesFixture::SetUp();
        m_keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(this, &CredentialsWidgetTest::tunnelListChanged), NSTR("tunnelListChanged"), nullptr);
    }
    void TearDown() override
    {
        NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
        m_pane.reset();
        for (QWidget* each : QApplication::topLevelWidgets())
            delete each;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        PreferencesFixture::TearDown();
    }
    void tunnelListChanged(NNotification*) { ++m_posts; }

    ZVCredentialsPane* pane()
    {
        if (!m_pane) {
            m_pane = std::make_unique<ZVCredentialsPane>(&m_services, nullptr);
            m_pane->show();
        }
        return m_pane.get();
    }
    template <class T> T* field(QWidget* root, const char* name)
    {
        T* found = root->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void type(QLineEdit* field, const char* text)
    {
        field->setText(text);
        emit field->textEdited(field->text());
    }
    QMessageBox* alert(const char* name)
    {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(each); box && box->isVisible() && box->objectName() == name)
                return box;
        }
        return nullptr;
    }
    // A click on the row as the table proposes it.
    void clickRow(int row)
    {
        QItemSelectionModel* selection = pane()->tableView()->selectionModel();
        if (row < 0)
            selection->select(QItemSelection(), QItemSelectionModel::ClearAndSelect);
        else
            selection->select(pane()->tableView()->model()->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    int selectedRow()
    {
        auto rows = pane()->tableView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    std::string storedText(const char* key)
    {
        auto value = NAppSettings::stringForKey(m_store, str(key));
        return value ? value->stdString() : "<none>";
    }
    std::string keychainText(const char* service)
    {
        auto data = m_keychain->dataForService(str(service));
        return data ? NString::stringWithData(data, kNStringEncodingUTF8)->stdString() : "<none>";
    }

    RecordingEditorServices m_services;
    std::unique_ptr<ZVCredentialsPane> m_pane;
    NSmartPtr<NKeychainMemory> m_keychain;
    int m_posts = 0;
};

} // namespace

TEST_F(CredentialsWidgetTest, AddShowsAGreyNewRowAndLeavingItEmptyDropsIt)
{
    m_services.addEntry(SSH, sshValues("A", "a.test", "alice"));
    pane()->selectKind(SSH);
    pane()->addAction();
    QAbstractItemModel* model = pane()->tableView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), "New SSH tunnel");
    EXPECT_EQ(model->data(model->index(1, 0), Qt::ForegroundRole).value<QColor>(),
        pane()->palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_TRUE(field<QPushButton>(pane(), "m_credsAddRemoveControl.1")->isEnabled());

    clickRow(0);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(alert("incompleteSettingsAlert"), nullptr);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(field<QLineEdit>(pane(), "m_sshHostField")->text(), "a.test");
    EXPECT_TRUE(m_services.calls.empty());
    EXPECT_EQ(m_posts, 0);
}

TEST_F(CredentialsWidgetTest, IncompleteEntryHoldsTheSelectionUntilDiscarded)
{
    m_services.addEntry(SSH, sshValues("A", "a.test", "alice"));
    pane()->selectKind(SSH);
    pane()->addAction();
    type(field<QLineEdit>(pane(), "m_sshPortField"), "2222");
    clickRow(0);
    QMessageBox* box = alert("incompleteSettingsAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Incomplete settings");
    EXPECT_EQ(box->informativeText(), "Check fields:\nHost\nUsername\n");
    EXPECT_EQ(selectedRow(), 1);
    // The same row proposed again while the alert is up asks nothing more.
    clickRow(0);
    EXPECT_EQ(selectedRow(), 1);

    box->findChild<QPushButton*>("alert.second")->click();
    EXPECT_EQ(pane()->tableView()->model()->rowCount(), 1);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(pane()->list(SSH).workingCopy(), nullptr);
    EXPECT_TRUE(m_services.calls.empty());
}

TEST_F(CredentialsWidgetTest, CompletedEntryIsSavedAndAnnouncedOnLeaving)
{
    pane()->selectKind(SSH);
    pane()->addAction();
    type(field<QLineEdit>(pane(), "m_sshHostField"), "b.test");
    type(field<QLineEdit>(pane(), "m_sshUsernameField"), "bob");
    auto newUid = uid(SSH, pane()->list(SSH).workingCopy())->stdString();
    clickRow(-1);
    EXPECT_TRUE(m_services.called("saveSSHServer " + newUid));
    EXPECT_EQ(m_posts, 1);
    EXPECT_EQ(selectedRow(), -1);

    // Entered again and left unchanged: nothing saved, nothing posted.
    clickRow(0);
    clickRow(-1);
    EXPECT_EQ(m_services.calls.size(), 1u);
    EXPECT_EQ(m_posts, 1);
}

TEST_F(CredentialsWidgetTest, PublicKeyTypeShowsTheKeyRowsAndReportsAMissingKey)
{
    pane()->selectKind(SSH);
    pane()->addAction();
    auto* type = field<QComboBox>(pane(), "m_sshAuthTypeSelector");
    type->setCurrentIndex(1);
    emit type->activated(1);
    EXPECT_TRUE(field<QPushButton>(pane(), "m_sshKeyButton")->isVisible());
    EXPECT_FALSE(field<QLineEdit>(pane(), "m_sshPasswordField")->isVisible());
    EXPECT_EQ(field<QLabel>(pane(), "m_sshKeyStatusLabel")->text(), "Not set");
    this->type(field<QLineEdit>(pane(), "m_sshHostField"), "k.test");
    this->type(field<QLineEdit>(pane(), "m_sshUsernameField"), "kim");
    clickRow(-1);
    QMessageBox* box = alert("incompleteSettingsAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), "Check fields:\nPrivate key\n");
    box->findChild<QPushButton*>("alert.first")->click();
    EXPECT_NE(pane()->list(SSH).workingCopy(), nullptr);
}

TEST_F(CredentialsWidgetTest, RemovalNamesThreeComputersAndARefusalKeepsTheEntry)
{
    m_services.addEntry(SSH, sshValues("A", "a.test", "alice"));
    for (const char* name : { "one", "two", "three", "four" }) {
        auto computer = NMutableDictionary::dictionary();
        computer->setObject(str(name), str("name"));
        computer->setObject(str("A"), str("ssh.tunnelUID"));
        m_services.addComputer(computer);
    }
    pane()->selectKind(SSH);
    clickRow(0);
    m_services.removeResult = -5;
    pane()->removeAction();
    QMessageBox* box = alert("removeAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText().toStdString(),
        "alice@a.test\n\nThese computers currently use it:\none, two, three, ...");
    box->findChild<QPushButton*>("alert.first")->click();
    EXPECT_TRUE(m_services.called("removeSSHServer A 1"));
    EXPECT_NE(alert("removeFailedAlert"), nullptr);
    EXPECT_NE(pane()->list(SSH).workingCopy(), nullptr);
    EXPECT_EQ(m_posts, 0);
    alert("removeFailedAlert")->close();

    m_services.removeResult = 0;
    pane()->removeAction();
    alert("removeAlert")->findChild<QPushButton*>("alert.first")->click();
    EXPECT_EQ(m_posts, 1);
    EXPECT_EQ(pane()->tableView()->model()->rowCount(), 0);
    EXPECT_EQ(m_services.serversUsing(SSH, str("A"))->count(), 0u);
}

TEST_F(CredentialsWidgetTest, KindSwitchChecksTheOtherKindsWorkingCopy)
{
    pane()->selectKind(SSH);
    pane()->addAction();
    type(field<QLineEdit>(pane(), "m_sshPortField"), "1");
    // Its own kind again: no check, the copy stays.
    pane()->selectKind(SSH);
    EXPECT_EQ(alert("incompleteSettingsAlert"), nullptr);
    EXPECT_NE(pane()->list(SSH).workingCopy(), nullptr);

    pane()->selectKind(Creds);
    QMessageBox* box = alert("incompleteSettingsAlert");
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("alert.first")->click();
    EXPECT_TRUE(field<QPushButton>(pane(), "m_credsEditorSelector.1")->isChecked());
}

TEST_F(CredentialsWidgetTest, RDGSameCredentialsHidesTheirRows)
{
    pane()->selectKind(RDG);
    pane()->addAction();
    auto* same = field<QCheckBox>(pane(), "m_rdgSameCredentialsSwitch");
    EXPECT_TRUE(same->isChecked());
    EXPECT_FALSE(field<QLineEdit>(pane(), "m_rdgUsernameField")->isVisible());
    same->click();
    EXPECT_TRUE(field<QLineEdit>(pane(), "m_rdgUsernameField")->isVisible());
    same->click();
    // Both boxes on and nothing typed: dropped silently; the bypass box off counts as entered.
    clickRow(-1);
    EXPECT_EQ(alert("incompleteSettingsAlert"), nullptr);
    pane()->addAction();
    field<QCheckBox>(pane(), "m_rdgBypassForLocalSwitch")->click();
    clickRow(-1);
    ASSERT_NE(alert("incompleteSettingsAlert"), nullptr);
    EXPECT_EQ(alert("incompleteSettingsAlert")->informativeText(), "Check fields:\nHost\n");
}

TEST_F(CredentialsWidgetTest, KeySheetReadsOneFileAndRefusesOthers)
{
    const auto folder = std::filesystem::path(m_path).parent_path() / "home";
    std::filesystem::create_directories(folder);
    const QString home = QString::fromStdString(folder.string());
    EXPECT_EQ(ZVSSHKeySheet::startingPoint(home), home);
    std::filesystem::create_directories(folder / ".ssh");
    EXPECT_EQ(ZVSSHKeySheet::startingPoint(home), home + "/.ssh");
    std::ofstream(folder / ".ssh" / "id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n";
    EXPECT_EQ(ZVSSHKeySheet::startingPoint(home), home + "/.ssh/id_rsa");

    ZVSSHKeySheet sheet(nullptr);
    EXPECT_EQ(sheet.statusText(), "Paste, drop, or import the private key.");
    ASSERT_TRUE(sheet.readKeyFromFile(home + "/.ssh/id_rsa"));
    EXPECT_EQ(sheet.statusText(), "Valid key");
    std::ofstream(folder / "binary", std::ios::binary) << std::string("\xff\xfe\x00\x80", 4);
    EXPECT_FALSE(sheet.readKeyFromFile(home + "/binary"));
    EXPECT_TRUE(sheet.keyContent().startsWith("-----BEGIN OPENSSH"));
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->objectName() == "readFailedAlert")
            each->close();
    }

    QMimeData one;
    one.setUrls({ QUrl::fromLocalFile(home + "/a") });
    EXPECT_EQ(ZVSSHKeyTextView::droppedFile(&one), home + "/a");
    QMimeData two;
    two.setUrls({ QUrl::fromLocalFile(home + "/a"), QUrl::fromLocalFile(home + "/b") });
    EXPECT_TRUE(ZVSSHKeyTextView::droppedFile(&two).isEmpty());
    QMimeData text;
    text.setText("-----BEGIN RSA PRIVATE KEY-----");
    EXPECT_TRUE(ZVSSHKeyTextView::droppedFile(&text).isEmpty());
}

TEST_F(CredentialsWidgetTest, ProxyEditorLoadsRemembersAndSavesThePasswordInTheKeychain)
{
    NAppSettings::setInt(m_store, str("proxyType"), 2);
    m_store->setObjectForKey(str("socks.test"), str("proxyHost"));
    NAppSettings::setInt(m_store, str("proxyPort"), 1080);
    m_store->setObjectForKey(str("sam"), str("proxyUsername"));
    // An old clear-text value is read once and leaves the file on the next save.
    m_store->setObjectForKey(str("old secret"), str("proxyPassword"));
    ZVProxySettingsEditor editor(&m_services, nullptr);
    EXPECT_EQ(editor.editorType(), 3);
    auto* host = field<QLineEdit>(&editor, "m_proxyAddressField");
    auto* port = field<QLineEdit>(&editor, "m_proxyPortField");
    auto* password = field<QLineEdit>(&editor, "m_proxyPasswordField");
    EXPECT_EQ(host->text(), "socks.test");
    EXPECT_EQ(port->text(), "1080");
    EXPECT_EQ(password->text(), "old secret");
    EXPECT_FALSE(editor.okButton()->isEnabled());

    password->setText(" new secret ");
    editor.controlTextDidChange(password);
    editor.proxyTypeAction(1);
    EXPECT_TRUE(host->text().isEmpty());
    EXPECT_FALSE(field<QPushButton>(&editor, "m_proxyCheckButton")->isEnabled());
    editor.proxyTypeAction(2);
    EXPECT_EQ(host->text(), "socks.test");
    EXPECT_EQ(password->text(), " new secret ");
    port->clear();
    editor.controlTextDidChange(port);
    EXPECT_FALSE(editor.okButton()->isEnabled());
    port->setText("3128");
    editor.controlTextDidChange(port);
    ASSERT_TRUE(editor.okButton()->isEnabled());
    editor.okButton()->click();

    EXPECT_EQ(NAppSettings::intForKey(m_store, str("proxyType")), 3);
    EXPECT_EQ(NAppSettings::intForKey(m_store, str("proxyPort")), 3128);
    EXPECT_EQ(storedText("proxyPassword"), "<none>");
    EXPECT_FALSE(stored()->objectForKey(str("proxyPassword")));
    EXPECT_EQ(keychainText(ZVProxySettingsEditor::kKeychainService), " new secret ");
    EXPECT_TRUE(m_services.called("reconnectCloud"));
    auto current = NProxySettings::current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->proxyForURL(str("https"))->host()->stdString(), "socks.test");
    NProxySettings::setCurrent(nullptr);
}

TEST_F(CredentialsWidgetTest, ProxyEditorSystemChoiceKeepsTheCustomKeys)
{
    NAppSettings::setInt(m_store, str("proxyType"), 3);
    m_store->setObjectForKey(str("http.test"), str("proxyHost"));
    ZVProxySettingsEditor editor(&m_services, nullptr);
    editor.proxyTypeAction(1);
    editor.okButton()->click();
    EXPECT_EQ(NAppSettings::intForKey(m_store, str("proxyType")), 1);
    EXPECT_EQ(storedText("proxyHost"), "http.test");
    NProxySettings::setCurrent(nullptr);
}

TEST_F(CredentialsWidgetTest, APIEditorNeedsAPortAndKeepsThePasswordAsTyped)
{
    ZVAPISettingsEditor editor(&m_services, nullptr);
    EXPECT_FALSE(editor.okButton()->isEnabled());
    field<QCheckBox>(&editor, "m_enableSwitch")->click();
    auto* address = field<QLineEdit>(&editor, "m_addressField");
    auto* port = field<QLineEdit>(&editor, "m_portField");
    address->setText(" ::1 ");
    emit address->textEdited(address->text());
    port->clear();
    emit port->textEdited(port->text());
    EXPECT_FALSE(editor.okButton()->isEnabled());
    port->setText("8282");
    emit port->textEdited(port->text());
    EXPECT_TRUE(editor.okButton()->isEnabled());
    field<QCheckBox>(&editor, "m_enableAuthSwitch")->click();
    EXPECT_FALSE(editor.okButton()->isEnabled());
    auto* user = field<QLineEdit>(&editor, "m_usernameField");
    auto* password = field<QLineEdit>(&editor, "m_passwordField");
    user->setText(" admin ");
    emit user->textEdited(user->text());
    password->setText(" pass word ");
    emit password->textEdited(password->text());
    ASSERT_TRUE(editor.okButton()->isEnabled());
    editor.okButton()->click();
    EXPECT_EQ(storedText("webapi.address"), "::1");
    EXPECT_EQ(NAppSettings::intForKey(m_store, str("webapi.port")), 8282);
    EXPECT_EQ(storedText("webapi.authUsername"), "admin");
    EXPECT_FALSE(stored()->objectForKey(str("webapi.authPassword")));
    EXPECT_EQ(keychainText(ZVAPISettingsEditor::kKeychainService), " pass word ");
    EXPECT_TRUE(m_services.called("restartWebAPI"));
}

TEST_F(CredentialsWidgetTest, GatewayEditorNeedsAFreshValidationForEveryText)
{
    m_services.baseURL = "https://gateway.zevolan.test:443";
    {
        ZVGSEditor editor(&m_services, nullptr);
        EXPECT_TRUE(field<QRadioButton>(&editor, "m_standardButton")->isChecked());
        EXPECT_FALSE(editor.okButton()->isEnabled());
    }
    m_services.baseURL = "https://other.test";
    ZVGSEditor editor(&m_services, nullptr);
    auto* url = field<QLineEdit>(&editor, "m_gsURLField");
    EXPECT_EQ(url->text(), "https://other.test");
    url->setText("https://custom.test");
    emit url->textEdited(url->text());
    auto* validate = field<QPushButton>(&editor, "m_checkButton");
    ASSERT_TRUE(validate->isEnabled());
    validate->click();
    EXPECT_EQ(m_services.checkedURL, "https://custom.test");
    EXPECT_EQ(editor.statusText(), "Checking...");
    // Typing meanwhile detaches the validation: its answer is for another text.
    auto answer = m_services.pendingGatewayCheck;
    url->setText("https://custom.test/x");
    emit url->textEdited(url->text());
    EXPECT_TRUE(m_services.called("detachGatewayCheck"));
    answer(2);
    EXPECT_FALSE(editor.okButton()->isEnabled());

    validate->click();
    m_services.pendingGatewayCheck(6);
    EXPECT_NE(editor.statusText().indexOf("Proxy error"), -1);
    EXPECT_FALSE(editor.okButton()->isEnabled());
    validate->click();
    m_services.pendingGatewayCheck(2);
    EXPECT_EQ(editor.statusText(), "Gateway settings are valid.");
    ASSERT_TRUE(editor.okButton()->isEnabled());
    editor.okButton()->click();
    EXPECT_TRUE(m_services.called("setCloudServerURL https://custom.test/x"));
    EXPECT_EQ(storedText("gsURL"), "https://custom.test/x");

    // A clear-text gateway beyond loopback is no choice.
    url->setText("http://custom.test");
    emit url->textEdited(url->text());
    EXPECT_FALSE(validate->isEnabled());
}

namespace {

// The window's services with the editors' stand-in behind them.
class WindowServices final : public RecordingPreferencesServices {
public:
    explicit WindowServices(RecordingEditorServices* editors)
        : m_editors(editors)
    {
    }
    ZVPreferencesEditorServices* editorServices() override { return m_editors; }

private:
    RecordingEditorServices* m_editors;
};

} // namespace

TEST_F(CredentialsWidgetTest, WindowAsksThePaneBeforeLeavingItOrClosing)
{
    WindowServices services(&m_services);
    auto window = std::make_unique<ZVAppSettingsWindowController>(&services);
    window->show();
    window->selectSSHTunnelsPane();
    ZVCredentialsPane* credentials = window->credentialsPane();
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(credentials->shownKind(), SSH);
    EXPECT_TRUE(window->findChild<QPushButton*>("m_proxyConfigureButton")->isEnabled());
    credentials->addAction();
    type(credentials->findChild<QLineEdit*>("m_sshPortField"), "22");

    // Another pane: held behind the alert; "Discard changes" lets the switch through.
    window->toolbarAction(ZVAppSettingsWindowController::General);
    QMessageBox* box = alert("incompleteSettingsAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(window->currentPane(), window->pane(ZVAppSettingsWindowController::Credentials));
    box->findChild<QPushButton*>("alert.second")->click();
    EXPECT_EQ(window->currentPane(), window->pane(ZVAppSettingsWindowController::General));
    EXPECT_EQ(credentials->list(SSH).workingCopy(), nullptr);

    // Closing: held likewise, then closed without a second question.
    window->selectSSHTunnelsPane();
    credentials->addAction();
    type(credentials->findChild<QLineEdit*>("m_sshPortField"), "22");
    EXPECT_FALSE(window->close());
    box = alert("incompleteSettingsAlert");
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("alert.second")->click();
    EXPECT_FALSE(window->isVisible());

    // A valid entry is saved and the window closes at once.
    window->show();
    credentials->addAction();
    type(credentials->findChild<QLineEdit*>("m_sshHostField"), "c.test");
    type(credentials->findChild<QLineEdit*>("m_sshUsernameField"), "carl");
    EXPECT_TRUE(window->close());
    EXPECT_EQ(m_posts, 1);
    window->cleanup();
}

TEST_F(CredentialsWidgetTest, KeySheetReadsTheFileChosenInThePanel)
{
    const auto folder = std::filesystem::path(m_path).parent_path() / "panel";
    std::filesystem::create_directories(folder);
    const auto key = folder / "id_ed25519";
    std::ofstream(key) << "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
    NOpenSavePanelScript::install();
    NOpenSavePanelScript::clear();
    NOpenSavePanelScript::queueAnswer(NArray::arrayWithObject(NString::stringWithStdString(key.string())));
    ZVSSHKeySheet sheet(nullptr);
    sheet.readFileAction();
    EXPECT_TRUE(eventually([&] { return sheet.statusText() == "Valid key"; }));
    EXPECT_TRUE(sheet.keyContent().startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
    ASSERT_EQ(NOpenSavePanelScript::runs().size(), 1u);
    EXPECT_FALSE(NOpenSavePanelScript::runs()[0].modal);

    // A cancelled panel leaves the text.
    sheet.readFileAction();
    EXPECT_TRUE(eventually([] { return NOpenSavePanelScript::runs().size() == 2; }));
    QApplication::processEvents();
    EXPECT_EQ(sheet.statusText(), "Valid key");
    NOpenSavePanelScript::clear();
}

TEST_F(CredentialsWidgetTest, ImportedKeyIsSetAndAnEmptyOneRemovesIt)
{
    pane()->selectKind(SSH);
    pane()->addAction();
    auto* type = field<QComboBox>(pane(), "m_sshAuthTypeSelector");
    type->setCurrentIndex(1);
    emit type->activated(1);
    const auto importWith = [&](const char* text, int code) {
        field<QPushButton>(pane(), "m_sshKeyButton")->click();
        ZVSSHKeySheet* sheet = nullptr;
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<ZVSSHKeySheet*>(each); found && found->isVisible())
                sheet = found;
        }
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QPlainTextEdit*>("m_textView")->setPlainText(text);
        if (code == 0)
            sheet->okAction();
        else
            sheet->cancelAction();
    };
    auto* ssh = queryInterfaceAs<SSHServerSettings>(pane()->list(SSH).workingCopy());
    importWith("-----BEGIN RSA PRIVATE KEY-----\nMII\n", 0);
    EXPECT_EQ(field<QLabel>(pane(), "m_sshKeyStatusLabel")->text(), "Set");
    ASSERT_NE(ssh->privateKeyData(), nullptr);
    importWith("", 1);
    EXPECT_NE(ssh->privateKeyData(), nullptr);
    importWith("", 0);
    EXPECT_EQ(ssh->privateKeyData(), nullptr);
    EXPECT_EQ(field<QLabel>(pane(), "m_sshKeyStatusLabel")->text(), "Not set");
}

TEST_F(CredentialsWidgetTest, EditorReturnActsOnlyWhileOKIsEnabledAndEscapeCancels)
{
    ZVAPISettingsEditor editor(&m_services, nullptr);
    int result = -1;
    QObject::connect(&editor, &QDialog::finished, [&](int code) { result = code; });
    editor.show();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&editor, &enter);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(m_services.called("restartWebAPI"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&editor, &escape);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(m_services.called("restartWebAPI"));
}

TEST_F(CredentialsWidgetTest, NotesTakeReturnAsALineBreakAndEscapeEndsTheirEditing)
{
    pane()->addAction();
    auto* notes = field<QPlainTextEdit>(pane(), "m_credsNoteField");
    pane()->activateWindow();
    notes->setFocus();
    ASSERT_TRUE(eventually([&] { return notes->hasFocus(); }));
    for (Qt::Key key : { Qt::Key_A, Qt::Key_Return, Qt::Key_B }) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
            key == Qt::Key_Return ? "\r" : QKeySequence(key).toString().toLower());
        QApplication::sendEvent(notes, &press);
    }
    EXPECT_EQ(notes->toPlainText(), "a\nb");
    EXPECT_EQ(stringOf(pane()->list(Creds).workingCopy(), "notes"), "a\nb");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(notes, &escape);
    EXPECT_FALSE(notes->hasFocus());
    EXPECT_NE(pane()->list(Creds).workingCopy(), nullptr);
}
