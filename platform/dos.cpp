// dos.h's calls, each handed to the current machine.
#include "platform/dos.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/pc/machine.h"

namespace dos {

using pc::current;

int16_t _setvideomode(int16_t mode) { return current().set_video_mode(mode); }
// The area argument is dropped: each request becomes the same clear_screen call.
void _clearscreen(int16_t) { current().clear_screen(); }
int16_t _setcolor(int16_t colour) { return current().set_colour(colour); }
int16_t _settextcolor(int16_t colour) { return current().set_text_colour(colour); }
int16_t _rectangle(int16_t control, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return current().rectangle(control, x1, y1, x2, y2);
}
int16_t _ellipse(int16_t control, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return current().ellipse(control, x1, y1, x2, y2);
}
int16_t _floodfill(int16_t x, int16_t y, int16_t boundary) { return current().flood_fill(x, y, boundary); }
int32_t _imagesize(int16_t x1, int16_t y1, int16_t x2, int16_t y2) { return current().image_size(x1, y1, x2, y2); }
void _getimage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* image) {
    current().get_image(x1, y1, x2, y2, image);
}
void _putimage(int16_t x, int16_t y, const void* image, int16_t action) { current().put_image(x, y, image, action); }
int16_t _displaycursor(int16_t toggle) { return current().display_cursor(toggle); }
rccoord _settextposition(int16_t row, int16_t column) {
    auto& m = current();
    // Taken before the move, because the caller gets the old position back.
    rccoord old{static_cast<int16_t>(m.text_row()), static_cast<int16_t>(m.text_col())};
    m.set_text_position(row, column);
    return old;
}
void _outtext(const char* text) { current().out_text(text); }
void _waitretrace() { current().wait_retrace(); }

int kbhit() {
    auto& m = current();
    // Lets the host bring in new keys before the test. The key is only reported here;
    // steer_paddles takes it with getch, or it would answer the next prompt.
    m.host().poll();
    return m.key_waiting() ? 1 : 0;
}
int getch() { return current().take_key(); }

int printf(const char* format, ...) {
    current();  // a call the program makes
    va_list ap;
    va_start(ap, format);
    int n = std::vprintf(format, ap);
    va_end(ap);
    return n;
}

int sprintf(char* buffer, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // No size is known here, so the caller's buffer must fit the result. The longest score text,
    // "Score = 20  ", takes 13 bytes of play_game's 32.
    int n = std::vsprintf(buffer, format, ap);
    va_end(ap);
    return n;
}

size_t strlen(const char* text) { return std::strlen(text); }
void* _fmalloc(size_t size) { return current().far_alloc(size); }

void exit(int status) {
    // Flushed first, so that a message such as the missing joystick's is out before the machine
    // ends the program.
    std::fflush(stdout);
    current().exit(status);
}

// Goes straight to the machine pointer, without the current() call used elsewhere, so a machine
// must be set. wait_ms spins on this value and ends only if it advances between calls.
int32_t clock() { return pc::g_current_machine->clock_ms(); }

int inp(uint16_t port) { return current().port_in(port); }
int outp(uint16_t port, int value) {
    // The port gets the low byte only, while the caller gets the whole value back.
    current().port_out(port, static_cast<uint8_t>(value));
    return value;
}

int int86(int number, union REGS* in, union REGS* out) {
    // The results go to a separate copy, so in and out may be the same object, as they are in
    // read_ticks.
    REGS r{};
    current().int86(number, *in, r);
    *out = r;
    return out->x.ax;
}

}  // namespace dos
