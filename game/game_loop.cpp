// One game: the field, the ball, the paddles, the points and the winner.
#include "devices/speaker.h"
#include "game/game.h"
#include "platform/dos.h"

using namespace dos;

int16_t ball_x = 160, ball_y = 100;
int16_t prev_x = 0, prev_y = 0;
int16_t ball_dx = 3, ball_dy = -1;
paddle left_paddle = {0, 0}, right_paddle = {0, 0};
int16_t left_score = 0, right_score = 0;
char* ball_image = nullptr;
// Where the ball is drawn for capture. The corners are included, so the image is 26 by 21 pixels.
box ball_box = {245, 100, 270, 120};
int16_t front_offset = 50;
int16_t bounce_freq = 450;

namespace {
// Ten smiling faces, two blanks between neighbours.
const char kSmileys[] = "\x02  \x02  \x02  \x02  \x02  \x02  \x02  \x02  \x02  \x02";

void winner_screen(int16_t colour) {
    _clearscreen(_GCLEARSCREEN);
    _settextcolor(12);
    center_text(kSmileys, 8);
    _settextcolor(colour);
    center_text("We have a Winner", 12);
    _settextcolor(12);
    center_text(kSmileys, 16);
    play_tune();
}

// ball_y is the top of the ball's image, which is 21 rows high like the paddle. A paddle at y 80
// gives 70 to 110.
bool in_band(const paddle& p) { return ball_y >= i16(p.y - 10) && ball_y <= i16(p.y + 30); }
// The ball's left edge at or just past the paddle's right edge: x 260 gives 265 to 270. With six
// positions, a ball moving 3 a frame cannot step over the window of a still paddle.
bool in_left_window(const paddle& p) { return ball_x >= i16(p.x + 5) && ball_x <= i16(p.x + 10); }
bool in_right_window(const paddle& p) {
    // ball_x is the image's left edge, so front_offset sets how far before the paddle the ball
    // turns: x 260 gives 205 to 210.
    return ball_x >= i16(p.x - front_offset - 5) && ball_x <= i16(p.x - front_offset);
}
}  // namespace

namespace {
// A paddle's box in a colour: drawn in its own, erased in black.
int16_t paddle_box(int16_t colour, int16_t x, int16_t y) {
    _setcolor(colour);
    // The result matters: play_game turns the ball at the right paddle only when it is not 0.
    return _rectangle(_GFILLINTERIOR, x, y, i16(x + 5), i16(y + 20));
}
}  // namespace

int16_t draw_left_paddle(int16_t x, int16_t y) { return paddle_box(colour_table[11], x, y); }
int16_t draw_right_paddle(int16_t x, int16_t y) { return paddle_box(colour_table[14], x, y); }
void erase_left_paddle(int16_t x, int16_t y) { paddle_box(0, x, y); }
void erase_right_paddle(int16_t x, int16_t y) { paddle_box(0, x, y); }

void draw_ball() { _putimage(prev_x, prev_y, ball_image, _GPSET); }

int16_t make_ball_image() {
    const box& b = ball_box;
    _clearscreen(_GCLEARSCREEN);
    _settextcolor(colour_table[14]);
    center_text("P E L I X O R N", 1);
    _setcolor(colour_table[7]);
    // The outline stands 3 columns and 1 row inside the box, as far as the ball moves in a frame.
    // That black rim lets each image wipe what the one before left; a larger step would leave a
    // trail.
    _ellipse(_GBORDER, i16(b.left + 3), i16(b.top + 1), i16(b.right - 3), i16(b.bottom - 1));
    _setcolor(colour_table[9]);
    // Starts inside the outline, at 255, 105, and is held in by its colour 7.
    _floodfill(i16(b.left + 10), i16(b.top + 5), colour_table[7]);
    ball_image = static_cast<char*>(_fmalloc(static_cast<size_t>(_imagesize(b.left, b.top, b.right, b.bottom))));
    if (ball_image == nullptr) return 0;
    _getimage(b.left, b.top, b.right, b.bottom, ball_image);
    _setcolor(colour_table[0]);
    _rectangle(_GFILLINTERIOR, b.left, b.top, b.right, b.bottom);
    return 1;
}

