/*
 * Paints the server list's table rows and grid tiles and runs the grid itself. Both paint methods
 * take one row's data and go through the same helpers for picture, name and address, with each
 * decoded thumbnail kept in the painter's cache. The rectangles of a tile's name and star come
 * from static functions that serve drawing and hit testing alike, so a change there moves the
 * click area along with the picture. The grid places its tiles from computed frames and passes
 * keys, context menus, double clicks, star clicks and drags on to its owner.
 */
#include "app/serverlistui/qt/ZVServerListCells.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <cmath>

#include "app/serverlistui/ZVServerListCells.h"
#include "app/serverlistui/qt/ZVServerListViewController.h"
#include "app/serverlistui/qt/ZVSidebarViews.h"
#include "ui-platform/color/ZVColor.h"

namespace {

// Asked again on each paint, so that colours follow a change of theme without any state kept here.
bool dark()
{
    return ZVColor::isDarkTheme();
}

QFont sized(const QFont& base, int points, bool bold = false)
{
    QFont font = base;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QColor systemBlue()
{
    return QColor(0, 122, 255);
}

// The spinner: twelve ticks, the brightest one turning with the phase.
void paintSpinner(QPainter* painter, const QPointF& centre, double phase)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(centre);
    // Whole turns drop out in the modulo; the phase is expected to be 0 or more. A phase of 0.25
    // gives lead 3: tick 3 has age 0 and is opaque, tick 2 has age 1 and an alpha of 12/13, and
    // tick 4, the oldest with age 11, still shows at 2/13.
    const int lead = int(std::floor(phase * 12)) % 12;
    for (int i = 0; i < 12; ++i) {
        const int age = (lead - i + 12) % 12;
        QColor color = dark() ? QColor(230, 230, 230) : QColor(60, 60, 60);
        color.setAlphaF(1.0 - age / 13.0);
        painter->setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(0, -4), QPointF(0, -7.5));
        // The painter turns instead of the line: twelve steps of 30 degrees make the full circle.
        painter->rotate(30);
    }
    painter->restore();
}

// The online badge: a green dot on its own.
QImage onlineImage()
{
    // Painted on the first call and shared by later ones. The circle stays 1 pixel inside the
    // image so that its smoothed edge is not cut off.
    static const QImage image = [] {
        QImage dot(10, 10, QImage::Format_ARGB32_Premultiplied);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(52, 199, 89));
        painter.drawEllipse(QRectF(1, 1, 8, 8));
        return dot;
    }();
    return image;
}

// The star of a row with a matching stored computer.
void paintStar(QPainter* painter, const QRectF& rect, const QColor& color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPolygonF star;
    const QPointF centre = rect.center();
    const double outer = std::min(rect.width(), rect.height()) / 2;
    // Ten corners, alternating between the tips and the notches at 0.45 of the radius. The first
    // angle of -90 degrees points up, as y grows downwards, and each step adds 36 degrees. In a
    // 24-point square the tips lie 12 from the centre and the notches 5.4.
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : outer * 0.45;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPolygon(star);
    painter->restore();
}

// The address, after the cloud mark and two spaces for a cloud computer.
void paintAddress(QPainter* painter, const QRectF& rect, const ZVServerCellData& row, const QFont& font,
    const QColor& color, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    painter->setFont(font);
    painter->setPen(color);
    QRectF text = rect;
    if (row.isCloud) {
        const QRectF icon(rect.left(), rect.center().y() - 4, 12, 8);
        painter->drawImage(icon, ZVServerListCloudIcon());
        // The text starts after the mark, and the width left over is what the address is cut to
        // below, so the mark never pushes the text past the right edge.
        text.setLeft(icon.right() + QFontMetricsF(font).horizontalAdvance(QStringLiteral("  ")));
    }
    painter->drawText(text, alignment,
        QFontMetricsF(font).elidedText(QString::fromStdString(row.address), Qt::ElideRight, text.width()));
}

