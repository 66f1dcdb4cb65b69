// The web view of the cloud pane as a module of its own, loaded on the first page: linked into the program, the web
// engine would start its graphics context in every process at start-up. The interface holds Qt types only, so the
// module carries none of the program's own objects.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

class ZVWebView {
public:
    // Destroyed with its widget.
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    virtual void stop() = 0;

protected:
    virtual ~ZVWebView() = default;
};

struct ZVWebViewHooks {
    // Every navigation; false cancels it.
    std::function<bool(const QUrl& url, bool isMainFrame, const QUrl& currentPage)> acceptNavigation;
    // The page's console messages.
    std::function<void(const QString& message)> consoleMessage;
    // The main frame's HTTP status, when it has one.
    std::function<void(int status)> httpStatus;
    std::function<void()> finished;
    std::function<void(const QUrl& url, const QString& description)> failed;
    // Run at document creation in the main frame only.
    QString injectedScript;
};

using ZVCreateWebViewFunction = ZVWebView* (*)(const ZVWebViewHooks& hooks);
inline constexpr const char* kZVCreateWebViewSymbol = "ZVCreateWebView";
