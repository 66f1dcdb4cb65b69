/*
 * Appends each written range to the held NMutableData; a null target, null bytes or zero length
 * adds nothing and still answers kNResultOK.
 */
#include "CvShared/io/NDataOutputStream.h"

#include "CvShared/core/NData.h"

NDataOutputStream::NDataOutputStream(NMutableData* data)
    : m_data(data)
{
}

NSmartPtr<NDataOutputStream> NDataOutputStream::outputStreamWithData(NMutableData* data)
{
    return nMake<NDataOutputStream>(data);
}

int32_t NDataOutputStream::write(const void* bytes, uint64_t length)
{
    if (m_data != nullptr && bytes != nullptr && length > 0)
        m_data->appendBytes(bytes, length);
    return kNResultOK;
}
