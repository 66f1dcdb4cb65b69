// The resources of the local API: their representations and the GET, PUT, DELETE and ACTION handlers.
// Everything here runs on the main thread under the server's lock.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NJSON.h"
#include "app/webapi/WDispatcher.h"
#include "settings/ZVKeyStrings.h"

namespace {

constexpr const char* kTag = "HTTPDispatcher";

// A path segment, or null both when the index is past the end and when the element is not text.
// Handlers rely on that null to tell "no uid given" from a uid. The pointer is borrowed from the
// array, so it must not outlive the subpath.
NString* component(const NArray* array, uint64_t index)
{
    return array != nullptr && index < array->count() ? queryInterfaceAs<NString>(array->rawObjectAtIndex(index))
                                                      : nullptr;
}

// Exact, case-sensitive comparison. Null text matches nothing, which lets callers pass the result
// of component() or a missing dictionary value straight in.
bool is(const NString* text, const char* literal)
{
    return text != nullptr && text->stdString() == literal;
}

// One row ties the word callers use (apiName) to the type a stored entry keeps (connectionType).
// defaultPort is what connectionList compares with to decide whether a port is worth reporting.
struct Protocol {
    const char* apiName;
    const char* connectionType;
    const char* kind;
    int64_t defaultPort;
};

// Read in both directions: protocolOfType goes from stored type to API name, and putConnection
// from API name to stored type. A new row whose entries keep their port or credentials under keys
// of their own also needs a branch in portKeyOf and credentialKeys.
constexpr Protocol kProtocols[] = {
    { "vnc", "connectionTypeVNC", "VNC", 5900 },
    { "rdp", "connectionTypeRDP", "RDP", 3389 },
    { "omra", "connectionTypeZVP", "OMRA", 5850 },
    { "ssh", "connectionTypeSSH", "SSH", 22 },
};

// Gives a pointer into the constant table, so nobody owns or frees it. Null for a null type or one
// without a row, which every caller has to test.
const Protocol* protocolOfType(const NString* type)
{
    for (const Protocol& protocol : kProtocols) {
        if (is(type, protocol.connectionType))
            return &protocol;
    }
    return nullptr;
}

// The key under which an entry of the type keeps its port when that is not "port"; null otherwise.
const char* portKeyOf(const NString* type)
{
    // VNC and SSH entries keep their port under plain "port" and so end at the null below, as does
    // an unknown type; withOwnPortKey then leaves the body's "port" where it is.
    if (is(type, "connectionTypeRDP"))
        return "rdp.port";
    if (is(type, "connectionTypeZVP"))
        return "zvp.port";
    return nullptr;
}

// An unknown type gives the JSON null object, not a null pointer, so a list item still carries its
// "protocol" member and the caller sees null there.
NSmartPtr<NObject> apiProtocolName(const NString* type)
{
    const Protocol* protocol = protocolOfType(type);
    return protocol != nullptr ? NSmartPtr<NObject>(NString::stringWithUTF8String(protocol->apiName))
                               : NSmartPtr<NObject>(NNull::null());
}

// These keys are stripped from every settings representation and skipped by credentialFields. A
// new password key added to credentialKeys must be added here too, because credentialFields holds
// back only what this list names.
const char* const kSecretKeys[]
    = { "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent", "vncPassword",
          "apple.password", "ultra.password", "plain.password", "rdp.password", "rdp.tsgPassword", "zvp.password" };

bool isSecretKey(const std::string& key)
{
    for (const char* secret : kSecretKeys) {
        if (key == secret)
            return true;
    }
    return false;
}

// The credential keys of a computer of that connection type, in order.
std::vector<const char*> credentialKeys(const NString* type)
{
    // The list serves two purposes: credentialFields shows these keys except the secret ones, and
    // replaceCredentials overwrites all of them. A key added here is therefore also cleared by a
    // credentials PUT that leaves it out. An SSH entry gets just the two tunnel keys, both secret,
    // so its credentials read as an empty object.
    std::vector<const char*> keys = { "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase" };
    if (is(type, "connectionTypeRDP"))
        keys.insert(keys.end(),
            { "rdp.domain", "rdp.username", "rdp.password", "rdp.tsgUsername", "rdp.tsgPassword", "rdp.tsgDomain" });
    else if (is(type, "connectionTypeVNC"))
        keys.insert(keys.end(),
            { "vncPassword", "apple.username", "apple.password", "ultra.username", "ultra.password", "plain.username",
                "plain.password" });
    else if (is(type, "connectionTypeZVP"))
        keys.insert(keys.end(), { "zvp.username", "zvp.password" });
    return keys;
}

// The answer to a creation or a save. A null uid is replaced by a constant text, so the "uid"
// member is present in either case. The const_cast is needed because the dictionary takes
// non-const objects; the text is not changed here.
NSmartPtr<NMutableDictionary> uidAnswer(const NString* uid)
{
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(uid != nullptr ? const_cast<NString*>(uid) : NSTR(""), NSTR("uid"));
    return answer;
}

// Null adds nothing, so a page cell for a missing name or uid stays empty and the table keeps its
// shape.
void append(std::string& out, const NString* value)
{
    if (value != nullptr)
        out += value->stdString();
}

// A key the source lacks is left out of the result, not written as null. The lists built with this
// function show only the keys they name, so a value stored under another key does not reach the
// caller.
void copyKey(NMutableDictionary* out, const NDictionary* from, const char* fromKey, const char* toKey)
{
    if (NSmartPtr<NObject> value = from->objectForKey(NString::stringWithUTF8String(fromKey)))
        out->setObject(value, NString::stringWithUTF8String(toKey));
}

// The body's keys without "uid": the path names the item, and a uid in the body would move it.
NSmartPtr<NMutableDictionary> withoutUid(const NDictionary* body)
{
    // Works on a copy, since the caller still holds the body and may read it again.
    NSmartPtr<NMutableDictionary> copy = nMake<NMutableDictionary>(body);
    copy->removeObjectForKey(NSTR("uid"));
    return copy;
}

// Declared ahead because validationFailure, just below, ends in it while the definition stands
// after mistypedFields.
NSmartPtr<NHTTPResponse> fieldsNotValidated(NArray* fields);

// Turns the model's own validation errors into the same 400 answer that mistyped values get, so a
// caller parses one shape: an "error" text and a list of "fields" with key, message and detail.
NSmartPtr<NHTTPResponse> validationFailure(const NArray* errors)
{
    NSmartPtr<NMutableArray> fields = NMutableArray::array();
    for (uint64_t i = 0; i < errors->count(); ++i) {
        auto* error = queryInterfaceAs<ZVSettingsModelValidateError>(errors->rawObjectAtIndex(i));
        if (error == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> field = NMutableDictionary::dictionary();
        field->setObject(error->key() != nullptr ? error->key() : NSTR(""), NSTR("key"));
        field->setObject(error->error() != nullptr ? error->error() : NSTR(""), NSTR("message"));
        // "message" carries the error's key for programs, "detail" the title looked up for it for
        // people. A key without a title falls back to a constant text, so all three members are
        // present in each field.
        NSmartPtr<NString> detail = ZVKeyStrings::titleForKey(error->error());
        field->setObject(detail != nullptr ? detail.get() : NSTR(""), NSTR("detail"));
        fields->addObject(field);
    }
    return fieldsNotValidated(fields);
}

// The keys listed here are held to 1 to 65535 by mistyped and reported as "errorServerPort". A
// port key missing from the list would be checked only as a 32-bit whole number, so 70000 would
// pass.
bool isPortKey(const NString* key)
{
    for (const char* name :
        { "port", "rdp.port", "zvp.port", "ard.port", "agent.port", "ssh.tunnelPort", "rdp.tsgPort" }) {
        if (is(key, name))
            return true;
    }
    return false;
}

bool isWholeNumber(const NNumber* number)
{
    // A JSON true is a number object too, and would otherwise pass as 1.
    if (number == nullptr || number->numberKind() == kNNumberBool)
        return false;
    if (!number->isFloatingPoint())
        return true;
    const double value = number->doubleValue();
    // 5900.0 passes and 5901.7 does not. The finite test is needed beside the floor test because
    // infinity equals its own floor.
    return std::isfinite(value) && value == std::floor(value);
}

// The six bytes of a hardware address in the text the representation shows ("00:1a:2b:3c:4d:5e"), or null.
NSmartPtr<NData> macAddressBytes(const NObject* value)
{
    auto* text = queryInterfaceAs<NString>(value);
    const std::string digits = text != nullptr ? text->stdString() : "";
    // Six pairs of digits and five colons make 17 characters; any other length is refused here, so
    // the indexing below stays inside the text.
    if (digits.size() != 17)
        return nullptr;
    uint8_t bytes[6];
    for (size_t i = 0; i < 6; ++i) {
        // Byte i starts at character i * 3: in "00:1a:2b:3c:4d:5e" byte 2 is read from characters
        // 6 and 7, "2b", with its colon at 8. The last byte has no colon after it, hence the i < 5
        // test.
        const char high = digits[i * 3], low = digits[i * 3 + 1];
        if (!std::isxdigit((unsigned char)high) || !std::isxdigit((unsigned char)low)
            || (i < 5 && digits[i * 3 + 2] != ':'))
            return nullptr;
        // stoi throws on text without digits, and both characters were checked just above, so it
        // cannot throw here. Upper-case digits are taken as well.
        bytes[i] = uint8_t(std::stoi(digits.substr(i * 3, 2), nullptr, 16));
    }
    return NData::dataWithBytes(bytes, sizeof bytes);
}

// What is wrong with the value for the key's editor, or null when it fits: the entry would keep any value as
// given, and a port of "abc" or 5901.7 only showed later as a refused connection. Keys without an editor, and
// editors whose values are not of one plain kind, are taken as they are.
const char* mistyped(const NDictionary* item, const NString* key, NObject* value)
{
    // Kept as six bytes and shown as their text, which is what a caller gives back.
    if (is(key, "macAddress"))
        return macAddressBytes(value) != nullptr ? nullptr : "six bytes written as 00:1a:2b:3c:4d:5e";
    // A key without an editor item leaves the type null. None of the comparisons below then
    // matches, and the value falls through to the final null, which means accepted.
    NSmartPtr<NString> type = item != nullptr ? item->stringObjectForKey(NSTR("type")) : nullptr;
    auto* number = queryInterfaceAs<NNumber>(value);
    const bool text = queryInterfaceAs<NString>(value) != nullptr;
    if (is(type, "int")) {
        // Refuses text, true and false, fractions and non-finite numbers before any range is
        // looked at. "5900" in quotes is text and is refused as well.
        if (!isWholeNumber(number))
            return "a whole number";
        // Compared before any conversion, which a number beyond 64 bits would not survive.
        const bool beyond = number->isFloatingPoint()
            ? number->doubleValue() < double(INT32_MIN) || number->doubleValue() > double(INT32_MAX)
            : (number->numberKind() == kNNumberUInt64 && number->unsignedInt64Value() > uint64_t(INT64_MAX));
        // Catches what the conversion below could not represent: a floating value such as 1e30, or
        // an unsigned one above the signed 64-bit maximum. An integer like 3000000000 fits 64
        // bits, gets past this and is caught by the 32-bit test further down.
        if (beyond)
            return isPortKey(key) ? "a port from 1 to 65535" : "a whole number within range";
        // Exact by now: a floating value is whole and within 32 bits, an unsigned one within the
        // signed 64-bit range.
        const int64_t whole = number->isFloatingPoint() ? int64_t(number->doubleValue()) : number->int64Value();
        // Tested before the general range so that a port gets the more useful message: 0, -1 and
        // 70000 all answer "a port from 1 to 65535".
        if (isPortKey(key) && (whole < 1 || whole > 65535))
            return "a port from 1 to 65535";
        if (whole < INT32_MIN || whole > INT32_MAX)
            return "a whole number within range";
        return nullptr;
    }
    if (is(type, "string") || is(type, "password"))
        return text ? nullptr : "text";
    if (is(type, "bool")) {
        // Stored files and older callers give 0 and 1 for a switch as well.
        const bool zeroOrOne = isWholeNumber(number) && (number->doubleValue() == 0 || number->doubleValue() == 1);
        // Accepts true, false, 0, 1 and also 1.0; the number 2 and the text "true" are refused.
        return number != nullptr && (number->numberKind() == kNNumberBool || zeroOrOne) ? nullptr : "true or false";
    }
    if (is(type, "range")) {
        // Either bound may be missing, which leaves that side open. Fractions are allowed: with
        // bounds 0 and 1 the value 0.5 fits.
        NSmartPtr<NNumber> low = item->numberObjectForKey(NSTR("minValue"));
        NSmartPtr<NNumber> high = item->numberObjectForKey(NSTR("maxValue"));
        // The finite test must stay, because NaN compares false with both bounds and would
        // otherwise count as inside the range.
        if (number == nullptr || number->numberKind() == kNNumberBool || !std::isfinite(number->doubleValue())
            || (low != nullptr && number->doubleValue() < low->doubleValue())
            || (high != nullptr && number->doubleValue() > high->doubleValue()))
            return "a number within the editor's range";
        return nullptr;
    }
    if (is(type, "select")) {
        // Judges the value's kind by the first listed value: a list of texts wants text, a list of
        // numbers a whole number. With an empty or missing list no demand is made.
        NSmartPtr<NArray> values = item->objectForKeyAs<NArray>(NSTR("values"));
        NObject* first = values != nullptr && values->count() > 0 ? values->rawObjectAtIndex(0) : nullptr;
        if (queryInterfaceAs<NString>(first) != nullptr && !text)
            return "one of the listed texts";
        if (queryInterfaceAs<NNumber>(first) != nullptr && !isWholeNumber(number))
            return "one of the listed numbers";
    }
    return nullptr;
}

// The body's keys whose values do not fit their editors, as the validation's field list shows them;
// "port" is looked at as the entry's own port key, which it stands for.
NSmartPtr<NMutableArray> mistypedFields(const ZVCommonSettings* entry, const NDictionary* body, const char* ownPortKey)
{
    NSmartPtr<NMutableArray> fields = NMutableArray::array();
    NSmartPtr<NMutableArray> keys = body->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        NSmartPtr<NObject> value = key != nullptr ? body->objectForKey(key) : nullptr;
        // JSON null is no mistake of type: applyAndSave takes it as the request to clear the key.
        if (value == nullptr || queryInterfaceAs<NNull>(value.get()) != nullptr)
            continue;
        // For an RDP entry "port" is measured against the editor of "rdp.port", the key it will be
        // stored under. With a null ownPortKey each key is looked up as it stands.
        NSmartPtr<NString> editorKey = ownPortKey != nullptr && is(key, "port")
            ? NString::stringWithUTF8String(ownPortKey)
            : NSmartPtr<NString>(key);
        const char* expected = mistyped(entry->itemForKey(editorKey).get(), editorKey, value);
        if (expected == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> field = NMutableDictionary::dictionary();
        // Reports the key as the caller wrote it, not the editor key, so that someone who sent
        // "port" does not read of "rdp.port".
        field->setObject(key, NSTR("key"));
        field->setObject(isPortKey(editorKey) ? NSTR("errorServerPort") : NSTR("errorValueType"), NSTR("message"));
        // A body of {"port": 70000} gives the detail "'port' must be a port from 1 to 65535". The
        // wording returned by mistyped has to fit after "must be".
        field->setObject(NString::stringWithCFormat("'%N' must be %s", key, expected), NSTR("detail"));
        fields->addObject(field);
    }
    return fields;
}

// Shared by the type check before any change and the model's validation after it. The status is
// set on the finished response, since jsonResponse takes no status.
NSmartPtr<NHTTPResponse> fieldsNotValidated(NArray* fields)
{
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NSTR("Fields not validated"), NSTR("error"));
    answer->setObject(fields, NSTR("fields"));
    NSmartPtr<NHTTPResponse> response = WDispatcher::jsonResponse(answer);
    response->setStatusCode(400);
    return response;
}

} // namespace

