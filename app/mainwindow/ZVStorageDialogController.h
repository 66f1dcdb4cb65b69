// The one-time offer to import the legacy local storage into the account's storage: asks the server list whether
// there is anything to import and shows the modal dialog through its bridge. One per process; main thread only.
#pragma once

#include "CvShared/core/NObject.h"

class ZVServerList;

// The dialog as the controller shows it; the toolkit registers its own under this interface name.
class MZVStorageDialogBridge : public virtual MObject {
    N_CLASS_NAME(MZVStorageDialogBridge)
public:
    // Returns once the dialog has ended; nothing while it is already up.
    virtual void showDialog() = 0;

protected:
    ~MZVStorageDialogBridge() override = default;
};

class ZVStorageDialogController final : public NObject {
    N_CLASS_NAME(ZVStorageDialogController)
public:
    N_QUERY_INTERFACE(NObject)

    ZVStorageDialogController();
    static NSmartPtr<ZVStorageDialogController> instance();

    // True when nothing more needs asking (shown now, or suppressed by "doNotShowStorageImportDialog"); false when
    // the legacy storage holds nothing yet, so that the question may come again.
    bool showIfNeeded();
    // The list asked; the shared one without it.
    void setServerList(ZVServerList* list);

private:
    ~ZVStorageDialogController() override;

    NSmartPtr<NObject> m_bridge;
    NSmartPtr<ZVServerList> m_serverList;
};
