#include "app/preferences/serversettings/ZVServerSettingsForm.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"

NString* const kZVItemIndexKey = NSTR("__itemIndex__");
NString* const kZVItemSubmodelKey = NSTR("__submodel__");
NString* const kZVItemSectionRowKey = NSTR("__sectionRow__");
NString* const kZVItemSectionItemsKey = NSTR("__items__");

namespace {

constexpr const char* kTag = "SrvSettingsSheet";

bool sameText(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

} // namespace

bool ZVServerSettingsForm::isGroup(const NDictionary* header)
{
    NSmartPtr<NArray> items = header ? header->arrayForKey(kZVItemSectionItemsKey) : nullptr;
    return items == nullptr || items->count() == 0;
}

void ZVServerSettingsForm::reload(ZVCommonSettings* settings)
{
    NLog(kTag, nullptr, kNLogDebug, "reloading model.");
    m_expandedModel = NMutableArray::array();
    m_level0.clear();
    m_level1.clear();
    m_rows.clear();
    if (settings == nullptr)
        return;
    NSmartPtr<NArray> items = settings->formForKind(NSTR("settingsModelKind.Desktop"), nullptr);
    NSmartPtr<ZVSettingsModel> submodel = settings;
    NSmartPtr<NMutableArray> sectionItems;
    int64_t sectionRow = -1;
    std::vector<NSmartPtr<NMutableDictionary>> headers;
    for (uint64_t i = 0; items && i < items->count(); ++i) {
        NSmartPtr<NObject> entry = items->objectAtIndex(i);
        NSmartPtr<NMutableDictionary> record;
        if (auto dictionary = entry.as<NDictionary>()) {
            record = nMake<NMutableDictionary>(dictionary);
        } else if (auto key = entry.as<NString>()) {
            record = NMutableDictionary::dictionary();
            record->setObject(key, NSTR("id"));
            if (NSmartPtr<NDictionary> standard = submodel->itemForKey(key)) {
                NSmartPtr<NMutableArray> keys = standard->allKeys();
                for (uint64_t k = 0; k < keys->count(); ++k)
                    record->setObject(standard->objectForKey(keys->rawObjectAtIndex(k)), keys->rawObjectAtIndex(k));
            }
        } else {
            record = NMutableDictionary::dictionary();
        }
        record->setObject(NNumber::numberWithInt64(int64_t(i)), kZVItemIndexKey);
        if (sameText(record->stringForKey(NSTR("type")), NSTR("sectionHeader"))) {
            const int64_t level = record->integerForKey(NSTR("sectionLevel"));
            if (auto own = record->objectForKey(NSTR("sectionSubmodel")).as<ZVSettingsModel>())
                submodel = own;
            sectionItems = NMutableArray::array();
            record->setObject(sectionItems, kZVItemSectionItemsKey);
            record->setObject(submodel, kZVItemSubmodelKey);
            if (level == 0) {
                m_level0.push_back(record);
                m_level1.emplace_back();
            } else if (level == 1 && !m_level1.empty()) {
                m_level1.back().push_back(record);
            }
            headers.push_back(record);
            ++sectionRow;
        } else {
            record->setObject(submodel, kZVItemSubmodelKey);
            record->setObject(NNumber::numberWithInt64(sectionRow), kZVItemSectionRowKey);
            // Items ahead of the first header belong to no section and are never shown.
            if (sectionItems)
                sectionItems->addObject(record);
        }
        m_expandedModel->addObject(record);
    }
    for (size_t i = 0; i < m_level0.size(); ++i) {
        m_rows.push_back({ int(i), -1, m_level0[i], isGroup(m_level0[i]) });
        for (size_t j = 0; j < m_level1[i].size(); ++j)
            m_rows.push_back({ int(i), int(j), m_level1[i][j], isGroup(m_level1[i][j]) });
    }
    m_headers = std::move(headers);
}

NSmartPtr<NMutableDictionary> ZVServerSettingsForm::record(int64_t index) const
{
    if (index < 0 || uint64_t(index) >= m_expandedModel->count())
        return nullptr;
    return m_expandedModel->objectAtIndex(uint64_t(index)).as<NMutableDictionary>();
}

int64_t ZVServerSettingsForm::rowForItem(const NString* itemId, const NString* connectionType) const
{
    NLog(kTag, nullptr, kNLogDebug, "focusing control: [%N], connectionType: [%N].", itemId, connectionType);
    NSmartPtr<NMutableDictionary> match;
    for (uint64_t i = 0; i < m_expandedModel->count(); ++i) {
        auto record = m_expandedModel->objectAtIndex(i).as<NMutableDictionary>();
        if (!sameText(record->stringForKey(NSTR("id")), itemId))
            continue;
        if (connectionType != nullptr) {
            auto submodel = record->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
            if (submodel == nullptr || !sameText(submodel->stringForKey(NSTR("connectionType")), connectionType))
                continue;
        }
        match = record;
    }
    if (match == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "no matched item!");
        return -1;
    }
    // The header's position among all headers names the section; find where the list shows it.
    const int64_t sectionRow = match->integerForKey(kZVItemSectionRowKey);
    if (sectionRow < 0 || uint64_t(sectionRow) >= m_headers.size())
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].header == m_headers[size_t(sectionRow)]) {
            NLog(kTag, nullptr, kNLogDebug, "row to select: %d.", int32_t(row));
            return int64_t(row);
        }
    }
    return -1;
}

int64_t ZVServerSettingsForm::firstSelectableRow() const
{
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (!m_rows[row].group)
            return int64_t(row);
    }
    return -1;
}

bool ZVServerSettingsForm::recordHasError(const NDictionary* record, const NArray* errors)
{
    NSmartPtr<NString> id = record ? record->stringForKey(NSTR("id")) : nullptr;
    for (uint64_t i = 0; id && errors && i < errors->count(); ++i) {
        auto error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        if (error && sameText(error->key(), id))
            return true;
    }
    return false;
}