// The value as a JSON reader takes it: text, finite numbers and null as they are, arrays and dictionaries
// (names text, or whole numbers as their text) without the members that have no JSON form; null when
// nothing of it has one. A stored entry may keep other kinds (bytes, dates).
NSmartPtr<NObject> WDispatcher::jsonForm(NObject* value, uint32_t depth)
{
    // A null pointer means "no JSON form" and makes the enclosing container drop the member; the
    // NNull object is a real JSON null and is kept. The depth limit also ends the recursion for a
    // container that holds itself.
    if (value == nullptr || depth > NJSON::kMaxDepth)
        return nullptr;
    if (queryInterfaceAs<NNull>(value) != nullptr || queryInterfaceAs<NString>(value) != nullptr)
        return value;
    // JSON has no way to write NaN or infinity, so such a number counts as having no form.
    // Integers need no test.
    if (auto* number = queryInterfaceAs<NNumber>(value))
        return !number->isFloatingPoint() || std::isfinite(number->doubleValue()) ? value : nullptr;
    if (auto* array = queryInterfaceAs<NArray>(value)) {
        // Dropped elements are not replaced by null, so the later ones move up: [1, bytes, 3]
        // becomes [1, 3]. The result is a new array and the stored one is left as it was.
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i) {
            if (NSmartPtr<NObject> member = jsonForm(array->rawObjectAtIndex(i), depth + 1))
                out->addObject(member);
        }
        return out;
    }
    if (auto* dictionary = queryInterfaceAs<NDictionary>(value)) {
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            // JSON names are text; the foundation's writer puts any other key in its own form (a bare
            // number), which no JSON reader takes. A whole number stands as its decimal text.
            NSmartPtr<NString> name = queryInterfaceAs<NString>(key);
            // Unsigned keys are printed through the unsigned getter because one above the signed
            // 64-bit maximum would otherwise come out negative. Bool and fractional keys get no
            // name.
            auto* number = queryInterfaceAs<NNumber>(key);
            if (name == nullptr && number != nullptr && number->numberKind() != kNNumberBool
                && !number->isFloatingPoint())
                name = NString::stringWithStdString(
                    number->numberKind() == kNNumberUInt32 || number->numberKind() == kNNumberUInt64
                        ? std::to_string(number->unsignedInt64Value())
                        : std::to_string(number->int64Value()));
            // A key that is neither text nor a whole number has no JSON name, so its value goes
            // with it.
            if (name == nullptr)
                continue;
            if (NSmartPtr<NObject> member = jsonForm(dictionary->objectForKey(key), depth + 1))
                out->setObject(member, name);
        }
        return out;
    }
    return nullptr;
}

