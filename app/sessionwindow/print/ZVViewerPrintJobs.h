// The road of a remote print job from the received PDF to a local printer or the desktop's PDF viewer: one job
// pending per viewer, the document's title, the local printers without the product's own, the user's answer in the
// print sheet, then one print job on the chosen printer or a private copy of the document opened. A remote PDF is
// outside input: its size is bounded and only its Info title is read. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"

class ZVViewerPrintJobs {
public:
    // Larger documents are dropped with a warning.
    static constexpr uint64_t kMaxDocumentSize = 64ull * 1024 * 1024;
    static constexpr const char* kOwnPrinterName = "Zevolan_Printer";

    // The sheet's answers: what to do and the index of the chosen printer.
    static constexpr int64_t kActionPrint = 0;
    static constexpr int64_t kActionOpenPrintDialog = 1;
    static constexpr int64_t kActionOpenDocument = 2;
    static constexpr int64_t kActionCancel = -1;

    // Shows the sheet with the printer names and the title ("???" without one); calls back with the answer.
    using SheetPresenter = std::function<void(const std::vector<std::string>& printers, const std::string& title)>;
    // Opens a written document with the desktop's application for PDFs.
    using DocumentOpener = std::function<bool(const std::string& path)>;

    ZVViewerPrintJobs(SheetPresenter presenter, DocumentOpener opener);

    // A job from the protocol connection. False when it was dropped: no data, one already pending, too large, or no
    // document that can be read as a PDF.
    bool printerDataReceived(const NData* data);
    bool isPending() const { return m_printData != nullptr; }
    // Carries out the sheet's answer and drops the job; fails when the print system refused the job or the copy
    // could not be written.
    NResult printSheetFinished(int64_t action, int64_t printerIndex);
    // The file the last opened job was written to.
    const std::string& lastWrittenPath() const { return m_lastPath; }

    // The document's Info "Title" as UTF-8; false when the data is no PDF poppler can open.
    static bool readDocumentTitle(const NData* data, std::string& title);
    // The local destinations without the product's own printer, in the print system's order.
    static std::vector<std::string> localPrinters();
    // Writes the document to a new file (mode 0600, never through a link) in a folder only this user reaches:
    // $XDG_RUNTIME_DIR/zevolan when it is this user's 0700 folder, else a fresh mkdtemp folder.
    static NResult writePrivateCopy(const NData* data, std::string& path);

private:
    NResult print(int64_t printerIndex);
    NResult openDocument();

    SheetPresenter m_presenter;
    DocumentOpener m_opener;
    NSmartPtr<NData> m_printData;
    std::string m_title;
    std::vector<std::string> m_printerIDs;
    std::string m_lastPath;
};
