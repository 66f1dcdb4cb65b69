// The transfers window: a table of the supervisor's sessions with an icon, the file and computer, a
// status line and a progress bar per row, stop and reveal buttons, the row count and Clear.
#pragma once

#include <QIcon>
#include <QWidget>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"

class QLabel;
class QPushButton;
class QTableView;
class QToolButton;
class ZVFileTransferSupervisor;
class ZVFTSessionModel;

class ZVFTWindowController final : public QWidget {
public:
    enum Column { kIcon = 0, kText = 1, kStop = 2, kReveal = 3, kColumns = 4 };
    enum IconKind { kApplicationIcon, kDocumentIcon, kFileIcon };
    struct Row {
        NSmartPtr<NMutableDictionary> session;
        IconKind iconKind = kApplicationIcon;
        QIcon icon;
    };

    explicit ZVFTWindowController(ZVFileTransferSupervisor* supervisor);
    ~ZVFTWindowController() override;

    // Rebuilds the rows from the supervisor.
    void update();
    // The supervisor is going: later actions do nothing.
    void cleanup() { m_supervisor = nullptr; }

    const std::vector<Row>& rows() const { return m_rows; }
    // "TEXT | STATUS | bar=P|indeterminate|none stop=B reveal=B"
    std::string rowDescription(int row) const;
    QString statusText() const;
    QTableView* tableView() const { return m_table; }
    QToolButton* stopButton(int row) const;
    QToolButton* revealButton(int row) const;

    void clearAction();
    void stopAction(int row);
    void revealAction(int row);

private:
    friend class ZVFTSessionModel;
    static QIcon iconForFile(NDictionary* session);
    void updateButtons();

    ZVFileTransferSupervisor* m_supervisor;
    std::vector<Row> m_rows;
    QTableView* m_table;
    ZVFTSessionModel* m_model;
    QLabel* m_statusLabel;
    QPushButton* m_clearButton;
};
