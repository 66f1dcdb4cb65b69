// zvtool rdp gdi, image and pointer against numpy's evaluation of the raster, colour and pointer rules.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolRdpGdiTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolRdpGdiTest, AgreesWithNumpy)
{
    runInteropScript("tests/rdp/rdp_gdi_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRdpGdiTest, ::testing::Values("rop3", "rop2", "patterns", "convert", "pointer", "usage"));

} // namespace
