// The proxy settings: the application list's choice, the environment's candidates and choice on
// Linux, the current settings, and the proxy record.
#include "net/NProxySettings.h"

#include <gtest/gtest.h>
#include <map>

#include "CvShared/EnvironmentTestSupport.h"

namespace {

NSmartPtr<NString> str(const char* text)
{
    return text != nullptr ? NString::stringWithUTF8String(text) : nullptr;
}

NSmartPtr<NProxyInfo> proxy(
    const char* type, const char* host, int64_t port = 1080, const char* user = nullptr, const char* password = nullptr)
{
    return nMake<NProxyInfo>(str(type), str(host), port, str(user), str(password));
}

// "type host:port user password" with "-" for none, or "none".
std::string answer(NProxySettings* settings, const char* scheme)
{
    NSmartPtr<NProxyInfo> found = settings->proxyForURL(str(scheme));
    if (found == nullptr)
        return "none";
    auto part = [](NString* text) { return text != nullptr ? text->stdString() : std::string("-"); };
    return part(found->type()) + " " + part(found->host()) + ":" + std::to_string(found->port()) + " "
        + part(found->user()) + " " + part(found->password());
}

TEST(NProxySettingsCustomTest, ExactTypeFirstThenTheLastCatchAll)
{
    struct Case {
        std::vector<NSmartPtr<NProxyInfo>> list;
        std::map<std::string, std::string> answers;
    } cases[] = {
        { { proxy("socks", "a"), proxy("https", "b", 3128) },
            { { "https", "https b:3128 - -" }, { "tcp", "socks a:1080 - -" }, { "http", "socks a:1080 - -" } } },
        { { proxy("*", "a"), proxy("socks", "b"), proxy("http", "c", 80) },
            { { "http", "http c:80 - -" }, { "rdp", "socks b:1080 - -" } } },
        { { proxy("socks", "b"), proxy("*", "a") }, { { "tcp", "* a:1080 - -" } } },
        { { proxy("https", "b", 3128) }, { { "https", "https b:3128 - -" }, { "http", "none" }, { "tcp", "none" } } },
        { {}, { { "tcp", "none" }, { "https", "none" } } },
    };
    for (const Case& test : cases) {
        auto settings = nMake<NProxySettingsCustom>();
        for (const auto& record : test.list)
            settings->addProxy(record);
        EXPECT_FALSE(settings->isSystem());
        for (const auto& [scheme, expected] : test.answers)
            EXPECT_EQ(answer(settings, scheme.c_str()), expected) << scheme;
    }
}

TEST(NProxySettingsTest, CurrentIsNoneUntilSetAndKeepsWhatHoldersGot)
{
    EXPECT_EQ(NProxySettings::current(), nullptr);
    auto first = nMake<NProxySettingsCustom>();
    NProxySettings::setCurrent(first);
    NSmartPtr<NProxySettings> held = NProxySettings::current();
    EXPECT_EQ(held.get(), first.get());
    NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
    EXPECT_NE(NProxySettings::current().get(), first.get());
    EXPECT_EQ(held.get(), first.get());
    NProxySettings::setCurrent(nullptr);
    EXPECT_EQ(NProxySettings::current(), nullptr);
}

class NProxySettingsEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                 "no_proxy", "NO_PROXY" })
            m_environment.set(name, std::nullopt);
        m_settings = NProxySettings::create();
        ASSERT_NE(m_settings, nullptr);
    }
    ScopedEnvironment m_environment;
    NSmartPtr<NProxySettings> m_settings;
};

TEST_F(NProxySettingsEnvironmentTest, IsTheSystemsSettings)
{
    EXPECT_TRUE(m_settings->isSystem());
    EXPECT_EQ(std::string(m_settings->className()), "NProxySettingsEnvironment");
}

