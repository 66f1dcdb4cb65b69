#include "ZVSSHKeySheet.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStringDecoder>
#include <QUrl>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NString.h"
#include "ZVCredentialsRules.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "SSHKeySheet";
constexpr const char* kLabel = "[Mac] SSH Key Sheet - label";

QString loc(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

// The open panel's answer on the main thread; keeps the sheet it reads into.
struct KeyPanelReceiver {
    QPointer<ZVSSHKeySheet> sheet;
    NSmartPtr<NOpenPanel> panel;
    void completed(NArray* paths)
    {
        if (paths == nullptr || paths->count() == 0) {
            NLog(kTag, nullptr, 3, "canceled.");
        } else if (auto path = NSmartPtr<NObject>(paths->objectAtIndex(0)).as<NString>()) {
            NLog(kTag, nullptr, 3, "selected file: [%N].", path.get());
            if (sheet)
                sheet->readKeyFromFile(QString::fromStdString(path->stdString()));
        }
        delete this;
    }
};

} // namespace

QString ZVSSHKeyTextView::droppedFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

void ZVSSHKeyTextView::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ZVSSHKeyTextView::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ZVSSHKeyTextView::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit fileDropped(path);
}

bool ZVSSHKeyTextView::canInsertFromMimeData(const QMimeData* source) const
{
    // Pasted text only: a pasted file list is no key.
    return source != nullptr && source->hasText() && !source->hasUrls();
}

ZVSSHKeySheet::ZVSSHKeySheet(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("sshKeySheet");
    auto* grid = new QGridLayout(this);
    auto* title = new QLabel(loc("SSH private key", kLabel), this);
    title->setObjectName("m_label");
    grid->addWidget(title, 0, 0, 1, 3);
    m_textView = new ZVSSHKeyTextView(this);
    m_textView->setObjectName("m_textView");
    QFont font(QStringLiteral("Monaco"), 11);
    font.setStyleHint(QFont::Monospace);
    m_textView->setFont(font);
    m_textView->setTabChangesFocus(true);
    m_textView->setMinimumSize(520, 260);
    grid->addWidget(m_textView, 1, 0, 1, 3);
    m_infoLabel = new QLabel(this);
    m_infoLabel->setObjectName("m_infoLabel");
    grid->addWidget(m_infoLabel, 2, 0, 1, 3);
    m_readFileButton = new QPushButton(loc("Read file", "[Mac] SSH Key Sheet - button"), this);
    m_readFileButton->setObjectName("m_readFileButton");
    grid->addWidget(m_readFileButton, 3, 0, Qt::AlignLeft);
    m_cancelButton = new QPushButton(loc("Cancel", ""), this);
    m_cancelButton->setObjectName("m_cancelButton");
    m_okButton = new QPushButton(loc("OK", ""), this);
    m_okButton->setObjectName("m_okButton");
    for (QPushButton* each : { m_readFileButton, m_cancelButton, m_okButton })
        each->setAutoDefault(false);
    grid->addWidget(m_cancelButton, 3, 1);
    grid->addWidget(m_okButton, 3, 2);
    connect(m_readFileButton, &QPushButton::clicked, this, [this] { readFileAction(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { okAction(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    connect(m_textView, &QPlainTextEdit::textChanged, this, [this] { validateKeyString(); });
    connect(m_textView, &ZVSSHKeyTextView::fileDropped, this, [this](const QString& path) { readKeyFromFile(path); });
    setWindowModality(Qt::WindowModal);
    validateKeyString();
}

QByteArray ZVSSHKeySheet::keyContent() const
{
    return m_textView->toPlainText().toUtf8();
}

QString ZVSSHKeySheet::statusText() const
{
    return m_infoLabel->text();
}

void ZVSSHKeySheet::validateKeyString()
{
    m_infoLabel->setText(loc(ZVNetworkEditorRules::keyStatus(m_textView->toPlainText().toStdString()), kLabel));
}

QString ZVSSHKeySheet::startingPoint(const QString& home)
{
    const QFileInfo key(QDir(home).filePath(".ssh/id_rsa"));
    if (key.exists() && !key.isDir())
        return key.filePath();
    const QFileInfo folder(QDir(home).filePath(".ssh"));
    if (folder.isDir())
        return folder.filePath();
    return home;
}

void ZVSSHKeySheet::readFileAction()
{
    NLogAction(kTag, this, "read file.");
    const QString start = startingPoint(QDir::homePath());
    NLog(kTag, this, 3, "default path: [%s].", start.toUtf8().constData());
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    if (panel == nullptr)
        return;
    const QFileInfo info(start);
    if (info.isDir()) {
        panel->setInitialDirectory(NString::stringWithStdString(start.toStdString()));
    } else {
        panel->setInitialDirectory(NString::stringWithStdString(info.path().toStdString()));
        panel->setInitialFilename(NString::stringWithStdString(info.fileName().toStdString()));
    }
    auto* receiver = new KeyPanelReceiver { this, panel };
    panel->completed.add(receiver, &KeyPanelReceiver::completed);
    panel->begin();
}

bool ZVSSHKeySheet::readKeyFromFile(const QString& path)
{
    QFile file(path);
    QString failure;
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
    } else {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            failure = file.errorString();
    }
    QString text;
    if (failure.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder(bytes);
        if (decoder.hasError())
            failure = loc("The file is not UTF-8 text.", "[Mac] SSH Key Sheet - error");
    }
    if (!failure.isEmpty()) {
        auto* alert = new QMessageBox(QMessageBox::Warning,
            loc("The file could not be read.", "[Mac] SSH Key Sheet - error"), failure, QMessageBox::Ok, this);
        alert->setObjectName("readFailedAlert");
        alert->setInformativeText(QFileInfo(path).fileName());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return false;
    }
    m_textView->setPlainText(text);
    validateKeyString();
    return true;
}

void ZVSSHKeySheet::okAction()
{
    NLogAction(kTag, this, "ok.");
    done(0);
}

void ZVSSHKeySheet::cancelAction()
{
    NLogAction(kTag, this, "cancel.");
    done(1);
}
