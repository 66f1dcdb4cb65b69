// PNG and JPEG coding against the reference tools: ImageMagick makes and reads PNGs, cjpeg and
// djpeg make and decode JPEGs, pngcheck checks what we write; hostile bytes answer -1.
#include "ngl/imaging/NImageCoding.h"

#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NCRC.h"
#include "ImagingTestSupport.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NThumbnailer.h"
#include "ngl/imaging/linux/NImageCodersPNGJPEG.h"

using namespace imaging;

namespace {

// The names are fixed, so helpers and tests that use the same name share one file, such as
// sample.ppm.
std::string scratchPath(const std::string& name)
{
    return (interop::scratch() / name).string();
}

// A 37 x 23 picture with gradients, sharp edges and graded alpha, as a PAM file (RGBA).
std::string samplePAM(bool withAlpha)
{
    // The PAM header below spells out the same 37 and 23, and the tests expect them too, so a new
    // size has to be changed in all these places.
    const int width = 37, height = 23;
    std::string pam = "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red peaks at 36 * 7 = 252 and green at 22 * 11 = 242, so both are smooth ramps that
            // fit a byte. Blue reaches 36 * 22 = 792 and wraps at 256, which gives the sharp
            // edges.
            pam += char(x * 7);
            pam += char(y * 11);
            pam += char((x * y) % 256);
            // Alpha climbs with the pixel index: the first four pixels get 0 and the last gets 850
            // * 255 / 851 = 254, so the graded picture has no fully opaque pixel.
            pam += char(withAlpha ? (x + y * width) * 255 / (width * height) : 255);
        }
    }
    return pam;
}

// Pixels that a tool wrote as raw RGBA (or RGB, made opaque) after a header-less dump.
std::vector<uint8_t> premultiplied(const std::string& rgba)
{
    // Brings a tool's straight alpha into the premultiplied form that the decoder produces, so the
    // two can be compared byte for byte. Colour under alpha 0 becomes 0 and so plays no part in
    // the comparison.
    std::vector<uint8_t> out(rgba.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        uint32_t a = uint8_t(rgba[i + 3]);
        // Adding 127 before the division rounds to the nearest value: 150 at alpha 100 gives 15127
        // / 255 = 59, where plain division would give 58.
        for (int c = 0; c < 3; ++c)
            out[i + size_t(c)] = uint8_t((uint8_t(rgba[i + size_t(c)]) * a + 127) / 255);
        out[i + 3] = uint8_t(a);
    }
    return out;
}

// Widens djpeg's samples to the decoder's layout: a single grey sample is repeated for red, green
// and blue, and alpha is 255. An incomplete last pixel is dropped.
std::string rgbToRGBA(const std::string& rgb, int channels)
{
    std::string rgba;
    for (size_t i = 0; i + size_t(channels) <= rgb.size(); i += size_t(channels)) {
        for (int c = 0; c < 3; ++c)
            rgba += rgb[i + size_t(channels == 1 ? 0 : c)];
        rgba += char(255);
    }
    return rgba;
}

// The pixel data of a binary PPM or PGM as djpeg writes it.
std::string netpbmPixels(const std::string& file, int& channels)
{
    // P5 is the binary grey format with one sample per pixel; anything else is taken as three
    // samples per pixel.
    channels = file.compare(0, 2, "P5") == 0 ? 1 : 3;
    size_t at = 0;
    // Steps over the four header fields: magic, width, height and maximum value. Each pass skips
    // white space and then the field itself, so a header comment would be miscounted as fields.
    for (int fields = 0; fields < 4; ++fields) {
        at = file.find_first_not_of(" \n\t\r", at);
        at = file.find_first_of(" \n\t\r", at);
    }
    // Exactly one white space byte ends the header. Skipping more could swallow pixels whose
    // values happen to be white space codes. For an empty file the position is npos, which wraps
    // to 0 here, so the result is an empty string.
    return file.substr(at + 1);
}

