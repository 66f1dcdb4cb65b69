// Cookies: parsing "Set-Cookie" values, writing "Set-Cookie" and "Cookie" values, the domain check,
// and the jar's choice of what goes back to which host and path.
#include "http/NHTTPCookie.h"

#include <gtest/gtest.h>

#include "http/NHTTPCookieManager.h"

namespace {

// Passes null through, so a table or a call can stand for an absent string without handing null to
// stringWithUTF8String.
NSmartPtr<NString> str(const char* text)
{
    return text != nullptr ? NString::stringWithUTF8String(text) : nullptr;
}

// An absent string becomes "(none)", so a missing value fails its expectation with readable text
// instead of a null dereference.
std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : "(none)";
}

// The host and path stand for the request that got the header. They fill in for a missing Domain
// or Path attribute, so most tests can leave them out.
NSmartPtr<NHTTPCookie> parsed(const char* value, const char* host = "h.test", const char* path = "/dir/page")
{
    return NHTTPCookie::cookieWithHeader(str(value), str(host), str(path));
}

TEST(NHTTPCookieTest, ParsesPairsAndAttributes)
{
    auto cookie = parsed("id=42; Path=/; secure; HttpOnly");
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->cookieHeaderValue()->stdString(), "id=42");
    EXPECT_EQ(text(cookie->path()), "/");
    EXPECT_EQ(text(cookie->domain()), ".h.test");
    EXPECT_TRUE(cookie->secure());
    EXPECT_TRUE(cookie->httpOnly());

    // A comma in the first segment separates pairs of one cookie, and they are written back joined
    // by "; ". With no Path attribute the cookie takes the whole request path, "/dir/page", not
    // its directory.
    auto two = parsed("a=1,b=2");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->cookieHeaderValue()->stdString(), "a=1; b=2");
    EXPECT_EQ(text(two->path()), "/dir/page");

    // An empty header is a cookie with no pairs, not a failure; callers can't take a non-null
    // result as proof that there is something to send.
    auto empty = parsed("");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->pairs().empty());
    EXPECT_EQ(text(empty->domain()), ".h.test");

    // A Domain attribute is kept as written, with no dot added. A domain taken from the host gets
    // a leading dot, unless the host already starts with one.
    EXPECT_EQ(text(parsed("x=1; Domain=example.test")->domain()), "example.test");
    EXPECT_EQ(text(parsed("x=1", ".dot.test")->domain()), ".dot.test");
    // Percent escapes are decoded in names and values. The header has to be split before that:
    // decoded first, "v%3Bx" would become "v;x" and be cut at its semicolon.
    EXPECT_EQ(text(parsed("n%20a=v%3Bx")->cookies()->objectForKey(str("n a")).as<NString>()), "v;x");
}

TEST(NHTTPCookieTest, RefusesABrokenFirstSegmentAndSkipsBrokenAttributes)
{
    // One bad pair refuses the whole cookie: "a=1,b" gives null although "a=1" alone would parse.
    for (const char* broken : { "name=", "=value", "novalue", "a=1,b" })
        EXPECT_EQ(parsed(broken), nullptr) << broken;
    // Past the first segment the parser is lenient: "junk" is skipped, and a Max-Age that isn't a
    // number leaves -1, the answer for no usable age. 99999999999, too large for 32 bits, also
    // gives -1 rather than a cut-off number.
    auto cookie = parsed("a=1; junk; Max-Age=abc");
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->maxAge(), -1);
    EXPECT_EQ(parsed("a=1; MAX-AGE=60")->maxAge(), 60);
    EXPECT_EQ(parsed("a=1; max-age=99999999999")->maxAge(), -1);
}

