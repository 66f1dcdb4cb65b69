// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "viewer/multiviewer/ZVMVController.h"
#include "viewer/multiviewer/qt/ZVMVRendererViewOpenGL.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVCocoaViewer.h"
#include "viewer/multiviewer/qt/ZVMVWindowController.h"
// clang-format on

#include <utility>

namespace {

const char* const kTag = "MVCocoaViewer";

std::vector<ZVMVCocoaViewer::NamedFactory>& factories()
{
    static std::vector<ZVMVCocoaViewer::NamedFactory> list = ZVMVCocoaViewer::defaultFactories();
    return list;
}

} // namespace

ZVMVCocoaViewer::ZVMVCocoaViewer()
{
    NLog(kTag, nullptr, kNLogDebug, "constructor.");
}

ZVMVCocoaViewer::~ZVMVCocoaViewer()
{
    NLog(kTag, nullptr, kNLogDebug, "destructor.");
    if (s_lastActivated == this)
        s_lastActivated = nullptr;
    if (m_view != nullptr)
        m_view->cleanup();
    m_view = nullptr;
    // The bridge may go while the window is inside its own close: the window goes on the next turn of the loop.
    if (m_windowController) {
        m_windowController->detachViewer();
        m_windowController->hide();
        m_windowController.release()->deleteLater();
    }
}

std::vector<ZVMVCocoaViewer::NamedFactory> ZVMVCocoaViewer::defaultFactories()
{
    return { { "opengl", [](QWidget* parent, NDictionary* properties, ZVMVViewBridge* bridge) {
                  return std::unique_ptr<QWidget>(ZVMVRendererViewOpenGL::create(parent, properties, bridge));
              } } };
}

void ZVMVCocoaViewer::setViewFactories(std::vector<NamedFactory> list)
{
    factories() = list.empty() ? defaultFactories() : std::move(list);
}

void ZVMVCocoaViewer::registerClass()
{
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    NClassFactory::shared()->registerClass(
        kClassName, ZVMVBridge::kClassName, []() -> NObject* { return new ZVMVCocoaViewer; }, 0);
}

void ZVMVCocoaViewer::say(const std::string& line) const
{
    if (eventSink)
        eventSink(line);
}

bool ZVMVCocoaViewer::activate(NDictionary* properties)
{
    NLog(kTag, nullptr, kNLogDebug, "activating.");
    m_windowController = std::make_unique<ZVMVWindowController>(this);
    const std::vector<NamedFactory> list = factories();
    for (size_t i = 0; i < list.size(); ++i) {
        m_viewInitError = nullptr;
        std::unique_ptr<QWidget> widget = list[i].make(m_windowController.get(), properties, this);
        auto* view = dynamic_cast<ZVMVRendererViewProtocol*>(widget.get());
        if (!m_viewInitError && view != nullptr) {
            m_viewWidget = widget.release();
            m_view = view;
            m_viewName = list[i].name;
            break;
        }
        if (view != nullptr)
            view->cleanup();
        if (i + 1 < list.size()) {
            NLog(kTag, nullptr, kNLogDebug, "%s renderer init failed, trying %s.", list[i].name.c_str(),
                list[i + 1].name.c_str());
        } else {
            NLog(kTag, nullptr, kNLogDebug, "%s renderer init failed too, stopping.", list[i].name.c_str());
            return false;
        }
    }
    if (m_view == nullptr)
        return false;
    m_viewInitError = nullptr;
    m_windowController->setItemWidth(properties->numberObjectForKey(NSTR("multiViewerGridItemWidth"))
            ? properties->numberObjectForKey(NSTR("multiViewerGridItemWidth"))->doubleValue()
            : 0.3);
    m_windowController->setQuality(properties->intForKey(NSTR("multiViewerImageQuality")));
    m_windowController->setCentralWidget(m_viewWidget);
    m_windowController->show();
    m_windowController->raise();
    m_windowController->activateWindow();
    s_lastActivated = this;
    return true;
}

void ZVMVCocoaViewer::close()
{
    if (m_windowController)
        m_windowController->close();
}

