/*
 * Sends chat notifications to the desktop's notification service over the session bus and follows
 * them by the ids the service returns. post() sends Notify without waiting; the id in the reply
 * goes into two hashes, one from id to dialog and one back, and the service's signals are looked
 * up there. While a reply is outstanding, m_inFlight holds the dialog's key, and the latest
 * notification posted meanwhile goes out once the reply is in.
 */
#include "features/chat/qt/ZVChatNotifierQt.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

#include "CvShared/core/NLogger.h"
#include "ui-platform/CvQtBridge.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr const char* kTag = "ChatWindow";
// Ids of dialogs without one, so that they never replace each other.
const QString kNoDialog;

} // namespace

ZVChatNotifierQt::ZVChatNotifierQt(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // These signals can arrive for other programs' notifications, so both slots drop ids that
    // m_dialogByID does not hold. SLOT() is matched as text at run time, so a change of a slot's
    // parameters has to be repeated here.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(
        kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
}

ZVChatNotifierQt::~ZVChatNotifierQt() = default;

// A server that takes markup would read tags in another user's text: the text is escaped for it.
bool ZVChatNotifierQt::serverTakesMarkup()
{
    if (m_markup)
        return *m_markup;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    QDBusReply<QStringList> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    // No valid answer within 2000 ms counts as markup support, so the text gets escaped. The
    // result is kept either way, so the blocking call is made once.
    m_markup = !reply.isValid() || reply.value().contains(QStringLiteral("body-markup"));
    return *m_markup;
}

void ZVChatNotifierQt::post(const ZVChatNotification& notification)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        NLog(kTag, nullptr, kNLogDebug, "no session bus for the notification.");
        return;
    }
    const QString dialog = notification.dialogUID != nullptr ? QStringFromNString(notification.dialogUID) : kNoDialog;
    // The newer notification of a dialog replaces the older one by its id, so it waits for that id.
    if (!dialog.isEmpty() && m_inFlight.contains(dialog)) {
        // Each further post overwrites the waiting one. With A sent and B, then C posted before
        // the reply, the reply's id 7 is followed by one Notify for C that replaces 7; B is not
        // sent.
        m_inFlight[dialog] = notification;
        return;
    }
    if (!dialog.isEmpty())
        m_inFlight.insert(dialog, std::nullopt);
    // 0 asks the service for a new notification instead of a replacement.
    const uint replaces = notification.dialogUID != nullptr ? m_idByDialog.value(dialog, 0) : 0;
    QString body = QStringFromNString(notification.text);
    if (serverTakesMarkup())
        body = body.toHtmlEscaped();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zevolan"));
    // Actions go as pairs of key and label, and the key "default" comes back through
    // ActionInvoked. The timeout of -1 leaves the display time to the service.
    call << QStringFromNString(notification.title) << replaces << QString() << QStringFromNString(notification.subtitle)
         << body << QStringList { QStringLiteral("default"), QStringFromNString(notification.actionTitle) } << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, dialog](QDBusPendingCallWatcher* done) {
        QDBusPendingReply<uint> reply = *done;
        done->deleteLater();
        if (reply.isError()) {
            NLog(kTag, nullptr, kNLogDebug, "Notify failed: %s.", reply.error().message().toUtf8().constData());
        } else {
            const uint id = reply.value();
            // Stored for a notification without a dialog too, since closeAll() and actionInvoked()
            // start from the id.
            m_dialogByID.insert(id, dialog);
            if (!dialog.isEmpty())
                m_idByDialog.insert(dialog, id);
        }
        if (dialog.isEmpty())
            return;
        // Taken out before post(), which would otherwise find the key and queue the notification
        // again. The new id is already stored, so this post replaces the one just shown.
        std::optional<ZVChatNotification> waiting = m_inFlight.take(dialog);
        if (waiting)
            post(*waiting);
    });
}

void ZVChatNotifierQt::closeAll()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (auto it = m_dialogByID.constBegin(); it != m_dialogByID.constEnd(); ++it) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        call << it.key();
        bus.asyncCall(call);
    }
    // Cleared without waiting for the service, so the NotificationClosed signals that follow find
    // nothing to do.
    m_dialogByID.clear();
    m_idByDialog.clear();
    // Replacements still waiting for an id are dropped with them.
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it)
        it.value().reset();
}

void ZVChatNotifierQt::actionInvoked(uint id, const QString& action)
{
    auto found = m_dialogByID.constFind(id);
    if (found == m_dialogByID.constEnd())
        return; // another program's notification
    // A copy, because onActivated may lead to closeAll(), which clears the hash that found points
    // into.
    const QString dialog = *found;
    if (onActivated)
        onActivated(
            dialog.isEmpty() ? nullptr : NStringFromQString(dialog).get(), action == QLatin1String("default") ? 1 : 2);
}

void ZVChatNotifierQt::notificationClosed(uint id, uint)
{
    auto found = m_dialogByID.find(id);
    if (found == m_dialogByID.end())
        return;
    // The dialog may have a newer id by now: when 5 closes after 8 took its place, the entry for 8
    // has to stay.
    if (!found->isEmpty() && m_idByDialog.value(*found) == id)
        m_idByDialog.remove(*found);
    m_dialogByID.erase(found);
}

void ZVChatNotifierQt::setLauncherCount(const std::string& label)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/zevolan/chat"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // "99+" shows as 100: the entry carries a number.
    const qint64 count = label.empty() ? 0 : (label == "99+" ? 100 : std::stoll(label));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), count);
    properties.insert(QStringLiteral("count-visible"), !label.empty());
    signal << QString::fromLatin1(kApplicationURI) << properties;
    bus.send(signal);
}
