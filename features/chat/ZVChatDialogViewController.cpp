/*
 * Maps a dialog's rows to a table with one extra row for typing at the bottom, so dialog row r is
 * table row r + 1. setDialog moves the three subscriptions from the old dialog to the new one, and
 * the dialog's events then reach the view as shifted row numbers. Two sets, by uid and by tmpuid,
 * remember which messages were measured as first of their group, so that a message keeps its tall
 * layout once it has a uid. The view is a plain pointer and must outlive the controller; the
 * dialog is retained.
 */
#include "features/chat/ZVChatDialogViewController.h"

ZVChatDialogViewController::ZVChatDialogViewController(ZVChatDialogViewUI* ui)
    : m_ui(ui)
    , m_firstMessageUids(NMutableSet::set())
    , m_firstMessageTmpUids(NMutableSet::set())
{
}

ZVChatDialogViewController::~ZVChatDialogViewController()
{
    // The dialog may live on through other owners, and its selector lists would still hold this
    // controller as a target.
    unsubscribe();
}

void ZVChatDialogViewController::unsubscribe()
{
    if (m_dialog == nullptr)
        return;
    m_dialog->rowsInserted.removeTarget(this);
    m_dialog->rowsUpdated.removeTarget(this);
    m_dialog->typingChanged.removeTarget(this);
}

void ZVChatDialogViewController::setDialog(ZVChatDialog* dialog)
{
    // Dialogs are compared by chat UID, so selecting the shown chat again leaves the input text
    // and the scroll position alone. Null always goes on to the placeholder.
    if (dialog != nullptr && m_dialog != nullptr
        && NString::compareNullable(dialog->chatUID(), m_dialog->chatUID()) == 0)
        return;
    // Each dialog has its own tmpuid counter, so a number remembered from the old dialog could
    // match a message of the new one.
    m_firstMessageUids->removeAllObjects();
    m_firstMessageTmpUids->removeAllObjects();
    // Works on m_dialog, so it has to run before the new dialog is stored.
    unsubscribe();
    m_dialog = dialog;
    if (dialog != nullptr) {
        m_ui->showDialog();
        dialog->rowsInserted.add(this, &ZVChatDialogViewController::dialogDidInsertRows);
        dialog->rowsUpdated.add(this, &ZVChatDialogViewController::dialogDidUpdateRows);
        dialog->typingChanged.add(this, &ZVChatDialogViewController::dialogTypingChanged);
        m_ui->setTyping(false);
        m_ui->reloadRows();
        m_ui->scrollToNewest();
        // Rearmed only after the rows are loaded and scrolled, so the distance measured next
        // belongs to the new dialog. If its rows do not fill the view, the first history request
        // goes out at once.
        m_history.reset();
        requestHistoryIfContentIsNotEnough(m_ui->distanceToTop());
    } else {
        m_ui->showSelectChatPlaceholder();
        m_ui->reloadRows();
    }
    m_typing.reset();
    m_ui->setInputText(std::u16string());
}

void ZVChatDialogViewController::requestHistoryIfContentIsNotEnough(double distanceToTop)
{
    // The trigger is asked first and so takes note of the distance even without a dialog;
    // setDialog resets it for the next one.
    if (m_history.shouldRequest(distanceToTop) && m_dialog != nullptr)
        m_dialog->requestHistory();
}

uint64_t ZVChatDialogViewController::numberOfRows() const
{
    // The typing row counts even when no dialog is shown.
    return m_dialog != nullptr ? m_dialog->rowCount() + 1 : 1;
}

NSmartPtr<NObject> ZVChatDialogViewController::rowObject(uint64_t tableRow) const
{
    // With 5 dialog rows, table rows 1 to 5 map to 0 to 4; row 0 and anything from 6 on give null.
    if (m_dialog == nullptr || tableRow == 0 || tableRow > m_dialog->rowCount())
        return nullptr;
    return m_dialog->rowAtIndex(tableRow - 1);
}

ZVChatDialogViewController::RowKind ZVChatDialogViewController::rowKind(uint64_t tableRow) const
{
    if (tableRow == 0)
        return kTypingRow;
    NSmartPtr<NObject> object = rowObject(tableRow);
    if (queryInterfaceAs<NDate>(object.get()) != nullptr)
        return kDateRow;
    if (queryInterfaceAs<NDictionary>(object.get()) != nullptr)
        return m_dialog->isFirstMessageOfGroup(tableRow - 1) ? kFirstMessageRow : kMessageRow;
    return kNoRow;
}

double ZVChatDialogViewController::rowHeight(uint64_t tableRow)
{
    if (tableRow == 0)
        return ZVChatViewRules::kTypingRowHeight;
    NSmartPtr<NObject> object = rowObject(tableRow);
    if (auto* message = queryInterfaceAs<NDictionary>(object.get()))
        return rowHeightHint(message, tableRow);
    // Date markers get this height, and so does a row for which no object is found.
    return ZVChatViewRules::kDateRowHeight;
}

