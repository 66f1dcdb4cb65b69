/*
 * Keeps the listed dialogs, the table's selected row and the chat's selected dialog in agreement.
 * A new chat or search text is stored and the list rebuilt through updateDialogs, while a row
 * picked by the user enters at tableSelectionDidChange. Both paths announce a change through
 * setSelectedDialog or clearSelectedDialog, which tell the chat first and the delegate second.
 */
#include "features/chat/ZVChatDialogListController.h"

ZVChatDialogListController::ZVChatDialogListController(ZVChatDialogListTable* table)
    : m_table(table)
    , m_dialogs(NMutableArray::array())
{
}

void ZVChatDialogListController::setChat(ZVChat* chat)
{
    m_chat = chat;
    updateDialogs();
}

void ZVChatDialogListController::setSearchString(const NString* text)
{
    m_searchString = const_cast<NString*>(text);
    updateDialogs();
}

ZVChatDialog* ZVChatDialogListController::dialogAtRow(uint64_t row) const
{
    return row < m_dialogs->count() ? queryInterfaceAs<ZVChatDialog>(m_dialogs->rawObjectAtIndex(row)) : nullptr;
}

int64_t ZVChatDialogListController::indexOfDialog(const ZVChatDialog* dialog) const
{
    // Looks for the same object, not an equal chat; a null dialog skips the loop and gives -1.
    for (uint64_t i = 0; dialog != nullptr && i < m_dialogs->count(); ++i) {
        if (m_dialogs->rawObjectAtIndex(i) == dialog)
            return int64_t(i);
    }
    return -1;
}

void ZVChatDialogListController::updateDialogs()
{
    // A reload keeps the selected row where the table can still show it, as the desktop's tables do.
    const int64_t previous = m_table->selectedRow();
    m_dialogs = m_chat != nullptr ? NSmartPtr<NArray>(m_chat->dialogsMatchingSearch(m_searchString))
                                  : NSmartPtr<NArray>(NMutableArray::array());
    m_table->reloadData();
    // The index is kept, not the dialog: with row 4 selected before, a new list of 6 keeps 4 and a
    // list of 3 gives -1.
    const int64_t kept = previous >= 0 && uint64_t(previous) < m_dialogs->count() ? previous : -1;
    ZVChatDialog* selected = m_chat != nullptr ? m_chat->selectedDialog() : nullptr;
    if (selected == nullptr) {
        m_table->setSelectedRow(kept, false);
        if (kept != previous)
            tableSelectionDidChange(kept);
        return;
    }
    const int64_t row = indexOfDialog(selected);
    // The chat's selected dialog wins over the kept index. If it moved from row 2 to row 0, kept
    // is 2 and the dialog is announced again; if the search hides it, the selection is cleared.
    m_table->setSelectedRow(row, false);
    if (row < 0)
        clearSelectedDialog();
    else if (row != kept)
        setSelectedDialog(dialogAtRow(uint64_t(row)));
}

void ZVChatDialogListController::selectDialog(ZVChatDialog* dialog)
{
    const int64_t row = indexOfDialog(dialog);
    if (row < 0)
        return;
    // Must be read before setSelectedRow, after which the rows would agree. The table reports no
    // change made through it, so the handler is called by hand.
    const bool changed = m_table->selectedRow() != row;
    m_table->setSelectedRow(row, true);
    if (changed)
        tableSelectionDidChange(row);
}

void ZVChatDialogListController::tableSelectionDidChange(int64_t row)
{
    if (row >= 0 && uint64_t(row) < m_dialogs->count())
        setSelectedDialog(dialogAtRow(uint64_t(row)));
    else
        clearSelectedDialog();
}

void ZVChatDialogListController::setSelectedDialog(ZVChatDialog* dialog)
{
    // Keeps the dialog alive if the chat or the delegate causes the list that held it to be
    // replaced.
    NSmartPtr<ZVChatDialog> held = dialog;
    if (m_chat != nullptr)
        m_chat->selectDialogWithUID(dialog->chatUID());
    if (m_delegate != nullptr)
        m_delegate->dialogSelected(dialog, this);
}

void ZVChatDialogListController::clearSelectedDialog()
{
    if (m_chat != nullptr)
        m_chat->clearSelectedDialog();
    if (m_delegate != nullptr)
        m_delegate->dialogSelected(nullptr, this);
}
