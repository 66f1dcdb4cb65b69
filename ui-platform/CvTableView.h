// A table view whose Delete and Backspace keys ask its remove delegate to remove the selection: once per
// press and release, and not at all while the key is held down and repeating.
#pragma once

#include <QTableView>

class CvTableView;

class CvTableViewDelegate {
public:
    virtual void tableViewRemoveAction(CvTableView* tableView) = 0;

protected:
    ~CvTableViewDelegate() = default;
};

class CvTableView : public QTableView {
    Q_OBJECT
public:
    explicit CvTableView(QWidget* parent = nullptr);

    // Borrowed; null leaves the keys to the table.
    void setRemoveDelegate(CvTableViewDelegate* delegate) { m_removeDelegate = delegate; }
    CvTableViewDelegate* removeDelegate() const { return m_removeDelegate; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    static bool isRemoveKey(const QKeyEvent* event);

    CvTableViewDelegate* m_removeDelegate = nullptr;
    bool m_isDeleteKeyPressed = false;
};
