/*
 * Turns markup into parts, flows the parts into placed fragments while drawing, and finds links
 * again through those fragments. The setters parse on the caller's side and send plain text, parts
 * and markup as three property changes, which setProperty takes over. drawContent cuts m_parts
 * into fragments that carry the index of their part and stores them in m_fragments. partAt
 * searches that array, which a change of parts empties until the next draw. Mouse, pen and touch
 * input share m_pressedPart, and a click needs press and release on the same part object.
 */
#include "ngl/widgets/NGLLinkLabel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"

namespace {

// Null passes through, so a getter's result can be handed in unchecked; callers test one pointer
// for both a missing object and one of another type.
template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

NSmartPtr<NString> stringOf(std::u16string_view units)
{
    return NString::stringWithCharacters(units.data(), units.size());
}

// Skips u' ' alone, not tabs or line breaks. The result may equal text.size(), so callers check
// the bound before they read a character there.
size_t skipSpaces(std::u16string_view text, size_t at)
{
    while (at < text.size() && text[at] == u' ')
        ++at;
    return at;
}

// The position must not lie beyond the end: the subtraction is unsigned and would wrap to a huge
// length.
bool startsWith(std::u16string_view text, size_t at, std::u16string_view what)
{
    return text.size() - at >= what.size() && text.substr(at, what.size()) == what;
}

// An opening tag at the position: its end, and whether it named a target (then the target).
bool openingTag(std::u16string_view text, size_t at, size_t& end, bool& hasTarget, std::u16string_view& target)
{
    // No space is demanded after "<a"; what follows decides. "<abc>" fails because neither '>' nor
    // "href" comes next, and parseMarkup then keeps it as plain text.
    if (!startsWith(text, at, u"<a"))
        return false;
    size_t i = skipSpaces(text, at + 2);
    if (i < text.size() && text[i] == u'>') {
        end = i + 1;
        hasTarget = false;
        return true;
    }
    if (!startsWith(text, i, u"href"))
        return false;
    i = skipSpaces(text, i + 4);
    if (i >= text.size() || text[i] != u'=')
        return false;
    i = skipSpaces(text, i + 1);
    if (i >= text.size() || (text[i] != u'"' && text[i] != u'\''))
        return false;
    // The target ends at the same kind of quote that opened it, so "it's" in double quotes keeps
    // its apostrophe. Nothing in it is unescaped.
    char16_t quote = text[i];
    size_t close = text.find(quote, i + 1);
    if (close == std::u16string_view::npos)
        return false;
    // A view into the markup, not a copy: it is good only while the markup string lives.
    target = text.substr(i + 1, close - i - 1);
    // Only spaces may stand between the closing quote and '>'. A second attribute makes the whole
    // tag plain text.
    i = skipSpaces(text, close + 1);
    if (i >= text.size() || text[i] != u'>')
        return false;
    end = i + 1;
    hasTarget = true;
    return true;
}

bool closingTag(std::u16string_view text, size_t at, size_t& end)
{
    if (!startsWith(text, at, u"</a"))
        return false;
    size_t i = skipSpaces(text, at + 3);
    if (i >= text.size() || text[i] != u'>')
        return false;
    end = i + 1;
    return true;
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Returns a view into the same characters; text made of white space alone gives an empty view.
std::u16string_view trimmed(std::u16string_view text)
{
    size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

double measuredWidth(NString* text, NBitmapCanvas* canvas, NFont* font)
{
    return canvas->measureTextUnbounded(text, font).width;
}

// A space has to be measured between two letters, since one at the edge counts for nothing. If "x
// x" is 21 wide and "xx" 16, a space is 5.
double spaceWidth(NBitmapCanvas* canvas, NFont* font)
{
    return measuredWidth(NSTR("x x"), canvas, font) - measuredWidth(NSTR("xx"), canvas, font);
}

NGLLinkLabelFragment* fragmentAt(NArray* fragments, uint64_t index)
{
    return as<NGLLinkLabelFragment>(fragments->objectAtIndex(index).get());
}

} // namespace

// ---- Parts and fragments

NSmartPtr<NGLLinkLabelPart> NGLLinkLabelPart::create(NString* text, NString* link)
{
    auto part = nMake<NGLLinkLabelPart>();
    part->text = text;
    part->link = link;
    return part;
}

NSmartPtr<NString> NGLLinkLabelPart::description() const
{
    return NString::stringWithCFormat("<%N : %N>", link.get(), text.get());
}

// Position, line and height stay 0 here; drawContent fills them in once it knows where the
// fragment lands.
NSmartPtr<NGLLinkLabelFragment> NGLLinkLabelFragment::create(
    NString* text, uint64_t partIndex, NBitmapCanvas* canvas, NFont* font, float contentScale)
{
    auto fragment = nMake<NGLLinkLabelFragment>();
    fragment->text = text;
    fragment->partIndex = partIndex;
    fragment->width = NGLLinkLabel::measureFragmentText(text, canvas, font, contentScale);
    return fragment;
}

double NGLLinkLabel::measureFragmentText(NString* text, NBitmapCanvas* canvas, NFont* font, float contentScale)
{
    if (text == nullptr || canvas == nullptr || font == nullptr)
        return 0;
    std::u16string units(text->view());
    bool leading = !units.empty() && units.front() == u' ';
    // A text of one single space counts as leading only, so its width is put back once and not
    // twice.
    bool trailing = units.size() > (leading ? 1u : 0u) && units.back() == u' ';
    // Text without edge spaces gets two points of extra room, scaled to pixels; text with an edge
    // space gets the space correction instead.
    if (!leading && !trailing)
        return measuredWidth(text, canvas, font) + 2.0 * contentScale;
    // Pango drops the width of edge spaces: measure them as "x" and put a space's width back for each.
    if (leading)
        units.front() = u'x';
    if (trailing)
        units.back() = u'x';
    double width = measuredWidth(stringOf(units), canvas, font);
    double correction = spaceWidth(canvas, font) - measuredWidth(NSTR("x"), canvas, font);
    return width + correction * ((leading ? 1 : 0) + (trailing ? 1 : 0));
}

NSmartPtr<NArray> NGLLinkLabel::parseMarkup(NString* markup)
{
    if (markup == nullptr)
        return nullptr;
    std::u16string_view text = markup->view();
    auto parts = NMutableArray::array();
    // runStart marks the first character not yet handed to a part, i the scan position. "Go <a
    // href='t'>here</a>!" gives "Go " plain, "here" with link "t", and "!" plain.
    size_t runStart = 0, i = 0;
    while (i < text.size()) {
        size_t end = 0;
        bool hasTarget = false;
        std::u16string_view target;
        if (!openingTag(text, i, end, hasTarget, target)) {
            ++i;
            continue;
        }
        if (i > runStart)
            parts->addObject(NGLLinkLabelPart::create(stringOf(text.substr(runStart, i - runStart))));
        size_t shownStart = end, j = end, closeEnd = 0;
        // The search looks for the closing tag alone, so an opening tag inside a link becomes part
        // of the shown text.
        while (j < text.size() && !closingTag(text, j, closeEnd))
            ++j;
        // One unclosed link rejects the whole markup, including parts already collected.
        // requestParts turns the null into null text and null parts, and drawContent then paints
        // the background only.
        if (j >= text.size()) {
            NLog("NGLLinkLabel", nullptr, kNLogWarn, "Malformed link: %N", markup);
            return nullptr;
        }
        // A link with nothing between its tags adds no part. One without href uses its shown text
        // as the target.
        if (j > shownStart) {
            NSmartPtr<NString> shown = stringOf(text.substr(shownStart, j - shownStart));
            NSmartPtr<NString> link = hasTarget ? stringOf(target) : shown;
            parts->addObject(NGLLinkLabelPart::create(shown, link));
        }
        runStart = i = closeEnd;
    }
    if (runStart < text.size())
        parts->addObject(NGLLinkLabelPart::create(stringOf(text.substr(runStart))));
    // Empty markup ends up here and yields one empty plain part, so a result that is not null has
    // at least one part.
    if (parts->count() == 0)
        parts->addObject(NGLLinkLabelPart::create(markup));
    return parts;
}

// ---- The label

void NGLLinkLabel::create(NSmartPtr<NGLLinkLabel>& label, NGLRenderManager* renderManager)
{
    label = nMake<NGLLinkLabel>();
    label->initWithRenderManager(renderManager);
}

NGLLinkLabel::NGLLinkLabel()
    : m_linkColor(NColor::colorWithRGBA(0, 203, 254, 255))
{
}

NGLLinkLabel::~NGLLinkLabel()
{
    m_hoveredPart = nullptr;
    m_pressedPart = nullptr;
    m_linkColor = nullptr;
    m_fragments = nullptr;
    m_parts = nullptr;
    m_markup = nullptr;
}

bool NGLLinkLabel::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kMarkupKey:
        m_markup = as<NString>(value);
        return true;
    case kPartsKey:
        m_parts = as<NArray>(value);
        // The old fragments hold indices into the old parts, so they must go with them. Until the
        // next draw partAt finds no link.
        m_fragments = nullptr;
        setNeedsRedrawNow();
        return true;
    case kFragmentsKey:
        m_fragments = as<NArray>(value);
        return true;
    case kLinkColorKey:
        applyLinkColor(as<NColor>(value));
        return true;
    case kLinkUnderlinedKey: {
        NNumber* number = as<NNumber>(value);
        applyLinkUnderlined(number != nullptr && number->boolValue());
        return true;
    }
    default:
        return NGLTextLabel::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLLinkLabel::getProperty(uint32_t key)
{
    switch (key) {
    case kMarkupKey:
        return NSmartPtr<NObject>(m_markup.get());
    case kPartsKey:
        return NSmartPtr<NObject>(m_parts.get());
    case kFragmentsKey:
        return NSmartPtr<NObject>(m_fragments.get());
    case kLinkColorKey:
        return NSmartPtr<NObject>(m_linkColor.get());
    case kLinkUnderlinedKey:
        return NNumber::numberWithBool(m_linkUnderlined);
    default:
        return NGLTextLabel::getProperty(key);
    }
}

// Compares pointers, not colours: an equal colour in another object still causes a redraw. With
// null, drawContent paints links in the plain text colour and without an underline.
void NGLLinkLabel::applyLinkColor(NColor* color)
{
    if (color == m_linkColor.get())
        return;
    m_linkColor = color;
    setNeedsRedrawNow();
}

void NGLLinkLabel::applyLinkUnderlined(bool underlined)
{
    if (underlined == m_linkUnderlined)
        return;
    m_linkUnderlined = underlined;
    setNeedsRedrawNow();
}

// Counterpart of requestOn: with a render manager the value is asked from it, because changes are
// sent through it too; without one the property is read directly.
template <class T> static NSmartPtr<T> currentOf(NGLLinkLabel* label, uint32_t key)
{
    if (label->renderManager() == nullptr)
        return NSmartPtr<T>(as<T>(label->getProperty(key).get()));
    return label->renderManager()->currentValue<T>(label, key);
}

// Without a render manager nothing would carry the request out, so the property is set at once.
static void requestOn(NGLLinkLabel* label, NObject* value, uint32_t key)
{
    if (label->renderManager() != nullptr)
        label->renderManager()->requestPropertyChange(label, value, key);
    else
        label->setProperty(value, key);
}

// The base label receives the joined text of the parts, without tags, so that its own text matches
// what is drawn. Null parts send null text as well, which clears the label.
void NGLLinkLabel::requestParts(NArray* parts, NString* markup)
{
    NSmartPtr<NString> plain;
    if (parts != nullptr) {
        std::u16string joined;
        for (uint64_t i = 0; i < parts->count(); ++i) {
            auto* part = as<NGLLinkLabelPart>(parts->objectAtIndex(i).get());
            if (part != nullptr && part->text != nullptr)
                joined += part->text->view();
        }
        plain = stringOf(joined);
    }
    requestOn(this, plain, kTextKey);
    requestOn(this, parts, kPartsKey);
    requestOn(this, markup, kMarkupKey);
}

void NGLLinkLabel::setMarkup(NString* markup)
{
    NSmartPtr<NString> current = currentMarkup();
    // The pointer test also covers null against null. Markup that failed to parse is remembered
    // like the rest, so setting the same text again is skipped and not parsed anew.
    if (current.get() == markup || (current != nullptr && markup != nullptr && current->isEqual(markup)))
        return;
    NSmartPtr<NArray> parts = parseMarkup(markup);
    requestParts(parts, markup);
}

void NGLLinkLabel::setPlainText(NString* text)
{
    NSmartPtr<NArray> parts;
    if (text != nullptr)
        parts = NArray::arrayWithSingleObject(NGLLinkLabelPart::create(text));
    // No markup is remembered, so that a later setMarkup of any text is never skipped as unchanged.
    requestParts(parts, nullptr);
}

void NGLLinkLabel::setLinkColor(NColor* color)
{
    requestOn(this, color, kLinkColorKey);
}

void NGLLinkLabel::setLinkUnderlined(bool underlined)
{
    requestOn(this, NNumber::numberWithBool(underlined), kLinkUnderlinedKey);
}

NSmartPtr<NString> NGLLinkLabel::currentMarkup()
{
    return currentOf<NString>(this, kMarkupKey);
}

NSmartPtr<NColor> NGLLinkLabel::currentLinkColor()
{
    return currentOf<NColor>(this, kLinkColorKey);
}

bool NGLLinkLabel::currentLinkUnderlined()
{
    NSmartPtr<NNumber> number = currentOf<NNumber>(this, kLinkUnderlinedKey);
    return number != nullptr && number->boolValue();
}

NSmartPtr<NArray> NGLLinkLabel::currentParts()
{
    return currentOf<NArray>(this, kPartsKey);
}

// ---- Drawing

namespace {

// Splits the fragment at the width; the remainder, or null when it does not split.
NSmartPtr<NGLLinkLabelFragment> splitFragment(NGLLinkLabelFragment* fragment, uint32_t mode, NBitmapCanvas* canvas,
    NFont* font, float scale, double maximum)
{
    // On success the fragment passed in is shortened and measured again, and the returned one
    // carries the rest with the same partIndex, so both halves of a wrapped link lead to one part.
    // This view points into the fragment's present string.
    std::u16string_view text = fragment->text->view();
    if (mode == 1) {
        std::vector<double> widths;
        canvas->glyphWidths(fragment->text, font, widths);
        // The number of glyph widths can differ from the number of UTF-16 units, so the loop stays
        // within the shorter of the two.
        size_t count = std::min(widths.size(), text.size());
        if (count == 0)
            return nullptr;
        double sum = 0;
        size_t i = 0;
        for (; i < count; ++i) {
            sum += widths[i];
            // i becomes the number of units that stay. Widths of 10 each and a maximum of 25 give
            // sums 10, 20, 30 and stop at i = 2. Stopping at the last glyph at the latest leaves
            // at least one unit for the remainder.
            if (sum >= maximum || i + 1 == count)
                break;
        }
        if (i == 0)
            return nullptr;
        // The remainder has to be copied out before fragment->text is replaced, because that may
        // free the string the view looks into.
        NSmartPtr<NString> remainder = stringOf(trimmed(text.substr(i)));
        fragment->text = stringOf(trimmed(text.substr(0, i)));
        fragment->width = NGLLinkLabel::measureFragmentText(fragment->text, canvas, font, scale);
        return NGLLinkLabelFragment::create(remainder, fragment->partIndex, canvas, font, scale);
    }
    if (mode != 2)
        return nullptr;
    // Edge spaces would produce empty first and last words. Text of spaces alone leaves one empty
    // word and so is not split.
    size_t first = 0, last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    std::vector<std::u16string_view> words;
    std::u16string_view inner = text.substr(first, last - first);
    // Two spaces in a row give an empty word between them, which join turns back into two spaces.
    for (size_t start = 0;;) {
        size_t space = inner.find(u' ', start);
        words.push_back(inner.substr(start, space == std::u16string_view::npos ? space : space - start));
        if (space == std::u16string_view::npos)
            break;
        start = space + 1;
    }
    if (words.size() < 2)
        return nullptr;
    double space = spaceWidth(canvas, font);
    double sum = 0;
    size_t k = 0;
    for (; k < words.size(); ++k) {
        // With words of 30, a space of 5 and a maximum of 70 the sums are 30, 65 and 100, so k =
        // 2: two words stay and the third moves on. The last word ends the loop even when it fits,
        // which keeps the remainder from being empty.
        sum += NGLLinkLabel::measureFragmentText(stringOf(words[k]), canvas, font, scale) + (k > 0 ? space : 0);
        if (sum >= maximum || k + 1 == words.size())
            break;
    }
    // Not even the first word fits. The caller gets null and keeps the whole fragment on the
    // current line.
    if (k == 0)
        return nullptr;
    auto join = [&](size_t from, size_t to) {
        std::u16string joined;
        for (size_t w = from; w < to; ++w) {
            if (w > from)
                joined += u' ';
            joined += words[w];
        }
        return stringOf(joined);
    };
    // The words are views into the old string, so the remainder is joined before fragment->text is
    // replaced.
    NSmartPtr<NString> remainder = join(k, words.size());
    fragment->text = join(0, k);
    fragment->width = NGLLinkLabel::measureFragmentText(fragment->text, canvas, font, scale);
    return NGLLinkLabelFragment::create(remainder, fragment->partIndex, canvas, font, scale);
}

} // namespace

void NGLLinkLabel::drawContent(const NRect* pixelRect, NBitmapCanvas* canvas)
{
    if (canvas == nullptr || pixelRect == nullptr)
        return;
    // From here on everything is in pixels of the bitmap: points are multiplied by s once, in the
    // area.
    float s = m_contentScale;
    NRect textRect = NGLTextLabel::textRect();
    // An all-zero text rectangle stands for none set, and the whole bounds are used.
    bool zero = textRect.x == 0 && textRect.y == 0 && textRect.width == 0 && textRect.height == 0;
    NRect area = zero ? NRect { 0, 0, m_bounds.width * s, m_bounds.height * s }
                      : NRect { textRect.x * s, textRect.y * s, textRect.width * s, textRect.height * s };
    paintBackground(canvas);
    NFont* font = scaledFont();
    if (text() == nullptr || m_parts == nullptr || font == nullptr)
        return;
    // One height serves all lines whatever they contain; "Xy" has both a capital and a descender.
    double h = canvas->measureTextUnbounded(NSTR("Xy"), font).height;
    if (h <= 0)
        return;
    // An area 50 high with lines of 20 fits 2, so lastLine is 1. If not even one line fits,
    // lastLine is 0 and the text runs on a single line.
    auto fits = uint64_t(std::max(0.0, std::floor(area.height / h)));
    uint64_t lastLine = fits > 0 ? fits - 1 : 0;

    auto fragments = NMutableArray::array();
    for (uint64_t i = 0; i < m_parts->count(); ++i) {
        auto* part = as<NGLLinkLabelPart>(m_parts->objectAtIndex(i).get());
        if (part != nullptr && part->text != nullptr)
            fragments->addObject(NGLLinkLabelFragment::create(part->text, i, canvas, font, s));
    }
    double right = area.x + area.width;
    double x = area.x, y = area.y;
    uint64_t line = 0;
    std::vector<double> slack;
    double descent = std::floor(double(font->descent()));
    for (uint64_t i = 0; i < fragments->count(); ++i) {
        NGLLinkLabelFragment* fragment = fragmentAt(fragments, i);
        NSmartPtr<NGLLinkLabelFragment> rest;
        // Ending exactly at the right edge counts as not fitting. The last line is never split, so
        // whatever remains runs on past the edge.
        if (!(x + fragment->width < right) && line != lastLine)
            rest = splitFragment(fragment, lineBreakMode(), canvas, font, s, right - x);
        fragment->x = x;
        fragment->y = y;
        fragment->line = line;
        x += fragment->width;
        if (rest == nullptr)
            continue;
        // Placed right behind its first half, the remainder is the next fragment the loop visits,
        // and it may be split again on its new line. Each split advances the line, so lastLine
        // bounds their number.
        fragments->insertObjectAtIndex(rest, i + 1);
        // x already includes the shortened fragment, so this is the room left on the finished
        // line. The entry's index equals the line number; the final line is added after the loop.
        slack.push_back(right - x);
        x = area.x;
        y += h + descent;
        ++line;
    }
    slack.push_back(right - x);
    uint32_t alignment = NGLTextLabel::alignment();
    for (uint64_t i = 0; i < fragments->count(); ++i) {
        NGLLinkLabelFragment* fragment = fragmentAt(fragments, i);
        double lineSlack = fragment->line < slack.size() ? slack[fragment->line] : 0;
        // A line ending at 80 of 100 has a slack of 20: alignment 1 moves it by 20, alignment 2 by
        // 10. A line that overflows has negative slack and moves left.
        if (alignment == 1)
            fragment->x += lineSlack;
        else if (alignment == 2)
            fragment->x += std::floor(lineSlack / 2);
    }
    m_fragments = fragments;

    // The surface draws from the baseline: raised by the depth below it, the glyphs stay inside the line.
    double below = std::max(0.0, -canvas->textBounds(NSTR("Xy"), font).y);
    canvas->setTextOption(textOption());
    NSmartPtr<NColor> plainColor = textColor() != nullptr ? NSmartPtr<NColor>(textColor()) : NColor::blackColor();
    for (uint64_t i = 0; i < fragments->count(); ++i) {
        NGLLinkLabelFragment* fragment = fragmentAt(fragments, i);
        auto* part = as<NGLLinkLabelPart>(m_parts->objectAtIndex(fragment->partIndex).get());
        bool isLink = part != nullptr && part->link != nullptr;
        canvas->setTextColor(isLink && m_linkColor != nullptr ? m_linkColor.get() : plainColor.get());
        canvas->drawText(fragment->text, font, float(fragment->x), float(fragment->y + h - below));
        if (isLink && m_linkUnderlined && m_linkColor != nullptr) {
            canvas->setStrokeColor(m_linkColor);
            canvas->setLineWidth(2 * s);
            float underline = float(fragment->y + h + 3 * s);
            canvas->drawLine(float(fragment->x), underline, float(fragment->x + fragment->width), underline);
        }
        // The height reaches down to the underline, so a point between the text and its underline
        // still hits the link.
        fragment->height = h + 3 * s;
    }
}

// ---- Hit testing and input

NSmartPtr<NGLLinkLabelPart> NGLLinkLabel::partAt(const NPoint& point)
{
    NSmartPtr<NArray> parts = currentParts();
    // The fragments come from the last draw while currentParts may already be newer, which is why
    // the index is checked against the count below.
    NSmartPtr<NArray> fragments = m_fragments;
    if (parts == nullptr || fragments == nullptr)
        return nullptr;
    NPoint p = convertPointFromWindowToPixels(&point);
    for (uint64_t i = 0; i < fragments->count(); ++i) {
        NGLLinkLabelFragment* f = fragmentAt(fragments, i);
        // Left and top edges belong to a fragment, right and bottom do not, so two neighbours
        // never both claim their common edge. The first fragment hit decides, even when it is
        // plain text.
        if (f == nullptr || !(f->x <= p.x && p.x < f->x + f->width && f->y <= p.y && p.y < f->y + f->height))
            continue;
        if (f->partIndex >= parts->count())
            return nullptr;
        NSmartPtr<NGLLinkLabelPart> part(as<NGLLinkLabelPart>(parts->objectAtIndex(f->partIndex).get()));
        return part != nullptr && part->link != nullptr ? part : nullptr;
    }
    return nullptr;
}

void NGLLinkLabel::pressAt(const NPoint& point)
{
    NSmartPtr<NGLLinkLabelPart> part = partAt(point);
    if (part != nullptr)
        m_pressedPart = part;
}

void NGLLinkLabel::releaseAt(const NPoint& point)
{
    if (m_pressedPart == nullptr)
        return;
    // Moving the part out ends the press before any handler runs, whether or not the release hits.
    // The comparison is by object: both halves of a wrapped link match, but parts replaced since
    // the press do not.
    NSmartPtr<NGLLinkLabelPart> pressed = std::move(m_pressedPart);
    if (partAt(point) == pressed) {
        // A handler may drop the last reference to the label, so one is held until the call is
        // over.
        NSmartPtr<NGLLinkLabel> keep(this);
        m_linkClicked.invokeAll(pressed->link, this);
    }
}

void NGLLinkLabel::mouseEvent(NGLMouseEvent* event)
{
    if (event == nullptr || event->kind != NGLMouseEvent::Button || event->button != 1)
        return;
    if (event->pressed) {
        if (m_renderManager != nullptr)
            m_renderManager->setHoveredObject(this);
        pressAt(event->location);
        return;
    }
    // Given back only while this label still holds the capture, so another object's is left alone,
    // and before releaseAt, whose handlers may act on the render manager.
    if (m_renderManager != nullptr && m_renderManager->mouseCapture() == this)
        m_renderManager->setHoveredObject(nullptr);
    releaseAt(event->location);
}

void NGLLinkLabel::tabletEvent(NGLTabletEvent* event)
{
    if (event == nullptr)
        return;
    bool down = event->isPrimaryButtonDown();
    if (m_renderManager != nullptr) {
        if (down)
            m_renderManager->setHoveredObject(this);
        else if (m_renderManager->mouseCapture() == this)
            m_renderManager->setHoveredObject(nullptr);
    }
    // Pen events tell only whether the button is down, so each one with the button down tries to
    // press until a link is found. A pen dragged onto a link therefore presses it on arrival.
    if (down) {
        if (m_pressedPart == nullptr)
            pressAt(event->location());
    } else {
        releaseAt(event->location());
    }
}

void NGLLinkLabel::touchesEvent(NGLMultiTouchEvent* event)
{
    if (event == nullptr || event->count() == 0)
        return;
    NGLTouch* touch = event->touchAt(0);
    if (touch == nullptr)
        return;
    NSmartPtr<NGLLinkLabelPart> part = partAt(touch->location);
    if (part == nullptr)
        return;
    // Only the first touch counts. Phase 0 remembers the part, and phase 2 clicks if it is over
    // the same one.
    if (touch->phase == 0) {
        m_pressedPart = part;
    } else if (touch->phase == 2) {
        NSmartPtr<NGLLinkLabelPart> pressed = std::move(m_pressedPart);
        if (pressed == part)
            m_linkClicked.invokeAll(part->link, this);
    }
}

// Null and plain parts are ignored, so handleEvent can pass on whatever partAt returned.
void NGLLinkLabel::hover(NGLLinkLabelPart* part, uint32_t phase)
{
    if (part != nullptr && part->link != nullptr)
        m_linkHovered.invokeAll(part->link, this, phase);
}

void NGLLinkLabel::handleEvent(NGLHiLevelEvent* event)
{
    NGLTextLabel::handleEvent(event);
    if (event == nullptr)
        return;
    NSmartPtr<NGLLinkLabel> keep(this);
    // This event cancels a press in progress, so the release that follows clicks nothing.
    if (queryInterfaceAs<NGLMouseOverWindowEvent>(event) != nullptr) {
        m_pressedPart = nullptr;
        return;
    }
    if (queryInterfaceAs<NGLHoverEvent>(event) == nullptr)
        return;
    if (event->phase == NGLHoverEvent::Exited) {
        NSmartPtr<NGLLinkLabelPart> old = std::move(m_hoveredPart);
        hover(old, 2);
        return;
    }
    NSmartPtr<NGLLinkLabelPart> part = partAt(event->location);
    if (event->phase == NGLHoverEvent::Entered) {
        m_hoveredPart = part;
        hover(part, 0);
        return;
    }
    if (part != nullptr && part == m_hoveredPart) {
        hover(part, 1);
        return;
    }
    // The pointer went from one part to another, or to or from plain text: the old link gets its
    // exit before the new one its entry. Replaced parts count as a change even when the target is
    // the same.
    NSmartPtr<NGLLinkLabelPart> old = std::move(m_hoveredPart);
    hover(old, 2);
    m_hoveredPart = part;
    hover(part, 0);
}
