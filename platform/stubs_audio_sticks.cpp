// Placeholders until the audio output and the stick inputs land.
#include "platform/audio.h"
#include "platform/sticks.h"

namespace pc {
std::unique_ptr<AudioOut> open_audio(Speaker&, std::function<int64_t()>) { return nullptr; }
namespace {
class NoSticks : public StickInput {
public:
    bool handle_event(const SDL_Event&) override { return false; }
};
}  // namespace
std::unique_ptr<StickInput> open_sticks(GamePort&, const std::string&) { return std::make_unique<NoSticks>(); }
}  // namespace pc
