#include "session/ZVKeymap.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "session/ZVKeysyms.h"

N_REGISTER_CLASS(ZVKeymap, ZVKeymap)

namespace {

constexpr uint32_t kSep = kZVKeymapStrokeEnd;

struct LayoutSource {
    const char* name;
    const ZVKeymapEntry* entries;
};

#include "session/ZVKeymapLayouts.inc"

// Keys both platforms share.
const ZVKeymapEntry kCommonTable[] = { { " ", { 0x20 } }, { "BACK", { 0xFFE9, 0x5B } }, { "F1", { 0xFFBE } },
    { "F2", { 0xFFBF } }, { "F3", { 0xFFC0 } }, { "F4", { 0xFFC1 } }, { "F5", { 0xFFC2 } }, { "F6", { 0xFFC3 } },
    { "F7", { 0xFFC4 } }, { "F8", { 0xFFC5 } }, { "F9", { 0xFFC6 } }, { "F10", { 0xFFC7 } }, { "F11", { 0xFFC8 } },
    { "F12", { 0xFFC9 } }, { "F13", { 0xFFCA } }, { "F14", { 0xFFCB } }, { "F15", { 0xFFCC } }, { "F16", { 0xFFCD } },
    { "F17", { 0xFFCE } }, { "F18", { 0xFFCF } }, { "F19", { 0xFFD0 } }, { "XK_Down", { 0xFF54 } },
    { "XK_End", { 0xFF57 } }, { "XK_Home", { 0xFF50 } }, { "XK_KP_0", { 0xFFB0 } }, { "XK_KP_1", { 0xFFB1 } },
    { "XK_KP_2", { 0xFFB2 } }, { "XK_KP_3", { 0xFFB3 } }, { "XK_KP_4", { 0xFFB4 } }, { "XK_KP_5", { 0xFFB5 } },
    { "XK_KP_6", { 0xFFB6 } }, { "XK_KP_7", { 0xFFB7 } }, { "XK_KP_8", { 0xFFB8 } }, { "XK_KP_9", { 0xFFB9 } },
    { "XK_KP_Add", { 0xFFAB } }, { "XK_KP_Decimal", { 0xFFAE } }, { "XK_KP_Divide", { 0xFFAF } },
    { "XK_KP_Down", { 0xFF99 } }, { "XK_KP_End", { 0xFF9C } }, { "XK_KP_Enter", { 0xFF8D } },
    { "XK_KP_Equal", { 0xFFBD } }, { "XK_KP_Home", { 0xFF95 } }, { "XK_KP_Insert", { 0xFF9E } },
    { "XK_KP_Left", { 0xFF96 } }, { "XK_KP_Multiply", { 0xFFAA } }, { "XK_KP_Page_Down", { 0xFF9B } },
    { "XK_KP_Page_Up", { 0xFF9A } }, { "XK_KP_Right", { 0xFF98 } }, { "XK_KP_Subtract", { 0xFFAD } },
    { "XK_KP_Up", { 0xFF97 } }, { "XK_Left", { 0xFF51 } }, { "XK_Num_Lock", { 0xFF7F } },
    { "XK_Page_Down", { 0xFF56 } }, { "XK_Page_Up", { 0xFF55 } }, { "XK_Pause", { 0xFF13 } },
    { "XK_Print", { 0xFF61 } }, { "XK_Right", { 0xFF53 } }, { "XK_Scroll_Lock", { 0xFF14 } }, { "XK_Up", { 0xFF52 } },
    { "backspace", { 0xFF08 } }, { "capslock", { 0xFFE5 } }, { "clear", { 0xFF0B } }, { "delete", { 0xFFFF } },
    { "enter", { 0xFF0D } }, { "escape", { 0xFF1B } }, { "tab", { 0xFF09 } }, { nullptr, {} } };

const ZVKeymapEntry kWindowsShortcuts[] = { { "copy", { 0xFFE3, 0x63 } }, { "ctrlaltdel", { 0xFFE9, 0xFFE3, 0xFFFF } },
    { "cut", { 0xFFE3, 0x78 } }, { "find", { 0xFFE3, 0x66 } }, { "modifier_alt", { 0xFFE9 } },
    { "modifier_alt_right", { 0xFFEA } }, { "modifier_ctrl", { 0xFFE3 } }, { "modifier_ctrl_right", { 0xFFE4 } },
    { "modifier_shift", { 0xFFE1 } }, { "modifier_shift_right", { 0xFFE2 } }, { "modifier_win", { 0xFFEB } },
    { "modifier_win_right", { 0xFFEC } }, { "next_window", { 0xFFE9, 0xFF1B } }, { "paste", { 0xFFE3, 0x76 } },
    { "prev_window", { 0xFFE9, 0xFFE1, 0xFF09 } }, { "redo", { 0xFFE3, 0x79 } }, { "select_all", { 0xFFE3, 0x61 } },
    { "undo", { 0xFFE3, 0x7A } }, { nullptr, {} } };

const ZVKeymapEntry kMacShortcuts[] = { { "all_windows", { 0xFFE3, 0xFF52 } }, { "close_window", { 0xFFE9, 0x77 } },
    { "copy", { 0xFFE9, 0x63 } }, { "cut", { 0xFFE9, 0x78 } }, { "eject", { 0xFFE9, 0x65, kSep } },
    { "force_quit", { 0xFFE7, 0xFFE9, 0xFF1B } }, { "minimize", { 0xFFE9, 0x6D } }, { "modifier_alt", { 0xFFE7 } },
    { "modifier_alt_right", { 0xFFE7 } }, { "modifier_cmd", { 0xFFE9 } }, { "modifier_cmd_right", { 0xFFE9 } },
    { "modifier_ctrl", { 0xFFE3 } }, { "modifier_ctrl_right", { 0xFFE3 } }, { "modifier_shift", { 0xFFE1 } },
    { "modifier_shift_right", { 0xFFE1 } }, { "modifier_fn", { 0xFFED } }, { "paste", { 0xFFE9, 0x76 } },
    { "quit_app", { 0xFFE9, 0x71 } }, { "redo", { 0xFFE9, 0x5A } }, { "show_desktop", { 0xFFC8 } },
    { "spotlight", { 0xFFE9, 0x20, kSep } }, { "undo", { 0xFFE9, 0x7A } },
    { "windowsMinimize", { 0xFFE9, 0x20, kSep, 0xFFE1, 0x4E, kSep } }, { "zoomIn", { 0xFFE7, 0xFFE9, 0x3D, kSep } },
    { "zoomOut", { 0xFFE7, 0xFFE9, 0x2D, kSep } }, { nullptr, {} } };

// The single code point of a name, or -1 when the name is not exactly one character.
int64_t singleCodePoint(std::u16string_view units)
{
    if (units.size() == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF))
        return units[0];
    if (units.size() == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF)
        return 0x10000 + ((int64_t(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
    return -1;
}

} // namespace

// One entry dictionary with its one-character entries also keyed by code point, for typing text.
struct ZVKeymapTable {
    NSmartPtr<NMutableDictionary> dictionary;
    std::unordered_map<uint32_t, NSmartPtr<NArray>> characters;

    explicit ZVKeymapTable(const ZVKeymapEntry* entries)
        : dictionary(ZVKeymap::buildTable(entries))
    {
        NSmartPtr<NArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NSmartPtr<NString> key = keys->objectAtIndex(i).as<NString>();
            int64_t codePoint = singleCodePoint(key->view());
            if (codePoint >= 0)
                characters[uint32_t(codePoint)] = dictionary->objectForKey(key).as<NArray>();
        }
    }
    NSmartPtr<NArray> find(const NString* name) const { return dictionary->objectForKey(name).as<NArray>(); }
    const NArray* find(uint32_t codePoint) const
    {
        auto found = characters.find(codePoint);
        return found == characters.end() ? nullptr : found->second.get();
    }
};

// The tables a layout name selects, in the order they are asked.
struct ZVKeymapChain {
    const ZVKeymapTable* tables[5] = {};
    int count = 0;
};

struct ZVKeymapTables {
    std::unordered_map<std::string, ZVKeymapTable> layouts;
    // Per layout, the characters whose keys a protocol that sends keys must be told apart (the key behind AltGr).
    std::unordered_map<std::string, ZVKeymapTable> keyLayouts;
    ZVKeymapTable common { kCommonTable };
    ZVKeymapTable windows { kWindowsShortcuts };
    ZVKeymapTable mac { kMacShortcuts };
    NSmartPtr<NMutableArray> layoutNames = NMutableArray::array();

