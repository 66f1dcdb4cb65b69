#include "ui-platform/requesters/ZVInitDialogLayout.h"

#include <algorithm>

ZVLayoutRect qtRect(const ZVLayoutRect& rect, double viewHeight)
{
    return { rect.x, viewHeight - rect.y - rect.height, rect.width, rect.height };
}

ZVInitDialogFrame initDialogFrame(double activeHeight, bool buttonShown, double headerHeight)
{
    const double bottom = buttonShown ? 60 : 20;
    ZVInitDialogFrame frame;
    frame.contentWidth = kZVInitDialogContentWidth;
    frame.contentHeight = static_cast<float>(bottom + activeHeight + headerHeight + 20);
    frame.holder = { 20, buttonShown ? 61.0 : 20.0, kZVInitDialogContentWidth, activeHeight };
    frame.headerY = frame.contentHeight - headerHeight;
    return frame;
}

ZVErrorViewLayout errorViewLayout(double labelHeight)
{
    ZVErrorViewLayout layout;
    layout.viewHeight = static_cast<float>(std::max(labelHeight + 4, 48.0));
    layout.label = { 66, ((layout.viewHeight - labelHeight) + 4) * 0.5, 390, labelHeight };
    return layout;
}

std::string initDialogTitle(const std::string& name, const std::string& title)
{
    return title.empty() ? name : name + ": " + title;
}

ZVAuthTypeInfo vncTypeInfo(int32_t type)
{
    switch (type) {
    case 1:
        return { "Without security", false, false, "Password:" };
    case 2:
        return { "With VNC password", false, true, "Password:" };
    case 30:
        return { "With macOS credentials", true, true, "Password:" };
    case 31:
        return { "Ask for permission to observe", false, false, "Password:" };
    case 32:
        return { "Ask for permission to control", false, false, "Password:" };
    case 113:
        return { "With Windows credentials", true, true, "Password:" };
    case 259:
        return { "With Unix credentials (VeNCrypt)", true, true, "Password:" };
    default:
        return { "Unknown", false, false, "Password:" };
    }
}

ZVAuthTypeInfo zvpTypeInfo(int32_t type)
{
    switch (type) {
    case 0:
        return { "Without security", false, false, "Password:" };
    case 2:
        return { "Ask permission to observe", false, false, "Password:" };
    case 3:
        return { "Ask permission to control", false, false, "Password:" };
    case 5:
        return { "With access code", false, true, "Access code:" };
    case 6:
        return { "With remote workload credentials", true, true, "Password:" };
    case 8:
        return { "Ask for permissions to access files", false, false, "Password:" };
    default:
        return { "Unknown", false, false, "Password:" };
    }
}

ZVPasswordRequesterLayout passwordRequesterLayout(const ZVPasswordRequesterShape& shape)
{
    constexpr double kLabelX = 0, kLabelWidth = 106, kControlX = 110, kControlWidth = 346;
    ZVPasswordRequesterLayout layout;
    double y = 0;
    auto checkBox = [&](double advance) {
        ZVLayoutRect rect { kControlX, y, kControlWidth, shape.checkBoxHeight };
        y += shape.checkBoxHeight + advance;
        return rect;
    };
    if (shape.useThese)
        layout.useThese = checkBox(2);
    if (shape.showPassword)
        layout.showPassword = checkBox(2);
    if (shape.savePassword)
        layout.savePassword = checkBox(0);
    if (shape.passwordRow) {
        y += 8;
        layout.passwordLabel = ZVLayoutRect { kLabelX, y - 1, kLabelWidth, shape.rowLabelHeight };
        layout.password = ZVLayoutRect { kControlX, y, kControlWidth, shape.fieldHeight };
        y += shape.fieldHeight + 8;
    }
    if (shape.usernameRow) {
        if (!shape.passwordRow)
            y += 8;
        layout.usernameLabel = ZVLayoutRect { kLabelX, y - 1, kLabelWidth, shape.rowLabelHeight };
        layout.username = ZVLayoutRect { kControlX, y, kControlWidth, shape.fieldHeight };
        y += shape.fieldHeight + 8;
    }
    if (shape.passwordRow || shape.usernameRow)
        y += 4;
    layout.selector = { kControlX, y, kControlWidth, shape.selectorHeight };
    layout.hint = { kLabelX, y + shape.selectorHeight - shape.hintHeight, kLabelWidth, shape.hintHeight };
    layout.height = y + shape.selectorHeight;
    return layout;
}

