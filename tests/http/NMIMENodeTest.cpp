/*
 * Exercises multipart bodies in both directions: splitting a body at its boundary into nodes, and
 * joining nodes into a body under a newly chosen boundary. Bodies to be parsed are written out
 * byte by byte, so the line ends and blank lines in them are part of what is tested. The building
 * tests take the boundary from an out parameter and hand it back to the parser with the body, so
 * the two sides have to agree. Null is used throughout for something absent and is kept apart from
 * an empty value.
 */
#include "http/NMIMENode.h"

#include <gtest/gtest.h>
#include <string>

#include "HTTPTestSupport.h"

using namespace httptest;

namespace {

// Gives a plain pointer without a reference of its own, so the array has to stay alive while the
// part is used.
NMIMENode* partAt(const NArray* parts, uint64_t index)
{
    return queryInterfaceAs<NMIMENode>(parts->rawObjectAtIndex(index));
}

TEST(NMIMENodeTest, ParsesPartsWithTheirHeadersNamesAndData)
{
    // Covers header names in either letter case, a part whose data is empty, and text after the
    // closing delimiter.
    std::string body = "--XyZ\r\n"
                       "Content-Disposition: form-data; name=\"a\"; filename=\"f.txt\"\r\n"
                       "Content-Type: text/plain\r\n"
                       "\r\n"
                       "line1\r\nline2\r\n"
                       "--XyZ\r\n"
                       "content-disposition: form-data; name=\"b\"\r\n"
                       "\r\n"
                       "\r\n"
                       "--XyZ--\r\n"
                       "epilogue is ignored";
    auto parts = NMIMENode::partsFromBody(dataOf(body), NSTR("XyZ"));
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->count(), 2u);
    EXPECT_EQ(text(partAt(parts, 0)->name()), "a");
    EXPECT_EQ(text(partAt(parts, 0)->filename()), "f.txt");
    EXPECT_EQ(text(partAt(parts, 0)->contentType()), "text/plain");
    // The line end before a delimiter belongs to the delimiter: "line1\r\nline2\r\n--XyZ" gives
    // data that ends at "line2". The line break inside the data stays.
    EXPECT_EQ(bytes(partAt(parts, 0)->data()), "line1\r\nline2");
    EXPECT_EQ(text(partAt(parts, 1)->name()), "b");
    EXPECT_EQ(partAt(parts, 1)->filename(), nullptr);
    EXPECT_EQ(bytes(partAt(parts, 1)->data()), "");
}

TEST(NMIMENodeTest, MalformedBodiesGiveNoParts)
{
    // Measured against the valid body "--B\r\n\r\nx\r\n--B--\r\n". One line end added in front, or
    // the last one missing, is enough for null, and no parts read up to that point are handed out.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        { "preamble", "\r\n--B\r\n\r\nx\r\n--B--\r\n" },
        { "closing without line end", "--B\r\n\r\nx\r\n--B--" },
        { "no closing delimiter", "--B\r\n\r\nx\r\n--B\r\n" },
        { "no blank line", "--B\r\nA: 1\r\nx\r\n--B--\r\n" },
        { "no separator", "--B\r\n\r\nx" },
        { "empty", "" },
        { "other boundary", "--C\r\n\r\nx\r\n--C--\r\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NMIMENode::partsFromBody(dataOf(c.body), NSTR("B")), nullptr) << c.name;
    // The body does hold the UTF-8 bytes of this boundary, so the null comes from the boundary not
    // being ASCII and not from a missing match.
    EXPECT_EQ(NMIMENode::partsFromBody(dataOf("--\xc3\xa9\r\n\r\nx\r\n--\xc3\xa9--\r\n"), NSTR("\u00e9")), nullptr);
}

TEST(NMIMENodeTest, HeaderBlocksKeepWhatWasReadBeforeAFault)
{
    // The first part has a space before a colon and a line without a colon. That line ends the
    // reading of headers but not the part: its data still starts after the blank line.
    std::string body = "--B\r\nContent-Type : text/plain\r\nA: 1\r\nno colon here\r\nB: 2\r\n\r\ndata\r\n"
                       "--B\r\n\r\n\r\n--B\r\n\r\n\r\n--B--\r\n";
    auto parts = NMIMENode::partsFromBody(dataOf(body), NSTR("B"));
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->count(), 3u);
    NMIMENode* first = partAt(parts, 0);
    EXPECT_EQ(first->contentType(), nullptr);
    // The space before the colon stays in the key, which is why contentType() above finds nothing.
    // Keys are looked up in lower case.
    EXPECT_EQ(text(first->headers()->stringObjectForKey(NSTR("content-type "))), "text/plain");
    EXPECT_EQ(text(first->headers()->stringObjectForKey(NSTR("a"))), "1");
    // B stands after the faulty line and is dropped, while A before it is kept.
    EXPECT_EQ(first->headers()->objectForKey(NSTR("b")), nullptr);
    EXPECT_EQ(bytes(first->data()), "data");
    EXPECT_EQ(bytes(partAt(parts, 1)->data()), "");
    EXPECT_EQ(bytes(partAt(parts, 2)->data()), "");
}

