// What plugs into the PC's I/O port bus: the chips in pc/chips/.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
    // After a read: the I/O time (the bus's count of accesses) before which
    // the port reads the same again as long as no port is written.  A chip
    // timed by the bus alone (the game port's one-shots) can say how long
    // its reading holds; the bus then answers the reads in between itself.
    // 0: ask the chip every time.
    virtual int64_t reading_holds_until(uint16_t /*port*/) const { return 0; }
    // The chip's registers into a save state, and back (false when the
    // bytes are not such a state).
    virtual void save(std::vector<uint8_t>& /*out*/) const {}
    virtual bool load(const uint8_t*& /*p*/, const uint8_t* /*end*/) { return true; }
};

// A stick socket as the machine's inputs reach it: the game port adapter.
class StickPort {
public:
    virtual ~StickPort() = default;
    virtual void set_ohms(int socket, int axis, double ohms) = 0;
    virtual void plug(int socket, bool present) = 0;
};

}  // namespace pc
