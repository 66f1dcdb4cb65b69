/* Counts the frames a program puts on screen, for the session speed benchmarks: preloaded (LD_PRELOAD), it wraps
 * eglSwapBuffers, glXSwapBuffers and glXCopySubBufferMESA (looked up through glXGetProcAddressARB) and adds one to
 * the 64-bit counter at the start of the file $ZV_BENCH_SWAPS, which the benchmark reads while the program runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static uint64_t* counter(void)
{
    static uint64_t* mapped;
    static int tried;
    if (!tried) {
        tried = 1;
        const char* path = getenv("ZV_BENCH_SWAPS");
        int fd = path ? open(path, O_RDWR) : -1;
        if (fd >= 0) {
            void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                mapped = p;
            close(fd);
        }
    }
    return mapped;
}

static void count(void)
{
    uint64_t* c = counter();
    if (c)
        __atomic_add_fetch(c, 1, __ATOMIC_RELAXED);
}

unsigned int eglSwapBuffers(void* display, void* surface)
{
    static unsigned int (*next)(void*, void*);
    if (!next)
        next = (unsigned int (*)(void*, void*))dlsym(RTLD_NEXT, "eglSwapBuffers");
    unsigned int result = next(display, surface);
    count();
    return result;
}

void glXSwapBuffers(void* display, unsigned long drawable)
{
    static void (*next)(void*, unsigned long);
    if (!next)
        next = (void (*)(void*, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
    next(display, drawable);
    count();
}

typedef void (*CopySubBuffer)(void*, unsigned long, int, int, int, int);
static CopySubBuffer realCopySubBuffer;

static void copySubBuffer(void* display, unsigned long drawable, int x, int y, int width, int height)
{
    realCopySubBuffer(display, drawable, x, y, width, height);
    count();
}

void (*glXGetProcAddressARB(const unsigned char* name))(void)
{
    static void (*(*next)(const unsigned char*))(void);
    if (!next)
        next = (void (*(*)(const unsigned char*))(void))dlsym(RTLD_NEXT, "glXGetProcAddressARB");
    void (*found)(void) = next(name);
    if (found && strcmp((const char*)name, "glXCopySubBufferMESA") == 0) {
        realCopySubBuffer = (CopySubBuffer)found;
        return (void (*)(void))copySubBuffer;
    }
    return found;
}
