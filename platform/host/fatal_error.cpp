/*
 * Prints a fatal error, then hands it to a replaceable callback.
 */
#include "platform/host/fatal_error.h"

#include <cstdio>

namespace pc {

namespace {
void (*g_show)(const std::string&) = nullptr;
}  // namespace

void tell_fatal(const std::string& words) {
    std::fprintf(stderr, "pelixorn: %s\n", words.c_str());
    // Flushed before g_show, so the words are out even if it hangs.
    std::fflush(stderr);
    if (g_show) g_show(words);
}

void show_fatal_errors_with(void (*show)(const std::string& words)) { g_show = show; }

}  // namespace pc