TEST_F(NProxySettingsEnvironmentTest, BuildsCandidatesAndChoosesByScheme)
{
    using Variables = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Variables variables;
        std::map<std::string, std::string> answers;
    } cases[] = {
        { "SocksAndHttpsSet", { { "https_proxy", "http://hp:3128" }, { "all_proxy", "socks5://sp" } },
            { { "https", "https hp:3128 - -" }, { "wss", "https hp:3128 - -" }, { "http", "socks sp:1080 - -" },
                { "tcp", "socks sp:1080 - -" } } },
        { "OnlyHttpSet", { { "http_proxy", "http://p:8080/" } },
            { { "ws", "http p:8080 - -" }, { "http", "http p:8080 - -" }, { "wss", "none" }, { "tcp", "none" } } },
        { "UpperCaseHttpIsIgnored", { { "HTTP_PROXY", "http://p:8080" } }, { { "http", "none" } } },
        { "UpperCaseHttpsAndAllAreRead", { { "HTTPS_PROXY", "http://h:1" }, { "ALL_PROXY", "socks4://s:2" } },
            { { "https", "https h:1 - -" }, { "rdp", "socks4 s:2 - -" } } },
        { "LowerCaseWins", { { "https_proxy", "http://lower:1" }, { "HTTPS_PROXY", "http://upper:2" } },
            { { "https", "https lower:1 - -" } } },
        { "EmptyCountsAsUnset", { { "https_proxy", "" }, { "HTTPS_PROXY", "http://upper:2" }, { "all_proxy", "" } },
            { { "https", "https upper:2 - -" }, { "tcp", "none" } } },
        { "DefaultPortsOfTheScheme", { { "http_proxy", "http://p" }, { "https_proxy", "https://q" } },
            { { "http", "http p:80 - -" }, { "https", "https q:443 - -" } } },
        { "SchemeLessValueIsAnHttpProxy", { { "http_proxy", "p.test:3128" } }, { { "http", "http p.test:3128 - -" } } },
        { "CredentialsPercentDecoded", { { "all_proxy", "socks5h://us%40r:p%3Ass@sp:9050" } },
            { { "tcp", "socks sp:9050 us@r p:ss" } } },
        { "CredentialsOnHttpCandidate", { { "http_proxy", "http://u:p@hp:81" } }, { { "http", "http hp:81 u p" } } },
        { "SocksSchemes", { { "all_proxy", "socks://a:1" } }, { { "tcp", "socks a:1 - -" } } },
        { "Socks4aScheme", { { "all_proxy", "socks4a://a" } }, { { "tcp", "socks4 a:1080 - -" } } },
        { "AllProxyOfHttpSchemeMakesNoSocks", { { "all_proxy", "http://a:1" } }, { { "tcp", "none" } } },
        { "IPv6ProxyWithoutBrackets", { { "all_proxy", "socks5://[::1]:1081" } }, { { "tcp", "socks ::1:1081 - -" } } },
        { "NoProxyIsNotConsulted", { { "all_proxy", "socks5://s:1" }, { "no_proxy", "*" } },
            { { "tcp", "socks s:1 - -" } } },
        { "Garbage", { { "https_proxy", "http://" }, { "all_proxy", "socks5://" } }, { { "https", "none" } } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            m_environment.set(name, std::nullopt);
        for (const auto& [name, value] : test.variables)
            m_environment.set(name, value);
        for (const auto& [scheme, expected] : test.answers)
            EXPECT_EQ(answer(m_settings, scheme.c_str()), expected) << scheme;
    }
}

