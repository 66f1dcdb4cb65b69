// What the window commands of zvtool share: their script read from standard input as it comes, a line at a time,
// on the Qt event loop. Each line's words go to the command; 3 quits, any other non-zero ends the run with that
// status after naming the line.
#pragma once

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "../ngl/ToolNGLGLScene.h"

namespace zvtool {

class WindowScriptInput {
public:
    using Command = std::function<int(const std::vector<std::string>& words)>;

    // name: the command's own, for the failure line; status: where a failing line's result goes.
    WindowScriptInput(QApplication* application, const char* name, int* status, Command command)
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_input, &QSocketNotifier::activated, application,
            [this, application, name, status, command = std::move(command)] {
                char buffer[4096];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) {
                    m_input.setEnabled(false);
                    return;
                }
                m_pending.append(buffer, size_t(got));
                for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
                    const std::string line = m_pending.substr(0, end);
                    m_pending.erase(0, end + 1);
                    const auto words = zvtool::ngl::GLScene::split(line);
                    if (words.empty())
                        continue;
                    const int result = command(words);
                    if (result == 3) {
                        application->quit();
                        return;
                    }
                    if (result != 0) {
                        std::fprintf(stderr, "%s: %s line: %s\n", name, result == 2 ? "malformed" : "failed",
                            line.c_str());
                        *status = result;
                        application->quit();
                        return;
                    }
                }
            });
    }

private:
    QSocketNotifier m_input;
    std::string m_pending;
};

} // namespace zvtool
