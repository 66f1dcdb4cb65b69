/*
 * Reads the rest of a file by measuring it with a seek to its end and returning to the starting
 * offset, on top of the operations a subclass supplies.
 */
#include "CvShared/io/NFileHandle.h"

#include <algorithm>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"

NSmartPtr<NMutableData> NFileHandle::readDataToEndOfFile()
{
    const int64_t start = offsetInFile();
    if (start < 0)
        return nullptr;
    const int64_t end = seekToEndOfFile();
    if (end < 0)
        return nullptr;
    if (seekToFileOffset(start) < 0)
        return nullptr;
    const uint64_t available = end > start ? static_cast<uint64_t>(end - start) : 0;
    // One read takes at most 2 GiB minus one byte; anything beyond stays unread.
    const uint64_t wanted = std::min<uint64_t>(available, 0x7FFFFFFF);
    NSmartPtr<NMutableData> data = NMutableData::dataWithLength(wanted);
    uint64_t count = 0;
    if (read(data->mutableBytes(), wanted, &count) != kNResultOK)
        return nullptr;
    // A short read shrinks the data to what arrived.
    data->setLength(std::min(count, wanted));
    return data;
}

NSmartPtr<MRunLoopSource> NFileHandle::runLoopSource()
{
    return queryInterfaceAs<MRunLoopSource>(this);
}