// Returns the bitmap even when decoding failed. A caller that passes no result pointer learns of a
// failure only through the pixels or size it checks afterwards.
NSmartPtr<NBitmapGeneric> decode(const std::string& bytes, int32_t format, int32_t* result = nullptr)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(format);
    int32_t status = NImageDecoder::decodeImage(NData::dataWithBytes(bytes.data(), bytes.size()), bitmap);
    if (result != nullptr)
        *result = status;
    return bitmap;
}

// Encodes through the object interface and returns the bytes as a string, ready for a tool's
// standard input or a scratch file.
std::string encode(const NBitmap* bitmap, int32_t type, float quality = 0.7f)
{
    auto encoder = NImageEncoder::encoderForType(type);
    encoder->setQuality(quality);
    auto out = NMutableData::data();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_EQ(encoder->encode(bitmap, out), 0);
    return std::string(reinterpret_cast<const char*>(out->bytes()), size_t(out->length()));
}

// Feeds the input to convert's standard input and returns its standard output, which is why the
// arguments name files as "pam:-" or "png:-". A failed run is recorded but still returns, so
// callers may get empty output.
std::string magick(const std::string& arguments, const std::string& input = "")
{
    auto outcome = interop::run("/usr/bin/convert " + arguments, input);
    EXPECT_EQ(outcome.status, 0) << arguments;
    return outcome.output;
}

// Writes the most significant byte first, as PNG stores its integers: 100000 (0x000186A0) becomes
// 00 01 86 A0. The string must already hold four bytes from the given position.
void putUint32BE(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
}

// A cjpeg-made JPEG of the sample picture.
std::string sampleJPEG(const std::string& options)
{
    std::string ppm = magick("pam:- ppm:-", samplePAM(false));
    // cjpeg reads this file by name, and EncodedImagesAreReadBackByTheTools uses the same
    // sample.ppm as the source of its reference JPEGs.
    interop::writeFile(scratchPath("sample.ppm"), ppm);
    return interop::run("cjpeg " + options + " '" + scratchPath("sample.ppm") + "'").output;
}

} // namespace

TEST(NImageCodingTest, DecodesEveryKindOfPNGAsImageMagickReadsIt)
{
    const std::string pam = samplePAM(true);
    const struct {
        const char* what;
        // Goes between "pam:- " and a final "-", so each entry must end in a format prefix with
        // its colon: "PNG32:" becomes "PNG32:-", meaning PNG to standard output.
        std::string options;
    } kinds[] = {
        { "RGBA 8-bit", "PNG32:" },
        { "RGB 8-bit", "-alpha off PNG24:" },
        { "palette", "-alpha off -colors 50 PNG8:" },
        { "palette with tRNS", "-channel A -threshold 50% +channel -colors 60 PNG8:" },
        { "grey", "-alpha off -colorspace Gray -define png:color-type=0 PNG:" },
        { "grey 2-bit", "-alpha off -colorspace Gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:" },
        { "grey and alpha", "-colorspace Gray -define png:color-type=4 PNG:" },
        { "RGBA 16-bit", "-depth 16 PNG64:" },
        { "Adam7", "-interlace PNG PNG32:" },
        { "RGB with tRNS", "-alpha off -transparent 'rgb(0,0,0)' -define png:color-type=2 PNG:" },
    };
    for (const auto& kind : kinds) {
        std::string png = magick("pam:- " + kind.options + "-", pam);
        ASSERT_GT(png.size(), 8u) << kind.what;
        // The reference is read from the finished PNG and not from the PAM. Colours lost to a
        // palette or a lower depth are then lost on both sides, and only the decoding is compared.
        std::string reference = magick("png:- -depth 8 rgba:-", png);
        int32_t result = -1;
        auto bitmap = decode(png, kNBitmapFormatRGBA32, &result);
        ASSERT_EQ(result, 0) << kind.what;
        EXPECT_EQ(bitmap->size().width, 37);
        EXPECT_EQ(bitmap->size().height, 23);
        EXPECT_EQ(rowsOf(bitmap), premultiplied(reference)) << kind.what;

        // The RGBA32 pixels have just been checked in full, so one converted pixel per format is
        // enough to show that the other layouts follow from them.
        auto bgra = decode(png, kNBitmapFormatBGRA32);
        EXPECT_EQ(pixelAt(bgra, 5, 5), npixel::swapRedBlue(pixelAt(bitmap, 5, 5))) << kind.what;
        auto rgb555 = decode(png, kNBitmapFormatRGB555);
        EXPECT_EQ(pixelAt(rgb555, 9, 4), npixel::rgba32ToRGB555(pixelAt(bitmap, 9, 4))) << kind.what;
    }
}

