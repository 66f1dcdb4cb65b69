#include "app/serverlistui/qt/ZVSidebarViews.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "app/serverlistui/ZVSidebarRules.h"
#include "app/serverlistui/qt/ZVSidebarViewController.h"
#include "ui-platform/color/ZVColor.h"

namespace {

bool dark()
{
    return ZVColor::isDarkTheme();
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

QImage ZVSidebarTemplateImage(const QString& name, int size)
{
    // The artwork is ours: simple shapes, drawn once per use at the size asked for.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const qreal s = size;
    if (name == QLatin1String("SBCloud") || name == QLatin1String("SBZVCloudTemplate")) {
        QPainterPath cloud;
        cloud.addEllipse(QRectF(0.1 * s, 0.4 * s, 0.4 * s, 0.4 * s));
        cloud.addEllipse(QRectF(0.3 * s, 0.2 * s, 0.45 * s, 0.5 * s));
        cloud.addRoundedRect(QRectF(0.1 * s, 0.55 * s, 0.8 * s, 0.25 * s), 0.1 * s, 0.1 * s);
        painter.drawPath(cloud.simplified());
    } else if (name == QLatin1String("SBQuickConnectTemplate")) {
        QPolygonF bolt;
        bolt << QPointF(0.55 * s, 0) << QPointF(0.15 * s, 0.6 * s) << QPointF(0.45 * s, 0.6 * s)
             << QPointF(0.35 * s, s) << QPointF(0.85 * s, 0.4 * s) << QPointF(0.55 * s, 0.4 * s);
        painter.drawPolygon(bolt);
    } else if (name == QLatin1String("SBNearbyTemplate") || name == QLatin1String("SBBonjourTemplate")) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, std::max(1.0, 0.12 * s)));
        painter.drawEllipse(QRectF(0.1 * s, 0.1 * s, 0.8 * s, 0.8 * s));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(0.35 * s, 0.35 * s, 0.3 * s, 0.3 * s));
    } else if (name == QLatin1String("SBAllComputersTemplate")) {
        painter.drawRoundedRect(QRectF(0.05 * s, 0.15 * s, 0.9 * s, 0.55 * s), 0.08 * s, 0.08 * s);
        painter.drawRect(QRectF(0.3 * s, 0.78 * s, 0.4 * s, 0.1 * s));
    } else {
        // Groups and the network scanners: a folder.
        painter.drawRoundedRect(QRectF(0.05 * s, 0.25 * s, 0.9 * s, 0.6 * s), 0.08 * s, 0.08 * s);
        painter.drawRoundedRect(QRectF(0.05 * s, 0.15 * s, 0.4 * s, 0.2 * s), 0.05 * s, 0.05 * s);
    }
    return image;
}

QImage ZVTintedTemplateImage(const QImage& templateImage, const QColor& color)
{
    QImage copy = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&copy);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRect(0, 0, copy.width(), copy.height()), color);
    return copy;
}

// ---- icon

ZVSBFixedItemIconView::ZVSBFixedItemIconView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ZVSBFixedItemIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        painter.drawImage(rect(), m_image);
        return;
    }
    if (m_templateImage.isNull())
        return;
    const QColor color
        = m_isSelected ? ZVColor::sidebarFixedSelectedTitleColor(dark()) : ZVColor::sidebarFixedTitleColor(dark());
    painter.drawImage(rect(), ZVTintedTemplateImage(m_templateImage, color));
}

// ---- fixed items

ZVSBFixedItem::ZVSBFixedItem(QWidget* parent)
    : QWidget(parent)
{
    m_iconView = new ZVSBFixedItemIconView(this);
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
}

