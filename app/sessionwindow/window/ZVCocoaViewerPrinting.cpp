// Both sides of a remote print job in the session window: the viewer keeps the pending job and carries out the
// answer, the window controller shows the sheet.
#include "CvShared/core/NLogger.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerWindowController.h"
// After the engine's headers, since it brings in Qt's.
#include "app/sessionwindow/window/ZVViewerPrintSheetController.h"
// clang-format off
#include <QDesktopServices>
#include <QUrl>
// clang-format on

ZVViewerPrintJobs& ZVCocoaViewer::printJobs()
{
    if (m_printJobs == nullptr) {
        m_printJobs = std::make_unique<ZVViewerPrintJobs>(
            [this](const std::vector<std::string>& printers, const std::string& title) {
                if (m_windowControllers.empty()) {
                    printSheetFinished(ZVViewerPrintJobs::kActionCancel, -1);
                    return;
                }
                m_windowControllers.front()->showPrintDialog(printers, title);
            },
            [](const std::string& path) {
                return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
            });
    }
    return *m_printJobs;
}

void ZVCocoaViewer::printerDataReceived(NData* data)
{
    (void)printJobs().printerDataReceived(data);
}

void ZVCocoaViewer::printSheetFinished(int64_t action, int64_t printerIndex)
{
    (void)printJobs().printSheetFinished(action, printerIndex);
}

void ZVViewerWindowController::showPrintDialog(
    const std::vector<std::string>& printerNames, const std::string& documentTitle)
{
    if (m_window == nullptr) {
        m_viewer->printSheetFinished(ZVViewerPrintJobs::kActionCancel, -1);
        return;
    }
    auto* sheet = new ZVViewerPrintSheetController(printerNames, documentTitle, m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_printSheet = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, [this, sheet](int code) {
        if (code != 0) {
            NLog("ViewerWindow", nullptr, kNLogDebug, "print sheet: canceled.");
            m_viewer->printSheetFinished(ZVViewerPrintJobs::kActionCancel, -1);
            return;
        }
        NLog("ViewerWindow", nullptr, kNLogDebug, "print sheet: ok.");
        m_viewer->printSheetFinished(sheet->actionIndex(), sheet->printerIndex());
    });
    sheet->open();
}
