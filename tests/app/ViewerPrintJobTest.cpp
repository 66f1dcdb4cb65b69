// Remote print jobs over a recording print system, and the print sheet on Qt's headless platform: one job pending
// at a time, the document's title or "???", documents that are no PDF or too large dropped, the product's own
// printer left out, the sheet's choices, one PDF job on the chosen printer, and private copies for opening.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NSystemPrinter.h"
#include "PrintJobFixtures.h"
#include "app/sessionwindow/print/ZVViewerPrintJobs.h"
#include "app/sessionwindow/window/ZVViewerPrintSheetController.h"
// clang-format off
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
// clang-format on

namespace {

NSmartPtr<NData> data(const std::string& bytes)
{
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

struct PrintSystem {
    std::vector<std::string> printers = { "Zevolan_Printer", "Office", "Lab" };
    std::vector<std::string> events;
    std::string document;
    bool refuse = false;
};
PrintSystem gSystem;

class FakeEnumerator final : public NSystemPrinterEnumerator {
    N_CLASS_NAME(FakeEnumerator)
public:
    N_QUERY_INTERFACE(NSystemPrinterEnumerator)
    NSmartPtr<NMutableArray> printers() override
    {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        for (const std::string& name : gSystem.printers)
            list->addObject(nMake<NSystemPrinterInfo>(NString::stringWithUTF8String(name.c_str()), false).get());
        return list;
    }
};

class FakeJob final : public NSystemPrinterJob {
    N_CLASS_NAME(FakeJob)
public:
    N_QUERY_INTERFACE(NSystemPrinterJob)
    void setDocumentFormat(const char* mimeType) override { m_format = mimeType; }
    NResult start(const NString* title, const NString* printer) override
    {
        if (gSystem.refuse)
            return NResult(kNResultFail);
        gSystem.events.push_back("start " + printer->stdString() + " " + title->stdString() + " " + m_format);
        gSystem.document.clear();
        return NResult();
    }
    int32_t write(const void* bytes, int32_t size) override
    {
        gSystem.document.append(static_cast<const char*>(bytes), size_t(size));
        return 100;
    }
    void close() override { gSystem.events.push_back("close"); }
    void cancel() override { gSystem.events.push_back("cancel"); }

private:
    std::string m_format = "application/octet-stream";
};

struct TempFolder {
    std::string path;
    explicit TempFolder(mode_t mode)
    {
        char pattern[] = "/tmp/zv-print-test-XXXXXX";
        path = mkdtemp(pattern);
        chmod(path.c_str(), mode);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

class ViewerPrintJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        NClassFactory::shared()->registerClass(
            FakeEnumerator::kClassName, NSystemPrinterEnumerator::kClassName,
            []() -> NObject* { return new FakeEnumerator; }, 0);
        NClassFactory::shared()->registerClass(
            FakeJob::kClassName, NSystemPrinterJob::kClassName, []() -> NObject* { return new FakeJob; }, 0);
        static int argc = 1;
        static char name[] = "ViewerPrintJobTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }

    void SetUp() override
    {
        gSystem = PrintSystem();
        runtime = std::make_unique<TempFolder>(0700);
        setenv("XDG_RUNTIME_DIR", runtime->path.c_str(), 1);
        jobs = std::make_unique<ZVViewerPrintJobs>(
            [this](const std::vector<std::string>& printers, const std::string& title) {
                shownPrinters = printers;
                shownTitles.push_back(title);
            },
            [this](const std::string& path) {
                opened.push_back(path);
                return true;
            });
    }

    std::unique_ptr<TempFolder> runtime;
    std::unique_ptr<ZVViewerPrintJobs> jobs;
    std::vector<std::string> shownPrinters;
    std::vector<std::string> shownTitles;
    std::vector<std::string> opened;
};

TEST_F(ViewerPrintJobTest, SheetShowsTheTitleAndThePrintersWithoutTheProductsOwn)
{
    ASSERT_TRUE(jobs->printerDataReceived(data(zvtest::pdf("Quarterly report"))));
    const std::vector<std::string> expected = { "Office", "Lab" };
    EXPECT_EQ(shownPrinters, expected);
    ASSERT_EQ(shownTitles.size(), 1u);
    EXPECT_EQ(shownTitles[0], "Quarterly report");
    EXPECT_TRUE(jobs->printSheetFinished(ZVViewerPrintJobs::kActionCancel, -1).ok());
    ASSERT_TRUE(jobs->printerDataReceived(data(zvtest::pdf(nullptr))));
    EXPECT_EQ(shownTitles.back(), "???");
}

TEST_F(ViewerPrintJobTest, OneJobPendingAtATime)
{
    ASSERT_TRUE(jobs->printerDataReceived(data(zvtest::pdf("first"))));
    EXPECT_FALSE(jobs->printerDataReceived(data(zvtest::pdf("second"))));
    EXPECT_EQ(shownTitles.size(), 1u);
    EXPECT_TRUE(jobs->printSheetFinished(ZVViewerPrintJobs::kActionOpenPrintDialog, -1).ok());
    EXPECT_FALSE(jobs->isPending());
    EXPECT_TRUE(jobs->printerDataReceived(data(zvtest::pdf("third"))));
    EXPECT_EQ(shownTitles.back(), "third");
}

TEST_F(ViewerPrintJobTest, DocumentsThatAreNoPDFOrTooLargeAreDropped)
{
    const std::string large = zvtest::pdf("big") + std::string(ZVViewerPrintJobs::kMaxDocumentSize, ' ');
    for (const std::string& bytes :
        { std::string("%!PS-Adobe-3.0\nshowpage\n"), std::string(), large, zvtest::pdf("cut").substr(0, 20) }) {
        EXPECT_FALSE(jobs->printerDataReceived(data(bytes))) << bytes.size();
        EXPECT_FALSE(jobs->isPending());
    }
    EXPECT_FALSE(jobs->printerDataReceived(nullptr));
    EXPECT_TRUE(shownTitles.empty());
}

TEST_F(ViewerPrintJobTest, PrintingSendsOnePDFJobToTheChosenPrinter)
{
    const std::string document = zvtest::pdf("Invoice");
    ASSERT_TRUE(jobs->printerDataReceived(data(document)));
    EXPECT_TRUE(jobs->printSheetFinished(ZVViewerPrintJobs::kActionPrint, 1).ok());
    const std::vector<std::string> expected = { "start Lab Invoice application/pdf", "close" };
    EXPECT_EQ(gSystem.events, expected);
    EXPECT_EQ(gSystem.document, document);
    EXPECT_FALSE(jobs->isPending());
    EXPECT_TRUE(opened.empty());
}

TEST_F(ViewerPrintJobTest, PrintingFailuresDropTheJob)
{
    ASSERT_TRUE(jobs->printerDataReceived(data(zvtest::pdf("x"))));
    // An index outside the offered printers.
    EXPECT_TRUE(jobs->printSheetFinished(ZVViewerPrintJobs::kActionPrint, 2).failed());
    EXPECT_TRUE(gSystem.events.empty());
    gSystem.refuse = true;
    ASSERT_TRUE(jobs->printerDataReceived(data(zvtest::pdf("x"))));
    EXPECT_TRUE(jobs->printSheetFinished(ZVViewerPrintJobs::kActionPrint, 0).failed());
    EXPECT_FALSE(jobs->isPending());
}

TEST_F(ViewerPrintJobTest, OpenedDocumentsAreNewPrivateFiles)
{
    std::vector<std::string> paths;
    for (const char* title : { "one", "two" }) {
        const std::string document = zvtest::pdf(title);
        ASSERT_TRUE(jobs->printerDataReceived(data(document)));
        ASSERT_TRUE(jobs->printSheetFinished(ZVViewerPrintJobs::kActionOpenDocument, -1).ok());
        ASSERT_EQ(opened.size(), paths.size() + 1);
        const std::string& path = opened.back();
        EXPECT_EQ(path.rfind(runtime->path + "/zevolan/ZevolanPrintJob-", 0), 0u) << path;
        struct stat info { };
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((runtime->path + "/zevolan").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), document);
        paths.push_back(path);
    }
    EXPECT_NE(paths[0], paths[1]);
}

TEST_F(ViewerPrintJobTest, PrivateFolderIsNeverSharedOrReachedThroughALink)
{
    NSmartPtr<NData> document = data(zvtest::pdf("t"));
    // A runtime folder others can enter, and one whose "zevolan" is a link to a shared folder: a fresh 0700
    // folder of its own instead.
    TempFolder shared(0755);
    TempFolder target(0777);
    TempFolder linked(0700);
    ASSERT_EQ(symlink(target.path.c_str(), (linked.path + "/zevolan").c_str()), 0);
    for (const std::string& base : { shared.path, linked.path }) {
        setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        std::string path;
        ASSERT_TRUE(ZVViewerPrintJobs::writePrivateCopy(document, path).ok());
        EXPECT_NE(path.rfind(base, 0), 0u) << path;
        const std::string folder = std::filesystem::path(path).parent_path();
        struct stat info { };
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(std::filesystem::is_empty(target.path));
}

TEST_F(ViewerPrintJobTest, SheetPreselectsTheFirstPrinterOrOpeningWithoutPrinters)
{
    {
        ZVViewerPrintSheetController sheet({ "Office", "Lab" }, "Report", nullptr);
        EXPECT_TRUE(sheet.printButton()->isChecked());
        EXPECT_TRUE(sheet.printerSelector()->isEnabled());
        EXPECT_FALSE(sheet.openPrintDialogButton()->isEnabled());
        EXPECT_EQ(sheet.titleField()->text(), QStringLiteral("Report"));
        EXPECT_EQ(sheet.actionIndex(), 0);
        EXPECT_EQ(sheet.printerIndex(), 0);
        sheet.printerSelector()->setCurrentIndex(1);
        EXPECT_EQ(sheet.printerIndex(), 1);
        sheet.openDocumentButton()->click();
        EXPECT_EQ(sheet.actionIndex(), 2);
        sheet.okButton()->click();
        EXPECT_EQ(sheet.result(), 0);
    }
    ZVViewerPrintSheetController sheet({}, "???", nullptr);
    EXPECT_FALSE(sheet.printButton()->isEnabled());
    EXPECT_FALSE(sheet.printerSelector()->isEnabled());
    EXPECT_EQ(sheet.printerSelector()->currentText(), QStringLiteral("There are no available printers."));
    EXPECT_TRUE(sheet.openPrintDialogButton()->isChecked());
    EXPECT_FALSE(sheet.openPrintDialogButton()->isEnabled());
    EXPECT_EQ(sheet.actionIndex(), 1);
    EXPECT_EQ(sheet.printerIndex(), -1);
    sheet.reject();
    EXPECT_EQ(sheet.result(), 1);
}

} // namespace
