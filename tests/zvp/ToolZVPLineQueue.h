// Standard input of the zvtool zvp commands, read on a thread of its own, so that the main thread can serve its run
// loop meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace zvtool {

class LineQueue {
public:
    LineQueue()
        : m_thread([this] { readAll(); })
    {
    }
    ~LineQueue() { m_thread.detach(); }
    // A line, or false at the end of input; waits at most the seconds.
    bool next(std::string& line, bool& ended, double seconds)
    {
        std::unique_lock lock(m_mutex);
        (void)m_changed.wait_for(
            lock, std::chrono::duration<double>(seconds), [&] { return !m_lines.empty() || m_ended; });
        ended = m_lines.empty() && m_ended;
        if (m_lines.empty())
            return false;
        line = std::move(m_lines.front());
        m_lines.pop_front();
        return true;
    }

private:
    void readAll()
    {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    bool m_ended = false;
    std::thread m_thread;
};

} // namespace zvtool
