#include "devices/speaker.h"

#include "platform/dos.h"

using namespace dos;

namespace {
constexpr uint16_t kTimerCommand = 0x43;
constexpr uint16_t kTimer2 = 0x42;
constexpr uint16_t kSpeakerPort = 0x61;
constexpr int32_t kTimerClock = 1193180;
constexpr int32_t kBlipPassUs = 50;  // one pass of the blip's count: 300 give about 15 ms

// Channel 2, low byte then high byte, square wave, binary count; then the
// gate and the speaker on.  Gives the port byte to put back.
uint8_t speaker_on(uint16_t divisor) {
    outp(kTimerCommand, 0xB6);
    outp(kTimer2, divisor & 0xFF);
    outp(kTimer2, divisor >> 8);
    auto kept = static_cast<uint8_t>(inp(kSpeakerPort));
    outp(kSpeakerPort, kept | 0x03);
    return kept;
}

// A busy wait measured by the BIOS rather than by the speed of the
// processor (which would also let a compiler drop an empty loop).
void bios_wait_us(int32_t us) {
    REGS regs{};
    regs.h.ah = 0x86;
    regs.x.cx = static_cast<uint16_t>(static_cast<uint32_t>(us) >> 16);
    regs.x.dx = static_cast<uint16_t>(us & 0xFFFF);
    int86(0x15, &regs, &regs);
}
}  // namespace

const tune_note victory_tune[8] = {
    {392, 250}, {330, 250}, {349, 250}, {330, 250}, {392, 250}, {262, 250}, {262, 500}, {0, 0},
};

void blip(int16_t freq, int16_t count) {
    if (freq < 40 || freq > 4660) return;
    int32_t divisor = kTimerClock / freq;
    uint8_t high = static_cast<uint8_t>(divisor / 256);
    uint8_t low = static_cast<uint8_t>(divisor - 256 * high);
    uint8_t kept = speaker_on(static_cast<uint16_t>(high << 8 | low));
    int32_t passes = 0;
    for (int16_t i = 1; i < count; ++i) ++passes;
    if (passes > 0) bios_wait_us(passes * kBlipPassUs);
    outp(kSpeakerPort, kept);
}

void wait_ms(int32_t duration) {
    int32_t end = static_cast<int32_t>(static_cast<uint32_t>(clock()) + static_cast<uint32_t>(duration));
    while (clock() < end) {}
}

void play_note(int16_t freq, int16_t duration) {
    uint8_t kept = 0;
    if (freq != 0) {
        if (duration < 75) duration = 75;
        kept = speaker_on(static_cast<uint16_t>(kTimerClock / freq));
    }
    wait_ms(duration);
    if (freq != 0) outp(kSpeakerPort, kept);
}

void play_tune() {
    for (const tune_note* n = victory_tune; n->freq != 0; ++n) play_note(n->freq, n->duration);
}
