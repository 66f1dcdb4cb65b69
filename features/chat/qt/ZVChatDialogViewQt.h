// The dialog area on the desktop toolkit: the message table (bottom-anchored, row 0 the typing row at the
// bottom), the input that grows with its text, the send button and the centred placeholder. Rows, heights,
// sending and typing follow ZVChatDialogViewController.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QTextEdit>
#include <QToolButton>
#include <QVariantAnimation>
#include <functional>

#include "features/chat/ZVChatDialogViewController.h"

class ZVChatMessageModel;
class ZVChatDialogViewQt;

// The message table: a list whose view row v shows table row n - 1 - v, held against the bottom while its
// rows do not fill it.
class ZVChatDialogTableView final : public QListView {
    Q_OBJECT
public:
    explicit ZVChatDialogTableView(ZVChatDialogViewQt* owner);

    // Lays the rows out now, so that the scroll range is current.
    void layoutNow();
    void relayout() { scheduleDelayedItemsLayout(); }
    // Runs CHANGE keeping the distance between the visible bottom and the content's bottom.
    void keepingBottomDistance(const std::function<void()>& change);

protected:
    void updateGeometries() override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The painted message texts cannot be selected: their menu copies a message whole.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ZVChatDialogViewQt* m_owner;
    int m_topMargin = 0;
};

// The input: Return sends, Shift-Return breaks the line.
class ZVChatDialogTextView final : public QTextEdit {
    Q_OBJECT
public:
    explicit ZVChatDialogTextView(QWidget* parent);
    std::function<void()> onLineBreak;
    std::function<void()> onNewline;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ZVChatDialogViewQt final : public QWidget, public ZVChatDialogViewUI {
    Q_OBJECT
public:
    explicit ZVChatDialogViewQt(QWidget* parent = nullptr);
    ~ZVChatDialogViewQt() override;

    void setController(ZVChatDialogViewController* controller) { m_controller = controller; }
    ZVChatDialogViewController* controller() const { return m_controller; }
    // The dark-appearance test behind the unread tint; the palette's lightness until the application sets it.
    static void setDarkThemeQuery(bool (*query)());
    static bool isDarkTheme();

    // ZVChatDialogViewUI
    void showDialog() override;
    void showSelectChatPlaceholder() override;
    void showNotLoggedInPlaceholder() override;
    void reloadRows() override;
    void insertRows(const std::vector<uint64_t>& tableRows, bool animated) override;
    void refreshRow(uint64_t tableRow) override;
    void rowHeightsChanged() override;
    void scrollToNewest() override;
    void setTyping(bool typing) override;
    std::u16string inputText() const override;
    void setInputText(const std::u16string& text) override;
    void insertNewlineInInput() override;
    double tableWidth() const override;
    double distanceToTop() override;
    double textHeight(const NString* body, double width) const override;

    ZVChatDialogTableView* tableView() const { return m_tableView; }
    ZVChatDialogTextView* textView() const { return m_textView; }
    QToolButton* sendButton() const { return m_sendButton; }
    QLabel* placeholderLabel() const { return m_placeholderLabel; }
    int inputHeight() const;
    // What a table row shows: ["typing", TEXT], ["date", TEXT] or
    // ["first"|"message", SENDER, BODY, TIME, INDICATOR, ERRORICON, RED, TINT].
    QStringList rowItems(uint64_t tableRow) const;
    uint64_t tableRowForViewRow(int viewRow) const;
    int viewRowForTableRow(uint64_t tableRow) const;
    // The link under a point of the table's viewport, or an empty string.
    QString linkAt(const QPoint& point) const;
    // The body of the message row under a point of the table's viewport, or a null string.
    QString bodyAt(const QPoint& point) const;
    // Each link of a shown message row with a point inside it, in the table viewport's coordinates.
    QList<QPair<QString, QPoint>> linkPoints(uint64_t tableRow) const;

    // For painting.
    double typingProgress() const { return m_typingProgress; }
    double fadeOpacity(const NObject* row) const;

    // The appearance as last asked: asked again when the palette or theme changes, not on every paint.
    bool darkTheme() const { return m_darkTheme; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool logMessageRow(const char* what, uint64_t row) const;
    friend class ZVChatMessageDelegate;
    void updateInputHeight();
    void placeholder(const QString& text);

    struct CachedHeight {
        NSmartPtr<NString> body;
        double width = -1;
        double height = 0;
    };

    ZVChatDialogViewController* m_controller = nullptr;
    ZVChatDialogTableView* m_tableView;
    ZVChatMessageModel* m_model;
    QWidget* m_inputView;
    ZVChatDialogTextView* m_textView;
    QToolButton* m_sendButton;
    QLabel* m_placeholderLabel;
    bool m_settingText = false;
    bool m_typing = false;
    bool m_darkTheme = false;
    double m_typingProgress = 0;
    QVariantAnimation m_typingAnimation;
    mutable QHash<const NString*, CachedHeight> m_heights;
    QHash<const NObject*, QElapsedTimer> m_fades;
};
