// The colours of the application's own views by role, and the dark-appearance test. Every call computes its
// colour afresh, so a view that asks again after an appearance change gets the new one.
#pragma once

#include <QColor>
#include <cstddef>

class ZVColor {
public:
    struct Role {
        const char* name;
        QColor (*color)(bool dark);
    };
    // Every role in table order.
    static const Role* roles(size_t& count);

    // The desktop portal's color-scheme (1 dark) when it answers, else the palette's window lightness.
    static bool isDarkTheme();

    static QColor linkColor(bool dark);
    static QColor separatorColor(bool dark);
    static QColor statusBarSeparatorColor(bool dark);
    static QColor statusBarBackgroundColor(bool dark);
    static QColor statusBarTextColor(bool dark);
    static QColor dividerColor(bool dark);
    static QColor initDialogAuthHeaderColor(bool dark);
    static QColor sidebarFixedTitleColor(bool dark);
    static QColor sidebarFixedSelectedTitleColor(bool dark);
    static QColor sidebarFixedSubtitleColor(bool dark);
    static QColor sidebarTreeTitleColor(bool dark);
    static QColor sidebarTreeSelectedTitleColor(bool dark);
    static QColor sidebarBackgroundColor(bool dark);
    static QColor sidebarSelectedRowColor(bool dark);
    static QColor serversThumbBorderColor(bool dark);
    static QColor serversListRowColorNormal(bool dark);
    static QColor serversListRowColorDimmed(bool dark);
    static QColor serversListTitleTextColor(bool dark);
    static QColor serversListSubtitleTextColor(bool dark);
    static QColor serversListProtocolsTextColor(bool dark);
    static QColor serversListProtocolsBadgeColor(bool dark);
    static QColor serversGridCellColorNormal(bool dark);
    static QColor serversPlaceholderTextColor(bool dark);
    static QColor actionsBackgroundColorLight(bool dark);
    static QColor actionsBackgroundColorDark(bool dark);
    static QColor mvBackgroundColor(bool dark);
    static QColor mvItemTitleColor(bool dark);
    static QColor mvItemSubtitleColor(bool dark);
    static QColor mvItemBackgroundColor(bool dark);
    static QColor mvItemPlaceholderColor(bool dark);
};