TEST(NImageCodingTest, ScalesSixteenBitSamplesToTheNearestEightBitValue)
{
    std::string raw;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 64 * 64; ++i) {
        // The multiplier is odd, so the 4096 samples are all different modulo 65536 and spread
        // over the whole 16-bit range.
        uint32_t v = (i * 1771 + 12345) & 0xFFFF;
        // High byte first, to match "-endian MSB" in the convert call.
        raw += char(v >> 8);
        raw += char(v & 0xFF);
        // Rounds to the nearest 8-bit value, which differs from just keeping the high byte: 255
        // gives (65025 + 32767) / 65535 = 1, while its high byte is 0.
        uint8_t grey = uint8_t((v * 255 + 32767) / 65535);
        expected.insert(expected.end(), { grey, grey, grey, 255 });
    }
    std::string png = magick(
        "-size 64x64 -depth 16 -endian MSB gray:- -define png:color-type=0 -define png:bit-depth=16 PNG:-", raw);
    int32_t result = -1;
    auto bitmap = decode(png, kNBitmapFormatRGBA32, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(rowsOf(bitmap), expected);
}

TEST(NImageCodingTest, DecodesJPEGsAsDjpegDoes)
{
    // The variants cover sequential and progressive scans, a single grey component, several chroma
    // samplings and restart markers. The comparison allows no tolerance, so decoding and chroma
    // upsampling must match djpeg's defaults to the bit.
    const char* variants[] = { "-quality 85", "-progressive", "-grayscale", "-sample 1x1 -quality 95",
        "-restart 1 -quality 60", "-sample 2x1" };
    for (const char* options : variants) {
        std::string jpeg = sampleJPEG(options);
        interop::writeFile(scratchPath("variant.jpg"), jpeg);
        int channels = 0;
        auto djpeg = interop::run("djpeg -pnm '" + scratchPath("variant.jpg") + "'");
        ASSERT_EQ(djpeg.status, 0) << options;
        std::string reference = netpbmPixels(djpeg.output, channels);
        int32_t result = -1;
        auto bitmap = decode(jpeg, kNBitmapFormatRGBA32, &result);
        ASSERT_EQ(result, 0) << options;
        auto rows = rowsOf(bitmap);
        std::string ours(rows.begin(), rows.end());
        // Compared inside EXPECT_TRUE so that a mismatch prints the options and not thousands of
        // raw bytes.
        EXPECT_TRUE(ours == rgbToRGBA(reference, channels)) << options;
    }

    // EXIF and marker-less files decode too: the APP0 segment replaced by APP1, or dropped.
    std::string jpeg = sampleJPEG("-quality 90");
    // The surgery below depends on APP0 coming straight after the two-byte start marker, so that
    // is checked first.
    ASSERT_EQ(uint8_t(jpeg[3]), 0xE0);
    // The big-endian length at bytes 4 and 5 counts itself but not the marker, so the segment ends
    // at 4 plus the length: a length of 16 puts the next marker at 20.
    size_t app0 = 4 + (size_t(uint8_t(jpeg[4])) << 8 | uint8_t(jpeg[5]));
    // The segment length 8 is its own two bytes plus the six of "Exif\0\0". The count of 12 keeps
    // the zero bytes, at which a plain literal would end. The literal is split because "\x08E"
    // would read as one hex escape.
    std::string exif = std::string("\xFF\xD8\xFF\xE1\x00\x08"
                                   "Exif\0\0",
                           12)
        + jpeg.substr(app0);
    std::string bare = jpeg.substr(0, 2) + jpeg.substr(app0);
    auto plain = rowsOf(decode(jpeg, kNBitmapFormatRGBA32));
    for (const std::string& variant : { exif, bare }) {
        int32_t result = -1;
        auto bitmap = decode(variant, kNBitmapFormatRGBA32, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rowsOf(bitmap), plain);
    }
}

