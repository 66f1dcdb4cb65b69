// The dialog list's logic: the chat's dialogs filtered by the search text, the table's selection kept in step
// with the chat's selected dialog, and the delegate told of every change. The table is the toolkit's.
#pragma once

#include <cstdint>

#include "features/chat/ZVChat.h"

class ZVChatDialogListController;

class ZVChatDialogListControllerDelegate {
public:
    // Null when no dialog is selected any more.
    virtual void dialogSelected(ZVChatDialog* dialog, ZVChatDialogListController* list) = 0;

protected:
    ~ZVChatDialogListControllerDelegate() = default;
};

// The table as the list sees it. Changes made through it report nothing back.
class ZVChatDialogListTable {
public:
    // The rows come from the list's dialogs again; no row stays selected.
    virtual void reloadData() = 0;
    virtual int64_t selectedRow() const = 0;
    // -1 selects none.
    virtual void setSelectedRow(int64_t row, bool scrollToVisible) = 0;

protected:
    ~ZVChatDialogListTable() = default;
};

class ZVChatDialogListController {
public:
    static constexpr double kRowHeight = 70.0;

    explicit ZVChatDialogListController(ZVChatDialogListTable* table);

    void setChat(ZVChat* chat);
    ZVChat* chat() const { return m_chat; }
    // Null or empty lists every dialog.
    void setSearchString(const NString* text);
    void setDelegate(ZVChatDialogListControllerDelegate* delegate) { m_delegate = delegate; }

    void updateDialogs();
    // Selects the dialog's row when it is listed; the change takes the path of a selection by the user.
    void selectDialog(ZVChatDialog* dialog);
    // The table's selection changed to ROW (-1 none), by the user.
    void tableSelectionDidChange(int64_t row);

    uint64_t numberOfRows() const { return m_dialogs->count(); }
    ZVChatDialog* dialogAtRow(uint64_t row) const;

private:
    void setSelectedDialog(ZVChatDialog* dialog);
    void clearSelectedDialog();
    int64_t indexOfDialog(const ZVChatDialog* dialog) const;

    ZVChatDialogListTable* m_table;
    NSmartPtr<ZVChat> m_chat;
    NSmartPtr<NString> m_searchString;
    NSmartPtr<NArray> m_dialogs;
    ZVChatDialogListControllerDelegate* m_delegate = nullptr;
};
