/*
 * Turns the text of "WWW-Authenticate" values into challenges, picks the one to answer and builds
 * the "Authorization" value for it. ChallengeReader walks one value with a single position, m_at,
 * which read and readParameters share: readParameters stops in front of the next scheme and read
 * goes on from there. chooseChallenge searches the parsed challenges of several values and prefers
 * Digest to Basic. A Digest object counts its successful answers, so the same object has to serve
 * for as long as its nonce is reused.
 */
#include "http/NHTTPAuthChallenge.h"

#include <cstdio>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NDigest.h"

namespace {

constexpr const char* kDigestTag = "NHTTPDigestAuthChallenge";

// The search runs over a string_view, whose length leaves out the literal's terminator, so a NUL
// byte in the text is not a token character.
bool isTokenCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters pass
// through untouched.
std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// Walks one header value: challenges are a scheme token and then "name=value" pairs separated by
// commas, where a value is a token or a quoted string with backslash escapes. A token that is not
// followed by "=" begins the next challenge.
class ChallengeReader {
public:
    explicit ChallengeReader(std::string text)
        : m_text(std::move(text))
    {
    }

    // Each round moves m_at forward by at least one character, so the loop ends on any text. The
    // value `Basic realm="a", Digest realm="b", nonce="c"` gives two challenges, the second with
    // two parameters.
    std::vector<NHTTPChallengeText> read()
    {
        std::vector<NHTTPChallengeText> challenges;
        while (skipSeparators()) {
            std::string scheme = token();
            if (scheme.empty()) {
                ++m_at; // not a token: nothing here can begin a challenge
                continue;
            }
            NHTTPChallengeText challenge { NString::stringWithStdString(scheme), NMutableDictionary::dictionary() };
            readParameters(challenge);
            challenges.push_back(std::move(challenge));
        }
        return challenges;
    }

private:
    // Skips white space and commas; false at the end.
    bool skipSeparators()
    {
        while (m_at < m_text.size() && (isSpace(m_text[m_at]) || m_text[m_at] == ','))
            ++m_at;
        return m_at < m_text.size();
    }
    void skipSpaces()
    {
        while (m_at < m_text.size() && isSpace(m_text[m_at]))
            ++m_at;
    }
    // Takes the longest run of token characters and leaves m_at behind it. An empty result means
    // m_at has not moved, so the caller must step over the character itself or it would loop
    // forever.
    std::string token()
    {
        size_t start = m_at;
        while (m_at < m_text.size() && isTokenCharacter(m_text[m_at]))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }
    std::string quoted()
    {
        std::string value;
        ++m_at; // the opening quote
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            // The backslash is dropped and the next character taken as it is, so `a\"b` gives
            // `a"b` and the escaped quote does not end the string. A backslash that ends the text
            // stays in the value.
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                ++m_at;
            value += m_text[m_at++];
        }
        if (m_at < m_text.size())
            ++m_at; // the closing quote; an unclosed string runs to the end of the value
        return value;
    }
    // A token68 (Base64-like) credential form after the scheme; kept under the empty name.
    std::string token68()
    {
        size_t start = m_at;
        while (m_at < m_text.size() && (isTokenCharacter(m_text[m_at]) || m_text[m_at] == '/' || m_text[m_at] == '='))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }

