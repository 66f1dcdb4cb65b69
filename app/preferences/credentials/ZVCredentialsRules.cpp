#include "ZVCredentialsRules.h"

#include <cctype>
#include <climits>

#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "keychain/NKeychain.h"
#include "net/NSSHSession.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVKeyStrings.h"

namespace ZVCredentialsRules {

namespace {

constexpr const char* kPublicKey = "ssh.tunnelAuthType.publickey";
constexpr const char* kPasswordLogon = "ssh.tunnelAuthType.passwordOrInteractive";

std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

NSmartPtr<NString> nText(const std::string& value)
{
    return NString::stringWithStdString(value);
}

NSmartPtr<NString> key(const char* name)
{
    return NString::stringWithUTF8String(name);
}

// Like the toolkit's integer value of a text: leading blanks, an optional sign, the digits that follow; 0 when
// there are none.
int32_t integerValue(const std::string& value)
{
    size_t at = 0;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at])))
        ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+'))
        negative = value[at++] == '-';
    int64_t number = 0;
    for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at) {
        number = number * 10 + (value[at] - '0');
        if (number > INT32_MAX)
            return negative ? INT32_MIN : INT32_MAX;
    }
    return int32_t(negative ? -number : number);
}

// Empty: removed; else the integer value as a number.
NSmartPtr<NNumber> portNumber(const std::string& value)
{
    return value.empty() ? nullptr : NNumber::numberWithInt(integerValue(value));
}

std::string portText(const NNumber* number)
{
    return number != nullptr ? std::to_string(number->int64Value()) : std::string();
}

// Empty: removed, or the empty string where the rule keeps one.
NSmartPtr<NString> fieldValue(const std::string& value, bool keepEmpty)
{
    if (value.empty() && !keepEmpty)
        return nullptr;
    return nText(value);
}

} // namespace

int selectorTag(Kind kind)
{
    switch (kind) {
    case SSH:
        return 1;
    case RDG:
        return 2;
    default:
        return 0;
    }
}

Kind kindForTag(int tag)
{
    return tag == 1 ? SSH : tag == 2 ? RDG : Creds;
}

const char* logWord(Kind kind)
{
    switch (kind) {
    case SSH:
        return "SSH";
    case RDG:
        return "RDG";
    default:
        return "creds";
    }
}

ZVSSHEditorFields sshFields(const SSHServerSettings* entry)
{
    ZVSSHEditorFields fields;
    if (entry == nullptr)
        return fields;
    fields.host = text(entry->host());
    fields.port = portText(entry->port());
    fields.authItem = text(entry->authType()) == kPublicKey ? 1 : 0;
    fields.username = text(entry->username());
    fields.password = text(entry->password());
    fields.passphrase = text(entry->publicKeyPassphrase());
    return fields;
}

void copySSH(const ZVSSHEditorFields& fields, SSHServerSettings* entry)
{
    entry->setHost(fieldValue(fields.host, false));
    entry->setPort(portNumber(fields.port));
    entry->setAuthType(key(fields.authItem == 1 ? kPublicKey : kPasswordLogon));
    entry->setUsername(fieldValue(fields.username, false));
    entry->setPassword(fieldValue(fields.password, fields.authItem == 0));
    entry->setPublicKeyPassphrase(fieldValue(fields.passphrase, fields.authItem == 1));
}

bool sshNothingEntered(const ZVSSHEditorFields& fields, const SSHServerSettings* entry)
{
    return fields.host.empty() && fields.port.empty() && fields.username.empty() && fields.password.empty()
        && fields.passphrase.empty() && (entry == nullptr || entry->privateKeyData() == nullptr);
}

