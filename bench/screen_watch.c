/* Watches an X screen for the comparisons with other viewers: every figure is read from the X server the same way
 * whatever program drew it, so that neither program's own account of its frames is trusted.
 *
 *   screen_watch frame LOCAL REMOTE W H TITLE SECONDS -- COMMAND...
 *       Starts COMMAND (in a process group of its own) and prints the seconds from its start until the window whose
 *       name matches the extended regular expression TITLE shows, in its lower W x H pixels (centred across), the
 *       REMOTE display's W x H pixels at 0, 0 (every 4th pixel of every 4th row; at most 0.5 % of them more than 10
 *       off in a channel); then "mapped SECONDS" when the window first
 *       showed, "cpu SECONDS", the processor time COMMAND had used by then, and "started SECONDS", the wall-clock
 *       time (since the epoch) of COMMAND's start, against which its own log is read. The group is killed at the end.
 *       Exits 2 when COMMAND ends first or SECONDS pass.
 *   screen_watch keys LOCAL TITLE W H COUNT [REMOTE]
 *       Types COUNT keys (a to z in turn) through XTest into the window named TITLE and prints, one line a key, the
 *       seconds from each press until the middle of the window's lower W x H pixels shows the key's colour (the one
 *       "echo" paints for it), and with REMOTE until the server's display showed it; the first ten keys are a
 *       warm-up and not printed.
 *   screen_watch echo REMOTE W H
 *       The server's side of "keys": a W x H window at 0, 0 that paints itself in the colour of the letter last
 *       pressed in it; prints "ready" once it is mapped and focused.
 *   screen_watch damage LOCAL TITLE FILE
 *       Counts the frames drawn into the window named TITLE or a window inside it (bursts of damage notifications,
 *       2 ms apart at least) into the 64-bit counter at the start of FILE, until killed.
 *
 * Built by the benchmark scripts with: cc -O2 -o screen_watch screen_watch.c -lX11 -lXext -l:libXdamage.so.1
 * -l:libXtst.so.6 (the libraries' headers are not needed: the few calls are declared here). */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* libXdamage and libXtst, declared as their headers declare them. */
typedef XID Damage;
Bool XDamageQueryExtension(Display*, int*, int*);
Damage XDamageCreate(Display*, Drawable, int);
void XDamageSubtract(Display*, Damage, XID, XID);
void XDamageDestroy(Display*, Damage);
int XTestFakeKeyEvent(Display*, unsigned int, Bool, unsigned long);
enum { DAMAGE_REPORT_NON_EMPTY = 3 };
/* The start of XDamageNotifyEvent, as libXdamage lays it out. */
typedef struct {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Drawable drawable;
    Damage damage;
} XDamageNotifyEventHead;

enum { STEP = 4 };

/* The colours "echo" paints for the letters, so that two letters in a row never share one. */
static const unsigned char PALETTE[6][3]
    = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 }, { 255, 0, 255 }, { 0, 255, 255 } };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static Display* open_display(const char* name)
{
    Display* display = XOpenDisplay(name);
    if (!display) {
        fprintf(stderr, "screen_watch: cannot open display %s\n", name);
        exit(1);
    }
    return display;
}

/* Errors of windows that went away between the look-up and the question are expected. */
static int ignore_errors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int name_matches(Display* display, Window window, const regex_t* title)
{
    static Atom net_wm_name, utf8;
    if (!net_wm_name) {
        net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
    }
    int matched = 0;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &value)
            == Success
        && value) {
        matched = regexec(title, (const char*)value, 0, NULL, 0) == 0;
        XFree(value);
        if (matched)
            return 1;
    }
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        matched = regexec(title, name, 0, NULL, 0) == 0;
        XFree(name);
    }
    return matched;
}

/* The viewable window under PARENT whose name matches, searched two levels down (a manager's frame, its client). */
static Window find_window(Display* display, Window parent, const regex_t* title, int depth)
{
    Window root, up, *children = NULL, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (name_matches(display, children[i], title))
            found = children[i];
        else if (depth > 0)
            found = find_window(display, children[i], title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

/* The absolute place of the window's lower W x H pixels, centred across; 0 when it is smaller or gone. */
static int lower_area(Display* display, Window window, int w, int h, int* x, int* y)
{
    XWindowAttributes attributes;
    Window child;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    if (attributes.width < w || attributes.height < h)
        return 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child))
        return 0;
    *x += (attributes.width - w) / 2;
    *y += attributes.height - h;
    return 1;
}

