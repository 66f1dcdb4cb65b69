// zvtool ngl text-width | text-measure | text-bounds | font | draw: fonts, text metrics and
// drawing through the platform bitmap, so that they can be compared with other tools.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NString.h"
#include "ToolNGL.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/widgets/NGLLinkLabel.h"

namespace zvtool::ngl {

namespace {

using Words = std::vector<std::string>;

NSmartPtr<NString> text(const std::string& utf8)
{
    return NString::stringWithUTF8String(utf8.c_str());
}

// --font NAME --size N [--style S] [--fixed]; false after a usage error.
bool fontOptions(const Arguments& arguments, NSmartPtr<NFont>& font)
{
    std::string name = option(arguments, "--font");
    double size = 0;
    int64_t style = 0;
    if (name.empty()) {
        usageError("--font is required");
        return false;
    }
    if (option(arguments, "--size").empty()) {
        usageError("--size is required");
        return false;
    }
    if (!doubleOption(arguments, "--size", 0, 0.01, 10000, size)
        || !integerOption(arguments, "--style", 0, 0, 3, style))
        return false;
    font = NFont::fontWithNameAndStyle(text(name), int32_t(style), hasFlag(arguments, "--fixed"), float(size));
    return true;
}

NSmartPtr<NBitmapCanvas> measuringCanvas()
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    bitmap->setSize(1, 1);
    return NBitmapCanvas::create(bitmap);
}

int fontInfo(const Arguments& arguments)
{
    if (!checkSyntax(arguments, { { "--font", "--size", "--style" }, { "--fixed" }, 1, 1 }))
        return 2;
    NSmartPtr<NFont> font;
    if (!fontOptions(arguments, font))
        return 2;
    if (!font)
        return resultError(-1);
    std::printf("name=%s\nsize=%.4f\nstyle=%d\nascent=%.4f\ndescent=%.4f\ncapHeight=%.4f\nxHeight=%.4f\n",
        font->name()->stdString().c_str(), double(font->size()), font->style(), double(font->ascent()),
        double(font->descent()), double(font->capHeight()), double(font->xHeight()));
    if (font->fixedPitch())
        std::printf("characterWidth=%.4f\nlineHeight=%.4f\n", font->characterWidth(), font->lineHeight());
    return 0;
}

int textCommand(const std::string& sub, const Arguments& arguments)
{
    Syntax syntax { { "--font", "--size", "--style" }, {}, 2, 2 };
    if (sub == "text-measure")
        syntax.options.insert(syntax.options.end(), { "--mode", "--max" });
    Arguments words;
    if (!checkSyntax(arguments, syntax, &words))
        return 2;
    NSmartPtr<NFont> font;
    if (!fontOptions(arguments, font))
        return 2;
    if (!font)
        return resultError(-1);
    auto canvas = measuringCanvas();
    auto string = text(words[1]);
    if (sub == "text-width") {
        std::vector<double> widths;
        canvas->glyphWidths(string, font, widths);
        for (double w : widths)
            std::printf("%.4f\n", w);
        return 0;
    }
    if (sub == "text-bounds") {
        NRect r = canvas->textBounds(string, font);
        std::printf("%.4f %.4f %.4f %.4f\n", r.x, r.y, r.width, r.height);
        return 0;
    }
    int64_t mode = 0;
    if (!integerOption(arguments, "--mode", 0, INT32_MIN, INT32_MAX, mode))
        return 2;
    double maxWidth = 1000000, maxHeight = 1000000;
    std::string max = option(arguments, "--max");
    if (!max.empty()) {
        size_t comma = max.find(',');
        std::string w = max.substr(0, comma);
        std::string h = comma == std::string::npos ? "" : max.substr(comma + 1);
        if (!parseDouble(w, 0, 1e9, maxWidth) || !parseDouble(h, 0, 1e9, maxHeight))
            return usageError("--max takes W,H");
    }
    NSize size = canvas->measureText(string, font, int32_t(mode), maxWidth, maxHeight);
    std::printf("%.4f %.4f\n", size.width, size.height);
    return 0;
}

bool parseColor(const std::string& word, NSmartPtr<NColor>& color)
{
    if (word.size() != 8 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    uint32_t rgba = uint32_t(std::stoul(word, nullptr, 16)); // RRGGBBAA
    color = NColor::colorWithRGBA(rgba >> 24, rgba >> 16, rgba >> 8, rgba);
    return true;
}

bool parseNumbers(const Words& words, size_t from, size_t count, std::vector<double>& out)
{
    if (words.size() < from + count)
        return false;
    out.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        if (!parseDouble(words[from + i], -1e6, 1e6, out[i]))
            return false;
    }
    return true;
}

// The words after the first n, joined by spaces.
std::string rest(const Words& words, size_t n)
{
    std::string joined;
    for (size_t i = n; i < words.size(); ++i)
        joined += (i > n ? " " : "") + words[i];
    return joined;
}

// One drawing command; false for a bad line.
bool drawLine(NBitmapCanvas* canvas, const Words& w, NSmartPtr<NFont>& font)
{
    const std::string& op = w[0];
    std::vector<double> n;
    NSmartPtr<NColor> color;
    auto rect = [&n](size_t at) { return NRect { n[at], n[at + 1], n[at + 2], n[at + 3] }; };
    auto exact = [&](size_t count) { return w.size() == count + 1 && parseNumbers(w, 1, count, n); };
    if (op == "clear" || op == "fill" || op == "stroke" || op == "textcolor") {
        if (w.size() != 2 || !parseColor(w[1], color))
            return false;
        if (op == "clear")
            canvas->clear(color);
        else if (op == "fill")
            canvas->setFillColor(color);
        else if (op == "stroke")
            canvas->setStrokeColor(color);
        else
            canvas->setTextColor(color);
        return true;
    }
    if (op == "width" && exact(1))
        return canvas->setLineWidth(float(n[0])), true;
    if (op == "dash" && parseNumbers(w, 1, w.size() - 1, n)) {
        std::vector<float> lengths(n.begin(), n.end());
        canvas->setLineDash(lengths.data(), int32_t(lengths.size()));
        return true;
    }
    if (op == "rect" && exact(4))
        return canvas->fillRectShape(rect(0)), true;
    if (op == "strokerect" && exact(4))
        return canvas->strokeRect(rect(0)), true;
    if (op == "rrect" && exact(5))
        return canvas->fillRoundedRect(rect(0), float(n[4])), true;
    if (op == "circle" && exact(3))
        return canvas->fillCircle(float(n[0]), float(n[1]), float(n[2])), true;
    if (op == "line" && exact(4))
        return canvas->drawLine(float(n[0]), float(n[1]), float(n[2]), float(n[3])), true;
    if (op == "arc" && exact(6))
        return canvas->strokeArc(int32_t(n[0]), float(n[1]), float(n[2]), float(n[3]), float(n[4]), float(n[5])), true;
    if (op == "moveto" && exact(2))
        return canvas->moveTo(float(n[0]), float(n[1])), true;
    if (op == "lineto" && exact(2))
        return canvas->lineTo(float(n[0]), float(n[1])), true;
    if (op == "close" && w.size() == 1)
        return canvas->closePath(), true;
    if (op == "fillpath" && w.size() == 1)
        return canvas->fillPath(), true;
    if (op == "strokepath" && w.size() == 1)
        return canvas->strokePath(), true;
    // Fills and strokes keep the path: a script starts the next one with this.
    if (op == "clearpath" && w.size() == 1)
        return canvas->clearPath(), true;
    if (op == "gradient" && w.size() >= 6 && parseNumbers(w, 1, 4, n)) {
        auto colors = NMutableArray::array();
        std::vector<float> locations;
        for (size_t i = 5; i < w.size(); ++i) {
            size_t at = w[i].find('@');
            double location = 0;
            if (at == std::string::npos || !parseColor(w[i].substr(0, at), color)
                || !parseDouble(w[i].substr(at + 1), 0, 1, location))
                return false;
            colors->addObject(color);
            locations.push_back(float(location));
        }
        canvas->fillPathWithGradient({ n[0], n[1] }, { n[2], n[3] }, colors, locations.data());
        return true;
    }
    if (op == "font" && w.size() >= 4 && parseNumbers(w, 1, 2, n) && n[0] > 0 && n[1] >= 0 && n[1] <= 3) {
        font = NFont::fontWithNameAndStyle(text(rest(w, 3)), int32_t(n[1]), false, float(n[0]));
        return bool(font);
    }
    if (op == "text" && w.size() >= 4 && font && parseNumbers(w, 1, 2, n))
        return canvas->drawText(text(rest(w, 3)), font, float(n[0]), float(n[1])), true;
    if (op == "textrect" && w.size() >= 8 && font && parseNumbers(w, 1, 6, n)) {
        canvas->drawTextInRect(text(rest(w, 7)), font, int32_t(n[0]), int32_t(n[1]), rect(2));
        return true;
    }
    return false;
}

int draw(const Arguments& arguments)
{
    Arguments words;
    if (!checkSyntax(arguments, { {}, {}, 4, 4 }, &words))
        return 2;
    int64_t width = 0, height = 0;
    if (!parseInteger(words[1], 1, 8192, width) || !parseInteger(words[2], 1, 8192, height))
        return usageError("draw W H OUT: sizes 1 to 8192");
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    if (int32_t result = bitmap->setSize(width, height); result != 0)
        return resultError(result);
    auto canvas = NBitmapCanvas::create(bitmap);
    NSmartPtr<NFont> font;
    std::istringstream input(readStdin());
    std::string line;
    int lineNumber = 0;
    while (std::getline(input, line)) {
        ++lineNumber;
        std::istringstream split(line);
        Words w;
        for (std::string word; split >> word;)
            w.push_back(word);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (!drawLine(canvas, w, font))
            return usageError("line " + std::to_string(lineNumber) + ": " + line);
    }
    auto png = NMutableData::data();
    if (int32_t result = NImageEncoder::encodeImage(bitmap, png, kNImageTypePNG); result != 0)
        return resultError(result);
    FILE* out = std::fopen(words[3].c_str(), "wb");
    if (out == nullptr)
        return resultError(-1);
    bool written = std::fwrite(png->bytes(), 1, size_t(png->length()), out) == size_t(png->length());
    return std::fclose(out) == 0 && written ? 0 : resultError(-1);
}

} // namespace

int text(const std::string& sub, const Arguments& arguments)
{
    if (sub == "font")
        return fontInfo(arguments);
    if (sub == "draw")
        return draw(arguments);
    return textCommand(sub, arguments);
}

namespace {

void printJSONString(NString* text)
{
    std::fputs(zvtool::jsonQuoted(text != nullptr ? text->stdString() : std::string()).c_str(), stdout);
}

} // namespace

int markup()
{
    std::stringstream all;
    all << std::cin.rdbuf();
    NSmartPtr<NArray> parts = NGLLinkLabel::parseMarkup(text(all.str()));
    if (parts == nullptr) {
        std::printf("null\n");
        return 0;
    }
    std::printf("[");
    for (uint64_t i = 0; i < parts->count(); ++i) {
        auto* part = queryInterfaceAs<NGLLinkLabelPart>(parts->objectAtIndex(i).get());
        std::printf(i == 0 ? "[" : ", [");
        printJSONString(part->text);
        std::printf(", ");
        if (part->link != nullptr)
            printJSONString(part->link);
        else
            std::printf("null");
        std::printf("]");
    }
    std::printf("]\n");
    return 0;
}

} // namespace zvtool::ngl
