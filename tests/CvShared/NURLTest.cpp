#include "CvShared/text/NURL.h"

#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

std::string text(const NObject* object)
{
    if (object == nullptr)
        return "(null)";
    if (const NString* string = queryInterfaceAs<NString>(object))
        return string->stdString();
    if (const NNumber* number = queryInterfaceAs<NNumber>(object))
        return std::to_string(number->int64Value());
    return "?";
}

NSmartPtr<NURL> url(const char* text)
{
    return NURL::URLWithString(str(text));
}

} // namespace

TEST(NURLTest, ParsesComponents)
{
    struct Case {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        { "vnc://host", "vnc", "(null)", "(null)", "host", "5900", "", "(null)", "(null)" },
        { "https://bob:s3cret@example.com:8443/a%20b/c?x=1&y=2#frag", "https", "bob", "s3cret", "example.com", "8443",
            "/a b/c", "x=1&y=2", "frag" },
        { "ssh://[::1]/", "ssh", "(null)", "(null)", "[::1]", "22", "/", "(null)", "(null)" },
        { "rdp://[fe80::1]:3390", "rdp", "(null)", "(null)", "[fe80::1]", "3390", "", "(null)", "(null)" },
        // User information ends at the last "@", as browsers read it.
        { "http://a:b@c@evil.example/", "http", "a", "b@c", "evil.example", "80", "/", "(null)", "(null)" },
        { "ssh://[::ffff:192.0.2.1]:2222", "ssh", "(null)", "(null)", "[::ffff:192.0.2.1]", "2222", "", "(null)",
            "(null)" },
        { "ws://h/p#frag?not-a-query", "ws", "(null)", "(null)", "h", "80", "/p", "(null)", "frag?not-a-query" },
        // The query runs from the first "?", the fragment from the first "#": later ones belong to them.
        { "ws://h/p?a=1?b=2#f", "ws", "(null)", "(null)", "h", "80", "/p", "a=1?b=2", "f" },
        { "ws://h/p?q#f#g?h", "ws", "(null)", "(null)", "h", "80", "/p", "q", "f#g?h" },
        { "ws://h?q/p", "ws", "(null)", "(null)", "h", "80", "", "q/p", "(null)" },
        { "wss://h", "wss", "(null)", "(null)", "h", "443", "", "(null)", "(null)" },
        { "HTTP://h", "HTTP", "(null)", "(null)", "h", "(null)", "", "(null)", "(null)" },
        { "custom://user@h:0", "custom", "user", "(null)", "h", "0", "", "(null)", "(null)" },
        { "unix:///tmp/zv.sock", "unix", "(null)", "(null)", "", "(null)", "/tmp/zv.sock", "(null)", "(null)" },
    };
    for (const Case& c : cases) {
        NSmartPtr<NURL> parsed = url(c.text);
        ASSERT_NE(parsed, nullptr) << c.text;
        EXPECT_EQ(text(parsed->scheme()), c.scheme) << c.text;
        EXPECT_EQ(text(parsed->user()), c.user) << c.text;
        EXPECT_EQ(text(parsed->password()), c.password) << c.text;
        EXPECT_EQ(text(parsed->host()), c.host) << c.text;
        EXPECT_EQ(text(parsed->port()), c.port) << c.text;
        EXPECT_EQ(text(parsed->path()), c.path) << c.text;
        EXPECT_EQ(text(parsed->query()), c.query) << c.text;
        EXPECT_EQ(text(parsed->fragment()), c.fragment) << c.text;
    }
}

TEST(NURLTest, RefusesWhatDoesNotParse)
{
    const char* const cases[] = {
        "no colon here",
        "http:/one-slash",
        "urn:isbn:0451450523",
        "http:",
        "http://[::1",
        "http://[::1]junk/",
        "http://host:http/",
        "http://host:/",
        "http://host:65536/",
        "http://host:-1/",
        "http://host/%FF%FE",
        "http://host/a\r\nHost: evil",
        "http://host/?q=\n",
        "http://ho\x01st/",
        // Hosts that are no host names: a colon left by a port split would move on every round trip.
        "http://[zz::g]/",
        "http://[]/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[1::2::3]/",
        "http:///path",
        "http://user@/",
        "http://:80/",
        "http://ho st/",
        "http://a:b:81/",
        "ssh://12:655351:22",
    };
    for (const char* c : cases)
        EXPECT_EQ(url(c), nullptr) << c;
    EXPECT_EQ(NURL::URLWithString(nullptr), nullptr);
    EXPECT_NE(url("http://host:65535/"), nullptr);
}

