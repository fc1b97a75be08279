#include "platform/host/window/audio_quiet.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/pc/utf8.h"

namespace pc {

namespace {
// ALSA's snd_lib_error_handler_t.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
void alsa_says(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void quiet_sound_libraries() {
    static bool done = false;
    if (done) return;
    done = true;
    // SDL opens ALSA at run time, and then gets this same copy of it; the
    // handler holds for the program's life (the library is never closed).
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!alsa) return;
    auto set_handler = reinterpret_cast<int (*)(AlsaErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler) set_handler(alsa_says);
}

void say_no_sound(const char* why) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "pelixorn: no sound (%s): playing silent\n",
                 why && *why ? printable(why).c_str() : "no audio device");
}

}  // namespace pc
