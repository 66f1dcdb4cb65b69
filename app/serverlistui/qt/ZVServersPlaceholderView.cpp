/*
 * Turns a scanner's form name and message into styled text runs, lays them out in a read-only text
 * browser sized to its content, and paints the selected-row colour behind it.
 * setHeaderStringAndScannerForm stores the runs and rebuilds the document from them; nothing else
 * rebuilds it. A click on a link comes back through linkClicked, which hands on only targets that
 * ZVPlaceholderLinkAllowed accepts.
 */
#include "app/serverlistui/qt/ZVServersPlaceholderView.h"

#include <QAbstractTextDocumentLayout>
#include <QGridLayout>
#include <QPainter>
#include <QTextCursor>
#include <cmath>

#include "CvShared/core/NLogger.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "ServerList";

// The product's pages are the installation's to set: an unset one leaves its paragraph out.
ZVPlaceholderStrings placeholderStrings()
{
    // A missing setting becomes an empty string, so the three addresses can be filled without null
    // checks.
    auto setting = [](const char* key) {
        NSmartPtr<NString> value = ZVShellPlatformHelper::settingAddress(key);
        return value != nullptr ? value->stdString() : std::string();
    };
    ZVPlaceholderStrings strings;
    strings.productPage = setting("productURL");
    strings.findingComputersPage = setting("findingComputersURL");
    strings.downloadPage = setting("downloadURL");
    return strings;
}

} // namespace

ZVServersPlaceholderView::ZVServersPlaceholderView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZVServersPlaceholder"));
    m_messageView = new QTextBrowser(this);
    m_messageView->setObjectName(QStringLiteral("ZVServersPlaceholderMessage"));
    m_messageView->setFrameShape(QFrame::NoFrame);
    m_messageView->setReadOnly(true);
    // Links are ours to open: only web addresses leave the program.
    m_messageView->setOpenLinks(false);
    // With this on, the browser would open web links itself instead of emitting anchorClicked, and
    // linkClicked would not see them.
    m_messageView->setOpenExternalLinks(false);
    m_messageView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view is fixed to the size of its document, so a scroll bar could only take room from the
    // text.
    m_messageView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A document margin would be added around the text and to the measured size; at 0 the block is
    // as large as its words.
    m_messageView->document()->setDocumentMargin(0);
    m_messageView->viewport()->setAutoFillBackground(false);
    m_messageView->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    connect(m_messageView, &QTextBrowser::anchorClicked, this, &ZVServersPlaceholderView::linkClicked);
    // Centred whatever the view's size: stretch on all four sides.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setRowStretch(0, 1);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);
    layout->addWidget(m_messageView, 1, 1);
}

void ZVServersPlaceholderView::setHeaderStringAndScannerForm(
    const QString& header, const std::string& formName, const std::string& message)
{
    m_headerString = header;
    m_formName = formName;
    m_runs = ZVPlaceholderRuns(formName, message, placeholderStrings());
    setupForSimpleMessage();
}

void ZVServersPlaceholderView::cleanup()
{
    // The last text stays until the next form comes.
    m_formName.clear();
}

QString ZVServersPlaceholderView::plainText() const
{
    return m_messageView->toPlainText();
}

void ZVServersPlaceholderView::setupForSimpleMessage()
{
    const bool dark = ZVColor::isDarkTheme();
    QTextDocument* document = m_messageView->document();
    document->clear();
    QTextCursor cursor(document);
    QTextCharFormat text;
    QFont font = this->font();
    font.setPointSize(13);
    text.setFont(font);
    text.setForeground(ZVColor::serversPlaceholderTextColor(dark));
    for (const ZVPlaceholderRun& run : m_runs) {
        // Each run starts from the plain format, so bold or link styling does not carry over into
        // the next one.
        QTextCharFormat format = text;
        if (run.kind == ZVPlaceholderRun::Bold) {
            format.setFontWeight(QFont::Bold);
        } else if (run.kind == ZVPlaceholderRun::Link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(run.target));
            format.setForeground(ZVColor::linkColor(dark));
            format.setFontUnderline(true);
        }
        cursor.insertText(QString::fromStdString(run.text), format);
    }
    // Measured at the wrapping width, each side rounded up to a whole point.
    document->setTextWidth(kZVPlaceholderWrapWidth);
    // idealWidth is what the broken lines really use, so a short message shrinks the block: 212.3
    // becomes 213, while a long paragraph stays at the wrapping width.
    const double width = std::ceil(std::min(document->idealWidth(), kZVPlaceholderWrapWidth));
    // Laid out again before the height is read, because the height depends on the width at which
    // the lines break.
    document->setTextWidth(width);
    const double height = std::ceil(document->size().height());
    m_messageView->setFixedSize(int(width), int(height));
    NLog(kTag, nullptr, kNLogDebug, "placeholder: %d x %d.", int(width), int(height));
}

void ZVServersPlaceholderView::linkClicked(const QUrl& url)
{
    // The string that is checked is the same one that is handed on, so nothing is opened that the
    // check has not seen.
    const std::string target = url.toString().toStdString();
    if (!ZVPlaceholderLinkAllowed(target)) {
        NLog(kTag, nullptr, kNLogWarn, "placeholder: not opening a link that is not a web address.");
        return;
    }
    if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
        helper->openURL(NString::stringWithStdString(target), false);
}

void ZVServersPlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The browser above has a transparent background, so this fill also lies behind the text.
    painter.fillRect(rect(), ZVColor::sidebarSelectedRowColor(ZVColor::isDarkTheme()));
}