// Representations.

NSmartPtr<NMutableDictionary> WDispatcher::settingsRepresentation(ZVCommonSettings* settings, bool subsetting)
{
    // The removals below work on a new dictionary, so the entry keeps its secrets and its identity
    // keys.
    NSmartPtr<NMutableDictionary> values = nMake<NMutableDictionary>(settings->storedValues().get());
    for (const char* key : { "ssh.tunnelNeedStoreAuth", "rdp.certStore", "serverUid", "agent.machineUID", "uid" })
        values->removeObjectForKey(NString::stringWithUTF8String(key));
    // The fixed list applies to every kind of entry; the entry's own secretKeys() are removed
    // after it for computers. Both passes must come before any return, or the shorter subsetting
    // form would carry passwords.
    for (const char* key : kSecretKeys)
        values->removeObjectForKey(NString::stringWithUTF8String(key));
    // Whatever else the kind keeps in the keychain stays out too.
    if (auto* computer = queryInterfaceAs<RFBServerSettings>(settings)) {
        NSmartPtr<NArray> secrets = computer->secretKeys();
        for (uint64_t i = 0; secrets != nullptr && i < secrets->count(); ++i)
            values->removeObjectForKey(secrets->rawObjectAtIndex(i));
    }
    // Held here before its removal, because the protocol name at the end is worked out from it.
    // The smart pointer keeps the value alive once the dictionary has let go of it.
    NSmartPtr<NObject> type = values->objectForKey(NSTR("connectionType"));
    values->removeObjectForKey(NSTR("connectionType"));
    if (subsetting) {
        // In the subsetting form the address, ports, name and hardware address are left out. The
        // return also skips the hardware address and protocol steps, so this form has no
        // "protocol" member; the token in the request path says which one it is.
        for (const char* key :
            { "address", "agent.useAgentKind", "macAddress", "port", "rdp.port", "zvp.port", "name" })
            values->removeObjectForKey(NString::stringWithUTF8String(key));
        return values;
    }
    if (NSmartPtr<NObject> mac = values->objectForKey(NSTR("macAddress"))) {
        auto* bytes = queryInterfaceAs<NData>(mac.get());
        // Six stored bytes become the lower-case text that macAddressBytes reads back, so a caller
        // may return what it was given. A value that is not a byte block is left as it is.
        if (bytes != nullptr && bytes->length() == 6) {
            const uint8_t* b = static_cast<const uint8_t*>(bytes->bytes());
            values->setObject(
                NString::stringWithCFormat("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]),
                NSTR("macAddress"));
        } else if (bytes != nullptr) {
            // Not a hardware address: nothing a caller could use.
            values->removeObjectForKey(NSTR("macAddress"));
        }
    }
    // A type without a row in the table leaves "protocol" out altogether, whereas the group and
    // connection lists show it as null.
    if (const Protocol* protocol = protocolOfType(queryInterfaceAs<NString>(type.get())))
        values->setObject(NString::stringWithUTF8String(protocol->apiName), NSTR("protocol"));
    return values;
}

// Lists what a credentials request may show: user names and domains that have a value. Secret keys
// are skipped before their value is read, so the answer does not even tell whether a password is
// stored.
NSmartPtr<NMutableDictionary> WDispatcher::credentialFields(RFBServerSettings* settings)
{
    NSmartPtr<NMutableDictionary> fields = NMutableDictionary::dictionary();
    for (const char* key : credentialKeys(settings->connectionType())) {
        if (isSecretKey(key))
            continue;
        NSmartPtr<NString> name = NString::stringWithUTF8String(key);
        NSmartPtr<NObject> value = settings->valueForKey(name);
        if (value != nullptr && queryInterfaceAs<NNull>(value.get()) == nullptr)
            fields->setObject(value, name);
    }
    return fields;
}

NSmartPtr<NMutableArray> WDispatcher::connectionList(ZVCloudSettings* cloud)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    NMutableArray* connections = cloud->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(i));
        if (connection == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        item->setObject(apiProtocolName(connection->connectionType()), NSTR("protocol"));
        const Protocol* protocol = protocolOfType(connection->connectionType());
        // A port is named only when it says something: RDP on 3389 gives just {"protocol": "rdp"},
        // on 3390 it adds "port": 3390. For an unknown protocol there is no default to compare
        // with, so a port of 1 or more is shown. Zero or less counts as not set.
        if (connection->port() >= 1 && (protocol == nullptr || connection->port() != protocol->defaultPort))
            item->setObject(NNumber::numberWithInt64(connection->port()), NSTR("port"));
        list->addObject(item);
    }
    return list;
}

