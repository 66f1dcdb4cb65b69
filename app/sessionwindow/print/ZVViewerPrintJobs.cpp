/*
 * Takes one PDF print job at a time from received bytes to a decision. An incoming document is
 * checked and held, the local printers are listed, and the presenter gets that list and the title.
 * The answer comes back through printSheetFinished, which prints the document, saves it to a
 * private file for the opener, or drops it. The held data doubles as the busy flag: further jobs
 * are refused until printSheetFinished clears it. The index in that answer refers to the list
 * stored with the job, not to a new enumeration.
 */
#include "app/sessionwindow/print/ZVViewerPrintJobs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NSystemPrinter.h"

namespace {

constexpr const char* kTag = "CocoaViewer";
// The print system's "continue" while a document's bytes are taken.
constexpr int32_t kHTTPContinue = 100;

// Swallows poppler's messages, which go to stderr by default; a document that cannot be loaded
// still shows up as a null result.
void quietPoppler(const std::string&, void*)
{
}

// A folder of this user's alone: a real directory (no link), owned by the user, reachable by nobody else.
bool isPrivateFolder(const std::string& path)
{
    struct stat info { };
    // lstat does not follow links, so a link to a directory fails S_ISDIR. Mask 077 covers the
    // group and other bits: mode 0700 passes, while 0750 leaves 050 and fails.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & 077) == 0;
}

// Prefers a folder in the user's runtime directory, then a temporary one; an empty string means
// neither could be had.
std::string privateFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        const std::string base(runtime);
        // The folder may remain from an earlier run, so EEXIST is accepted and the check after it
        // decides.
        const std::string folder = base + "/zevolan";
        // A folder planted there by someone else, or a link, is passed over.
        if (isPrivateFolder(base) && (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(folder))
            return folder;
    }
    // One fresh folder per process, made by mkdtemp with mode 0700.
    static std::string made;
    // Checked on each use: a folder since removed, or opened to others, is replaced by a new one.
    if (!made.empty() && isPrivateFolder(made))
        return made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/zevolan-print-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    made = pattern;
    return made;
}

// Eight random bytes become sixteen digits, high half first: 0xA7 gives "a7". A short or failed
// read gives an empty string, which callers must treat as failure.
std::string randomHex()
{
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace

ZVViewerPrintJobs::ZVViewerPrintJobs(SheetPresenter presenter, DocumentOpener opener)
    : m_presenter(std::move(presenter))
    , m_opener(std::move(opener))
{
}

// Doubles as the validity check: false means missing, empty, oversized or unloadable data, while a
// PDF without a title returns true with an empty one.
bool ZVViewerPrintJobs::readDocumentTitle(const NData* data, std::string& title)
{
    title.clear();
    if (data == nullptr || data->length() == 0 || data->length() > kMaxDocumentSize)
        return false;
    poppler::set_debug_error_function(quietPoppler, nullptr);
    // Poppler reads the bytes in place; they outlive the document.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data->bytes()), int(data->length())));
    if (document == nullptr)
        return false;
    // The byte array carries no terminating zero, so it is copied by range.
    const poppler::byte_array text = document->info_key("Title").to_utf8();
    title.assign(text.begin(), text.end());
    return true;
}

// Positions in this list are what the print sheet sends back. Skipped entries leave no gap: A, the
// own printer, B gives A at 0 and B at 1.
std::vector<std::string> ZVViewerPrintJobs::localPrinters()
{
    std::vector<std::string> names;
    NSmartPtr<NSystemPrinterEnumerator> enumerator = NSystemPrinterEnumerator::create();
    NSmartPtr<NMutableArray> printers = enumerator != nullptr ? enumerator->printers() : nullptr;
    for (uint64_t i = 0; printers != nullptr && i < printers->count(); ++i) {
        auto* info = queryInterfaceAs<NSystemPrinterInfo>(printers->objectAtIndex(i).get());
        if (info == nullptr || info->name == nullptr)
            continue;
        const std::string name = info->name->stdString();
        // The product's own printer would send the job back where it came from.
        if (name.empty() || name == kOwnPrinterName)
            continue;
        names.push_back(name);
    }
    return names;
}

bool ZVViewerPrintJobs::printerDataReceived(const NData* data)
{
    const uint64_t length = data != nullptr ? data->length() : 0;
    NLog(kTag, nullptr, kNLogDebug, "got printer data: %llu bytes.", static_cast<unsigned long long>(length));
    if (data == nullptr)
        return false;
    if (m_printData != nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "previous print job is not handled yet, ignoring.");
        return false;
    }
    if (length > kMaxDocumentSize) {
        NLog(kTag, nullptr, kNLogWarn, "print job of %llu bytes is larger than %llu bytes, dropped.",
            static_cast<unsigned long long>(length), static_cast<unsigned long long>(kMaxDocumentSize));
        return false;
    }
    std::string title;
    if (!readDocumentTitle(data, title)) {
        NLog(kTag, nullptr, kNLogWarn, "print job is no readable PDF document, dropped.");
        return false;
    }
    // The job is stored before the presenter runs, so a presenter that answers from inside the
    // call finds it complete. Without a presenter the job is held all the same and still needs
    // printSheetFinished.
    m_printData = NData::dataWithBytes(data->bytes(), length);
    m_title = title;
    m_printerIDs = localPrinters();
    if (m_presenter != nullptr)
        m_presenter(m_printerIDs, title.empty() ? std::string("???") : title);
    return true;
}