void play_game() {
    char text[32];

    _clearscreen(_GCLEARSCREEN);
    _setcolor(colour_table[4]);
    _rectangle(_GBORDER, 0, 10, 310, 169);
    _setcolor(colour_table[15]);
    _rectangle(_GBORDER, 0, 175, 310, 199);

    right_score = left_score = 0;
    // The old place starts equal to the new one, since draw_ball paints at prev_x, prev_y.
    prev_x = ball_x = 160;
    prev_y = ball_y = 100;
    left_paddle = {40, 80};
    right_paddle = {260, 80};

    draw_ball();
    draw_left_paddle(left_paddle.x, left_paddle.y);
    draw_right_paddle(right_paddle.x, right_paddle.y);
    _displaycursor(_GCURSOROFF);

    _settextposition(24, 24);
    _settextcolor(14);
    _outtext("Score = 0");
    _settextposition(24, 5);
    _settextcolor(11);
    _outtext("Score = 0");

    center_text("Press Any Key To Start", 20);
    getch();
    center_text("                      ", 20);

    for (;;) {
        _waitretrace();

        // Walls.
        if (ball_x <= 7) {
            // x moves in threes from 160, so the ball gets to exactly 7, turns, and stands at 10
            // on the next pass: one blip and one point for a touch.
            blip(bounce_freq, 300);
            ball_dx = i16(-ball_dx);
        }
        if (ball_y >= 145) {
            blip(bounce_freq, 300);
            ball_dy = i16(-ball_dy);
        }
        if (ball_y <= 15) {
            blip(bounce_freq, 300);
            ball_dy = i16(-ball_dy);
        }
        if (ball_x >= 279) {
            blip(bounce_freq, 300);
            ball_dx = i16(-ball_dx);
        }

        // Points.
        if (ball_x <= 7) {
            // ball_x has not changed since the wall test, so the touch that turned the ball also
            // scores for the opposite side.
            ++right_score;
            sprintf(text, "Score = %d  ", right_score);
            _settextposition(24, 24);
            _settextcolor(14);
            _outtext(text);
        }
        if (ball_x >= 279) {
            ++left_score;
            sprintf(text, "Score = %d  ", left_score);
            _settextposition(24, 5);
            _settextcolor(11);
            _outtext(text);
        }

        // A winner.
        if (left_score >= 20) {
            // The colour is that of the winner's paddle, 11 for left and 14 for right. The call
            // holds until the tune has played.
            winner_screen(11);
            return;
        }
        if (right_score >= 20) {
            winner_screen(14);
            return;
        }

        // Paddles.
        if (ball_dx < 0 && in_band(right_paddle) && in_left_window(right_paddle)) {
            if (draw_right_paddle(right_paddle.x, right_paddle.y) != 0) ball_dx = i16(-ball_dx);
        }
        if (ball_dx > 0 && in_band(right_paddle) && in_right_window(right_paddle)) {
            if (draw_right_paddle(right_paddle.x, right_paddle.y) != 0) ball_dx = i16(-ball_dx);
        }
        // The next line cannot undo a turn made here, because one paddle's two windows lie apart:
        // at x 40 they are 45 to 50 and -15 to -10.
        if (ball_dx < 0 && in_band(left_paddle) && in_left_window(left_paddle)) ball_dx = i16(-ball_dx);
        if (ball_dx > 0 && in_band(left_paddle) && in_right_window(left_paddle)) ball_dx = i16(-ball_dx);

        // Move and draw: the new place, then the old one on top.
        ball_x = i16(ball_x + ball_dx);
        ball_y = i16(ball_y + ball_dy);
        _putimage(ball_x, ball_y, ball_image, _GPSET);
        // Painted last, so the ball on the screen runs one step behind ball_x, ball_y, which the
        // tests above use.
        draw_ball();
        prev_x = ball_x;
        prev_y = ball_y;

        // 0 means that a key was waiting on an eighth frame; the game then ends without a winner
        // screen.
        if (poll_input(control_mode) == 0) return;
    }
}
