#include "fuzz/FuzzSupport.h"

#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NTextOutput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NDebugOutputSink::setShared(nMake<NTextToStream>());
    auto logger = NLogger::shared();
    logger->setDebugOutput(nullptr);
    logger->setStdOutOutput(nullptr);
    logger->setStdErrOutput(nullptr);
    logger->setOSLogOutput(0);
    return 0;
}

std::string zvFuzzReadToEnd(
    NInputStream* stream, const test::ChunkedInputStream* source, uint64_t limit, int32_t& endResult)
{
    std::string output;
    uint8_t buffer[8192];
    int idleReads = 0;
    while (output.size() <= limit) {
        uint64_t count = 0;
        uint64_t sourcePosition = source->m_position;
        endResult = stream->read(buffer, sizeof buffer, &count);
        ZV_FUZZ_CHECK(count <= sizeof buffer);
        output.append(reinterpret_cast<const char*>(buffer), count);
        if (endResult != kNResultOK && endResult != kNResultSocketEmpty)
            break;
        idleReads = count == 0 && source->m_position == sourcePosition ? idleReads + 1 : 0;
        ZV_FUZZ_CHECK(idleReads < 3);
    }
    return output;
}
