// The cloud pane benchmark's floor: a bare QWebEngineView in a window loading one page; prints the milliseconds
// from load() to loadFinished, and from the view's construction (the pane makes its view on its first page).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: CloudPaneBareView URL\n");
        return 2;
    }
    QElapsedTimer constructed;
    constructed.start();
    QWebEngineView view;
    view.resize(800, 500);
    view.show();
    QElapsedTimer started;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        std::printf("loaded %s %.3f ms, %.3f ms with the view's construction\n", ok ? "ok" : "failed",
            double(started.nsecsElapsed()) / 1e6, double(constructed.nsecsElapsed()) / 1e6);
        application.quit();
    });
    QTimer::singleShot(30000, &application, [&application] { application.exit(1); });
    application.processEvents();
    started.start();
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    return application.exec();
}
