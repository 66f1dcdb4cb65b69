/*
 * Maps each colour role to a value chosen by the caller's dark flag, and finds out what that flag
 * should be. The role functions keep no state, and several are defined through others, so changing
 * one value can move more than one role. The role table pairs each function with its name for code
 * that walks them all. isDarkTheme asks the desktop over D-Bus first and falls back to the
 * application's palette.
 */
#include "ui-platform/color/ZVColor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {

// The desktop's named colours, fixed for each appearance: Qt has no system table of them.
struct System {
    // The label colours are pure white or black with the fourth number as opacity, so they blend
    // with whatever lies beneath: 216 of 255 is about 85 percent.
    static QColor label(bool dark) { return dark ? QColor(255, 255, 255, 216) : QColor(0, 0, 0, 216); }
    static QColor secondaryLabel(bool dark) { return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128); }
    static QColor tertiaryLabel(bool dark) { return dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 66); }
    static QColor quaternaryLabel(bool dark) { return dark ? QColor(255, 255, 255, 25) : QColor(0, 0, 0, 25); }
    static QColor systemBlue(bool dark) { return dark ? QColor(10, 132, 255) : QColor(0, 122, 255); }
    static QColor windowBackground(bool dark) { return dark ? QColor(50, 50, 50) : QColor(236, 236, 236); }
};

QColor white255(int value)
{
    return QColor(value, value, value);
}
// Takes 0 to 1 where white255 takes 0 to 255: 0.5 here is a middle grey of about 128, while 1 is
// full white here and nearly black there.
QColor whiteFraction(double value)
{
    return QColor::fromRgbF(float(value), float(value), float(value));
}

} // namespace

QColor ZVColor::linkColor(bool dark)
{
    return System::systemBlue(dark);
}
QColor ZVColor::separatorColor(bool dark)
{
    return System::quaternaryLabel(dark);
}
QColor ZVColor::statusBarSeparatorColor(bool dark)
{
    return white255(dark ? 40 : 199);
}
QColor ZVColor::statusBarBackgroundColor(bool dark)
{
    // The dark status bar follows the selected sidebar row, (30, 31, 34); changing that row's dark
    // colour changes this bar as well.
    return dark ? sidebarSelectedRowColor(dark) : white255(236);
}
QColor ZVColor::statusBarTextColor(bool dark)
{
    return dark ? whiteFraction(0.5) : System::secondaryLabel(dark);
}
QColor ZVColor::dividerColor(bool dark)
{
    // In the dark this is the opaque (58, 59, 62); in the light it goes through separatorColor to
    // black at opacity 25, so it depends on the background there.
    return dark ? actionsBackgroundColorDark(dark) : separatorColor(dark);
}
QColor ZVColor::initDialogAuthHeaderColor(bool dark)
{
    return dark ? whiteFraction(0.214) : white255(226);
}
// The unnamed parameter marks a role that is the same in both appearances; it stays in the
// signature because every Role entry holds a function of this one type.
QColor ZVColor::sidebarFixedTitleColor(bool)
{
    return Qt::white;
}
QColor ZVColor::sidebarFixedSelectedTitleColor(bool dark)
{
    return dark ? QColor(Qt::white) : QColor(48, 68, 83);
}
QColor ZVColor::sidebarFixedSubtitleColor(bool)
{
    return QColor(193, 197, 200);
}
QColor ZVColor::sidebarTreeTitleColor(bool)
{
    return QColor(193, 197, 200);
}
QColor ZVColor::sidebarTreeSelectedTitleColor(bool dark)
{
    return sidebarFixedSelectedTitleColor(dark);
}
QColor ZVColor::sidebarBackgroundColor(bool dark)
{
    return dark ? QColor(36, 49, 67) : QColor(0, 32, 77);
}
QColor ZVColor::sidebarSelectedRowColor(bool dark)
{
    return dark ? QColor(30, 31, 34) : QColor(Qt::white);
}
QColor ZVColor::serversThumbBorderColor(bool dark)
{
    return System::quaternaryLabel(dark);
}
QColor ZVColor::serversListRowColorNormal(bool dark)
{
    return dark ? QColor(51, 52, 55) : QColor(190, 205, 218);
}
QColor ZVColor::serversListRowColorDimmed(bool dark)
{
    return dark ? QColor(47, 49, 52) : QColor(206, 213, 218);
}
QColor ZVColor::serversListTitleTextColor(bool dark)
{
    return System::label(dark);
}
QColor ZVColor::serversListSubtitleTextColor(bool dark)
{
    return System::secondaryLabel(dark);
}
QColor ZVColor::serversListProtocolsTextColor(bool dark)
{
    return System::secondaryLabel(dark);
}
QColor ZVColor::serversListProtocolsBadgeColor(bool dark)
{
    return System::tertiaryLabel(dark);
}
QColor ZVColor::serversGridCellColorNormal(bool dark)
{
    return dark ? QColor(51, 52, 55) : QColor(216, 225, 232);
}
QColor ZVColor::serversPlaceholderTextColor(bool dark)
{
    return System::secondaryLabel(dark);
}
QColor ZVColor::actionsBackgroundColorLight(bool)
{
    return Qt::white;
}
// Dark in both appearances, as its light counterpart is white in both: the flag is ignored, and it
// is the caller that picks between the two.
QColor ZVColor::actionsBackgroundColorDark(bool)
{
    return QColor(58, 59, 62);
}
QColor ZVColor::mvBackgroundColor(bool dark)
{
    return System::windowBackground(dark);
}
QColor ZVColor::mvItemTitleColor(bool dark)
{
    return System::label(dark);
}
QColor ZVColor::mvItemSubtitleColor(bool dark)
{
    return dark ? QColor(Qt::lightGray) : QColor(Qt::darkGray);
}
QColor ZVColor::mvItemBackgroundColor(bool dark)
{
    return dark ? QColor(41, 42, 45) : QColor(216, 225, 232);
}
QColor ZVColor::mvItemPlaceholderColor(bool)
{
    return white255(74);
}

