// The web view on Qt WebEngine.
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/mainwindow/qt/webview/ZVWebView.h"

namespace {

// Passes the page's navigation requests and console output to the hooks. QWebEnginePage offers
// both only as virtual methods, hence the subclass.
class ZVWebEnginePage final : public QWebEnginePage {
public:
    ZVWebEnginePage(const ZVWebViewHooks& hooks, QObject* parent)
        : QWebEnginePage(parent)
        , m_hooks(hooks)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Without a hook every navigation is allowed. url() is still the page being left at this
        // point, which lets the hook judge where a request comes from.
        return !m_hooks.acceptNavigation || m_hooks.acceptNavigation(url, isMainFrame, this->url());
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (m_hooks.consoleMessage)
            m_hooks.consoleMessage(message);
    }

private:
    ZVWebViewHooks m_hooks;
};

// Joins the engine's view to the plain interface. It is a QObject so that it can be a child of the
// widget it creates and receive the page's signals.
class ZVWebEngineView final : public QObject, public ZVWebView {
public:
    explicit ZVWebEngineView(const ZVWebViewHooks& hooks)
        : m_hooks(hooks)
        , m_view(new QWebEngineView)
    {
        // The widget owns this object, not the reverse: whoever deletes the widget ends both.
        // Deleting the view from here as well would destroy it twice.
        setParent(m_view);
        auto* page = new ZVWebEnginePage(m_hooks, m_view);
        // The page draws over the pane's background.
        page->setBackgroundColor(Qt::transparent);
        // Navigations to the program's own schemes (the login's hand-over, the redirects) reach the policy only so;
        // what the policy lets through would go to the desktop.
        page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
        if (!m_hooks.injectedScript.isEmpty()) {
            QWebEngineScript script;
            script.setName(QStringLiteral("errors"));
            script.setSourceCode(m_hooks.injectedScript);
            script.setInjectionPoint(QWebEngineScript::DocumentCreation);
            // The main world is the one the page's own scripts run in, so the injected code shares
            // their globals. It is inserted before any load, because document creation is the only
            // moment it runs.
            script.setWorldId(QWebEngineScript::MainWorld);
            script.setRunsOnSubFrames(false);
            page->scripts().insert(script);
        }
        m_view->setPage(page);
        connect(page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    }

    QWidget* widget() override { return m_view; }
    void load(const QUrl& url) override { m_view->load(url); }
    QUrl url() const override { return m_view->url(); }
    void stop() override { m_view->stop(); }

private:
    void loadingChanged(const QWebEngineLoadingInfo& info)
    {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        // The status is reported before finished(), so the receiver already knows it when the page
        // counts as shown. A 404 that fails in the HTTP domain gives httpStatus(404) and then
        // finished(); a failed name lookup gives only failed().
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && m_hooks.httpStatus)
            m_hooks.httpStatus(info.errorCode());
        // An HTTP error status with a page of its own is shown like any page.
        const bool shown = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
            || (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                && info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
        if (shown) {
            if (m_hooks.finished)
                m_hooks.finished();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && m_hooks.failed) {
            // A load that was stopped is neither shown nor failed, so it reaches neither hook.
            m_hooks.failed(info.url(), info.errorString());
        }
    }

    ZVWebViewHooks m_hooks;
    QWebEngineView* m_view;
};

} // namespace

// C linkage keeps the name unmangled and default visibility exports it, so it can be looked up by
// the name in kZVCreateWebViewSymbol; the two must stay equal. The caller cannot delete the result
// through the interface, whose destructor is protected, and disposes of it by deleting its widget.
extern "C" __attribute__((visibility("default"))) ZVWebView* ZVCreateWebView(const ZVWebViewHooks& hooks)
{
    return new ZVWebEngineView(hooks);
}
