// "WWW-Authenticate" values from servers: every challenge read has a token for its scheme and names in
// lower case; the chosen one answers without trouble, and the user name in a Digest answer reads back
// unchanged through the same parser, whatever the server's parameters held.
#include <string>

#include "CvShared/core/NArray.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPAuthChallenge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto value = NString::stringWithBytes(data, size, kNStringEncodingUTF8);
    if (value == nullptr)
        return 0;
    for (const NHTTPChallengeText& challenge : NHTTPAuthChallenge::parseChallenges(value)) {
        ZV_FUZZ_CHECK(challenge.scheme != nullptr && challenge.scheme->length() > 0);
        NSmartPtr<NMutableArray> names = challenge.parameters->allKeys();
        for (uint64_t i = 0; i < names->count(); ++i) {
            auto* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
            ZV_FUZZ_CHECK(name != nullptr && name->isEqual(name->lowercaseString()));
        }
    }
    NHTTPChallengeText chosen;
    if (!NHTTPAuthChallenge::chooseChallenge(NArray::arrayWithSingleObject(value), chosen))
        return 0;
    static NSmartPtr<NHTTPCredential> credential
        = NHTTPCredential::credentialWithUser(NSTR("us\"er\\"), NSTR("password"));
    auto space = nMake<NHTTPProtectionSpace>(NSTR("h"), 80, NSTR("http"), NSTR("/"), NSTR("httpdigest"));
    NSmartPtr<NMutableDictionary> p = chosen.parameters;
    auto challenge = nMake<NHTTPDigestAuthChallenge>(space, p->objectForKeyAs<NString>(NSTR("realm")),
        p->objectForKeyAs<NString>(NSTR("qop")), p->objectForKeyAs<NString>(NSTR("nonce")),
        p->objectForKeyAs<NString>(NSTR("algorithm")), p->objectForKeyAs<NString>(NSTR("opaque")));
    NSmartPtr<NString> answer;
    if (challenge->response(NSTR("GET"), NSTR("/"), credential, answer) == 0) {
        NSmartPtr<NMutableDictionary> readBack = NHTTPAuthChallenge::parseChallengeParameters(answer);
        NSmartPtr<NString> user = readBack->objectForKeyAs<NString>(NSTR("username"));
        ZV_FUZZ_CHECK(user != nullptr && user->isEqual(credential->user()));
    }
    return 0;
}
