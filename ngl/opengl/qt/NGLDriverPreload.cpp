// Plain Xlib and GLX on a display connection of the thread's own: Qt's connection and its GL plug-in are left
// alone until the main thread asks for its first context, after wait().
#include "ngl/opengl/qt/NGLDriverPreload.h"

// Qt's headers before X11's, whose macros (None, Bool) they would meet otherwise.
// clang-format off
#include <QGuiApplication>
// clang-format on

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex gMutex;
// Never destroyed: the program may end while it runs, and the exit handler joins it.
std::thread* gThread = nullptr;
bool gStarted = false;
// The libraries the driver brought, opened once more so that they stay when the thread's display closes.
std::vector<void*>* gPinned = nullptr;

std::set<std::string> loadedObjects()
{
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

void loadDriver()
{
    const std::set<std::string> before = loadedObjects();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    // The view's format: RGBA8, double-buffered; a pbuffer to make the context current on.
    const int attributes[] = { GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RED_SIZE, 8,
        GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DOUBLEBUFFER, True, None };
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (configs != nullptr && count > 0) {
        GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        const int size[] = { GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None };
        GLXPbuffer surface = context != nullptr ? glXCreatePbuffer(display, configs[0], size) : 0;
        if (surface != 0 && glXMakeContextCurrent(display, surface, surface, context))
            glXMakeContextCurrent(display, None, None, nullptr);
        if (surface != 0)
            glXDestroyPbuffer(display, surface);
        if (context != nullptr)
            glXDestroyContext(display, context);
    }
    if (configs != nullptr)
        XFree(configs);
    {
        std::lock_guard lock(gMutex);
        for (const std::string& name : loadedObjects())
            if (before.count(name) == 0)
                if (void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD))
                    gPinned->push_back(handle);
    }
    XCloseDisplay(display);
}

} // namespace

void NGLDriverPreload::start()
{
    std::lock_guard lock(gMutex);
    if (gStarted)
        return;
    gStarted = true;
    // Only Qt's X11 platform reaches the display the thread would open.
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0' || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    gPinned = new std::vector<void*>;
    gThread = new std::thread(loadDriver);
    std::atexit(wait);
}

void NGLDriverPreload::wait()
{
    std::thread* thread = nullptr;
    {
        std::lock_guard lock(gMutex);
        std::swap(thread, gThread);
    }
    if (thread != nullptr) {
        thread->join();
        delete thread;
    }
}
