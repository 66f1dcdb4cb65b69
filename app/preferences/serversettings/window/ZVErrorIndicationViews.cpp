#include "app/preferences/serversettings/window/ZVErrorIndicationViews.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace {

void paintErrorFrame(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(QColor(Qt::red));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace

bool ZVIsDarkTheme()
{
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

ZVTextFieldWithErrorIndication::ZVTextFieldWithErrorIndication(QWidget* parent)
    : QLineEdit(parent)
{
}

void ZVTextFieldWithErrorIndication::setIsErrorIndicatingShown(bool shown)
{
    if (shown == m_isErrorIndicatingShown)
        return;
    m_isErrorIndicatingShown = shown;
    update();
}

void ZVTextFieldWithErrorIndication::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (m_isErrorIndicatingShown && hasFrame())
        paintErrorFrame(this);
}

ZVSecureTextFieldWithErrorIndication::ZVSecureTextFieldWithErrorIndication(QWidget* parent)
    : ZVTextFieldWithErrorIndication(parent)
{
    setEchoMode(QLineEdit::Password);
}

ZVMultilineFieldWithErrorIndication::ZVMultilineFieldWithErrorIndication(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &ZVMultilineFieldWithErrorIndication::limitLength);
}

void ZVMultilineFieldWithErrorIndication::setIsErrorIndicatingShown(bool shown)
{
    if (shown == m_isErrorIndicatingShown)
        return;
    m_isErrorIndicatingShown = shown;
    viewport()->update();
}

void ZVMultilineFieldWithErrorIndication::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (m_isErrorIndicatingShown && frameShape() != QFrame::NoFrame)
        paintErrorFrame(viewport());
}

void ZVMultilineFieldWithErrorIndication::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ZVMultilineFieldWithErrorIndication::limitLength()
{
    const QString text = toPlainText();
    if (text.size() <= m_maxLength)
        return;
    {
        QSignalBlocker blocker(this);
        setPlainText(text.left(m_maxLength));
        moveCursor(QTextCursor::End);
    }
    emit textChanged();
}

ZVTextFieldWithErrorSign::ZVTextFieldWithErrorSign(QWidget* parent)
    : QWidget(parent)
    , m_imageView(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_imageView->hide();
}

void ZVTextFieldWithErrorSign::setTextField(QWidget* field)
{
    m_textField = field;
    updateLayout();
}

void ZVTextFieldWithErrorSign::setErrorSignImage(const QPixmap& image)
{
    m_errorSignImage = image;
    updateLayout();
}

void ZVTextFieldWithErrorSign::setIsErrorSignShown(bool shown)
{
    if (shown != m_isErrorSignShown) {
        m_isErrorSignShown = shown;
        if (auto* indicating = dynamic_cast<ZVViewWithErrorIndication*>(m_textField))
            indicating->setIsErrorIndicatingShown(shown);
    }
    updateLayout();
}

void ZVTextFieldWithErrorSign::updateLayout()
{
    auto* box = static_cast<QHBoxLayout*>(layout());
    while (box->count() > 0)
        delete box->takeAt(0);
    if (m_textField == nullptr)
        return;
    if (m_textField->parentWidget() != this)
        m_textField->setParent(this);
    box->addWidget(m_textField);
    const int signWidth = m_errorSignImage.isNull() ? 0 : m_errorSignImage.width();
    if (m_isErrorSignShown && !m_errorSignImage.isNull()) {
        m_imageView->setPixmap(m_errorSignImage);
        m_imageView->setFixedWidth(signWidth);
        box->addWidget(m_imageView, 0, Qt::AlignVCenter);
        m_imageView->show();
        box->setContentsMargins(0, 0, 0, 0);
    } else {
        m_imageView->hide();
        // The sign's place stays free so that fields do not shift when it appears.
        box->setContentsMargins(0, 0, signWidth + 8, 0);
    }
    m_textField->show();
    update();
}

ZVStackView::ZVStackView(QWidget* parent)
    : QWidget(parent)
{
}

void ZVStackView::addView(QWidget* view, int gravity)
{
    if (view == nullptr || (gravity != Leading && gravity != Trailing))
        return;
    auto& list = gravity == Leading ? m_leadingViews : m_trailingViews;
    if (std::find(list.begin(), list.end(), view) != list.end())
        return;
    list.push_back(view);
    view->setParent(this);
    view->show();
    updateConstraints();
}

void ZVStackView::removeView(QWidget* view)
{
    if (view == nullptr)
        return;
    m_customSpacings.erase(view);
    std::erase(m_leadingViews, view);
    std::erase(m_trailingViews, view);
    view->setParent(nullptr);
    updateConstraints();
}

void ZVStackView::setViewHidden(QWidget* view, bool hidden)
{
    if (view == nullptr)
        return;
    view->setHidden(hidden);
    updateConstraints();
}

bool ZVStackView::isViewHidden(QWidget* view) const
{
    return view != nullptr && view->isHidden();
}