TEST(NURLTest, BuildsTextFromComponents)
{
    struct Case {
        const char* text;
        const char* absolute;
        const char* relative;
    } cases[] = {
        { "http://h", "http://h", "/" },
        { "http://h:80/x", "http://h/x", "/x" },
        { "HTTP://h:80/x", "HTTP://h:80/x", "/x" },
        { "vnc://u:p@h:5901/?a=1#b=2", "vnc://u:p@h:5901/?a=1#b=2", "/?a=1#b=2" },
        // The path keeps its escapes in text; only path() decodes.
        { "http://h/a%20b%2Fc", "http://h/a%20b%2Fc", "/a%20b%2Fc" },
    };
    for (const Case& c : cases) {
        NSmartPtr<NURL> parsed = url(c.text);
        ASSERT_NE(parsed, nullptr) << c.text;
        EXPECT_EQ(text(parsed->absoluteString()), c.absolute) << c.text;
        EXPECT_EQ(text(parsed->relativeString()), c.relative) << c.text;
        EXPECT_TRUE(parsed->isEqual(NSmartPtr<NObject>(parsed->copy()))) << c.text;
    }
    EXPECT_EQ(text(url("http://h/a%20b%2Fc")->path()), "/a b/c");

    NSmartPtr<NURL> built = NURL::URLWithComponents(str("https"), str("example.com"), NNumber::numberWithInt(443),
        str("/dir/a b%\r\n"), str("q=1\r\nX: y"), str("bob"), str("pw"));
    EXPECT_EQ(text(built->path()), "/dir/a b%\r\n");
    EXPECT_EQ(text(built->absoluteString()), "https://bob:pw@example.com/dir/a%20b%25%0D%0A?q=1%0D%0AX: y");
    EXPECT_EQ(text(built->relativeString()), "/dir/a%20b%25%0D%0A?q=1%0D%0AX: y");
    EXPECT_EQ(built->fragment(), nullptr);
    EXPECT_EQ(text(NURL::URLWithString(built->absoluteString())->path()), "/dir/a b%\r\n");
}

TEST(NURLTest, DescriptionNeverShowsThePassword)
{
    NSmartPtr<NURL> parsed = url("rdp://admin:hunter2@server/");
    std::string description = text(parsed->description());
    EXPECT_EQ(description.find("hunter2"), std::string::npos) << description;
    EXPECT_NE(description.find("admin"), std::string::npos) << description;
    EXPECT_EQ(description.rfind("<url: ", 0), 0u) << description;
    EXPECT_NE(text(parsed->absoluteString()).find("hunter2"), std::string::npos);
}

TEST(NURLTest, DefaultPortsOfTheRemoteAccessSchemes)
{
    struct Case {
        const char* scheme;
        const char* port;
    } cases[] = { { "http", "80" }, { "ws", "80" }, { "https", "443" }, { "wss", "443" }, { "vnc", "5900" },
        { "ssh", "22" }, { "rdp", "3389" }, { "Rdp", "(null)" }, { "ftp", "(null)" } };
    for (const Case& c : cases)
        EXPECT_EQ(text(NURL::defaultPortForScheme(str(c.scheme))), c.port) << c.scheme;
    EXPECT_EQ(NURL::defaultPortForScheme(nullptr), nullptr);
}

TEST(NURLTest, ReadsAndWritesParameters)
{
    NSmartPtr<NMutableDictionary> parameters = NURL::parseParameters(str("a=1&bare&b+c=d+e&e=%21&a=2&k=%FF"));
    EXPECT_EQ(parameters->count(), 4u);
    EXPECT_EQ(text(parameters->objectForKey(str("a"))), "2");
    EXPECT_EQ(text(parameters->objectForKey(str("b c"))), "d e");
    EXPECT_EQ(text(parameters->objectForKey(str("e"))), "!");
    EXPECT_EQ(parameters->objectForKey(str("bare")), nullptr);
    // A value whose escapes are no UTF-8 is kept as written, not lost.
    EXPECT_EQ(text(parameters->objectForKey(str("k"))), "%FF");
    EXPECT_EQ(text(NURL::parseParameters(str("%ff=%zz&a=%"))->objectForKey(str("%ff"))), "%zz");
    EXPECT_EQ(NURL::parseParameters(nullptr)->count(), 0u);

    NSmartPtr<NURL> both = url("http://h/?x=1&y=2#y=3&z=4");
    NSmartPtr<NMutableDictionary> merged = both->parameters();
    EXPECT_EQ(text(merged->objectForKey(str("x"))), "1");
    EXPECT_EQ(text(merged->objectForKey(str("y"))), "3");
    EXPECT_EQ(text(merged->objectForKey(str("z"))), "4");
    EXPECT_EQ(url("http://h/")->parameters(), nullptr);

    NSmartPtr<NMutableDictionary> pairs = NMutableDictionary::dictionary();
    pairs->setObject(str("v"), str("k"));
    pairs->setObject(NString::emptyString(), str("empty"));
    std::string query = text(NURL::queryStringFromParameters(pairs));
    EXPECT_TRUE(query == "k=v&empty" || query == "empty&k=v") << query;

    // Keys and values holding the separators survive a round trip.
    NSmartPtr<NMutableDictionary> tricky = NMutableDictionary::dictionary();
    tricky->setObject(str("a&b=c+d e/f"), str("k&=+"));
    NSmartPtr<NString> written = NURL::queryStringFromParameters(tricky);
    NSmartPtr<NMutableDictionary> back = NURL::parseParameters(written);
    EXPECT_EQ(back->count(), 1u) << text(written);
    EXPECT_EQ(text(back->objectForKey(str("k&=+"))), "a&b=c+d e/f") << text(written);
}
