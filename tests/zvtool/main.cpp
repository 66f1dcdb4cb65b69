#include <cstring>

#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogStreams.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NTextOutput.h"
#include "ZvTool.h"

int main(int argc, char** argv)
{
    // The library's console diagnostics go to standard error, so that they never mix with what a command
    // writes to standard output; the log command sets up the console outputs itself.
    if (argc < 2 || std::strcmp(argv[1], "log") != 0)
        NDebugOutputSink::setShared(nMake<NTextToStream>(NLogStreams::standardStream(2)));
    return zvtool::run(argc, argv);
}
