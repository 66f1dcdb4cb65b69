#include "app/preferences/serversettings/ZVServerSettingsEdits.h"

#include <cctype>
#include <climits>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "settings/ZVKeyStrings.h"

namespace ZVServerSettingsEdits {

namespace {

NString* const kAllServersUid = NSTR("__allServers__");

bool sameText(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

NSmartPtr<NString> orEmpty(const NString* text)
{
    return NSmartPtr<NString>(text ? const_cast<NString*>(text) : NSTR(""));
}

bool contains(const std::vector<NSmartPtr<NString>>& names, const NString* name)
{
    for (const auto& each : names) {
        if (sameText(each, name))
            return true;
    }
    return false;
}

} // namespace

NString* categorySeparator()
{
    static NSmartPtr<NString> separator = NString::stringWithCharacters(&kCategorySeparator, 1);
    return separator;
}

int64_t maxLength(const NDictionary* item)
{
    const int64_t length = item ? item->integerForKey(NSTR("maxLength")) : 0;
    return length < 1 ? 255 : length;
}

NSmartPtr<NString> displayText(const NString* type, const NObject* value)
{
    if (sameText(type, NSTR("int"))) {
        auto number = queryInterfaceAs<NNumber>(value);
        return number ? NString::stringWithStdString(std::to_string(number->intValue())) : orEmpty(nullptr);
    }
    auto text = queryInterfaceAs<NString>(value);
    return orEmpty(text);
}

int32_t leadingInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1; // enough to clamp either way
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

NSmartPtr<NObject> typedValue(const NString* type, const NString* text)
{
    NSmartPtr<NString> typed = orEmpty(text);
    if (sameText(type, NSTR("int"))) {
        if (typed->length() == 0)
            return nullptr;
        return NNumber::numberWithInt(leadingInteger(typed->stdString()));
    }
    // Outer spaces can be part of a password.
    if (sameText(type, NSTR("password")))
        return typed;
    return typed->stringByTrimmingWhitespace();
}

std::vector<NSmartPtr<NString>> selectTitles(const NDictionary* item)
{
    std::vector<NSmartPtr<NString>> titles;
    NSmartPtr<NArray> values = item ? item->arrayForKey(NSTR("values")) : nullptr;
    NSmartPtr<NArray> friendly = item ? item->arrayForKey(NSTR("friendlyValues")) : nullptr;
    for (uint64_t i = 0; values && i < values->count(); ++i) {
        NSmartPtr<NString> title;
        if (friendly && i < friendly->count())
            title = friendly->objectAtIndex(i).as<NString>();
        if (title == nullptr) {
            NSmartPtr<NObject> value = values->objectAtIndex(i);
            if (auto key = value.as<NString>())
                title = ZVKeyStrings::titleForKey(key);
            else
                title = value->description();
        }
        titles.push_back(orEmpty(title));
    }
    return titles;
}

int64_t selectIndex(const NDictionary* item, const NObject* current)
{
    NSmartPtr<NArray> values = item ? item->arrayForKey(NSTR("values")) : nullptr;
    int64_t index = 0;
    for (uint64_t i = 0; values && current && i < values->count(); ++i) {
        if (values->rawObjectAtIndex(i)->isEqual(current))
            index = int64_t(i);
    }
    return index;
}

std::optional<NSmartPtr<NObject>> selectValue(const NDictionary* item, int64_t index)
{
    NSmartPtr<NArray> values = item ? item->arrayForKey(NSTR("values")) : nullptr;
    if (values == nullptr || index < 0 || uint64_t(index) >= values->count())
        return std::nullopt;
    return values->objectAtIndex(uint64_t(index));
}

std::vector<SelectorItem> selectorItems(ZVStoredEntryKind kind, const std::vector<ZVStoredEntry>& entries)
{
    std::vector<SelectorItem> items;
    const char* comment = kind == ZVStoredEntryKind::SSHTunnel ? "[Mac] Server Settings - SSH selector item"
        : kind == ZVStoredEntryKind::RDGateway                 ? "[Mac] Server Settings - RDG selector item"
                                                               : "[Mac] Server Settings - common creds selector item";
    const char* edit = kind == ZVStoredEntryKind::SSHTunnel ? "Edit SSH tunnels..."
        : kind == ZVStoredEntryKind::RDGateway              ? "Edit RD gateways..."
                                                            : "Edit credentials...";
    items.push_back({ SelectorItem::None, NLocalizedString("None", comment) });
    items.push_back({ SelectorItem::Separator, nullptr });
    for (const auto& entry : entries)
        items.push_back({ SelectorItem::Entry, orEmpty(entry.title) });
    if (!entries.empty())
        items.push_back({ SelectorItem::Separator, nullptr });
    items.push_back({ SelectorItem::Edit, NLocalizedString(edit, comment) });
    return items;
}

int64_t selectorIndex(const std::vector<ZVStoredEntry>& entries, const NString* uid)
{
    int64_t index = 0;
    for (size_t i = 0; uid && i < entries.size(); ++i) {
        if (sameText(entries[i].uid, uid))
            index = int64_t(i) + 2;
    }
    return index;
}

SelectorChoice selectorChoice(const std::vector<ZVStoredEntry>& entries, int64_t index)
{
    const int64_t count = int64_t(entries.size());
    const int64_t last = count > 0 ? count + 3 : 2;
    if (index == 0)
        return { SelectorChoice::Clear, nullptr };
    if (index == last)
        return { SelectorChoice::Edit, nullptr };
    // Positions of the current list only: the lists can change behind an open menu.
    if (index >= 2 && index < count + 2)
        return { SelectorChoice::Store, entries[size_t(index - 2)].uid };
    return {};
}

NString* selectorKey(ZVStoredEntryKind kind)
{
    switch (kind) {
    case ZVStoredEntryKind::SSHTunnel:
        return NSTR("ssh.tunnelUID");
    case ZVStoredEntryKind::RDGateway:
        return NSTR("rdpTsg.UID");
    case ZVStoredEntryKind::CommonCredential:
        break;
    }
    return NSTR("commonCredentialUID");
}

std::optional<ZVStoredEntryKind> selectorKind(const NString* type)
{
    if (sameText(type, NSTR("sshServer")))
        return ZVStoredEntryKind::SSHTunnel;
    if (sameText(type, NSTR("rdGatewayUID")))
        return ZVStoredEntryKind::RDGateway;
    if (sameText(type, NSTR("commonCredentialUID")))
        return ZVStoredEntryKind::CommonCredential;
    return std::nullopt;
}

std::optional<NSmartPtr<NString>> categoryAt(const std::vector<ZVServerSettingsCategory>& categories, int64_t index)
{
    if (index < 0 || uint64_t(index) >= categories.size())
        return std::nullopt;
    return categories[size_t(index)].uid;
}

int64_t categoryIndex(const std::vector<ZVServerSettingsCategory>& categories, const NObject* value)
{
    auto uid = queryInterfaceAs<NString>(value);
    int64_t index = 0;
    for (size_t i = 0; uid && i < categories.size(); ++i) {
        if (sameText(categories[i].uid, uid))
            index = int64_t(i);
    }
    return index;
}

NSmartPtr<NString> categoriesText(const std::vector<ZVServerSettingsCategory>& categories, const NObject* value)
{
    auto uids = queryInterfaceAs<NArray>(value);
    NSmartPtr<NMutableArray> names = NMutableArray::array();
    for (uint64_t i = 0; uids && i < uids->count(); ++i) {
        auto uid = uids->objectAtIndex(i).as<NString>();
        if (uid == nullptr || sameText(uid, kAllServersUid))
            continue;
        for (const auto& category : categories) {
            if (sameText(category.uid, uid)) {
                names->addObject(orEmpty(category.name));
                break;
            }
        }
    }
    return names->componentsJoinedByString(categorySeparator());
}

std::vector<NSmartPtr<NString>> typedCategoryNames(const NString* text)
{
    std::vector<NSmartPtr<NString>> names;
    if (text == nullptr || text->length() == 0)
        return names;
    NSmartPtr<NMutableArray> parts = text->componentsSeparatedByString(categorySeparator());
    for (uint64_t i = 0; i < parts->count(); ++i) {
        auto part = parts->objectAtIndex(i).as<NString>();
        if (i + 1 == parts->count() && part->length() == 0)
            break;
        if (!contains(names, part))
            names.push_back(part);
    }
    return names;
}

std::vector<NSmartPtr<NString>> categoryCompletions(
    const std::vector<ZVServerSettingsCategory>& categories, const NString* text, const NString* substring)
{
    std::vector<NSmartPtr<NString>> offered;
    const std::vector<NSmartPtr<NString>> typed = typedCategoryNames(text);
    for (const auto& category : categories) {
        if (sameText(category.uid, kAllServersUid) || category.name == nullptr)
            continue;
        if (substring && !category.name->hasPrefix(substring))
            continue;
        if (!contains(typed, category.name))
            offered.push_back(category.name);
    }
    return offered;
}

std::vector<NSmartPtr<NString>> newCategoryNames(
    const std::vector<ZVServerSettingsCategory>& categories, const std::vector<NSmartPtr<NString>>& names)
{
    std::vector<NSmartPtr<NString>> known;
    for (const auto& category : categories) {
        if (!sameText(category.uid, kAllServersUid))
            known.push_back(category.name);
    }
    std::vector<NSmartPtr<NString>> made;
    for (const auto& name : names) {
        if (!contains(known, name))
            made.push_back(name);
    }
    return made;
}

NSmartPtr<NMutableArray> categoryUidsForNames(
    const std::vector<ZVServerSettingsCategory>& categories, const std::vector<NSmartPtr<NString>>& names)
{
    NSmartPtr<NMutableArray> uids = NMutableArray::array();
    for (const auto& category : categories) {
        if (!sameText(category.uid, kAllServersUid) && category.uid && contains(names, category.name))
            uids->addObject(category.uid);
    }
    return uids;
}

bool toggleEntry(NMutableArray* entries, int64_t row)
{
    if (entries == nullptr || row < 0 || uint64_t(row) >= entries->count())
        return false;
    auto entry = entries->objectAtIndex(uint64_t(row)).as<NArray>();
    NSmartPtr<NObject> title
        = entry && entry->count() > 0 ? entry->objectAtIndex(0) : NSmartPtr<NObject>(orEmpty(nullptr));
    NSmartPtr<NNumber> on = entry && entry->count() > 1 ? entry->objectAtIndex(1).as<NNumber>() : nullptr;
    const bool wasOn = on && on->boolValue();
    entries->replaceObjectAtIndex(
        uint64_t(row), NArray::arrayWithObjects2(title, wasOn ? NNumber::falseNumber() : NNumber::trueNumber()));
    return true;
}

bool canMoveUp(int64_t row, int64_t count)
{
    return row > 0 && row < count;
}

bool canMoveDown(int64_t row, int64_t count)
{
    return row >= 0 && row < count - 1;
}

int64_t moveEntry(NMutableArray* entries, int64_t row, bool down)
{
    const int64_t count = entries ? int64_t(entries->count()) : 0;
    if (down ? !canMoveDown(row, count) : !canMoveUp(row, count))
        return -1;
    const int64_t target = down ? row + 1 : row - 1;
    entries->exchangeObjectAtIndex(uint64_t(row), uint64_t(target));
    return target;
}

bool dropEntry(NMutableArray* entries, int64_t from, int64_t to)
{
    const int64_t count = entries ? int64_t(entries->count()) : 0;
    if (from < 0 || from >= count || to < 0 || to > count)
        return false;
    NSmartPtr<NObject> moved = entries->objectAtIndex(uint64_t(from));
    entries->insertObjectAtIndex(moved, uint64_t(to));
    entries->removeObjectAtIndex(uint64_t(from > to ? from + 1 : from));
    return true;
}

NSmartPtr<NString> pathDetailText(const NString* type, const NObject* value)
{
    if (sameText(type, NSTR("privatekey"))) {
        return value ? NLocalizedString("Keyfile is selected.", "[Mac] Server Settings - file content selector")
                     : NLocalizedString("Keyfile is not selected.", "[Mac] Server Settings - file content selector");
    }
    if (sameText(type, NSTR("folderpath"))) {
        if (auto path = queryInterfaceAs<NString>(value))
            return NSmartPtr<NString>(const_cast<NString*>(path));
        return NLocalizedString("No folder is selected.", "[Mac] Server Settings - redirection");
    }
    if (auto bookmark = queryInterfaceAs<NData>(value)) {
        if (NSmartPtr<NString> path = pathForSandboxBookmark(bookmark))
            return path;
        return NLocalizedString("Sandbox bookmark became invalid.", "[Mac] Server Settings - redirection");
    }
    return NLocalizedString("No folder is selected.", "[Mac] Server Settings - redirection");
}

NSmartPtr<NString> keyFileStartLocation(const NObject* current, const NString* home)
{
    if (auto text = queryInterfaceAs<NString>(current); text && text->length() > 0)
        return NSmartPtr<NString>(const_cast<NString*>(text));
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    NSmartPtr<NString> key = home->stringByAppendingPathComponent(NSTR(".ssh/id_rsa"));
    bool folder = false;
    if (files->fileExistsAtPath(key, &folder) && !folder)
        return key;
    NSmartPtr<NString> ssh = home->stringByAppendingPathComponent(NSTR(".ssh"));
    if (files->fileExistsAtPath(ssh, &folder) && folder)
        return ssh;
    return NSmartPtr<NString>(const_cast<NString*>(home));
}

NSmartPtr<NData> sandboxBookmarkDataForPath(const NString* path)
{
    if (path == nullptr || path->length() == 0)
        return nullptr;
    NSmartPtr<NMutableDictionary> bookmark = NMutableDictionary::dictionary();
    bookmark->setObject(const_cast<NString*>(path), NSTR("path"));
    return NPropertyListWriter::binaryData(bookmark);
}

NSmartPtr<NString> pathForSandboxBookmark(const NData* bookmark)
{
    if (bookmark == nullptr)
        return nullptr;
    auto dictionary = NPropertyList::read(bookmark).as<NDictionary>();
    NSmartPtr<NString> path = dictionary ? dictionary->stringForKey(NSTR("path")) : nullptr;
    bool folder = false;
    if (path == nullptr || !NFileManager::defaultManager()->fileExistsAtPath(path, &folder) || !folder)
        return nullptr;
    return path;
}

} // namespace ZVServerSettingsEdits
