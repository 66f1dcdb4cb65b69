#include "clipboard/qt/UIProgress.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <cstdio>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"

namespace {

constexpr const char* kTag = "ZVFileContractMac";

std::string localized(const char* text)
{
    auto string = NLocalizedString(text, "");
    return string ? string->stdString() : std::string(text);
}

QString qtext(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QLabel* makeLabel(QWidget* parent, const QRect& frame, const QString& text, int size, bool secondary)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(size);
    label->setFont(font);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

} // namespace

UIProgress::UIProgress(int32_t fileCount, double totalSize)
    : m_fileCount(fileCount)
    , m_totalSize(totalSize)
{
    NLog(kTag, this, kNLogDebug, "UIProgress::UIProgress %p", static_cast<const void*>(this));
}

UIProgress::~UIProgress()
{
    NLog(kTag, this, kNLogDebug, "UIProgress::~UIProgress %p", static_cast<const void*>(this));
    // The last reference may go on the receiver's thread; the window goes on its own, and a click that is still
    // queued no longer reaches this object.
    if (m_cancelButton)
        QObject::disconnect(m_cancelButton, nullptr, nullptr, nullptr);
    if (m_window)
        m_window->deleteLater();
}

void UIProgress::createPanel()
{
    NRecursiveLock lock(m_lock);
    if (m_window)
        return;
    // A tool window above the others, with a title and no close box: Cancel is the way out.
    auto* window = new QWidget(nullptr,
        Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setObjectName(QStringLiteral("UIProgress"));
    window->setFixedSize(500, 137);
    window->setWindowTitle(qtext(localized("Download clipboard")));
    // The frames below are those of a panel measured from its top-left corner.
    auto* bar = new QProgressBar(window);
    bar->setGeometry(24, 137 - 59 - 20, 453, 20);
    bar->setRange(0, 1000);
    bar->setValue(perMille(m_totalSize, m_done));
    bar->setTextVisible(false);
    makeLabel(window, QRect(18, 137 - 108 - 19, 457, 19), qtext(localized("Download clipboard")), 17, false);
    m_fileLabel = makeLabel(window, QRect(18, 137 - 84 - 16, 457, 16), QStringLiteral("..."), 13, true);
    m_sizeLabel = makeLabel(window, QRect(18, 137 - 48 - 16, 457, 16), QStringLiteral("..."), 13, true);
    m_fileLabel->setObjectName(QStringLiteral("fileLabel"));
    m_sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    auto* button = new QPushButton(qtext(localized("Cancel")), window);
    button->setObjectName(QStringLiteral("cancelButton"));
    button->setGeometry(187, 137 - 13 - 32, 119, 32);
    QObject::connect(button, &QPushButton::clicked, button, [this] { cancel(); });
    m_bar = bar;
    m_cancelButton = button;
    m_window = window;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(250, 68));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void UIProgress::setVisible(bool visible)
{
    NRecursiveLock lock(m_lock);
    if (!m_window)
        return;
    m_window->setVisible(visible);
    if (visible) {
        if (m_cancelButton)
            m_cancelButton->setEnabled(true);
        m_window->raise();
    }
}

bool UIProgress::isCancelled()
{
    NRecursiveLock lock(m_lock);
    return m_clicked;
}

void UIProgress::resetCancel()
{
    NRecursiveLock lock(m_lock);
    m_clicked = false;
}

void UIProgress::cancel()
{
    NRecursiveLock lock(m_lock);
    m_clicked = true;
    if (m_cancelButton)
        m_cancelButton->setEnabled(false);
}

void UIProgress::setCurrentFile(const NString* path, int32_t index)
{
    NRecursiveLock lock(m_lock);
    m_currentName = displayName(path);
    m_currentIndex = index;
    updateFileLabel();
}

void UIProgress::setSpeed(int64_t bitsPerSecond)
{
    NRecursiveLock lock(m_lock);
    m_speed = bitsPerSecond;
    updateSizeLabel();
}

void UIProgress::setProgress(double done)
{
    NRecursiveLock lock(m_lock);
    m_done = done;
    if (m_bar)
        m_bar->setValue(perMille(m_totalSize, m_done));
    updateSizeLabel();
}

void UIProgress::destroy()
{
    NLog(kTag, this, kNLogDebug, "UIProgress::destroy %p", static_cast<const void*>(this));
    NRecursiveLock lock(m_lock);
    delete m_window.data();
    m_window = nullptr;
}

bool UIProgress::isVisible() const
{
    NRecursiveLock lock(m_lock);
    return m_window && m_window->isVisible();
}

std::string UIProgress::fileLabelText() const
{
    NRecursiveLock lock(m_lock);
    return m_fileLabel ? m_fileLabel->text().toStdString() : std::string();
}

std::string UIProgress::sizeLabelText() const
{
    NRecursiveLock lock(m_lock);
    return m_sizeLabel ? m_sizeLabel->text().toStdString() : std::string();
}

void UIProgress::updateFileLabel()
{
    if (m_fileLabel)
        m_fileLabel->setText(qtext(fileText(m_currentIndex, m_fileCount, m_currentName)));
}

void UIProgress::updateSizeLabel()
{
    if (m_sizeLabel)
        m_sizeLabel->setText(qtext(sizeText(m_totalSize, m_done, m_speed)));
}

NSmartPtr<NString> UIProgress::displayName(const NString* path)
{
    if (path != nullptr && path->length() > 0 && path->stdString()[0] == '/')
        return NString::stringWithStdString(path->stdString().substr(1));
    return const_cast<NString*>(path);
}

std::string UIProgress::fileText(int32_t index, int32_t count, const NString* name)
{
    if (name == nullptr)
        return "...";
    std::string text
        = std::string("(").append(std::to_string(index)).append("/").append(std::to_string(count)).append(") - ");
    return text + name->stdString();
}

std::string UIProgress::sizeText(double total, double done, int64_t bitsPerSecond)
{
    const char* unit = "B";
    double divisor = 1;
    if (total > 1073741824.0) {
        unit = "GB";
        divisor = 1073741824.0;
    } else if (total > 1048576.0) {
        unit = "MB";
        divisor = 1048576.0;
    } else if (total > 1024.0) {
        unit = "KB";
        divisor = 1024.0;
    }
    std::string of = localized("of");
    char buffer[512];
    int64_t bytesPerSecond = bitsPerSecond / 8;
    // Below 8 bits per second there is no whole byte rate to divide by: the time is unknown.
    if (bytesPerSecond <= 0) {
        if (bitsPerSecond == 0)
            std::snprintf(buffer, sizeof(buffer), "%.2f %s %s %.2f %s - ~", done / divisor, unit, of.c_str(),
                total / divisor, unit);
        else
            std::snprintf(buffer, sizeof(buffer), "%.2f %s %s %.2f %s - %.2f KB/s ~", done / divisor, unit,
                of.c_str(), total / divisor, unit, double(bitsPerSecond) * 0.000125);
        return buffer;
    }
    double time = (total - done) / double(bytesPerSecond);
    const char* timeUnit = "seconds";
    if (time > 60) {
        time /= 60;
        timeUnit = "minutes";
        if (time > 60) {
            time /= 60;
            timeUnit = "hours";
        }
    }
    std::snprintf(buffer, sizeof(buffer), "%.2f %s %s %.2f %s - %.2f KB/s %d %s %s", done / divisor, unit, of.c_str(),
        total / divisor, unit, double(bitsPerSecond) * 0.000125, int(time), localized(timeUnit).c_str(),
        localized("remaining").c_str());
    return buffer;
}

int UIProgress::perMille(double total, double done)
{
    if (!(total > 0))
        return done > 0 ? 1000 : 0;
    double value = done / total * 1000.0;
    if (value < 0)
        return 0;
    return value > 1000 ? 1000 : int(value);
}
