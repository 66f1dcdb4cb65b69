// The remote screen of a VNC or own-protocol connection as PNG bytes, for the zvtool viewers.
#pragma once

#include <unistd.h>

#include "CvShared/core/NData.h"
#include "tests/vnc/ToolVncPNG.h"
#include "vnc/RFBConnection.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

// Null without a framebuffer or when it cannot be written.
inline NSmartPtr<NData> zvtoolScreenPNG(ZVRemoteConnection* connection)
{
    NSmartPtr<RFBFramebuffer> framebuffer;
    if (auto* vnc = queryInterfaceAs<RFBConnection>(connection))
        framebuffer = vnc->framebuffer();
    else if (auto* zvp = queryInterfaceAs<ZVRemoteConnectionZVP>(connection))
        framebuffer = zvp->mainDisplay() ? zvp->mainDisplay()->framebuffer : nullptr;
    if (!framebuffer)
        return nullptr;
    char scratch[] = "/tmp/zvtool-screen-XXXXXX";
    const int fd = ::mkstemp(scratch);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    NIntSize size;
    NSmartPtr<NData> data;
    if (zvtoolWritePNG(framebuffer.get(), scratch, size) == 0)
        data = NData::dataWithContentsOfFile(NString::stringWithUTF8String(scratch).get());
    ::unlink(scratch);
    return data;
}
