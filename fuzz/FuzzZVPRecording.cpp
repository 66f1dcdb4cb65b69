// Recording files as they come from disk: the head and trailer checks of openPlayback, then playback at
// the fastest speed until the end record, a failure or the end of the file.
#include <string>

#include "CvShared/io/NDataInputStream.h"
#include "fuzz/FuzzSupport.h"
#include "zvp/wire/ZVPTransportSrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = NDataInputStream::inputStreamWithData(NData::dataWithBytes(data, size));
    auto source = nMake<ZVPTransportSrc>(nullptr);
    int32_t version[3] = {};
    NSmartPtr<NDictionary> information;
    if (source->openPlayback(stream.get(), version, &information) == 0) {
        ZV_FUZZ_CHECK(information);
        source->setPlaybackSpeed(1000000000000000, 1);
        const uint64_t bound = size + 16;
        for (uint64_t reads = 0; !source->isRecordingEnded(); ++reads) {
            ZV_FUZZ_CHECK(reads < bound);
            if (source->readOnce(0) < 0)
                break;
        }
    }
    source->cancel();
    return 0;
}
