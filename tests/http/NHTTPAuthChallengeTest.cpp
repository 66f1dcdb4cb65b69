// Answers to Digest and Basic challenges, the challenge parser, the choice among several challenges,
// and the protection spaces and credential storage they work with.
#include "http/NHTTPAuthChallenge.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "HTTPTestSupport.h"

using namespace httptest;

namespace {

// The realm leads here, while the constructor takes host, port, protocol, realm and method. Two
// calls with the same arguments give separate objects that must still be equal; the storage tests
// store under one such object and look up with another.
NSmartPtr<NHTTPProtectionSpace> space(const char* realm = "/dir/index.html", int32_t port = 80,
    const char* method = "httpdigest", const char* host = "h.test")
{
    return nMake<NHTTPProtectionSpace>(str(host), port, str("http"), str(realm), str(method));
}

// A null argument goes on as a null string, not as an empty one, so a test can build a credential
// that lacks its user or its password.
NSmartPtr<NHTTPCredential> credential(const char* user, const char* password)
{
    return NHTTPCredential::credentialWithUser(
        user != nullptr ? str(user) : nullptr, password != nullptr ? str(password) : nullptr);
}

// Copies the dictionary into a std::map so that a whole parameter set can be compared with == and
// is walked in sorted key order, whatever order allKeys gives.
std::map<std::string, std::string> parameters(const NDictionary* dictionary)
{
    std::map<std::string, std::string> result;
    NSmartPtr<NMutableArray> keys = dictionary->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        // The key pointer is not owned here; the keys array stays in scope for the whole loop.
        auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        result[text(key)] = text(dictionary->objectForKeyAs<NString>(key));
    }
    return result;
}

// The parameters of a Digest answer, read back with the same parser the client uses on challenges.
std::map<std::string, std::string> answerParameters(const NString* answer)
{
    return parameters(NHTTPAuthChallenge::parseChallengeParameters(answer));
}

// Realm and nonce are fixed, so once the client nonce is fixed too the response hash can be
// compared with a constant. A null qop, algorithm or opaque is passed on as null, as if the
// challenge had not named that parameter.
NSmartPtr<NHTTPDigestAuthChallenge> digest(
    const char* qop, const char* algorithm = nullptr, const char* opaque = nullptr)
{
    return nMake<NHTTPDigestAuthChallenge>(space(), str("testrealm@host.com"), qop != nullptr ? str(qop) : nullptr,
        str("dcd98b7102dd2f0e8b11d0f600bfb0c093"), algorithm != nullptr ? str(algorithm) : nullptr,
        opaque != nullptr ? str(opaque) : nullptr);
}

TEST(NHTTPDigestAuthChallengeTest, AnswersTheWorkedExampleOfRFC2617)
{
    auto challenge = digest("auth", nullptr, "5ccc069c403ebaf9f0171e9517f40e41");
    // Must come before response(): otherwise the challenge makes up its own client nonce, and the
    // hash would differ from run to run.
    challenge->setClientNonceForTesting(str("0a4f113b"));
    NSmartPtr<NString> answer;
    ASSERT_EQ(
        challenge->response(str("GET"), str("/dir/index.html"), credential("Mufasa", "Circle Of Life"), answer), 0);
    EXPECT_EQ(text(answer),
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", cnonce=\"0a4f113b\", nc=00000001, qop=\"auth\", "
        "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // The counter holds the number the next answer will carry: it starts at 1, this answer went
    // out as nc=00000001, and now it is 2.
    EXPECT_EQ(challenge->nonceCount(), 2u);
}

TEST(NHTTPDigestAuthChallengeTest, TakesAuthFromAQopListAndCountsEachAnswer)
{
    // The usable value stands second, after a comma and a space, so neither taking the first entry
    // nor comparing the whole string would find it.
    auto challenge = digest("auth-int, auth");
    NSmartPtr<NString> first, second;
    ASSERT_EQ(challenge->response(str("GET"), str("/"), credential("u", "p"), first), 0);
    ASSERT_EQ(challenge->response(str("GET"), str("/"), credential("u", "p"), second), 0);
    auto one = answerParameters(first), two = answerParameters(second);
    EXPECT_EQ(one["qop"], "auth");
    EXPECT_EQ(one["nc"], "00000001");
    EXPECT_EQ(two["nc"], "00000002");
    EXPECT_EQ(one["cnonce"].size(), 36u);
    // No client nonce was set, so each answer makes a new one, even though both come from the same
    // challenge object.
    EXPECT_NE(one["cnonce"], two["cnonce"]);
}

TEST(NHTTPDigestAuthChallengeTest, WithoutQopAnswersWithTheFiveParametersOnly)
{
    auto challenge = digest(nullptr);
    NSmartPtr<NString> answer;
    ASSERT_EQ(
        challenge->response(str("GET"), str("/dir/index.html"), credential("Mufasa", "Circle Of Life"), answer), 0);
    auto answered = answerParameters(answer);
    std::vector<std::string> names;
    // The map yields its names alphabetically, so the expected list does not depend on the order
    // in which the answer writes them. With no qop offered, the answer must leave out qop, nc and
    // cnonce.
    for (const auto& [name, value] : answered)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> { "nonce", "realm", "response", "uri", "username" }));
    // RFC 2069 form: MD5(HA1:nonce:HA2).
    EXPECT_EQ(answered["response"], "670fd8c2df070c60b045671b8b24ff02");
}