QLabel* ZVSBFixedItem::makeLabel(int pointSize)
{
    auto* label = new QLabel(this);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QHBoxLayout* ZVSBFixedItem::makeIconRow(
    const QString& objectName, const QString& templateName, int height, int left, int top, int right, int bottom)
{
    setObjectName(objectName);
    m_iconView->setTemplateImage(ZVSidebarTemplateImage(templateName, 28));
    m_label = makeLabel(11);
    setFixedHeight(height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(5);
    m_iconView->setFixedSize(14, 14);
    return layout;
}

QColor ZVSBFixedItem::titleColor(bool selected)
{
    return selected ? ZVColor::sidebarFixedSelectedTitleColor(dark()) : ZVColor::sidebarFixedTitleColor(dark());
}

QColor ZVSBFixedItem::subtitleColor(bool selected)
{
    return selected ? ZVColor::sidebarFixedSelectedTitleColor(dark()) : ZVColor::sidebarFixedSubtitleColor(dark());
}

void ZVSBFixedItem::setSelected(bool selected)
{
    m_isSelected = selected;
    if (m_iconView != nullptr) {
        m_iconView->setSelected(selected);
        m_iconView->update();
    }
    update();
}

void ZVSBFixedItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(
        rect(), m_isSelected ? ZVColor::sidebarSelectedRowColor(dark()) : ZVColor::sidebarBackgroundColor(dark()));
}

void ZVSBFixedItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_isClicked = true;
    event->accept();
}

void ZVSBFixedItem::mouseMoveEvent(QMouseEvent* event)
{
    // Leaving the item while pressed cancels the click, even when the release comes back inside.
    if (!rect().contains(event->position().toPoint()))
        m_isClicked = false;
    event->accept();
}

void ZVSBFixedItem::mouseReleaseEvent(QMouseEvent* event)
{
    const bool fire = m_isClicked && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_isClicked = false;
    if (fire && m_action)
        m_action();
    event->accept();
}

void ZVSBFixedItem::leaveEvent(QEvent* event)
{
    m_isClicked = false;
    QWidget::leaveEvent(event);
}

void ZVSBFixedItem::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = m_menuProvider ? m_menuProvider(this) : nullptr;
    if (menu == nullptr)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

ZVSBCloudItem::ZVSBCloudItem(QWidget* parent)
    : ZVSBFixedItem(parent)
{
    setObjectName(QStringLiteral("ZVSBCloudItem"));
    m_label = makeLabel(12);
    m_sublabel = makeLabel(10);
    m_sublabel->hide();
    setFixedHeight(40);
    updateLayout();
    setSelected(false);
}

void ZVSBCloudItem::updateLayout()
{
    const int w = std::max(0, width() - 8 - 20 - 5 - 8);
    m_iconView->setGeometry(8, 9, 20, 20);
    const int textHeight = m_label->sizeHint().height();
    if (m_shouldShowSublabel) {
        m_label->setGeometry(33, 4, w, textHeight);
        m_sublabel->setGeometry(33, 4 + textHeight + 2, w, m_sublabel->sizeHint().height());
    } else {
        m_label->setGeometry(33, 11, w, textHeight);
    }
}

void ZVSBCloudItem::showSublabel(bool shown)
{
    m_shouldShowSublabel = shown;
    m_sublabel->setVisible(shown);
    updateLayout();
}

void ZVSBCloudItem::setSelected(bool selected)
{
    setTextColor(m_label, titleColor(selected));
    setTextColor(m_sublabel, subtitleColor(selected));
    ZVSBFixedItem::setSelected(selected);
}

ZVSBQuickConnectItem::ZVSBQuickConnectItem(QWidget* parent)
    : ZVSBFixedItem(parent)
{
    QHBoxLayout* layout
        = makeIconRow(QStringLiteral("ZVSBQuickConnectItem"), QStringLiteral("SBQuickConnectTemplate"), 24, 9, 5, 8, 5);
    m_label->setText(QStringLiteral("Tandemo"));
    layout->addWidget(m_iconView);
    layout->addWidget(m_label, 1);
    setSelected(false);
}

void ZVSBQuickConnectItem::setSelected(bool selected)
{
    setTextColor(m_label, titleColor(selected));
    ZVSBFixedItem::setSelected(selected);
}

