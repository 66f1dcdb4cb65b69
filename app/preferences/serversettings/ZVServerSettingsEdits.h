// The server settings sheet's edits without the toolkit: what a control stores for its item, the stored-entry
// selectors' menus, the categories typed as names, the multiselect list's moves, the path lines and the folder
// bookmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "app/preferences/serversettings/ZVServerSettingsServices.h"

namespace ZVServerSettingsEdits {

// The no-break space that joins category names in the categories field and is its token separator.
inline constexpr char16_t kCategorySeparator = 0x00A0;
NString* categorySeparator();

// Text controls.
// The longest text the item's field takes: its "maxLength", or 255 when that is below 1 or absent.
int64_t maxLength(const NDictionary* item);
// What a field shows for the stored value: an "int" item a number in decimal, the others a string; empty for a
// missing value or one of the other class.
NSmartPtr<NString> displayText(const NString* type, const NObject* value);
// What a typed text stores: "int" the leading integer (0 without digits, clamped to 32 bits), null (the key
// removed) for an empty text; "password" the text as typed; every other kind the text trimmed.
NSmartPtr<NObject> typedValue(const NString* type, const NString* text);
int32_t leadingInteger(const std::string& text);

// A "select" item's titles: "friendlyValues" where it has a string, else the key strings' title of the value.
std::vector<NSmartPtr<NString>> selectTitles(const NDictionary* item);
// The last position whose value equals the current one, else 0.
int64_t selectIndex(const NDictionary* item, const NObject* current);
// The value at the position, or nothing for a position outside "values".
std::optional<NSmartPtr<NObject>> selectValue(const NDictionary* item, int64_t index);

// Stored-entry selectors: "None", a separator, one item per entry, a separator when there are entries, "Edit ...".
struct SelectorItem {
    enum Kind { None, Separator, Entry, Edit } kind;
    NSmartPtr<NString> title; // null for separators
};
std::vector<SelectorItem> selectorItems(ZVStoredEntryKind kind, const std::vector<ZVStoredEntry>& entries);
// The position of the entry with that uid (the last such entry), 0 ("None") when none has it.
int64_t selectorIndex(const std::vector<ZVStoredEntry>& entries, const NString* uid);
// What choosing a position means.
struct SelectorChoice {
    enum Kind { Clear, Store, Edit, Ignore } kind = Ignore;
    NSmartPtr<NString> uid; // Store
};
SelectorChoice selectorChoice(const std::vector<ZVStoredEntry>& entries, int64_t index);
// The settings key a selector kind writes in the edited computer, and the kind of an item type.
NString* selectorKey(ZVStoredEntryKind kind);
std::optional<ZVStoredEntryKind> selectorKind(const NString* type);

// The category pop-up: the uid at the position; nothing outside the list.
std::optional<NSmartPtr<NString>> categoryAt(const std::vector<ZVServerSettingsCategory>& categories, int64_t index);
// The last position whose uid is the value, else 0.
int64_t categoryIndex(const std::vector<ZVServerSettingsCategory>& categories, const NObject* value);

// Categories typed as names.
// The names of the uids, in their order, without the all-computers category and unknown uids, joined by the
// separator; empty for a value that is not an array.
NSmartPtr<NString> categoriesText(const std::vector<ZVServerSettingsCategory>& categories, const NObject* value);
// The text split at the separator: no empty name at the end, the first of equal names kept, parts not trimmed.
std::vector<NSmartPtr<NString>> typedCategoryNames(const NString* text);
// The category names to offer for the substring: list order, never the all-computers category, none already typed.
std::vector<NSmartPtr<NString>> categoryCompletions(
    const std::vector<ZVServerSettingsCategory>& categories, const NString* text, const NString* substring);
// The typed names no category other than the all-computers one has yet, in typed order.
std::vector<NSmartPtr<NString>> newCategoryNames(
    const std::vector<ZVServerSettingsCategory>& categories, const std::vector<NSmartPtr<NString>>& names);
// The uids of every category (all-computers left out) whose name is one of the names, in list order.
NSmartPtr<NMutableArray> categoryUidsForNames(
    const std::vector<ZVServerSettingsCategory>& categories, const std::vector<NSmartPtr<NString>>& names);

// Multiselect lists: entries are [title, on] pairs.
// Flips the on flag of the row; false for a row outside the list.
bool toggleEntry(NMutableArray* entries, int64_t row);
bool canMoveUp(int64_t row, int64_t count);
bool canMoveDown(int64_t row, int64_t count);
// Moves the row one place; the new row, or -1 when it cannot move that way.
int64_t moveEntry(NMutableArray* entries, int64_t row, bool down);
// A drop between rows: the entry from before position to; false (nothing changed) for an index of no row.
bool dropEntry(NMutableArray* entries, int64_t from, int64_t to);

// Path choosers.
// The line below a path item's button.
NSmartPtr<NString> pathDetailText(const NString* type, const NObject* value);
// Where the key file panel starts: the current text when not empty, else ~/.ssh/id_rsa when it is a file,
// ~/.ssh when it is a folder, else home.
NSmartPtr<NString> keyFileStartLocation(const NObject* current, const NString* home);

// Folder bookmarks: a binary property list {"path": folder}; it resolves only while that folder exists.
NSmartPtr<NData> sandboxBookmarkDataForPath(const NString* path);
NSmartPtr<NString> pathForSandboxBookmark(const NData* bookmark);

} // namespace ZVServerSettingsEdits
