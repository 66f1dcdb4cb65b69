/*
 * Checks a header object by setting or adding fields and reading them back through lookups, value
 * lists and the walk over lines. Names are kept with the case they were given, and each way of
 * reading decides for itself whether case matters. Repeats of one name are joined with commas, but
 * cookies and challenges also keep a list of their separate values beside the dictionary, and
 * several tests check that the two stay in step. Every test builds its own headers, so none
 * depends on another.
 */
#include "http/NHTTPHeader.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NArray.h"

namespace {

// Turns a null answer into "(none)", so a field that isn't there can be compared like any other
// text.
std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string("(none)");
}

NSmartPtr<NString> str(const char* value)
{
    return NString::stringWithUTF8String(value);
}

// Collects what forEachLine() hands out, one pair for each line that would be written. Comparing
// the result checks the order and the number of lines as well as their text.
std::vector<std::pair<std::string, std::string>> lines(const NHTTPHeader* header)
{
    std::vector<std::pair<std::string, std::string>> result;
    header->forEachLine(
        [&](const NString* name, const NString* value) { result.emplace_back(text(name), text(value)); });
    return result;
}

TEST(NHTTPHeaderTest, LookupIgnoresCaseOnlyWhereTheOperationSaysSo)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    header->setField(NSTR("Content-Type"), NSTR("text/html"));
    EXPECT_EQ(text(header->valueForField(NSTR("content-type"))), "text/html");
    EXPECT_EQ(text(header->valueForField(NSTR("content-typ"))), "(none)");

    NSmartPtr<NHTTPHeader> lower = NHTTPHeader::header();
    lower->setField(NSTR("content-type"), NSTR("text/html"));
    // contentType() asks for the exact spelling "Content-Type" and misses the lower-case field,
    // while valueForField() finds it in either direction.
    EXPECT_EQ(lower->contentType(), nullptr);
    EXPECT_EQ(text(lower->valueForField(NSTR("Content-Type"))), "text/html");
}

TEST(NHTTPHeaderTest, NamesDifferingInCaseStayTwoEntriesAndLookupAnswersOneOfThem)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    header->setField(NSTR("Content-Length"), NSTR("1"));
    header->setField(NSTR("content-length"), NSTR("2"));
    EXPECT_EQ(header->fields()->count(), 2u);
    // Which of the two entries is found isn't fixed, so the test accepts both. What has to hold is
    // that contentLength() picks the same one as the lookup.
    std::string found = text(header->valueForField(NSTR("CONTENT-LENGTH")));
    EXPECT_TRUE(found == "1" || found == "2");
    EXPECT_EQ(std::to_string(header->contentLength()), found);
}

TEST(NHTTPHeaderTest, AddFieldJoinsRepeatsOfExactlyTheSameName)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    header->addField(NSTR("Accept"), NSTR("a"));
    header->addField(NSTR("Accept"), NSTR("b"));
    // The repeat is merged into one value and one line.
    EXPECT_EQ(text(header->valueForField(NSTR("Accept"))), "a, b");
    EXPECT_EQ(lines(header), (std::vector<std::pair<std::string, std::string>> { { "Accept", "a, b" } }));

    NSmartPtr<NHTTPHeader> mixed = NHTTPHeader::header();
    mixed->addField(NSTR("set-cookie"), NSTR("a=1"));
    // Joining needs the identical name. These two differ in case, so they stay separate entries
    // even though a lookup would treat them as the same field.
    mixed->addField(NSTR("Set-Cookie"), NSTR("b=2"));
    EXPECT_EQ(mixed->fields()->count(), 2u);
}

TEST(NHTTPHeaderTest, RepeatedCookiesAndChallengesStayAListAndAreWrittenOneLineEach)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    // The Expires date contains a comma of its own, so the joined text can't be split back into
    // cookies. That is why the separate values have to be kept; the Digest challenge below has the
    // same problem.
    header->addField(NSTR("Set-Cookie"), NSTR("a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT"));
    header->addField(NSTR("Set-Cookie"), NSTR("b=2"));
    header->addField(NSTR("WWW-Authenticate"), NSTR("Basic realm=\"x\""));
    header->addField(NSTR("WWW-Authenticate"), NSTR("Digest realm=\"x\", nonce=\"n\""));

    // A plain lookup still gives the joined form; callers that need single cookies must use
    // valuesForField().
    EXPECT_EQ(text(header->valueForField(NSTR("set-cookie"))), "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2");
    NSmartPtr<NArray> cookies = header->valuesForField(NSTR("set-cookie"));
    ASSERT_NE(cookies, nullptr);
    ASSERT_EQ(cookies->count(), 2u);
    EXPECT_EQ(text(cookies->firstString()), "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT");
    EXPECT_EQ(text(cookies->lastString()), "b=2");
    EXPECT_EQ(header->valuesForField(NSTR("WWW-Authenticate"))->count(), 2u);

    // Two names with two values each give four lines, although the dictionary holds just two
    // entries.
    auto written = lines(header);
    EXPECT_EQ(written.size(), 4u);

    // A copy keeps the lists; setField ends a list.
    NSmartPtr<NHTTPHeader> copy = header->mutableCopy().as<NHTTPHeader>();
    EXPECT_EQ(copy->valuesForField(NSTR("Set-Cookie"))->count(), 2u);
    copy->setField(NSTR("Set-Cookie"), NSTR("c=3"));
    EXPECT_EQ(copy->valuesForField(NSTR("Set-Cookie"))->count(), 1u);
    // The original still has both values, so the copy's list isn't shared with it.
    EXPECT_EQ(header->valuesForField(NSTR("Set-Cookie"))->count(), 2u);
    // An absent field gives null, not an empty array, so callers have to check before counting.
    EXPECT_EQ(header->valuesForField(NSTR("Missing")), nullptr);
    EXPECT_EQ(header->valuesForField(NSTR("Accept")), nullptr);
}