ZVSBNearbyItem::ZVSBNearbyItem(QWidget* parent)
    : ZVSBFixedItem(parent)
{
    QHBoxLayout* layout
        = makeIconRow(QStringLiteral("ZVSBNearbyItem"), QStringLiteral("SBNearbyTemplate"), 38, 9, 4, 9, 4);
    m_sublabel = makeLabel(10);
    m_badge = makeLabel(11);
    m_badge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_badge->setMinimumWidth(25);
    layout->addWidget(m_iconView, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_label);
    texts->addWidget(m_sublabel);
    layout->addLayout(texts, 1);
    layout->addSpacing(4);
    layout->addWidget(m_badge);
    setSelected(false);
}

void ZVSBNearbyItem::setSelected(bool selected)
{
    setTextColor(m_label, titleColor(selected));
    setTextColor(m_badge, titleColor(selected));
    setTextColor(m_sublabel, subtitleColor(selected));
    ZVSBFixedItem::setSelected(selected);
}

// ---- outline

ZVScannerListView::ZVScannerListView(ZVSidebarViewController* owner)
    : QTreeView(owner)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("ZVScannerListView"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, ZVColor::sidebarBackgroundColor(ZVColor::isDarkTheme()));
    palette.setColor(QPalette::Highlight, ZVColor::sidebarSelectedRowColor(ZVColor::isDarkTheme()));
    setPalette(palette);
}

bool ZVScannerListView::performEditCommand(int32_t tag)
{
    if (tag != 304 || state() == QAbstractItemView::EditingState)
        return false;
    if (m_owner->scannerListCanDelete())
        m_owner->scannerListDeleteAction();
    return true;
}

void ZVScannerListView::keyPressEvent(QKeyEvent* event)
{
    if (state() != QAbstractItemView::EditingState) {
        switch (event->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            if (m_owner->scannerListCanDelete()) {
                m_owner->scannerListDeleteAction();
                event->accept();
                return;
            }
            break;
        case Qt::Key_Down:
            if (!m_owner->scannerListArrowDown()) {
                event->accept();
                return;
            }
            break;
        case Qt::Key_Up:
            if (!m_owner->scannerListArrowUp()) {
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QTreeView::keyPressEvent(event);
}

void ZVScannerListView::mousePressEvent(QMouseEvent* event)
{
    // A click on the section row or on empty space keeps the selection.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton
        && (!index.isValid() || index.data(ZVSidebarViewController::kIsSectionRole).toBool())) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ZVScannerListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (index.isValid() && !index.data(ZVSidebarViewController::kIsSectionRole).toBool())
        setCurrentIndex(index);
    QMenu* menu = m_owner->scannerListContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ZVScannerListView::startDrag(Qt::DropActions)
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.size() != 1)
        return;
    const QModelIndex index = rows.first();
    if (index.data(ZVSidebarViewController::kIsSectionRole).toBool() || !index.parent().isValid())
        return;
    QMimeData* mime = m_owner->writeScannerRow(index.row() + 1);
    if (mime == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

Qt::DropAction ZVScannerListView::proposedDrop(
    const QMimeData* mime, const QPoint& position, QModelIndex& item, int& childIndex)
{
    const QModelIndex index = indexAt(position);
    childIndex = -1;
    item = index;
    int row = -1;
    if (mime->hasFormat(QString::fromLatin1(kZVScannersMimeType))) {
        // Between rows of the section: the child index the group would take.
        const QModelIndex section = model()->index(0, 0);
        if (!index.isValid()) {
            childIndex = model()->rowCount(section);
        } else if (index.parent().isValid()) {
            const QRect rect = visualRect(index);
            childIndex = position.y() < rect.center().y() ? index.row() : index.row() + 1;
        } else {
            childIndex = 0;
        }
        item = section;
        row = 0;
    } else if (index.isValid() && index.parent().isValid()) {
        row = index.row() + 1;
    } else if (index.isValid()) {
        row = 0;
    }
    return row < 0 ? Qt::IgnoreAction : m_owner->validateDrop(mime, row, childIndex);
}

void ZVScannerListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(kZVScannersMimeType))
        || event->mimeData()->hasFormat(QStringLiteral("application/zvservers")))
        event->accept();
    else
        event->ignore();
}

