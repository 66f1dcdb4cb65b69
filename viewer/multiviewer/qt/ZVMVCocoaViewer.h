// The one object joining the multi-viewer's controller to its window: it opens the window with the first view
// factory whose view starts, turns the controller's requests into calls on the window and the view, and the
// events of the window, toolbar, sheets and view into calls on the controller. It owns the slide-show switch
// and the meaning of the toolbar's codes, and hands every option changed in the window to the controller.
// Registered as the registry's ZVMVBridge. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/multiviewer/ZVMVBridge.h"
#include "viewer/multiviewer/qt/ZVMVRendererViewProtocol.h"
#include "viewer/multiviewer/qt/ZVMVWindowEvents.h"

class QWidget;
class ZVMVController;
class ZVMVWindowController;

class ZVMVCocoaViewer final : public ZVMVBridge, public ZVMVViewBridge, public ZVMVWindowEvents {
    N_CLASS_NAME(ZVMVCocoaViewer)
public:
    N_QUERY_INTERFACE(ZVMVBridge)

    // A view in the window: a widget that is also a ZVMVRendererViewProtocol. A view that cannot start reports
    // it through setViewInitError (it may still return an object, which is then dropped).
    using ViewFactory = std::function<std::unique_ptr<QWidget>(QWidget* parent, NDictionary*, ZVMVViewBridge*)>;
    struct NamedFactory {
        std::string name;
        ViewFactory make;
    };

    ZVMVCocoaViewer();
    // The OpenGL view only: the Metal one has no back-end here.
    static std::vector<NamedFactory> defaultFactories();
    // Views tried in order by later bridges; empty restores the default.
    static void setViewFactories(std::vector<NamedFactory> factories);
    // Makes the registry create this bridge for the controller.
    static void registerClass();

    // ZVMVBridge
    void setController(ZVMVController* controller) override { m_controller = controller; }
    bool activate(NDictionary* properties) override;
    void close() override;
    void setItemTitle(int32_t index, NString* title) override;
    void setItemSubtitle(int32_t index, NString* subtitle) override;
    void setItemSpinnerVisible(int32_t index, bool visible) override;
    void setItemIconVisible(int32_t index, bool visible) override;
    void setItemUserIcon(int32_t index, NObject* picture) override;
    void startItemFramebufferReload(int32_t index) override;
    void setErrorString(NString* text) override;
    void showNotice(NString* title, NString* message) override;
    void setItemCount(int32_t count, bool alsoGrid) override;
    void setShowSkipButton(bool show) override;
    void requestSecurityType(NMutableDictionary* request) override;
    void requestSessionSelect(NMutableDictionary* request) override;
    void requestSSHKeyPassphrase(NMutableDictionary* request) override;
    void requestSSHPassword(NMutableDictionary* request) override;
    void requestZVPAuthType(NMutableDictionary* request) override;
    void requestZVPSessionSelect(NMutableDictionary* request) override;
    void dismissRequest() override;
    void setItemActions(bool observe, bool control, bool curtain, int32_t index) override;
    void setRemoveEnabled(bool enabled) override;
    void zoomSelectedItem() override;
    MZVPRenderer* rendererForItem(int32_t index) override;

    // ZVMVViewBridge
    void setViewInitError(NString* text) override;
    void itemScaleChanged(int32_t index, float scale) override;
    void pageCountChanged(int64_t pages) override;
    void cancelSlideshow() override;
    void selectedItemChanged(int32_t index) override;
    void itemDoubleClicked(int32_t index) override;
    void itemRemoved(int32_t index) override;
    void serversDropped(NMutableArray* identifiers) override;

    // ZVMVWindowEvents
    void windowActivated() override;
    void windowWillClose() override;
    void sheetCancelled() override;
    void sheetCancelledAll() override;
    void sheetSkipped() override;
    void sheetSecurityDataReady(NMutableDictionary* answer) override;
    void sheetSessionSelected(NMutableDictionary* answer) override;
    void sheetSSHKeyPassphraseReady(NMutableDictionary* answer) override;
    void sheetSSHPasswordReady(NMutableDictionary* answer) override;
    void sheetZVPAuthDataReady(NMutableDictionary* answer) override;
    void sheetZVPSessionSelected(NMutableDictionary* answer) override;
    void slideshowPeriodChanged(double seconds) override;
    void showServerInfoChanged(bool show) override;
    void itemTitleTypeChanged(int32_t type) override;
    void showUserIconChanged(bool show) override;
    void moveMouseChanged(bool move) override;
    void toolbarAction(int32_t code) override;
    void itemWidthChanged(double width) override;
    void qualityChanged(int32_t quality) override;

    void setSlideshowPlaying(bool playing);
    bool isSlideshowPlaying() const { return m_isSlideshowPlaying; }
    int32_t pageCount() const { return m_pageCount; }
    ZVMVWindowController* windowController() const { return m_windowController.get(); }
    ZVMVRendererViewProtocol* view() const { return m_view; }
    QWidget* viewWidget() const { return m_viewWidget; }
    // The name of the factory whose view runs; empty before or without one.
    const std::string& viewName() const { return m_viewName; }
    // The bridge whose window opened last, while it lives.
    static ZVMVCocoaViewer* lastActivated() { return s_lastActivated; }
    // Every toolbar code and slide-show switch, for zvtool.
    static inline std::function<void(const std::string&)> eventSink;

private:
    ~ZVMVCocoaViewer() override;
    void option(const char* key, NNumber* value);
    void say(const std::string& line) const;

    ZVMVController* m_controller = nullptr;
    std::unique_ptr<ZVMVWindowController> m_windowController;
    // Owned by the window once in it.
    QWidget* m_viewWidget = nullptr;
    ZVMVRendererViewProtocol* m_view = nullptr;
    NSmartPtr<NString> m_viewInitError;
    int32_t m_pageCount = 0;
    bool m_isSlideshowPlaying = false;
    std::string m_viewName;
    static inline ZVMVCocoaViewer* s_lastActivated = nullptr;
};
