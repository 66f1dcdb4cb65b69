// The dialog list on the desktop toolkit: one 70-point row per dialog with its online mark, title, second
// and third lines, typing icon and unread badge, painted from the dialog itself; the list's logic is
// ZVChatDialogListController's.
#pragma once

#include <QListView>
#include <QStringList>

#include "features/chat/ZVChatDialogListController.h"

class ZVChatDialogListModel;

class ZVChatDialogListViewQt final : public QListView, public ZVChatDialogListTable {
    Q_OBJECT
public:
    explicit ZVChatDialogListViewQt(QWidget* parent = nullptr);
    ~ZVChatDialogListViewQt() override;

    void setController(ZVChatDialogListController* controller);
    ZVChatDialogListController* controller() const { return m_controller; }

    // ZVChatDialogListTable
    void reloadData() override;
    int64_t selectedRow() const override;
    void setSelectedRow(int64_t row, bool scrollToVisible) override;

    // The listed titles in row order.
    QStringList titles() const;
    // "TITLE | SECOND | THIRD | badge=N typing=B online=B" of one row, the hidden lines empty.
    QString rowDescription(int row) const;

private:
    void selectionDidChange();

    ZVChatDialogListController* m_controller = nullptr;
    ZVChatDialogListModel* m_model;
    bool m_settingSelection = false;
};
