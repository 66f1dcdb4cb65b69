// Turns a fatal signal into a plain-text crash report in the application's state folder. The report is written
// by the signal handler with data prepared at set-up; it is offered for upload at the next start.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"

class NArray;
class NString;

class NCrashReporter {
public:
    // The folder of the reports: "${XDG_STATE_HOME:-~/.local/state}/zevolan".
    static NSmartPtr<NString> reportsFolder();

    // Prepares the report file and the process texts, mirrors the log into a buffer the handler can read and
    // installs the handlers for SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV and SIGTRAP. A null folder means
    // reportsFolder(). Installing twice does nothing.
    static NResult install(const NString* folder, const char* identifier, const char* version);

    // The finished reports left by earlier runs ("crash-*.txt"), oldest first: full paths.
    static NSmartPtr<NArray> pendingReports(const NString* folder);
};
