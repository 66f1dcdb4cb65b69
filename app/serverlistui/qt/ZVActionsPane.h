// The actions pane at the right of the server list: the selection item (name, protocols and online dot, or the
// number of selected computers) and one row per action of the selection, rebuilt on every selection change. A click
// is handed back to the list, which performs the action.
#pragma once

#include <QScrollArea>
#include <QWidget>
#include <functional>

#include "CvShared/core/NArray.h"
#include "app/serverlistui/ZVServerListRows.h"

class QLabel;
class QVBoxLayout;

// One action row: a 22-point icon and a title, tinted while hovered and pressed.
class ZVAPItem final : public QWidget {
    Q_OBJECT
public:
    ZVAPItem(const QString& iconName, const QString& title, int tag, QWidget* parent = nullptr);

    int tag() const { return m_tag; }
    bool isHovered() const { return m_isHovered; }
    bool isClicked() const { return m_isClicked; }
    void setHovered(bool hovered);
    void setClicked(bool clicked);
    QString title() const;

signals:
    void triggered(int tag);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_tag;
    bool m_isHovered = false;
    bool m_isClicked = false;
    QLabel* m_title = nullptr;
};

class ZVActionsPaneController final : public QScrollArea {
    Q_OBJECT
public:
    explicit ZVActionsPaneController(QWidget* parent = nullptr);

    // Performs the entry at an index of the list's actions model.
    void setPerformHandler(std::function<void(int)> handler) { m_perform = std::move(handler); }
    void setActionsModel(const NArray* model, const ZVSelectionDescription& description);
    void removeFocus();
    void cleanup() { m_perform = nullptr; }

    // What the pane shows, for the tests: the selection item's title and subtitle ("No selection" and "" in the
    // empty state) and the rows' action types top to bottom.
    QString shownTitle() const { return m_title; }
    QString shownSubtitle() const { return m_subtitle; }
    bool shownOnline() const { return m_online; }
    const std::vector<std::string>& shownTypes() const { return m_types; }
    QList<ZVAPItem*> items() const;
    QLabel* titleField() const { return m_titleField; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_stack = nullptr;
    std::function<void()> m_place;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_titleField = nullptr;
    std::function<void(int)> m_perform;
    QString m_title;
    QString m_subtitle;
    bool m_online = false;
    std::vector<std::string> m_types;
};

// The icon of an action type; "" for a type without one.
QString ZVActionsPaneIconName(const std::string& type);