/* W x H pixels of the root window read through shared memory (one copy in the server, no socket traffic). */
struct Grabber {
    Display* display;
    XImage* image;
    XShmSegmentInfo segment;
};

static void grabber_open(struct Grabber* grabber, Display* display, int w, int h)
{
    grabber->display = display;
    if (!XShmQueryExtension(display)) {
        fprintf(stderr, "screen_watch: the X server has no MIT-SHM\n");
        exit(1);
    }
    Screen* screen = DefaultScreenOfDisplay(display);
    grabber->image = XShmCreateImage(
        display, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen), ZPixmap, NULL, &grabber->segment, w, h);
    grabber->segment.shmid = shmget(IPC_PRIVATE, grabber->image->bytes_per_line * h, IPC_CREAT | 0600);
    grabber->segment.shmaddr = grabber->image->data = shmat(grabber->segment.shmid, NULL, 0);
    grabber->segment.readOnly = False;
    XShmAttach(display, &grabber->segment);
    XSync(display, False);
    /* Gone once both ends detach, whatever way this process ends. */
    shmctl(grabber->segment.shmid, IPC_RMID, NULL);
    if (grabber->image->bits_per_pixel != 32) {
        fprintf(stderr, "screen_watch: the screen has no 32-bit pixels\n");
        exit(1);
    }
}

static const unsigned char* grab(struct Grabber* grabber, int x, int y)
{
    if (!XShmGetImage(grabber->display, DefaultRootWindow(grabber->display), grabber->image, x, y, AllPlanes))
        return NULL;
    return (const unsigned char*)grabber->image->data;
}

static int near(const unsigned char* a, const unsigned char* b, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        if (abs(a[c] - b[c]) > tolerance)
            return 0;
    return 1;
}

static int same_picture(const unsigned char* shot, const unsigned char* reference, int w, int h, int line)
{
    long off = 0, count = 0;
    for (int y = 0; y < h; y += STEP)
        for (int x = 0; x < w; x += STEP, ++count)
            off += !near(shot + y * line + x * 4, reference + y * line + x * 4, 10);
    return off <= count / 200;
}