ZVRequesterFocus vncFocus(const ZVAuthTypeInfo& type, bool passwordPrefilled, bool usernameFilled)
{
    if (type.hasUsername && type.hasPassword)
        return passwordPrefilled || !usernameFilled ? ZVRequesterFocus::Username : ZVRequesterFocus::Password;
    if (type.hasPassword)
        return ZVRequesterFocus::Password;
    return type.hasUsername ? ZVRequesterFocus::Username : ZVRequesterFocus::None;
}

ZVRequesterFocus zvpFocus(const ZVAuthTypeInfo& type, bool oldUsernameSet)
{
    if (type.hasUsername && type.hasPassword)
        return oldUsernameSet ? ZVRequesterFocus::Password : ZVRequesterFocus::Username;
    if (type.hasPassword)
        return ZVRequesterFocus::Password;
    return type.hasUsername ? ZVRequesterFocus::Username : ZVRequesterFocus::None;
}

ZVRequesterFocus rdpFocus(bool usernameGiven, bool passwordGiven, bool domainGiven)
{
    if (!usernameGiven)
        return ZVRequesterFocus::Username;
    if (!passwordGiven)
        return ZVRequesterFocus::Password;
    if (!domainGiven)
        return ZVRequesterFocus::Domain;
    return ZVRequesterFocus::Username;
}

ZVSSHRequesterLayout sshRequesterLayout(double labelWidth, double labelHeight, bool multiViewer)
{
    const double lift = multiViewer ? 20 : 0;
    ZVSSHRequesterLayout layout;
    layout.height = 68 + lift;
    const double x = labelWidth + 4, width = layout.width - x;
    layout.label = { 0, 48 + lift, labelWidth, labelHeight };
    layout.password = { x, 44 + lift, width, 24 };
    layout.savePassword = { x, 20 + lift, width, 18 };
    layout.showPassword = { x, 0 + lift, width, 18 };
    if (multiViewer)
        layout.useThese = ZVLayoutRect { x, 0, width, 18 };
    return layout;
}

ZVSessionChoice sortSessions(const std::vector<ZVSessionEntry>& entries)
{
    std::optional<size_t> newAt, consoleAt;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isNew)
            newAt = i;
        else if (entries[i].isConsole)
            consoleAt = i;
    }
    ZVSessionChoice choice;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (newAt && i == *newAt)
            choice.newSession = entries[i];
        else if (consoleAt && i == *consoleAt)
            choice.console = entries[i];
        else
            choice.others.push_back(entries[i]);
    }
    return choice;
}

ZVSessionRequesterLayout sessionRequesterLayout(
    const ZVSessionChoice& choice, const std::string& logonScreen, const std::string& notAvailable)
{
    constexpr double kButtonX = -4, kButtonWidth = 464, kLabelWidth = 456, kRowHeight = 22;
    auto button = [&](int64_t tag, const std::string& title, double y) {
        return ZVSessionButton { tag, title, true, { kButtonX, y, kButtonWidth, kRowHeight } };
    };
    auto titleOf = [&](const ZVSessionEntry& entry) { return entry.isRoot ? logonScreen : entry.name; };

    ZVSessionRequesterLayout layout;
    double height = choice.newSession ? 106 : 68;
    if (!choice.others.empty())
        height += 30 + 30 * static_cast<double>(choice.others.size());
    const double top = height - 8;
    double y = top - 22;
    if (choice.newSession) {
        layout.newSession = button(-2, choice.newSession->name, top - 22);
        y = top - 22 - 38;
    }
    layout.consoleLabel = { 0, y, kLabelWidth, kRowHeight };
    y -= 32;
    layout.console = choice.console ? button(-1, titleOf(*choice.console), y) : button(-1, notAvailable, y);
    layout.console.enabled = choice.console.has_value();
    if (!choice.others.empty()) {
        y -= 38;
        layout.othersLabel = ZVLayoutRect { 0, y, kLabelWidth, kRowHeight };
        for (size_t i = 0; i < choice.others.size(); ++i) {
            y -= 30;
            layout.others.push_back(button(static_cast<int64_t>(i), titleOf(choice.others[i]), y));
        }
    }
    layout.height = top;
    return layout;
}
