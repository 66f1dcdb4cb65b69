// The base of every entry in the list of computers (stored computers of any protocol and cloud
// computer entries): the settings dictionary and the keys every entry has.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "settings/ZVSettingsModel.h"

class ZVServerInfo;
class ZVServerInfoConnection;

class ZVCommonSettings : public ZVSettingsModel {
    N_CLASS_NAME(ZVCommonSettings)
public:
    N_QUERY_INTERFACE(ZVSettingsModel)

    // The plain lookup in the settings dictionary.
    NSmartPtr<NObject> valueForKey(const NString* key) const override;
    int32_t setValueForKey(NObject* value, const NString* key) override;
    // The form of the first registered form model that accepts the kind; empty when none does.
    NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options) override;
    NSmartPtr<NDictionary> itemForKey(const NString* key) const override;

    // The values stored for the entry.
    virtual NSmartPtr<NMutableDictionary> storedValues() const = 0;
    virtual NSmartPtr<NString> displayAddress() const = 0;
    // Short labels of the ways to connect, such as "VNC" or "RDP+RDG".
    virtual NSmartPtr<NArray> protocolLabels() const = 0;
    // "windows", "macosx", "linux" or "other".
    virtual NSmartPtr<NString> osKind() const = 0;

    // Direct reads of the dictionary: null when absent or not a string.
    NSmartPtr<NString> name() const;
    void setName(const NString* name);
    NSmartPtr<NString> serverUid() const;
    void setServerUid(const NString* uid);
    // A new random GUID text as "serverUid".
    void generateServerUid();
    NSmartPtr<NString> notes() const;
    void setNotes(const NString* notes);

    // "categories", else a one-element list of the older "categoryUID", else empty; never null.
    NSmartPtr<NArray> categories() const;
    void setCategories(const NArray* categories);
    // Appends the uids not yet present, in their order.
    void addCategories(const NArray* categories);

    NSmartPtr<NString> agentMachineUID() const;
    void setAgentMachineUID(const NString* uid);

    bool storeThumbnail() const;
    void setStoreThumbnail(bool flag);

    // The scanned record and offered connection this entry was made for (never stored).
    NSmartPtr<ZVServerInfo> scannedServerInfo() const;
    void setScannedServerInfo(ZVServerInfo* info);
    NSmartPtr<ZVServerInfoConnection> scannedServerInfoConnection() const;
    void setScannedServerInfoConnection(ZVServerInfoConnection* connection);

    // "Windows", "macOS" or "Linux" with the scanned system's name or version, or "".
    NSmartPtr<NString> osDisplayName() const;
    // The labels joined by single spaces.
    NSmartPtr<NString> protocolLabelsText() const;

    // The settings dictionary itself, not a copy.
    NMutableDictionary* settingsDictionary() const { return m_settings; }

    // A copy made by the object's copy operation, as an entry; null when the copy is not one.
    static NSmartPtr<ZVCommonSettings> copySettings(const NObject* object);

protected:
    ZVCommonSettings();
    ~ZVCommonSettings() override;

    // Never null; the two transient keys hold objects, every other key a property-list value.
    NSmartPtr<NMutableDictionary> m_settings;
};
