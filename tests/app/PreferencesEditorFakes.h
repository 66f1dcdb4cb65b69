// A recording stand-in for the server list's stored entries and the network services the Credentials pane and the
// proxy, gateway and local API editors use. Each call is kept as one line ("saveSSHServer UID",
// "removeSSHServer UID 1"); zvtool prints them as they come.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "PreferencesWindowFakes.h"
#include "app/preferences/credentials/ZVPreferencesEditorServices.h"
#include "keychain/NKeychain.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

// Keeps stored entries in three in-memory lists, one for each Kind, next to a list of computers
// whose settings refer to entries by uid. A test fills them with addEntry and addComputer and
// steers the answers through the public fields. Reading an entry by uid gives a copy and saving
// stores a copy, so an edit reaches the list only through save. Calls that change something are
// recorded, and a gateway check stays pending until the test completes it.
class RecordingEditorServices : public ZVPreferencesEditorServices, public CallRecorder {
public:
    using Kind = ZVCredentialsRules::Kind;

    bool serverList = true;
    // What remove answers; negative: the storage refuses.
    int32_t removeResult = 0;
    // The uids whose last write failed (held as saved, to be written again).
    std::set<std::string> unsaved;
    std::string baseURL = "https://gateway.zevolan.test";
    // The callback of the last check that was started. The test calls it with a result to finish
    // the check; it is empty before the first start and after a detach.
    std::function<void(int)> pendingGatewayCheck;
    std::string checkedURL;
    RecordingEditorServices()
    {
        // The lists start as null pointers, and the other methods use them without a check.
        for (auto& each : m_entries)
            each = NMutableArray::array();
        m_computers = NMutableArray::array();
    }

    // Stored entries and computers from settings dictionaries.
    void addEntry(Kind kind, const NDictionary* values)
    {
        // The kind decides which settings class reads the dictionary; a kind other than SSH or RDG
        // is read as a common credential.
        NSmartPtr<ZVSettingsModel> entry;
        if (kind == ZVCredentialsRules::SSH)
            entry = SSHServerSettings::initWithDictionary(values, nullptr);
        else if (kind == ZVCredentialsRules::RDG)
            entry = RDGServerSettings::initWithDictionary(values, nullptr);
        else
            entry = ZVCommonCredential::initWithDictionary(values, nullptr);
        m_entries[kind]->addObject(entry);
    }
    void addComputer(const NDictionary* values)
    {
        m_computers->addObject(RFBServerSettings::createFromDictionary(values, nullptr, true));
    }
    NMutableArray* computers() const { return m_computers; }