ZVRDGEditorFields rdgFields(const RDGServerSettings* entry)
{
    ZVRDGEditorFields fields;
    if (entry == nullptr)
        return fields;
    fields.host = text(entry->stringForKey(key("rdp.tsgHost")));
    fields.port = portText(entry->numberForKey(key("rdp.tsgPort")));
    fields.sameCredentials = entry->boolForKey(key("rdp.tsgUseSameCredentials"));
    fields.username = text(entry->stringForKey(key("rdp.tsgUsername")));
    fields.password = text(entry->stringForKey(key("rdp.tsgPassword")));
    fields.domain = text(entry->stringForKey(key("rdp.tsgDomain")));
    fields.bypassLocal = entry->boolForKey(key("rdp.tsgBypassLocal"));
    return fields;
}

void copyRDG(const ZVRDGEditorFields& fields, RDGServerSettings* entry)
{
    entry->setValueForKey(fieldValue(fields.host, false), key("rdp.tsgHost"));
    entry->setValueForKey(portNumber(fields.port), key("rdp.tsgPort"));
    entry->setValueForKey(NNumber::numberWithBool(fields.sameCredentials), key("rdp.tsgUseSameCredentials"));
    // Written also while hidden: switching the same credentials off again brings them back.
    entry->setValueForKey(nText(fields.username), key("rdp.tsgUsername"));
    entry->setValueForKey(nText(fields.password), key("rdp.tsgPassword"));
    entry->setValueForKey(nText(fields.domain), key("rdp.tsgDomain"));
    entry->setValueForKey(NNumber::numberWithBool(fields.bypassLocal), key("rdp.tsgBypassLocal"));
}

bool rdgNothingEntered(const ZVRDGEditorFields& fields)
{
    return fields.host.empty() && fields.port.empty() && fields.username.empty() && fields.password.empty()
        && fields.domain.empty() && fields.sameCredentials && fields.bypassLocal;
}

ZVCredsEditorFields credsFields(const ZVCommonCredential* entry)
{
    ZVCredsEditorFields fields;
    if (entry == nullptr)
        return fields;
    fields.name = text(entry->name());
    fields.username = text(entry->username());
    fields.password = text(entry->password());
    fields.notes = text(entry->stringForKey(key("notes")));
    return fields;
}

void copyCreds(const ZVCredsEditorFields& fields, ZVCommonCredential* entry)
{
    entry->setValueForKey(fieldValue(fields.name, false), key("name"));
    entry->setValueForKey(nText(fields.username), key("username"));
    entry->setValueForKey(nText(fields.password), key("password"));
    entry->setValueForKey(nText(fields.notes), key("notes"));
}

bool credsNothingEntered(const ZVCredsEditorFields& fields)
{
    return fields.name.empty() && fields.username.empty() && fields.password.empty() && fields.notes.empty();
}

NSmartPtr<NString> uid(Kind kind, const ZVSettingsModel* entry)
{
    if (entry == nullptr)
        return nullptr;
    if (kind == Creds) {
        auto credential = queryInterfaceAs<ZVCommonCredential>(entry);
        return credential != nullptr ? credential->uid() : nullptr;
    }
    auto gateway = queryInterfaceAs<ZVGatewaySettings>(entry);
    return gateway != nullptr ? gateway->uid() : nullptr;
}

NSmartPtr<NString> name(Kind kind, const ZVSettingsModel* entry)
{
    if (entry == nullptr)
        return nullptr;
    if (kind == Creds) {
        auto credential = queryInterfaceAs<ZVCommonCredential>(entry);
        return credential != nullptr ? credential->name() : nullptr;
    }
    auto gateway = queryInterfaceAs<ZVGatewaySettings>(entry);
    return gateway != nullptr ? gateway->displayTitle() : nullptr;
}

std::string rowText(Kind kind, const ZVSettingsModel* entry)
{
    if (entry == nullptr)
        return std::string();
    if (kind == SSH) {
        auto ssh = queryInterfaceAs<SSHServerSettings>(entry);
        return ssh != nullptr && ssh->host() != nullptr ? text(ssh->displayTitle()) : std::string();
    }
    return text(name(kind, entry));
}

