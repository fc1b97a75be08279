#include "platform/host/window/x11_watch.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pc {

namespace {
volatile sig_atomic_t g_gone = 0;
Window g_window = 0;
std::function<int()> g_finish;
Display* g_display = nullptr;
int (*g_sync)(Display*, Bool) = nullptr;
int (*g_put_back)(Display*, XEvent*) = nullptr;
int g_width = 0, g_height = 0;  // the window's size on the display; 0: unknown

int on_x_error(Display*, XErrorEvent* e) {
    const bool no_window = e->error_code == BadWindow || e->error_code == BadDrawable;
    if (e->resourceid == g_window && no_window) {
        g_gone = 1;  // served as a close at the next event poll
        return 0;
    }
    // Once the window is gone, SDL still asks after it a little (where it
    // stands, in what parent): the answers are errors about it, or about
    // windows it could not learn (a window manager's frame, gone with it).
    if (g_gone && no_window) return 0;
    std::fprintf(stderr, "pelixorn: X error %d (request %d.%d)\n", e->error_code, e->request_code, e->minor_code);
    return 0;
}

[[noreturn]] int on_x_io_error(Display*) {
    // The connection is gone (a killed client, a server that went away): no
    // X call can be made any more, so no tidy shutdown through SDL either.
    std::fputs("pelixorn: the display connection is gone\n", stderr);
    int status = kStatusDisplayGone;
    if (g_finish) status = std::exchange(g_finish, nullptr)();
    std::fflush(stdout);
    std::exit(status);
}
}  // namespace

void watch_x11_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    // SDL loads the X library itself, privately: find the copy it loaded.
    static void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using IoErrorHandler = int (*)(Display*);
    auto set_error = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    auto set_io_error = reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    if (!set_error || !set_io_error) return;
    g_sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync"));
    g_put_back = reinterpret_cast<int (*)(Display*, XEvent*)>(dlsym(x11, "XPutBackEvent"));
    auto attributes =
        reinterpret_cast<Status (*)(Display*, Window, XWindowAttributes*)>(dlsym(x11, "XGetWindowAttributes"));
    g_display = info.info.x11.display;
    g_window = info.info.x11.window;
    g_gone = 0;
    set_error(on_x_error);
    set_io_error(on_x_io_error);
    // The window's size as the server has it, and from now on as its
    // ConfigureNotify events tell it: SDL's own idea can be wrong (it takes
    // the desktop's size for a fullscreen window no window manager made).
    g_width = g_height = 0;
    if (XWindowAttributes a{}; attributes && attributes(g_display, g_window, &a)) {
        g_width = a.width;
        g_height = a.height;
    }
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool x11_window_event(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11 || !g_display) return false;
    const XEvent& e = msg.msg.x11.event;
    switch (e.type) {
    case ConfigureNotify:
        if (e.xconfigure.window != g_window || (e.xconfigure.width == g_width && e.xconfigure.height == g_height))
            return false;
        g_width = e.xconfigure.width;
        g_height = e.xconfigure.height;
        return true;
    case DestroyNotify:
        if (e.xdestroywindow.window == g_window) g_gone = 1;
        return false;
    default: return false;
    }
}

bool x11_window_size(int& w, int& h) {
    if (!g_display || g_width <= 0 || g_height <= 0) return false;
    w = g_width;
    h = g_height;
    return true;
}

bool x11_window_gone() { return g_gone != 0; }

void x11_window_destroying() {
    // SDL hides a window before it destroys it: it withdraws it and waits,
    // without end, for the server's word that it is unmapped.  A window
    // another client destroyed sends none; and SDL may take it for shown
    // all the same (it asks the window manager's state of a window no
    // longer there, and reads a failed answer as "not hidden").  So the word
    // is put at the head of the queue: a wait for it ends at once.  A window
    // can go at any moment, this one included, so it is put there always;
    // unread, it goes with the connection.
    if (!g_display || !g_put_back) return;
    XEvent e{};
    e.xunmap.type = UnmapNotify;
    e.xunmap.send_event = True;
    e.xunmap.display = g_display;
    e.xunmap.event = g_window;
    e.xunmap.window = g_window;
    g_put_back(g_display, &e);
}

void x11_window_destroyed() {
    // Destroying a window another client destroyed first is an error the
    // server sends back later: take it now, while our handler is in place.
    // SDL puts the X library's own back as it quits, and that one ends the
    // program with status 1.
    if (g_display && g_sync) g_sync(g_display, False);
    g_display = nullptr;
    g_width = g_height = 0;
}

void on_display_gone(std::function<int()> finish) { g_finish = std::move(finish); }

}  // namespace pc
