#include "app/mainwindow/ZVCloudPanePolicy.h"

#include <algorithm>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NNotificationCenter.h"

namespace {

const char* const kTag = "CloudView";

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

// The host of a parsed URL in lower case; empty when it has none.
std::string hostOf(const NURL* url)
{
    return url != nullptr ? lowered(textOf(url->host())) : std::string();
}

NSmartPtr<NURL> parsed(const NString* url)
{
    return url != nullptr ? NURL::URLWithString(url) : nullptr;
}

bool isWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

} // namespace

ZVCloudPanePolicy::ZVCloudPanePolicy()
{
    m_host.postTokens = [](NDictionary* tokens) {
        NNotificationCenter::defaultCenter()->postNotification(NSTR("gsauthTokens"), tokens, nullptr);
    };
}

void ZVCloudPanePolicy::setStartURL(const NString* url)
{
    m_startHost = hostOf(parsed(url));
}

void ZVCloudPanePolicy::beginLogin(const NString* loginURL)
{
    m_loginOrigin = originOf(loginURL);
    m_loginPending = !m_loginOrigin.empty();
}

void ZVCloudPanePolicy::cancelLogin()
{
    m_loginPending = false;
    m_loginOrigin.clear();
}

ZVCloudPanePolicy::Decision ZVCloudPanePolicy::decideNavigation(const NString* url, const NString* currentPage)
{
    NLog(kTag, this, kNLogDebug, "navigating to %N.", redacted(url).get());
    const std::string host = hostOf(parsed(url));
    if (host == "gsauth")
        return handleTokens(url, currentPage);
    if (host == "redirect")
        return handleRedirect(url);
    return Decision::allow;
}

ZVCloudPanePolicy::Decision ZVCloudPanePolicy::handleTokens(const NString* url, const NString* currentPage)
{
    if (parsed(url) == nullptr) {
        NLog(kTag, this, kNLogDebug, "error handling gsauth URL: %N.", redacted(url).get());
        return Decision::allow;
    }
    // The tokens open the account: only the login the program started, and only its own pages, hand them over.
    const std::string origin = originOf(currentPage);
    if (!m_loginPending || origin != m_loginOrigin) {
        NLog(kTag, this, kNLogWarn, "login tokens without a pending login from its page (%s), refused.",
            origin.empty() ? "no page" : origin.c_str());
        if (m_host.tokensRefused)
            m_host.tokensRefused();
        return Decision::cancel;
    }
    m_loginPending = false;
    NSmartPtr<NDictionary> tokens = fragmentParameters(url);
    if (m_host.postTokens)
        m_host.postTokens(tokens);
    return Decision::cancel;
}

ZVCloudPanePolicy::Decision ZVCloudPanePolicy::handleRedirect(const NString* url)
{
    NSmartPtr<NURL> parsedURL = parsed(url);
    if (parsedURL == nullptr) {
        NLog(kTag, this, kNLogDebug, "error handling redirect URL: %N.", redacted(url).get());
        return Decision::allow;
    }
    NSmartPtr<NMutableDictionary> parameters = parsedURL->parameters();
    if (parameters == nullptr) {
        NLog(kTag, this, kNLogWarn, "no redirect params.");
        NLog(kTag, this, kNLogDebug, "error handling redirect URL: %N.", redacted(url).get());
        return Decision::allow;
    }
    NSmartPtr<NString> target = parameters->objectForKeyAs<NString>(NSTR("url"));
    if (target == nullptr) {
        NLog(kTag, this, kNLogWarn, "no redirect url.");
        return Decision::cancel;
    }
    NSmartPtr<NString> address = redirectTarget(target);
    if (address == nullptr) {
        NLog(
            kTag, this, kNLogWarn, "redirect to a page that is not http or https refused: %N.", redacted(target).get());
        if (m_host.refusedTarget)
            m_host.refusedTarget(target);
        return Decision::cancel;
    }
    if (m_host.openInBrowser)
        m_host.openInBrowser(address);
    return Decision::cancel;
}

