/*
 * Works through a list of pending report files with one HTTP request in flight at a time. start
 * takes the list and queues sendNext on the main thread; sendNext skips what it cannot send and
 * starts one loader, whose completion runs loaded, which settles that file and calls sendNext
 * again. m_next is the shared cursor into the list, and when it reaches the end finish announces
 * the totals. After cancel the chain stops without that announcement.
 */
#include "http/NCrashReportUpload.h"

#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCrashReporter.h"
#include "CvShared/threads/NMainThread.h"
#include "http/NHTTPURLLoader.h"

namespace {

constexpr const char* kTag = "NCrashReportUpload";

void append(NMutableData* data, const std::string& text)
{
    data->appendBytes(text.data(), text.size());
}

} // namespace

// The smart pointers hold non-const strings, hence the casts; the code here only reads them.
NCrashReportUpload::NCrashReportUpload(const NString* folder, const NString* url, uint32_t flags)
    : m_folder(const_cast<NString*>(folder))
    , m_url(const_cast<NString*>(url))
    , m_flags(flags)
{
}

NCrashReportUpload::~NCrashReportUpload()
{
    // A load may still be running when the upload goes away, and its completion is bound to this
    // object.
    if (m_loader != nullptr)
        m_loader->cancel();
}

NSmartPtr<NData> NCrashReportUpload::formData(const NString* report, const NString* boundary)
{
    // Boundary B and report hi give the line --B, two header lines, an empty line, hi and the
    // closing --B--. An empty report leaves only --B--, and a null argument gives no bytes at all.
    NSmartPtr<NMutableData> body = NMutableData::data();
    if (report == nullptr || boundary == nullptr)
        return body;
    std::string separator = boundary->stdString();
    std::string text = report->stdString();
    if (!text.empty()) {
        append(body, "--" + separator + "\r\n");
        append(body, "Content-Disposition: form-data; name=\"report\"\r\n");
        append(body, "Content-Type: text/plain; charset=utf-8\r\n\r\n");
        append(body, text);
        append(body, "\r\n");
    }
    append(body, "--" + separator + "--\r\n");
    return body;
}

void NCrashReportUpload::start(double timeout)
{
    m_timeout = timeout;
    // Without a url the list stays null, so sendNext goes straight to finish and reports 0 sent
    // and 0 kept.
    m_reports = m_url != nullptr && m_url->length() > 0 ? NCrashReporter::pendingReports(m_folder) : nullptr;
    m_next = 0;
    // The queued function holds this reference, so the upload outlives a caller that lets go of it
    // right after start.
    NSmartPtr<NCrashReportUpload> self(this);
    // Even with nothing to send the report comes from the loop, after start has returned.
    NSelector::performOnMainThread(NSelector::withFunction([self] { self->sendNext(); }), false);
}

void NCrashReportUpload::cancel()
{
    // Set before the loader is cancelled, so that a completion arriving from that call already
    // finds the flag and returns.
    m_cancelled = true;
    if (m_loader != nullptr)
        m_loader->cancel();
    m_loader = nullptr;
}

void NCrashReportUpload::sendNext()
{
    if (m_cancelled)
        return;
    NSmartPtr<NURL> url = m_url != nullptr ? NURL::URLWithString(m_url) : nullptr;
    // Loops only over reports that are skipped; the first one that can be sent leaves the
    // function, and loaded resumes from there.
    while (m_reports != nullptr && m_next < m_reports->count()) {
        auto* path = queryInterfaceAs<NString>(m_reports->rawObjectAtIndex(m_next));
        NSmartPtr<NData> contents = path != nullptr ? NData::dataWithContentsOfFile(path) : nullptr;
        if (url == nullptr || contents == nullptr) {
            // An endpoint that is no URL, or a report that cannot be read: kept for a later start.
            ++m_next;
            ++m_kept;
            continue;
        }
        NSmartPtr<NString> report = NString::stringWithStdString(contents->stdString());
        NSmartPtr<NData> body = formData(report, NString::stringWithUTF8String(kBoundary));
        NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(url, NSTR("POST"));
        // The body before its type: so it stays these bytes and is not taken apart into parts that
        // would go out under another boundary.
        request->setBody(body);
        request->header()->replaceField(
            NSTR("Content-Type"), NString::stringWithCFormat("multipart/form-data; boundary=%s", kBoundary));
        request->header()->replaceField(
            NSTR("Content-Length"), NString::stringWithStdString(std::to_string(body->length())));
        NLog(kTag, this, kNLogInfo, "[CrashHandler] sending report to %N.", m_url.get());
        m_loader = NHTTPURLLoader::loaderWithRequest(request);
        m_loader->setConnectionFlags(m_flags);
        m_loader->completed.add(this, &NCrashReportUpload::loaded);
        m_loader->start(m_timeout);
        return;
    }
    finish();
}

void NCrashReportUpload::loaded(NHTTPURLLoader*, int32_t result, NHTTPResponse* response, NData* body)
{
    if (m_cancelled)
        return;
    NSmartPtr<NCrashReportUpload> self(this);
    m_loader = nullptr;
    // m_next still points at the report just sent, because sendNext advances it only for skipped
    // ones. The path is not null, since sendNext has read the file through it.
    auto* path = queryInterfaceAs<NString>(m_reports->rawObjectAtIndex(m_next++));
    // No response counts as status 0, which is outside 200 to 299 and keeps the file.
    int32_t status = response != nullptr ? response->statusCode() : 0;
    NSmartPtr<NString> answer = NString::stringWithStdString(body != nullptr ? body->stdString() : std::string());
    NLog(kTag, this, kNLogInfo, "[CrashHandler] server response: %N.", answer.get());
    // Only an answer that says the report arrived lets it go; everything else is tried again next time.
    if (result == kNResultOK && status >= 200 && status < 300 && ::unlink(path->UTF8String()) == 0) {
        // Reached only once unlink has succeeded; a delivered report whose file cannot be removed
        // counts as kept.
        ++m_sent;
    } else {
        NLog(kTag, this, kNLogInfo, "report kept: result %d, status %d", result, status);
        ++m_kept;
    }
    sendNext();
}

void NCrashReportUpload::finish()
{
    // A handler may drop the last outside reference while the selector list, a member of this
    // object, is still being walked.
    NSmartPtr<NCrashReportUpload> self(this);
    completed.invokeAll(this, m_sent, m_kept);
}
