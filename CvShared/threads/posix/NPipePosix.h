// NPipe over pipe(2): two close-on-exec descriptors, each owned by an NFileHandlePosix.
#pragma once

#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/threads/NPipe.h"

class NPipePosix final : public NPipe {
    N_CLASS_NAME(NPipePosix)
public:
    N_QUERY_INTERFACE(NPipe)

    // A new pipe, or null when the system refused to make one.
    static NSmartPtr<NPipePosix> create();

    // Makes the pipe; both handles stay null when that fails.
    NPipePosix();

    NSmartPtr<NFileHandle> readHandle() const override;
    NSmartPtr<NFileHandle> writeHandle() const override;

private:
    NSmartPtr<NFileHandlePosix> m_readHandle;
    NSmartPtr<NFileHandlePosix> m_writeHandle;
};