NSmartPtr<NMutableArray> WDispatcher::actionList(const NString* serverUid, bool withProtocol)
{
    MZVServerActions* actions = serverActions();
    NSmartPtr<NArray> offered = actions != nullptr
        ? actions->actionsForServers(NArray::arrayWithObject(const_cast<NString*>(serverUid)))
        : nullptr;
    // Null stands for both "no action provider" and "nothing offered", and the callers turn it
    // into an error. A list that is empty because none of the offered actions has an API name is
    // returned as an empty list instead.
    if (offered == nullptr || offered->count() == 0)
        return nullptr;
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (uint64_t i = 0; i < offered->count(); ++i) {
        auto* action = queryInterfaceAs<NDictionary>(offered->rawObjectAtIndex(i));
        NSmartPtr<NString> id = action != nullptr ? action->stringObjectForKey(NSTR("id")) : nullptr;
        // m_actionNames maps the internal id to the name the API uses. Actions without an entry
        // there are left out, since handleAction could not find them by name either.
        NSmartPtr<NString> name = id != nullptr ? m_actionNames->stringObjectForKey(id) : nullptr;
        if (name == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        item->setObject(name, NSTR("type"));
        NSmartPtr<NDictionary> parameters = action->objectForKeyAs<NDictionary>(NSTR("parameters"));
        NSmartPtr<NString> target = parameters != nullptr ? parameters->stringObjectForKey(NSTR("serverUID")) : nullptr;
        if (withProtocol && target != nullptr) {
            // The target text holds machine id, kind and an optional port, separated by spaces:
            // "M1 RDP 3390" gives protocol "rdp" and port "3390", the latter as text. "M1 VNC"
            // gives no port. The count tests guard the component() calls, whose results are used
            // at once.
            NSmartPtr<NMutableArray> parts = target->componentsSeparatedByString(NSTR(" "));
            if (parts->count() >= 2)
                item->setObject(component(parts, 1)->lowercaseString(), NSTR("protocol"));
            if (parts->count() == 3)
                item->setObject(component(parts, 2), NSTR("port"));
        }
        list->addObject(item);
    }
    return list;
}

// Builds the stored uid from the path form: for machine "M1" the token "vnc" becomes "M1 VNC" and
// "rdp_3390" becomes "M1 RDP 3390". The split is at the first underscore and what follows is kept
// unchanged. The token must not be null; callers get here only once their one-segment case has
// returned.
NSmartPtr<NString> WDispatcher::subsettingUidOfToken(const NString* machineId, const NString* token)
{
    const std::string value = token->stdString();
    const size_t underscore = value.find('_');
    std::string uid = machineId->stdString() + " ";
    if (underscore == std::string::npos) {
        append(uid, token->uppercaseString());
    } else {
        append(uid, NString::stringWithStdString(value.substr(0, underscore))->uppercaseString());
        uid.append(" ").append(value.substr(underscore + 1));
    }
    return NString::stringWithStdString(uid);
}

// Fills the JSON list and the HTML table in the same pass and picks one at the end, so a change to
// what is shown usually has to be made in both. Stored text goes into the page through htmlEscaped
// only.
NSmartPtr<NHTTPResponse> WDispatcher::groupContent(NArray* servers, bool html, bool nearby)
{
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    std::string page = "<html><body><table border=\"1\"><tr><td>type</td><td>name</td><td>connection</td>"
                       "<td>protocol</td><td>actions</td></tr>";
    for (uint64_t i = 0; i < servers->count(); ++i) {
        NSmartPtr<ZVCommonSettings> entry = queryInterfaceAs<ZVCommonSettings>(servers->rawObjectAtIndex(i));
        if (entry == nullptr)
            continue;
        // A nearby computer that is stored shows as its stored entry.
        if (auto* found = nearby ? queryInterfaceAs<RFBServerSettings>(entry.get()) : nullptr) {
            if (NSmartPtr<RFBServerSettings> stored = m_serverList->storedServerByUid(found->serverUid()))
                entry = stored;
        }
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        item->setObject(entry->name() != nullptr ? entry->name().get() : NSTR(""), NSTR("name"));
        // A cloud computer is identified by "computer_id" and lists its connections; any other
        // entry has "uid" and a single protocol.
        if (auto* cloud = queryInterfaceAs<ZVCloudSettings>(entry.get())) {
            item->setObject(NSTR("cloud"), NSTR("type"));
            if (NSmartPtr<NString> machine = cloud->agentMachineUID())
                item->setObject(machine, NSTR("computer_id"));
            NSmartPtr<NMutableArray> connections = connectionList(cloud);
            item->setObject(connections, NSTR("connections"));
            page += "<tr><td>cloud</td><td>";
            append(page, htmlEscaped(cloud->name()));
            page += "</td><td>";
            append(page, htmlEscaped(cloud->agentMachineUID()));
            page += "</td><td>";
            NMutableArray* list = cloud->connections();
            for (uint64_t c = 0; c < list->count(); ++c) {
                auto* connection = queryInterfaceAs<ZVServerInfoConnection>(list->rawObjectAtIndex(c));
                if (connection == nullptr)
                    continue;
                if (const Protocol* protocol = protocolOfType(connection->connectionType()))
                    page += protocol->apiName;
                // The page shows every set port, the default one included, directly behind the
                // name, as in "rdp3389 ". The JSON form from connectionList leaves the default
                // port out.
                if (connection->port() >= 1)
                    page += std::to_string(connection->port());
                page += " ";
            }
            page += "</td><td><a href=\"/actions/\">actions</a></td></tr>";
        } else {
            if (NSmartPtr<NString> uid = entry->serverUid())
                item->setObject(uid, NSTR("uid"));
            item->setObject(NSTR("connection"), NSTR("type"));
            auto* computer = queryInterfaceAs<RFBServerSettings>(entry.get());
            // An entry that is not a computer has a null type here, which gives JSON null for
            // "protocol" and an empty cell in the table.
            NSmartPtr<NString> type = computer != nullptr ? computer->connectionType() : nullptr;
            NSmartPtr<NObject> protocol = apiProtocolName(type);
            item->setObject(protocol, NSTR("protocol"));
            page += "<tr><td>connection</td><td>";
            append(page, htmlEscaped(entry->name()));
            page += "</td><td>";
            append(page, htmlEscaped(entry->serverUid()));
            page += "</td><td>";
            append(page, queryInterfaceAs<NString>(protocol.get()));
            page += "</td></tr>";
        }
        items->addObject(item);
    }
    page += "</table></body></html>";
    if (html)
        return NHTTPResponse::responseWithText(NString::stringWithStdString(page));
    return jsonResponse(items);
}

// GET.

NSmartPtr<NHTTPResponse> WDispatcher::handleGet(const NString* resource, NArray* subpath, bool html)
{
    // Held until the answer is built, because the group cache and the action names are members
    // shared by the handlers. The mutex is recursive, so a call from here that takes it again on
    // this thread does not block.
    NRecursiveLock lock(m_mutex);
    if (is(resource, "groups")) {
        NSmartPtr<NArray> groups = m_serverList->storedGroups();
        if (!html)
            return jsonResponse(groups);
        std::string page = "<html><body><table border=\"1\"><tr><td>UID</td><td>NAME</td><td>Sample</td></tr>";
        for (uint64_t i = 0; i < groups->count(); ++i) {
            auto* group = queryInterfaceAs<NDictionary>(groups->rawObjectAtIndex(i));
            NSmartPtr<NString> uid = group->stringObjectForKey(NSTR("uid"));
            // The uid is needed in two forms: percent-encoded inside the link address and
            // HTML-escaped in the visible text. Neither can stand in for the other, since a slash
            // would split the path and a "<" would open a tag.
            NSmartPtr<NString> escapedUid = htmlEscaped(uid);
            page += "<tr><td>";
            append(page, escapedUid);
            page += "</td><td>";
            append(page, htmlEscaped(group->stringObjectForKey(NSTR("name"))));
            page += "</td><td><a href=\"/group/";
            append(page, percentEncoded(uid));
            page += "/?output=html\">GET /group/";
            append(page, escapedUid);
            page += "</a></td></tr>";
        }
        page += "</table></body></html>";
        return NHTTPResponse::responseWithText(NString::stringWithStdString(page));
    }
    if (is(resource, "group")) {
        NString* uid = component(subpath, 0);
        if (uid == nullptr)
            return NHTTPResponse::responseWithText(NSTR("missing group UID"));
        // JSON and HTML of one group are cached apart, as "G1\njson" and "G1\nhtml" for uid "G1".
        const std::string key = uid->stdString() + (html ? "\nhtml" : "\njson");
        // Read before the content is built. Should the list change during the build, the entry is
        // stored with the older count and the next request builds it again; read afterwards, the
        // count could mark old content as current.
        const uint64_t changes = m_serverList->changeCount();
        auto cached = m_groupCache.find(key);
        // An entry with another count is left in place and overwritten after the rebuild. Content
        // is reused on an equal count only, so any change to the list's count outdates all cached
        // groups at once.
        if (cached != m_groupCache.end() && cached->second.changeCount == changes) {
            if (html)
                return NHTTPResponse::responseWithText(cached->second.html);
            return NHTTPResponse::responseWithData(cached->second.json, NSTR("application/json"), 200);
        }
        NSmartPtr<NArray> servers = m_serverList->serversOfGroup(uid);
        // The nearby uid is tried only after the lookup of a stored group has failed.
        const bool nearby = servers == nullptr && uid->isEqual(MZVServerListModel::nearbyUid());
        if (nearby)
            servers = m_serverList->nearbyServers();
        if (servers == nullptr)
            return errorResponse("Group not found", 404);
        NSmartPtr<NHTTPResponse> response = groupContent(servers, html, nearby);
        // The nearby list changes with every scan, without the list's count: never kept.
        if (!nearby && response->statusCode() == 200) {
            // Bounds the memory simply: the whole cache is dropped once it holds more than 64
            // entries, so it never exceeds 65. What is lost is rebuilt on the next request.
            if (m_groupCache.size() > 64)
                m_groupCache.clear();
            CachedContent& entry = m_groupCache[key];
            entry.changeCount = changes;
            entry.json = html ? nullptr : response->dataBody();
            entry.html = html ? NSmartPtr<NString>(response->textBody()) : nullptr;
            // A response without a body of the wanted form must not stay in the cache, or the next
            // hit would build its answer from a null pointer. The reference above is not used
            // after the erase.
            if ((html && entry.html == nullptr) || (!html && entry.json == nullptr))
                m_groupCache.erase(key);
        }
        return response;
    }
    if (is(resource, "nearby")) {
        if (subpath->count() > 0)
            return NHTTPResponse::responseWithText(NSTR("bad path"));
        NSmartPtr<NArray> servers = m_serverList->nearbyServers();
        if (servers == nullptr)
            return errorResponse("Nearby is not found", 404);
        return groupContent(servers, html, true);
    }
    if (is(resource, "computer"))
        return getComputer(subpath);
    if (is(resource, "connection"))
        return getConnection(subpath);
    // The storage comes and goes with the cloud account; without one these lists are empty.
    ZVServerStorage* storage = m_serverList->storage();
    if (is(resource, "credentials")) {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        NMutableArray* items = storage != nullptr ? storage->commonCredentials() : nullptr;
        for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
            auto* item = queryInterfaceAs<ZVCommonCredential>(items->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
            // Only these four keys are copied out of the stored dictionary, so the password is not
            // part of the answer. A key added here becomes visible to every caller of the API.
            for (const char* key : { "uid", "name", "username", "notes" })
                copyKey(out, item->settingsDictionary(), key, key);
            list->addObject(out);
        }
        return jsonResponse(list);
    }
    if (is(resource, "sshservers")) {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        NMutableArray* items = storage != nullptr ? storage->sshServers() : nullptr;
        for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
            auto* item = queryInterfaceAs<SSHServerSettings>(items->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
            NMutableDictionary* values = item->settingsDictionary();
            // Stored names are translated to the shorter API names, and nothing outside these
            // lines is shown. Passwords, passphrases and key contents must not be added.
            copyKey(out, values, "ssh.tunnelUID", "uid");
            copyKey(out, values, "ssh.tunnelHost", "host");
            copyKey(out, values, "ssh.tunnelPort", "port");
            copyKey(out, values, "ssh.tunnelUsername", "username");
            // Two answers exist: the password or interactive type reads "password", and anything
            // else, a missing type included, reads "public_key".
            out->setObject(is(item->authType(), "ssh.tunnelAuthType.passwordOrInteractive") ? NSTR("password")
                                                                                            : NSTR("public_key"),
                NSTR("auth_type"));
            list->addObject(out);
        }
        return jsonResponse(list);
    }
    if (is(resource, "rdgateways")) {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        NMutableArray* items = storage != nullptr ? storage->rdGateways() : nullptr;
        for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
            auto* item = queryInterfaceAs<RDGServerSettings>(items->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
            NMutableDictionary* values = item->settingsDictionary();
            // The same translation as for SSH servers, again by named keys only; the gateway's
            // password is not among them.
            copyKey(out, values, "rdpTsg.UID", "uid");
            copyKey(out, values, "rdp.tsgHost", "host");
            copyKey(out, values, "rdp.tsgPort", "port");
            copyKey(out, values, "rdp.tsgDomain", "domain");
            copyKey(out, values, "rdp.tsgBypassLocal", "bypass_local");
            copyKey(out, values, "rdp.tsgUseSameCredentials", "use_same_credentials");
            copyKey(out, values, "rdp.tsgUsername", "username");
            list->addObject(out);
        }
        return jsonResponse(list);
    }
    return errorResponse("Unknown method", 501);
}

NSmartPtr<NHTTPResponse> WDispatcher::getComputer(NArray* subpath)
{
    const uint64_t count = subpath->count();
    NString* id = component(subpath, 0);
    NString* second = component(subpath, 1);
    // The accepted paths are id, id/actions, id/connections, id/token and id/token/credentials. A
    // third segment other than "credentials" is refused before anything is looked up.
    if (id == nullptr || count > 3 || (count == 3 && !is(component(subpath, 2), "credentials")))
        return errorResponse("Bad path", 404);
    NSmartPtr<ZVCloudSettings> cloud = m_serverList->cloudServerByMachineUid(id);
    if (cloud == nullptr)
        return errorResponse("Computer not found", 404);
    if (count == 1)
        return jsonResponse(settingsRepresentation(cloud, false));
    if (count == 2 && is(second, "actions")) {
        NSmartPtr<NMutableArray> actions = actionList(NSTR("uid")->stringByAppendingString(id), true);
        if (actions == nullptr)
            return errorResponse("No actions", 400);
        return jsonResponse(actions);
    }
    if (count == 2 && is(second, "connections"))
        return jsonResponse(connectionList(cloud));
    // Whatever second segment has not been handled above is read as a subsetting token such as
    // "rdp_3390". Paths with three segments arrive here too, so the lookup serves both the
    // settings and their credentials.
    NSmartPtr<RFBServerSettings> subsetting = m_serverList->subsettingsForUid(subsettingUidOfToken(id, second));
    if (subsetting == nullptr)
        return errorResponse("Subsettings were not found", 404);
    if (count == 3)
        return jsonResponse(credentialFields(subsetting));
    return jsonResponse(settingsRepresentation(subsetting, true));
}

NSmartPtr<NHTTPResponse> WDispatcher::getConnection(NArray* subpath)
{
    NString* uid = component(subpath, 0);
    if (uid == nullptr)
        return errorResponse("Missing uid", 404);
    // The stored entry is preferred over the one found by scanning, so a computer that is both
    // shows its saved settings. Changing one is possible only for stored entries: putConnection
    // does not look at the nearby list.
    NSmartPtr<RFBServerSettings> entry = m_serverList->storedServerByUid(uid);
    if (entry == nullptr)
        entry = m_serverList->nearbyServerByUid(uid);
    if (entry == nullptr)
        return errorResponse("Connection not found", 404);
    NString* second = component(subpath, 1);
    if (subpath->count() == 1)
        return jsonResponse(settingsRepresentation(entry, false));
    if (is(second, "credentials"))
        return jsonResponse(credentialFields(entry));
    if (is(second, "actions")) {
        NSmartPtr<NMutableArray> actions = actionList(uid, false);
        if (actions == nullptr)
            return errorResponse("Bad connection uid", 404);
        return jsonResponse(actions);
    }
    return errorResponse("Unknown subpath", 404);
}

// PUT.

NSmartPtr<NHTTPResponse> WDispatcher::applyAndSave(ZVCommonSettings* entry, NDictionary* body)
{
    // Every value is checked before the first one is set. No port key is passed, because
    // withOwnPortKey has already moved a connection's "port". The entry must be a new one or a
    // copy: its values are changed before validation and not restored on a refusal, when the
    // caller simply drops it.
    NSmartPtr<NMutableArray> mistypedKeys = mistypedFields(entry, body, nullptr);
    if (mistypedKeys->count() > 0)
        return fieldsNotValidated(mistypedKeys);
    NSmartPtr<NMutableArray> keys = body->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        if (key == nullptr)
            continue;
        NSmartPtr<NObject> value = body->objectForKey(key);
        // JSON null is handed on as a null pointer, which clears the key. The hardware address is
        // turned from text into its six bytes; that cannot fail here, as mistypedFields has
        // already refused anything unreadable.
        if (queryInterfaceAs<NNull>(value.get()) != nullptr)
            value = nullptr;
        else if (is(key, "macAddress"))
            value = macAddressBytes(value);
        entry->setValueForKey(value.get(), key);
    }
    // Runs after all keys are set, so rules that involve several fields see the final state and
    // not the order in which the body listed them.
    NSmartPtr<NMutableArray> errors = entry->validate();
    if (errors != nullptr && errors->count() > 0)
        return validationFailure(errors);
    if (m_serverList->saveServer(entry) < 0)
        return errorResponse("Failed to save", 500);
    return successResponse(uidAnswer(entry->serverUid()));
}

