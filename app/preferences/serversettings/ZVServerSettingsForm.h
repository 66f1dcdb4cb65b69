// The server settings sheet's model without the toolkit: the item records made from a computer's settings form,
// its two-level section tree, the focus look-up and which records the validation errors mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "settings/ZVCommonSettings.h"

// Keys the sheet adds to the records.
extern NString* const kZVItemIndexKey; // "__itemIndex__"
extern NString* const kZVItemSubmodelKey; // "__submodel__"
extern NString* const kZVItemSectionRowKey; // "__sectionRow__"
extern NString* const kZVItemSectionItemsKey; // "__items__"

class ZVServerSettingsForm {
public:
    // One row of the section list: a level-0 section or one of its subsections.
    struct Row {
        int level0 = 0;
        int level1 = -1; // -1: the level-0 section itself
        NSmartPtr<NMutableDictionary> header;
        bool group = false; // a title row without its own page: not selectable
    };

    // Rebuilds the records and the sections from the settings' form ("settingsModelKind.Desktop").
    void reload(ZVCommonSettings* settings);

    NMutableArray* expandedModel() const { return m_expandedModel; }
    // The record at that index, or null.
    NSmartPtr<NMutableDictionary> record(int64_t index) const;
    const std::vector<NSmartPtr<NMutableDictionary>>& level0Sections() const { return m_level0; }
    const std::vector<std::vector<NSmartPtr<NMutableDictionary>>>& level1Sections() const { return m_level1; }
    // The section list with every section expanded, top to bottom.
    const std::vector<Row>& rows() const { return m_rows; }

    // The section-list row holding the item with that id (the last match wins), its connection type telling
    // items of different submodels apart when given; -1 when none matches.
    int64_t rowForItem(const NString* itemId, const NString* connectionType) const;
    // The row of the first section that has its own page; -1 when none has.
    int64_t firstSelectableRow() const;

    // Whether one of the errors (ZVSettingsModelValidateError objects) names the record's id.
    static bool recordHasError(const NDictionary* record, const NArray* errors);

    static bool isGroup(const NDictionary* header);

private:
    NSmartPtr<NMutableArray> m_expandedModel = NMutableArray::array();
    std::vector<NSmartPtr<NMutableDictionary>> m_level0;
    std::vector<std::vector<NSmartPtr<NMutableDictionary>>> m_level1;
    std::vector<Row> m_rows;
    // Every header in form order, listed or not: "__sectionRow__" indexes it.
    std::vector<NSmartPtr<NMutableDictionary>> m_headers;
};