TEST(NImageCodingTest, HostileBytesAnswerFail)
{
    std::string png = magick("pam:- PNG32:-", samplePAM(true));
    std::string jpeg = sampleJPEG("-quality 80");

    std::string huge = png;
    // In a PNG the width lies at 16 and the height at 20, after the 8-byte signature and the
    // header chunk's length and type.
    putUint32BE(huge, 16, 100000);
    putUint32BE(huge, 20, 100000);
    // The checksum at 29 covers the chunk's type and its 13 data bytes, 17 in all from offset 12.
    // It is made to match again so that the claimed size, not a bad checksum, is what has to be
    // refused.
    putUint32BE(huge, 29, NCRC::crc32(huge.data() + 12, 17));
    std::string brokenCRC = png;
    // Flipping bits in the first checksum byte is sure to change it, while the header's values
    // stay valid.
    brokenCRC[29] ^= 0x55;
    std::string hugeJPEG = jpeg;
    // Finds the baseline frame header. After the marker come two length bytes and one precision
    // byte, so the height starts at 5 and the width at 7, both big-endian: 0xEA60 is 60000.
    size_t sof = hugeJPEG.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    hugeJPEG[sof + 5] = char(0xEA), hugeJPEG[sof + 6] = char(0x60); // height 60000
    hugeJPEG[sof + 7] = char(0xEA), hugeJPEG[sof + 8] = char(0x60); // width 60000
    // Sizes within the limits, but more pixels than the bytes could code: decoding them would take
    // a gigabyte and seconds of made-up rows.
    std::string largeJPEG = hugeJPEG;
    largeJPEG[sof + 5] = char(0x3E), largeJPEG[sof + 6] = char(0x80); // height 16000
    largeJPEG[sof + 7] = char(0x3E), largeJPEG[sof + 8] = char(0x80); // width 16000
    std::string largePNG = png;
    putUint32BE(largePNG, 16, 16000);
    putUint32BE(largePNG, 20, 16000);
    putUint32BE(largePNG, 29, NCRC::crc32(largePNG.data() + 12, 17));

    std::vector<std::pair<std::string, std::string>> cases = {
        { "three bytes", png.substr(0, 3) },
        { "GIF", "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00" },
        { "PNG claiming 100000 x 100000", huge },
        { "broken CRC", brokenCRC },
        { "JPEG claiming 60000 x 60000", hugeJPEG },
        { "JPEG claiming 16000 x 16000 in its few bytes", largeJPEG },
        { "PNG claiming 16000 x 16000 in its few bytes", largePNG },
        { "JPEG header only", jpeg.substr(0, 40) },
        { "signature only", png.substr(0, 8) },
    };
    // The header chunk occupies bytes 8 to 32. A cut at 20 falls inside it, and a cut at 40 leaves
    // it whole but ends one byte short of the next chunk's 8-byte length and type.
    for (size_t cut : { size_t(20), size_t(40) })
        cases.push_back({ "PNG cut at " + std::to_string(cut), png.substr(0, cut) });
    for (const auto& [what, bytes] : cases) {
        auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        // The target gets a size of its own first, so the checks below can tell that a refusal
        // came before the decoder resized or reallocated it.
        ASSERT_EQ(bitmap->setSize(3, 2), 0);
        uint8_t* pixels = bitmap->data();
        EXPECT_EQ(NImageDecoder::decodeImage(NData::dataWithBytes(bytes.data(), bytes.size()), bitmap), -1) << what;
        EXPECT_EQ(bitmap->data(), pixels) << what << ": the target keeps its pixels";
        EXPECT_EQ(bitmap->size().width, 3) << what;
    }

    // Cut in the image data, after the target was sized: a failure, and no stale memory shown.
    for (size_t cut : { png.size() / 2, png.size() - 13 }) {
        // Starts at the opposite of the expected value. The second cut takes off the 12-byte end
        // chunk and one more byte, so the chunk before it is incomplete as well.
        int32_t status = 0;
        auto bitmap = decode(png.substr(0, cut), kNBitmapFormatRGBA32, &status);
        EXPECT_EQ(status, -1) << cut;
    }

    // A JPEG cut inside its scan decodes as djpeg does, grey-filled.
    size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // Keeps all headers and half of the bytes from the scan marker on, so the picture's size and
    // tables are known but its lower part has no data.
    std::string cut = jpeg.substr(0, scan + (jpeg.size() - scan) / 2);
    interop::writeFile(scratchPath("cut.jpg"), cut);
    int channels = 0;
    // djpeg's exit status is not checked here, because it reports a premature end of data as a
    // warning through a non-zero status although it writes the whole picture.
    std::string reference = netpbmPixels(interop::run("djpeg -pnm '" + scratchPath("cut.jpg") + "'").output, channels);
    int32_t result = -1;
    auto bitmap = decode(cut, kNBitmapFormatRGBA32, &result);
    EXPECT_EQ(result, 0);
    auto rows = rowsOf(bitmap);
    std::string ours(rows.begin(), rows.end());
    EXPECT_TRUE(ours == rgbToRGBA(reference, channels));

    EXPECT_EQ(NImageDecoder::decodeImage(nullptr, bitmap), -1);
    EXPECT_EQ(NImageDecoder::decodeImage(NData::dataWithBytes(png.data(), png.size()), nullptr), -1);
    // RGB565 is refused as a decoding target, although the encoder takes it as a source in
    // EncodersByType.
    int32_t into565 = 0;
    decode(png, kNBitmapFormatRGB565, &into565);
    EXPECT_EQ(into565, -1);
}

