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

int on_x_error(Display*, XErrorEvent* e) {
    if (e->resourceid == g_window && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        g_gone = 1;  // served as a close at the next event poll
        return 0;
    }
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
    g_display = info.info.x11.display;
    g_window = info.info.x11.window;
    g_gone = 0;
    set_error(on_x_error);
    set_io_error(on_x_io_error);
}

bool x11_window_gone() { return g_gone != 0; }

void x11_window_destroyed() {
    // Destroying a window another client destroyed first is an error the
    // server sends back later: take it now, while our handler is in place.
    // SDL puts the X library's own back as it quits, and that one ends the
    // program with status 1.
    if (g_display && g_sync) g_sync(g_display, False);
    g_display = nullptr;
}

void on_display_gone(std::function<int()> finish) { g_finish = std::move(finish); }

}  // namespace pc