bool ZVCloudPanePolicy::attachesSession(const NString* target) const
{
    NSmartPtr<NURL> url = parsed(target);
    if (url == nullptr || lowered(textOf(url->scheme())) != "https")
        return false;
    const std::string host = hostOf(url);
    if (m_cloudWebHosts.empty())
        return !m_startHost.empty() && host == m_startHost;
    return std::any_of(m_cloudWebHosts.begin(), m_cloudWebHosts.end(),
        [&host](const std::string& known) { return lowered(known) == host; });
}

NSmartPtr<NString> ZVCloudPanePolicy::redirectTarget(const NString* target) const
{
    NSmartPtr<NURL> url = parsed(target);
    if (url == nullptr || !isWebScheme(lowered(textOf(url->scheme()))))
        return nullptr;
    std::string query;
    NSmartPtr<NString> session = m_host.sessionId ? m_host.sessionId() : nullptr;
    if (session != nullptr && session->length() > 0 && attachesSession(target)) {
        NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
        parameters->setObject(session, NSTR("sessionid"));
        query = textOf(NURL::queryStringFromParameters(parameters));
    }
    // The query goes before any fragment, joined to a query the target already has.
    std::string text = target->stdString();
    const size_t hash = text.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : text.substr(hash);
    text.resize(std::min(hash, text.size()));
    if (text.find('?') == std::string::npos)
        text += "?" + query;
    else if (!query.empty())
        text += (text.back() == '?' || text.back() == '&' ? "" : "&") + query;
    return NString::stringWithStdString(text + fragment);
}

bool ZVCloudPanePolicy::isOwnCancellation(const NString* failingURL)
{
    const std::string host = hostOf(parsed(failingURL));
    return host == "gsauth" || host == "redirect";
}

NSmartPtr<NString> ZVCloudPanePolicy::redacted(const NString* url)
{
    if (url == nullptr)
        return NSTR("(null)");
    std::string text = url->stdString();
    const size_t hash = text.find('#');
    if (hash != std::string::npos)
        text = text.substr(0, hash + 1) + "<redacted>";
    // Every "sessionid" parameter after the query's start, also one inside another parameter's value.
    const std::string lower = lowered(text);
    const size_t query = lower.find('?');
    std::string out;
    size_t copied = 0;
    for (size_t at = query == std::string::npos ? std::string::npos : lower.find("sessionid=", query);
         at != std::string::npos; at = lower.find("sessionid=", at + 10)) {
        if (lower[at - 1] != '?' && lower[at - 1] != '&')
            continue;
        const size_t value = at + 10;
        size_t end = lower.find_first_of("&#", value);
        if (end == std::string::npos)
            end = lower.size();
        out += text.substr(copied, value - copied) + "<redacted>";
        copied = end;
        at = end > 10 ? end - 10 : end;
    }
    out += text.substr(copied);
    // The client id is the device's identifier.
    return NString::stringWithStdString(NLogShortQueryValues(out, { "client_id" }));
}

NSmartPtr<NDictionary> ZVCloudPanePolicy::redactedBody(const NDictionary* body)
{
    if (body == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> copy = NMutableDictionary::dictionary();
    copy->addEntriesFromDictionary(body);
    if (NSmartPtr<NString> url = body->objectForKeyAs<NString>(NSTR("url")))
        copy->setObject(redacted(url), NSTR("url"));
    return copy;
}

std::string ZVCloudPanePolicy::originOf(const NString* url)
{
    NSmartPtr<NURL> parsedURL = parsed(url);
    if (parsedURL == nullptr || parsedURL->host() == nullptr)
        return std::string();
    std::string origin = lowered(textOf(parsedURL->scheme())) + "://" + hostOf(parsedURL);
    NSmartPtr<NNumber> port = parsedURL->port();
    NSmartPtr<NNumber> defaultPort = NURL::defaultPortForScheme(parsedURL->scheme());
    if (port != nullptr && (defaultPort == nullptr || port->intValue() != defaultPort->intValue()))
        origin.append(":").append(std::to_string(port->intValue()));
    return origin;
}

NSmartPtr<NDictionary> ZVCloudPanePolicy::fragmentParameters(const NString* url)
{
    NSmartPtr<NURL> parsedURL = parsed(url);
    NSmartPtr<NString> fragment = parsedURL != nullptr ? parsedURL->fragment() : nullptr;
    if (fragment == nullptr)
        return NMutableDictionary::dictionary();
    return NURL::parseParameters(fragment);
}