// The computer's thumbnail, or its system's picture when it has none, under the progress overlay
// while it connects.
void paintPicture(QPainter* painter, ZVServerImageView& view, const QRectF& rect, const ZVServerCellData& row,
    const QImage& thumbnail, double phase)
{
    // The choice depends on whether the row has thumbnail data, not on whether it could be
    // decoded: undecodable data gives a null image, and the system's picture does not step in.
    if (row.thumbnail) {
        view.setImage(thumbnail);
        view.setDrawBorder(true);
    } else {
        view.setImage(ZVThumbnailByOS(row.os));
        view.setDrawBorder(false);
    }
    // One flag drives both overlay and spinner, so the two come and go together.
    const bool progress = ZVServerImageShowsProgress(row.connectionState);
    view.setDrawOverlay(progress);
    view.setProgressVisible(progress);
    view.paint(painter, rect, phase);
}

// The name in the title colour, cut at the right to fit.
void paintName(QPainter* painter, const QRect& rect, const ZVServerCellData& row, const QFont& font, bool isDark)
{
    painter->setFont(font);
    painter->setPen(ZVColor::serversListTitleTextColor(isDark));
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(font).elidedText(QString::fromStdString(row.name), Qt::ElideRight, rect.width()));
}

} // namespace

// ---- thumbnail view

ZVServerImageView::ZVServerImageView(bool isForCollectionView)
    : m_centerOnActualImageCenter(isForCollectionView)
    , m_borderColor(ZVColor::serversThumbBorderColor(dark()))
{
}

// Where the picture lands inside the bounds, in the painter's coordinates; an empty rectangle
// without an image. The vertical axis is flipped: in bounds 100 high, a picture 60 high with y 0
// starts 40 below the top.
QRectF ZVServerImageView::imageRect(const QRectF& bounds) const
{
    if (m_image.isNull())
        return QRectF();
    const ZVRect rect
        = ZVServerImageRect(bounds.width(), bounds.height(), m_image.width(), m_image.height(), m_alignment);
    // The rule's origin is at the bottom left.
    return QRectF(bounds.left() + rect.x, bounds.top() + bounds.height() - rect.y - rect.height, rect.width, rect.height);
}

// The middle of the bounds, except in the grid, where the spinner follows the drawn picture: the
// offset is added to the bottom edge, so a negative one moves it up. Without an image there is
// nothing to follow and the middle is used again.
QPointF ZVServerImageView::spinnerCentre(const QRectF& bounds) const
{
    if (!m_centerOnActualImageCenter || m_image.isNull())
        return bounds.center();
    const ZVRect rect
        = ZVServerImageRect(bounds.width(), bounds.height(), m_image.width(), m_image.height(), m_alignment);
    return QPointF(bounds.center().x(), bounds.bottom() + ZVServerImageSpinnerOffset(rect));
}

void ZVServerImageView::paint(QPainter* painter, const QRectF& bounds, double phase) const
{
    // Transparent where there is no image; without one nothing else is drawn but the spinner.
    if (!m_image.isNull()) {
        const QRectF drawn = imageRect(bounds);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(drawn, m_image);
        if (m_borderColor.isValid() && m_drawBorder) {
            painter->setPen(QPen(m_borderColor, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(drawn);
        }
        // Covers the whole bounds and not just the picture, and comes after image and border so
        // that both are veiled.
        if (m_drawOverlay)
            painter->fillRect(bounds, dark() ? QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.9f) : QColor::fromRgbF(1, 1, 1, 0.9f));
        painter->restore();
    }
    // Painted last, so the overlay does not dim the spinner.
    if (m_progressVisible)
        paintSpinner(painter, spinnerCentre(bounds), phase);
}

// The picture drawn for a system, made once per distinct string and then served from the map. The
// map has no lock, so calls belong on one thread.
QImage ZVThumbnailByOS(const std::string& os)
{
    static std::unordered_map<std::string, QImage> pictures;
    auto found = pictures.find(os);
    if (found != pictures.end())
        return found->second;
    // A screen with the system's initial: our own artwork.
    QImage picture(224, 168, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128, 110));
    painter.drawRoundedRect(QRectF(20, 10, 184, 122), 10, 10);
    painter.drawRect(QRectF(92, 132, 40, 18));
    painter.drawRoundedRect(QRectF(62, 148, 100, 10), 4, 4);
    QFont font;
    font.setPixelSize(56);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 220));
    // "windows" and "Windows" are separate entries in the map but both show "W"; an empty name
    // shows a question mark.
    const QString initial = os.empty() ? QStringLiteral("?") : QString::fromStdString(os.substr(0, 1)).toUpper();
    painter.drawText(QRectF(20, 10, 184, 122), Qt::AlignCenter, initial);
    // The painter has to let go of the image before the copies below: copying an image that is
    // still being painted on makes Qt duplicate its pixels instead of sharing them.
    painter.end();
    pictures.emplace(os, picture);
    return picture;
}