    // Collects pairs until the text ends or a name without "=" turns up. Such a name is taken for
    // the next scheme, so m_at goes back to its start for read to find it. `first` holds only
    // until something was read for this challenge, because a token68 is accepted only directly
    // after the scheme.
    void readParameters(NHTTPChallengeText& challenge)
    {
        bool first = true;
        for (;;) {
            // Kept from before the separators are skipped, so that a comma between the scheme and
            // this name can still be found below.
            size_t before = m_at;
            if (!skipSeparators())
                return;
            size_t nameStart = m_at;
            std::string name = token();
            if (name.empty()) {
                ++m_at; // a stray character: skip it, the pair it spoils is lost
                first = false;
                continue;
            }
            skipSpaces();
            // A doubled "=" is taken as Base64 padding and not as a pair: in `Negotiate YWJjZA==`
            // the name is YWJjZA and the "==" behind it leads to the token68 branch.
            bool isPair
                = m_at < m_text.size() && m_text[m_at] == '=' && !(m_at + 1 < m_text.size() && m_text[m_at + 1] == '=');
            if (!isPair) {
                // A token ends at "/" and "=", but a token68 may contain both, so reading starts
                // over from the first character of the name.
                if (first && m_at < m_text.size() && (m_text[m_at] == '=' || m_text[m_at] == '/')) {
                    m_at = nameStart;
                    challenge.parameters->setObject(NString::stringWithStdString(token68()), NSTR(""));
                    first = false;
                    continue;
                }
                // The next challenge's scheme, unless a comma never came between (then a token68).
                bool sawComma = m_text.find(',', before) < nameStart;
                // A lone last token can be either thing: `Negotiate abcd` carries a token68, while
                // `Negotiate, Basic` names two schemes. The comma decides.
                if (first && !sawComma && m_at >= m_text.size()) {
                    challenge.parameters->setObject(NString::stringWithStdString(name), NSTR(""));
                    return;
                }
                m_at = nameStart;
                return;
            }
            ++m_at;
            skipSpaces();
            std::string value;
            if (m_at < m_text.size() && m_text[m_at] == '"') {
                value = quoted();
            } else {
                size_t start = m_at;
                // An unquoted value ends only at a comma or white space, so "/" and "=" stay in it
                // although they are no token characters.
                while (m_at < m_text.size() && m_text[m_at] != ',' && !isSpace(m_text[m_at]))
                    ++m_at;
                value = m_text.substr(start, m_at - start);
            }
            NSmartPtr<NString> text = NString::stringWithStdString(value);
            // A quoted value can hold any bytes. One that gives no string is left out, and the
            // pairs after it are still read.
            if (text != nullptr)
                challenge.parameters->setObject(text, NString::stringWithStdString(lower(name)));
            first = false;
        }
    }

    std::string m_text;
    size_t m_at = 0;
};

std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