TEST_F(NProxySettingsEnvironmentTest, NoProxyListsTheHostsReachedDirectly)
{
    struct Case {
        const char* list;
        const char* host;
        int64_t port;
        bool direct;
    } cases[] = {
        // A name covers itself and its sub-domains, with or without a leading dot, in any letter case.
        { "example.com", "example.com", 80, true },
        { "example.com", "www.Example.COM", 80, true },
        { ".EXAMPLE.com", "example.com", 80, true },
        { ".example.com", "a.b.example.com", 443, true },
        { "example.com", "notexample.com", 80, false },
        { "example.com", "example.com.evil.test", 80, false },
        { "www.example.com", "example.com", 80, false },
        { "example.com.", "example.com.", 80, true },
        // Entries separated by commas, spaces around them ignored; "*" is every host.
        { " a.test , b.test ,", "b.test", 80, true },
        { "a.test,,b.test", "c.test", 80, false },
        { "*", "anything.test", 1, true },
        { "a.test, *", "10.1.2.3", 1, true },
        // A port narrows an entry to it; a port that is no number spoils the entry.
        { "example.com:8080", "example.com", 8080, true },
        { "example.com:8080", "example.com", 80, false },
        { ".example.com:443", "www.example.com", 443, true },
        { "example.com:http", "example.com", 80, false },
        // Numeric hosts match numeric entries as addresses, and prefixes; never by a name's suffix.
        { "10.0.0.1", "10.0.0.1", 80, true },
        { "10.0.0.1", "10.0.0.2", 80, false },
        { "10.0.0.1:22", "10.0.0.1", 80, false },
        { "10.0.0.0/8", "10.200.3.4", 80, true },
        { "10.0.0.0/8", "11.0.0.1", 80, false },
        { "192.168.1.0/23", "192.168.0.200", 80, true },
        { "10.0.0.0/33", "10.0.0.1", 80, false },
        { "2.3.4", "1.2.3.4", 80, false },
        { "localhost", "127.0.0.1", 80, false },
        { "::1", "::1", 80, true },
        { "::1", "[::1]", 80, true },
        { "[::1]", "0:0:0:0:0:0:0:1", 80, true },
        { "[::1]:8080", "::1", 8080, true },
        { "[::1]:8080", "::1", 80, false },
        { "fd00::/8", "fd12::5", 80, true },
        { "fd00::/8", "fe80::1", 80, false },
        { "", "example.com", 80, false },
    };
    m_environment.set("http_proxy", "http://p:3128");
    for (const Case& test : cases) {
        m_environment.set("no_proxy", test.list);
        NSmartPtr<NProxyInfo> proxy = m_settings->proxyForHost(str("http"), str(test.host), test.port);
        EXPECT_EQ(proxy == nullptr, test.direct)
            << "no_proxy=\"" << test.list << "\" " << test.host << ":" << test.port;
        EXPECT_EQ(answer(m_settings, "http"), "http p:3128 - -") << "the scheme's answer alone ignores the list";
    }

    // The lower-case name wins when it is set and not empty.
    m_environment.set("no_proxy", std::nullopt);
    m_environment.set("NO_PROXY", "upper.test");
    EXPECT_EQ(m_settings->proxyForHost(str("http"), str("upper.test"), 80), nullptr);
    m_environment.set("no_proxy", "lower.test");
    EXPECT_NE(m_settings->proxyForHost(str("http"), str("upper.test"), 80), nullptr);
    EXPECT_EQ(m_settings->proxyForHost(str("http"), str("lower.test"), 80), nullptr);
    m_environment.set("no_proxy", "");
    EXPECT_EQ(m_settings->proxyForHost(str("http"), str("upper.test"), 80), nullptr);

    // An application list has no exceptions.
    auto custom = nMake<NProxySettingsCustom>();
    custom->addProxy(proxy("socks", "s"));
    EXPECT_NE(custom->proxyForHost(str("tcp"), str("upper.test"), 80), nullptr);
}

TEST(NProxyInfoTest, EqualityAndDescriptionWithoutSecrets)
{
    EXPECT_TRUE(proxy("socks", "h", 1, "u", "p")->isEqual(proxy("socks", "h", 1, "u", "p")));
    EXPECT_TRUE(proxy("socks", "h", 1)->isEqual(proxy("socks", "h", 1)));
    EXPECT_FALSE(proxy("socks", "h", 1, "u")->isEqual(proxy("socks", "h", 1)));
    EXPECT_FALSE(proxy("socks", "h", 1, "u", "p")->isEqual(proxy("socks", "h", 1, "u", "q")));
    EXPECT_FALSE(proxy("socks", "h", 1)->isEqual(proxy("socks", "h", 2)));
    EXPECT_EQ(proxy("https", "h", 3128, "u", "secret")->description()->stdString(),
        "<NProxyInfo: https:h:3128 has user, has pass>");
    EXPECT_EQ(proxy("socks", "h", 1)->description()->stdString(), "<NProxyInfo: socks:h:1 (null), (null)>");
}

} // namespace
