/*
 * Measures the sticks by polling the port and counting how many polls each axis bit stays 1.
 * detect_joystick sets the poll limit, takes a sample and tries both sticks. The functions share
 * globals: a sample fills axis_counts, and selected_stick decides which pair read_stick hands out.
 * So the limit comes first, then a sample, then the choice of stick and the read.
 */
#include "devices/joystick.h"

#include "platform/dos.h"

using namespace dos;

namespace {
constexpr uint16_t kGamePort = 0x201;
constexpr int32_t kTicksPerDay = 0x1800B0;  // 1,573,040
}  // namespace

uint16_t stick_limit = 0;
uint16_t axis_counts[4] = {0, 0, 0, 0};
uint8_t selected_stick = 0;
stick_pair stick_centre_a = {0, 0};
stick_pair stick_centre_b = {0, 0};

void sample_game_port() {
    uint16_t n = stick_limit;
    axis_counts[0] = axis_counts[1] = axis_counts[2] = axis_counts[3] = 0;
    outp(kGamePort, 0xFF);
    while (n != 0) {
        --n;
        auto v = static_cast<uint8_t>(inp(kGamePort));
        // Ends once all four axes have dropped. An axis that never drops is counted on each poll,
        // reaches stick_limit, and read_stick gives 0 for it.
        if ((v & 0x0F) == 0) break;
        axis_counts[0] = static_cast<uint16_t>(axis_counts[0] + (v & 1));
        axis_counts[1] = static_cast<uint16_t>(axis_counts[1] + ((v >> 1) & 1));
        axis_counts[2] = static_cast<uint16_t>(axis_counts[2] + ((v >> 2) & 1));
        axis_counts[3] = static_cast<uint16_t>(axis_counts[3] + ((v >> 3) & 1));
    }
}

void read_stick(int16_t* x, int16_t* y) {
    uint16_t cx = selected_stick == 0 ? axis_counts[0] : axis_counts[2];
    uint16_t cy = selected_stick == 0 ? axis_counts[1] : axis_counts[3];
    *x = static_cast<int16_t>(cx < stick_limit ? cx : 0);
    *y = static_cast<int16_t>(cy < stick_limit ? cy : 0);
}

int32_t read_ticks() {
    REGS regs{};
    regs.h.ah = 0;
    int86(0x1A, &regs, &regs);
    int32_t ticks = static_cast<int32_t>((static_cast<uint32_t>(regs.x.cx) << 16) | regs.x.dx);
    if (regs.h.al != 0) ticks += kTicksPerDay;
    return ticks;
}

uint8_t detect_joystick() {
    uint8_t found = 0;
    int32_t t1 = read_ticks();
    int32_t t2 = read_ticks();
    // Reading the clock clears the BIOS midnight flag, so t1 may carry the added day while t2 does
    // not; both are then read again.
    while (t2 < t1) {
        t1 = read_ticks();
        t2 = read_ticks();
    }
    // Two readings in the same tick give 1 and a limit of 5000; one tick apart gives 2 and 2500.
    auto d = static_cast<uint16_t>(t2 - t1 + 1);
    // Two back-to-back readings cannot be 65,536 ticks apart; a divisor of
    // 0 is taken as 1 all the same.
    stick_limit = static_cast<uint16_t>(5000u / (d ? d : 1u));
    sample_game_port();
    for (uint8_t s = 0; s < 2; ++s) {
        int16_t x, y;
        selected_stick = s;
        read_stick(&x, &y);
        if (x != 0 && y != 0) {
            found = 1;
            break;
        }
    }
    return found;
}