void ZVMVCocoaViewer::setItemTitle(int32_t index, NString* title)
{
    if (m_view)
        m_view->setTitle(title, index);
}

void ZVMVCocoaViewer::setItemSubtitle(int32_t index, NString* subtitle)
{
    if (m_view)
        m_view->setSubtitle(subtitle, index);
}

void ZVMVCocoaViewer::setItemSpinnerVisible(int32_t index, bool visible)
{
    if (m_view)
        m_view->setSpinnerVisibility(visible, index);
}

void ZVMVCocoaViewer::setItemIconVisible(int32_t index, bool visible)
{
    if (m_view)
        m_view->setIconVisibility(visible, index);
}

void ZVMVCocoaViewer::setItemUserIcon(int32_t index, NObject* picture)
{
    if (m_view)
        m_view->setUserIcon(queryInterfaceAs<NBitmap>(picture), index);
}

void ZVMVCocoaViewer::startItemFramebufferReload(int32_t index)
{
    if (m_view)
        m_view->startFBReloadForItem(index);
}

void ZVMVCocoaViewer::setErrorString(NString* text)
{
    if (m_view)
        m_view->setErrorString(text);
}

void ZVMVCocoaViewer::showNotice(NString* title, NString* message)
{
    auto qtext = [](NString* text) { return text != nullptr ? QString::fromUtf8(text->UTF8String()) : QString(); };
    if (m_windowController)
        m_windowController->showNotice(qtext(title), qtext(message));
}

void ZVMVCocoaViewer::setItemCount(int32_t count, bool alsoGrid)
{
    if (m_windowController)
        m_windowController->setItemCount(count);
    if (alsoGrid && m_view)
        m_view->setItemsCount(count);
}

void ZVMVCocoaViewer::setShowSkipButton(bool show)
{
    if (m_windowController)
        m_windowController->setShowSkipButton(show);
}

void ZVMVCocoaViewer::requestSecurityType(NMutableDictionary* request)
{
    NLog(kTag, nullptr, kNLogDebug, "requesting security type.");
    m_windowController->requestSecurityType(request);
}

void ZVMVCocoaViewer::requestSessionSelect(NMutableDictionary* request)
{
    NLog(kTag, nullptr, kNLogDebug, "requesting session select.");
    m_windowController->requestSessionSelect(request);
}

void ZVMVCocoaViewer::requestSSHKeyPassphrase(NMutableDictionary* request)
{
    NLog(kTag, nullptr, kNLogDebug, "requesting SSH key passphrase.");
    m_windowController->requestSSHKeyPassphrase(request);
}

void ZVMVCocoaViewer::requestSSHPassword(NMutableDictionary* request)
{
    NLog(kTag, nullptr, kNLogDebug, "requesting SSH password.");
    m_windowController->requestSSHPassword(request);
}

void ZVMVCocoaViewer::requestZVPAuthType(NMutableDictionary* request)
{
    NLog(kTag, nullptr, kNLogDebug, "requesting ZVP security type.");
    m_windowController->requestZVPAuthType(request);
}

void ZVMVCocoaViewer::requestZVPSessionSelect(NMutableDictionary* request)
{
    NLog(kTag, nullptr, kNLogDebug, "requesting ZVP session select.");
    m_windowController->requestZVPSessionSelect(request);
}

void ZVMVCocoaViewer::dismissRequest()
{
    if (m_windowController)
        m_windowController->dismissSheet();
}

void ZVMVCocoaViewer::setItemActions(bool observe, bool control, bool curtain, int32_t index)
{
    // Only the selected item's actions are shown.
    if (index != -1 && (m_view == nullptr || index != m_view->indexOfSelectedItem()))
        return;
    if (m_windowController)
        m_windowController->setObserveEnabled(observe, control, curtain);
}

void ZVMVCocoaViewer::setRemoveEnabled(bool enabled)
{
    if (m_windowController)
        m_windowController->setRemoveEnabled(enabled);
}

void ZVMVCocoaViewer::zoomSelectedItem()
{
    if (m_view)
        m_view->zoomSelectedItem();
}

