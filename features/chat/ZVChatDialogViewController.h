// The logic of the dialog on the right of the chat window: the table rows (row 0 the typing row at the
// bottom, row r the dialog's display row r - 1), their heights, history when the top comes close, sending
// what the user typed and the typing notices. The view is the toolkit's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NSet.h"
#include "features/chat/ZVChatDialog.h"
#include "features/chat/ZVChatViewRules.h"

// The dialog view as the controller sees it.
class ZVChatDialogViewUI {
public:
    virtual void showDialog() = 0;
    virtual void showSelectChatPlaceholder() = 0;
    virtual void showNotLoggedInPlaceholder() = 0;
    virtual void reloadRows() = 0;
    // Table rows that now exist, ascending.
    virtual void insertRows(const std::vector<uint64_t>& tableRows, bool animated) = 0;
    // Fills the row's cell again when it is on screen; its height stays.
    virtual void refreshRow(uint64_t tableRow) = 0;
    virtual void rowHeightsChanged() = 0;
    virtual void scrollToNewest() = 0;
    virtual void setTyping(bool typing) = 0;
    virtual std::u16string inputText() const = 0;
    virtual void setInputText(const std::u16string& text) = 0;
    virtual void insertNewlineInInput() = 0;
    virtual double tableWidth() const = 0;
    // From the top of the visible area up to the top of the content, with the rows laid out.
    virtual double distanceToTop() = 0;
    // Height of the body laid out in the message font at WIDTH.
    virtual double textHeight(const NString* body, double width) const = 0;

protected:
    ~ZVChatDialogViewUI() = default;
};

class ZVChatDialogViewController {
public:
    enum RowKind { kTypingRow, kFirstMessageRow, kMessageRow, kDateRow, kNoRow };

    explicit ZVChatDialogViewController(ZVChatDialogViewUI* ui);
    ~ZVChatDialogViewController();

    void setDialog(ZVChatDialog* dialog);
    ZVChatDialog* dialog() const { return m_dialog; }
    void showNotLoggedInLabel() { m_ui->showNotLoggedInPlaceholder(); }
    void windowDidResize() { m_ui->rowHeightsChanged(); }
    // DISTANCE: from the top of the visible area up to the top of the content (0 when scrolled to the top).
    void requestHistoryIfContentIsNotEnough(double distanceToTop);

    uint64_t numberOfRows() const;
    RowKind rowKind(uint64_t tableRow) const;
    // The message or date of a table row from 1 on.
    NSmartPtr<NObject> rowObject(uint64_t tableRow) const;
    double rowHeight(uint64_t tableRow);
    double rowHeightHint(const NDictionary* message, uint64_t tableRow);
    bool isOwnMessage(const NDictionary* message) const;
    NSmartPtr<NString> usernameForMessage(const NDictionary* message) const;

    void send();
    // Return sends; Shift-Return puts a line break into the input.
    void insertLineBreakCommand() { send(); }
    void insertNewlineCommand() { m_ui->insertNewlineInInput(); }
    // The input's text changed at NOW seconds.
    void textDidChange(double now);

private:
    void dialogDidInsertRows(ZVChatDialog* dialog, NIndexSet* rows);
    void dialogDidUpdateRows(ZVChatDialog* dialog, NIndexSet* rows, NDictionary* mapping);
    void dialogTypingChanged(ZVChatDialog* dialog, bool typing);
    void unsubscribe();

    ZVChatDialogViewUI* m_ui;
    NSmartPtr<ZVChatDialog> m_dialog;
    NSmartPtr<NMutableSet> m_firstMessageUids;
    NSmartPtr<NMutableSet> m_firstMessageTmpUids;
    ZVChatViewRules::TypingThrottle m_typing;
    ZVChatViewRules::HistoryTrigger m_history;
};