NSmartPtr<NHTTPResponse> WDispatcher::replaceCredentials(RFBServerSettings* entry, NDictionary* body)
{
    // Goes through the credential keys of the type and not through the body, so this replaces the
    // whole set: {"rdp.username": "a"} on an RDP entry also clears its domain, its password and
    // the tunnel and gateway credentials. Body keys outside the set are ignored. Like applyAndSave
    // it changes the entry before saving, so callers pass a copy.
    for (const char* key : credentialKeys(entry->connectionType())) {
        NSmartPtr<NString> name = NString::stringWithUTF8String(key);
        NSmartPtr<NObject> value = body->objectForKey(name);
        entry->setValueForKey(queryInterfaceAs<NNull>(value.get()) != nullptr ? nullptr : value.get(), name);
    }
    if (m_serverList->saveServer(entry) < 0)
        return errorResponse("Failed to save", 500);
    return successResponse(nullptr);
}

NSmartPtr<NHTTPResponse> WDispatcher::handlePut(const NString* resource, NArray* subpath, NObject* parameters)
{
    NRecursiveLock lock(m_mutex);
    // Null when the request has no body or one that is not a dictionary. The computer handler
    // takes the raw parameters and tests them itself, after its path and lookup checks.
    auto* body = queryInterfaceAs<NDictionary>(parameters);
    if (is(resource, "computer"))
        return putComputer(subpath, parameters);
    // The resource is judged before the body, so an unknown path answers 404 even when the body is
    // bad as well.
    if (!is(resource, "group") && !is(resource, "connection") && !is(resource, "credentials")
        && !is(resource, "sshserver") && !is(resource, "rdgateway"))
        return errorResponse("Unknown path for PUT", 404);
    if (body == nullptr)
        return errorResponse("Bad parameters dictionary", 400);
    if (is(resource, "group"))
        return putGroup(subpath, body);
    if (is(resource, "connection"))
        return putConnection(subpath, body);
    return putGatewayItem(resource, subpath, body);
}

