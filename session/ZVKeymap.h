// Which keysyms to press on a remote computer: per keyboard layout, the keys (with modifiers) that
// type each character there, and per remote platform the named shortcuts and modifiers ("copy",
// "modifier_cmd" ...). A key sequence is an NArray of keysym numbers (one chord, pressed in order and
// released in reverse) or an NArray of such chords typed one after the other. The tables are built
// once and shared read-only; every connection gets its own keymap object over them.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"

// Platforms of the remote: which shortcut table applies.
inline constexpr int32_t kZVKeymapPlatformMac = 0;
inline constexpr int32_t kZVKeymapPlatformWindows = 1;

// One entry of a static table: a name and up to ten keysym words, ended by 0; 0xFFFFFFFF ends a stroke.
struct ZVKeymapEntry {
    const char* name;
    uint32_t keysyms[10];
};
inline constexpr uint32_t kZVKeymapStrokeEnd = 0xFFFFFFFF;

struct ZVKeymapTables;

class ZVKeymap final : public NObject {
    N_CLASS_NAME(ZVKeymap)
public:
    N_QUERY_INTERFACE(NObject)

    ZVKeymap();
    // A new keymap from the class registry, or null.
    static NSmartPtr<ZVKeymap> create();

    // The platform's shortcut entry, else the common entry, else null.
    NSmartPtr<NArray> entryForName(const NString* name, int32_t platform) const;
    // Shortcuts first, then the layout's tables ("-" reads as "_"), then "en_US", then a single
    // character's own keysym.
    NSmartPtr<NArray> sequenceForName(const NString* name, const NString* layout, int32_t platform) const;
    // One sequence per character that has one, in order; null when none has.
    NSmartPtr<NArray> sequencesForText(const NString* text, const NString* layout, int32_t platform) const;
    // The same for a Windows remote reached by a protocol that sends keys, not keysyms (RDP's scan codes): where the
    // layout tables name a character behind AltGr by its own keysym, these name its key at the US position, so
    // that the remote side's layout types the character.
    NSmartPtr<NArray> keySequencesForText(const NString* text, const NString* layout) const;

    // The entry dictionaries: a layout table by its name, and the fixed tables.
    NSmartPtr<NDictionary> layoutTable(const NString* name) const;
    NSmartPtr<NArray> layoutNames() const;

    // A static table as an entry dictionary.
    static NSmartPtr<NMutableDictionary> buildTable(const ZVKeymapEntry* entries);

private:
    ~ZVKeymap() override = default;

    // Built on first use: a connection is made long before its first key, on the way to its first frame.
    static const ZVKeymapTables& tables();
    NSmartPtr<NArray> sequencesFor(const NString* text, const NString* layout, int32_t platform, bool keys) const;
};
