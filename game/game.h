// The game's modules and the state they share.
#pragma once

#include <cstdint>

// The game's numbers are 16-bit: sums and bounds wrap as they would there.
inline int16_t i16(int v) { return static_cast<int16_t>(v); }

struct paddle {
    int16_t x;  // top-left corner; the paddle is the filled box to (x + 5, y + 20)
    int16_t y;
};

// ---- program flow
extern int16_t control_mode;  // 1: joystick mode, the only one
extern int16_t colour_table[16];
void init_screen();
void center_text(const char* text, int16_t row);
[[noreturn]] void quit_game();

// ---- one game
extern int16_t ball_x, ball_y, prev_x, prev_y, ball_dx, ball_dy;
extern paddle left_paddle, right_paddle;
extern int16_t left_score, right_score;
extern char* ball_image;
extern int16_t front_offset;
extern int16_t bounce_freq;
struct box {
    int16_t left, top, right, bottom;
};
extern box ball_box;

// Draws the ball once and captures it; 0 when its image could not be kept.
int16_t make_ball_image();
void play_game();
int16_t draw_left_paddle(int16_t x, int16_t y);
int16_t draw_right_paddle(int16_t x, int16_t y);
void erase_left_paddle(int16_t x, int16_t y);
void erase_right_paddle(int16_t x, int16_t y);
void draw_ball();

// ---- paddle steering
extern int16_t paddle_hstep, paddle_vstep;
constexpr int16_t dead_zone = 10;
extern uint16_t frame_counter;
int16_t poll_input(int16_t mode);
int16_t steer_paddles();

// Puts every variable back to its value at program start (for a machine
// that runs the program more than once, as the tests do).
void reset_game_state();
