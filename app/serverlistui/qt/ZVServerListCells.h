// The server list's cells on Qt Widgets: the thumbnail view shared by list rows and grid tiles (scaled down only,
// border, dimming overlay and spinner), the list mode's 100-point row with its badge strip and star, the grid's
// 190 x 194 tiles and the grid view itself, which packs fewer than four tiles from the left. The cells read the
// controller's rows on every paint; the views hand every gesture back to it.
#pragma once

#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/serverlistui/ZVServerListRows.h"

class ZVServerListViewController;

// The thumbnail of a row: drawn into its rectangle by the alignment, with a border around the drawn image, the
// overlay over the whole view and the spinner on the view's (or, for tiles, the drawn image's) centre.
class ZVServerImageView {
public:
    explicit ZVServerImageView(bool isForCollectionView);

    void setImage(const QImage& image) { m_image = image; }
    void setImageAlignment(int32_t alignment) { m_alignment = alignment; }
    void setDrawOverlay(bool draw) { m_drawOverlay = draw; }
    void setDrawBorder(bool draw) { m_drawBorder = draw; }
    void setBorderColor(const QColor& color) { m_borderColor = color; }
    void setProgressVisible(bool visible) { m_progressVisible = visible; }
    bool drawOverlay() const { return m_drawOverlay; }
    bool drawBorder() const { return m_drawBorder; }
    bool isProgressVisible() const { return m_progressVisible; }

    // The drawn image's rectangle in the view's bounds, y downwards.
    QRectF imageRect(const QRectF& bounds) const;
    // The spinner's centre in the view's bounds.
    QPointF spinnerCentre(const QRectF& bounds) const;
    // phase: the spinner's turn, 0 to 1.
    void paint(QPainter* painter, const QRectF& bounds, double phase) const;

private:
    bool m_centerOnActualImageCenter;
    int32_t m_alignment = 0;
    bool m_drawOverlay = false;
    bool m_drawBorder = true;
    bool m_progressVisible = false;
    QColor m_borderColor;
    QImage m_image;
};

// The picture of an operating system for a row without a thumbnail.
QImage ZVThumbnailByOS(const std::string& os);
// The cloud mark before a cloud computer's address, tinted in the system blue.
QImage ZVServerListCloudIcon();

// Draws the rows of list mode and the grid's tiles, and decodes each thumbnail once.
class ZVServerCellPainter {
public:
    QImage thumbnail(const ZVServerCellData& row);
    // Drops the images of rows no longer shown.
    void prune();

    // The list row in its rectangle; the star's rectangle is where a click selects the matching stored computer.
    void paintListRow(QPainter* painter, const QRect& rect, const ZVServerCellData& row, bool selected, bool active,
        const QFont& base, double phase);
    static QRect listRowStarRect(const QRect& rect);
    static QRect listRowNameRect(const QRect& rect);
    void paintTile(QPainter* painter, const QRect& rect, const ZVServerCellData& row, bool selected, const QFont& base,
        double phase);
    static QRect tileContentRect(const QRect& rect);
    static QRect tileNameRect(const QRect& rect);
    static QRect tileStarRect(const QRect& rect);

private:
    std::unordered_map<const std::string*, std::pair<std::shared_ptr<const std::string>, QImage>> m_images;
};

// The grid: tiles positioned by the grid's own layout, Return and Enter open, Delete removes when it may, a right
// click selects the tile under the pointer alone, drags only from stored groups.
class ZVServerGridView final : public QListView {
    Q_OBJECT
public:
    explicit ZVServerGridView(ZVServerListViewController* owner);
    // Places every tile by the flow, packed from the left when there are fewer than four.
    void layoutTiles();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    // A click on a selected tile renames it only when it lands on the name itself.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    ZVServerListViewController* m_owner;
    bool m_layoutQueued = false;
};
