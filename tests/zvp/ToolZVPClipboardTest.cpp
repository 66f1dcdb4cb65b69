// zvtool zvp clipboard against the Python ZVP server's CLIPBOARD model: text both ways with automatic
// synchronisation and by hand, a tree of files offered by each side, compared with sha256sum and diff -r, and a
// server whose block requests and contract names are out of bounds.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPClipboardToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPClipboardToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_clipboard_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPClipboardToolTest,
    ::testing::Values("text-automatic", "text-manual", "files-from-client", "files-from-server", "hostile-server"));

} // namespace
