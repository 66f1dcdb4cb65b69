// The chat window on the desktop toolkit: the search bar over the dialog list on the left, the title bar over
// the dialog on the right, the badge in the title and the launcher's count (and wherever onBadgeLabel takes it),
// and the desktop notifications. The logic is ZVChatWindowController's.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "features/chat/ZVChatWindowController.h"
#include "features/chat/qt/ZVChatDialogListViewQt.h"
#include "features/chat/qt/ZVChatDialogViewQt.h"

class ZVChatNotifierQt;

class ZVChatWindowQt final : public QWidget, public ZVChatWindowUI {
    Q_OBJECT
public:
    // CHAT null takes the process's shared chat.
    ZVChatWindowQt(ZVChatWindowControllerDelegate* delegate, MZVChatDelegate* chatDelegate, const NString* alertTitle,
        ZVChat* chat = nullptr);
    ~ZVChatWindowQt() override;

    ZVChatWindowController* controller() const { return m_controller.get(); }

    QLineEdit* searchField() const { return m_searchField; }
    QLabel* titleField() const { return m_titleField; }
    QLabel* subtitleField() const { return m_subtitleField; }
    ZVChatDialogListViewQt* dialogList() const { return m_dialogList; }
    ZVChatDialogViewQt* dialogView() const { return m_dialogView; }
    const std::string& badgeLabel() const { return m_badgeLabel; }
    QString baseTitle() const { return m_baseTitle; }

    // ZVChatWindowUI
    bool isKeyWindow() const override;
    bool isMiniaturized() const override;
    void activateWindow() override;
    void setBadgeLabel(const std::string& label, bool miniaturized) override;
    bool isSearchFieldEnabled() const override;
    void setSearchFieldEnabled(bool enabled) override;
    void clearSearchField() override;
    void setTitleBar(const NString* title, const NString* subtitle) override;
    void postNotification(const ZVChatNotification& notification) override;
    void removeDeliveredNotifications() override;

    // Called with every new badge label ("" for none), for the application's other places that show it.
    std::function<void(const std::string& label)> onBadgeLabel;
    // Called for every notice of the window (activation, posting) so that tests see them.
    std::function<void(const char* what)> onNotice;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void notice(const char* what)
    {
        if (onNotice)
            onNotice(what);
    }

    QWidget* m_searchView;
    QLineEdit* m_searchField;
    QWidget* m_titleView;
    QLabel* m_titleField;
    QLabel* m_subtitleField;
    ZVChatDialogListViewQt* m_dialogList;
    ZVChatDialogViewQt* m_dialogView;
    ZVChatNotifierQt* m_notifier;
    QString m_baseTitle;
    std::string m_badgeLabel;
    bool m_wasActive = false;
    std::unique_ptr<ZVChatWindowController> m_controller;
};
