// Property-list messages as a peer sends them: a stream of length-prefixed binary property lists.
#include "CvShared/core/NResult.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NIOPlistStream.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = NDataInputStream::inputStreamWithBytes(data, size);
    // Every message takes at least its 4-byte header, so this ends; a body that is no property list
    // leaves the stream usable, as it does for a peer.
    for (;;) {
        NSmartPtr<NObject> object;
        int32_t result = NIOPlistStream::readMessage(stream, object, 1024 * 1024);
        if (result != kNResultOK && result != kNResultFail)
            break;
        if (result != kNResultOK || !object)
            continue;
        auto framed = NIOPlistStream::messageData(object);
        ZV_FUZZ_CHECK(framed != nullptr && framed->length() > NIOPlistStream::kHeaderLength);
        ZV_FUZZ_CHECK(NIOPlistStream::messageLength(framed->bytes()) == framed->length() - 4);
        NSmartPtr<NObject> again;
        ZV_FUZZ_CHECK(NIOPlistStream::objectFromBody(framed->bytes() + 4, framed->length() - 4, again) == 0);
        ZV_FUZZ_CHECK(zvFuzzSameTree(again, object));
    }
    return 0;
}
