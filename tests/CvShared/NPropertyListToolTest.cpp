// zvtool plist convert --to binary against plistlib: lists of many small records, below and above
// the size from which the parse places its objects in blocks, from a file and from a pipe.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "PlistTestSupport.h"

TEST(NPropertyListToolTest, ConvertsRecordListsThatPlistlibReadsBack)
{
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(zvtool, nullptr);
    // About 3 KiB, 150 KiB and 630 KiB of list.
    for (int count : { 1, 48, 200 }) {
        std::string output;
        EXPECT_EQ(plisttest::runCommand("python3 " + plisttest::peerScript() + " zvtool-records '" + zvtool + "' "
                          + std::to_string(count) + " 2>&1",
                      output),
            0)
            << output;
    }
}
