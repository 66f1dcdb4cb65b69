// The sidebar's views on Qt Widgets: the fixed items (cloud account, quick connect, nearby) that fire on release
// inside, their tinted template icons, the outline of groups with its keys, context menu and drops, and the painter
// of its section and group rows. The views keep nothing but what they show; the sidebar's controller answers them.
#pragma once

#include <QImage>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <functional>

#include "app/shell/ZVMainMenu.h"

class QHBoxLayout;
class QMenu;
class ZVSidebarViewController;

// A template image of the sidebar by its name (a shape in black on transparent), and the same shape painted in a
// colour: the colour is filled over the image in the source-atop operation, so only its opaque pixels take it.
QImage ZVSidebarTemplateImage(const QString& name, int size);
QImage ZVTintedTemplateImage(const QImage& templateImage, const QColor& color);

// The tinted icon of a fixed item or a group row.
class ZVSBFixedItemIconView final : public QWidget {
    Q_OBJECT
public:
    explicit ZVSBFixedItemIconView(QWidget* parent = nullptr);
    void setTemplateImage(const QImage& image) { m_templateImage = image; }
    void setImage(const QImage& image) { m_image = image; }
    void setSelected(bool selected) { m_isSelected = selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_templateImage;
    // A picture drawn as it is (the account's), in place of the template.
    QImage m_image;
    bool m_isSelected = false;
};

// One fixed item: a press inside and a release inside without leaving in between fire its action.
class ZVSBFixedItem : public QWidget {
    Q_OBJECT
public:
    explicit ZVSBFixedItem(QWidget* parent = nullptr);
    virtual void setSelected(bool selected);
    bool isSelected() const { return m_isSelected; }
    bool isClicked() const { return m_isClicked; }
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    // The context menu of the item; none without one.
    void setMenuProvider(std::function<QMenu*(ZVSBFixedItem*)> provider) { m_menuProvider = std::move(provider); }

    ZVSBFixedItemIconView* iconView() const { return m_iconView; }
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QLabel* makeLabel(int pointSize);
    // An item of a 14-point template icon and an 11-point title in a row of the given margins, as
    // high as given: the row, for what follows the icon.
    QHBoxLayout* makeIconRow(const QString& objectName, const QString& templateName, int height, int left, int top,
        int right, int bottom);
    // The colours of a title and of a sub-label, selected or not.
    static QColor titleColor(bool selected);
    static QColor subtitleColor(bool selected);

    ZVSBFixedItemIconView* m_iconView = nullptr;
    QLabel* m_label = nullptr;

private:
    bool m_isSelected = false;
    bool m_isClicked = false;
    std::function<void()> m_action;
    std::function<QMenu*(ZVSBFixedItem*)> m_menuProvider;
};

// The cloud account: picture, label and a sub-label shown only with an account; 40 points high.
class ZVSBCloudItem final : public ZVSBFixedItem {
    Q_OBJECT
public:
    explicit ZVSBCloudItem(QWidget* parent = nullptr);
    void setSelected(bool selected) override;
    void showSublabel(bool shown);
    bool isSublabelShown() const { return m_shouldShowSublabel; }
    QLabel* sublabel() const { return m_sublabel; }

private:
    void updateLayout();
    QLabel* m_sublabel = nullptr;
    bool m_shouldShowSublabel = false;
};

// Quick connect: icon and label, 24 points high.
class ZVSBQuickConnectItem final : public ZVSBFixedItem {
    Q_OBJECT
public:
    explicit ZVSBQuickConnectItem(QWidget* parent = nullptr);
    void setSelected(bool selected) override;
};

// Nearby: icon, label, sub-label and the count badge on the right, 38 points high.
class ZVSBNearbyItem final : public ZVSBFixedItem {
    Q_OBJECT
public:
    explicit ZVSBNearbyItem(QWidget* parent = nullptr);
    void setSelected(bool selected) override;
    QLabel* sublabel() const { return m_sublabel; }
    QLabel* badge() const { return m_badge; }

private:
    QLabel* m_sublabel = nullptr;
    QLabel* m_badge = nullptr;
};

// The outline of groups: Delete removes what may be removed, the arrow keys go on into the fixed items, a right
// click selects the row under the pointer (never the section row), and groups and computers are dropped onto it.
class ZVScannerListView final : public QTreeView, public ZVEditCommandTarget {
    Q_OBJECT
public:
    explicit ZVScannerListView(ZVSidebarViewController* owner);
    // Edit > Delete removes the selected group or scanner, as the Delete key does.
    bool performEditCommand(int32_t tag) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override { }

private:
    // The drop target under the pointer: the row, and for groups the child index in the section.
    Qt::DropAction proposedDrop(const QMimeData* mime, const QPoint& position, QModelIndex& item, int& childIndex);

    ZVSidebarViewController* m_owner;
};

// Paints the section row (the group title, upper-cased) and the group rows (tinted icon, title, count badge).
class ZVSBTreeItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ZVSBTreeItemDelegate(ZVSidebarViewController* owner, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    ZVSidebarViewController* m_owner;
};
