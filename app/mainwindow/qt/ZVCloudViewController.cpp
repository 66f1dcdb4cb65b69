#include "app/mainwindow/qt/ZVCloudViewController.h"

#include <QApplication>
#include <QLabel>
#include <QLibrary>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/mainwindow/qt/webview/ZVWebView.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "ui-platform/CvQtBridge.h"

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

const char* const kTag = "CloudView";
const char* const kErrorPrefix = "zvcloudpane-error:";

QString localized(const char* text, const char* comment)
{
    return QStringFromNString(NLocalizedString(text, comment));
}

NSmartPtr<NString> nText(const QString& text)
{
    return NStringFromQString(text);
}

// The web engine ends the whole process when it starts as root inside its sandbox; only a sandbox turned off by
// the environment lets it run there.
bool webEngineRefusesToStart()
{
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    return !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
                .split(QLatin1Char(' '))
                .contains(QLatin1String("--no-sandbox"));
}

// The web view module, loaded once; null where it is not installed.
ZVCreateWebViewFunction webViewFactory()
{
    static ZVCreateWebViewFunction factory = [] {
        if (webEngineRefusesToStart()) {
            NLog(kTag, nullptr, kNLogWarn,
                "no web view as root with the web engine's sandbox: the pages open in the "
                "browser.");
            return ZVCreateWebViewFunction(nullptr);
        }
        // The engine draws through the application's shared graphics context, which it makes itself only when
        // linked into the program; here it comes before the engine is loaded, and lives with the process.
        if (qt_gl_global_share_context() == nullptr) {
            auto* context = new QOpenGLContext;
            if (context->create())
                qt_gl_set_global_share_context(context);
            else
                delete context;
        }
        QStringList places { QCoreApplication::applicationDirPath()
            + QStringLiteral("/../lib/zevolan/" ZV_WEBVIEW_MODULE_NAME) };
#ifdef ZV_WEBVIEW_MODULE_BUILD_PATH
        places << QStringLiteral(ZV_WEBVIEW_MODULE_BUILD_PATH);
#endif
        for (const QString& place : places) {
            QLibrary library(place);
            if (!library.load())
                continue;
            if (auto function = reinterpret_cast<ZVCreateWebViewFunction>(library.resolve(kZVCreateWebViewSymbol))) {
                NLog(kTag, nullptr, kNLogDebug, "web view from %N.", nText(place).get());
                return function;
            }
        }
        NLog(kTag, nullptr, kNLogWarn, "no web view: the pages open in the browser.");
        return ZVCreateWebViewFunction(nullptr);
    }();
    return factory;
}

} // namespace

// The spinning indicator: twelve strokes, the leading one darkest.
class ZVCloudSpinner final : public QWidget {
public:
    explicit ZVCloudSpinner(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(32, 32);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 12;
            update();
        });
    }

    // It turns only while seen: a hidden pane would wake the program many times a second for nothing.
    void startAnimation()
    {
        m_animating = true;
        if (isVisible())
            m_timer.start();
    }
    void stopAnimation()
    {
        m_animating = false;
        m_timer.stop();
    }

protected:
    void showEvent(QShowEvent*) override
    {
        if (m_animating)
            m_timer.start();
    }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        QColor color = palette().color(QPalette::WindowText);
        for (int i = 0; i < 12; ++i) {
            color.setAlphaF(0.15 + 0.85 * double((i + 12 - m_step) % 12) / 11.0);
            painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, 8), QPointF(0, 14));
            painter.rotate(-30);
        }
    }

private:
    QTimer m_timer;
    int m_step = 0;
    bool m_animating = false;
};

