#include "app/preferences/ZVKeyboardEditorRules.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "app/preferences/ZVShortcutMapping.h"

namespace ZVKeyboardEditorRules {

namespace {

const std::vector<uint16_t>& macExtraKeys()
{
    static const std::vector<uint16_t> keys = { 0x1001, 0x1002, 0x1003, 0x1004 };
    return keys;
}

std::vector<uint16_t> range(uint16_t first, uint16_t last)
{
    std::vector<uint16_t> keys;
    for (uint32_t key = first; key <= last; ++key)
        keys.push_back(uint16_t(key));
    return keys;
}

std::vector<uint16_t> macKeys()
{
    std::vector<uint16_t> keys = { 0xFF6A, 0xFF0B };
    for (uint16_t key : range(0xFFBE, 0xFFC9))
        keys.push_back(key);
    return keys;
}

const std::vector<uint16_t> kWindowsKeys = { 0xFF63, 0xFF67, 0xFF7F, 0xFF14, 0xFF61, 0xFF6B };

void append(std::vector<uint16_t>& list, const std::vector<uint16_t>& group)
{
    for (uint16_t key : group) {
        if (std::find(list.begin(), list.end(), key) == list.end())
            list.push_back(key);
    }
}

constexpr const char* kNull = "modifier_null";

} // namespace

const ModifierRow kModifierRows[kModifierRowCount]
    = { { "modifier_cmd", "modifier_cmd" }, { "modifier_cmd_right", "modifier_cmd" },
          { "modifier_alt", "modifier_alt" }, { "modifier_alt_right", "modifier_alt" },
          { "modifier_ctrl", "modifier_ctrl" }, { "modifier_ctrl_right", "modifier_ctrl" },
          { "modifier_shift", "modifier_shift" }, { "modifier_shift_right", "modifier_shift" } };

std::vector<uint16_t> fromPredefinedKeys()
{
    std::vector<uint16_t> list;
    append(list, macKeys());
    append(list, range(0xFFBE, 0xFFC9));
    append(list, range(0xFFCA, 0xFFD0));
    return list;
}

std::vector<uint16_t> toPredefinedKeys(bool isMacServer, bool isWinServer, bool isOMRA)
{
    std::vector<uint16_t> list;
    if (isMacServer && isOMRA)
        append(list, macExtraKeys());
    if (isMacServer)
        append(list, macKeys());
    if (isWinServer)
        append(list, kWindowsKeys);
    append(list, range(0xFFBE, 0xFFC9));
    if (isMacServer)
        append(list, range(0xFFCA, 0xFFD0));
    return list;
}

uint16_t segmentBit(int segment, bool toSide, bool isWinServer)
{
    constexpr uint16_t kBits[] = { kZVModifierShift, kZVModifierCtrl, kZVModifierAlt, kZVModifierCmd };
    if (segment < 0 || segment > 3)
        return 0;
    if (segment == 3 && toSide && isWinServer)
        return kZVModifierWin;
    return kBits[segment];
}

const char* segmentLabel(int segment, bool toSide, bool isWinServer)
{
    constexpr const char* kLabels[] = { "\u21E7", "\u2303", "\u2325", "\u2318" };
    if (segment < 0 || segment > 3)
        return "";
    if (segment == 3 && toSide && isWinServer)
        return "W";
    return kLabels[segment];
}

uint16_t modifiersFromSegments(const bool selected[4], bool toSide, bool isWinServer)
{
    uint16_t modifiers = 0;
    for (int segment = 0; segment < 4; ++segment) {
        if (selected[segment])
            modifiers |= segmentBit(segment, toSide, isWinServer);
    }
    return modifiers;
}

std::vector<const char*> modifierItems(bool isMacServer, bool isWinServer)
{
    if (isMacServer && isWinServer)
        return { "modifier_cmd", "modifier_alt", "modifier_ctrl", "modifier_shift", "modifier_win", kNull };
    if (isWinServer)
        return { "modifier_win", "modifier_alt", "modifier_ctrl", "modifier_shift", kNull };
    return { "modifier_cmd", "modifier_alt", "modifier_ctrl", "modifier_shift", kNull };
}

int indexForMapping(const std::vector<const char*>& items, const char* name)
{
    for (size_t index = 0; name != nullptr && index < items.size(); ++index) {
        if (std::strcmp(items[index], name) == 0)
            return int(index);
    }
    return 0;
}

const char* mappingForIndex(const std::vector<const char*>& items, int index)
{
    // None is the last item: it and anything past it stand for "modifier_null".
    if (index < 0 || size_t(index) + 1 >= items.size())
        return kNull;
    return items[size_t(index)];
}

std::vector<int> selectionForMap(const std::vector<const char*>& items, const NDictionary* map)
{
    std::vector<int> selected;
    for (const ModifierRow& row : kModifierRows) {
        NSmartPtr<NString> name;
        if (map != nullptr)
            name = NSmartPtr<NObject>(map->objectForKey(NString::stringWithUTF8String(row.localKey))).as<NString>();
        selected.push_back(indexForMapping(items, name ? name->UTF8String() : row.ownName));
    }
    return selected;
}

NSmartPtr<NMutableDictionary> mapForSelection(const std::vector<const char*>& items, const std::vector<int>& selected)
{
    auto map = NMutableDictionary::dictionary();
    for (size_t row = 0; row < size_t(kModifierRowCount) && row < selected.size(); ++row) {
        const char* name = mappingForIndex(items, selected[row]);
        if (std::strcmp(name, kModifierRows[row].ownName) != 0)
            map->setObject(
                NString::stringWithUTF8String(name), NString::stringWithUTF8String(kModifierRows[row].localKey));
    }
    return map;
}

} // namespace ZVKeyboardEditorRules
