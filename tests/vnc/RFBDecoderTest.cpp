// Golden rectangles: an independent Python encoder writes a server's updates in every encoding and
// colour depth, with the screen the client must end up with.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

#include "RFBTestSupport.h"
#include "ngl/imaging/NPixelFormat.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class GoldenDirectory {
public:
    GoldenDirectory()
    {
        std::string pattern = ::testing::TempDir() + "rfb-golden-XXXXXX";
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~GoldenDirectory()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The framebuffer pixel (BGRA32 for 32- and 8-bit pixels) as the little-endian wire pixel of the format: 32-bit
// pixels (blue, green, red) keep their bytes and must be opaque; 3-3-2 pixels were widened by their top bits.
bool pixelMatches(const uint8_t* framebuffer, const uint8_t* wire, int32_t bitsPerPixel)
{
    if (bitsPerPixel == 32)
        return framebuffer[0] == wire[0] && framebuffer[1] == wire[1] && framebuffer[2] == wire[2]
            && framebuffer[3] == 0xFF;
    if (bitsPerPixel == 16)
        return framebuffer[0] == wire[0] && framebuffer[1] == wire[1];
    uint8_t b = wire[0];
    return framebuffer[2] == uint8_t((b & 7) << 5) && framebuffer[1] == uint8_t(((b >> 3) & 7) << 5)
        && framebuffer[0] == uint8_t((b >> 6) << 6) && framebuffer[3] == 0xFF;
}

struct GoldenCase {
    const char* encoding;
    int32_t bitsPerPixel;
};

class RFBGolden : public ::testing::TestWithParam<GoldenCase> { };

} // namespace

TEST_P(RFBGolden, DecodesThePythonEncodersUpdates)
{
    const GoldenCase& c = GetParam();
    GoldenDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string stream = directory.path() + "/stream";
    const std::string expected = directory.path() + "/expected";
    const char* source = std::getenv("ZV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string command = std::string("/usr/bin/python3 ") + source + "/tests/peers/rfb_encoder.py " + c.encoding + " "
        + std::to_string(c.bitsPerPixel) + " " + stream + " " + expected;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    RFBClientOptions options;
    options.bitsPerPixel = c.bitsPerPixel;
    options.encodings = { RFBEncodingForShortName(c.encoding) };
    rfbtest::Session session(readFile(stream), options);
    ASSERT_EQ(session.engine->handshake(), 0);
    EXPECT_EQ(session.runToEnd(), -2006);
    EXPECT_EQ(session.owner.updates, 3);
    std::map<int32_t, int> counts;
    for (const auto& rect : session.owner.rects)
        counts[rect.first]++;
    EXPECT_GT(counts[RFBEncodingForShortName(c.encoding)], 0);

    RFBFramebuffer* framebuffer = session.engine->framebuffer();
    EXPECT_TRUE(framebuffer->isValid());
    EXPECT_EQ(framebuffer->internalFormat(), c.bitsPerPixel == 16 ? kNBitmapFormatRGB565 : kNBitmapFormatBGRA32);
    const std::string wire = readFile(expected);
    const NIntSize size = framebuffer->size();
    const int64_t wireBytes = c.bitsPerPixel / 8;
    const int64_t pixelBytes = NBitmapFormatBytesPerPixel(framebuffer->internalFormat());
    ASSERT_EQ(int64_t(wire.size()), size.width * size.height * wireBytes);
    int mismatches = 0;
    for (int64_t y = 0; y < size.height; ++y) {
        for (int64_t x = 0; x < size.width; ++x) {
            const uint8_t* have = framebuffer->pixels() + y * framebuffer->bytesPerRow() + x * pixelBytes;
            const auto* want = reinterpret_cast<const uint8_t*>(wire.data()) + (y * size.width + x) * wireBytes;
            if (!pixelMatches(have, want, c.bitsPerPixel) && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " differs";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, RFBGolden,
    ::testing::Values(GoldenCase { "raw", 32 }, GoldenCase { "raw", 16 }, GoldenCase { "raw", 8 },
        GoldenCase { "copyrect", 32 }, GoldenCase { "copyrect", 16 }, GoldenCase { "rre", 32 },
        GoldenCase { "rre", 16 }, GoldenCase { "rre", 8 }, GoldenCase { "corre", 32 }, GoldenCase { "corre", 8 },
        GoldenCase { "hextile", 32 }, GoldenCase { "hextile", 16 }, GoldenCase { "hextile", 8 },
        GoldenCase { "zlib", 32 }, GoldenCase { "zlib", 16 }, GoldenCase { "zlibhex", 32 },
        GoldenCase { "zlibhex", 16 }, GoldenCase { "zlibhex", 8 }, GoldenCase { "zrle", 32 }, GoldenCase { "zrle", 16 },
        GoldenCase { "zrle", 8 }, GoldenCase { "tight", 32 }, GoldenCase { "tight", 16 }, GoldenCase { "tight", 8 }),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        return std::string(info.param.encoding) + std::to_string(info.param.bitsPerPixel);
    });
