// What the shortcut editor and the modifier map editor show and give back, without their widgets: the key lists
// of the two key boxes, the bits and labels of the modifier segments, when OK is enabled, and the items of the
// modifier pop-ups with the map they make.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

class NDictionary;
class NMutableDictionary;

namespace ZVKeyboardEditorRules {

// The local keys the From box offers, and the remote keys of the To box for the kind of remote computer; a key
// keeps its first place in a list.
std::vector<uint16_t> fromPredefinedKeys();
std::vector<uint16_t> toPredefinedKeys(bool isMacServer, bool isWinServer, bool isOMRA);

// Segments 0-3 of a side: Shift, Ctrl, Alt and Cmd, the To side's fourth being Win for a Windows server.
uint16_t segmentBit(int segment, bool toSide, bool isWinServer);
// UTF-8, one character.
const char* segmentLabel(int segment, bool toSide, bool isWinServer);
// The OR of the bits of the selected segments (the four bools in segment order).
uint16_t modifiersFromSegments(const bool selected[4], bool toSide, bool isWinServer);
// A local combination needs a key and a modifier; the remote one only a key.
inline bool isOKEnabled(bool hasFromText, bool hasToText, uint16_t fromModifiers)
{
    return hasFromText && hasToText && fromModifiers != 0;
}

// The modifier map editor's rows: the local key of the map and the remote name that means "unchanged".
struct ModifierRow {
    const char* localKey;
    const char* ownName;
};
inline constexpr int kModifierRowCount = 8;
extern const ModifierRow kModifierRows[kModifierRowCount];

// The remote names the pop-ups offer, in order; "modifier_null" (None) last.
std::vector<const char*> modifierItems(bool isMacServer, bool isWinServer);
// The item standing for the name; 0 for a name no item stands for.
int indexForMapping(const std::vector<const char*>& items, const char* name);
// The name of the item; "modifier_null" for None and any position past it (and before the first).
const char* mappingForIndex(const std::vector<const char*>& items, int index);
// The item each row shows for a map: the row's entry, else its own name.
std::vector<int> selectionForMap(const std::vector<const char*>& items, const NDictionary* map);
// The map of the selection: only the rows that differ from their own name.
NSmartPtr<NMutableDictionary> mapForSelection(const std::vector<const char*>& items, const std::vector<int>& selected);

} // namespace ZVKeyboardEditorRules