TEST(NImageCodingTest, EncodedImagesAreReadBackByTheTools)
{
    // A translucent premultiplied picture: the PNG holds straight alpha.
    std::string pam = samplePAM(true);
    std::string png = magick("pam:- PNG32:-", pam);
    // Decoding to BGRA32 makes the encoder both reorder the channels and divide the alpha out
    // again.
    auto bitmap = decode(png, kNBitmapFormatBGRA32);
    std::string ours = encode(bitmap, kNImageTypePNG);
    interop::writeFile(scratchPath("ours.png"), ours);
    EXPECT_EQ(interop::run("pngcheck -q '" + scratchPath("ours.png") + "'").status, 0);
    std::string readBack = magick("png:- -depth 8 rgba:-", ours);
    // Both sides are compared premultiplied, since straight colours cannot always be recovered
    // exactly. The premultiplied ones can: 59 at alpha 100 is stored as 150, and 150 * 100 / 255
    // rounds back to 59.
    EXPECT_EQ(premultiplied(readBack), rowsOf(decode(png, kNBitmapFormatRGBA32)));

    // An opaque picture as JPEG decodes to what cjpeg -quality 70 of the same pixels decodes to.
    auto opaque = decode(magick("pam:- PNG24:-", samplePAM(false)), kNBitmapFormatRGBA32);
    for (float quality : { 0.7f, 0.93f, 0.0f }) {
        std::string jpeg = encode(opaque, kNImageTypeJPEG, quality);
        // Rounding matters because 0.7f is slightly below 0.7 and would truncate to 69. The clamp
        // turns quality 0.0 into level 1, the lowest that JPEG coding uses.
        int level = std::clamp(int(std::lround(quality * 100.0)), 1, 100);
        interop::writeFile(scratchPath("ours.jpg"), jpeg);
        // Both JPEGs go through djpeg, so only the coded picture counts and not the headers. At
        // level 1 the quantisation steps grow fiftyfold, 16 to 800, and -baseline caps them at 255
        // as 8-bit tables require.
        std::string reference = interop::run(
            "cjpeg -baseline -quality " + std::to_string(level) + " '" + scratchPath("sample.ppm") + "' | djpeg -pnm")
                                    .output;
        std::string decoded = interop::run("djpeg -pnm '" + scratchPath("ours.jpg") + "'").output;
        // Without this, two failed runs would yield two empty strings and count as equal.
        EXPECT_FALSE(decoded.empty());
        EXPECT_TRUE(decoded == reference) << quality;
    }
}