// The algorithm name is matched without regard to case, as "Md5-SeSS" shows, and SHA-256 is
// refused. A challenge offering "auth-int" alone gets no answer, though the same word is harmless
// in a list that also has "auth". A credential without user or password gives no answer either.
TEST(NHTTPDigestAuthChallengeTest, AlgorithmsQopAndMissingPartsThatGiveNoAnswer)
{
    struct Case {
        const char* qop;
        const char* algorithm;
        const char* user;
        const char* password;
        int32_t result;
    } cases[] = {
        { "auth", "MD5", "u", "p", 0 },
        { "auth", "Md5-SeSS", "u", "p", 0 },
        { "auth", "SHA-256", "u", "p", -1 },
        { "auth-int", nullptr, "u", "p", -1 },
        { "auth", nullptr, "u", nullptr, -1 },
        { "auth", nullptr, nullptr, "p", -1 },
    };
    for (const Case& c : cases) {
        // Each row needs a fresh challenge: the count checked below starts at 1 and moves to 2
        // only after a successful answer.
        auto challenge = digest(c.qop, c.algorithm);
        NSmartPtr<NString> answer;
        EXPECT_EQ(challenge->response(str("GET"), str("/"), credential(c.user, c.password), answer), c.result)
            << (c.algorithm != nullptr ? c.algorithm : "-") << " " << c.qop;
        EXPECT_EQ(answer == nullptr, c.result != 0);
        EXPECT_EQ(challenge->nonceCount(), c.result == 0 ? 2u : 1u) << "a failed answer counts nothing";
    }
}

TEST(NHTTPDigestAuthChallengeTest, SessionFormHashesTheClientNonceIntoHA1)
{
    // Both challenges share nonce, client nonce and credential, so the algorithm alone can account
    // for the different hashes. The plain one must give the worked example's value again, which
    // shows that the common setup is right before the session value is judged.
    auto plain = digest("auth", "MD5");
    auto session = digest("auth", "MD5-sess");
    plain->setClientNonceForTesting(str("0a4f113b"));
    session->setClientNonceForTesting(str("0a4f113b"));
    NSmartPtr<NString> a, b;
    ASSERT_EQ(plain->response(str("GET"), str("/dir/index.html"), credential("Mufasa", "Circle Of Life"), a), 0);
    ASSERT_EQ(session->response(str("GET"), str("/dir/index.html"), credential("Mufasa", "Circle Of Life"), b), 0);
    EXPECT_EQ(answerParameters(a)["response"], "6629fae49393a05397450978507c4ef1");
    // MD5(MD5(HA1:nonce:cnonce):nonce:nc:cnonce:auth:HA2), computed by hand with Python's hashlib.
    EXPECT_EQ(answerParameters(b)["response"], "8e3825c57e897f5a0dec6c2d4e5059d0");
}