    // Characters without a table entry: printable Latin-1 and the keysym-Unicode table, each its own keysym.
    std::unordered_map<uint32_t, NSmartPtr<NArray>> ownKeysyms;
    // Per chain of tables, every character's answer in one map; finitely many chains exist.
    mutable std::mutex mergedMutex;
    mutable std::map<std::vector<const void*>, std::unique_ptr<std::unordered_map<uint32_t, const NArray*>>> merged;

    ZVKeymapTables()
    {
        for (const LayoutSource& layout : kLayoutSources) {
            if (layout.name == nullptr)
                continue;
            layouts.emplace(layout.name, ZVKeymapTable(layout.entries));
            layoutNames->addObject(NString::stringWithUTF8String(layout.name));
        }
        for (const LayoutSource& layout : kKeySources)
            keyLayouts.emplace(layout.name, ZVKeymapTable(layout.entries));
        auto addOwn = [this](uint32_t codePoint, uint32_t keysym) {
            if (ownKeysyms.count(codePoint) == 0)
                ownKeysyms[codePoint] = NArray::arrayWithSingleObject(NNumber::numberWithUnsignedInt(keysym));
        };
        for (uint32_t codePoint = 0x20; codePoint <= 0xFF; ++codePoint) {
            if (isPrintableLatin1(codePoint))
                addOwn(codePoint, codePoint);
        }
        uint64_t count = 0;
        const ZVKeysymUnicodePair* pairs = keysymUnicodeTable(&count);
        for (uint64_t i = 0; i < count; ++i)
            addOwn(pairs[i].codePoint, pairs[i].keysym);
    }

