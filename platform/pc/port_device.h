// What plugs into the PC's I/O port bus: the chips in pc/chips/.
#pragma once

#include <cstdint>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
};

}  // namespace pc
