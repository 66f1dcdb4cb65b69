// What the cloud pane lets its web pages do, without the toolkit: which navigations load, which are the login
// page's hand-over of tokens ("gsauth") and which ask for a page in the user's browser ("redirect"); which load
// failures are the pane's own cancellations; and how addresses look in log lines. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"

class ZVCloudPanePolicy {
public:
    enum class Decision { allow, cancel };

    // What the policy asks of the program; each may be left empty.
    struct Host {
        // The gateway session's id; null or empty without a session.
        std::function<NSmartPtr<NString>()> sessionId;
        // The login's tokens; by default the process-wide notification "gsauthTokens" with them as its object.
        std::function<void(NDictionary* tokens)> postTokens;
        // Token hand-overs not taken (no login pending, or from a page of another origin).
        std::function<void()> tokensRefused;
        std::function<void(const NString* url)> openInBrowser;
        // Redirect targets not opened (not http or https).
        std::function<void(const NString* url)> refusedTarget;
    };

    ZVCloudPanePolicy();

    void setHost(Host host) { m_host = std::move(host); }

    // The page the pane was started with; its host is the cloud web host unless hosts are set.
    void setStartURL(const NString* url);
    // The hosts whose https pages get the session id; empty means the start page's host.
    void setCloudWebHosts(std::vector<std::string> hosts) { m_cloudWebHosts = std::move(hosts); }
    // A login page started by the program: tokens are taken once, and only from a page of its origin.
    void beginLogin(const NString* loginURL);
    void cancelLogin();
    bool isLoginPending() const { return m_loginPending; }

    // A navigation of the web view to url, asked for while the page at currentPage is shown (null or empty for
    // the first load).
    Decision decideNavigation(const NString* url, const NString* currentPage);

    // The browser's address for a redirect's "url" value: the session id joined to the query of an https page of
    // a cloud web host. Null for a target that is not http or https.
    NSmartPtr<NString> redirectTarget(const NString* target) const;
    bool attachesSession(const NString* target) const;

    // A failed load the pane caused itself (its cancelled hand-overs) or that follows a 401: not shown.
    static bool isOwnCancellation(const NString* failingURL);

    // The address as log lines show it: the fragment and the value of "sessionid" become "<redacted>".
    static NSmartPtr<NString> redacted(const NString* url);
    // The "url" value of a script error's body redacted the same way; other values kept.
    static NSmartPtr<NDictionary> redactedBody(const NDictionary* body);

    // "scheme://host[:port]" in lower case; empty for text that is no URL.
    static std::string originOf(const NString* url);
    // The fragment's pairs ("+" a space, values unescaped); empty without a fragment.
    static NSmartPtr<NDictionary> fragmentParameters(const NString* url);

private:
    Decision handleTokens(const NString* url, const NString* currentPage);
    Decision handleRedirect(const NString* url);

    Host m_host;
    std::string m_startHost;
    std::vector<std::string> m_cloudWebHosts;
    bool m_loginPending = false;
    std::string m_loginOrigin;
};
