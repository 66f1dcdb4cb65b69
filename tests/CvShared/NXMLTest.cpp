#include "CvShared/text/NXML.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"

namespace {

NSmartPtr<NData> dataOf(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

std::string textOf(const NData* data)
{
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string("<null>");
}

std::string utf8(const NString* string)
{
    return string ? string->UTF8String() : "<null>";
}

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

class RecordingDelegate : public NObject, public MXMLParserDelegate {
    N_CLASS_NAME(RecordingDelegate)
public:
    N_QUERY_INTERFACE(NObject, MXMLParserDelegate)
    void startElement(NString* name, NMutableDictionary*) override { events.push_back("start " + utf8(name)); }
    void endElement(NString* name) override { events.push_back("end " + utf8(name)); }
    void characters(NString* text) override { events.push_back("chars " + utf8(text)); }
    void parseError(NString* message) override { events.push_back("error " + utf8(message)); }
    std::vector<std::string> events;
};

TEST(NXMLTest, TreeParseCollectsTextAttributesAndChildren)
{
    auto parser = nMake<NXMLParser>(dataOf("<a x='1'>hi<b/>there</a>"));
    ASSERT_EQ(parser->parse(), kNResultOK);
    auto document = parser->document();
    ASSERT_TRUE(document);
    EXPECT_EQ(utf8(document->name()), "a");
    EXPECT_EQ(utf8(document->attributes()->objectForKey(str("x")).as<NString>()), "1");
    EXPECT_EQ(utf8(document->text()), "hithere");
    ASSERT_EQ(document->children()->count(), 1u);
    auto child = document->children()->objectAtIndex(0).as<NXMLElement>();
    EXPECT_EQ(utf8(child->name()), "b");
    EXPECT_FALSE(child->text());
    EXPECT_EQ(child->attributes()->count(), 0u);
}

TEST(NXMLTest, DelegateParseReportsEventsInOrder)
{
    auto parser = nMake<NXMLParser>(dataOf("<a x='1'>hi<b/>there</a>"));
    RecordingDelegate delegate;
    delegate.retain();
    ASSERT_EQ(parser->parseWithDelegate(&delegate), kNResultOK);
    EXPECT_EQ(delegate.events,
        (std::vector<std::string> { "start a", "chars hi", "start b", "end b", "chars there", "end a" }));
}

TEST(NXMLTest, MalformedOrMissingDocumentsFail)
{
    EXPECT_EQ(nMake<NXMLParser>(dataOf("<a><b></a>"))->parse(), kNResultFail);
    EXPECT_EQ(nMake<NXMLParser>(dataOf(""))->parse(), kNResultFail);
    EXPECT_EQ(nMake<NXMLParser>(nullptr)->parse(), kNResultFail);
    RecordingDelegate delegate;
    delegate.retain();
    EXPECT_EQ(nMake<NXMLParser>(dataOf("<a>"))->parseWithDelegate(&delegate), kNResultFail);
    ASSERT_FALSE(delegate.events.empty());
    EXPECT_EQ(delegate.events.back().rfind("error ", 0), 0u);
}

TEST(NXMLTest, EmitterEscapesTextAndAttributeValues)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "a<b", "a&lt;b" },
        { "x&y", "x&amp;y" },
        { "q'\"", "q&apos;&quot;" },
        { "plain", "plain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8(NXMLEmitter::escapedString(str(c.in))), c.out) << c.in;

    auto emitter = nMake<NXMLEmitter>(kNStringEncodingUTF8);
    emitter->writeDeclaration();
    emitter->startElement(str("br"), nullptr, true);
    auto attributes = NMutableDictionary::dictionary();
    attributes->setObject(str("v'&"), str("k"));
    emitter->startElement(str("e"), attributes, false);
    emitter->characters(str("a<b"));
    emitter->endElement(str("e"));
    EXPECT_EQ(
        utf8(emitter->string()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<br/><e k='v&apos;&amp;'>a&lt;b</e>");

    // What the emitter escaped, the parser gives back.
    auto parser = nMake<NXMLParser>(emitter->data());
    ASSERT_EQ(parser->parse(), kNResultFail) << "two roots are not a document";
    auto single = nMake<NXMLEmitter>(kNStringEncodingUTF8);
    single->startElement(str("e"), attributes, false);
    single->characters(str("a<b & c"));
    single->endElement(str("e"));
    auto reparsed = nMake<NXMLParser>(single->data());
    ASSERT_EQ(reparsed->parse(), kNResultOK);
    EXPECT_EQ(utf8(reparsed->document()->text()), "a<b & c");
    EXPECT_EQ(utf8(reparsed->document()->attributes()->objectForKey(str("k")).as<NString>()), "v'&");
}

TEST(NXMLTest, NodeWritesChildrenBeforeItsText)
{
    auto parser = nMake<NXMLParser>(dataOf("<a>t<b>u</b></a>"));
    ASSERT_EQ(parser->parse(), kNResultOK);
    EXPECT_EQ(utf8(parser->document()->children()->objectAtIndex(0).as<NXMLNode>()->xmlString()), "<b>u</b>");
    EXPECT_EQ(utf8(parser->document()->xmlString()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a><b>u</b>t</a>");
}

NSmartPtr<NObject> readXML(const std::string& text)
{
    return NPropertyList::readXMLData(dataOf(text));
}

TEST(NXMLPropertyListTest, ReadsEveryElementKind)
{
    auto root = readXML("<plist version=\"1.0\"><dict><key>k</key><string>  v  </string>"
                        "<key>i</key><integer>42</integer><key>r</key><real>1.5</real><key>t</key><true/>"
                        "<key>d</key><date>2001-01-01T00:00:00Z</date><key>b</key><data>YWJj</data>"
                        "<key>big</key><integer>9223372036854775807</integer>"
                        "<key>ubig</key><integer>18446744073709551615</integer>"
                        "<key>neg</key><integer>-5000000000</integer>"
                        "<key>a</key><array><integer>1</integer><dict/></array></dict></plist>")
                    .as<NDictionary>();
    ASSERT_TRUE(root);
    EXPECT_EQ(utf8(root->objectForKey(str("k")).as<NString>()), "v");
    auto i = root->objectForKey(str("i")).as<NNumber>();
    ASSERT_TRUE(i);
    EXPECT_EQ(i->numberKind(), kNNumberInt32);
    EXPECT_EQ(i->intValue(), 42);
    EXPECT_EQ(root->objectForKey(str("r")).as<NNumber>()->doubleValue(), 1.5);
    EXPECT_EQ(root->objectForKey(str("t")).get(), NNumber::trueNumber().get());
    EXPECT_EQ(root->objectForKey(str("d")).as<NDate>()->timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(textOf(root->objectForKey(str("b")).as<NData>()), "abc");
    EXPECT_EQ(root->objectForKey(str("big")).as<NNumber>()->int64Value(), INT64_MAX);
    EXPECT_EQ(root->objectForKey(str("ubig")).as<NNumber>()->unsignedInt64Value(), UINT64_MAX);
    EXPECT_EQ(root->objectForKey(str("neg")).as<NNumber>()->int64Value(), -5000000000);
    auto array = root->objectForKey(str("a")).as<NArray>();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->count(), 2u);
    EXPECT_EQ(array->objectAtIndex(1).as<NDictionary>()->count(), 0u);
}

TEST(NXMLPropertyListTest, EdgeCasesOfReading)
{
    EXPECT_EQ(utf8(readXML("<string>bare</string>").as<NString>()), "bare");
    EXPECT_FALSE(readXML("<plist><integer>99999999999999999999</integer></plist>"))
        << "an integer beyond 64 bits is refused, never read as 0";
    EXPECT_FALSE(readXML("<plist><dict>"));
    auto dropped = readXML("<array><date>tomorrow</date><string>s</string></array>").as<NArray>();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->count(), 1u);
    EXPECT_EQ(textOf(readXML("<data>!!!</data>").as<NData>()), "") << "invalid Base64 gives empty data";
}

// A value element inside a key, string, number, date, data, true or false element fails the read: its
// text was taken as a key untrimmed, so what the writer wrote read back as another document.
TEST(NXMLPropertyListTest, ValueElementsInsideTextElementsFailTheRead)
{
    const char* const documents[] = {
        "<plist><dict><key> a <string>b</string></key></dict></plist>",
        "<plist><dict><key>a<dict/></key></dict></plist>",
        "<plist><array><string>a<integer>1</integer>b</string></array></plist>",
        "<plist><array><integer>1<key>k</key></integer></array></plist>",
        "<plist><array><date><true/></date></array></plist>",
        "<plist><array><data>QQ==<array/></data></array></plist>",
        "<plist><array><true><string>x</string></true></array></plist>",
    };
    for (const char* document : documents)
        EXPECT_FALSE(readXML(document)) << document;
    // Elements that are no value are skipped as before.
    EXPECT_EQ(utf8(readXML("<plist><string>a<b>c</b></string></plist>").as<NString>()), "ac");
}

// A date is read only when every field is digits within its range; any other is dropped like an
// unreadable one, rather than carried into the next month or year by the calendar.
TEST(NXMLPropertyListTest, DatesOutsideTheirRangesAreDropped)
{
    const struct {
        const char* text;
        double referenceSeconds; // NAN: dropped
    } cases[] = {
        { "2001-01-01T00:00:00Z", 0 },
        { " 2001-01-01T00:00:01Z\n", 1 },
        { "2000-02-29T00:00:00Z", -26524800 },
        { "0001-01-01T00:00:00Z", -63113904000 },
        { "9999-12-31T23:59:59Z", 252423993599 },
        { "2001-13-01T00:00:00Z", NAN },
        { "2001-00-01T00:00:00Z", NAN },
        { "2001-02-29T00:00:00Z", NAN },
        { "2001-01-32T00:00:00Z", NAN },
        { "2001-01-00T00:00:00Z", NAN },
        { "2001-01-01T24:00:00Z", NAN },
        { "2001-01-01T00:60:00Z", NAN },
        { "2001-01-01T00:00:60Z", NAN },
        { "10000-01-01T00:00:00Z", NAN },
        { "2001-01--1T00:00:00Z", NAN },
        { "2001-01-01T+1:00:00Z", NAN },
        { "2001-01-01T00:00:00.5Z", NAN },
        { "2001-01-01T00:00:00Zjunk", NAN },
        { "2001-01-01T99999999999:00:00Z", NAN },
        { "-2001-01-01T00:00:00Z", NAN },
    };
    for (const auto& c : cases) {
        std::string document = std::string("<plist><array><date>") + c.text + "</date><true/></array></plist>";
        auto array = readXML(document).as<NArray>();
        ASSERT_TRUE(array) << c.text;
        if (std::isnan(c.referenceSeconds)) {
            EXPECT_EQ(array->count(), 1u) << c.text;
            continue;
        }
        ASSERT_EQ(array->count(), 2u) << c.text;
        auto date = array->objectAtIndex(0).as<NDate>();
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(date->timeIntervalSinceReferenceDate(), c.referenceSeconds) << c.text;
    }
}

TEST(NXMLPropertyListTest, NumbersThatAreNoNumbersFailTheRead)
{
    const char* const texts[]
        = { "inf", "-inf", "nan", "infinity", "abc", "", "  ", "1.5abc", "0x10", "1e999", "--1", "1 2", "+" };
    for (const char* text : texts) {
        for (const char* element : { "integer", "real" }) {
            std::string document
                = std::string("<plist><array><") + element + ">" + text + "</" + element + "></array></plist>";
            EXPECT_FALSE(readXML(document)) << document;
        }
    }
    EXPECT_FALSE(readXML("<plist><integer>1.5</integer></plist>"));
    // Decimal numbers with a sign or white space around them still read.
    EXPECT_EQ(readXML("<integer> +42\n</integer>").as<NNumber>()->intValue(), 42);
    EXPECT_EQ(readXML("<real>-.5</real>").as<NNumber>()->doubleValue(), -0.5);
    EXPECT_EQ(readXML("<real>1E3</real>").as<NNumber>()->doubleValue(), 1000.0);
}

// Nesting as deep as the binary reader's limit reads; deeper fails at once, however deep, and a
// tree built by code that deep is released without exhausting the stack.
TEST(NXMLPropertyListTest, DeepNestingFailsCleanlyAndDeepTreesAreReleased)
{
    auto nested = [](const char* open, const char* close, size_t levels) {
        std::string text = "<plist>";
        for (size_t i = 0; i < levels; ++i)
            text += open;
        for (size_t i = 0; i < levels; ++i)
            text += close;
        return text + "</plist>";
    };
    EXPECT_TRUE(readXML(nested("<array>", "</array>", NPropertyList::kMaxDepth)));
    EXPECT_FALSE(readXML(nested("<array>", "</array>", NPropertyList::kMaxDepth + 1)));
    for (const auto& document :
        { nested("<array>", "</array>", 1000000), nested("<dict><key>k</key>", "</dict>", 1000000) }) {
        auto data = dataOf(document);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(NPropertyList::readXMLData(data));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    NSmartPtr<NObject> deep = NMutableArray::array();
    for (int i = 0; i < 200000; ++i) {
        auto holder = NMutableDictionary::dictionary();
        holder->setObject(NMutableArray::arrayWithSingleObject(deep), str("k"));
        deep = holder;
    }
    EXPECT_FALSE(NPropertyList::xmlDataFromObject(deep)) << "deeper than the readers go";
    deep = nullptr;
}

TEST(NXMLPropertyListTest, WritesOnlyWhatItsReaderReadsBack)
{
    // Values XML cannot carry fail the whole document, not only their element.
    const struct {
        const char* what;
        NSmartPtr<NObject> value;
    } unwritable[] = {
        { "infinity", NNumber::numberWithDouble(INFINITY) },
        { "NaN", NNumber::numberWithDouble(NAN) },
        { "float infinity", NNumber::numberWithFloat(-INFINITY) },
        { "control character", NString::stringWithCharacters(u"a\u0001b", 3) },
        { "escape", NString::stringWithCharacters(u"\u001b[31m", 5) },
        { "U+FFFE", NString::stringWithCharacters(u"\uFFFE", 1) },
        { "U+FFFF", NString::stringWithCharacters(u"x\uFFFF", 2) },
        { "lone surrogate", NString::stringWithCharacters(u"\xD800", 1) },
        { "NaN date", NDate::dateWithTimeIntervalSinceReferenceDate(NAN) },
        { "date past year 9999", NDate::dateWithTimeIntervalSinceReferenceDate(1e12) },
        { "date before year 0", NDate::dateWithTimeIntervalSinceReferenceDate(-1e11) },
    };
    for (const auto& c : unwritable) {
        EXPECT_FALSE(NPropertyList::xmlDataFromObject(c.value)) << c.what;
        auto array = NMutableArray::array();
        array->addObject(str("kept"));
        array->addObject(c.value);
        EXPECT_FALSE(NPropertyList::xmlDataFromObject(array)) << c.what << " inside an array";
        auto dictionary = NMutableDictionary::dictionary();
        dictionary->setObject(str("v"), c.value);
        if (queryInterfaceAs<NString>(c.value) != nullptr) {
            EXPECT_FALSE(NPropertyList::xmlDataFromObject(dictionary)) << c.what << " as a key";
        }
    }

    // Everything the writer writes reads back equal.
    auto values = NMutableArray::array();
    for (double real : { 0.0, -0.0, 1e-7, 0.1, 1.0 / 3, 1e300, -1.7976931348623157e308, 4.9e-324, 123456.789 })
        values->addObject(NNumber::numberWithDouble(real));
    values->addObject(NNumber::numberWithFloat(0.1f));
    for (int64_t integer : { int64_t(0), int64_t(-1), int64_t(INT32_MIN), int64_t(INT64_MIN), int64_t(INT64_MAX) })
        values->addObject(NNumber::numberWithInt64(integer));
    values->addObject(NNumber::numberWithUnsignedInt64(UINT64_MAX));
    values->addObject(NString::stringWithCharacters(u"tab\tline\ncr\r \U0001F600 <&>", 19));
    auto written = NPropertyList::xmlDataFromObject(values);
    ASSERT_TRUE(written);
    auto back = NPropertyList::readXMLData(written).as<NArray>();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->count(), values->count());
    for (uint64_t i = 0; i < values->count(); ++i) {
        auto* number = queryInterfaceAs<NNumber>(values->rawObjectAtIndex(i));
        if (number != nullptr && number->isFloatingPoint())
            EXPECT_EQ(back->objectAtIndex(i).as<NNumber>()->doubleValue(), number->doubleValue()) << i;
        else
            EXPECT_TRUE(back->objectAtIndex(i)->isEqual(values->rawObjectAtIndex(i))) << i;
    }
}

TEST(NXMLPropertyListTest, WritesTheDocumentLayout)
{
    auto dictionary = NMutableDictionary::dictionary();
    dictionary->setObject(NNumber::numberWithInt(1), str("a"));
    std::string text = textOf(NPropertyList::xmlDataFromObject(dictionary));
    EXPECT_EQ(text,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version='1.0'><dict><key>a</key><integer>1</integer></dict></plist>");

    const struct {
        NSmartPtr<NObject> value;
        const char* element;
    } cases[] = {
        { NNumber::numberWithFloat(0.5f), "<real>0.500000</real>" },
        { NNumber::numberWithDouble(1e-7), "<real>1e-07</real>" },
        { NNumber::numberWithUnsignedInt64(UINT64_MAX), "<integer>18446744073709551615</integer>" },
        { NNumber::numberWithBool(1), "<true/>" },
        { NDate::dateWithTimeIntervalSinceReferenceDate(0), "<date>2001-01-01T00:00:00Z</date>" },
        { NData::dataWithBytes("abc", 3), "<data>YWJj</data>" },
        { str("a&b"), "<string>a&amp;b</string>" },
    };
    for (const auto& c : cases) {
        std::string written = textOf(NPropertyList::xmlDataFromObject(c.value));
        EXPECT_NE(written.find(c.element), std::string::npos) << written;
    }

    auto array = NMutableArray::array();
    array->addObject(str("kept"));
    array->addObject(nMake<NObject>());
    EXPECT_NE(textOf(NPropertyList::xmlDataFromObject(array)).find("<array><string>kept</string></array>"),
        std::string::npos);
    EXPECT_FALSE(NPropertyList::xmlDataFromObject(nMake<NObject>()));
}

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

TEST(NXMLPropertyListTest, InteroperatesWithPythonPlistlibAndXmllint)
{
    auto root = NMutableDictionary::dictionary();
    root->setObject(str("caf\xC3\xA9 & <tags> 'q'"), str("name"));
    root->setObject(NNumber::numberWithInt64(-9000000000), str("big"));
    root->setObject(NNumber::numberWithDouble(0.1), str("real"));
    root->setObject(NNumber::numberWithBool(0), str("no"));
    root->setObject(NDate::dateWithTimeIntervalSince1970(1700000000), str("when"));
    root->setObject(NData::dataWithBytes("\x00\x01\xff", 3), str("bytes"));
    auto list = NMutableArray::array();
    list->addObject(NNumber::numberWithInt(7));
    list->addObject(NMutableDictionary::dictionary());
    root->setObject(list, str("list"));

    // Named per process: other test programs, of this and other checkouts, share the folder.
    std::string unique = std::to_string(getpid());
    std::string path = testing::TempDir() + "zv-xml-plist-" + unique + ".plist";
    ASSERT_EQ(NPropertyList::writeXMLToFile(root, str(path.c_str())), kNResultOK);
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    std::string python = "python3 -c \"import plistlib,sys,datetime;d=plistlib.load(open(sys.argv[1],'rb'));"
                         "print(d['name']=='caf\\u00e9 & <tags> \\'q\\'', d['big'], d['real'], d['no'], "
                         "d['when'].replace(tzinfo=datetime.timezone.utc).timestamp(), d['bytes'].hex(), d['list'])\" ";
    EXPECT_EQ(run(python + "'" + path + "'"), "True -9000000000 0.1 False 1700000000.0 0001ff [7, {}]\n");

    // And the other way: plistlib writes, we read.
    std::string fromPython = testing::TempDir() + "zv-xml-python-" + unique + ".plist";
    run("python3 -c \"import plistlib,datetime;plistlib.dump({'s':'x<y','n':[1,2**40,-3],'f':2.5,'t':True,"
        "'d':datetime.datetime(2020,5,17,10,20,30),'b':b'\\x00hi'},open('"
        + fromPython + "','wb'))\"");
    auto read = NPropertyList::readXMLFile(str(fromPython.c_str())).as<NDictionary>();
    ASSERT_TRUE(read);
    EXPECT_EQ(utf8(read->objectForKey(str("s")).as<NString>()), "x<y");
    auto numbers = read->objectForKey(str("n")).as<NArray>();
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->objectAtIndex(1).as<NNumber>()->int64Value(), int64_t(1) << 40);
    EXPECT_EQ(numbers->objectAtIndex(2).as<NNumber>()->intValue(), -3);
    EXPECT_EQ(read->objectForKey(str("f")).as<NNumber>()->doubleValue(), 2.5);
    EXPECT_TRUE(read->objectForKey(str("t")).as<NNumber>()->boolValue());
    EXPECT_EQ(read->objectForKey(str("d")).as<NDate>()->timeIntervalSince1970(), 1589710830.0);
    EXPECT_EQ(textOf(read->objectForKey(str("b")).as<NData>()), std::string("\0hi", 3));
    std::remove(path.c_str());
    std::remove(fromPython.c_str());
}

} // namespace