QImage ZVServerListCloudIcon()
{
    // The tint is a fixed blue that does not depend on the theme, which is why one image can be
    // kept for good.
    static const QImage icon
        = ZVTintedTemplateImage(ZVSidebarTemplateImage(QStringLiteral("SBZVCloudTemplate"), 24), systemBlue());
    return icon;
}

// ---- painter

QImage ZVServerCellPainter::thumbnail(const ZVServerCellData& row)
{
    // Null for a row without data. Otherwise the cache is searched by the address of the data, not
    // its content, so rows sharing the same data share one decoded image.
    if (!row.thumbnail)
        return QImage();
    auto found = m_images.find(row.thumbnail.get());
    if (found != m_images.end())
        return found->second.second;
    QImage image;
    // Data from which no image can be made leaves the picture empty.
    image.loadFromData(reinterpret_cast<const uchar*>(row.thumbnail->data()), int(row.thumbnail->size()));
    // The entry keeps a reference to the data next to the image. Without it the data could be
    // freed and its address reused by another thumbnail, which would then show the wrong picture.
    // A failed decode is stored as well, so it is not tried again on each paint.
    m_images.emplace(row.thumbnail.get(), std::make_pair(row.thumbnail, image));
    return image;
}

// Drops the images whose data no row uses any more. It only has an effect once the old rows have
// been released, since each row that holds the data keeps its entry alive.
void ZVServerCellPainter::prune()
{
    for (auto it = m_images.begin(); it != m_images.end();) {
        // A count of 1 means that the cache's own reference is the last one.
        if (it->second.first.use_count() == 1)
            it = m_images.erase(it);
        else
            ++it;
    }
}

// The 24-point square at the right of a row, centred vertically. In a row 400 wide and 75 high at
// the origin, right() is 399, so the star starts at x 359 and y 25.
QRect ZVServerCellPainter::listRowStarRect(const QRect& rect)
{
    return QRect(rect.right() - 16 - 24, rect.top() + (rect.height() - 24) / 2, 24, 24);
}

// A fixed box, 20 high and 16 below the row's top. paintListRow does not draw in it: there the
// position follows the font heights and the width stops short of the star. The width is held at 0
// when the row is too narrow.
QRect ZVServerCellPainter::listRowNameRect(const QRect& rect)
{
    const int left = rect.left() + 16 + int(std::lround(kZVListThumbWidth)) + 16;
    return QRect(left, rect.top() + 16, std::max(0, rect.right() - 16 - left), 20);
}

