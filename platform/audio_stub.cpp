// Placeholder until the audio output lands: no sound.
#include "platform/audio.h"

namespace pc {
std::unique_ptr<AudioOut> open_audio(Speaker&, std::function<int64_t()>) { return nullptr; }
}  // namespace pc
