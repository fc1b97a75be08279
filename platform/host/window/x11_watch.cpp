#include "platform/host/window/x11_watch.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pc {

namespace {
volatile sig_atomic_t g_gone = 0;
Window g_window = 0;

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
    std::fflush(stdout);
    std::exit(0);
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
    g_window = info.info.x11.window;
    g_gone = 0;
    set_error(on_x_error);
    set_io_error(on_x_io_error);
}

bool x11_window_gone() { return g_gone != 0; }

}  // namespace pc