TEST(NHTTPCookieTest, ExpiryForm)
{
    // Each refused row breaks one part of the form: a two-digit year, a month name of four
    // letters, spaces for hyphens, hour 24, no weekday. The first row shows that the month's case
    // doesn't matter.
    struct Case {
        const char* value;
        bool valid;
    } cases[] = {
        { "Wed, 09-jun-2021 10:18:14 GMT", true },
        { "Wed, 09-Jun-21 10:18:14 GMT", false },
        { "Wed, 09-Juni-2021 10:18:14 GMT", false },
        { "Wed, 09 Jun 2021 10:18:14 GMT", false },
        { "Wed, 09-Jun-2021 24:00:00 GMT", false },
        { "09-Jun-2021 10:18:14 GMT", false },
    };
    for (const Case& test : cases) {
        NSmartPtr<NDate> date = NHTTPCookie::parseExpiry(str(test.value));
        EXPECT_EQ(date != nullptr, test.valid) << test.value;
    }
    NSmartPtr<NDate> date = NHTTPCookie::parseExpiry(str("Wed, 09-jun-2021 10:18:14 GMT"));
    ASSERT_NE(date, nullptr);
    int day, month, year, hour, minute, second, weekday;
    // Months count from 1, so June is 6. The weekday is fetched because the call fills it, but it
    // isn't compared.
    ASSERT_TRUE(date->components(true, &day, &month, &year, &hour, &minute, &second, &weekday));
    EXPECT_EQ(
        (std::vector<int> { day, month, year, hour, minute, second }), (std::vector<int> { 9, 6, 2021, 10, 18, 14 }));
}

TEST(NHTTPCookieTest, WritesOnlyCookieCharacters)
{
    auto cookie = NHTTPCookie::cookie();
    // Characters not allowed in a cookie value are dropped, not escaped: the space, semicolon and
    // quote vanish and "abcd" remains. A value written this way doesn't read back as it was set.
    cookie->setCookie(str("name"), str("a b;c\"d"));
    EXPECT_EQ(cookie->cookieHeaderValue()->stdString(), "name=abcd");
    cookie->setPath(str("/p"));
    cookie->setMaxAge(0);
    // An age of 0 is left out of the header, though description() still shows it; the 30 below is
    // written.
    EXPECT_EQ(cookie->setCookieHeaderValue()->stdString(), "name=abcd; Path=/p; Version=\"1\"");
    EXPECT_NE(cookie->description()->stdString().find("maxage: 0"), std::string::npos);
    auto full = parsed("k=v; Domain=d.test; Max-Age=30; Expires=Wed, 09-Jun-2021 10:18:14 GMT; Path=/; Secure");
    ASSERT_NE(full, nullptr);
    // Writing isn't a plain echo of what was parsed: the domain gains quotes, and a Version that
    // the input never had is put before Secure.
    EXPECT_EQ(full->setCookieHeaderValue()->stdString(),
        "k=v; Domain=\"d.test\"; Max-Age=30; Expires=Wed, 09-Jun-2021 10:18:14 GMT; Path=/; Version=\"1\"; Secure");
}

TEST(NHTTPCookieTest, DomainMatchIgnoresCaseAndLeadingDot)
{
    struct Case {
        const char* domain;
        const char* host;
        bool matches;
    } cases[] = {
        { "example.test", "example.test", true },
        { ".example.test", "www.example.test", true },
        { "EXAMPLE.test", "www.Example.TEST", true },
        { "example.test", "badexample.test", false },
        { "other.test", "example.test", false },
        { "www.example.test", "example.test", false },
        { "0.0.1", "127.0.0.1", false },
        { "127.0.0.1", "127.0.0.1", true },
        { ".", "example.test", false },
    };
    for (const Case& test : cases)
        EXPECT_EQ(NHTTPCookie::domainMatches(str(test.domain), str(test.host)), test.matches)
            << test.domain << " " << test.host;
}

// Drives the jar through URLs, as a client would. The framework builds a new fixture for each
// test, so every test starts with an empty jar.
class NHTTPCookieManagerTest : public ::testing::Test {
protected:
    // "stored" or "ignored", as zvtool http cookies answers.
    bool set(const char* url, const char* value)
    {
        // The URL supplies the default domain and path. False covers both a header that doesn't
        // parse and a domain the host may not set.
        return m_jar->setCookieFromHeader(str(value), NURL::URLWithString(str(url)));
    }
    std::string get(const char* url)
    {
        // "-" stands for no cookie to send, which the jar reports as null.
        NSmartPtr<NHTTPCookie> cookie = m_jar->cookieForURL(NURL::URLWithString(str(url)));
        return cookie != nullptr ? cookie->cookieHeaderValue()->stdString() : "-";
    }
    NSmartPtr<NHTTPCookieManager> m_jar = nMake<NHTTPCookieManager>();
};