double ZVChatDialogViewController::rowHeightHint(const NDictionary* message, uint64_t tableRow)
{
    NSmartPtr<NNumber> tmpuid = message->objectForKeyAs<NNumber>(NSTR("tmpuid"));
    NSmartPtr<NNumber> uid = message->objectForKeyAs<NNumber>(NSTR("uid"));
    NSmartPtr<NString> body = message->objectForKeyAs<NString>(NSTR("body"));
    // Membership by uid keeps a row tall after older history or another message has ended its
    // place as first of the group. A pending message is remembered by tmpuid until
    // dialogDidUpdateRows learns its uid.
    const bool inUids = uid != nullptr && m_firstMessageUids->containsObject(uid);
    const bool isFirst = m_dialog != nullptr && tableRow >= 1 && m_dialog->isFirstMessageOfGroup(tableRow - 1);
    if (isFirst) {
        if (uid != nullptr && !inUids)
            m_firstMessageUids->addObject(uid);
        if (tmpuid != nullptr && !m_firstMessageTmpUids->containsObject(tmpuid))
            m_firstMessageTmpUids->addObject(tmpuid);
    }
    // For a table 616 wide the text gets 500. A text height of 15 then makes a row of 66 in the
    // tall layout and 35 in the other.
    const double text
        = body != nullptr ? m_ui->textHeight(body, ZVChatViewRules::textWidthForTableWidth(m_ui->tableWidth())) : 0;
    return ZVChatViewRules::messageRowHeight(text, inUids || isFirst);
}

bool ZVChatDialogViewController::isOwnMessage(const NDictionary* message) const
{
    if (message == nullptr || m_dialog == nullptr || m_dialog->chat() == nullptr)
        return false;
    NSmartPtr<NString> from = message->objectForKeyAs<NString>(NSTR("from"));
    NSmartPtr<NString> self = m_dialog->chat()->selfUID();
    // A message without a sender, or a chat without a self UID, counts as not own.
    return from != nullptr && self != nullptr && from->isEqual(self);
}

NSmartPtr<NString> ZVChatDialogViewController::usernameForMessage(const NDictionary* message) const
{
    if (message == nullptr || m_dialog == nullptr)
        return nullptr;
    NSmartPtr<NString> from = message->objectForKeyAs<NString>(NSTR("from"));
    return from != nullptr ? m_dialog->usernameForUserID(from) : nullptr;
}

void ZVChatDialogViewController::send()
{
    if (m_dialog == nullptr)
        return;
    const std::u16string text = m_ui->inputText();
    if (ZVChatViewRules::isBlankForSending(text))
        return;
    // Holds the dialog through sendMessage, whose callbacks could replace m_dialog.
    NSmartPtr<ZVChatDialog> dialog = m_dialog;
    dialog->sendMessage(NString::stringWithUTF16(text));
    m_ui->setInputText(std::u16string());
    m_ui->scrollToNewest();
}

void ZVChatDialogViewController::textDidChange(double now)
{
    // The dialog is tested first, so typing with none selected does not use up the throttle's
    // interval.
    if (m_dialog != nullptr && m_typing.shouldSend(now))
        m_dialog->sendTyping();
}

void ZVChatDialogViewController::dialogDidInsertRows(ZVChatDialog*, NIndexSet* rows)
{
    std::vector<uint64_t> tableRows;
    for (uint64_t i = 0; rows != nullptr && i < rows->rangeCount(); ++i) {
        const NRange range = rows->rangeAt(i);
        // A range at 0 of length 2 becomes table rows 1 and 2.
        for (uint64_t k = range.location; k < range.location + range.length; ++k)
            tableRows.push_back(k + 1);
    }
    // One or two new rows, such as a message with its date marker, are animated; larger batches
    // are not.
    if (!tableRows.empty())
        m_ui->insertRows(tableRows, tableRows.size() < 3);
}

void ZVChatDialogViewController::dialogDidUpdateRows(ZVChatDialog*, NIndexSet* rows, NDictionary* mapping)
{
    // The mapping leads from tmpuid to uid. If 7 was measured as first of its group and maps to
    // 120, 7 leaves one set and 120 enters the other, so a later height request still finds the
    // message tall. This comes before the refresh, which leaves the height as it is.
    if (mapping != nullptr && mapping->count() > 0) {
        NSmartPtr<NMutableArray> keys = mapping->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* tmpuid = keys->rawObjectAtIndex(i);
            if (!m_firstMessageTmpUids->containsObject(tmpuid))
                continue;
            m_firstMessageTmpUids->removeObject(tmpuid);
            if (NSmartPtr<NObject> uid = mapping->objectForKey(tmpuid))
                m_firstMessageUids->addObject(uid);
        }
    }
    for (uint64_t i = 0; rows != nullptr && i < rows->rangeCount(); ++i) {
        const NRange range = rows->rangeAt(i);
        for (uint64_t k = range.location; k < range.location + range.length; ++k)
            m_ui->refreshRow(k + 1);
    }
}

void ZVChatDialogViewController::dialogTypingChanged(ZVChatDialog*, bool typing)
{
    m_ui->setTyping(typing);
}