    bool hasServerList() override { return serverList; }
    NSmartPtr<NKeychain> keychain() override { return NKeychain::instance(); }
    // Hands out the list itself, so later saves and removals show in an array the caller still
    // holds.
    NSmartPtr<NArray> entries(Kind kind) override { return m_entries[kind]; }
    NSmartPtr<ZVSettingsModel> entryByUid(Kind kind, const NString* uid) override
    {
        // A null or unknown uid gives -1 and so a null result.
        const int64_t index = indexOf(kind, uid);
        if (index < 0)
            return nullptr;
        // A copy, so that changing the result leaves the stored entry alone until save is called.
        return m_entries[kind]->objectAtIndex(uint64_t(index))->copy().as<ZVSettingsModel>();
    }
    void save(Kind kind, ZVSettingsModel* entry) override
    {
        // The uid comes from the entry itself. An entry with a known uid replaces the old one at
        // the same position, which keeps the order of the list; one with a new uid, or with none
        // (recorded as "-"), is appended.
        auto uid = ZVCredentialsRules::uid(kind, entry);
        record(std::string(saveNames[kind]) + " " + (uid ? uid->stdString() : std::string("-")));
        auto stored = entry->copy();
        const int64_t index = indexOf(kind, uid);
        if (index >= 0)
            m_entries[kind]->replaceObjectAtIndex(uint64_t(index), stored);
        else
            m_entries[kind]->addObject(stored);
    }
    // The kind is ignored: a uid in unsaved counts for each of the lists.
    bool isUnsaved(Kind, const NString* uid) override { return uid != nullptr && unsaved.count(uid->stdString()) != 0; }
    // Compares the uid with the value each computer stores under the reference key of this kind.
    // The result holds the computers themselves and not copies, and remove relies on that to
    // change them. A null uid gives an empty list.
    NSmartPtr<NArray> serversUsing(Kind kind, const NString* uid) override
    {
        auto users = NMutableArray::array();
        for (uint64_t index = 0; uid != nullptr && index < m_computers->count(); ++index) {
            auto computer = NSmartPtr<NObject>(m_computers->objectAtIndex(index)).as<ZVCommonSettings>();
            auto value = computer->settingsDictionary()->stringObjectForKey(
                NString::stringWithUTF8String(referenceKeys[kind]));
            if (value != nullptr && value->isEqual(uid))
                users->addObject(computer);
        }
        return users;
    }
    int32_t remove(Kind kind, const NString* uid, bool update) override
    {
        // Recorded before any check, so a refused removal leaves its line too.
        record(std::string(removeNames[kind]) + " " + (uid ? uid->stdString() : std::string("-")) + " "
            + (update ? "1" : "0"));
        // A refusal returns before anything changes: the entry and the references to it stay.
        if (removeResult < 0)
            return removeResult;
        const int64_t index = indexOf(kind, uid);
        if (index < 0)
            return -1;
        m_entries[kind]->removeObjectAtIndex(uint64_t(index));
        if (update) {
            // The computers still carry the uid after the entry has left its list, so they can be
            // found now. Without update their references are left as they are.
            auto users = serversUsing(kind, uid);
            for (uint64_t each = 0; each < users->count(); ++each) {
                auto computer = NSmartPtr<NObject>(users->objectAtIndex(each)).as<ZVCommonSettings>();
                computer->settingsDictionary()->removeObjectForKey(NString::stringWithUTF8String(referenceKeys[kind]));
            }
        }
        return 0;
    }

    void reconnectCloud() override { record("reconnectCloud"); }
    std::string gatewayBaseURL() override { return baseURL; }
    std::string defaultGatewayURL() override { return "https://gateway.zevolan.test"; }
    void setCloudServerURL(const std::string& url) override { record("setCloudServerURL " + url); }
    void startGatewayCheck(const std::string& url, std::function<void(int)> done) override
    {
        record("startGatewayCheck " + url);
        checkedURL = url;
        // A second start replaces the callback of the first without calling it.
        pendingGatewayCheck = std::move(done);
    }
    void detachGatewayCheck() override
    {
        // Only a detach that really drops a pending check is recorded.
        if (pendingGatewayCheck)
            record("detachGatewayCheck");
        pendingGatewayCheck = nullptr;
    }
    void restartWebAPI() override { record("restartWebAPI"); }
    std::string productName() override { return "Zevolan"; }

private:
    // Returns the position of the first entry with this uid, or -1. A null uid matches nothing,
    // and entries without a uid are passed over.
    int64_t indexOf(Kind kind, const NString* uid) const
    {
        for (uint64_t index = 0; uid != nullptr && index < m_entries[kind]->count(); ++index) {
            auto entry = queryInterfaceAs<ZVSettingsModel>(m_entries[kind]->rawObjectAtIndex(index));
            auto each = ZVCredentialsRules::uid(kind, entry);
            if (each != nullptr && each->isEqual(uid))
                return int64_t(index);
        }
        return -1;
    }

    // Indexed by Kind, as are the two arrays below and m_entries, so their order must follow that
    // enum.
    static constexpr const char* saveNames[] = { "saveSSHServer", "saveRDGateway", "saveCommonCredential" };
    static constexpr const char* removeNames[] = { "removeSSHServer", "removeRDGateway", "removeCommonCredential" };
    // The key under which a computer's settings hold the uid of an entry of each kind.
    static constexpr const char* referenceKeys[] = { "ssh.tunnelUID", "rdpTsg.UID", "commonCredentialUID" };

    NSmartPtr<NMutableArray> m_entries[3];
    NSmartPtr<NMutableArray> m_computers;
};