TEST(NImageCodingTest, ExportImageIsTopDownStraightRGBA)
{
    // Dividing by alpha rounds to nearest and is capped: 64 at alpha 128 is 127.5 and gives 128,
    // and 200 at alpha 100 would be 510 and gives 255. Alpha 0 gives all zeros. A full 5-bit
    // channel widens to 255 from RGB565 but to 248, 31 * 8, from RGB555.
    const struct {
        int32_t format;
        uint32_t pixel;
        uint8_t rgba[4];
    } cases[] = {
        { kNBitmapFormatBGRA32, npixel::packBGRA(64, 0, 128, 128), { 128, 0, 255, 128 } },
        { kNBitmapFormatRGBA32, npixel::packRGBA(10, 20, 30, 0), { 0, 0, 0, 0 } },
        { kNBitmapFormatRGBA32, npixel::packRGBA(200, 20, 30, 100), { 255, 51, 77, 100 } },
        { kNBitmapFormatRGB565, 0xFFFF, { 255, 255, 255, 255 } },
        { kNBitmapFormatRGB555, 0x7FFF, { 248, 248, 248, 255 } },
    };
    for (const auto& c : cases) {
        auto bitmap = NBitmapGeneric::bitmapWithFormat(c.format);
        bitmap->setSize(1, 2);
        setPixel(bitmap, 0, 0, 0);
        setPixel(bitmap, 0, 1, c.pixel);
        // Set after the pixels are in place: the second row in memory now counts as the top of the
        // picture, so the export must begin with the case's pixel and not with the zero one.
        bitmap->setBottomUp(true);
        auto image = NExportImage::createFromBitmap(bitmap);
        ASSERT_TRUE(image);
        EXPECT_EQ(std::vector<uint8_t>(image->pixels(), image->pixels() + 4), std::vector<uint8_t>(c.rgba, c.rgba + 4))
            << NBitmapFormatName(c.format);
    }
    // A bitmap that was never given a size has nothing to export and yields null.
    EXPECT_FALSE(NExportImage::createFromBitmap(NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32)));
}