NSmartPtr<NHTTPResponse> WDispatcher::putGroup(NArray* subpath, NDictionary* body)
{
    NSmartPtr<NString> name = body->stringObjectForKey(NSTR("name"));
    NString* uid = component(subpath, 0);
    // Without a uid the request creates a group and answers with the new uid; with one it renames
    // that group and answers without data.
    if (uid == nullptr) {
        if (name == nullptr)
            return errorResponse("No new name specified", 400);
        NSmartPtr<NString> created = m_serverList->addGroup(name);
        if (created == nullptr)
            return errorResponse("Failed to save", 500);
        return successResponse(uidAnswer(created));
    }
    // Asked separately so that an unknown group answers 404, while a rename that fails on an
    // existing group answers 500.
    if (!m_serverList->isStoredGroup(uid))
        return errorResponse("No group with this UID", 404);
    if (name == nullptr)
        return errorResponse("No new name specified", 400);
    if (!m_serverList->renameGroup(uid, name))
        return errorResponse("Failed to save", 500);
    return successResponse(nullptr);
}

NSmartPtr<NHTTPResponse> WDispatcher::putComputer(NArray* subpath, NObject* parameters)
{
    const uint64_t count = subpath->count();
    NString* id = component(subpath, 0);
    if (id == nullptr || count > 3 || (count == 3 && !is(component(subpath, 2), "credentials")))
        return errorResponse("Bad path", 404);
    auto* body = queryInterfaceAs<NDictionary>(parameters);
    if (count == 1) {
        NSmartPtr<ZVCloudSettings> cloud = m_serverList->cloudServerByMachineUid(id);
        if (cloud == nullptr)
            return errorResponse("Machine not found", 404);
        if (body == nullptr)
            return errorResponse("Bad parameters dictionary", 400);
        // The list's own object is left alone until the save: a body refused halfway through
        // applyAndSave has then altered just this copy.
        NSmartPtr<ZVCloudSettings> copy = cloud->copy().as<ZVCloudSettings>();
        return applyAndSave(copy, body);
    }
    NString* token = component(subpath, 1);
    // "actions" and "connections" are words of the GET paths and not tokens, so they are kept from
    // the lookup and end in the same 404 as an unknown subsetting.
    NSmartPtr<RFBServerSettings> subsetting = is(token, "actions") || is(token, "connections")
        ? nullptr
        : m_serverList->subsettingsForUid(subsettingUidOfToken(id, token));
    if (subsetting == nullptr)
        return errorResponse("Subsettings not found", 404);
    if (body == nullptr)
        return errorResponse("Bad parameters dictionary", 400);
    NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(subsetting);
    // Here count is 2 or 3, and the third segment was checked at the top to be "credentials".
    if (count == 3)
        return replaceCredentials(copy, body);
    return applyAndSave(copy, body);
}

