// Standard input, output and error as the program finds them.
#pragma once

namespace pc {

// Puts /dev/null in the place of a standard stream that was closed (and of
// a standard input that cannot be read), before anything else can open a
// file there: a socket or a file of the program's own that came to be
// descriptor 0 would be read as the keyboard, one at 1 or 2 written to.  A
// standard input made so has ended, as /dev/null's has; a file named by a
// standard output or error made so (--trace /dev/stdout) is lost.
void keep_standard_streams();

}  // namespace pc
