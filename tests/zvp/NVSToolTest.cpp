// zvtool nvs against outside references: the Python model's frames (pixel-exact for fills, masks,
// repeats, skips and rewinds, within 3 levels of its floating-point decode for DCT tiles), cjpeg's
// coefficients turned into frames against djpeg's decode, and the block command's words.
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

#include "CvShared/CryptoInterop.h"

namespace {

const std::string kTimeout = "timeout 240 ";

std::string source()
{
    const char* dir = std::getenv("ZV_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::string model()
{
    return kTimeout + "/usr/bin/python3 '" + source() + "/tests/peers/nvs_model.py' ";
}

interop::Outcome tool(const std::string& arguments, const std::string& input = "")
{
    return interop::run(
        kTimeout + std::string("'").append(interop::zvtool()) + "' nvs " + arguments + " 2>/dev/null", input);
}

struct Picture {
    int width = 0, height = 0;
    std::string rgb;
};

Picture readPPM(const std::string& path)
{
    Picture p;
    std::string data = interop::readFile(path);
    std::istringstream in(data);
    std::string magic;
    int maximum = 0;
    in >> magic >> p.width >> p.height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255)
        return {};
    p.rgb = data.substr(size_t(in.tellg()));
    return p;
}

// The largest difference of one channel, and the PSNR over all channels.
std::pair<int, double> compare(const Picture& a, const Picture& b)
{
    int worst = 0;
    double squares = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) {
        int d = int(uint8_t(a.rgb[i])) - int(uint8_t(b.rgb[i]));
        worst = std::max(worst, std::abs(d));
        squares += double(d) * d;
    }
    double mse = squares / double(std::max<size_t>(1, a.rgb.size()));
    return { worst, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse) };
}

std::string frameFile(const std::vector<std::string>& frames)
{
    std::string out;
    for (const std::string& frame : frames) {
        uint32_t n = uint32_t(frame.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(char(n >> (8 * i)));
        out += frame;
    }
    return out;
}

} // namespace

TEST(NVSToolTest, FramesOfThePythonModel)
{
    for (const char* name : { "desktop", "failures", "dct", "refine", "passes" }) {
        SCOPED_TRACE(name);
        std::string dir = (interop::scratch() / name).string();
        ASSERT_EQ(interop::run(model() + "scenario " + name + " '" + dir + "'").status, 0);
        std::istringstream size(interop::readFile(dir + "/size"));
        int width = 0, height = 0;
        size >> width >> height;
        bool exact = interop::readFile(dir + "/kind") == "exact\n";
        interop::Outcome outcome = tool("decode --size " + std::to_string(width) + "x" + std::to_string(height) + " '"
            + dir + "/frames.bin' '" + dir + "/out.ppm' --each '" + dir + "/ours'");
        ASSERT_EQ(outcome.status, 0);
        std::istringstream ours(outcome.output), expected(interop::readFile(dir + "/expect.txt"));
        std::string line, want;
        int frames = 0;
        while (std::getline(expected, want)) {
            ASSERT_TRUE(std::getline(ours, line));
            EXPECT_EQ(line.substr(0, want.size() + 1), want + " ") << line;
            Picture mine = readPPM(dir + "/ours-" + std::to_string(frames) + ".ppm");
            Picture reference = readPPM(dir + "/ref-" + std::to_string(frames) + ".ppm");
            ASSERT_EQ(mine.width, width);
            ASSERT_EQ(mine.rgb.size(), reference.rgb.size());
            auto [worst, psnr] = compare(mine, reference);
            if (exact)
                EXPECT_EQ(worst, 0) << "frame " << frames;
            else
                EXPECT_LE(worst, 3) << "frame " << frames << " PSNR " << psnr;
            ++frames;
        }
        EXPECT_GT(frames, 0);
    }
}

TEST(NVSToolTest, DecodeReportsEachFrame)
{
    // Flags 000, a 10 x 10 rectangle at tile (1, 0) with four Solid tiles; then an empty frame and a cut one.
    interop::Outcome built = interop::run("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" + source()
        + "/tests/peers'); import nvs_model as m\n"
          "w = m.BitWriter(); w.put(0, 3); w.put(0, 2); w.put(1, 13); w.put(0, 13); w.put(10, 16); w.put(10, 16); "
          "w.put(0, 6)\n"
          "for c in range(4): w.put(2, 4); w.put(255, 8); w.put(0, 8); w.put(c, 8)\n"
          "w.put(2, 2); sys.stdout.buffer.write(w.bytes())\"");
    ASSERT_EQ(built.status, 0);
    std::string frames = frameFile({ built.output, std::string("\x10\x00", 2), std::string("\x00", 1) });
    std::string path = (interop::scratch() / "frames.bin").string();
    interop::writeFile(path, frames);
    for (const char* format : { "RGBA32", "BGRA32" }) {
        SCOPED_TRACE(format);
        interop::Outcome outcome
            = tool(std::string("decode --size 24x16 --format ") + format + " '" + path + "' '" + path + ".ppm'");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "frame 0 0 dirty 8 0 10 10\nframe 1 0 dirty -\nframe 2 -10 dirty -\n");
        Picture p = readPPM(path + ".ppm");
        ASSERT_EQ(p.width, 24);
        ASSERT_EQ(p.height, 16);
        EXPECT_EQ(interop::hex(p.rgb.substr(8 * 3, 6)), "ff0000ff0000");
        EXPECT_EQ(interop::hex(p.rgb.substr(24 * 3 * 8 + 17 * 3, 3)), "ff0003");
        EXPECT_EQ(interop::hex(p.rgb.substr(0, 3)), "000000");
    }
    interop::Outcome refused = tool("decode --size 24x16 --format RGB565 '" + path + "' '" + path + ".ppm'");
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.output, "frame 0 -1 dirty -\nframe 1 -1 dirty -\nframe 2 -1 dirty -\n");
    EXPECT_EQ(tool("decode --size 24 '" + path + "' x.ppm").status, 2);
}