MZVPRenderer* ZVMVCocoaViewer::rendererForItem(int32_t index)
{
    return m_view ? m_view->rendererForItem(index) : nullptr;
}

void ZVMVCocoaViewer::setViewInitError(NString* text)
{
    NLog(kTag, nullptr, kNLogWarn, "renderer: view init error: %N.", text);
    m_viewInitError = text;
}

void ZVMVCocoaViewer::itemScaleChanged(int32_t index, float scale)
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: item scale changed.");
    if (m_controller)
        m_controller->itemScaleChanged(index, scale);
}

void ZVMVCocoaViewer::pageCountChanged(int64_t pages)
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: page number changed: %d.", int(pages));
    m_pageCount = int32_t(pages);
    if (m_windowController)
        m_windowController->setSlideshowEnabled(pages >= 2);
    if (pages <= 1)
        setSlideshowPlaying(false);
}

void ZVMVCocoaViewer::cancelSlideshow()
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: canceled slideshow.");
    setSlideshowPlaying(false);
}

void ZVMVCocoaViewer::selectedItemChanged(int32_t index)
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: selected item changed: %d.", index);
    if (m_controller)
        m_controller->itemSelectionChanged(index);
}

void ZVMVCocoaViewer::itemDoubleClicked(int32_t index)
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: item double-clicked: %d.", index);
    if (m_controller)
        m_controller->itemDoubleClicked(index);
}

void ZVMVCocoaViewer::itemRemoved(int32_t index)
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: item removed: %d.", index);
    if (m_controller)
        m_controller->itemRemove(index);
}

void ZVMVCocoaViewer::serversDropped(NMutableArray* identifiers)
{
    NLog(kTag, nullptr, kNLogDebug, "renderer: dropped servers.");
    if (m_controller)
        m_controller->droppedServers(identifiers);
}

void ZVMVCocoaViewer::windowActivated()
{
    NLog(kTag, nullptr, kNLogDebug, "window: activated.");
}

void ZVMVCocoaViewer::windowWillClose()
{
    NLog(kTag, nullptr, kNLogDebug, "window: will close.");
    // The controller drops this bridge: keep it alive to the end of the call.
    NSmartPtr<ZVMVCocoaViewer> self(this);
    if (m_controller)
        m_controller->wantToClose();
}

void ZVMVCocoaViewer::sheetCancelled()
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: cancelled.");
    if (m_controller)
        m_controller->sheetCancel();
}

void ZVMVCocoaViewer::sheetCancelledAll()
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: cancelled all.");
    if (m_controller)
        m_controller->sheetCancelAll();
}

void ZVMVCocoaViewer::sheetSkipped()
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: skipped.");
    if (m_controller)
        m_controller->sheetSkip();
}

void ZVMVCocoaViewer::sheetSecurityDataReady(NMutableDictionary* answer)
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: security data ready.");
    if (m_controller)
        m_controller->securityDataReady(answer);
}

void ZVMVCocoaViewer::sheetSessionSelected(NMutableDictionary* answer)
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: session selected.");
    if (m_controller)
        m_controller->sessionSelected(answer);
}

void ZVMVCocoaViewer::sheetSSHKeyPassphraseReady(NMutableDictionary* answer)
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: SSH key passphrase ready.");
    if (m_controller)
        m_controller->sshPassphraseReady(answer);
}

void ZVMVCocoaViewer::sheetSSHPasswordReady(NMutableDictionary* answer)
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: SSH password ready.");
    if (m_controller)
        m_controller->sshPasswordReady(answer);
}

void ZVMVCocoaViewer::sheetZVPAuthDataReady(NMutableDictionary* answer)
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: ZVP auth data ready.");
    if (m_controller)
        m_controller->zvpAuthDataReady(answer);
}

void ZVMVCocoaViewer::sheetZVPSessionSelected(NMutableDictionary* answer)
{
    NLog(kTag, nullptr, kNLogDebug, "sheet: ZVP session selected.");
    if (m_controller)
        m_controller->zvpSessionSelected(answer);
}

