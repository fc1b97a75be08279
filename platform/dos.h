// The PC as the game sees it: the graphics library, the C run-time and the
// hardware access calls of a DOS compiler, provided by our emulated machine.
//
// Everything lives in namespace dos; game sources say `using namespace dos;`
// and must not include the host's <cstdio>, <cstdlib>, <cstring> or <ctime>,
// whose printf, exit, strlen and clock would clash with these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// ---- graphics -------------------------------------------------------------

constexpr int16_t _DEFAULTMODE = -1;  // the mode the program started in
constexpr int16_t _MRES16COLOR = 13;  // 320 x 200, 16 colours, 40 x 25 text

constexpr int16_t _GCLEARSCREEN = 0;
constexpr int16_t _GBORDER = 2;        // outline only
constexpr int16_t _GFILLINTERIOR = 3;  // filled
constexpr int16_t _GPSET = 3;          // image pixels replace the screen's
constexpr int16_t _GCURSOROFF = 0;
constexpr int16_t _GCURSORON = 1;

struct rccoord {
    int16_t row;
    int16_t col;
};

// Sets a video mode; gives the number of text rows, or 0 if the display
// cannot take the mode.
int16_t _setvideomode(int16_t mode);
void _clearscreen(int16_t area);
int16_t _setcolor(int16_t colour);      // gives the previous colour
int16_t _settextcolor(int16_t colour);  // gives the previous text colour
// Non-zero when a pixel was drawn.
int16_t _rectangle(int16_t control, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
int16_t _ellipse(int16_t control, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
int16_t _floodfill(int16_t x, int16_t y, int16_t boundary);
// Bytes an image of the rectangle needs (0 without graphics).
int32_t _imagesize(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void _getimage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* image);
void _putimage(int16_t x, int16_t y, const void* image, int16_t action);
int16_t _displaycursor(int16_t toggle);
rccoord _settextposition(int16_t row, int16_t column);
void _outtext(const char* text);

// Waits for the start of the display's next vertical retrace, 70 times a
// second in the 320 x 200 modes; the picture shows video memory as it is then.
void _waitretrace();

// ---- run-time -------------------------------------------------------------

int kbhit();
int getch();

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
size_t strlen(const char* text);
void* _fmalloc(size_t size);
[[noreturn]] void exit(int status);

int32_t clock();  // milliseconds since the program started

// ---- hardware ---------------------------------------------------------------

int inp(uint16_t port);
int outp(uint16_t port, int value);

struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};

int int86(int number, union REGS* in, union REGS* out);

}  // namespace dos

// The game's own entry point; the machine's start-up code calls it once it has
// built the machine.  It ends by dos::exit, or by returning its status.
int game_main();