TEST(NImageCodingTest, EncodersByType)
{
    auto jpeg = NImageEncoder::encoderForType(kNImageTypeJPEG);
    ASSERT_TRUE(jpeg);
    auto* platform = queryInterfaceAs<NImageEncoderPNGJPEG>(jpeg);
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->type(), kNImageTypeJPEG);
    EXPECT_FLOAT_EQ(platform->quality(), 0.7f);
    EXPECT_NE(queryInterfaceAs<MImageEncoderQuality>(jpeg), nullptr);
    EXPECT_NE(queryInterfaceAs<MImageEncoderExport>(jpeg), nullptr);
    EXPECT_FALSE(NImageEncoder::encoderForType(2));
    EXPECT_FALSE(NImageEncoder::encoderForType(-1));

    auto png = NImageEncoder::encoderForType(kNImageTypePNG);
    // The refused type must leave the encoder as it was, which the "PNG" signature check further
    // down confirms.
    EXPECT_EQ(png->setType(5), -1);
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGB565);
    bitmap->setSize(2, 2);
    std::memset(bitmap->data(), 0, size_t(bitmap->byteSize()));
    auto out = NMutableData::data();
    ASSERT_EQ(png->encode(bitmap, out), 0);
    ASSERT_GT(out->length(), 8u);
    // Skips the signature's first byte, 0x89, to reach its three letters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->bytes()) + 1, 3), "PNG");
    auto back
        = decode(std::string(reinterpret_cast<const char*>(out->bytes()), size_t(out->length())), kNBitmapFormatRGBA32);
    EXPECT_EQ(pixelAt(back, 1, 1), 0xFF000000u) << "16-bit pixels become opaque";

    // An unknown type and a bitmap without a size are both refused with -1 by the static call.
    EXPECT_EQ(NImageEncoder::encodeImage(bitmap, out, 7), -1);
    EXPECT_EQ(NImageEncoder::encodeImage(NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32), out, 0), -1);
}

TEST(NImageCodingTest, ThumbnailsFillFitStretchAndLetterbox)
{
    // A 400 x 300 picture scales by a quarter to 100 x 75. The last two rows fix the answers for
    // zero sizes, which must not end in a division by zero: 0 x 0 gives 0 x 100, and 10 x 0 gives
    // 100 x 0.
    const struct {
        int64_t sw, sh, w, h, fw, fh;
    } fits[] = { { 400, 300, 100, 100, 100, 75 }, { 300, 400, 100, 100, 75, 100 }, { 0, 0, 100, 100, 0, 100 },
        { 10, 0, 100, 100, 100, 0 } };
    for (const auto& f : fits) {
        NIntSize size = NFitSize(f.sw, f.sh, f.w, f.h);
        EXPECT_EQ(size.width, f.fw);
        EXPECT_EQ(size.height, f.fh);
    }

    // A 40 x 20 picture: its left half red, right half blue.
    auto source = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    source->setSize(40, 20);
    auto canvas = NBitmapCanvas::create(source);
    // Red sits in the lowest byte of an RGBA32 pixel and alpha in the highest, so 0xFF0000FF is
    // opaque red and 0xFFFF0000 opaque blue.
    canvas->fillRectConverted(0xFF0000FF, { 0, 0, 20, 20 });
    canvas->fillRectConverted(0xFFFF0000, { 20, 0, 20, 20 });
    // PNG is lossless, so the probed colours can be compared exactly. The one thumbnailer and its
    // encoder serve all modes in turn.
    auto thumbnailer = NThumbnailer::create(10, 10, NImageEncoder::encoderForType(kNImageTypePNG));
    // Fitting 40 x 20 into 10 x 10 gives 10 x 5, so letterboxing has five spare rows, which cannot
    // be split evenly. The probes in rows 1, 3, 6 and 8 hold whether the picture starts at row 2
    // or row 3.
    const struct {
        int32_t mode;
        int64_t width, height;
        std::vector<std::tuple<int64_t, int64_t, uint32_t>> pixels;
    } cases[] = {
        { kNThumbnailFill, 10, 10, { { 0, 0, 0xFF0000FF }, { 9, 9, 0xFFFF0000 } } },
        { kNThumbnailFit, 10, 5, { { 0, 0, 0xFF0000FF }, { 9, 4, 0xFFFF0000 } } },
        { kNThumbnailStretch, 10, 10, { { 0, 9, 0xFF0000FF }, { 9, 0, 0xFFFF0000 } } },
        { kNThumbnailLetterbox, 10, 10,
            { { 0, 0, 0xFF00FF00 }, { 9, 1, 0xFF00FF00 }, { 0, 3, 0xFF0000FF }, { 9, 6, 0xFFFF0000 },
                { 5, 8, 0xFF00FF00 } } },
    };
    for (const auto& c : cases) {
        // The green fill is passed in every mode, but only the letterbox case expects to see it.
        auto data = thumbnailer->makeThumbnail(source, c.mode, 0xFF00FF00);
        ASSERT_TRUE(data) << c.mode;
        auto thumbnail = decode(
            std::string(reinterpret_cast<const char*>(data->bytes()), size_t(data->length())), kNBitmapFormatRGBA32);
        EXPECT_EQ(thumbnail->size().width, c.width) << c.mode;
        EXPECT_EQ(thumbnail->size().height, c.height) << c.mode;
        for (const auto& [x, y, pixel] : c.pixels)
            EXPECT_EQ(pixelAt(thumbnail, x, y), pixel) << "mode " << c.mode << " at " << x << "," << y;
    }
    EXPECT_FALSE(thumbnailer->makeThumbnail(NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32), 0, 0));
}

