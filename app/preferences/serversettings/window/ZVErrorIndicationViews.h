// Small views shared by the settings sheets and the server list: text fields that frame themselves in red while
// their value is wrong, a wrapper that shows an error sign beside such a field, a row or column of views in a
// leading and a trailing group, and an image view with one image for selected rows and one for the others.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QWidget>
#include <map>
#include <vector>

class ZVViewWithErrorIndication {
public:
    virtual ~ZVViewWithErrorIndication() = default;
    virtual bool isErrorIndicatingShown() const = 0;
    virtual void setIsErrorIndicatingShown(bool shown) = 0;
};

// A field without a drawn frame (setFrame(false)) shows no red frame.
class ZVTextFieldWithErrorIndication : public QLineEdit, public ZVViewWithErrorIndication {
    Q_OBJECT
public:
    explicit ZVTextFieldWithErrorIndication(QWidget* parent = nullptr);
    bool isErrorIndicatingShown() const override { return m_isErrorIndicatingShown; }
    void setIsErrorIndicatingShown(bool shown) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isErrorIndicatingShown = false;
};

class ZVSecureTextFieldWithErrorIndication : public ZVTextFieldWithErrorIndication {
    Q_OBJECT
public:
    explicit ZVSecureTextFieldWithErrorIndication(QWidget* parent = nullptr);
};

// The multi-line member of the family: Return is a line break, Escape only ends editing.
class ZVMultilineFieldWithErrorIndication : public QPlainTextEdit, public ZVViewWithErrorIndication {
    Q_OBJECT
public:
    explicit ZVMultilineFieldWithErrorIndication(QWidget* parent = nullptr);
    bool isErrorIndicatingShown() const override { return m_isErrorIndicatingShown; }
    void setIsErrorIndicatingShown(bool shown) override;
    // Longer text is cut to this many characters.
    void setMaxLength(int length) { m_maxLength = length; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void limitLength();

    bool m_isErrorIndicatingShown = false;
    int m_maxLength = 255;
};

// One field with an error sign to its right; while the sign is hidden its width plus 8 stays free.
class ZVTextFieldWithErrorSign : public QWidget {
    Q_OBJECT
public:
    explicit ZVTextFieldWithErrorSign(QWidget* parent = nullptr);

    void setTextField(QWidget* field);
    QWidget* textField() const { return m_textField; }
    void setErrorSignImage(const QPixmap& image);
    QPixmap errorSignImage() const { return m_errorSignImage; }
    void setIsErrorSignShown(bool shown);
    bool isErrorSignShown() const { return m_isErrorSignShown; }
    void setTag(int64_t tag) { m_tag = tag; }
    int64_t tag() const { return m_tag; }
    QLabel* imageView() const { return m_imageView; }

private:
    void updateLayout();

    QLabel* m_imageView;
    int64_t m_tag = -1;
    bool m_isErrorSignShown = false;
    QWidget* m_textField = nullptr;
    QPixmap m_errorSignImage;
};

// A row (or column) of views: the leading group from the start edge, the trailing group from the end edge, with a
// spacing after each view that may be set per view. Without flex the innermost views of the two groups touch.
class ZVStackView : public QWidget {
    Q_OBJECT
public:
    enum Gravity { Leading = 1, Center = 2, Trailing = 3 };

    explicit ZVStackView(QWidget* parent = nullptr);

    void addView(QWidget* view, int gravity);
    void removeView(QWidget* view);
    void setViewHidden(QWidget* view, bool hidden);
    bool isViewHidden(QWidget* view) const;
    void setCustomSpacing(double spacing, QWidget* afterView);
    std::vector<QWidget*> views() const;
    const std::vector<QWidget*>& leadingViews() const { return m_leadingViews; }
    const std::vector<QWidget*>& trailingViews() const { return m_trailingViews; }
    void setOrientation(Qt::Orientation orientation);
    Qt::Orientation orientation() const { return m_orientation; }
    void setEdgeInsets(const QMargins& insets);
    QMargins edgeInsets() const { return m_edgeInsets; }
    void setSpacing(double spacing);
    double spacing() const { return m_spacing; }
    void setShouldFlex(bool flex);
    void setBackgroundColorLight(const QColor& color);
    void setBackgroundColorDark(const QColor& color);

    // Places the views now (also done on every resize).
    void updateConstraints();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double gapAfter(QWidget* view) const;

    std::vector<QWidget*> m_leadingViews;
    std::vector<QWidget*> m_trailingViews;
    std::map<QWidget*, double> m_customSpacings;
    bool m_shouldFlex = false;
    QColor m_backgroundColorLight;
    QColor m_backgroundColorDark;
    Qt::Orientation m_orientation = Qt::Horizontal;
    double m_spacing = 8.0;
    QMargins m_edgeInsets;
};

// Shows the light image on an emphasized (selected) background, the dark one otherwise.
class ZVImageView : public QLabel {
    Q_OBJECT
public:
    enum BackgroundStyle { Normal = 0, Emphasized = 1, Raised = 2, Lowered = 3 };

    explicit ZVImageView(QWidget* parent = nullptr);
    void setLightImage(const QPixmap& image);
    void setDarkImage(const QPixmap& image);
    QPixmap lightImage() const { return m_lightImage; }
    QPixmap darkImage() const { return m_darkImage; }
    void setBackgroundStyle(int style);
    int backgroundStyle() const { return m_backgroundStyle; }

private:
    void updateForBackgroundStyle();

    QPixmap m_lightImage;
    QPixmap m_darkImage;
    int m_backgroundStyle = Normal;
};

// Whether the application's palette is a dark one.
bool ZVIsDarkTheme();