/* The processor seconds the process has used so far, its ended threads' included. */
static double cpu_seconds(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    char text[1024];
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = 0;
    /* The fields after the command's name, which ends at the last parenthesis: utime and stime are 14 and 15. */
    const char* field = strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (!field || sscanf(field + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return (double)(user + system) / sysconf(_SC_CLK_TCK);
}

static int frame(int argc, char** argv)
{
    if (argc < 10 || strcmp(argv[8], "--") != 0) {
        fprintf(stderr, "usage: screen_watch frame LOCAL REMOTE W H TITLE SECONDS -- COMMAND...\n");
        return 1;
    }
    int w = atoi(argv[4]), h = atoi(argv[5]);
    double limit = atof(argv[7]);
    regex_t title;
    if (regcomp(&title, argv[6], REG_EXTENDED | REG_NOSUB) != 0) {
        fprintf(stderr, "screen_watch: bad title pattern\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Display* remote = open_display(argv[3]);
    struct Grabber source;
    grabber_open(&source, remote, w, h);
    const unsigned char* pixels = grab(&source, 0, 0);
    if (!pixels)
        return 1;
    size_t size = (size_t)source.image->bytes_per_line * h;
    unsigned char* reference = malloc(size);
    memcpy(reference, pixels, size);
    XCloseDisplay(remote);

    Display* local = open_display(argv[2]);
    struct Grabber screen;
    grabber_open(&screen, local, w, h);
    int damage_base, damage_error;
    if (!XDamageQueryExtension(local, &damage_base, &damage_error)) {
        fprintf(stderr, "screen_watch: the X server has no DAMAGE\n");
        return 1;
    }
    /* Damage on the root window takes every drawing on the screen: each wakes a look. */
    Damage damage = XDamageCreate(local, DefaultRootWindow(local), DAMAGE_REPORT_NON_EMPTY);
    XSync(local, False);

    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    double start = now();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        /* The program's output goes with the watcher's errors: standard output carries the figures. */
        dup2(2, 1);
        execvp(argv[9], argv + 9);
        _exit(127);
    }
    setpgid(child, child);
    Window window = 0;
    double mapped = 0, found = 0, cpu = 0;
    int status = 0;
    while (!found) {
        double elapsed = now() - start;
        if (elapsed > limit || waitpid(child, &status, WNOHANG) == child)
            break;
        /* A look at each drawing, and at least every 20 ms (a window that is mapped already drawn). */
        struct pollfd wake = { ConnectionNumber(local), POLLIN, 0 };
        if (!XPending(local))
            poll(&wake, 1, 20);
        while (XPending(local)) {
            XEvent event;
            XNextEvent(local, &event);
        }
        XDamageSubtract(local, damage, None, None);
        if (!window) {
            window = find_window(local, DefaultRootWindow(local), &title, 2);
            if (!window)
                continue;
            mapped = now() - start;
        }
        int x, y;
        if (!lower_area(local, window, w, h, &x, &y)) {
            window = 0;
            continue;
        }
        const unsigned char* shot = grab(&screen, x, y);
        if (shot && same_picture(shot, reference, w, h, screen.image->bytes_per_line)) {
            found = now() - start;
            cpu = cpu_seconds(child);
        }
    }
    /* $SCREEN_WATCH_GRACE seconds for the group to end on SIGTERM first (a profiler writing its data), then
     * SIGKILL. */
    const char* grace = getenv("SCREEN_WATCH_GRACE");
    if (grace && atof(grace) > 0) {
        kill(-child, SIGTERM);
        for (double end = now() + atof(grace); now() < end && waitpid(child, &status, WNOHANG) == 0;) {
            struct timespec step = { 0, 10000000L };
            nanosleep(&step, NULL);
        }
    }
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
    XDamageDestroy(local, damage);
    XCloseDisplay(local);
    if (!found) {
        fprintf(stderr, "screen_watch: %s never showed the picture\n", argv[9]);
        return 2;
    }
    printf("%.6f\nmapped %.6f\ncpu %.3f\nstarted %.6f\n", found, mapped, cpu, wall.tv_sec + wall.tv_nsec / 1e9);
    return 0;
}

static int keys(int argc, char** argv)
{
    if (argc != 7 && argc != 8) {
        fprintf(stderr, "usage: screen_watch keys LOCAL TITLE W H COUNT [REMOTE]\n");
        return 1;
    }
    regex_t title;
    if (regcomp(&title, argv[3], REG_EXTENDED | REG_NOSUB) != 0)
        return 1;
    int w = atoi(argv[4]), h = atoi(argv[5]), count = atoi(argv[6]);
    XSetErrorHandler(ignore_errors);
    Display* local = open_display(argv[2]);
    Window window = find_window(local, DefaultRootWindow(local), &title, 2);
    int x, y;
    if (!window || !lower_area(local, window, w, h, &x, &y)) {
        fprintf(stderr, "screen_watch: no window %s of %d x %d\n", argv[3], w, h);
        return 1;
    }
    /* A patch in the middle of the remote screen. */
    enum { PATCH = 8 };
    struct Grabber screen;
    grabber_open(&screen, local, PATCH, PATCH);
    x += w / 2 - PATCH / 2;
    y += h / 2 - PATCH / 2;
    /* With the server's display: its own patch too, when the echo is drawn there. */
    Display* remote = argc == 8 ? open_display(argv[7]) : NULL;
    struct Grabber far;
    if (remote)
        grabber_open(&far, remote, PATCH, PATCH);
    const int fx = w / 2 - PATCH / 2, fy = h / 2 - PATCH / 2;
    srand(7);
    for (int i = 0; i < count + 10; ++i) {
        KeySym keysym = XK_a + i % 26;
        const unsigned char* colour = PALETTE[(keysym - XK_a) % 6];
        /* The screen's colours are b, g, r in memory. */
        unsigned char expected[3] = { colour[2], colour[1], colour[0] };
        KeyCode code = XKeysymToKeycode(local, keysym);
        /* Keys at no fixed phase of either program's drawing: 10-30 ms apart. */
        struct timespec pause = { 0, (10 + rand() % 20) * 1000000L };
        nanosleep(&pause, NULL);
        XTestFakeKeyEvent(local, code, True, CurrentTime);
        XFlush(local);
        double start = now(), echoed = 0;
        for (;;) {
            if (remote && !echoed) {
                const unsigned char* there = grab(&far, fx, fy);
                int seen = there != NULL;
                for (int p = 0; seen && p < PATCH * PATCH; ++p)
                    seen = near(there + (p / PATCH) * far.image->bytes_per_line + (p % PATCH) * 4, expected, 40);
                if (seen)
                    echoed = now() - start;
            }
            const unsigned char* shot = grab(&screen, x, y);
            int all = shot != NULL;
            for (int p = 0; all && p < PATCH * PATCH; ++p)
                all = near(shot + (p / PATCH) * screen.image->bytes_per_line + (p % PATCH) * 4, expected, 40);
            if (all)
                break;
            if (now() - start > 10) {
                fprintf(stderr, "screen_watch: key %d never showed\n", i);
                return 2;
            }
            struct timespec step = { 0, 100000L };
            nanosleep(&step, NULL);
        }
        double seconds = now() - start;
        XTestFakeKeyEvent(local, code, False, CurrentTime);
        XFlush(local);
        if (i >= 10 && remote)
            printf("%.6f %.6f\n", seconds, echoed);
        else if (i >= 10)
            printf("%.6f\n", seconds);
    }
    XCloseDisplay(local);
    return 0;
}

static int echo(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: screen_watch echo REMOTE W H\n");
        return 1;
    }
    Display* remote = open_display(argv[2]);
    int w = atoi(argv[3]), h = atoi(argv[4]);
    XSetWindowAttributes attributes = { 0 };
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | ExposureMask;
    Window window = XCreateWindow(remote, DefaultRootWindow(remote), 0, 0, w, h, 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(remote, window);
    GC gc = XCreateGC(remote, window, 0, NULL);
    unsigned long colour = 0x808080;
    for (;;) {
        XEvent event;
        XNextEvent(remote, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            XSetInputFocus(remote, window, RevertToParent, CurrentTime);
            printf("ready\n");
            fflush(stdout);
        } else if (event.type == KeyPress) {
            KeySym keysym = XLookupKeysym(&event.xkey, 0);
            if (keysym < XK_a || keysym > XK_z)
                continue;
            const unsigned char* c = PALETTE[(keysym - XK_a) % 6];
            colour = (unsigned long)c[0] << 16 | c[1] << 8 | c[2];
        } else {
            continue;
        }
        XSetForeground(remote, gc, colour);
        XFillRectangle(remote, window, gc, 0, 0, w, h);
        XFlush(remote);
    }
}

/* Damage objects on the window and every window inside it: a program may draw into a child window of its own. */
static void watch_tree(Display* display, Window window)
{
    XDamageCreate(display, window, DAMAGE_REPORT_NON_EMPTY);
    Window root, up, *children = NULL;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &up, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            watch_tree(display, children[i]);
        if (children)
            XFree(children);
    }
}

static int damage(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: screen_watch damage LOCAL TITLE FILE\n");
        return 1;
    }
    regex_t title;
    if (regcomp(&title, argv[3], REG_EXTENDED | REG_NOSUB) != 0)
        return 1;
    int fd = open(argv[4], O_RDWR);
    uint64_t* counter = fd < 0 ? MAP_FAILED : mmap(NULL, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (counter == MAP_FAILED) {
        fprintf(stderr, "screen_watch: cannot map %s\n", argv[4]);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Display* local = open_display(argv[2]);
    Window window = find_window(local, DefaultRootWindow(local), &title, 2);
    int damage_base, damage_error;
    if (!window || !XDamageQueryExtension(local, &damage_base, &damage_error)) {
        fprintf(stderr, "screen_watch: no window %s, or no DAMAGE\n", argv[3]);
        return 1;
    }
    watch_tree(local, window);
    XSync(local, False);
    /* One frame is one burst of drawing: notifications less than 2 ms after the last counted one belong to it. */
    double counted = 0;
    for (;;) {
        XEvent event;
        XNextEvent(local, &event);
        if (event.type != damage_base)
            continue;
        XDamageSubtract(local, ((XDamageNotifyEventHead*)&event)->damage, None, None);
        XFlush(local);
        double at = now();
        if (at - counted >= 0.002) {
            counted = at;
            __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
        }
    }
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "frame") == 0)
        return frame(argc, argv);
    if (strcmp(mode, "keys") == 0)
        return keys(argc, argv);
    if (strcmp(mode, "echo") == 0)
        return echo(argc, argv);
    if (strcmp(mode, "damage") == 0)
        return damage(argc, argv);
    fprintf(stderr, "usage: screen_watch frame|keys|echo|damage ...\n");
    return 1;
}
