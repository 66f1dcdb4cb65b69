// The floors of the first-frame benchmark: a bare Qt program that maps one window showing a picture file at its
// own size, as fast as Qt can, and stays until it is killed. "--gl" draws the picture through one texture of a
// QOpenGLWidget, with the format the session view asks for: the floor of a program that must draw through OpenGL;
// it prints "swapped" once its first frame is on screen, for floors timed by their reader.
#include <QApplication>
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSurfaceFormat>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "FloorQuad.h"

namespace {

const QString kTitle = QStringLiteral("first-frame floor");

class Picture final : public QWidget {
public:
    explicit Picture(const QImage& image)
        : m_image(image)
    {
        setFixedSize(image.size());
        setWindowTitle(kTitle);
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

class GLPicture final : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    explicit GLPicture(const QImage& image)
        : m_image(image.convertToFormat(QImage::Format_RGBA8888))
    {
        // The session view's: compatibility 2.1, RGBA8, no depth or stencil, synchronised swaps.
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setVersion(2, 1);
        format.setRedBufferSize(8);
        format.setGreenBufferSize(8);
        format.setBlueBufferSize(8);
        format.setAlphaBufferSize(8);
        format.setDepthBufferSize(0);
        format.setStencilBufferSize(0);
        format.setSwapInterval(1);
        setFormat(format);
        setFixedSize(image.size());
        setWindowTitle(kTitle);
    }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_texture = floor_quad::makeTexture(*this);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_image.width(), m_image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
            m_image.constBits());
        if (!floor_quad::buildProgram(m_program))
            std::fprintf(stderr, "FirstFrameBareWindow: the shader does not link\n");
    }

    void paintGL() override
    {
        floor_quad::draw(
            *this, m_program, m_texture, int(width() * devicePixelRatioF()), int(height() * devicePixelRatioF()));
    }

private:
    QImage m_image;
    QOpenGLShaderProgram m_program;
    GLuint m_texture = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const bool gl = argc == 3 && std::strcmp(argv[1], "--gl") == 0;
    if (argc != (gl ? 3 : 2)) {
        std::fprintf(stderr, "usage: FirstFrameBareWindow [--gl] PICTURE.png\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[gl ? 2 : 1]));
    if (image.isNull()) {
        std::fprintf(stderr, "FirstFrameBareWindow: unreadable picture\n");
        return 1;
    }
    if (gl) {
        GLPicture window(image);
        QObject::connect(&window, &QOpenGLWidget::frameSwapped, &window, [] {
            static bool told = false;
            if (!told) {
                told = true;
                std::puts("swapped");
                std::fflush(stdout);
            }
        });
        window.show();
        return application.exec();
    }
    Picture window(image);
    window.show();
    return application.exec();
}
