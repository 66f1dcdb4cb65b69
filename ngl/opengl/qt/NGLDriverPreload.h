// The X display's GL driver, loaded on a thread of its own while the program still starts: the first context of a
// process otherwise pays for mapping the driver and its compiler, and for their set-up, on the main thread.
#pragma once

namespace NGLDriverPreload {

// Main thread, once the toolkit exists and a window with a GL view is likely; later calls do nothing. Nothing
// happens on platforms other than X11. The driver's libraries stay loaded for the process.
void start();
// Main thread, before its own first GL call: returns once the thread has ended (at once if none was started),
// so that the two never set up the driver together.
void wait();

} // namespace NGLDriverPreload
