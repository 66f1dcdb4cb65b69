// The preferences windows' widget dump for window tests, shared by the zvtool commands that open them: each named
// visible widget with its place, state and contents, sheets under their own name, rewritten while the window runs.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

// A line on standard output, flushed at once.
void prefsPrintLine(const std::string& line);
QJsonObject widgetEntry(QWidget* widget);
// The named visible widgets under root, each under prefix and its name.
void addWidgetTree(QJsonObject& dump, QWidget* root, const QString& prefix);
// The other visible named top-level windows (sheets, alerts) and their widgets.
void addSheets(QJsonObject& dump, QWidget* window);
// Runs the application until "quit" or the end of standard input: prints "shown WINID" when the window is exposed,
// rewrites the dump file (temporary file, rename) whenever the dump changes and answers "dump" with "dumped".
int runDumpedWindow(QWidget* window, const QString& dumpPath, const std::function<QByteArray()>& makeDump);
// Commands of the keyboard pane and its editors; false for another command.
bool zvPrefsKeyboardCommand(const std::string& sub, const std::vector<std::string>& arguments, int& status);
