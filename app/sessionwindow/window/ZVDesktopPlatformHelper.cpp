#include "app/sessionwindow/window/ZVDesktopPlatformHelper.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "app/sessionwindow/ZVDesktopViewer.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "clipboard/ZVClipboard.h"
#include "clipboard/qt/ZVPasteboardHelper.h"
#include "settings/RFBServerSettings.h"
#include "ui-platform/CvQtBridge.h"
#include "viewer/qt/ZVViewerImages.h"

namespace {

const NClassRegistrar gDesktopHelper(ZVDesktopPlatformHelper::kClassName, ZVPlatformHelper::kClassName,
    []() -> NObject* { return new ZVDesktopPlatformHelper; }, 1);

constexpr const char kTag[] = "PHelperDesktop";
constexpr NIntSize kDefaultContentSize { 1024, 768 };

// Screens, the clipboard and alerts all need the toolkit's GUI application.
bool toolkitRunning()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The screen of the key window, else the one under the pointer, else the primary one; null without a toolkit.
QScreen* screenOfWindow()
{
    if (!toolkitRunning())
        return nullptr;
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && active->screen() != nullptr)
        return active->screen();
    if (QScreen* pointed = QGuiApplication::screenAt(QCursor::pos()))
        return pointed;
    return QGuiApplication::primaryScreen();
}

} // namespace

ZVDesktopPlatformHelper::ZVDesktopPlatformHelper()
    : m_pasteboard(nMake<ZVPasteboardHelper>())
{
    NLog(kTag, this, kNLogDebug, "constructor.");
    // Made by the first look-up; when that comes after the toolkit started, watching starts at once.
    if (toolkitRunning())
        (void)startPasteboardMonitoring();
}

ZVDesktopPlatformHelper::~ZVDesktopPlatformHelper()
{
    NLog(kTag, this, kNLogDebug, "destructor.");
}

int32_t ZVDesktopPlatformHelper::startPasteboardMonitoring()
{
    if (m_monitoring)
        return 0;
    if (!toolkitRunning() || m_pasteboard->startMonitoring() != 0) {
        NLog(kTag, this, kNLogWarn, "no desktop clipboard: clipboard changes are not watched.");
        return -1;
    }
    m_monitoring = true;
    return 0;
}

void ZVDesktopPlatformHelper::beep()
{
    if (toolkitRunning())
        QApplication::beep();
}

// The viewer's initial size: the content size of the computer's last session window, within its bounds.
NIntSize ZVDesktopPlatformHelper::initialContentSize(const RFBServerSettings* settings)
{
    NIntSize size;
    ZVDesktopViewer::initialSize(settings, size.width, size.height);
    return size;
}