// The table is static and stays owned here; callers must not free it, and they need count because
// no end marker closes it.
const ZVColor::Role* ZVColor::roles(size_t& count)
{
// Builds the text and the function pointer from one word, so the two cannot drift apart; renaming
// a function also renames its role for anyone who looks it up by text.
#define ZV_ROLE(name)                                                                                                  \
    {                                                                                                                  \
#name, &ZVColor::name                                                                                          \
    }
    // A new colour function appears in the table only once it is added here; the count below
    // adjusts itself.
    static const Role kRoles[] = { ZV_ROLE(linkColor), ZV_ROLE(separatorColor), ZV_ROLE(statusBarSeparatorColor),
        ZV_ROLE(statusBarBackgroundColor), ZV_ROLE(statusBarTextColor), ZV_ROLE(dividerColor),
        ZV_ROLE(initDialogAuthHeaderColor), ZV_ROLE(sidebarFixedTitleColor), ZV_ROLE(sidebarFixedSelectedTitleColor),
        ZV_ROLE(sidebarFixedSubtitleColor), ZV_ROLE(sidebarTreeTitleColor), ZV_ROLE(sidebarTreeSelectedTitleColor),
        ZV_ROLE(sidebarBackgroundColor), ZV_ROLE(sidebarSelectedRowColor), ZV_ROLE(serversThumbBorderColor),
        ZV_ROLE(serversListRowColorNormal), ZV_ROLE(serversListRowColorDimmed), ZV_ROLE(serversListTitleTextColor),
        ZV_ROLE(serversListSubtitleTextColor), ZV_ROLE(serversListProtocolsTextColor),
        ZV_ROLE(serversListProtocolsBadgeColor), ZV_ROLE(serversGridCellColorNormal),
        ZV_ROLE(serversPlaceholderTextColor), ZV_ROLE(actionsBackgroundColorLight), ZV_ROLE(actionsBackgroundColorDark),
        ZV_ROLE(mvBackgroundColor), ZV_ROLE(mvItemTitleColor), ZV_ROLE(mvItemSubtitleColor),
        ZV_ROLE(mvItemBackgroundColor), ZV_ROLE(mvItemPlaceholderColor) };
#undef ZV_ROLE
    count = sizeof(kRoles) / sizeof(kRoles[0]);
    return kRoles;
}

bool ZVColor::isDarkTheme()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings"),
        QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Blocks the calling thread for up to 1000 ms. An error reply or a timeout is not a
        // ReplyMessage, so it falls through to the palette test.
        const QDBusMessage answer = bus.call(call, QDBus::Block, 1000);
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
            // The value comes wrapped in one or two variants depending on the portal's version.
            QVariant value = answer.arguments().first();
            // Peels until a plain value is left: a variant holding a variant holding 1 takes two
            // rounds and ends as 1.
            while (value.canConvert<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            bool ok = false;
            const uint scheme = value.toUInt(&ok);
            // Any number settles the matter: 0 (no preference) and 2 (prefer light) both return
            // false without a look at the palette. Only a value that is not a number goes on to
            // the fallback.
            if (ok)
                return scheme == 1;
        }
    }
    // Without a GUI application there is no palette to judge by, so the answer is light.
    if (qGuiApp == nullptr)
        return false;
    // Lightness runs from 0 to 255, so the test splits it in the middle: a window grey of 50
    // counts as dark, one of 236 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
