// The application's delegate: finishes the start-up, takes URLs and files from the desktop and from later starts,
// answers a click on the launcher, and runs the termination protocol that keeps the process alive until every
// connection has gone and the class registry holds no deferred release.
#pragma once

#include <QObject>
#include <QStringList>

#include "CvShared/core/NDictionary.h"

class ZVApplicationDelegate final : public QObject {
    Q_OBJECT
public:
    enum TerminateReply { kTerminateNow = 0, kTerminateCancel = 1, kTerminateLater = 2 };
    static constexpr int kDeferralMs = 500;
    // How long a web login the program started waits for its tokens.
    static constexpr double kWebLoginSeconds = 300;

    explicit ZVApplicationDelegate(QObject* parent = nullptr);
    ~ZVApplicationDelegate() override;
    // The delegate of the running application; null outside its life.
    static ZVApplicationDelegate* current();

    void willFinishLaunching();
    // Starts the application controller at once, or puts up the master password window and starts it once the
    // password was typed or the gate reset.
    void didFinishLaunching();
    bool isControllerStarted() const { return m_controllerStarted; }

    void getURL(const QString& url);
    void openFiles(const QStringList& paths);
    // The launcher was activated again; false means nothing more is to be done.
    bool shouldHandleReopen(bool hasVisibleWindows);
    // A later start's arguments: none is a launcher click, "--show-list" shows the computer list, an existing file
    // is opened, anything else is taken as a URL.
    void handOver(const QStringList& arguments);

    // Asks the open sessions and, when they agree, shuts the core down. The process ends when the reply is
    // kTerminateNow or, after kTerminateLater, once finallyQuit finds no deferred release.
    TerminateReply shouldTerminate();
    void requestQuit();

    bool isInitialized() const { return m_isInitialized; }
    bool isQuitting() const { return m_isQuitting; }
    // The quit ran to its end; when that happened inside a start-up alert's loop, the main loop must not start.
    bool hasQuit() const { return m_hasQuit; }

    // The cloud login tokens count only while a web login started by the program waits for them: from the login
    // page shown until it signed in, was left or the user logged out (endWebLogin).
    static void beginWebLogin();
    static void endWebLogin();
    static bool takesWebLoginTokens();
    // Whether the text is the cloud login's hand-over, an address whose host is "gsauth" (any scheme).
    static bool isLoginAddress(const QString& text);
    // The fragment's pairs ("+" a space, values unescaped).
    static NSmartPtr<NDictionary> fragmentParameters(const QString& url);

signals:
    // The application controller has started: the program's own parts may follow.
    void controllerStarted();
    // The quit is decided: the sessions agreed and the core shuts down; a later start must not hand over to this one.
    void quitting();
    void quitNow();
    void terminationCancelled();

private:
    void startController();
    // The computer list, or the master password window while the gate is closed.
    void showServerList();
    void finallyQuit();
    void finishQuit();

    bool m_isInitialized = false;
    bool m_isQuitting = false;
    bool m_hasQuit = false;
    bool m_controllerStarted = false;
    bool m_waitsForGate = false;
};
