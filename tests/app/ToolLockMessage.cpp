// zvtool ui lock-message: the lock-message prompt on Qt's offscreen platform, answered from the command line: the
// default message, then the result of accepting it (after --type, the text typed over it) or of Escape.
#include <cstdlib>
#include <string>

#include "ZvTool.h"
// clang-format off
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include "app/sessionwindow/window/ZVViewerLockMessageRequester.h"
// clang-format on

namespace {

int lockMessage(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--gecos", "--type" }, { "--escape" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    const std::string fullName = zvtool::hasFlag(arguments, "--gecos")
        ? ZVViewerLockMessageRequester::fullNameFromGecos(zvtool::option(arguments, "--gecos"), "user")
        : ZVViewerLockMessageRequester::accountFullName();
    ZVViewerLockMessageRequester requester(nullptr, fullName);
    zvtool::writeStdout("default " + requester.defaultText() + "\n");
    requester.show();
    if (zvtool::hasFlag(arguments, "--type"))
        requester.textField()->setText(QString::fromStdString(zvtool::option(arguments, "--type")));
    QKeyEvent key(
        QEvent::KeyPress, zvtool::hasFlag(arguments, "--escape") ? Qt::Key_Escape : Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(requester.textField(), &key);
    std::string result = "result cancel";
    if (requester.result() == QDialog::Accepted)
        result = requester.message().empty() ? "result lock-no-message" : "result lock " + requester.message();
    zvtool::writeStdout(result + "\n");
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("ui lock-message",
    "[--gecos TEXT] [--type TEXT] [--escape] (the lock-message prompt: default TEXT, then result lock MESSAGE, "
    "result lock-no-message or result cancel)",
    lockMessage);
