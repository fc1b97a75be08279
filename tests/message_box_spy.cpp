// Preloaded into the game by notes_xvfb.sh: each message box SDL is asked to
// show is written to the file $PELIXORN_BOX_LOG (its title and its text, a
// line each), then shown as SDL shows it.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" int SDL_ShowSimpleMessageBox(Uint32 flags, const char* title, const char* message, SDL_Window* window) {
    if (const char* path = std::getenv("PELIXORN_BOX_LOG"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n%s\n", title, message);
            std::fclose(f);
        }
    using Show = int (*)(Uint32, const char*, const char*, SDL_Window*);
    static const auto real = reinterpret_cast<Show>(dlsym(RTLD_NEXT, "SDL_ShowSimpleMessageBox"));
    return real ? real(flags, title, message, window) : -1;
}
