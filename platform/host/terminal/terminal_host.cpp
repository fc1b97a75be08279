#include "platform/host/terminal/terminal_host.h"

#include "platform/host/fatal_error.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_screen.h"

namespace pc {

std::unique_ptr<RunningHost> make_terminal_host(const PacedSettings& settings,
                                                std::unique_ptr<Peripherals> peripherals) {
    install_terminal_guards();
    show_fatal_errors_with(nullptr);  // the terminal is where the player looks
    return std::make_unique<PacedHost>(settings, std::move(peripherals), std::make_unique<TerminalScreen>());
}

FallbackScreen terminal_fallback() {
    install_terminal_guards();
    return [] {
        show_fatal_errors_with(nullptr);  // the terminal is where the player looks now
        return std::make_unique<TerminalScreen>();
    };
}

}  // namespace pc
