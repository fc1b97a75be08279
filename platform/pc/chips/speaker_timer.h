// The chips the PC speaker hangs on: channel 2 of the 8253/8254 timer
// (ports 0x42 and 0x43) and the system control port 0x61 (bit 0 the timer-2
// gate, bit 1 the speaker data enable).  The speaker sounds only while both
// bits are set and channel 2 runs as a square wave (mode 3) of
// 1193180 / divisor Hz.  (The game's own code that drives them is
// devices/speaker.cpp.)
//
// Every change the program makes is stamped with the machine clock and told
// to the speaker's listeners (the audio device, the --wav recording), which
// play it at that moment through a ToneSynth.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/pc/chips/tone.h"
#include "platform/pc/port_device.h"

namespace pc {

// Channel 2 of the timer and port 0x61.  Port 0x61 reads back the byte last
// written to it; it starts as 0x30 (refresh and timer-2 status bits set, the
// gate and the speaker off).  Port 0x43 reads 0xFF (the 8253 has no status);
// port 0x42 reads the count (latched by a counter-latch command, or as it
// counts now).  Commands for channels 0 and 1 are taken and ignored.
class Speaker : public PortDevice {
public:
    static constexpr uint16_t kTimer2 = 0x42;
    static constexpr uint16_t kTimerCommand = 0x43;
    static constexpr uint16_t kControl = 0x61;
    static constexpr uint8_t kControlAtStart = 0x30;

    // clock: the machine time in microseconds, to stamp every change with.
    explicit Speaker(std::function<int64_t()> clock);
    ~Speaker() override;
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;

    // Listeners hear every change from now on, starting with the state now.
    void add_listener(SpeakerListener* l);
    void remove_listener(SpeakerListener* l);

    // The state as an event at t_us (a restart when it runs).
    ToneEvent state(int64_t t_us) const;
    // How many changes the listeners have been told of so far.
    uint64_t changes() const { return changes_; }
    void save(std::vector<uint8_t>& out) const override;
    bool load(const uint8_t*& p, const uint8_t* end) override;

private:
    void changed(bool restart);
    uint16_t count_now();

    std::function<int64_t()> clock_;
    std::vector<SpeakerListener*> listeners_;

    uint8_t control_ = kControlAtStart;
    // Channel 2.
    uint8_t access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode_ = 3;
    bool bcd_ = false;
    bool high_next_ = false;  // the next byte of a low-then-high pair is the high one
    uint8_t low_byte_ = 0;
    uint16_t count_ = 0;     // as written (0 = the largest)
    bool loaded_ = false;    // a count was written since the last command
    bool counting_ = false;  // the count runs: loaded, gate high
    int64_t count_start_us_ = 0;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool read_high_next_ = false;

    ToneEvent last_;  // what the listeners were told last
    uint64_t changes_ = 0;
};

}  // namespace pc
