#include "ZVEditorSheet.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

#include "CvShared/core/NLogger.h"
#include "session/ZVPlatformHelper.h"
#include "ui-platform/CvQtBridge.h"

ZVEditorSheet::ZVEditorSheet(QWidget* parent, int cancelCode)
    : QDialog(parent)
    , m_cancelCode(cancelCode)
{
    // A window of its own here rather than a sheet: untitled, the window manager would show the command's name.
    // Sheets with a title of their own replace this one.
    setWindowTitle(QStringFromNString(ZVPlatformHelper::staticProductName().get()));
}

void ZVEditorSheet::cancelAction()
{
    NLogAction(logTag(), this, "cancel.");
    done(m_cancelCode);
}

void ZVEditorSheet::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_returnIsOK && m_okButton->isEnabled())
            okAction();
        event->accept();
        return;
    case Qt::Key_Escape:
        cancelAction();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void ZVEditorSheet::addButtonRow(QGridLayout* grid, int row, int columns)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(NLocalizedQString("Cancel", ""), this);
    m_cancelButton->setObjectName("m_cancelButton");
    m_okButton = new QPushButton(NLocalizedQString("OK", ""), this);
    m_okButton->setObjectName("m_okButton");
    // Return is ours: it acts only while OK is enabled.
    m_okButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    grid->addLayout(buttons, row, 0, 1, columns);
    connect(m_okButton, &QPushButton::clicked, this, [this] { okAction(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    setWindowModality(Qt::WindowModal);
}