TEST(NMIMENodeTest, DispositionParametersAsTheHeaderHasThem)
{
    // "(none)" is how a null result shows, as opposed to "" for name="". The value loses one
    // character at each end whether or not these are quotes, so name=abc gives b.
    const struct {
        const char* disposition;
        const char* key;
        const char* expected;
    } cases[] = {
        { "form-data; name=\"a\"; filename=\"f.txt\"", "name", "a" },
        { "form-data; name=\"a\"; filename=\"f.txt\"", "filename", "f.txt" },
        { "form-data; name=\"a\"", "filename", "(none)" },
        { "form-data; name=abc", "name", "b" },
        { "form-data; name=\"\"", "name", "" },
        { "form-data; name=", "name", "(none)" },
        { "form-data; names=\"x\"", "name", "\"x" },
    };
    for (const auto& c : cases) {
        auto part = NMIMENode::node();
        part->setHeader(str(c.disposition), NSTR("content-disposition"));
        EXPECT_EQ(text(part->dispositionParameter(str(c.key))), c.expected) << c.disposition << " " << c.key;
    }
    EXPECT_EQ(NMIMENode::node()->dispositionParameter(NSTR("name")), nullptr);
}

TEST(NMIMENodeTest, BuildsBodiesThatParseBack)
{
    NSmartPtr<NString> boundary;
    auto empty = NMIMENode::bodyFromParts(NArray::emptyArray(), boundary);
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(bytes(empty), "\r\n--" + text(boundary) + "--\r\n\r\n");
    EXPECT_EQ(empty->length(), 18u);

    auto parts = NMutableArray::array();
    parts->addObject(NMIMENode::textPart(NSTR("N"), NSTR("V")));
    auto untyped = NMIMENode::node();
    // The explicit length of 7 carries the zero byte along; without it the string would end after
    // "bin".
    untyped->setData(dataOf(std::string("bin\0ary", 7)));
    untyped->setName(NSTR("u"));
    untyped->setFilename(NSTR("u.bin"));
    parts->addObject(untyped);
    // The out parameter is overwritten with a new boundary, so b must be read after this call and
    // not before it.
    auto body = NMIMENode::bodyFromParts(parts, boundary);
    std::string b = text(boundary);
    // A node without a content type still gets a Content-Type line, with an empty value.
    EXPECT_EQ(bytes(body),
        "--" + b
            + "\r\nContent-Disposition: form-data; name=\"N\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nV\r\n"
            + "--" + b + "\r\nContent-Disposition: form-data; name=\"u\"; filename=\"u.bin\"\r\nContent-Type: \r\n\r\n"
            + std::string("bin\0ary", 7) + "\r\n--" + b + "--\r\n\r\n");
    auto back = NMIMENode::partsFromBody(body, boundary);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count(), 2u);
    EXPECT_EQ(text(partAt(back, 0)->name()), "N");
    EXPECT_EQ(bytes(partAt(back, 0)->data()), "V");
    EXPECT_EQ(text(partAt(back, 1)->filename()), "u.bin");
    EXPECT_EQ(bytes(partAt(back, 1)->data()), std::string("bin\0ary", 7));
}

TEST(NMIMENodeTest, BoundariesAreEightLettersBeforeZAndNeverInsideThePartData)
{
    // The letters are random, so one run proves little; 200 runs check 1600 letters.
    for (int i = 0; i < 200; ++i) {
        NSmartPtr<NString> boundary;
        (void)NMIMENode::bodyFromParts(NArray::emptyArray(), boundary);
        std::string b = text(boundary);
        ASSERT_EQ(b.size(), 8u);
        for (char letter : b)
            ASSERT_TRUE(letter >= 'a' && letter <= 'y') << b;
    }
    // A part holding the first candidate forces another one.
    NRandomSeedWith(7);
    NSmartPtr<NString> first;
    (void)NMIMENode::bodyFromParts(NArray::emptyArray(), first);
    // The same seed makes the generator produce the same first candidate again. As the part now
    // holds that text, the builder has to go on to another.
    NRandomSeedWith(7);
    auto parts = NMutableArray::array();
    auto part = NMIMENode::node();
    part->setData(dataOf("xx" + text(first) + "xx"));
    parts->addObject(part);
    NSmartPtr<NString> chosen;
    (void)NMIMENode::bodyFromParts(parts, chosen);
    EXPECT_FALSE(chosen->isEqual(first));
}

TEST(NMIMENodeTest, NamesAndFileNamesCannotBreakOutOfTheirQuotes)
{
    auto part = NMIMENode::node();
    part->setName(NSTR("a\"b\r\nX: y"));
    part->setFilename(NSTR("f\".txt\n"));
    part->setData(dataOf("d"));
    // The second round finds both values already set, so replacing is tested too: the check below
    // expects one name, directly followed by one filename and the end of the line.
    part->setName(NSTR("a\"b\r\nX: y"));
    part->setFilename(NSTR("f\".txt\n"));
    auto parts = NMutableArray::arrayWithSingleObject(part);
    NSmartPtr<NString> boundary;
    std::string body = bytes(NMIMENode::bodyFromParts(parts, boundary));
    // A quote becomes %22, a carriage return %0D and a line feed %0A, so neither the quoted value
    // nor the header line can end early.
    EXPECT_NE(body.find("name=\"a%22b%0D%0AX: y\"; filename=\"f%22.txt%0A\"\r\n"), std::string::npos) << body;
    auto back = NMIMENode::partsFromBody(dataOf(body), boundary);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count(), 1u);
    // Had the line break come through as it was, "X: y" would have been read as a header of its
    // own.
    EXPECT_EQ(partAt(back, 0)->headers()->objectForKey(NSTR("x")), nullptr);
}

} // namespace
