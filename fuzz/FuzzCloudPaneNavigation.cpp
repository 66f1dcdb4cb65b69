// A web page's navigations in the cloud pane: three lines (the session id, the page shown, the address navigated
// to). Whatever they hold, only http and https targets open in the browser, the session id goes only to https pages
// of the cloud host, tokens are taken only from the login page's origin, and the logged form of every address keeps
// neither a fragment nor the session id.
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "app/mainwindow/ZVCloudPanePolicy.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string line(const std::string& text, size_t& at)
{
    const size_t end = text.find('\n', at);
    std::string out = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return out;
}

std::string lowered(std::string value)
{
    for (char& c : value)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return value;
}

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithBytes(value.data(), value.size(), kNStringEncodingUTF8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    const std::string session = line(input, at);
    NSmartPtr<NString> page = text(line(input, at));
    NSmartPtr<NString> url = text(line(input, at));
    if (url == nullptr)
        return 0;
    NSmartPtr<NMutableDictionary> sessionParameter = NMutableDictionary::dictionary();
    sessionParameter->setObject(NString::stringWithStdString(session), NSTR("sessionid"));
    const std::string escaped = NURL::queryStringFromParameters(sessionParameter)->stdString();
    ZVCloudPanePolicy policy;
    bool posted = false;
    policy.setHost({
        [&session] { return NString::stringWithStdString(session); },
        [&posted](NDictionary* tokens) {
            ZV_FUZZ_CHECK(tokens != nullptr);
            posted = true;
        },
        nullptr,
        [&](const NString* target) {
            NSmartPtr<NURL> parsed = NURL::URLWithString(target);
            ZV_FUZZ_CHECK(parsed != nullptr);
            const std::string scheme = lowered(parsed->scheme()->stdString());
            ZV_FUZZ_CHECK(scheme == "http" || scheme == "https");
            // The session goes only to the cloud host's https pages, unless the page put it there itself.
            const bool cloudPage = scheme == "https" && parsed->host() != nullptr
                && lowered(parsed->host()->stdString()) == "hub.cloud.test";
            if (session.size() >= 8 && !cloudPage)
                ZV_FUZZ_CHECK(target->stdString().find(escaped) == std::string::npos
                    || url->stdString().find(escaped) != std::string::npos);
        },
        nullptr,
    });
    policy.setStartURL(NSTR("https://hub.cloud.test/start"));
    policy.beginLogin(NSTR("https://login.cloud.test/sign-in"));
    (void)policy.decideNavigation(url, page);
    if (posted)
        ZV_FUZZ_CHECK(ZVCloudPanePolicy::originOf(page) == "https://login.cloud.test");

    const std::string logged = ZVCloudPanePolicy::redacted(url)->stdString();
    const size_t hash = logged.find('#');
    ZV_FUZZ_CHECK(hash == std::string::npos || logged.substr(hash) == "#<redacted>");
    for (size_t found = logged.find("sessionid="); found != std::string::npos;
         found = logged.find("sessionid=", found + 1)) {
        const bool first = found > 0 && (logged[found - 1] == '?' || logged[found - 1] == '&');
        if (first && logged.find('?') < found)
            ZV_FUZZ_CHECK(logged.compare(found + 10, 10, "<redacted>") == 0);
    }
    return 0;
}