    const NArray* own(uint32_t codePoint) const
    {
        auto found = ownKeysyms.find(codePoint);
        return found == ownKeysyms.end() ? nullptr : found->second.get();
    }

    // The answers of shortcuts, common table, chain and own keysyms, first one winning.
    const std::unordered_map<uint32_t, const NArray*>& mergedFor(
        const ZVKeymapTable* shortcuts, const ZVKeymapChain& chain) const
    {
        std::vector<const void*> key { shortcuts };
        for (int i = 0; i < chain.count; ++i)
            key.push_back(chain.tables[i]);
        std::lock_guard lock(mergedMutex);
        std::unique_ptr<std::unordered_map<uint32_t, const NArray*>>& map = merged[key];
        if (!map) {
            map = std::make_unique<std::unordered_map<uint32_t, const NArray*>>();
            auto add = [&map](const std::unordered_map<uint32_t, NSmartPtr<NArray>>& characters) {
                for (const auto& [codePoint, sequence] : characters)
                    map->emplace(codePoint, sequence.get());
            };
            if (shortcuts != nullptr)
                add(shortcuts->characters);
            add(common.characters);
            for (int i = 0; i < chain.count; ++i)
                add(chain.tables[i]->characters);
            add(ownKeysyms);
        }
        return *map;
    }
    const ZVKeymapTable* layout(const std::string& name) const
    {
        auto found = layouts.find(name);
        return found == layouts.end() ? nullptr : &found->second;
    }
    const ZVKeymapTable* keyLayout(const std::string& name) const
    {
        auto found = keyLayouts.find(name);
        return found == keyLayouts.end() ? nullptr : &found->second;
    }
    const ZVKeymapTable* shortcuts(int32_t platform) const
    {
        return platform == kZVKeymapPlatformWindows ? &windows : platform == kZVKeymapPlatformMac ? &mac : nullptr;
    }

