// The program asked from outside to end: Ctrl+C in its terminal (SIGINT), a
// kill (SIGTERM, what a desktop sends its programs at logout) or its terminal
// gone (SIGHUP).  Each asks the host to end the run as a player ends it: at
// the next frame or key wait, every file written whole, status 0.  A second
// Ctrl+C, the player insisting, ends the program at once, as the signal
// would have; SIGTERM and SIGHUP come from machines that often send more than
// one (timeout sends its signal twice; a closing terminal hangs up as the
// desktop terminates) and that follow with SIGKILL when they mean it: a
// second one only asks again.
#pragma once

namespace pc {

// Sets up, once, the handlers of SIGINT, SIGTERM and SIGHUP; a signal the
// program was started with ignored (nohup) stays ignored.  Ending at once,
// a signal goes on to the handler there was before (the one that takes
// unfinished files away, then the default).
void take_end_signals();
// For a handler in front of ours (the terminal's), as sig comes: whether it
// ends the program at once; if not, the end has been asked.
// Async-signal-safe.
bool end_signal_ends_at_once(int sig) noexcept;
// One of the signals came: the host ends the run.
bool end_requested();

}  // namespace pc