void ZVMVCocoaViewer::option(const char* key, NNumber* value)
{
    if (m_controller)
        m_controller->optionChanged(NString::stringWithUTF8String(key), value);
}

void ZVMVCocoaViewer::slideshowPeriodChanged(double seconds)
{
    NLog(kTag, nullptr, kNLogDebug, "slideshow period changed to %f.", seconds);
    option("multiViewerSlideshowPeriod", NNumber::numberWithDouble(seconds));
    if (m_isSlideshowPlaying && m_view)
        m_view->slideshowSetPeriod(seconds);
}

void ZVMVCocoaViewer::showServerInfoChanged(bool show)
{
    option("multiViewerShowServerInfo", NNumber::numberWithBool(show));
    if (m_view)
        m_view->setServerInfoVisible(show);
}

void ZVMVCocoaViewer::itemTitleTypeChanged(int32_t type)
{
    NLog(kTag, nullptr, kNLogDebug, "item title type set to: %d.", type);
    option("multiViewerServerTitleType", NNumber::numberWithInt(type));
}

void ZVMVCocoaViewer::showUserIconChanged(bool show)
{
    option("multiViewerShowUserIcon", NNumber::numberWithBool(show));
    if (m_view)
        m_view->setUserIconVisible(show);
}

void ZVMVCocoaViewer::moveMouseChanged(bool move)
{
    option("multiViewerMoveMouseOnConnect", NNumber::numberWithBool(move));
}

void ZVMVCocoaViewer::itemWidthChanged(double width)
{
    option("multiViewerGridItemWidth", NNumber::numberWithDouble(width));
    if (m_view)
        m_view->setGridItemWidth(width);
}

void ZVMVCocoaViewer::qualityChanged(int32_t quality)
{
    option("multiViewerImageQuality", NNumber::numberWithInt(quality));
}

void ZVMVCocoaViewer::setSlideshowPlaying(bool playing)
{
    NSmartPtr<NNumber> stored = m_controller && m_controller->options()
        ? m_controller->options()->numberObjectForKey(NSTR("multiViewerSlideshowPeriod"))
        : nullptr;
    const double period = stored ? stored->doubleValue() : 0;
    NLog(kTag, nullptr, kNLogDebug, "set slideshow playing: %d, period %f.", int(playing), period);
    if (m_view)
        m_view->slideshowSetPeriod(playing ? period : 0.0);
    if (m_windowController)
        m_windowController->setSlideshowPlaying(playing);
    if (m_isSlideshowPlaying != playing)
        say(std::string("slideshow ") + (playing ? "1" : "0"));
    m_isSlideshowPlaying = playing;
}

void ZVMVCocoaViewer::toolbarAction(int32_t code)
{
    NLog(kTag, nullptr, kNLogInfo, "toolbar: action: %d.", code);
    say("toolbar " + std::to_string(code));
    const int32_t selected = m_view ? m_view->indexOfSelectedItem() : -1;
    switch (code) {
    case 0:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: prev page.");
        setSlideshowPlaying(false);
        if (m_view)
            m_view->slideshowPrevPage();
        break;
    case 1:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: play / pause.");
        setSlideshowPlaying(!m_isSlideshowPlaying);
        break;
    case 2:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: next page.");
        setSlideshowPlaying(false);
        if (m_view)
            m_view->slideshowNextPage();
        break;
    case 3:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: observe.");
        if (m_controller)
            m_controller->itemObserve(selected);
        break;
    case 4:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: control.");
        if (m_controller)
            m_controller->itemControl(selected);
        break;
    case 5:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: curtain.");
        if (m_controller)
            m_controller->itemCurtain(selected);
        break;
    case 6:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: remove.");
        if (m_view)
            m_view->removeSelectedItem();
        break;
    case 7:
        NLog(kTag, nullptr, kNLogDebug, "toolbar: show options.");
        if (m_windowController)
            m_windowController->showOptionsSheet(m_controller ? m_controller->options() : nullptr);
        break;
    default:
        break;
    }
}