// The digits must be lower case, because the hex text of one digest is hashed again as part of the
// next. Each snprintf writes two digits and a terminator that the next call overwrites; the last
// terminator lands in hex[32], hence 33 bytes.
std::string md5Hex(const std::string& text)
{
    uint8_t digest[16];
    NMD5::digest(text.data(), text.size(), digest);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

// A quoted string of RFC 9110: quote and backslash escaped.
std::string quote(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// "auth" when the offer (a comma-separated list) holds it.
bool offersAuth(const std::string& offer)
{
    // Items are compared whole after trimming: "auth-int, auth" matches at its second item,
    // "auth-int" alone does not. After a trailing comma start equals the size, where substr still
    // gives an empty item.
    size_t start = 0;
    while (start <= offer.size()) {
        size_t end = offer.find(',', start);
        if (end == std::string::npos)
            end = offer.size();
        std::string item = offer.substr(start, end - start);
        size_t first = item.find_first_not_of(" \t");
        size_t last = item.find_last_not_of(" \t");
        if (first != std::string::npos && lower(item.substr(first, last - first + 1)) == "auth")
            return true;
        start = end + 1;
    }
    return false;
}

// A missing algorithm counts as MD5. NHTTPDigestAuthChallenge::response tests for the same two
// names, so both places have to change together, or chooseChallenge would pick a challenge that
// response refuses.
bool answersAlgorithm(const NString* algorithm)
{
    std::string name = lower(textOf(algorithm));
    return algorithm == nullptr || name == "md5" || name == "md5-sess";
}

} // namespace

NHTTPAuthChallenge::NHTTPAuthChallenge(NHTTPProtectionSpace* space)
    : m_protectionSpace(space)
{
}

std::vector<NHTTPChallengeText> NHTTPAuthChallenge::parseChallenges(const NString* value)
{
    if (value == nullptr)
        return {};
    return ChallengeReader(value->stdString()).read();
}

NSmartPtr<NMutableDictionary> NHTTPAuthChallenge::parseChallengeParameters(const NString* value)
{
    std::vector<NHTTPChallengeText> challenges = parseChallenges(value);
    return challenges.empty() ? NMutableDictionary::dictionary() : challenges.front().parameters;
}

// A Basic challenge is only remembered while the search goes on, since a later value may hold
// Digest: Basic in the first line and Digest with MD5 in the second gives Digest. A Digest
// challenge with another algorithm is passed over. `chosen` is written only when the result is
// true.
bool NHTTPAuthChallenge::chooseChallenge(const NArray* values, NHTTPChallengeText& chosen)
{
    bool haveBasic = false;
    NHTTPChallengeText basic;
    for (uint64_t i = 0; values != nullptr && i < values->count(); ++i) {
        auto* value = queryInterfaceAs<NString>(values->rawObjectAtIndex(i));
        for (NHTTPChallengeText& challenge : parseChallenges(value)) {
            std::string scheme = lower(challenge.scheme->stdString());
            if (scheme == "digest"
                && answersAlgorithm(challenge.parameters->objectForKeyAs<NString>(NSTR("algorithm")))) {
                chosen = challenge;
                return true;
            }
            if (scheme == "basic" && !haveBasic) {
                basic = challenge;
                haveBasic = true;
            }
        }
    }
    if (haveBasic)
        chosen = basic;
    return haveBasic;
}

NHTTPDigestAuthChallenge::NHTTPDigestAuthChallenge(
    NHTTPProtectionSpace* space, NString* realm, NString* qop, NString* nonce, NString* algorithm, NString* opaque)
    : NHTTPAuthChallenge(space)
    , m_realm(realm)
    , m_qop(qop)
    , m_nonce(nonce)
    , m_algorithm(algorithm)
    , m_opaque(opaque)
{
}

// Hashes the credentials into ha1 and the method and target into ha2, then joins both with the
// nonce for the final response. On failure value is null and the nonce count unchanged, so a
// refused attempt uses up no number.
int32_t NHTTPDigestAuthChallenge::response(
    const NString* method, const NString* uri, const NHTTPCredential* credential, NSmartPtr<NString>& value)
{
    value = nullptr;
    if (m_realm == nullptr || m_nonce == nullptr || credential == nullptr || credential->user() == nullptr
        || credential->password() == nullptr)
        return kNResultFail;
    // Made once per call: the MD5-sess ha1, the response hash and the cnonce field must all use
    // the same text for the server to reach the same result.
    std::string cnonce
        = m_fixedClientNonce != nullptr ? textOf(m_fixedClientNonce) : textOf(NGUID::createGUID()->string());
    std::string user = textOf(credential->user()), realm = textOf(m_realm), nonce = textOf(m_nonce);
    std::string ha1 = md5Hex(user + ":" + realm + ":" + textOf(credential->password()));
    if (m_algorithm != nullptr) {
        std::string algorithm = lower(textOf(m_algorithm));
        if (algorithm == "md5-sess") {
            ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
        } else if (algorithm != "md5") {
            NLog(kDigestTag, this, kNLogDebug, "not implemented hash algorithm \"%N\".", m_algorithm.get());
            return kNResultFail;
        }
    }
    if (m_qop != nullptr && !offersAuth(textOf(m_qop))) {
        NLog(kDigestTag, this, kNLogDebug, "ha2 for qop \"%N\" is not implemented.", m_qop.get());
        return kNResultFail;
    }
    std::string target = textOf(uri);
    std::string ha2 = md5Hex(textOf(method) + ":" + target);
    char count[9];
    // Eight hex digits and the terminator fill the nine bytes. The first answer carries 00000001,
    // the seventeenth 00000011. The same text is hashed and sent as nc.
    std::snprintf(count, sizeof count, "%08x", m_nonceCount);
    std::string answer = "Digest username=" + quote(user) + ", realm=" + quote(realm) + ", nonce=" + quote(nonce)
        + ", uri=" + quote(target);
    // Only with a qop offer do the count, the client nonce and "auth" enter the hash. The hashes
    // take the plain texts, while the header carries them quoted and escaped.
    if (m_qop != nullptr) {
        std::string response = md5Hex(ha1 + ":" + nonce + ":" + count + ":" + cnonce + ":auth:" + ha2);
        answer += ", cnonce=" + quote(cnonce) + ", nc=" + count + ", qop=\"auth\", response=" + quote(response);
    } else {
        answer += ", response=" + quote(md5Hex(ha1 + ":" + nonce + ":" + ha2));
    }
    if (m_opaque != nullptr)
        answer += ", opaque=" + quote(textOf(m_opaque));
    value = NString::stringWithStdString(answer);
    if (value == nullptr)
        return kNResultFail;
    ++m_nonceCount;
    return kNResultOK;
}

NHTTPBasicAuthChallenge::NHTTPBasicAuthChallenge(NHTTPProtectionSpace* space)
    : NHTTPAuthChallenge(space)
{
}

// Needs nothing from the challenge itself, so it is static. User "a" with password "b" gives
// "Basic YTpi".
int32_t NHTTPBasicAuthChallenge::response(const NHTTPCredential* credential, NSmartPtr<NString>& value)
{
    value = nullptr;
    if (credential == nullptr || credential->user() == nullptr || credential->password() == nullptr)
        return kNResultFail;
    std::string pair = textOf(credential->user()) + ":" + textOf(credential->password());
    value = NString::stringWithStdString("Basic " + textOf(NBase64EncodeBytes(pair.data(), pair.size())));
    return value != nullptr ? kNResultOK : kNResultFail;
}