const char* newRowText(Kind kind)
{
    switch (kind) {
    case SSH:
        return "New SSH tunnel";
    case RDG:
        return "New RD gateway";
    default:
        return "New credentials";
    }
}

std::string invalidFieldList(const NArray* errors)
{
    std::string list;
    for (uint64_t index = 0; errors != nullptr && index < errors->count(); ++index) {
        auto error = queryInterfaceAs<ZVSettingsModelValidateError>(errors->rawObjectAtIndex(index));
        if (error == nullptr)
            continue;
        list += text(ZVKeyStrings::titleForKey(error->key())) + "\n";
    }
    return list;
}

} // namespace ZVCredentialsRules

using namespace ZVCredentialsRules;

ZVStoredEntryList::ZVStoredEntryList(Kind kind, ZVStoredEntryStore* store)
    : m_kind(kind)
    , m_store(store)
{
}

bool ZVStoredEntryList::hasServerList() const
{
    return m_store != nullptr && m_store->hasServerList();
}

int64_t ZVStoredEntryList::storedCount() const
{
    if (!hasServerList())
        return 0;
    auto stored = m_store->entries(m_kind);
    return stored != nullptr ? int64_t(stored->count()) : 0;
}

bool ZVStoredEntryList::haveNewSettings() const
{
    if (m_workingCopy == nullptr || !hasServerList())
        return false;
    return m_store->entryByUid(m_kind, uid(m_kind, m_workingCopy)) == nullptr;
}

int64_t ZVStoredEntryList::rowCount() const
{
    if (!hasServerList())
        return 0;
    return storedCount() + (haveNewSettings() ? 1 : 0);
}

NSmartPtr<ZVSettingsModel> ZVStoredEntryList::entryForRow(int64_t row) const
{
    if (!hasServerList() || row < 0)
        return nullptr;
    auto stored = m_store->entries(m_kind);
    if (stored == nullptr || row >= int64_t(stored->count()))
        return m_workingCopy;
    NSmartPtr<ZVSettingsModel> entry(queryInterfaceAs<ZVSettingsModel>(stored->rawObjectAtIndex(uint64_t(row))));
    if (m_workingCopy != nullptr && entry != nullptr) {
        auto editing = uid(m_kind, m_workingCopy);
        auto rowUid = uid(m_kind, entry);
        if (editing != nullptr && rowUid != nullptr && editing->isEqual(rowUid))
            return m_workingCopy;
    }
    return entry;
}

void ZVStoredEntryList::startEdit(const ZVSettingsModel* entry)
{
    m_workingCopy = entry != nullptr ? entry->copy().as<ZVSettingsModel>() : nullptr;
}

ZVStoredEntryList::Check ZVStoredEntryList::checkStopEdit(bool nothingEntered, NSmartPtr<NArray>* errors)
{
    if (m_workingCopy == nullptr)
        return Check::Unchanged;
    NSmartPtr<NMutableArray> found = m_workingCopy->validate();
    if (haveNewSettings() && nothingEntered) {
        m_workingCopy = nullptr;
        return Check::Dropped;
    }
    if (found == nullptr || found->count() == 0)
        return stopEdit() ? Check::Saved : Check::Unchanged;
    if (errors != nullptr)
        *errors = found;
    return Check::Invalid;
}

bool ZVStoredEntryList::stopEdit()
{
    if (!hasServerList() || m_workingCopy == nullptr)
        return false;
    auto editing = uid(m_kind, m_workingCopy);
    auto stored = m_store->entryByUid(m_kind, editing);
    const bool changed = stored == nullptr || !stored->isEqual(m_workingCopy) || m_store->isUnsaved(m_kind, editing);
    if (changed)
        m_store->save(m_kind, m_workingCopy);
    m_workingCopy = nullptr;
    return changed;
}

