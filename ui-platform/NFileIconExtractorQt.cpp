// File icons from the desktop's icon theme: the file's MIME type from the shared MIME database names the icon.
// Without a GUI application, or when the theme has no icon for the type, a generic picture of a folder or of a
// page marked with the colour of the type's media kind stands in.
#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include "CvShared/core/NData.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NFileIconExtractor.h"
#include "CvShared/threads/NMainThread.h"
#include "ui-platform/CvQtBridge.h"

namespace {

// The size of the desktop's file icons: what "the icon's own size" renders at.
constexpr int kOwnIconSize = 32;

QMimeType mimeTypeOf(const QFileInfo& info)
{
    QMimeDatabase database;
    if (info.isDir())
        return database.mimeTypeForName(QStringLiteral("inode/directory"));
    return database.mimeTypeForFile(info);
}

bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The theme icon for the type, or a null icon. Main thread only: icons load pixmaps.
QIcon themeIcon(const QMimeType& type)
{
    // A bare desktop (or a headless platform) names no theme and may not know the XDG icon folders; Adwaita is
    // the theme installed with the program.
    static const bool themeChosen = [] {
        QStringList searchPaths = QIcon::themeSearchPaths();
        const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
        for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QString icons = folder + QStringLiteral("/icons");
            if (!searchPaths.contains(icons))
                searchPaths.append(icons);
        }
        QIcon::setThemeSearchPaths(searchPaths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)themeChosen;
    for (const QString& name : { type.iconName(), type.genericIconName() }) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return QIcon();
}

QColor colourOfMediaKind(const QMimeType& type)
{
    const QString kind = type.name().section(QLatin1Char('/'), 0, 0);
    if (kind == QLatin1String("image"))
        return QColor(0x3c, 0x9a, 0x4a);
    if (kind == QLatin1String("audio"))
        return QColor(0xc6, 0x6a, 0x1c);
    if (kind == QLatin1String("video"))
        return QColor(0x9b, 0x3c, 0xb0);
    if (kind == QLatin1String("text"))
        return QColor(0x55, 0x6b, 0x8d);
    return QColor(0x80, 0x80, 0x80);
}

void paintGenericPicture(QPainter& painter, const QMimeType& type, const QRectF& area)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = area.width();
    const qreal h = area.height();
    if (type.name() == QLatin1String("inode/directory")) {
        QPainterPath folder;
        folder.moveTo(w * 0.06, h * 0.22);
        folder.lineTo(w * 0.40, h * 0.22);
        folder.lineTo(w * 0.48, h * 0.30);
        folder.lineTo(w * 0.94, h * 0.30);
        folder.lineTo(w * 0.94, h * 0.84);
        folder.lineTo(w * 0.06, h * 0.84);
        folder.closeSubpath();
        painter.setPen(QPen(QColor(0x2a, 0x5d, 0x9a), std::max(1.0, w / 32)));
        painter.setBrush(QColor(0x6f, 0xa8, 0xdc));
        painter.drawPath(folder);
        return;
    }
    const qreal fold = w * 0.22;
    QPainterPath page;
    page.moveTo(w * 0.18, h * 0.06);
    page.lineTo(w * 0.82 - fold, h * 0.06);
    page.lineTo(w * 0.82, h * 0.06 + fold);
    page.lineTo(w * 0.82, h * 0.94);
    page.lineTo(w * 0.18, h * 0.94);
    page.closeSubpath();
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), std::max(1.0, w / 32)));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    painter.fillRect(QRectF(w * 0.26, h * 0.58, w * 0.48, h * 0.22), colourOfMediaKind(type));
}

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    return bytes;
}

QByteArray renderIcon(const QString& path, int width, int height)
{
    const QFileInfo info(path);
    const QMimeType type = mimeTypeOf(info);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QIcon icon = hasGuiApplication() ? themeIcon(type) : QIcon();
    if (!icon.isNull())
        icon.paint(&painter, QRect(0, 0, width, height));
    else
        paintGenericPicture(painter, type, QRectF(0, 0, width, height));
    painter.end();
    return pngOf(image);
}

class NFileIconExtractorQt final : public NFileIconExtractor {
    N_CLASS_NAME(NFileIconExtractorQt)
public:
    N_QUERY_INTERFACE(NFileIconExtractor)

    NSmartPtr<NData> iconDataForFile(const NString* path) override
    {
        if (path == nullptr)
            return nullptr;
        const QString file = QStringFromNString(path);
        const bool ownSize = !(iconWidth() > 0 && iconHeight() > 0);
        const int width = ownSize ? kOwnIconSize : static_cast<int>(iconWidth());
        const int height = ownSize ? kOwnIconSize : static_cast<int>(iconHeight());
        if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
            return nullptr;
        QByteArray png;
        // Theme icons are pixmaps, which belong to the GUI thread; another thread waits for it.
        if (!hasGuiApplication() || NMainThreadDispatcher::isMainThread()) {
            png = renderIcon(file, width, height);
        } else {
            NSelector::performOnMainThread(
                NSelector::withFunction([&] { png = renderIcon(file, width, height); }), true);
        }
        if (png.isEmpty())
            return nullptr;
        return NData::dataWithBytes(png.constData(), static_cast<uint64_t>(png.size()));
    }
};

} // namespace

N_REGISTER_CLASS(NFileIconExtractorQt, NFileIconExtractor)