void ZVStackView::setCustomSpacing(double spacing, QWidget* afterView)
{
    const auto inList = [afterView](const std::vector<QWidget*>& list) {
        return std::find(list.begin(), list.end(), afterView) != list.end();
    };
    if (!inList(m_leadingViews) && !inList(m_trailingViews))
        return;
    m_customSpacings[afterView] = float(spacing);
    updateConstraints();
}

std::vector<QWidget*> ZVStackView::views() const
{
    std::vector<QWidget*> all = m_leadingViews;
    all.insert(all.end(), m_trailingViews.begin(), m_trailingViews.end());
    return all;
}

void ZVStackView::setOrientation(Qt::Orientation orientation)
{
    m_orientation = orientation;
    updateConstraints();
}

void ZVStackView::setEdgeInsets(const QMargins& insets)
{
    m_edgeInsets = insets;
    updateConstraints();
}

void ZVStackView::setSpacing(double spacing)
{
    m_spacing = spacing;
    updateConstraints();
}

void ZVStackView::setShouldFlex(bool flex)
{
    m_shouldFlex = flex;
    updateConstraints();
}

void ZVStackView::setBackgroundColorLight(const QColor& color)
{
    m_backgroundColorLight = color;
    update();
}

void ZVStackView::setBackgroundColorDark(const QColor& color)
{
    m_backgroundColorDark = color;
    update();
}

double ZVStackView::gapAfter(QWidget* view) const
{
    auto found = m_customSpacings.find(view);
    return found != m_customSpacings.end() ? found->second : m_spacing;
}

void ZVStackView::updateConstraints()
{
    const bool row = m_orientation == Qt::Horizontal;
    const int length = row ? width() : height();
    const int cross = row ? height() : width();
    const int startInset = row ? m_edgeInsets.left() : m_edgeInsets.top();
    const int endInset = row ? m_edgeInsets.right() : m_edgeInsets.bottom();
    const auto extent = [row](QWidget* view) {
        const QSize size = view->sizeHint().expandedTo(view->minimumSize());
        return row ? size.width() : size.height();
    };
    const auto place = [&](QWidget* view, int start, int size) {
        const QSize hint = view->sizeHint();
        if (row) {
            const int h = std::min(hint.height(), cross);
            view->setGeometry(start, (cross - h) / 2, size, h);
        } else {
            // In a column every view is as wide as the stack.
            view->setGeometry(0, start, cross, size);
        }
    };
    struct Placed {
        QWidget* view;
        int start;
        int size;
    };
    std::vector<Placed> leading, trailing;
    double position = startInset;
    QWidget* previous = nullptr;
    for (QWidget* view : m_leadingViews) {
        if (view->isHidden())
            continue;
        if (previous != nullptr)
            position += gapAfter(previous);
        leading.push_back({ view, int(position), extent(view) });
        position += extent(view);
        previous = view;
    }
    double end = length - endInset;
    previous = nullptr;
    for (QWidget* view : m_trailingViews) {
        if (view->isHidden())
            continue;
        if (previous != nullptr)
            end -= gapAfter(previous);
        trailing.push_back({ view, int(end) - extent(view), extent(view) });
        end -= extent(view);
        previous = view;
    }
    // Joining the groups: without flex the innermost leading view reaches the innermost trailing one; with flex a
    // gap may open but the groups never overlap; a lone trailing group never passes the start inset.
    if (!leading.empty() && !trailing.empty()) {
        Placed& last = leading.back();
        const int innerEnd = trailing.back().start;
        if (!m_shouldFlex || last.start + last.size > innerEnd)
            last.size = std::max(0, innerEnd - last.start);
    } else if (!trailing.empty() && trailing.back().start < startInset) {
        const int shift = startInset - trailing.back().start;
        for (Placed& each : trailing)
            each.start += shift;
    } else if (!leading.empty() && leading.back().start + leading.back().size > length - endInset) {
        leading.back().size = std::max(0, length - endInset - leading.back().start);
    }
    for (const Placed& each : leading)
        place(each.view, each.start, each.size);
    for (const Placed& each : trailing)
        place(each.view, each.start, each.size);
}

void ZVStackView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateConstraints();
}

void ZVStackView::paintEvent(QPaintEvent* event)
{
    const QColor color = ZVIsDarkTheme() ? m_backgroundColorDark : m_backgroundColorLight;
    if (color.isValid()) {
        QPainter painter(this);
        painter.fillRect(rect(), color);
    }
    QWidget::paintEvent(event);
}

ZVImageView::ZVImageView(QWidget* parent)
    : QLabel(parent)
{
}

void ZVImageView::setLightImage(const QPixmap& image)
{
    m_lightImage = image;
    updateForBackgroundStyle();
}

void ZVImageView::setDarkImage(const QPixmap& image)
{
    m_darkImage = image;
    updateForBackgroundStyle();
}

void ZVImageView::setBackgroundStyle(int style)
{
    m_backgroundStyle = style;
    updateForBackgroundStyle();
}

void ZVImageView::updateForBackgroundStyle()
{
    setPixmap(m_backgroundStyle == Emphasized ? m_lightImage : m_darkImage);
}
