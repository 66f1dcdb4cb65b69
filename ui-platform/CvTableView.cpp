/*
 * Turns a fresh Delete or Backspace press into a flag, and the matching release into one call to
 * the remove delegate; other keys go on to QTableView.
 */
#include "ui-platform/CvTableView.h"

#include <QKeyEvent>

CvTableView::CvTableView(QWidget* parent)
    : QTableView(parent)
{
}

bool CvTableView::isRemoveKey(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
}

// Any press, a repeated one too, forgets an earlier Delete press: a held key removes nothing.
void CvTableView::keyPressEvent(QKeyEvent* event)
{
    m_isDeleteKeyPressed = false;
    if (isRemoveKey(event) && !event->isAutoRepeat()) {
        m_isDeleteKeyPressed = true;
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CvTableView::keyReleaseEvent(QKeyEvent* event)
{
    if (isRemoveKey(event) && !event->isAutoRepeat() && m_isDeleteKeyPressed && m_removeDelegate != nullptr) {
        // Cleared before the delegate runs, so a release handled while its call is still open
        // cannot ask again.
        m_isDeleteKeyPressed = false;
        m_removeDelegate->tableViewRemoveAction(this);
        event->accept();
        return;
    }
    QTableView::keyReleaseEvent(event);
}
