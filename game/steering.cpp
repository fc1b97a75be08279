// Paddle steering: every eighth frame the paddles follow the joysticks, and
// a waiting key ends the game.
#include "devices/joystick.h"
#include "game/game.h"
#include "platform/dos.h"

using namespace dos;

int16_t paddle_hstep = 15;
int16_t paddle_vstep = 10;
uint16_t frame_counter = 0;

namespace {
stick_pair stick_reading;

// One steering test: when it holds, the paddle is erased, moved by the step
// when inside its limit, and drawn again.
template <class Erase, class Draw>
void steer(bool pushed, bool inside, int16_t& coord, int16_t step, const paddle& p, Erase erase, Draw draw) {
    if (!pushed) return;
    erase(p.x, p.y);
    if (inside) coord = i16(coord + step);
    draw(p.x, p.y);
}
}  // namespace

int16_t steer_paddles() {
    sample_game_port();

    selected_stick = 0;
    // (clang-format takes the comparisons below for template brackets.)
    // clang-format off
    read_stick(&stick_reading.x, &stick_reading.y);
    const stick_pair& a = stick_centre_a;
    paddle& l = left_paddle;
    steer(stick_reading.y < i16(a.y - dead_zone), l.y > i16(paddle_vstep + 10), l.y, i16(-paddle_vstep), l,
          erase_left_paddle, draw_left_paddle);
    steer(stick_reading.y > i16(a.y + dead_zone), l.y < i16(135 - paddle_vstep), l.y, paddle_vstep, l,
          erase_left_paddle, draw_left_paddle);
    steer(stick_reading.x < i16(a.x - dead_zone), l.x > i16(paddle_hstep + 6), l.x, i16(-paddle_hstep), l,
          erase_left_paddle, draw_left_paddle);
    steer(stick_reading.x > i16(a.x + dead_zone), l.x < i16(140 - paddle_hstep), l.x, paddle_hstep, l,
          erase_left_paddle, draw_left_paddle);

    selected_stick = 1;
    read_stick(&stick_reading.x, &stick_reading.y);
    const stick_pair& b = stick_centre_b;
    paddle& r = right_paddle;
    steer(stick_reading.y < i16(b.y - dead_zone), r.y > i16(paddle_vstep + 10), r.y, i16(-paddle_vstep), r,
          erase_right_paddle, draw_right_paddle);
    steer(stick_reading.y > i16(b.y + dead_zone), r.y < i16(135 - paddle_vstep), r.y, paddle_vstep, r,
          erase_right_paddle, draw_right_paddle);
    steer(stick_reading.x < i16(b.x - dead_zone), r.x > i16(paddle_hstep + 160), r.x, i16(-paddle_hstep), r,
          erase_right_paddle, draw_right_paddle);
    steer(stick_reading.x > i16(b.x + dead_zone), r.x < i16(300 - paddle_hstep), r.x, paddle_hstep, r,
          erase_right_paddle, draw_right_paddle);
    // clang-format on

    if (kbhit()) {
        getch();
        return 1;
    }
    return 0;
}

int16_t poll_input(int16_t mode) {
    (void)mode;  // joystick mode is the only mode
    uint16_t noted = frame_counter;
    frame_counter = static_cast<uint16_t>(frame_counter + 1);
    if ((noted & 7) != 0) return 1;
    return steer_paddles() ? 0 : 1;
}