// "port" is the API's word for a computer's port whatever its protocol, as the VNC entry stores it: an RDP or
// own-protocol entry keeps its port under a key of its own, and would otherwise keep "port" as a key it never
// reads and dial its default port. The body with "port" under the entry's own key; null with the refusal when the
// body gives both keys different values.
NSmartPtr<NDictionary> WDispatcher::withOwnPortKey(
    const RFBServerSettings* entry, NDictionary* body, NSmartPtr<NHTTPResponse>& refusal)
{
    const char* own = portKeyOf(entry->connectionType().get());
    // Done on the body as it was sent, before the key is moved, so that a refusal names "port" if
    // that is what the caller wrote.
    NSmartPtr<NMutableArray> mistypedKeys = mistypedFields(entry, body, own);
    if (mistypedKeys->count() > 0) {
        refusal = fieldsNotValidated(mistypedKeys);
        return nullptr;
    }
    NSmartPtr<NObject> port = body->objectForKey(NSTR("port"));
    // Nothing to move: the type keeps its port under "port", or the body gives none. The caller's
    // own body is returned, not a copy.
    if (own == nullptr || port == nullptr)
        return body;
    NSmartPtr<NString> key = NString::stringWithUTF8String(own);
    NSmartPtr<NObject> given = body->objectForKey(key);
    // Giving both keys is allowed when they agree. With "port" 3390 and "rdp.port" 3391 there is
    // no telling which one is meant, so the request is refused.
    if (given != nullptr && !given->isEqual(port)) {
        refusal = errorResponse(("Fields 'port' and '" + std::string(own) + "' disagree").c_str(), 400);
        return nullptr;
    }
    // {"port": 3390} for an RDP entry becomes {"rdp.port": 3390}. A JSON null is moved in the same
    // way and then clears the entry's own key.
    NSmartPtr<NMutableDictionary> moved = nMake<NMutableDictionary>(body);
    moved->removeObjectForKey(NSTR("port"));
    moved->setObject(port, key);
    return moved;
}

NSmartPtr<NHTTPResponse> WDispatcher::putConnection(NArray* subpath, NDictionary* body)
{
    NString* uid = component(subpath, 0);
    // No uid means a new connection. The required fields are checked one at a time, so the answer
    // names the first one missing; a value that is not text counts as missing.
    if (uid == nullptr) {
        NSmartPtr<NString> protocolName = body->stringObjectForKey(NSTR("protocol"));
        if (protocolName == nullptr)
            return errorResponse("Field 'protocol' is required", 400);
        NSmartPtr<NString> name = body->stringObjectForKey(NSTR("name"));
        if (name == nullptr)
            return errorResponse("Field 'name' is required", 400);
        NSmartPtr<NString> address = body->stringObjectForKey(NSTR("address"));
        if (address == nullptr)
            return errorResponse("Field 'address' is required", 400);
        const Protocol* protocol = nullptr;
        for (const Protocol& candidate : kProtocols) {
            // The comparison is exact, so "RDP" in capitals is refused as invalid.
            if (is(protocolName, candidate.apiName))
                protocol = &candidate;
        }
        if (protocol == nullptr)
            return errorResponse("Field 'protocol' is invalid", 400);
        NSmartPtr<RFBServerSettings> entry = RFBServerSettings::createForConnectionType(
            NString::stringWithUTF8String(protocol->connectionType), name, address, m_serverList->keychain());
        if (entry == nullptr)
            return errorResponse("Field 'protocol' is invalid", 400);
        // A new entry needs its uid before the save, since the answer of applyAndSave is how the
        // caller learns to address it.
        if (entry->serverUid() == nullptr)
            entry->generateServerUid();
        NSmartPtr<NHTTPResponse> refusal;
        NSmartPtr<NDictionary> settings = withOwnPortKey(entry, body, refusal);
        // withOwnPortKey returns null exactly when it has filled in the refusal, so one of the two
        // is there to return.
        return settings != nullptr ? applyAndSave(entry, settings) : refusal;
    }
    const uint64_t count = subpath->count();
    // The check is for the key's presence, so even the unchanged protocol is refused. A caller
    // that sends back what GET returned has to take "protocol" out first. For a credentials path
    // the key does not matter, as replaceCredentials ignores it.
    if (count == 1 && body->objectForKey(NSTR("protocol")) != nullptr)
        return errorResponse("Connection protocol cannot be modified", 400);
    if (count > 2 || (count == 2 && !is(component(subpath, 1), "credentials")))
        return errorResponse("Unknown subpath", 404);
    NSmartPtr<RFBServerSettings> stored = m_serverList->storedServerByUid(uid);
    if (stored == nullptr)
        return errorResponse("Connection not found", 404);
    NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(stored);
    if (count == 2)
        return replaceCredentials(copy, body);
    NSmartPtr<NHTTPResponse> refusal;
    NSmartPtr<NDictionary> settings = withOwnPortKey(copy, body, refusal);
    return settings != nullptr ? applyAndSave(copy, settings) : refusal;
}

NSmartPtr<NHTTPResponse> WDispatcher::putGatewayItem(const NString* resource, NArray* subpath, NDictionary* body)
{
    NString* uid = component(subpath, 0);
    ZVServerStorage* storage = m_serverList->storage();
    // Without a storage there is nowhere to look an item up or keep it, so creating and changing
    // are both refused here.
    if (storage == nullptr)
        return errorResponse("Failed to save", 500);
    if (is(resource, "credentials")) {
        NSmartPtr<ZVCommonCredential> item;
        if (uid == nullptr) {
            item = nMake<ZVCommonCredential>(m_serverList->keychain());
        } else {
            item = storage->commonCredentialByUid(uid, true);
            if (item == nullptr)
                return errorResponse("No credentials with this UID", 404);
        }
        // For an existing item the body goes in without its uid, for a new one as it is. The
        // temporary dictionary lives until the end of the full expression, so the raw pointer is
        // valid throughout the import.
        if (item->importDictionary(uid != nullptr ? withoutUid(body).get() : body) < 0)
            return errorResponse("Failure on credential import", 400);
        if (m_serverList->saveCommonCredential(item) < 0)
            return errorResponse("Failed to save", 500);
        // Only a creation tells the uid; on a change the caller already has it from the path.
        return successResponse(uid == nullptr ? uidAnswer(item->uid()).get() : nullptr);
    }
    // entry owns the item while gateway is a plain pointer to the same object, used for import,
    // export and uid. entry must therefore stay in scope for as long as gateway is used.
    NSmartPtr<ZVKeychainEntry> entry;
    ZVGatewaySettings* gateway = nullptr;
    const bool ssh = is(resource, "sshserver");
    if (uid == nullptr) {
        if (ssh) {
            auto item = nMake<SSHServerSettings>(m_serverList->keychain());
            gateway = item.get();
            entry = item;
        } else {
            auto item = nMake<RDGServerSettings>(m_serverList->keychain());
            gateway = item.get();
            entry = item;
        }
    } else {
        if (ssh) {
            NSmartPtr<SSHServerSettings> item = storage->sshServerByUid(uid, true);
            gateway = item.get();
            entry = item;
        } else {
            NSmartPtr<RDGServerSettings> item = storage->rdGatewayByUid(uid, true);
            gateway = item.get();
            entry = item;
        }
        // A failed lookup leaves gateway null as well, so this test has to come before its first
        // use below.
        if (entry == nullptr)
            return errorResponse("No sshserver/rdgateway with this UID", 404);
    }
    NSmartPtr<NMutableDictionary> values = nMake<NMutableDictionary>(body);
    if (uid != nullptr) {
        // A key the body leaves out keeps the stored value, whatever the item's own import does with it.
        values = gateway->exportDictionary();
        NSmartPtr<NMutableDictionary> changes = withoutUid(body);
        NSmartPtr<NMutableArray> keys = changes->allKeys();
        // Lays the body over the exported values: if the export holds a=1 and b=2 and the body
        // gives b=3, the import receives a=1 and b=3.
        for (uint64_t i = 0; i < keys->count(); ++i)
            values->setObject(changes->objectForKey(keys->rawObjectAtIndex(i)), keys->rawObjectAtIndex(i));
    }
    // Tested on the merged values and before the import, so a private key of the wrong kind
    // changes nothing. JSON null is refused too, as it is not text.
    if (ssh && values->objectForKey(NSTR("private_key")) != nullptr
        && queryInterfaceAs<NString>(values->objectForKey(NSTR("private_key")).get()) == nullptr)
        return errorResponse("Failure on credential import", 400);
    if (gateway->importDictionary(values) < 0)
        return errorResponse("Failure on credential import", 400);
    // The casts hold because the same ssh flag decided above which class was created or looked up.
    const int32_t saved = ssh ? m_serverList->saveSSHServer(static_cast<SSHServerSettings*>(entry.get()))
                              : m_serverList->saveRDGateway(static_cast<RDGServerSettings*>(entry.get()));
    if (saved < 0)
        return errorResponse("Failed to save", 500);
    return successResponse(uid == nullptr ? uidAnswer(gateway->uid()).get() : nullptr);
}

