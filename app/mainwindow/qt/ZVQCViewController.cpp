#include "app/mainwindow/qt/ZVQCViewController.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCompleter>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "app/actions/ServerActions.h"
#include "app/actions/ZVServerAction.h"
#include "app/mainwindow/ZVQCCompletion.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ui-platform/CvQtBridge.h"

namespace {

const char* const kTag = "QCView";

QString localized(const char* text, const char* comment)
{
    return QStringFromNString(NLocalizedString(text, comment));
}

} // namespace

ZVQCViewController::ZVQCViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZVQCPane"));
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("ZVQCTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    m_title->setFont(titleFont);
    m_hint = new QLabel;
    m_hint->setObjectName(QStringLiteral("ZVQCHint"));
    m_hint->setWordWrap(true);
    m_textField = new QLineEdit;
    m_textField->setObjectName(QStringLiteral("ZVQCTextField"));
    m_textField->installEventFilter(this);
    m_controlButton = new QRadioButton;
    m_controlButton->setObjectName(QStringLiteral("ZVQCControl"));
    m_controlButton->setChecked(true);
    m_ftButton = new QRadioButton;
    m_ftButton->setObjectName(QStringLiteral("ZVQCFileTransfer"));
    auto* group = new QButtonGroup(this);
    group->addButton(m_controlButton);
    group->addButton(m_ftButton);
    connect(group, &QButtonGroup::buttonClicked, this, [this] { connTypeSelectorAction(); });
    m_connectButton = new QPushButton;
    m_connectButton->setObjectName(QStringLiteral("ZVQCConnect"));
    connect(m_connectButton, &QPushButton::clicked, this, &ZVQCViewController::connectAction);

    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseSensitive);
    m_completer->setWidget(m_textField);
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& text) {
        m_textField->setText(text);
        m_previousText = text;
        validateControls();
    });

    m_autocompletionTimer.setSingleShot(true);
    m_autocompletionTimer.setInterval(kCompletionDelayMs);
    connect(&m_autocompletionTimer, &QTimer::timeout, this, [this] {
        if (!m_textField->text().isEmpty())
            complete();
    });
    connect(m_textField, &QLineEdit::textEdited, this, [this] { textDidChange(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_hint, 0, Qt::AlignHCenter);
    layout->addWidget(m_textField);
    auto* kinds = new QHBoxLayout;
    kinds->addStretch();
    kinds->addWidget(m_controlButton);
    kinds->addWidget(m_ftButton);
    kinds->addStretch();
    layout->addLayout(kinds);
    layout->addWidget(m_connectButton, 0, Qt::AlignHCenter);
    layout->addStretch();

    m_perform = [](const ZVServerAction* action) { ServerActions::performAction(action); };
    localizeThis();
    m_connectButton->setText(localized("Connect", "[Mac] QC Pane - button"));
    validateControls();
}

ZVQCViewController::~ZVQCViewController() = default;

void ZVQCViewController::localizeThis()
{
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    const QString agent = helper != nullptr ? QStringFromNString(helper->productName())
                                            : QString::fromUtf8(ZVShellPlatformHelper::staticProductName());
    m_title->setText(localized("Enter computer ID", "[Mac] QC Pane - title"));
    m_hint->setText(localized(
        "Enter the computer ID as displayed in %@ on the target computer.", "[Mac] QC Pane - hint; agent product name")
                        .replace(QLatin1String("%@"), agent));
    m_textField->setPlaceholderText(localized("Computer ID", "[Mac] QC Pane - ID field placeholder"));
    m_controlButton->setText(localized("Remote control", "[Mac] QC Pane - radio button"));
    m_ftButton->setText(localized("File transfer", "[Mac] QC Pane - radio button"));
    m_connectButton->setText(localized("Connect", "[Mac] QC Pane - button"));
}

void ZVQCViewController::validateControls()
{
    m_connectButton->setEnabled(!m_textField->text().isEmpty());
}

void ZVQCViewController::textDidChange()
{
    // With the list open the completer hands Backspace to the field past its event filter: a shorter text that
    // the old one began with is that deletion.
    const QString text = m_textField->text();
    if (m_isEditorDelegate && text.size() < m_previousText.size() && m_previousText.startsWith(text)) {
        m_autocompletionTimer.stop();
        m_wasPressedDelete = true;
    }
    m_previousText = text;
    validateControls();
    if (!m_textField->text().isEmpty() && !m_wasPressedDelete)
        restartCompletionTimer();
    m_wasPressedDelete = false;
}

void ZVQCViewController::restartCompletionTimer()
{
    m_autocompletionTimer.start();
}

void ZVQCViewController::complete()
{
    m_isEditorDelegate = true;
    const std::vector<std::string> list
        = ZVQCCompletion::completions(m_history ? m_history().get() : nullptr, m_textField->text().toStdString());
    QStringList rows;
    for (const std::string& id : list)
        rows << QString::fromStdString(id);
    m_completions->setStringList(rows);
    if (rows.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    m_completer->complete();
    if (m_completionObserver)
        m_completionObserver(list);
}

bool ZVQCViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_textField)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // The editing session ends.
        m_isEditorDelegate = false;
        m_autocompletionTimer.stop();
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        connectAction();
        return true;
    case Qt::Key_Escape:
        m_autocompletionTimer.stop();
        m_textField->clear();
        m_previousText.clear();
        validateControls();
        return true;
    case Qt::Key_Down:
        complete();
        return false;
    case Qt::Key_Backspace:
        if (m_isEditorDelegate) {
            m_autocompletionTimer.stop();
            m_wasPressedDelete = true;
        }
        return false;
    default:
        return false;
    }
}

void ZVQCViewController::connectAction()
{
    const bool isFT = m_ftButton->isChecked();
    NLogAction(kTag, this, "connect, isFT: %d.", isFT ? 1 : 0);
    const QString id = m_textField->text();
    if (id.isEmpty())
        return;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(NStringFromQString(id), NSTR("machineUID"));
    auto action = nMake<ZVServerAction>(isFT ? NSTR("fileTransfer") : NSTR("control"), parameters);
    if (m_perform)
        m_perform(action);
}
