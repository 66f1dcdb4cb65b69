// The cloud pane benchmark's floor: a bare QWebEngineView loading one page in a window shown beforehand, as the
// pane's window is. Prints the milliseconds from load() to loadFinished, and from the view's construction (the pane
// makes its view on its first page, so the request to the pane counts the same span). With --hidden the view loads
// out of sight and is shown at loadFinished, as the pane shows its web face.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const bool hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
    if (argc < 2 || (argc > 2 && !hidden)) {
        std::fprintf(stderr, "usage: CloudPaneBareView URL [--hidden]\n");
        return 2;
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(800, 500);
    window.show();
    application.processEvents();

    QElapsedTimer constructed;
    constructed.start();
    auto* view = new QWebEngineView;
    if (hidden)
        view->hide();
    layout->addWidget(view);
    QElapsedTimer started;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) {
        std::printf("loaded %s %.3f ms, %.3f ms with the view's construction\n", ok ? "ok" : "failed",
            double(started.nsecsElapsed()) / 1e6, double(constructed.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        view->show();
        application.quit();
    });
    QTimer::singleShot(30000, &application, [&application] { application.exit(1); });
    started.start();
    view->load(QUrl(QString::fromLocal8Bit(argv[1])));
    return application.exec();
}