void ZVServerCellPainter::paintListRow(QPainter* painter, const QRect& rect, const ZVServerCellData& row,
    bool selected, bool active, const QFont& base, double phase)
{
    const bool isDark = dark();
    painter->save();
    if (selected)
        painter->fillRect(
            rect, active ? ZVColor::serversListRowColorNormal(isDark) : ZVColor::serversListRowColorDimmed(isDark));
    // Thumbnail: 16 in, 8 from top and bottom, 1.33 times as wide as high.
    const QRectF thumbRect(rect.left() + 16, rect.top() + 8, kZVListThumbWidth, rect.height() - 16);
    // Made anew for each paint, so its border colour, read in the constructor, fits the current
    // theme. With false the spinner sits in the middle of the thumbnail area.
    ZVServerImageView image(false);
    paintPicture(painter, image, thumbRect, row, thumbnail(row), phase);

    // An unknown match, with no value set, counts as no match.
    const bool matched = row.hasMatchedStored.value_or(false);
    const QRect star = listRowStarRect(rect);
    if (matched)
        paintStar(painter, star, ZVColor::serversListTitleTextColor(isDark));
    const int left = int(thumbRect.right()) + 16;
    // Name and address end 16 before the star, or 16 before the row's edge when there is none.
    const int right = matched ? star.left() - 16 : rect.right() - 16;
    const QFont nameFont = sized(base, 14);
    const QFont addressFont = sized(base, 9);
    const QFont badgeFont = sized(base, 11);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int addressHeight = QFontMetrics(addressFont).height();
    // Name, gap, address, gap and badge strip, centred as one block. With text heights of 17 and
    // 11 the total is 65, so a row 81 high starts the name 8 from its top. The strip's 18 counts
    // even without badges, which keeps the names of all rows at the same height.
    const int total = nameHeight + 8 + addressHeight + 11 + 18;
    int y = rect.top() + (rect.height() - total) / 2;
    paintName(painter, QRect(left, y, std::max(0, right - left), nameHeight), row, nameFont, isDark);
    y += nameHeight + 8;
    paintAddress(painter, QRectF(left, y, std::max(0, right - left), addressHeight), row, addressFont,
        ZVColor::serversListSubtitleTextColor(isDark));
    y += addressHeight + 11;

    // The badge strip: 7 in, 15 between badges; each badge's background widened by 7 (image) or 5 (text), the
    // outer corners rounded by the strip's clip.
    struct Badge {
        QRectF rect;
        bool image;
        QString text;
    };
    std::vector<Badge> badges;
    double x = left + 7;
    const QFontMetricsF badgeMetrics(badgeFont);
    if (row.isOnline.value_or(false)) {
        badges.push_back({ QRectF(x, y, 10, 18), true, QString() });
        x += 10 + 15;
    }
    for (const std::string& label : row.protocols) {
        const QString text = QString::fromStdString(label);
        const double width = std::ceil(badgeMetrics.horizontalAdvance(text));
        badges.push_back({ QRectF(x, y, width, 18), false, text });
        x += width + 15;
    }
    if (!badges.empty()) {
        // After the loops x lies one gap past the last badge, so 15 comes off and the 7 of margin
        // goes on. With left at 100, the dot covers 107 to 117 and a label 30 wide 132 to 162; x
        // ends at 177 and the strip is 69 wide.
        const QRectF strip(left, y, x - 15 + 7 - left, 18);
        QPainterPath clip;
        clip.addRoundedRect(strip, 2, 2);
        painter->save();
        painter->setClipPath(clip);
        for (const Badge& badge : badges)
            painter->fillRect(badge.rect.adjusted(badge.image ? -7 : -5, 0, badge.image ? 7 : 5, 0),
                ZVColor::serversListProtocolsBadgeColor(isDark));
        // Ends the clip, which is meant for the backgrounds only; dot and labels are drawn without
        // it.
        painter->restore();
        painter->setFont(badgeFont);
        painter->setPen(ZVColor::serversListProtocolsTextColor(isDark));
        for (const Badge& badge : badges) {
            if (badge.image)
                painter->drawImage(QRectF(badge.rect.left(), badge.rect.top() + 4, 10, 10), onlineImage());
            else
                painter->drawText(badge.rect, Qt::AlignCenter, badge.text);
        }
    }
    // The separator line, 16 points in.
    painter->setPen(ZVColor::separatorColor(isDark));
    // bottom() is the last pixel row inside the rectangle, so the line belongs to this row and the
    // next one does not paint over it.
    painter->drawLine(rect.left() + 16, rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

QRect ZVServerCellPainter::tileContentRect(const QRect& rect)
{
    // At least 8 from every edge, centred, 0.75 times as high as wide plus 48.
    double width = rect.width() - 16.0;
    double height = 0.75 * width + 48;
    // In a low cell the height decides and the width is derived back from it. A cell of 200 by 300
    // gives content of 184 by 186; one of 200 by 150 allows a height of 134, which makes the width
    // 86 / 0.75, rounded to 115. Only the horizontal position is centred; the top stays 8 in.
    if (height > rect.height() - 16.0) {
        height = rect.height() - 16.0;
        width = (height - 48) / 0.75;
    }
    return QRect(int(std::lround(rect.left() + (rect.width() - width) / 2)), rect.top() + 8, int(std::lround(width)),
        int(std::lround(height)));
}

QRect ZVServerCellPainter::tileNameRect(const QRect& rect)
{
    const QRect content = tileContentRect(rect);
    return QRect(content.left() + 8, content.bottom() - 8 - 10 - 4 - 18 + 1, content.width() - 16, 18);
}

// The last 18 pixels of the name's rectangle. mousePressEvent tests clicks against it, so the star
// must be drawn exactly here.
QRect ZVServerCellPainter::tileStarRect(const QRect& rect)
{
    const QRect name = tileNameRect(rect);
    return QRect(name.right() - 17, name.top(), 18, 18);
}

void ZVServerCellPainter::paintTile(
    QPainter* painter, const QRect& rect, const ZVServerCellData& row, bool selected, const QFont& base, double phase)
{
    const bool isDark = dark();
    painter->save();
    const QRect content = tileContentRect(rect);
    if (selected)
        painter->fillRect(content, ZVColor::serversGridCellColorNormal(isDark));
    // "V:|-8-[image]-4-[top(==18)]-4-[bottom(==10)]-8-|", 8 in on both sides.
    const QRectF imageRect(content.left() + 8, content.top() + 8, content.width() - 16, content.height() - 52);
    // With true the spinner is placed by the drawn picture, which rests on the bottom of its area
    // just above the name, whatever its proportions.
    ZVServerImageView image(true);
    image.setImageAlignment(kZVImageAlignBottom);
    paintPicture(painter, image, imageRect, row, thumbnail(row), phase);

    const QRect name = tileNameRect(rect);
    const bool matched = row.hasMatchedStored.value_or(false);
    QRect nameText = name;
    if (matched) {
        const QRect star = tileStarRect(rect);
        paintStar(painter, star, ZVColor::serversListTitleTextColor(isDark));
        // Only the drawn text is shortened; tileNameRect itself still includes the star.
        nameText.setRight(star.left() - 8);
    }
    paintName(painter, nameText, row, sized(base, 13), isDark);

    const QRectF bottom(content.left() + 8, name.bottom() + 1 + 4, content.width() - 16, 10);
    const QFont small = sized(base, 9);
    const QColor secondary = ZVColor::serversListSubtitleTextColor(isDark);
    // The protocols start at the middle or right of it, truncated in the middle; the online mark before them.
    QStringList labels;
    for (const std::string& label : row.protocols)
        labels << QString::fromStdString(label);
    const QFontMetricsF metrics(small);
    const double middle = bottom.center().x();
    QString protocols = labels.join(QLatin1Char(' '));
    // The protocols get the width they need, but at most the right half of the line; the rest is
    // elided in the middle.
    double protocolsWidth = std::min(metrics.horizontalAdvance(protocols), bottom.right() - middle);
    // The half point of slack keeps a text that fits exactly from being elided through rounding.
    protocols = metrics.elidedText(protocols, Qt::ElideMiddle, protocolsWidth + 0.5);
    const QRectF protocolsRect(bottom.right() - protocolsWidth, bottom.top(), protocolsWidth, bottom.height());
    // The left edge of what is already placed; the online dot moves it further left and the
    // address ends 8 before it. With a line from 16 to 184 and protocols 40 wide, these start at
    // 144, the dot at 126, and the address gets 102.
    double trailing = protocolsRect.left();
    if (row.isOnline.value_or(false)) {
        const QRectF online(trailing - 8 - 10, bottom.top(), 10, 10);
        painter->drawImage(online, onlineImage());
        trailing = online.left();
    }
    painter->setFont(small);
    painter->setPen(secondary);
    painter->drawText(protocolsRect, Qt::AlignRight | Qt::AlignVCenter, protocols);
    paintAddress(painter, QRectF(bottom.left(), bottom.top(), std::max(0.0, trailing - 8 - bottom.left()), 10), row,
        small, secondary);
    painter->restore();
}

// ---- grid view

ZVServerGridView::ZVServerGridView(ZVServerListViewController* owner)
    : QListView(owner)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("ZVServerGridView"));
    setViewMode(QListView::IconMode);
    // setPositionForIndex has no effect while the movement is static, so layoutTiles depends on
    // this and on the icon mode.
    setMovement(QListView::Free);
    // The view does not arrange the tiles again on a resize; layoutTiles does.
    setResizeMode(QListView::Fixed);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, ZVColor::sidebarSelectedRowColor(dark()));
    setPalette(palette);
}

