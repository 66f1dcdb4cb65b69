// The master password window: the message, the password field, Enter, Quit and the link-style "Forgot password?".
// A wrong password shakes the window; Quit ends the program; the forgot alert resets the gate.
#pragma once

#include <QPushButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPropertyAnimation;

// A button drawn as its title alone, in the link colour, underlined while the pointer is over it.
class ZVButtonWithLink final : public QPushButton {
    Q_OBJECT
public:
    explicit ZVButtonWithLink(const QString& title, QWidget* parent = nullptr);
    bool hovered() const { return m_isHovered; }
    void setHovered(bool hovered);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_isHovered = false;
};

class ZVMasterPasswordRequesterController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShakeMs = 500;
    static constexpr int kShakeCount = 4;
    static constexpr double kShakeShare = 0.01;

    explicit ZVMasterPasswordRequesterController(QWidget* parent = nullptr);
    ~ZVMasterPasswordRequesterController() override;

    void present();
    void enterAction();
    void quitAction();
    void forgotAction();
    void shake();
    bool isShaking() const { return m_shake != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void localizeThis();
    void shakeEnded();
    void forgotAnswered(int button);

    QLabel* m_messageField;
    QLineEdit* m_passwordField;
    QPushButton* m_enterButton;
    QPushButton* m_quitButton;
    ZVButtonWithLink* m_forgotButton;
    QPropertyAnimation* m_shake = nullptr;
    QMessageBox* m_forgotAlert = nullptr;
};

// Registers the window as the gate's requester in this program; idempotent.
void ZVMasterPasswordRequesterUseWindow();
