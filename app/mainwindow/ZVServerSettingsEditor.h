// The settings editor of one computer as the main window opens it: an interface of the class registry, with a
// headless stand-in that shows nothing and never finishes, until the sheet of the toolkit is registered.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class QWidget;
class ZVCommonSettings;
class ZVServerSettingsEditor;

class MZVServerSettingsControllerDelegate : public virtual MObject {
    N_CLASS_NAME(MZVServerSettingsControllerDelegate)
public:
    // The code is non-zero when the user confirmed.
    virtual void settingsEditorDidFinish(ZVServerSettingsEditor* editor, int32_t code) = 0;
};

class ZVServerSettingsEditor : public NObject {
    N_CLASS_NAME(ZVServerSettingsEditor)
public:
    N_QUERY_INTERFACE(NObject)

    // A new editor of the registered kind, else the headless one.
    static NSmartPtr<ZVServerSettingsEditor> create();

    virtual void setUp(ZVCommonSettings* settings, bool isNew) = 0;
    // Not retained.
    void setDelegate(MZVServerSettingsControllerDelegate* delegate) { m_delegate = delegate; }
    MZVServerSettingsControllerDelegate* delegate() const { return m_delegate; }
    // As a sheet on the main window (borrowed; null without one).
    virtual void beginSheet(QWidget* window) = 0;
    // The edited settings.
    virtual ZVCommonSettings* settings() const = 0;
    virtual bool isNew() const = 0;
    // The connection that opened the editor because it lacked data; null otherwise.
    virtual NObject* connection() const { return m_connection; }
    void setConnection(NObject* connection) { m_connection = connection; }

protected:
    NSmartPtr<NObject> m_connection;
    MZVServerSettingsControllerDelegate* m_delegate = nullptr;
};

class ZVHeadlessServerSettingsEditor final : public ZVServerSettingsEditor {
    N_CLASS_NAME(ZVHeadlessServerSettingsEditor)
public:
    N_QUERY_INTERFACE(ZVServerSettingsEditor)

    void setUp(ZVCommonSettings* settings, bool isNew) override;
    void beginSheet(QWidget* window) override;
    ZVCommonSettings* settings() const override;
    bool isNew() const override { return m_isNew; }
    // What a test or tool answers for the user.
    void finish(int32_t code);

private:
    NSmartPtr<ZVCommonSettings> m_settings;
    bool m_isNew = false;
};
