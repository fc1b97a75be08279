// The game control adapter card at port 0x201, the chip the joysticks plug
// into: two sockets, A and B, each with an x and a y potentiometer of 0 to
// 100 kOhm timing a one-shot.  A write fires all four; an axis bit reads 1
// until its one-shot has run for 24.2 us + 0.011 us per ohm, timed in the
// bus's I/O time (1 us an access).  (The game's own code that reads it is
// devices/joystick.cpp; what sits in the sockets is up to the host.)
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/pc/port_device.h"

namespace pc {

class GamePort : public PortDevice, public StickPort {
public:
    static constexpr uint16_t kPort = 0x201;
    static constexpr double kMaxOhms = 100000;
    static constexpr double kCentreOhms = kMaxOhms / 2;

    // io_time_us: the bus's count of port accesses, which times the one-shots.
    explicit GamePort(const int64_t& io_time_us) : io_time_(io_time_us) {}

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;
    // The next fall of a bit still high.
    int64_t reading_holds_until(uint16_t port) const override;

    // What is plugged in: an empty socket's one-shots never time out.
    // Plugging and unplugging take effect at the next firing.
    void plug(int socket, bool present) override { present_[socket] = present; }
    bool plugged(int socket) const { return present_[socket]; }
    // An axis' position as a resistance, 0 (left or up) to 100 k (right or down).
    void set_ohms(int socket, int axis, double ohms) override;
    // Or as -1 (left or up) to 1 (right or down).
    void set_position(int socket, int axis, double pos) { set_ohms(socket, axis, (pos + 1) / 2 * kMaxOhms); }
    double ohms(int socket, int axis) const { return ohms_[socket * 2 + axis]; }

    // Called as the port fires, before the one-shots start: whoever keeps
    // a record of the sockets looks at them then.
    std::function<void()> on_fire;

    void save(std::vector<uint8_t>& out) const override;
    bool load(const uint8_t*& p, const uint8_t* end) override;

private:
    const int64_t& io_time_;
    std::array<bool, 2> present_{true, true};
    std::array<double, 4> ohms_{kCentreOhms, kCentreOhms, kCentreOhms, kCentreOhms};
    std::array<int64_t, 4> fall_at_{};  // I/O time at which each bit falls
};

}  // namespace pc