void ZVScannerListView::dragMoveEvent(QDragMoveEvent* event)
{
    QModelIndex item;
    int childIndex = -1;
    const Qt::DropAction action = proposedDrop(event->mimeData(), event->position().toPoint(), item, childIndex);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void ZVScannerListView::dropEvent(QDropEvent* event)
{
    QModelIndex item;
    int childIndex = -1;
    const Qt::DropAction action = proposedDrop(event->mimeData(), event->position().toPoint(), item, childIndex);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    const int row = item.parent().isValid() ? item.row() + 1 : 0;
    event->setDropAction(action);
    if (m_owner->acceptDrop(event->mimeData(), row, childIndex))
        event->accept();
    else
        event->ignore();
}

// ---- rows

ZVSBTreeItemDelegate::ZVSBTreeItemDelegate(ZVSidebarViewController* owner, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_owner(owner)
{
}

QSize ZVSBTreeItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), 22);
}

void ZVSBTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool isDark = dark();
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    // Rows always draw as emphasized: the selected-row colour whether or not the outline has the focus.
    painter->fillRect(
        option.rect, selected ? ZVColor::sidebarSelectedRowColor(isDark) : ZVColor::sidebarBackgroundColor(isDark));
    QFont font = option.font;
    if (index.data(ZVSidebarViewController::kIsSectionRole).toBool()) {
        font.setPointSize(10);
        painter->setFont(font);
        painter->setPen(ZVColor::sidebarFixedSubtitleColor(isDark));
        const QRect title = option.rect.adjusted(8, 0, -8, 0);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString().toUpper(), Qt::ElideRight,
                title.width()));
        painter->restore();
        return;
    }
    font.setPointSize(11);
    painter->setFont(font);
    const QColor text = selected ? ZVColor::sidebarTreeSelectedTitleColor(isDark) : ZVColor::sidebarTreeTitleColor(isDark);
    const QRect icon(option.rect.left() + 9, option.rect.top() + (option.rect.height() - 14) / 2, 14, 14);
    const QString iconName = QString::fromStdString(
        ZVSidebarScannerIcon(index.data(ZVSidebarViewController::kScannerTypeRole).toInt()));
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(icon,
        ZVTintedTemplateImage(ZVSidebarTemplateImage(iconName, 28),
            selected ? ZVColor::sidebarFixedSelectedTitleColor(isDark) : ZVColor::sidebarFixedTitleColor(isDark)));
    const std::optional<std::string> badge
        = ZVSidebarCountBadge(index.data(ZVSidebarViewController::kServersCountRole).toLongLong());
    const QFontMetrics metrics(font);
    // The badge takes at least 25 points 9 from the right; without it the title runs up to 9 from the right.
    int right = option.rect.right() - 9;
    if (badge) {
        const QString count = QString::fromStdString(*badge);
        const int width = std::max(25, metrics.horizontalAdvance(count));
        painter->setPen(text);
        painter->drawText(QRect(right - width, option.rect.top(), width, option.rect.height()),
            Qt::AlignRight | Qt::AlignVCenter, count);
        right -= width + 8;
    }
    const QRect title(icon.right() + 1 + 5, option.rect.top(), std::max(0, right - icon.right() - 5), option.rect.height());
    painter->setPen(text);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title.width()));
    painter->restore();
}

void ZVSBTreeItemDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(option.rect.adjusted(28, 1, -9, -1));
}

void ZVSBTreeItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    QStyledItemDelegate::setEditorData(editor, index);
    if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        // The caret after the name, once the view's own full selection has been made.
        QMetaObject::invokeMethod(
            field,
            [field] {
                field->deselect();
                field->end(false);
            },
            Qt::QueuedConnection);
    }
}

void ZVSBTreeItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    auto* field = qobject_cast<QLineEdit*>(editor);
    if (field == nullptr)
        return;
    m_owner->renameScanner(index.data(ZVSidebarViewController::kScannerUidRole).toString(), field->text());
}
