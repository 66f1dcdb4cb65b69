/*
 * Keeps one RD gateway's values in m_settings and moves them between four forms: the plain stored
 * file, the keychain item, the web interface's dictionary and the edit form. A stored entry is
 * built from its dictionary first, and its user name and password are then read from the keychain,
 * unless the computer's credentials are reused. The uid links the two stores, since the keychain
 * service name is derived from it. The flag "rdp.tsgUseSameCredentials" decides whether secrets
 * are loaded, saved or asked for at all.
 */
#include "settings/RDGServerSettings.h"

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NLocalization.h"

namespace {

// The web interface's names of the settings keys, in the order a request is applied.
const std::pair<NString*, NString*>* webNames(size_t& count)
{
    // Both exportDictionary and importDictionary walk this one table, so a pair added here works
    // in both directions.
    static const std::pair<NString*, NString*> names[] = {
        { NSTR("rdpTsg.UID"), NSTR("uid") },
        { NSTR("rdp.tsgHost"), NSTR("host") },
        { NSTR("rdp.tsgPort"), NSTR("port") },
        { NSTR("rdp.tsgDomain"), NSTR("domain") },
        { NSTR("rdp.tsgBypassLocal"), NSTR("bypass_local") },
        { NSTR("rdp.tsgUseSameCredentials"), NSTR("use_same_credentials") },
        { NSTR("rdp.tsgUsername"), NSTR("username") },
        { NSTR("rdp.tsgPassword"), NSTR("password") },
    };
    count = std::size(names);
    return names;
}

} // namespace

RDGServerSettings::RDGServerSettings(NKeychain* keychain)
    : ZVKeychainEntry(keychain, nullptr)
{
    // A uid is needed from the start, because keychainService builds the item's name from it.
    setUid(newUid());
    m_settings->setBool(true, NSTR("rdp.tsgBypassLocal"));
    m_settings->setBool(true, NSTR("rdp.tsgUseSameCredentials"));
}

// Takes the values as they are, without reading the keychain: initWithDictionary loads the secrets
// afterwards, and copy already has them in the dictionary.
RDGServerSettings::RDGServerSettings(NKeychain* keychain, const NDictionary* settings)
    : ZVKeychainEntry(keychain, settings)
{
}

bool RDGServerSettings::isSecretKey(const NString* key) const
{
    // The user name is not secret by this test, although it shares the keychain item with the
    // password. The key must not be null.
    return key->isEqual(NSTR("rdp.tsgPassword"));
}

NSmartPtr<RDGServerSettings> RDGServerSettings::initWithDictionary(const NDictionary* dictionary, NKeychain* keychain)
{
    NSmartPtr<RDGServerSettings> entry(new RDGServerSettings(keychain, dictionary));
    entry->loadSecrets();
    return entry;
}

NSmartPtr<NString> RDGServerSettings::keychainService() const
{
    return serviceText(keychainServicePrefix(), uid());
}

void RDGServerSettings::loadSecrets()
{
    if (usesSameCredentials())
        return;
    loadAccountAndPassword(NSTR("rdp.tsgUsername"), NSTR("rdp.tsgPassword"));
}

void RDGServerSettings::reloadSecrets()
{
    // The values in memory go first, so if loadSecrets returns early because the computer's
    // credentials are reused, no old user name or password remains.
    m_settings->removeObjectForKey(NSTR("rdp.tsgUsername"));
    m_settings->removeObjectForKey(NSTR("rdp.tsgPassword"));
    loadSecrets();
}

int32_t RDGServerSettings::saveSecrets()
{
    // An item kept from before the switch to the computer's credentials would hold a password no
    // one uses any more.
    if (usesSameCredentials())
        return removeSecrets();
    NSmartPtr<NString> password = string(NSTR("rdp.tsgPassword"));
    // The user name and the password's UTF-8 bytes go into one item; an absent password is handed
    // over as null data.
    return writeItem(string(NSTR("rdp.tsgUsername")),
        password != nullptr ? password->dataUsingEncoding(kNStringEncodingUTF8) : nullptr, "RDGServerSettings",
        "failed to save RD gateway credentials to keychain");
}

// Leaves out the user name and password, which belong in the keychain item. Both names in a pair
// are the same here because the file uses the settings keys, not the web names.
NSmartPtr<NMutableDictionary> RDGServerSettings::storedValues() const
{
    return valuesNamed({ { NSTR("rdpTsg.UID"), NSTR("rdpTsg.UID") }, { NSTR("rdp.tsgHost"), NSTR("rdp.tsgHost") },
        { NSTR("rdp.tsgPort"), NSTR("rdp.tsgPort") }, { NSTR("rdp.tsgDomain"), NSTR("rdp.tsgDomain") },
        { NSTR("rdp.tsgBypassLocal"), NSTR("rdp.tsgBypassLocal") },
        { NSTR("rdp.tsgUseSameCredentials"), NSTR("rdp.tsgUseSameCredentials") } });
}

// Unlike storedValues, this includes the user name and password held in memory. A port stored
// under "rdp.tsgPort" comes out as "port"; keys without a value are omitted.
NSmartPtr<NMutableDictionary> RDGServerSettings::exportDictionary() const
{
    NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
    size_t count;
    const std::pair<NString*, NString*>* names = webNames(count);
    for (size_t i = 0; i < count; ++i) {
        if (NSmartPtr<NObject> value = m_settings->objectForKey(names[i].first))
            values->setObject(value, names[i].second);
    }
    return values;
}

