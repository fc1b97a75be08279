// Asks a window to close as a window manager's close button does: a
// WM_DELETE_WINDOW message of the WM_PROTOCOLS the window takes part in.
//   window_close WINDOW_ID
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_close WINDOW_ID\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "window_close: no display\n");
        return 1;
    }
    Window w = std::strtoul(argv[1], nullptr, 0);
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // The window must say it takes the message.
    Atom* list = nullptr;
    int n = 0;
    bool takes = false;
    if (XGetWMProtocols(d, w, &list, &n)) {
        for (int i = 0; i < n; ++i) takes = takes || list[i] == del;
        XFree(list);
    }
    if (!takes) {
        std::fprintf(stderr, "window_close: window 0x%lx does not take WM_DELETE_WINDOW\n", w);
        XCloseDisplay(d);
        return 1;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(del);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