// Places each tile at its computed frame for the current viewport width. It does nothing before a
// model is set, as resize events can arrive earlier than that.
void ZVServerGridView::layoutTiles()
{
    if (model() == nullptr)
        return;
    const int count = model()->rowCount();
    const std::vector<ZVTileFrame> frames
        = ZVPackGridFrames(ZVGridFlowFrames(size_t(count), double(viewport()->width())));
    // Bound by both counts, so a frame list shorter than the model is not read past its end.
    for (int row = 0; row < count && size_t(row) < frames.size(); ++row)
        setPositionForIndex(QPoint(int(std::lround(frames[size_t(row)].x)), int(std::lround(frames[size_t(row)].y))),
            model()->index(row, 0));
}

void ZVServerGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    layoutTiles();
}

bool ZVServerGridView::viewportEvent(QEvent* event)
{
    // A scroll bar coming or going changes the width the tiles share; the view's own handling of the resize
    // comes first.
    if (event->type() == QEvent::Resize && !m_layoutQueued) {
        // Further resizes before the queued call runs are covered by that one layout.
        m_layoutQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the layout, so that a resize caused by the layout itself, such as
                // a scroll bar appearing, queues another pass.
                m_layoutQueued = false;
                layoutTiles();
            },
            Qt::QueuedConnection);
    }
    return QListView::viewportEvent(event);
}