    static const ZVKeymapTables& shared()
    {
        // Built once, read by every keymap on any thread, never changed.
        static const ZVKeymapTables* tables = new ZVKeymapTables;
        return *tables;
    }
};

namespace {

using LayoutChain = ZVKeymapChain;

LayoutChain layoutChain(const ZVKeymapTables& all, const NString* layout, int32_t platform, bool keys = false)
{
    LayoutChain chain;
    if (layout != nullptr) {
        std::string base = layout->stdString();
        for (char& c : base) {
            if (c == '-')
                c = '_';
        }
        if (const ZVKeymapTable* table = keys ? all.keyLayout(base) : nullptr)
            chain.tables[chain.count++] = table;
        const char* suffixes[] = { "_win", "_mac" };
        int first = platform == kZVKeymapPlatformWindows ? 0 : 1;
        for (int i = first; i < 2; ++i) {
            if (const ZVKeymapTable* table = all.layout(base + suffixes[i]))
                chain.tables[chain.count++] = table;
        }
        if (const ZVKeymapTable* table = all.layout(base))
            chain.tables[chain.count++] = table;
    }
    if (const ZVKeymapTable* fallback = all.layout("en_US"))
        chain.tables[chain.count++] = fallback;
    return chain;
}

} // namespace

ZVKeymap::ZVKeymap() = default;

const ZVKeymapTables& ZVKeymap::tables()
{
    return ZVKeymapTables::shared();
}

NSmartPtr<ZVKeymap> ZVKeymap::create()
{
    return NClassFactory::create<ZVKeymap>();
}

NSmartPtr<NMutableDictionary> ZVKeymap::buildTable(const ZVKeymapEntry* entries)
{
    NSmartPtr<NMutableDictionary> table = NMutableDictionary::dictionary();
    for (const ZVKeymapEntry* entry = entries; entry->name != nullptr; ++entry) {
        if (entry->name[0] == 0)
            continue;
        NSmartPtr<NMutableArray> stroke = NMutableArray::array();
        NSmartPtr<NMutableArray> strokes;
        for (uint32_t word : entry->keysyms) {
            if (word == 0)
                break;
            if (word == kZVKeymapStrokeEnd) {
                if (!strokes)
                    strokes = NMutableArray::array();
                strokes->addObject(stroke);
                stroke = NMutableArray::array();
                continue;
            }
            stroke->addObject(NNumber::numberWithUnsignedInt(word));
        }
        if (strokes && stroke->count() > 0)
            strokes->addObject(stroke);
        table->setObject(strokes ? strokes : stroke, NString::stringWithUTF8String(entry->name));
    }
    return table;
}

NSmartPtr<NArray> ZVKeymap::entryForName(const NString* name, int32_t platform) const
{
    if (name == nullptr)
        return nullptr;
    if (const ZVKeymapTable* shortcuts = tables().shortcuts(platform)) {
        if (NSmartPtr<NArray> entry = shortcuts->find(name))
            return entry;
    }
    return tables().common.find(name);
}

NSmartPtr<NArray> ZVKeymap::sequenceForName(const NString* name, const NString* layout, int32_t platform) const
{
    if (NSmartPtr<NArray> entry = entryForName(name, platform))
        return entry;
    if (name == nullptr)
        return nullptr;
    LayoutChain chain = layoutChain(tables(), layout, platform);
    for (int i = 0; i < chain.count; ++i) {
        if (NSmartPtr<NArray> entry = chain.tables[i]->find(name))
            return entry;
    }
    int64_t codePoint = singleCodePoint(name->view());
    return codePoint >= 0 ? const_cast<NArray*>(tables().own(uint32_t(codePoint))) : nullptr;
}

namespace {

// The answer for a text: sequences of the shared tables, which live as long as the process and are
// never changed, so the list borrows them instead of counting a reference per character (that
// counting cost several times the look-ups themselves).
class ZVBorrowedSequences final : public NArray {
public:
    explicit ZVBorrowedSequences(uint64_t capacity)
    {
        if (!m_items.reserve(capacity))
            std::abort();
    }
    ~ZVBorrowedSequences() override
    {
        // Nothing to release: the base class frees the storage only.
        m_items.count = 0;
    }
    void add(const NArray* sequence) { m_items.items[m_items.count++] = const_cast<NArray*>(sequence); }
    bool empty() const { return m_items.count == 0; }
};

} // namespace

NSmartPtr<NArray> ZVKeymap::sequencesForText(const NString* text, const NString* layout, int32_t platform) const
{
    return sequencesFor(text, layout, platform, false);
}

NSmartPtr<NArray> ZVKeymap::keySequencesForText(const NString* text, const NString* layout) const
{
    return sequencesFor(text, layout, kZVKeymapPlatformWindows, true);
}

NSmartPtr<NArray> ZVKeymap::sequencesFor(const NString* text, const NString* layout, int32_t platform, bool keys) const
{
    if (text == nullptr)
        return nullptr;
    const auto& characters
        = tables().mergedFor(tables().shortcuts(platform), layoutChain(tables(), layout, platform, keys));
    std::u16string_view units = text->view();
    if (units.empty())
        return nullptr;
    // At most one sequence per unit.
    NSmartPtr<ZVBorrowedSequences> sequences(new ZVBorrowedSequences(units.size()));
    for (size_t i = 0; i < units.size();) {
        size_t length = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() ? 2 : 1;
        int64_t codePoint = singleCodePoint(units.substr(i, length));
        i += length;
        if (codePoint < 0)
            continue;
        auto found = characters.find(uint32_t(codePoint));
        if (found != characters.end())
            sequences->add(found->second);
    }
    if (sequences->empty())
        return nullptr;
    return sequences;
}

NSmartPtr<NDictionary> ZVKeymap::layoutTable(const NString* name) const
{
    const ZVKeymapTable* table = name != nullptr ? tables().layout(name->stdString()) : nullptr;
    return table != nullptr ? NSmartPtr<NDictionary>(table->dictionary) : nullptr;
}

NSmartPtr<NArray> ZVKeymap::layoutNames() const
{
    return tables().layoutNames;
}