// DELETE.

NSmartPtr<NHTTPResponse> WDispatcher::handleDelete(const NString* resource, NArray* subpath)
{
    NRecursiveLock lock(m_mutex);
    NString* uid = component(subpath, 0);
    if (is(resource, "group")) {
        if (uid == nullptr)
            return errorResponse("Group UID is expected", 404);
        // Tested first, so the group of all servers gets its own refusal and never reaches
        // removeGroup.
        if (uid->isEqual(MZVServerListModel::allServersUid()))
            return errorResponse("Main group cannot be removed", 400);
        if (!m_serverList->isStoredGroup(uid) || !m_serverList->removeGroup(uid))
            return errorResponse("No group with this UID", 404);
        return successResponse(nullptr);
    }
    if (is(resource, "computer"))
        return deleteComputer(subpath);
    if (is(resource, "connection")) {
        if (uid == nullptr)
            return errorResponse("Missing uid", 404);
        const uint64_t count = subpath->count();
        if (count > 2 || (count == 2 && !is(component(subpath, 1), "credentials")))
            return errorResponse("Unknown subpath", 404);
        if (count == 1) {
            if (!m_serverList->removeServer(uid))
                return errorResponse("Connection not found", 404);
            return successResponse(nullptr);
        }
        NSmartPtr<RFBServerSettings> stored = m_serverList->storedServerByUid(uid);
        if (stored == nullptr)
            return errorResponse("Connection not found", 404);
        // Deleting the credentials is a replacement with an empty body: every credential key of
        // the type, the tunnel ones included, is set to null and the connection itself stays. The
        // copy keeps the stored object unchanged until the save.
        NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(stored);
        return replaceCredentials(copy, NMutableDictionary::dictionary());
    }
    if (is(resource, "credentials") || is(resource, "sshserver") || is(resource, "rdgateway")) {
        if (uid == nullptr)
            return errorResponse("Missing uid", 404);
        // For these three resources a negative result of the removal is answered as "not found",
        // whatever its cause.
        if (is(resource, "credentials"))
            return m_serverList->removeCommonCredential(uid) < 0 ? errorResponse("Credentials not found", 404)
                                                                 : successResponse(nullptr);
        if (is(resource, "sshserver"))
            return m_serverList->removeSSHServer(uid) < 0 ? errorResponse("SSH server not found", 404)
                                                          : successResponse(nullptr);
        return m_serverList->removeRDGateway(uid) < 0 ? errorResponse("RD gateway not found", 404)
                                                      : successResponse(nullptr);
    }
    return errorResponse("Unknown path", 404);
}

NSmartPtr<NHTTPResponse> WDispatcher::deleteComputer(NArray* subpath)
{
    NString* id = component(subpath, 0);
    if (id == nullptr)
        return errorResponse("Missing computer id", 404);
    const uint64_t count = subpath->count();
    // The number of segments decides how much goes: one removes the computer, two its subsetting,
    // three only the subsetting's credentials.
    if (count == 1) {
        if (!m_serverList->removeCloudServer(id))
            return errorResponse("Wrong computer id", 404);
        return successResponse(nullptr);
    }
    NString* subsettingUid = component(subpath, 1);
    if (count == 2) {
        if (!m_serverList->removeSubsettings(subsettingUid))
            return errorResponse("Unknown computer subpath", 404);
        return successResponse(nullptr);
    }
    // Counts of one and two have returned and zero was refused with the missing id, so at least
    // three segments are left here.
    if (count > 3 || !is(component(subpath, 2), "credentials"))
        return errorResponse("Unknown subsetting subpath", 404);
    NSmartPtr<RFBServerSettings> subsetting = m_serverList->subsettingsForUid(subsettingUid);
    if (subsetting == nullptr)
        return errorResponse("Unknown computer subpath", 404);
    return replaceCredentials(RFBServerSettings::copySettings(subsetting), NMutableDictionary::dictionary());
}

// ACTION.

NSmartPtr<NHTTPResponse> WDispatcher::handleAction(
    const NString* resource, NArray* subpath, NDictionary* queryParameters)
{
    NRecursiveLock lock(m_mutex);
    // Decides both the wording of the errors and how the target uid is made: a connection's uid is
    // used as given, a computer's is put together from its parts.
    const bool computer = is(resource, "computer");
    if (!computer && !is(resource, "connection"))
        return errorResponse("unknown path for ACTION", 404);
    NString* target = component(subpath, 0);
    NString* name = component(subpath, 1);
    if (target == nullptr || name == nullptr)
        return errorResponse(computer ? "Missing computer ID and/or action" : "Missing UID and/or action", 404);
    NSmartPtr<NString> actionId;
    // The map goes from id to API name, so finding an id by its name means walking all of it. The
    // loop does not stop at a match; if two ids shared a name, the last one visited would win.
    NSmartPtr<NMutableArray> ids = m_actionNames->allKeys();
    for (uint64_t i = 0; i < ids->count(); ++i) {
        auto* id = queryInterfaceAs<NString>(ids->rawObjectAtIndex(i));
        if (id != nullptr && name->isEqual(m_actionNames->objectForKey(id)))
            actionId = id;
    }
    if (actionId == nullptr)
        return errorResponse("Wrong action", 400);
    NSmartPtr<NString> serverUid = target;
    if (computer) {
        NSmartPtr<NString> protocol
            = queryParameters != nullptr ? queryParameters->stringObjectForKey(NSTR("protocol")) : nullptr;
        // The kind used when the query names no protocol.
        const char* kind = "OMRA";
        if (protocol != nullptr) {
            if (is(protocol, "rdp"))
                kind = "RDP";
            else if (is(protocol, "vnc"))
                kind = "VNC";
            else
                return errorResponse("Wrong protocol", 400);
        }
        // Yields the same form as subsettingUidOfToken: machine "M1" with protocol=rdp and
        // port=3390 gives "M1 RDP 3390", without a port "M1 RDP". The port is appended as the text
        // received, not parsed.
        std::string uid = target->stdString() + " " + kind;
        NSmartPtr<NString> port
            = queryParameters != nullptr ? queryParameters->stringObjectForKey(NSTR("port")) : nullptr;
        if (port != nullptr)
            uid.append(" ").append(port->stdString());
        serverUid = NString::stringWithStdString(uid);
    }
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(serverUid, NSTR("serverUID"));
    if (computer)
        NLog(kTag, this, kNLogDebug, "action %N %N", actionId.get(), parameters.get());
    // The answer is the same whatever performAction does, so it tells the caller that the path and
    // the names were accepted and nothing about the outcome of the action.
    if (MZVServerActions* actions = serverActions())
        actions->performAction(actionId, parameters);
    return successResponse(nullptr);
}