// Narrows editing by mouse to clicks on the name; a click on the picture of a selected tile starts
// no rename. Other triggers, such as the edit key, go straight to the base class.
bool ZVServerGridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (trigger == SelectedClicked && event != nullptr
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!ZVServerCellPainter::tileNameRect(visualRect(index)).contains(at))
            return false;
    }
    return QListView::edit(index, trigger, event);
}

void ZVServerGridView::keyPressEvent(QKeyEvent* event)
{
    // While a name is being edited, keys skip the owner's shortcuts. Otherwise the owner is asked
    // first, and a key it handles goes no further.
    if (state() != QAbstractItemView::EditingState && m_owner->handleKey(event))
        return;
    QListView::keyPressEvent(event);
}

void ZVServerGridView::contextMenuEvent(QContextMenuEvent* event)
{
    // The tile under the pointer becomes the only selected one; empty space keeps the selection.
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Asked for after the selection has changed, so the menu can match the clicked tile. popup()
    // returns at once and the menu deletes itself on closing, so the owner has to hand out a new
    // one for each call.
    QMenu* menu = m_owner->contextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Connects only when a tile is hit; the base class is not called, so a double click on empty space
// does nothing.
void ZVServerGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (indexAt(event->position().toPoint()).isValid())
        m_owner->defaultConnectionAction();
}

void ZVServerGridView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // The base class goes first, so the press has had its usual effect on the selection before the
    // star is acted on.
    QListView::mousePressEvent(event);
    // The star takes the user to the matching stored computer.
    const auto& rows = m_owner->cellData();
    if (event->button() == Qt::LeftButton && index.isValid() && size_t(index.row()) < rows.size()) {
        const ZVServerCellData& row = rows[size_t(index.row())];
        // A press on the star counts only for a matched row with an id, as the id is what the
        // owner gets to find the stored computer.
        if (row.hasMatchedStored.value_or(false) && !row.serverUid.empty()
            && ZVServerCellPainter::tileStarRect(visualRect(index)).contains(event->position().toPoint()))
            m_owner->serverSelectMatchedStored(NString::stringWithStdString(row.serverUid));
    }
}

void ZVServerGridView::startDrag(Qt::DropActions supportedActions)
{
    // Only tiles of a stored group are dragged; unlike the table, the cloud's group permission is not asked.
    if (!m_owner->isCurrentScannerStored())
        return;
    m_owner->draggingSessionWillBegin();
    QMimeData* mime = model()->mimeData(selectionModel()->selectedRows());
    if (mime == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // Runs until the drop or its cancelling, so the owner hears of the end only when the result is
    // known. The drag object owns the data, and a move is proposed by default.
    const Qt::DropAction result = drag->exec(supportedActions, Qt::MoveAction);
    m_owner->draggingSessionEndedWithOperation(result);
}