TEST_F(NHTTPCookieManagerTest, SendsToTheExactHostAndMatchingPaths)
{
    EXPECT_EQ(get("http://h.test/"), "-");
    // Without a Path attribute the cookie belongs to "/x/y", so it goes to "/x/y/z" but not up to
    // "/x".
    EXPECT_TRUE(set("http://h.test/x/y", "deep=1"));
    EXPECT_EQ(get("http://h.test/x/y/z"), "deep=1");
    EXPECT_EQ(get("http://h.test/x"), "-");
    EXPECT_EQ(get("http://h.test/"), "-");
    EXPECT_TRUE(set("http://h.test/", "root=1; Path=/"));
    EXPECT_EQ(get("http://h.test/anything"), "root=1");
    // The stored domain is ".h.test", yet a subdomain gets nothing: choosing what to send is
    // stricter than domainMatches(). Host case counts here too, as the next line shows.
    EXPECT_EQ(get("http://a.h.test/"), "-");
    EXPECT_EQ(get("http://H.test/"), "-");
    EXPECT_TRUE(set("http://a.b.test/", "sub=1; Path=/"));
    EXPECT_EQ(get("http://b.test/"), "-");
    // Paths match by whole segments: "/ab" is a prefix of the text "/abc" but not a parent of it,
    // so just the root cookie goes out.
    EXPECT_TRUE(set("http://h.test/", "p=1; Path=/ab"));
    EXPECT_EQ(get("http://h.test/abc"), "root=1");
}

TEST_F(NHTTPCookieManagerTest, KeepsEveryNameAndSendsLongestPathsFirst)
{
    EXPECT_TRUE(set("http://h.test/", "sessionid=abc; Path=/"));
    EXPECT_TRUE(set("http://h.test/", "csrftoken=xyz; Path=/"));
    EXPECT_EQ(get("http://h.test/"), "sessionid=abc; csrftoken=xyz");
    // Setting a name again for the same domain and path replaces the value in place, so sessionid
    // still comes before csrftoken.
    EXPECT_TRUE(set("http://h.test/", "sessionid=new; Path=/"));
    EXPECT_EQ(get("http://h.test/"), "sessionid=new; csrftoken=xyz");
    EXPECT_TRUE(set("http://h.test/", "deep=1; Path=/a/b"));
    EXPECT_TRUE(set("http://h.test/", "mid=1; Path=/a"));
    // The longest path comes first: "/a/b", then "/a", then the two "/" cookies in the order they
    // were stored.
    EXPECT_EQ(get("http://h.test/a/b/c"), "deep=1; mid=1; sessionid=new; csrftoken=xyz");
    // A record for a domain written with and without its leading dot is one domain.
    EXPECT_TRUE(set("http://h.test/", "mid=2; Path=/a; Domain=.h.test"));
    EXPECT_EQ(get("http://h.test/a"), "mid=2; sessionid=new; csrftoken=xyz");
    // Four records, not five: the second "mid" took the place of the first.
    EXPECT_EQ(m_jar->cookies()->count(), 4u);
}

TEST_F(NHTTPCookieManagerTest, RefusesForeignDomainsAndKeepsSecureForHTTPS)
{
    EXPECT_FALSE(set("http://h.test/", "evil=1; Domain=other.test"));
    EXPECT_FALSE(set("http://h.test/", "broken="));
    // A host may set a cookie for its parent domain, and the parent then receives it.
    EXPECT_TRUE(set("http://www.h.test/", "parent=1; Domain=h.test; Path=/"));
    EXPECT_EQ(get("http://h.test/"), "parent=1");
    // Storing succeeds; the Secure flag is applied when sending, so the same host gets the cookie
    // over https and not over http.
    EXPECT_TRUE(set("https://s.test/", "secret=1; Secure; Path=/"));
    EXPECT_EQ(get("http://s.test/"), "-");
    EXPECT_EQ(get("https://s.test/"), "secret=1");
}

} // namespace
