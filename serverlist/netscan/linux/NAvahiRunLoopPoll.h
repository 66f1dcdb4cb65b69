// An AvahiPoll whose watches and time-outs live on one NRunLoop, so that every Avahi callback runs
// on that loop's thread (instead of Avahi's own threaded poll).
#pragma once

#include <avahi-common/watch.h>

#include "CvShared/threads/NRunLoop.h"

class NAvahiRunLoopPoll final {
public:
    explicit NAvahiRunLoopPoll(NRunLoop* runLoop);
    ~NAvahiRunLoopPoll();
    NAvahiRunLoopPoll(const NAvahiRunLoopPoll&) = delete;
    NAvahiRunLoopPoll& operator=(const NAvahiRunLoopPoll&) = delete;

    const AvahiPoll* poll() const { return &m_poll; }
    NRunLoop* runLoop() const { return m_runLoop.get(); }

private:
    AvahiPoll m_poll {};
    NSmartPtr<NRunLoop> m_runLoop;
};