// An unknown action counts as cancel. Cancel and the print dialog return the default result, the
// same one a successful print gives.
NResult ZVViewerPrintJobs::printSheetFinished(int64_t action, int64_t printerIndex)
{
    NResult result;
    if (action == kActionPrint) {
        NLogAction(kTag, nullptr, "print, printerIndex: %d.", static_cast<int>(printerIndex));
        result = print(printerIndex);
    } else if (action == kActionOpenPrintDialog) {
        NLogAction(kTag, nullptr, "open print dialog.");
    } else if (action == kActionOpenDocument) {
        NLogAction(kTag, nullptr, "save.");
        result = openDocument();
    } else {
        NLogAction(kTag, nullptr, "cancel.");
    }
    // The next job is accepted whatever became of this one.
    m_printData = nullptr;
    m_printerIDs.clear();
    return result;
}

NResult ZVViewerPrintJobs::print(int64_t printerIndex)
{
    // With two printers, 0 and 1 are known, while -1 and 2 are refused; an empty list refuses
    // every index.
    const bool known = printerIndex >= 0 && uint64_t(printerIndex) < m_printerIDs.size();
    const std::string printer = known ? m_printerIDs[size_t(printerIndex)] : std::string();
    NLog(kTag, nullptr, kNLogDebug, "printing, printerID: [%s]. ", known ? printer.c_str() : "NULL");
    if (!known || m_printData == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "bad printerID.");
        return NResult(kNResultFail);
    }
    NSmartPtr<NSystemPrinterJob> job = NSystemPrinterJob::create();
    if (job == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "no printer for printerID: [%s].", printer.c_str());
        return NResult(kNResultFail);
    }
    job->setDocumentFormat("application/pdf");
    NSmartPtr<NString> title = NString::stringWithUTF8String(m_title.empty() ? "???" : m_title.c_str());
    NResult started = job->start(title, NString::stringWithUTF8String(printer.c_str()));
    if (started.failed()) {
        NLog(kTag, nullptr, kNLogWarn, "print job start error: %d.", started.m_code);
        return started;
    }
    const uint8_t* bytes = m_printData->bytes();
    uint64_t left = m_printData->length();
    constexpr uint64_t kChunk = 64 * 1024;
    while (left > 0) {
        // The last chunk carries the rest: 150000 bytes go out as 65536, 65536 and 18928.
        const int32_t size = int32_t(left < kChunk ? left : kChunk);
        const int32_t status = job->write(bytes, size);
        if (status != kHTTPContinue) {
            NLog(kTag, nullptr, kNLogWarn, "print job write error: %d.", status);
            // Cancelled rather than closed, because the printer has only part of the document.
            job->cancel();
            return NResult(kNResultFail);
        }
        bytes += size;
        left -= uint64_t(size);
    }
    job->close();
    NLog(kTag, nullptr, kNLogDebug, "printing done.");
    return NResult();
}

// The path is set only after the whole file is written and closed, so on failure it stays empty.
NResult ZVViewerPrintJobs::writePrivateCopy(const NData* data, std::string& path)
{
    path.clear();
    const std::string folder = privateFolder();
    if (folder.empty() || data == nullptr)
        return NResult(kNResultFail);
    // Only a name already in use leads to another try; other errors end the loop at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string suffix = randomHex();
        if (suffix.empty())
            return NResult(kNResultFail);
        const std::string candidate = folder + "/ZevolanPrintJob-" + suffix + ".pdf";
        // O_EXCL refuses a name that exists, even as a link, so no existing file is overwritten;
        // 0600 limits the new one to its owner.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return NResult(kNResultFail);
        }
        const uint8_t* bytes = data->bytes();
        uint64_t left = data->length();
        bool written = true;
        while (left > 0) {
            // One write may take fewer bytes than asked, so the loop advances by the count
            // returned and repeats an interrupted call.
            const ssize_t count = write(fd, bytes, left);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                written = false;
                break;
            }
            bytes += count;
            left -= uint64_t(count);
        }
        // Some file systems report a failed write only on close, so its result counts too.
        if (close(fd) != 0)
            written = false;
        if (!written) {
            unlink(candidate.c_str());
            return NResult(kNResultFail);
        }
        path = candidate;
        return NResult();
    }
    return NResult(kNResultFail);
}

NResult ZVViewerPrintJobs::openDocument()
{
    std::string path;
    NResult written = writePrivateCopy(m_printData, path);
    if (written.failed()) {
        NLog(kTag, nullptr, kNLogWarn, "print job save error: %s (%d).", std::strerror(errno), written.m_code);
        return written;
    }
    NLog(kTag, nullptr, kNLogDebug, "saving print job: [%s].", path.c_str());
    // Recorded before the opener runs, so the path is kept even if the opener refuses. Without an
    // opener, saving alone is success.
    m_lastPath = path;
    if (m_opener != nullptr && !m_opener(path))
        return NResult(kNResultFail);
    return NResult();
}
