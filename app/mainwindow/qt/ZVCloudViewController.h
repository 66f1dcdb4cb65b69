// The cloud pane: the cloud account's web pages inside the program (the login page, the start page, a computer's
// hub page) with three exclusive faces: a spinner, a status text with a hidden Reload button, and the web view.
// It takes the login page's tokens instead of loading the "gsauth" address, opens "redirect" targets in the
// browser, hands a 401 to the gateway session and shows script errors. Without Qt WebEngine the pages open in the
// browser and the pane shows their address. The web view comes from a module loaded on the first page. Main thread
// only.
#pragma once

#include <QWidget>
#include <functional>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "app/mainwindow/ZVCloudPanePolicy.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class ZVWebView;
class ZVCloudSpinner;

class ZVCloudViewController final : public QWidget {
    Q_OBJECT
public:
    enum class Face { empty, spinner, status, web };

    // What the pane asks of the program beyond its policy; each has a default that reaches the real services.
    struct Services {
        std::function<void()> sessionExpired;
        // Message and informative text of an alert with the one button "OK".
        std::function<void(const QString& message, const QString& informative)> alert;
        std::function<QString()> supportAddress;
        std::function<QString()> machineUid;
    };

    explicit ZVCloudViewController(QWidget* parent = nullptr);
    ~ZVCloudViewController() override;

    static bool hasWebView();

    void setServices(Services services);
    ZVCloudPanePolicy& policy() { return m_policy; }

    void showSpinner();
    void showStatusString(const QString& text);
    void showWebView();
    void startWebView(const NString* url);
    // The login page: the tokens it hands over are taken once.
    void startLogin(const NString* url);
    void reloadAction();
    NSmartPtr<NString> webViewURL() const;

    Face face() const { return m_face; }
    QString statusText() const;
    bool gotJSError() const { return m_gotJSError; }
    bool got401Error() const { return m_got401Error; }
    // Told of every face shown.
    void setFaceObserver(std::function<void(Face, const QString& status)> observer) { m_faceObserver = observer; }
    // Told "finished", "failed" or "failure-ignored" after each navigation's end.
    void setNavigationObserver(std::function<void(const char* outcome)> observer) { m_navigationObserver = observer; }

    // The web view's reports, also reachable by tests.
    bool acceptNavigation(const QString& url, bool isMainFrame, const QString& currentPage);
    void httpResponse(int status);
    void navigationFinished();
    void navigationFailed(const QString& failingURL, const QString& description);
    void scriptMessage(const QString& name, const NDictionary* body);

    // The console prefix of the injected error handler's reports.
    static const char* scriptErrorPrefix();

private:
    void setFace(Face face, QWidget* view);
    void load(const QString& url);
    void buildWebView();

    ZVCloudPanePolicy m_policy;
    Services m_services;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_emptyView = nullptr;
    QWidget* m_spinnerPage = nullptr;
    ZVCloudSpinner* m_spinner = nullptr;
    QWidget* m_statusContainerView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_reloadButton = nullptr;
    ZVWebView* m_webView = nullptr;
    QString m_url;
    bool m_gotJSError = false;
    bool m_got401Error = false;
    Face m_face = Face::empty;
    std::function<void(Face, const QString&)> m_faceObserver;
    std::function<void(const char*)> m_navigationObserver;
};
