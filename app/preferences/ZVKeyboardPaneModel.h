// What the keyboard pane shows and does, without its widgets: the profile table, the kinds of computer the editors
// are told about, the input modes with their enabling and hints, and the changes the table and the editor sheets
// make to the shown profile, each saved through the key mapper.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NDictionary;
class NMutableDictionary;
class NString;
class ZVKeyMapper;
class ZVShortcutMapping;

class ZVKeyboardPaneModel final : public NObject {
    N_CLASS_NAME(ZVKeyboardPaneModel)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr int32_t kProfileCount = 5;
    // The sheets end with 0 for OK and 1 for Cancel.
    static constexpr int64_t kSheetOK = 0;

    // Shows the first profile ("Mac - OMRA").
    explicit ZVKeyboardPaneModel(ZVKeyMapper* mapper);

    // The profile names and the pop-up texts, in pop-up order.
    static const NString* profileName(int32_t index);
    static NSmartPtr<NString> profileItemText(int32_t index);
    // The index of the first of the five names equal to the given one; 0 for any other name and for none.
    static int32_t mappingProfileIndexForProfileName(const NString* name);
    // The kind flags ("isMacServer", "isWinServer", "isOMRA") handed to the shortcut editor or the modifier map
    // editor; flags not set are absent.
    static NSmartPtr<NMutableDictionary> kindFlags(const NString* profile, bool forModifierEditor);
    // The hint under the radio buttons: mode 0, 1, anything else.
    static NSmartPtr<NString> hintForMode(int32_t mode);

    // An index outside 0..4 changes nothing.
    void setMappingProfile(int32_t index);
    // A profile asked for from outside: shown at once when the pane is on screen, else when it is next activated.
    void setupWithMappingProfile(const NString* name, bool isCurrentPane);
    void activatePane();
    // Shows the shown profile again, for changes made elsewhere.
    void updateMappingProfile() { setMappingProfile(m_profileIndex); }

    int32_t profileIndex() const { return m_profileIndex; }
    const NString* profile() const { return profileName(m_profileIndex); }
    // The pop-up's selected item: set by the outside requests, the user's own choice sets it too.
    int32_t selectedItem() const { return m_selectedItem; }
    void selectItem(int32_t index);
    // Mode radio buttons: "Mac - Screen Sharing" offers only the mode with all shortcuts.
    bool isModeEnabled(int32_t mode) const;
    // The radio button switched on, -1 for none yet; a stored mode outside 0..2 leaves it as it was.
    int32_t checkedMode() const { return m_checkedMode; }
    NSmartPtr<NString> hint() const { return hintForMode(m_hintMode); }
    void chooseMode(int32_t mode);

    // Shortcut table.
    uint64_t rowCount() const;
    NSmartPtr<ZVShortcutMapping> mappingAtRow(uint64_t row) const;
    // The "On" check box: flips the row's rule and saves.
    void toggleRow(uint64_t row);
    // Removes the selected row and saves; -1 (no selection) or a row past the end does nothing.
    void removeRow(int64_t selectedRow);
    // The properties of the shortcut editor for a row, or for a new rule with a negative row.
    NSmartPtr<NMutableDictionary> shortcutEditorProperties(int64_t row) const;
    // The end of the shortcut editor's sheet: with OK the rule is appended (negative row) or put in place of the
    // row, then saved; anything else changes nothing. False when nothing changed.
    bool finishShortcutEdit(int64_t row, int64_t code, ZVShortcutMapping* mapping);
    // Also notes the params that the end of the sheet stores back.
    NSmartPtr<NMutableDictionary> modifierEditorProperties();
    // With OK: the map becomes the profile's modifiers, the params read when the sheet began stay, one save.
    bool finishModifierEdit(int64_t code, NDictionary* mapping);
    // The whole profile back to its default, saved, and shown again.
    void resetProfile();

private:
    ~ZVKeyboardPaneModel() override = default;

    NSmartPtr<ZVKeyMapper> m_mapper;
    int32_t m_profileIndex = 0;
    int32_t m_selectedItem = 0;
    int32_t m_pendingIndex = -1;
    int32_t m_checkedMode = -1;
    int32_t m_hintMode = 0;
    NSmartPtr<NMutableDictionary> m_modifierEditParams;
};