TEST(NImageCodingTest, ToolDecodesRoundTripsAndThumbnails)
{
    std::string tool = std::string("'").append(interop::zvtool()) + "' img ";
    std::string in = scratchPath("tool-in.png");
    interop::writeFile(in, magick("pam:- PNG32:-", samplePAM(true)));
    std::string reference = magick("png:- -depth 8 rgba:-", interop::readFile(in));

    ASSERT_EQ(
        interop::run(tool + "decode '" + in + "' '" + scratchPath("tool-out.png") + "' --format BGRA32").status, 0);
    // The tool's output went through premultiplied pixels, which loses some straight colour at low
    // alpha, so both sides are premultiplied before they are compared.
    EXPECT_EQ(premultiplied(magick("png:- -depth 8 rgba:-", interop::readFile(scratchPath("tool-out.png")))),
        premultiplied(reference));
    ASSERT_EQ(
        interop::run(tool + "roundtrip '" + in + "' '" + scratchPath("tool-out.jpg") + "' --quality 0.5").status, 0);
    // JPEG is lossy and has no alpha, so only the opening marker bytes are checked here.
    EXPECT_EQ(interop::readFile(scratchPath("tool-out.jpg")).substr(0, 3), "\xFF\xD8\xFF");
    ASSERT_EQ(interop::run(tool + "thumbnail '" + in + "' '" + scratchPath("tool-thumb.png")
                  + "' --size 16x8 --mode letterbox --color 00FF00FF")
                  .status,
        0);
    // The 37 x 23 picture would fit in 16 x 8 with a width of about 13, so a width of 16 shows
    // that the output has the full box size.
    EXPECT_EQ(interop::run("/usr/bin/identify -format '%wx%h' '" + scratchPath("tool-thumb.png") + "'").output, "16x8");

    interop::writeFile(scratchPath("junk.png"), "\x89PNG junk");
    // Standard error is folded into the captured output, so the message is found on either stream.
    auto failed = interop::run(tool + "decode '" + scratchPath("junk.png") + "' '" + scratchPath("x.png") + "' 2>&1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("zvtool: error -1"), std::string::npos);
    // Exit status 2 stands for arguments the tool rejects, as opposed to 1 for an image it cannot
    // decode. The input here is valid, so the format, file extension, size or mode has to be the
    // cause.
    EXPECT_EQ(interop::run(tool + "decode '" + in + "' '" + scratchPath("x.png") + "' --format RGB666").status, 2);
    EXPECT_EQ(interop::run(tool + "roundtrip '" + in + "' '" + scratchPath("x.gif") + "'").status, 2);
    EXPECT_EQ(
        interop::run(tool + "thumbnail '" + in + "' '" + scratchPath("x.png") + "' --size 0x8 --mode fit").status, 2);
    EXPECT_EQ(
        interop::run(tool + "thumbnail '" + in + "' '" + scratchPath("x.png") + "' --size 8x8 --mode blur").status, 2);
}
