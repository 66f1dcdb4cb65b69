#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Python's codecs, unicodedata and % operator are the reference for zvtool fmt and zvtool text.
TEST(NStringInteropTest, AgreesWithPythonOnConversionNormalisationCaseAndFormatting)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command = std::string("python3 '") + source + "/tests/CvShared/NStringInterop.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