TEST(NHTTPHeaderTest, AListIsDroppedWhenTheDictionaryIsEditedBehindIt)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    header->addField(NSTR("Set-Cookie"), NSTR("a=1"));
    header->addField(NSTR("Set-Cookie"), NSTR("b=2"));
    // This goes straight to the dictionary, past addField() and setField(), so the list still
    // holds "a=1" and "b=2". The walk must notice that the list no longer fits the stored text and
    // write "z=9" alone; otherwise the old cookies would go out.
    header->fields()->setObject(NSTR("z=9"), NSTR("Set-Cookie"));
    EXPECT_EQ(lines(header), (std::vector<std::pair<std::string, std::string>> { { "Set-Cookie", "z=9" } }));
}

TEST(NHTTPHeaderTest, ContentLengthParsesAs64BitOrAnswersMinusOne)
{
    // Surrounding spaces are accepted, trailing letters are not. 5000000000 needs more than 32
    // bits and parses; twenty nines exceed 64 bits and give -1 instead of a clamped number. "1, 1"
    // is what addField() makes of a repeated length, and it is refused even though both values
    // agree.
    const struct {
        const char* value;
        int64_t expected;
    } cases[] = {
        { "12", 12 },
        { " 12 ", 12 },
        { "12a", -1 },
        { "", -1 },
        { "5000000000", 5000000000 },
        { "99999999999999999999", -1 },
        { "1, 1", -1 },
    };
    for (const auto& c : cases) {
        NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
        header->setField(NSTR("content-length"), str(c.value));
        EXPECT_EQ(header->contentLength(), c.expected) << c.value;
    }
    // A missing field gives -1 as well, so this answer alone doesn't tell missing from malformed.
    EXPECT_EQ(NHTTPHeader::header()->contentLength(), -1);
}

TEST(NHTTPHeaderTest, SetContentLengthWritesEvery64BitLength)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    // Zero is a real length and is written as "0", not treated as unset.
    header->setContentLength(0);
    EXPECT_EQ(text(header->fields()->stringObjectForKey(NSTR("Content-Length"))), "0");
    // One more than the largest signed 32-bit value, so a narrower type on the way to the text
    // would show up as a negative number.
    header->setContentLength(2147483648LL);
    EXPECT_EQ(text(header->fields()->stringObjectForKey(NSTR("Content-Length"))), "2147483648");
    EXPECT_EQ(header->contentLength(), 2147483648LL);
}

TEST(NHTTPHeaderTest, MediaTypeIsTheTextBeforeTheFirstSemicolon)
{
    // The cut is made exactly at the semicolon with no trimming: "text/plain ;charset=utf-8" keeps
    // its trailing space. Callers comparing media types have to allow for that.
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        { "multipart/form-data; boundary=abcdefgh", "multipart/form-data" },
        { "application/json", "application/json" },
        { "text/plain ;charset=utf-8", "text/plain " },
    };
    for (const auto& c : cases) {
        NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
        header->setContentType(str(c.value));
        EXPECT_EQ(text(header->mediaType()), c.expected);
    }
    // Without a content type there is no media type either, and the answer is null rather than an
    // empty string.
    EXPECT_EQ(NHTTPHeader::header()->mediaType(), nullptr);
}

TEST(NHTTPHeaderTest, BasicAuthorizationEncodesUserColonPassword)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    header->setBasicAuthorization(NSTR("Aladdin"), NSTR("open sesame"));
    EXPECT_EQ(text(header->valueForField(NSTR("Authorization"))), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The colon stays when the password is empty: the encoded text is "user:". The value also
    // replaces the earlier one instead of being joined to it.
    header->setBasicAuthorization(NSTR("user"), NSTR(""));
    EXPECT_EQ(text(header->valueForField(NSTR("Authorization"))), "Basic dXNlcjo=");
    // The text is encoded as UTF-8 before Base64: the bytes are C3 BC 3A 70, which give
    // "w7w6cA==".
    header->setBasicAuthorization(NSTR("\u00fc"), NSTR("p"));
    EXPECT_EQ(text(header->valueForField(NSTR("Authorization"))), "Basic w7w6cA==");
}

TEST(NHTTPHeaderTest, AMutableCopyChangesIndependently)
{
    NSmartPtr<NHTTPHeader> header = NHTTPHeader::header();
    header->setField(NSTR("A"), NSTR("1"));
    NSmartPtr<NHTTPHeader> copy = header->mutableCopy().as<NHTTPHeader>();
    copy->setField(NSTR("A"), NSTR("2"));
    copy->setField(NSTR("B"), NSTR("3"));
    EXPECT_EQ(text(header->valueForField(NSTR("A"))), "1");
    // The count shows that "B", added to the copy, didn't reach the original's dictionary.
    EXPECT_EQ(header->fields()->count(), 1u);
}

} // namespace