void ZVStoredEntryList::add()
{
    if (!hasServerList())
        return;
    NSmartPtr<NKeychain> keychain = m_store->keychain();
    switch (m_kind) {
    case SSH:
        m_workingCopy = nMake<SSHServerSettings>(keychain.get());
        break;
    case RDG:
        m_workingCopy = nMake<RDGServerSettings>(keychain.get());
        break;
    default:
        m_workingCopy = nMake<ZVCommonCredential>(keychain.get());
        break;
    }
}

int32_t ZVStoredEntryList::remove()
{
    if (!hasServerList() || m_workingCopy == nullptr)
        return kNResultFail;
    const int32_t result = m_store->remove(m_kind, uid(m_kind, m_workingCopy), true);
    if (result >= 0)
        m_workingCopy = nullptr;
    return result;
}

namespace ZVNetworkEditorRules {

int proxyEditorType(int32_t storedType)
{
    return storedType == 2 ? 3 : storedType == 3 ? 2 : 1;
}

int32_t storedProxyType(int editorType)
{
    return editorType == 3 ? 2 : editorType == 2 ? 3 : 1;
}

const char* proxyInfoType(int editorType)
{
    return editorType == 3 ? "socks" : editorType == 2 ? "https" : nullptr;
}

bool proxyIncomplete(int editorType, const std::string& address, const std::string& port)
{
    return editorType != 1 && (address.empty() || port.empty());
}

bool isPortText(const std::string& text)
{
    if (text.empty())
        return true;
    if (text.size() > 5 || text[0] == '0')
        return false;
    for (char each : text) {
        if (!std::isdigit(static_cast<unsigned char>(each)))
            return false;
    }
    return std::stoi(text) <= 65535;
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool apiSettingsValid(const std::string& address, const std::string& port, bool authEnabled,
    const std::string& username, const std::string& password)
{
    const std::string portValue = trimmed(port);
    // Without a port the API would listen wherever the system puts it.
    if (portValue.empty() || !isPortText(portValue))
        return false;
    auto endpoint
        = NSocketEndpoint::createWithString(NString::stringWithStdString(trimmed(address)), std::stoi(portValue));
    if (endpoint == nullptr)
        return false;
    return !authEnabled || (!trimmed(username).empty() && !password.empty());
}

bool isGatewayURL(const std::string& text)
{
    auto url = NURL::URLWithString(NString::stringWithStdString(trimmed(text)));
    if (url == nullptr || url->scheme() == nullptr)
        return false;
    const std::string scheme = url->scheme()->stdString();
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    const std::string host = url->host() != nullptr ? url->host()->stdString() : std::string();
    if (host == "localhost" || host == "[::1]")
        return true;
    auto endpoint = NSocketEndpoint::createWithString(NString::stringWithStdString(host), 1);
    return endpoint != nullptr && endpoint->address() != nullptr && endpoint->address()->isLoopback();
}

const char* gatewayStatusText(int state)
{
    switch (state) {
    case 0:
        return "%@ gateway cannot be connected. Check the network connectivity.";
    case 2:
        return "Gateway settings are valid.";
    case 3:
        return "To use the specified gateway, update your %@ client";
    case 5:
        return "SSL error. Verify that you entered the correct %@ gateway URL.";
    case 6:
        return "Proxy error. Verify that you entered the correct %@ gateway URL correctly and your proxy settings are "
               "valid.";
    default:
        return state < 0 || state == 1 ? "" : "%@ Gateway error. Verify that you entered the correct %@ gateway URL.";
    }
}

std::string gatewayStatus(int state, const std::string& productName)
{
    std::string status = gatewayStatusText(state);
    for (size_t at = status.find("%@"); at != std::string::npos; at = status.find("%@", at + productName.size()))
        status.replace(at, 2, productName);
    return status;
}

const char* keyStatus(const std::string& text)
{
    if (text.empty())
        return "Paste, drop, or import the private key.";
    return NSSHSession::checkPrivateKeyText(NString::stringWithStdString(text)) == 0 ? "Valid key" : "Invalid key";
}

} // namespace ZVNetworkEditorRules
