// Placeholder until gamepads and keyboard sticks land: centred sticks.
#include "platform/sticks.h"

namespace pc {
namespace {
class NoSticks : public StickInput {
public:
    bool handle_event(const SDL_Event&) override { return false; }
};
}  // namespace
std::unique_ptr<StickInput> open_sticks(GamePort&, const std::string&) { return std::make_unique<NoSticks>(); }
}  // namespace pc
