// The Credentials pane and the network editors without the toolkit: the stored-entry list machine, the editors'
// copy and nothing-entered rules, and the validation of the proxy, gateway and local API editors. The pane, the
// sheets and zvtool share these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "settings/ZVSettingsModel.h"

class NKeychain;
class NString;
class RDGServerSettings;
class SSHServerSettings;
class ZVCommonCredential;

namespace ZVCredentialsRules {

// The window's list numbers; the kind selector's tags differ (common credentials 0, SSH 1, RD gateways 2).
enum Kind { SSH = 0, RDG = 1, Creds = 2, KindCount = 3 };
int selectorTag(Kind kind);
Kind kindForTag(int tag);
// "SSH", "RDG" or "creds": the kind's word in log lines.
const char* logWord(Kind kind);

} // namespace ZVCredentialsRules

// The server list's stored SSH tunnels, RD gateways and common credentials as the pane reaches them.
class ZVStoredEntryStore {
public:
    virtual ~ZVStoredEntryStore() = default;
    // Without a server list the pane shows nothing and does nothing.
    virtual bool hasServerList() = 0;
    // Handed to every new entry.
    virtual NSmartPtr<NKeychain> keychain() = 0;
    // In storage order.
    virtual NSmartPtr<NArray> entries(ZVCredentialsRules::Kind kind) = 0;
    // A copy of the stored entry, or null.
    virtual NSmartPtr<ZVSettingsModel> entryByUid(ZVCredentialsRules::Kind kind, const NString* uid) = 0;
    virtual void save(ZVCredentialsRules::Kind kind, ZVSettingsModel* entry) = 0;
    // An entry whose last write failed: saved again even when the list already holds it as edited.
    virtual bool isUnsaved(ZVCredentialsRules::Kind kind, const NString* uid)
    {
        (void)kind;
        (void)uid;
        return false;
    }
    virtual NSmartPtr<NArray> serversUsing(ZVCredentialsRules::Kind kind, const NString* uid) = 0;
    // Negative when the storage could not remove it (nothing changed then).
    virtual int32_t remove(ZVCredentialsRules::Kind kind, const NString* uid, bool update) = 0;
};

// What each editor shows; the copy rules turn it into the working copy and back.
struct ZVSSHEditorFields {
    std::string host, port;
    int authItem = 0; // 0 password, 1 public key
    std::string username, password, passphrase;
    bool operator==(const ZVSSHEditorFields&) const = default;
};
struct ZVRDGEditorFields {
    std::string host, port;
    bool sameCredentials = false;
    std::string username, password, domain;
    bool bypassLocal = false;
    bool operator==(const ZVRDGEditorFields&) const = default;
};
struct ZVCredsEditorFields {
    std::string name, username, password, notes;
    bool operator==(const ZVCredsEditorFields&) const = default;
};

namespace ZVCredentialsRules {

ZVSSHEditorFields sshFields(const SSHServerSettings* entry);
void copySSH(const ZVSSHEditorFields& fields, SSHServerSettings* entry);
bool sshNothingEntered(const ZVSSHEditorFields& fields, const SSHServerSettings* entry);
ZVRDGEditorFields rdgFields(const RDGServerSettings* entry);
void copyRDG(const ZVRDGEditorFields& fields, RDGServerSettings* entry);
bool rdgNothingEntered(const ZVRDGEditorFields& fields);
ZVCredsEditorFields credsFields(const ZVCommonCredential* entry);
void copyCreds(const ZVCredsEditorFields& fields, ZVCommonCredential* entry);
bool credsNothingEntered(const ZVCredsEditorFields& fields);

// The entry's uid, and its name in logs and in the removal text.
NSmartPtr<NString> uid(Kind kind, const ZVSettingsModel* entry);
NSmartPtr<NString> name(Kind kind, const ZVSettingsModel* entry);
// The row text; empty when the row shows the kind's "New ..." text (`newRowText`, English).
std::string rowText(Kind kind, const ZVSettingsModel* entry);
const char* newRowText(Kind kind);
// The titles of the invalid keys, one per line ("%@\n" each).
std::string invalidFieldList(const NArray* errors);

} // namespace ZVCredentialsRules

// One kind's list: the stored entries, the working copy and the start, check and stop of an edit.
class ZVStoredEntryList {
public:
    ZVStoredEntryList(ZVCredentialsRules::Kind kind, ZVStoredEntryStore* store);

    ZVCredentialsRules::Kind kind() const { return m_kind; }
    ZVSettingsModel* workingCopy() const { return m_workingCopy.get(); }
    bool hasServerList() const;
    int64_t storedCount() const;
    // A working copy whose uid is not stored.
    bool haveNewSettings() const;
    int64_t rowCount() const;
    // At or beyond the stored count: the working copy. A stored row shows the working copy when it has its uid.
    NSmartPtr<ZVSettingsModel> entryForRow(int64_t row) const;

    void startEdit(const ZVSettingsModel* entry);
    void dropWorkingCopy() { m_workingCopy = nullptr; }

    enum class Check { Dropped, Saved, Unchanged, Invalid };
    // Leaving the entry: a new one with nothing entered is dropped; a valid one is stopped (saved when new or
    // changed); an invalid one keeps the working copy and its errors are put in `errors`.
    Check checkStopEdit(bool nothingEntered, NSmartPtr<NArray>* errors);
    // Saves the working copy when it is new or differs from the stored one, then drops it. True when saved.
    bool stopEdit();
    // A new entry of the kind becomes the working copy.
    void add();
    // Removes the working copy's entry (computers updated); the working copy is dropped only on success.
    int32_t remove();

private:
    ZVCredentialsRules::Kind m_kind;
    ZVStoredEntryStore* m_store;
    NSmartPtr<ZVSettingsModel> m_workingCopy;
};

// The proxy, gateway and local API editors' rules.
namespace ZVNetworkEditorRules {

// Editor type numbers (the radio tags) and the stored `proxyType` values.
int proxyEditorType(int32_t storedType); // 1 system, 2 HTTPS, 3 SOCKS5
int32_t storedProxyType(int editorType);
const char* proxyInfoType(int editorType); // "https", "socks", or null for the system settings
// Incomplete: a custom proxy without address or port.
bool proxyIncomplete(int editorType, const std::string& address, const std::string& port);

// Empty, or 1 to 65535 in digits without a leading zero.
bool isPortText(const std::string& text);

std::string trimmed(const std::string& text);
// The local API editor: a numeric address with a port, and with authentication a user name and password.
bool apiSettingsValid(const std::string& address, const std::string& port, bool authEnabled,
    const std::string& username, const std::string& password);

// "https" any host; "http" only for loopback hosts, so no token goes out in clear.
bool isGatewayURL(const std::string& text);
// The status text (English, "%@" for the product name) for a check's state.
const char* gatewayStatusText(int state);
// The same with the product name in place.
std::string gatewayStatus(int state, const std::string& productName);

// The SSH key sheet's status line (English).
const char* keyStatus(const std::string& text);

} // namespace ZVNetworkEditorRules