int32_t RDGServerSettings::importDictionary(const NDictionary* dictionary)
{
    if (dictionary == nullptr)
        return 0;
    size_t count;
    const std::pair<NString*, NString*>* names = webNames(count);
    for (size_t i = 0; i < count; ++i) {
        NSmartPtr<NObject> value = dictionary->objectForKey(names[i].second);
        // A request without a uid keeps the present one, and with it the link to the keychain
        // item. Other missing names are passed on as null, not skipped.
        if (value == nullptr && names[i].first->isEqual(NSTR("rdpTsg.UID")))
            continue;
        setValueForKey(value, names[i].first);
    }
    return 0;
}

NSmartPtr<NString> RDGServerSettings::contentUid() const
{
    // The order of these calls is part of the result: reordering them changes the uid of the same
    // content. The entry's own uid and its password are not fed in, so entries differing only in
    // those get the same value.
    NSmartPtr<NSHA> digest = NSHA::createSHA256();
    feedText(digest, NSTR("rdp.tsgHost"));
    feedNumber(digest, NSTR("rdp.tsgPort"));
    feedText(digest, NSTR("rdp.tsgUsername"));
    feedText(digest, NSTR("rdp.tsgDomain"));
    feedFlag(digest, NSTR("rdp.tsgBypassLocal"));
    feedFlag(digest, NSTR("rdp.tsgUseSameCredentials"));
    return digestAsGUID(digest);
}

bool RDGServerSettings::hasSameContent(const ZVGatewaySettings* other) const
{
    const RDGServerSettings* entry = queryInterfaceAs<RDGServerSettings>(other);
    if (entry == nullptr)
        return false;
    for (NString* flag : { NSTR("rdp.tsgBypassLocal"), NSTR("rdp.tsgUseSameCredentials") }) {
        if (m_settings->boolForKey(flag) != entry->m_settings->boolForKey(flag))
            return false;
    }
    // The password counts here, although contentUid ignores it; the uid does not, so separately
    // created entries can match.
    return sameValues(entry,
        { NSTR("rdp.tsgHost"), NSTR("rdp.tsgPort"), NSTR("rdp.tsgUsername"), NSTR("rdp.tsgPassword"),
            NSTR("rdp.tsgDomain") });
}

NSmartPtr<NString> RDGServerSettings::displayTitle() const
{
    // User "admin", host "gw" and port 443 give "admin@gw:443"; without a user and port the title
    // is just "gw".
    NSmartPtr<NMutableString> title = NMutableString::string();
    NSmartPtr<NString> username = string(NSTR("rdp.tsgUsername"));
    if (!isEmpty(username)) {
        title->appendString(username);
        title->appendUTF8CString("@");
    }
    title->appendString(string(NSTR("rdp.tsgHost")));
    if (NSmartPtr<NNumber> port = m_settings->numberObjectForKey(NSTR("rdp.tsgPort")))
        title->appendCFormat(":%d", port->intValue());
    return title;
}

NSmartPtr<NArray> RDGServerSettings::formForKind(const NString*, const NDictionary*)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    addSectionHeader(form, NLocalizedString("RD gateway", "RD Gateway section"), 0, nullptr, nullptr);
    addString(form, NSTR("rdp.tsgHost"), nullptr, NLocalizedString("address", "address prompt"), false, false);
    addInt(form, NSTR("rdp.tsgPort"), nullptr, NSTR("promptTSGPort"), false);
    addBool(form, NSTR("rdp.tsgUseSameCredentials"), nullptr, false);
    // These rows depend on the flag's value when the form is built, so a form built before the
    // flag changes does not show the right rows.
    if (!usesSameCredentials()) {
        addString(form, NSTR("rdp.tsgUsername"), nullptr, NLocalizedString("username", "username prompt"), true, false);
        addPassword(form, NSTR("rdp.tsgPassword"), nullptr, NLocalizedString("password", "password prompt"), false);
        addString(
            form, NSTR("rdp.tsgDomain"), nullptr, NLocalizedString("optional", "optional domain prompt"), false, false);
    }
    addBool(form, NSTR("rdp.tsgBypassLocal"), nullptr, false);
    return form;
}

NSmartPtr<NMutableArray> RDGServerSettings::validate()
{
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    if (isEmpty(string(NSTR("rdp.tsgHost"))))
        addValidateError(errors, this, NSTR("rdp.tsgHost"),
            NLocalizedString("Enter RD gateway host.", "RD gateway host not entered"));
    NSmartPtr<NNumber> port = m_settings->numberObjectForKey(NSTR("rdp.tsgPort"));
    // No port is accepted. The 64-bit read keeps 4294967739, which is 2^32 + 443, from passing as
    // 443.
    if (port != nullptr && (port->int64Value() < 1 || port->int64Value() > 65535))
        addValidateError(
            errors, this, NSTR("rdp.tsgPort"), NLocalizedString("Invalid port specified", "RD gateway bad port"));
    return errors;
}

bool RDGServerSettings::isEqual(const NObject* other) const
{
    const RDGServerSettings* entry = queryInterfaceAs<RDGServerSettings>(other);
    // Compares the whole dictionary, including the uid and any secrets in memory, so it is
    // stricter than hasSameContent.
    return entry != nullptr && m_settings->isEqual(entry->m_settings);
}

NSmartPtr<NObject> RDGServerSettings::copy() const
{
    // The secrets in memory come along without another keychain read. The copy has the same uid
    // and so refers to the same keychain item.
    return NSmartPtr<RDGServerSettings>(new RDGServerSettings(m_keychain, m_settings));
}
