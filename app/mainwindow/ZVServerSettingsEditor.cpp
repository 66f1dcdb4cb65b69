#include "app/mainwindow/ZVServerSettingsEditor.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "settings/ZVCommonSettings.h"

namespace {

// Behind the toolkit's sheet, which registers ahead of it.
const NClassRegistrar gHeadlessEditor(
    ZVHeadlessServerSettingsEditor::kClassName, ZVServerSettingsEditor::kClassName,
    []() -> NObject* { return new ZVHeadlessServerSettingsEditor; }, 100);

} // namespace

NSmartPtr<ZVServerSettingsEditor> ZVServerSettingsEditor::create()
{
    if (NSmartPtr<ZVServerSettingsEditor> editor = NClassFactory::create<ZVServerSettingsEditor>())
        return editor;
    return nMake<ZVHeadlessServerSettingsEditor>();
}

void ZVHeadlessServerSettingsEditor::setUp(ZVCommonSettings* settings, bool isNew)
{
    m_settings = settings;
    m_isNew = isNew;
}

void ZVHeadlessServerSettingsEditor::beginSheet(QWidget*)
{
    NLog("SettingsEditor", this, kNLogInfo, "no settings editor here; the sheet for [%N] is not shown.",
        m_settings != nullptr ? m_settings->serverUid().get() : nullptr);
}

ZVCommonSettings* ZVHeadlessServerSettingsEditor::settings() const
{
    return m_settings;
}

void ZVHeadlessServerSettingsEditor::finish(int32_t code)
{
    NSmartPtr<ZVServerSettingsEditor> keep(this);
    if (m_delegate != nullptr)
        m_delegate->settingsEditorDidFinish(this, code);
}
