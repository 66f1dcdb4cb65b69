// An output stream that appends to an NMutableData; never fails and never counts.
#pragma once

#include "CvShared/io/NStream.h"

class NMutableData;

class NDataOutputStream : public NOutputStream {
    N_CLASS_NAME(NDataOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)

    explicit NDataOutputStream(NMutableData* data);

    static NSmartPtr<NDataOutputStream> outputStreamWithData(NMutableData* data);

    int32_t write(const void* bytes, uint64_t length) override;

    NMutableData* data() const { return m_data.get(); }

private:
    NSmartPtr<NMutableData> m_data;
};
