// Placeholder until the SDL window lands.
#include <stdexcept>

#include "platform/window.h"

namespace pc {
std::unique_ptr<Host> make_window_host(const Options&) { throw std::runtime_error("no window yet; use --headless"); }
}  // namespace pc
