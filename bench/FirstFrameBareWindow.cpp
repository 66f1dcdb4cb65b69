// The floor of the first-frame benchmark: a bare Qt program that maps one window showing a picture file at its
// own size, as fast as Qt can, and stays until it is killed.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

class Picture final : public QWidget {
public:
    explicit Picture(const QImage& image)
        : m_image(image)
    {
        setFixedSize(image.size());
        setWindowTitle(QStringLiteral("first-frame floor"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: FirstFrameBareWindow PICTURE.png\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "FirstFrameBareWindow: unreadable picture\n");
        return 1;
    }
    Picture window(image);
    window.show();
    return application.exec();
}
