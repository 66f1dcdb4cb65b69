#include "app/mainwindow/qt/ZVMainWindowSettingsEditor.h"

#include "CvShared/core/NClassFactory.h"
#include "app/mainwindow/ZVServerSettingsEditor.h"
#include "app/preferences/serversettings/ZVServerSettingsController.h"
#include "app/preferences/serversettings/ZVServerSettingsListServices.h"
#include "app/preferences/serversettings/window/ZVServerSettingsSheet.h"

namespace {

// One edit: the sheet's controller, whose "saved" is the editor's code 1. Without a pending connection the sheet
// edits a copy, which is what the main window stores.
class ZVSheetServerSettingsEditor final : public ZVServerSettingsEditor, public ZVServerSettingsControllerDelegate {
    N_CLASS_NAME(ZVSheetServerSettingsEditor)
public:
    N_QUERY_INTERFACE(ZVServerSettingsEditor)

    void setUp(ZVCommonSettings* settings, bool isNew) override
    {
        m_settings = settings;
        m_isNew = isNew;
    }
    void beginSheet(QWidget* window) override
    {
        m_controller = nMake<ZVServerSettingsController>(m_settings.get(), m_isNew, false, m_connection.get());
        m_controller->setDelegate(this);
        m_controller->setServices(&m_services);
        (void)m_controller->show(window);
    }
    ZVCommonSettings* settings() const override { return m_controller ? m_controller->settings() : m_settings.get(); }
    bool isNew() const override { return m_isNew; }

    void serverSettingsDidEnd(ZVServerSettingsController*, bool saved) override
    {
        // The main window reads the edited settings while it hears the end, and may drop this editor then.
        NSmartPtr<ZVSheetServerSettingsEditor> keep(this);
        if (MZVServerSettingsControllerDelegate* listener = delegate())
            listener->settingsEditorDidFinish(this, saved ? 1 : 0);
        m_controller = nullptr;
    }

private:
    NSmartPtr<ZVCommonSettings> m_settings;
    bool m_isNew = false;
    NSmartPtr<ZVServerSettingsController> m_controller;
    // Over the shared server list: the stored tunnels, gateways and credentials, and the categories.
    ZVServerSettingsListServices m_services;
};

const NClassRegistrar gSheetEditor(ZVSheetServerSettingsEditor::kClassName, ZVServerSettingsEditor::kClassName,
    []() -> NObject* { return new ZVSheetServerSettingsEditor; }, 1);

} // namespace

void ZVMainWindowUseServerSettingsSheet()
{
    ZVServerSettingsUseQtSheet();
}
