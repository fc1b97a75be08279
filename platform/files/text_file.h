// A small text file from outside (a script, a settings file), read whole.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

// Reads a regular file of at most max_bytes into text.  False with why ("it
// is a folder", "not a regular file", "larger than 64 KiB", the system's
// reason) otherwise; missing tells a file that is not there at all (nor
// the folder it would be in).
bool read_text_file(const std::string& path, size_t max_bytes, std::string& text, std::string& why,
                    bool* missing = nullptr);

// What read_text_file says of a file over max_bytes: "larger than 64 KiB".
std::string larger_than(size_t max_bytes);

}  // namespace pc
