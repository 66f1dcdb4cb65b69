// The window side of the viewer's toolbar models, recording text and player panel: every window gets its own.
#include "CvShared/core/NNumber.h"
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerWindowController.h"
#include "viewer/ZVGLViewRenderer.h"
#include "viewer/qt/ZVViewerImages.h"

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
    ZVViewerWindow* key = ZVViewerWindow::keyWindow();
    installMenus(key != nullptr && key->controller() != nullptr && key->controller()->viewer() == this);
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

void ZVCocoaViewer::updatePlayerPanel(bool force)
{
    // Every refresh shows the state as it is; a forced one only comes sooner.
    (void)force;
    if (!isAttached() || !isPlayback())
        return;
    NSmartPtr<NMutableDictionary> state = ZVViewerActionsModel::playerState(session());
    for (const auto& controller : windowControllers())
        controller->updatePlayerPanel(state);
}

void ZVViewerWindowController::updatePlayerPanel(const NDictionary* state)
{
    ZVGLViewRenderer* renderer = m_view != nullptr ? m_view->renderer() : nullptr;
    if (renderer == nullptr || renderer->renderManager() == nullptr)
        return;
    if (m_playerPanel == nullptr) {
        const bool hiDPI = m_window != nullptr && ZVViewerImages::usesHiDPI(m_window->devicePixelRatioF());
        m_playerPanel = nMake<ZVPlayerPanel>(
            renderer->renderManager(),
            [this](const NString* action, NObject* param) {
                if (m_viewer != nullptr)
                    m_viewer->performAction(action, param);
            },
            &ZVViewerImages::shared(), hiDPI);
        renderer->setPanel(m_playerPanel->panel());
    }
    m_playerPanel->update(state);
}
