// Desktop notifications of chat messages through the freedesktop notification service, and the unread
// count for launchers that show one (com.canonical.Unity.LauncherEntry), both on the session bus.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "features/chat/ZVChatWindowController.h"

class ZVChatNotifierQt final : public QObject {
    Q_OBJECT
public:
    // The desktop entry whose launcher shows the count.
    static constexpr const char* kApplicationURI = "application://zevolan.desktop";

    explicit ZVChatNotifierQt(QObject* parent = nullptr);
    ~ZVChatNotifierQt() override;

    // A newer notification of a dialog replaces its older one.
    void post(const ZVChatNotification& notification);
    // Closes every notification this program has on screen.
    void closeAll();
    // "" hides the count.
    void setLauncherCount(const std::string& label);

    // Called with the dialog's chat uid (null without one) when a notification's action was invoked.
    std::function<void(const NString* dialogUID, int reason)> onActivated;

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    bool serverTakesMarkup();

    QHash<uint, QString> m_dialogByID;
    QHash<QString, uint> m_idByDialog;
    // Dialogs whose Notify has no id back yet, with the newest notification that waits to replace it.
    QHash<QString, std::optional<ZVChatNotification>> m_inFlight;
    std::optional<bool> m_markup;
};
