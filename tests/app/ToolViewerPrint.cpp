// zvtool printjob: a remote print job's road with a scripted print sheet, over the machine's print system.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "CvShared/core/NData.h"
#include "ZvTool.h"
#include "app/sessionwindow/print/ZVViewerPrintJobs.h"

namespace {

// Reads the whole file as bytes. The length is passed along, so zero bytes inside a document do
// not cut it short. An empty file counts as read and gives data of length 0; only a file that
// cannot be opened returns false.
bool readFile(const std::string& path, NSmartPtr<NData>& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    data = NData::dataWithBytes(text.data(), text.size());
    return true;
}

int title(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NData> data;
    if (!readFile(words[0], data))
        return zvtool::usageError("printjob title: cannot read " + words[0]);
    std::string text;
    if (!ZVViewerPrintJobs::readDocumentTitle(data, text))
        return zvtool::resultError(kNResultFail);
    std::printf("title %s\n", text.empty() ? "???" : text.c_str());
    return 0;
}

int run(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--second", "--answer" }, {}, 1, 1 }, &words))
        return 2;
    const std::string answer = zvtool::option(arguments, "--answer");
    int64_t action = ZVViewerPrintJobs::kActionCancel;
    int64_t printer = -1;
    // Tests for the prefix: "print:2" leaves "2" after the first six characters, so printer
    // becomes 2. The other answers keep -1.
    if (answer.rfind("print:", 0) == 0) {
        action = ZVViewerPrintJobs::kActionPrint;
        if (!zvtool::parseInteger(answer.substr(6), 0, 1000, printer))
            return zvtool::usageError("printjob run: --answer print:N");
    } else if (answer == "open") {
        action = ZVViewerPrintJobs::kActionOpenDocument;
    } else if (answer != "cancel") {
        // Also reached when --answer is missing, since its text is then empty. The answer is
        // checked before any file is opened.
        return zvtool::usageError("printjob run: --answer print:N|open|cancel");
    }
    NSmartPtr<NData> first;
    NSmartPtr<NData> second;
    if (!readFile(words[0], first))
        return zvtool::usageError("printjob run: cannot read " + words[0]);
    const std::string secondPath = zvtool::option(arguments, "--second");
    if (!secondPath.empty() && !readFile(secondPath, second))
        return zvtool::usageError("printjob run: cannot read " + secondPath);

    // Filled when the sheet is shown and needed again after it has finished, to turn the printer's
    // index back into a name. The callback holds a reference, so the list must outlive jobs.
    std::vector<std::string> offered;
    // The first callback stands in for the sheet and only prints what is offered; the answer
    // follows later through printSheetFinished. The second stands in for opening the document and
    // reports success.
    ZVViewerPrintJobs jobs(
        [&offered](const std::vector<std::string>& printers, const std::string& documentTitle) {
            offered = printers;
            std::string names;
            for (const std::string& name : printers)
                names += (names.empty() ? "" : ",") + name;
            std::printf("title %s\nprinters %s\n", documentTitle.c_str(), names.c_str());
        },
        [](const std::string& path) {
            std::printf("opened %s\n", path.c_str());
            return true;
        });
    if (!jobs.printerDataReceived(first))
        return zvtool::resultError(kNResultFail);
    // The sheet is still open when the second job arrives.
    if (second != nullptr && !jobs.printerDataReceived(second))
        std::printf("ignored\n");
    const NResult result = jobs.printSheetFinished(action, printer);
    if (result.failed())
        return zvtool::resultError(result.m_code);
    // The index refers to the offered list in its original order. Nothing is printed here for
    // open, whose line comes from the callback above.
    if (action == ZVViewerPrintJobs::kActionPrint)
        std::printf("printed %s\n", offered.at(size_t(printer)).c_str());
    else if (action == ZVViewerPrintJobs::kActionCancel)
        std::printf("discarded\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("printjob title", "FILE (title TEXT: the PDF's Info title, ??? without one)", title);
ZV_TOOL_COMMAND("printjob run",
    "FILE [--second FILE] --answer print:N|open|cancel (a remote print job with a scripted sheet: title T, "
    "printers A,B, ignored for a second job while the first is pending, then printed PRINTER, opened PATH or "
    "discarded)",
    run);
