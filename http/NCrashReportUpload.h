// Sends the crash reports that earlier runs left behind to the report endpoint, one after the other,
// as a multipart form with the field "report". A report file goes only once the server answered it
// with a 2xx status; any other answer, or none, keeps it for the next start.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class NArray;
class NHTTPResponse;
class NHTTPURLLoader;

class NCrashReportUpload final : public NObject {
    N_CLASS_NAME(NCrashReportUpload)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr const char* kBoundary = "0xKhTmLbOuNdArY";

    // The reports of folder (null: the crash reporter's own folder) for the endpoint url; an empty or
    // null url sends nothing. flags go to NHTTPConnection::create (0: the system loader where the
    // proxy settings are the system's).
    NCrashReportUpload(const NString* folder, const NString* url, uint32_t flags = 0);

    // Sends every pending report; completed follows from the main loop once each has been answered.
    void start(double timeout = 60);
    void cancel();

    // (upload, reports sent and removed, reports kept).
    NSelectorList<NCrashReportUpload*, int32_t, int32_t> completed;

    // The form body for a report: one part "report" (none for an empty report) and the closing line.
    static NSmartPtr<NData> formData(const NString* report, const NString* boundary);

protected:
    ~NCrashReportUpload() override;

private:
    void sendNext();
    void loaded(NHTTPURLLoader* loader, int32_t result, NHTTPResponse* response, NData* body);
    void finish();

    NSmartPtr<NString> m_folder;
    NSmartPtr<NString> m_url;
    uint32_t m_flags;
    double m_timeout = 60;
    NSmartPtr<NArray> m_reports;
    uint64_t m_next = 0;
    NSmartPtr<NHTTPURLLoader> m_loader;
    int32_t m_sent = 0;
    int32_t m_kept = 0;
    bool m_cancelled = false;
};
