// zvtool rdp chan --gfx against graphics pipeline PDUs laid out in the script: the capability sets of every switch
// combination, surfaces, caches, fills and copies drawn pixel-exact inside and outside frames, frame
// acknowledgements across a re-opened channel, planar and ClearCodec output, AVC420 pictures of a libx264 stream
// against their source pictures by PSNR, AVC444 pictures through the platform decoder to the video output,
// surfaces and pictures on remote-application windows, and the refusals of short, inconsistent and out-of-bounds
// commands.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpGfxChanToolTest, CapabilitySets)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "caps");
}

TEST(RdpGfxChanToolTest, SurfacesCachesAndFrames)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "draw");
}

TEST(RdpGfxChanToolTest, RefusedCommands)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "errors");
}

TEST(RdpGfxChanToolTest, PlanarAndClearCodecOutput)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "codecs");
}

TEST(RdpGfxChanToolTest, Avc420PicturesIntoTheSurface)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "avc420");
}

TEST(RdpGfxChanToolTest, Avc444PicturesToTheVideoOutput)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "video");
}

TEST(RdpGfxChanToolTest, SurfacesOnRemoteApplicationWindows)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "windows");
}

TEST(RdpGfxChanToolTest, UsageAndInvertedSurface)
{
    runInteropScript("tests/rdp/rdp_gfx_chan_tool.py", "usage");
}

} // namespace