ZVCloudViewController::ZVCloudViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZVCloudPane"));
    m_stack = new QStackedLayout(this);
    m_emptyView = new QWidget;
    m_stack->addWidget(m_emptyView);

    m_spinnerPage = new QWidget;
    m_spinner = new ZVCloudSpinner(m_spinnerPage);
    m_spinner->setObjectName(QStringLiteral("ZVCloudSpinner"));
    auto* spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    auto* statusPage = new QWidget;
    m_statusContainerView = new QWidget(statusPage);
    m_statusLabel = new QLabel(localized("Loading...", "[Mac] Cloud View - label"), m_statusContainerView);
    m_statusLabel->setObjectName(QStringLiteral("ZVCloudStatus"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    QFont font = m_statusLabel->font();
    font.setPixelSize(16);
    m_statusLabel->setFont(font);
    m_statusLabel->setForegroundRole(QPalette::PlaceholderText);
    m_reloadButton = new QPushButton(localized("Reload", "[Mac] Cloud View - button"), m_statusContainerView);
    m_reloadButton->setObjectName(QStringLiteral("ZVCloudReload"));
    m_reloadButton->hide();
    connect(m_reloadButton, &QPushButton::clicked, this, &ZVCloudViewController::reloadAction);
    auto* containerLayout = new QVBoxLayout(m_statusContainerView);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(8);
    containerLayout->addWidget(m_statusLabel);
    containerLayout->addWidget(m_reloadButton, 0, Qt::AlignHCenter);
    auto* statusLayout = new QVBoxLayout(statusPage);
    statusLayout->setContentsMargins(20, 0, 20, 0);
    statusLayout->addStretch();
    statusLayout->addWidget(m_statusContainerView);
    statusLayout->addStretch();
    m_stack->addWidget(statusPage);

    m_stack->setCurrentWidget(m_emptyView);

    m_policy.setHost({
        [] {
            NSmartPtr<ZVGSConnection> gateway = ZVGSConnection::shared();
            return gateway != nullptr ? gateway->sessionId() : NSmartPtr<NString>();
        },
        [](NDictionary* tokens) {
            NNotificationCenter::defaultCenter()->postNotification(NSTR("gsauthTokens"), tokens, nullptr);
        },
        nullptr,
        [](const NString* url) {
            if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
                helper->openURL(url, false);
        },
        nullptr,
    });
    m_services.sessionExpired = [] {
        if (NSmartPtr<ZVGSConnection> gateway = ZVGSConnection::shared())
            gateway->sessionExpired();
    };
    m_services.alert = [this](const QString& message, const QString& informative) {
        auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, window());
        box->setInformativeText(informative);
        box->addButton(localized("OK", "[Mac] External JS Alert - button"), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    };
    m_services.supportAddress
        = [] { return QStringFromNString(NAppSettings::stringForKey(NAppSettings::shared(), NSTR("supportURL"))); };
    m_services.machineUid = [] {
        NSmartPtr<ZVGSConnection> gateway = ZVGSConnection::shared();
        return gateway != nullptr ? QStringFromNString(gateway->machineUID()) : QString();
    };
}

ZVCloudViewController::~ZVCloudViewController() = default;

bool ZVCloudViewController::hasWebView()
{
    return webViewFactory() != nullptr;
}

const char* ZVCloudViewController::scriptErrorPrefix()
{
    return kErrorPrefix;
}

// Made on the first load: the web engine starts only for a pane that shows a page.
void ZVCloudViewController::buildWebView()
{
    ZVCreateWebViewFunction create = webViewFactory();
    if (m_webView != nullptr || create == nullptr)
        return;
    ZVWebViewHooks hooks;
    hooks.acceptNavigation = [this](const QUrl& url, bool isMainFrame, const QUrl& currentPage) {
        return acceptNavigation(
            url.toString(QUrl::FullyEncoded), isMainFrame, currentPage.toString(QUrl::FullyEncoded));
    };
    hooks.consoleMessage = [this](const QString& message) {
        if (!message.startsWith(QLatin1String(kErrorPrefix)))
            return;
        NSmartPtr<NDictionary> body
            = NJSON::objectFromString(nText(message.mid(qsizetype(std::strlen(kErrorPrefix))))).as<NDictionary>();
        if (body != nullptr)
            scriptMessage(QStringLiteral("errors"), body);
    };
    hooks.httpStatus = [this](int status) { httpResponse(status); };
    hooks.finished = [this] { navigationFinished(); };
    hooks.failed = [this](const QUrl& url, const QString& description) {
        navigationFailed(url.toString(QUrl::FullyEncoded), description);
    };
    hooks.injectedScript = QStringLiteral("window.onerror = function(error, url, line, column) {"
                                          "console.error('%1' + JSON.stringify({error: String(error), url: url || '',"
                                          " line: line || 0, column: column || 0}));};")
                               .arg(QLatin1String(kErrorPrefix));
    m_webView = create(hooks);
    m_webView->widget()->setObjectName(QStringLiteral("ZVCloudWebView"));
    m_stack->addWidget(m_webView->widget());
}

void ZVCloudViewController::setServices(Services services)
{
    if (services.sessionExpired)
        m_services.sessionExpired = std::move(services.sessionExpired);
    if (services.alert)
        m_services.alert = std::move(services.alert);
    if (services.supportAddress)
        m_services.supportAddress = std::move(services.supportAddress);
    if (services.machineUid)
        m_services.machineUid = std::move(services.machineUid);
}

void ZVCloudViewController::setFace(Face face, QWidget* view)
{
    if (face != Face::spinner)
        m_spinner->stopAnimation();
    m_stack->setCurrentWidget(view);
    m_face = face;
    if (m_faceObserver)
        m_faceObserver(face, face == Face::status ? m_statusLabel->text() : QString());
}

void ZVCloudViewController::showSpinner()
{
    m_spinner->startAnimation();
    setFace(Face::spinner, m_spinnerPage);
}

void ZVCloudViewController::showStatusString(const QString& text)
{
    m_statusLabel->setText(text);
    setFace(Face::status, m_statusContainerView->parentWidget());
}

void ZVCloudViewController::showWebView()
{
    if (m_webView != nullptr)
        setFace(Face::web, m_webView->widget());
}

QString ZVCloudViewController::statusText() const
{
    return m_statusLabel->text();
}

void ZVCloudViewController::startWebView(const NString* url)
{
    NLog(kTag, this, kNLogDebug, "starting with url: [%N].", ZVCloudPanePolicy::redacted(url).get());
    m_url = QStringFromNString(url);
    m_policy.setStartURL(url);
    m_policy.cancelLogin();
    load(m_url);
}

void ZVCloudViewController::startLogin(const NString* url)
{
    startWebView(url);
    m_policy.beginLogin(url);
}

void ZVCloudViewController::reloadAction()
{
    NSmartPtr<NString> url = webViewURL();
    NLog(kTag, this, kNLogDebug, "reload, url: %N.", ZVCloudPanePolicy::redacted(url).get());
    load(QStringFromNString(url));
}

void ZVCloudViewController::load(const QString& url)
{
    showSpinner();
    m_gotJSError = false;
    m_got401Error = false;
    buildWebView();
    if (m_webView != nullptr) {
        m_webView->load(QUrl(url));
        return;
    }
    // No web view here: the page opens in the browser, the pane names it.
    const QUrl address(url);
    if (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https")) {
        if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
            helper->openURL(nText(url), false);
    }
    showStatusString(address.toString(QUrl::RemoveQuery | QUrl::RemoveFragment));
}

NSmartPtr<NString> ZVCloudViewController::webViewURL() const
{
    const QUrl current = m_webView != nullptr ? m_webView->url() : QUrl();
    if (!current.isEmpty())
        return nText(current.toString(QUrl::FullyEncoded));
    return m_url.isEmpty() ? nullptr : nText(m_url);
}

bool ZVCloudViewController::acceptNavigation(const QString& url, bool isMainFrame, const QString& currentPage)
{
    (void)isMainFrame;
    const bool allowed
        = m_policy.decideNavigation(nText(url), nText(currentPage)) == ZVCloudPanePolicy::Decision::allow;
    // The engine hands addresses of schemes it does not load itself to the desktop, and so to this program's own
    // URL handling: pages may not start connections that way.
    static const QStringList kLoadedSchemes { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("about"),
        QStringLiteral("data"), QStringLiteral("blob") };
    if (allowed && !kLoadedSchemes.contains(QUrl(url).scheme())) {
        NLog(kTag, this, kNLogWarn, "not handing %N to the desktop.", ZVCloudPanePolicy::redacted(nText(url)).get());
        return false;
    }
    return allowed;
}

void ZVCloudViewController::httpResponse(int status)
{
    NLog(kTag, this, kNLogDebug, "got HTTP response with code: %d.", status);
    if (status != 401)
        return;
    NLog(kTag, this, kNLogDebug, "error 401, session expired or invalid.");
    m_got401Error = true;
    showSpinner();
    if (m_services.sessionExpired)
        m_services.sessionExpired();
}

void ZVCloudViewController::navigationFinished()
{
    NLog(kTag, this, kNLogDebug, "navigation finished.");
    if (!m_gotJSError && !m_got401Error)
        showWebView();
    if (m_navigationObserver)
        m_navigationObserver("finished");
}

void ZVCloudViewController::navigationFailed(const QString& failingURL, const QString& description)
{
    if (ZVCloudPanePolicy::isOwnCancellation(nText(failingURL)) || m_got401Error) {
        NLog(kTag, this, kNLogDebug, "ignoring webview error (gsauth/redirect/401).");
        if (m_navigationObserver)
            m_navigationObserver("failure-ignored");
        return;
    }
    // The description may quote the address.
    QString logged = description;
    logged.replace(failingURL, QStringFromNString(ZVCloudPanePolicy::redacted(nText(failingURL))));
    NLog(kTag, this, kNLogWarn, "webview error: %N", nText(logged).get());
    showStatusString(description);
    if (m_navigationObserver)
        m_navigationObserver("failed");
}

void ZVCloudViewController::scriptMessage(const QString& name, const NDictionary* body)
{
    NSmartPtr<NDictionary> logged = ZVCloudPanePolicy::redactedBody(body);
    NSmartPtr<NMutableString> json;
    if (logged == nullptr || NJSON::serialize(logged, json).failed())
        json = nullptr;
    NLog(kTag, this, kNLogInfo, "JS: %N: %N", nText(name).get(), json.get());
    if (name != QLatin1String("errors") || body == nullptr)
        return;
    const QString error = QStringFromNString(body->objectForKeyAs<NString>(NSTR("error")));
    showStatusString(
        localized("JavaScript error: %@", "[Mac] Cloud View - label; error text").replace(QLatin1String("%@"), error));
    m_gotJSError = true;
    if (m_webView != nullptr)
        m_webView->stop();
    if (error != QLatin1String("Script error."))
        return;
    NLog(kTag, this, kNLogInfo, "external JS error.");
    const QString support = m_services.supportAddress ? m_services.supportAddress() : QString();
    const QString machine = m_services.machineUid ? m_services.machineUid() : QString();
    QString informative = localized(
        "Contact the Support team at %@\nUID: %@.", "[Mac] External JS Alert - message; support email, machine uid");
    qsizetype at = 0;
    for (const QString& value : { support, machine }) {
        at = informative.indexOf(QLatin1String("%@"), at);
        if (at < 0)
            break;
        informative.replace(at, 2, value);
        at += value.size();
    }
    if (m_services.alert)
        m_services.alert(localized("External JS error", "[Mac] External JS Alert - title"), informative);
}
