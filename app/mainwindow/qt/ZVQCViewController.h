// The quick-connect pane: a computer ID typed (with completion from the quick-connect history), remote control or
// file transfer chosen, and "Connect" performing the server action "control" or "fileTransfer" for that ID.
// Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"

class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStringListModel;
class ZVServerAction;

class ZVQCViewController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCompletionDelayMs = 500;

    explicit ZVQCViewController(QWidget* parent = nullptr);
    ~ZVQCViewController() override;

    // The history, most recent first; by default none.
    void setHistorySource(std::function<NSmartPtr<NArray>()> source) { m_history = std::move(source); }
    // By default the server actions perform it.
    void setPerformer(std::function<void(const ZVServerAction*)> perform) { m_perform = std::move(perform); }
    // Told of every completion list opened.
    void setCompletionObserver(std::function<void(const std::vector<std::string>&)> observer)
    {
        m_completionObserver = std::move(observer);
    }

    void localizeThis();
    void validateControls();
    void connectAction();
    void connTypeSelectorAction() { }

    QLineEdit* textField() const { return m_textField; }
    QPushButton* connectButton() const { return m_connectButton; }
    QRadioButton* controlButton() const { return m_controlButton; }
    QRadioButton* fileTransferButton() const { return m_ftButton; }
    QCompleter* completer() const { return m_completer; }
    bool isCompletionPending() const { return m_autocompletionTimer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textDidChange();
    void restartCompletionTimer();
    void complete();

    QLabel* m_title = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_textField = nullptr;
    QRadioButton* m_controlButton = nullptr;
    QRadioButton* m_ftButton = nullptr;
    QPushButton* m_connectButton = nullptr;
    QTimer m_autocompletionTimer;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_completions = nullptr;
    // The pane took over completion in this editing session: Backspace no longer reopens the list.
    bool m_isEditorDelegate = false;
    bool m_wasPressedDelete = false;
    QString m_previousText;
    std::function<NSmartPtr<NArray>()> m_history;
    std::function<void(const ZVServerAction*)> m_perform;
    std::function<void(const std::vector<std::string>&)> m_completionObserver;
};
