// The window side of the viewer's toolbar models and recording text: every window gets its own model.
#include "CvShared/NNumber.h"
#include "app/viewer/ZVViewerActionsModel.h"
#include "app/viewer/window/ZVCocoaViewer.h"
#include "app/viewer/window/ZVViewerWindowController.h"

void ZVCocoaViewer::updateToolbar(ZVViewerWindowController& controller) const
{
    if (!isAttached())
        return;
    NSmartPtr<NNumber> reference = NNumber::numberWithInt64(controller.displayIndex());
    NSmartPtr<NMutableDictionary> model = toolbarModel(reference);
    if (model != nullptr)
        controller.setToolbarModel(model);
}

void ZVCocoaViewer::updateActionsModel()
{
    installMenus(false);
    for (const auto& controller : windowControllers())
        updateToolbar(*controller);
}

void ZVCocoaViewer::updateRecordingControl()
{
    NSmartPtr<NString> title = ZVViewerActionsModel::recordingTitle(this);
    const QString text = title != nullptr ? QString::fromStdString(title->stdString()) : QString();
    for (const auto& controller : windowControllers())
        controller->updateRecControl(text);
}