TEST(NHTTPDigestAuthChallengeTest, QuotesAndEscapesWhatTheUserTyped)
{
    auto challenge = digest("auth");
    NSmartPtr<NString> answer;
    // The user name is the five characters a, quote, b, backslash, c. Written unescaped, the quote
    // would end the value after the a; reading the answer back with the parser must give all five
    // again.
    ASSERT_EQ(challenge->response(str("GET"), str("/"), credential("a\"b\\c", "p"), answer), 0);
    EXPECT_EQ(answerParameters(answer)["username"], "a\"b\\c");
}

TEST(NHTTPBasicAuthChallengeTest, EncodesUserAndPasswordAsRFC7617Says)
{
    NSmartPtr<NString> answer;
    ASSERT_EQ(NHTTPBasicAuthChallenge::response(credential("Aladdin", "open sesame"), answer), 0);
    EXPECT_EQ(text(answer), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The two escapes are the UTF-8 bytes of a single non-ASCII character, so this line fixes the
    // encoding the password has before Base64 is applied.
    ASSERT_EQ(NHTTPBasicAuthChallenge::response(credential("test", "123\xC2\xA3"), answer), 0);
    EXPECT_EQ(text(answer), "Basic dGVzdDoxMjPCow==");
    // The string still holds the previous answer at this point. The failing call must clear it, so
    // that a caller cannot send an old answer by mistake.
    EXPECT_EQ(NHTTPBasicAuthChallenge::response(credential("u", nullptr), answer), -1);
    EXPECT_EQ(answer, nullptr);
}

// The rows fix these rules: names become lower case, blanks around "=" and commas are dropped, and
// commas or "=" inside quotes belong to the value. Escapes are undone, an unclosed quote runs to
// the end of the text, and a repeated name keeps its last value. Empty items, a value without a
// name and a name without "=" are skipped. Parsing stops at the next scheme, so in the row with
// Basic and Digest the realm stays "b" and is not replaced by "d".
TEST(NHTTPAuthChallengeTest, ParsesChallengeParameters)
{
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* value;
        Map expected;
    } cases[] = {
        { "Digest realm=\"r\", nonce=\"n\"", Map { { "realm", "r" }, { "nonce", "n" } } },
        { "Digest  Realm = \"r\" ,NONCE=n,qop=\"auth,auth-int\"",
            Map { { "realm", "r" }, { "nonce", "n" }, { "qop", "auth,auth-int" } } },
        { "Digest realm=\"a \\\"quoted\\\" = realm\", opaque=\"\"",
            Map { { "realm", "a \"quoted\" = realm" }, { "opaque", "" } } },
        { "Digest realm=\"first\", realm=\"second\"", Map { { "realm", "second" } } },
        { "Digest realm=\"unclosed, nonce=x", Map { { "realm", "unclosed, nonce=x" } } },
        { "Digest", Map {} },
        { "", Map {} },
        { "Basic realm=\"b\", Digest realm=\"d\"", Map { { "realm", "b" } } },
        { "Negotiate abc123==", Map { { "", "abc123==" } } },
        { "Digest ,,, realm=r,, =x, nonce", Map { { "realm", "r" } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parameters(NHTTPAuthChallenge::parseChallengeParameters(str(c.value))), c.expected) << c.value;
}

// Digest wins even when Basic is listed first, but a Digest with an algorithm that cannot be
// answered is passed over: in the second row "sha" is skipped and "md5" chosen. Only when no
// Digest is left does Basic get its turn, and schemes such as Negotiate and NTLM count as no
// challenge at all.
TEST(NHTTPAuthChallengeTest, ChoosesTheFirstAnswerableDigestElseBasic)
{
    struct Case {
        std::vector<const char*> lines;
        const char* scheme; // null: none
        const char* realm;
    } cases[] = {
        { { "Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\"" }, "Digest", "d" },
        { { "Digest realm=\"sha\", nonce=\"n\", algorithm=SHA-256", "Digest realm=\"md5\", nonce=\"n\"" }, "Digest",
            "md5" },
        { { "Digest realm=\"sha\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"b\"" }, "Basic", "b" },
        { { "Digest realm=\"s\", nonce=\"n\", algorithm=md5-SESS" }, "Digest", "s" },
        { { "Negotiate", "NTLM" }, nullptr, nullptr },
        { {}, nullptr, nullptr },
    };
    for (const Case& c : cases) {
        NSmartPtr<NMutableArray> values = NMutableArray::array();
        // Each entry stands for one header line. A single line may hold several challenges, as in
        // the row where Digest and Basic share one.
        for (const char* line : c.lines)
            values->addObject(str(line));
        NHTTPChallengeText chosen;
        bool found = NHTTPAuthChallenge::chooseChallenge(values, chosen);
        // The last row has no lines, so lines[0] may be read only after the empty check.
        EXPECT_EQ(found, c.scheme != nullptr) << (c.lines.empty() ? "(none)" : c.lines[0]);
        // Both conditions are needed: when the chooser finds something in a row that expects
        // nothing, c.scheme is null and must not be compared with a std::string. The mismatch has
        // been reported by the check above.
        if (found && c.scheme != nullptr) {
            EXPECT_EQ(text(chosen.scheme), c.scheme);
            EXPECT_EQ(text(chosen.parameters->objectForKeyAs<NString>(NSTR("realm"))), c.realm);
        }
    }
}

// Host, port, realm and method each take part in equality, and the host is compared with its case:
// "H.test" is not "h.test". Equal spaces must also have equal hashes, or a lookup with a second,
// equal object would miss the stored entry.
TEST(NHTTPCredentialStorageTest, KeysAreWholeProtectionSpaces)
{
    EXPECT_TRUE(space()->isEqual(space()));
    EXPECT_EQ(space()->hash(), space()->hash());
    EXPECT_FALSE(space("/other")->isEqual(space()));
    EXPECT_FALSE(space("/dir/index.html", 8080)->isEqual(space()));
    EXPECT_FALSE(space("/dir/index.html", 80, "httpbasic")->isEqual(space()));
    EXPECT_FALSE(space("/dir/index.html", 80, "httpdigest", "H.test")->isEqual(space()));
    EXPECT_EQ(text(space("r", 8080)->description()),
        "<NHTTPProtectionSpace host: h.test port: 8080 proto: http realm: r auth: httpdigest>");
    // The port is printed as a signed number, so -5 must not turn up as a large positive one.
    EXPECT_EQ(text(space("r", -5)->description()),
        "<NHTTPProtectionSpace host: h.test port: -5 proto: http realm: r auth: httpdigest>");
    // A description may end up in logs, so the password must not appear in it.
    EXPECT_EQ(text(credential("u", "hidden")->description()).find("hidden"), std::string::npos);
}

TEST(NHTTPCredentialStorageTest, KeepsOneCredentialPerUserAndForgetsWholeSpaces)
{
    auto storage = nMake<NHTTPCredentialStorage>();
    // A space with nothing stored gives null, not an empty dictionary, and the same holds after
    // its credentials are removed.
    EXPECT_EQ(storage->credentialsForProtectionSpace(space()), nullptr);
    storage->setCredential(credential("u", "1"), space());
    // Same user and an equal space, so this replaces password "1" instead of adding an entry.
    // Together with "v" the space then holds two users, not three.
    storage->setCredential(credential("u", "2"), space());
    storage->setCredential(credential("v", "3"), space());
    storage->setCredential(credential("w", "4"), space("/elsewhere"));
    NSmartPtr<NMutableDictionary> users = storage->credentialsForProtectionSpace(space());
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->count(), 2u);
    EXPECT_EQ(text(users->objectForKeyAs<NHTTPCredential>(NSTR("u"))->password()), "2");
    storage->removeCredentialsForProtectionSpace(space());
    // Removing a space that was never stored must do nothing, and in particular must leave
    // "/elsewhere" alone.
    storage->removeCredentialsForProtectionSpace(space("/never"));
    EXPECT_EQ(storage->credentialsForProtectionSpace(space()), nullptr);
    EXPECT_NE(storage->credentialsForProtectionSpace(space("/elsewhere")), nullptr);
}

} // namespace