double ZVDesktopPlatformHelper::backingScaleFactor()
{
    if (!toolkitRunning())
        return 1.0;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

NIntSize ZVDesktopPlatformHelper::mainScreenSize()
{
    QScreen* screen = screenOfWindow();
    if (screen == nullptr)
        return kDefaultContentSize;
    const QRect frame = screen->geometry();
    return { frame.width(), frame.height() };
}

NIntRect ZVDesktopPlatformHelper::mainScreenVisibleArea()
{
    QScreen* screen = screenOfWindow();
    if (screen == nullptr)
        return { 0, 0, kDefaultContentSize.width, kDefaultContentSize.height };
    const QRect area = screen->availableGeometry();
    return { area.x(), area.y(), area.width(), area.height() };
}

int32_t ZVDesktopPlatformHelper::readPasteboard(ZVClipboard* into)
{
    if (into == nullptr || !toolkitRunning())
        return -1;
    // A half read leaves the clipboard as it was.
    NSmartPtr<NMutableDictionary> items = ZVPasteboardHelper::wholeGeneralPasteboard();
    if (items == nullptr)
        return -1;
    into->setItems(items, true);
    ZVPasteboardHelper::addReceivedChain(into);
    return 0;
}

int32_t ZVDesktopPlatformHelper::readPasteboardType(const NString* type, ZVClipboard* into)
{
    if (into == nullptr || !toolkitRunning())
        return -1;
    NSmartPtr<NMutableDictionary> items = ZVPasteboardHelper::itemsForType(type);
    if (items == nullptr)
        return -1;
    into->setItems(items, true);
    return 0;
}

void ZVDesktopPlatformHelper::fillPromises(ZVClipboard* into)
{
    if (into == nullptr || !toolkitRunning())
        return;
    NSmartPtr<NMutableDictionary> types = ZVPasteboardHelper::typesFromGeneralPasteboard();
    into->setItems(types, true);
    // Files go as a contract: the remote side asks for their contents as it pastes them.
    ZVPasteboardHelper::addFileContractProposal(into, types);
    ZVPasteboardHelper::addReceivedChain(into);
}

NSmartPtr<ZVClipboard> ZVDesktopPlatformHelper::filterPromises(ZVClipboard* promises)
{
    return promises;
}

int32_t ZVDesktopPlatformHelper::writePasteboard(const ZVClipboard* clipboard)
{
    if (clipboard == nullptr || !toolkitRunning())
        return -1;
    NSmartPtr<NArray> files = clipboard->files();
    if (files != nullptr && files->count() > 0 && m_tempFolder == nullptr)
        m_tempFolder = ZVTempFilesFolder::create();
    // Filling may add plain text derived from HTML or RTF to the content: a received clipboard the caller no
    // longer reads.
    return ZVPasteboardHelper::fillGeneralPasteboard(
        const_cast<ZVClipboard*>(clipboard), m_tempFolder != nullptr ? m_tempFolder->path() : nullptr);
}

void ZVDesktopPlatformHelper::showAlert(
    const NString* title, const NString* message, const NString* button, int32_t style)
{
    NSmartPtr<ZVShellPlatformHelper> shell = ZVShellPlatformHelper::instance();
    if (shell == nullptr || !toolkitRunning()) {
        NLog(kTag, this, kNLogWarn, "no alerts: %N: %N.", title, message);
        return;
    }
    (void)shell->runAlert(title, message, button, nullptr, nullptr, style);
}

int32_t ZVDesktopPlatformHelper::askQuestion(
    const NString* title, const NString* message, const NString* detail, const NArray* buttons, int32_t style)
{
    const int32_t count = buttons != nullptr ? int32_t(std::min<uint64_t>(buttons->count(), 3)) : 0;
    if (count == 0 || !toolkitRunning())
        return ZVPlatformHelper::askQuestion(title, message, detail, buttons, style);
    // Of no window: one that closes while the question waits (a session's) would take the question with it.
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setObjectName(QStringLiteral("ZVQuestion"));
    box.setWindowTitle(QStringFromNString(title));
    box.setText(QStringFromNString(message));
    box.setInformativeText(QStringFromNString(detail));
    box.setIcon(style == 4 ? QMessageBox::Critical : style == 3 ? QMessageBox::Warning : QMessageBox::Information);
    std::vector<QPushButton*> added;
    for (int32_t i = 0; i < count; ++i)
        added.push_back(box.addButton(QStringFromNString(queryInterfaceAs<NString>(buttons->rawObjectAtIndex(i))),
            i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(added.front());
    // Escape and the window's close button give the last answer, never the default one.
    box.setEscapeButton(added.back());
    NLog(kTag, this, kNLogDebug, "question: %N.", title);
    box.exec();
    int32_t answer = count - 1;
    for (int32_t i = 0; i < count; ++i) {
        if (box.clickedButton() == added[size_t(i)])
            answer = i;
    }
    NLog(kTag, this, kNLogDebug, "question answered: %d.", answer);
    return answer;
}

NSmartPtr<NBitmap> ZVDesktopPlatformHelper::bitmapNamed(const NString* name)
{
    if (name == nullptr)
        return nullptr;
    ZVViewerImages& images = ZVViewerImages::shared();
    const bool hiDPI = ZVViewerImages::usesHiDPI(backingScaleFactor());
    NSmartPtr<NBitmap> bitmap = images.bitmapNamed(name, hiDPI);
    if (bitmap == nullptr && images.loadBitmap(name) == 0)
        bitmap = images.bitmapNamed(name, hiDPI);
    return bitmap;
}

void ZVDesktopPlatformHelperUse()
{
    // The registrar sits in this file: a program that calls this links it.
    (void)gDesktopHelper;
}