TEST(NVSToolTest, BlockRoutines)
{
    std::string q, dc, zeros, grey;
    for (int i = 0; i < 64; ++i) {
        q += std::string(i ? "," : "") + "1";
        dc += std::string(i ? "," : "") + (i == 0 ? "1024" : "0");
        zeros += std::string(i ? "," : "") + "0";
    }
    interop::Outcome outcome = tool("block",
        "idct " + q + " " + dc + "\nrgba " + zeros + " " + zeros + " " + zeros + "\nbgra " + zeros + " " + zeros
            + " 0x1000" + zeros.substr(1) + "\n");
    ASSERT_EQ(outcome.status, 0);
    std::istringstream lines(outcome.output);
    std::string idct, rgba, bgra;
    std::getline(lines, idct);
    std::getline(lines, rgba);
    std::getline(lines, bgra);
    std::istringstream samples(idct);
    std::string sample;
    int count = 0;
    while (std::getline(samples, sample, ',')) {
        EXPECT_NEAR(std::stoi(sample), 512, 2);
        ++count;
    }
    EXPECT_EQ(count, 64);
    EXPECT_EQ(rgba.substr(0, 18), "80808000 80808000 ");
    EXPECT_EQ(rgba.size(), 64u * 9 - 1);
    // Cr = 4096 (64 levels): red 128 + 1.402 x 64, green 128 - 0.714 x 64, in the fixed-point steps.
    EXPECT_EQ(bgra.substr(0, 9), "8052da00 ");
    EXPECT_EQ(bgra.substr(9, 8), "80808000");
    EXPECT_EQ(tool("block", "idct 1,2\n").status, 2);
}

TEST(NVSToolTest, FramesFromJPEGMatchDjpeg)
{
    std::string dir = interop::scratch().string();
    ASSERT_EQ(interop::run(model() + "picture 203 121 4 '" + dir + "/in.ppm'").status, 0);
    ASSERT_EQ(interop::run(model() + "qtables '" + dir + "/tables.txt'").status, 0);
    ASSERT_EQ(interop::run(kTimeout + "cjpeg -quality 50 -baseline -sample 1x1 -dct int -qtables '" + dir
                  + "/tables.txt' '" + dir + "/in.ppm' > '" + dir + "/in.jpg'")
                  .status,
        0);
    ASSERT_EQ(interop::run(kTimeout + "djpeg -dct int -ppm '" + dir + "/in.jpg' > '" + dir + "/ref.ppm'").status, 0);
    Picture reference = readPPM(dir + "/ref.ppm");
    ASSERT_EQ(reference.width, 203);
    for (const char* passes : { "1", "8", "3" }) {
        SCOPED_TRACE(passes);
        ASSERT_EQ(tool("from-jpeg '" + dir + "/in.jpg' '" + dir + "/frames.bin' --passes " + passes).status, 0);
        interop::Outcome decoded = tool("decode --size 203x121 '" + dir + "/frames.bin' '" + dir + "/out.ppm'");
        ASSERT_EQ(decoded.status, 0);
        int frames = 0;
        std::istringstream lines(decoded.output);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_EQ(line, "frame " + std::to_string(frames) + " 0 dirty 0 0 203 121");
            ++frames;
        }
        EXPECT_EQ(frames, std::stoi(passes));
        auto [worst, psnr] = compare(readPPM(dir + "/out.ppm"), reference);
        EXPECT_LE(worst, 3);
        EXPECT_GE(psnr, 45.0);
    }
    // Other tables or subsampling are refused.
    ASSERT_EQ(interop::run(
                  kTimeout + "cjpeg -quality 75 -baseline -sample 1x1 '" + dir + "/in.ppm' > '" + dir + "/other.jpg'")
                  .status,
        0);
    EXPECT_EQ(tool("from-jpeg '" + dir + "/other.jpg' '" + dir + "/x.bin'").status, 1);
    ASSERT_EQ(interop::run(kTimeout + "cjpeg -quality 50 -baseline -sample 2x2 -qtables '" + dir + "/tables.txt' '"
                  + dir + "/in.ppm' > '" + dir + "/sub.jpg'")
                  .status,
        0);
    EXPECT_EQ(tool("from-jpeg '" + dir + "/sub.jpg' '" + dir + "/x.bin'").status, 1);
}
