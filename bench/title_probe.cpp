// When a program's window first shows a picture, seen on the X display: the
// program's window (its _NET_WM_PID) looked for until it is mapped, then
// the column down its middle read every half millisecond until a pixel of
// it is not black (PELIXORN's title has its frame's lines there).
//   title_probe PID
// It prints "title shown at N us since the epoch", or after 10 s "no
// picture" (status 1).  Not a test: it measures.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The window, among the root's children and theirs, whose _NET_WM_PID is
// pid and which is mapped; 0 when there is none yet.
Window find_window(Display* d, Window w, Atom pid_atom, unsigned long pid, int depth) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        const bool ours = n == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) == pid;
        XFree(data);
        XWindowAttributes a;
        if (ours && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    if (depth == 0) return 0;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = find_window(d, children[i], pid_atom, pid, depth - 1);
        if (children) XFree(children);
    }
    return found;
}

// Whether the column down the window's middle holds a pixel that is not black.
bool shows_a_picture(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width < 1 || a.height < 1) return false;
    XImage* im = XGetImage(d, w, a.width / 2, 0, 1, static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!im) return false;
    bool lit = false;
    for (int y = 0; y < a.height && !lit; ++y) lit = (XGetPixel(im, 0, y) & 0xFFFFFF) != 0;
    XDestroyImage(im);
    return lit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: title_probe PID\n");
        return 2;
    }
    const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "title_probe: no display\n");
        return 2;
    }
    // A window gone while it is read is no reason to stop.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    const auto until = Clock::now() + std::chrono::seconds(10);
    Window w = 0;
    while (Clock::now() < until) {
        if (!w) w = find_window(d, DefaultRootWindow(d), pid_atom, pid, 2);
        if (w && shows_a_picture(d, w)) {
            const auto epoch_us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
            std::printf("title shown at %lld us since the epoch\n", static_cast<long long>(epoch_us.count()));
            XCloseDisplay(d);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(w ? 500 : 1000));
    }
    std::printf("no picture\n");
    XCloseDisplay(d);
    return 1;
}
