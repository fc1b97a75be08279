#include "platform/host/window/window_screen.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/host/window/keys.h"
#include "platform/host/window/x11_watch.h"
#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"
#include "platform/pc/utf8.h"

namespace pc {

namespace {

// SDL falls back without a word to drivers that show nothing (no DISPLAY,
// say); those only count when the user asked for them.
bool driver_shows_something(const char* driver) {
    if (!driver) return false;
    if (const char* asked = SDL_getenv("SDL_VIDEODRIVER"); asked && *asked) {
        // The variable may list several drivers, tried here one by one: with "x11,dummy" the names
        // are cut at 0 to 3 and 4 to 9, then start is 10, past the length of 9, and the loop ends.
        std::string list = asked;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (SDL_strcasecmp(list.substr(start, end - start).c_str(), driver) == 0) return true;
            start = end + 1;
        }
    }
    for (const char* blind : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, blind) == 0) return false;
    return true;
}

// A variable that is set but empty counts as not set.
bool env_set(const char* name) {
    const char* v = SDL_getenv(name);
    return v && *v;
}

// Where a display might be had.  With no display named, SDL would try one
// driver after another, and a console's graphics (KMS/DRM) is only wanted
// by someone sitting at that console.
enum class DisplayChance { Named, Console, None };
DisplayChance display_chance() {
    if (env_set("SDL_VIDEODRIVER") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) return DisplayChance::Named;
    const char* tty = ttyname(STDIN_FILENO);
    // A digit has to follow: "/dev/tty1" is a console, while "/dev/ttyS0" (a serial line) and
    // "/dev/pts/0" (a terminal window) are not. ttyname() gives null when standard input is no
    // terminal.
    if (tty && std::strncmp(tty, "/dev/tty", 8) == 0 && tty[8] >= '0' && tty[8] <= '9') return DisplayChance::Console;
    return DisplayChance::None;
}

// A name for a screenshot in folder ("": the current directory), from the
// local time.  The folder is made when it is not there yet.
std::string screenshot_name(const std::string& folder) {
    std::string base = "pelixorn-";
    if (!folder.empty()) {
        for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
            ::mkdir(folder.substr(0, at).c_str(), 0755);
        ::mkdir(folder.c_str(), 0755);
        base = folder + "/" + base;
    }
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    base += stamp;
    std::string name = base + ".png";
    for (int n = 2; access(name.c_str(), F_OK) == 0 && n < 1000; ++n) name = base + "-" + std::to_string(n) + ".png";
    return name;
}

}  // namespace

std::unique_ptr<WindowScreen> WindowScreen::open(const WindowSettings& settings, std::string& why) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        // The window's class is the desktop entry's id (its StartupWMClass),
        // so that docks group the window with its launcher; unless the
        // player's environment names another.
        SDL_setenv("SDL_VIDEO_X11_WMCLASS", PELIXORN_APP_ID, 0);
        SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", PELIXORN_APP_ID, 0);
        switch (display_chance()) {
        case DisplayChance::Named: break;
        case DisplayChance::Console: SDL_SetHint(SDL_HINT_VIDEODRIVER, "kmsdrm"); break;
        case DisplayChance::None: why = "neither DISPLAY nor WAYLAND_DISPLAY is set"; return nullptr;
        }
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver_shows_something(driver)) {
        why = std::string("SDL's only video driver here is '") + (driver ? driver : "") + "'";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_Rect desk{};
    if (SDL_GetDisplayUsableBounds(0, &desk) != 0) desk = {};
    const int s = window_scale(settings.scale, desk.w, desk.h);
    if (s < settings.scale)
        std::fprintf(stderr,
                     "pelixorn: --scale %d is larger than the %d x %d desktop: the window is %d x %d (--scale %d)\n",
                     settings.scale, desk.w, desk.h, 320 * s, 240 * s, s);
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* w =
        SDL_CreateWindow("PELIXORN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * s, 240 * s, flags);
    if (!w || !SDL_GetWindowSurface(w)) {
        why = SDL_GetError();
        if (w) SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_SetWindowMinimumSize(w, 320, 240);
    watch_x11_window(w);
    SDL_StartTextInput();
    return std::unique_ptr<WindowScreen>(new WindowScreen(w));
}

WindowScreen::WindowScreen(SDL_Window* w) : window_(w) {}

WindowScreen::~WindowScreen() {
    SDL_StopTextInput();
    x11_window_destroying();
    SDL_DestroyWindow(window_);
    x11_window_destroyed();
}

void WindowScreen::key_wait_begins(Machine& m, int64_t now_us) { present(m, now_us, repaint_); }

void WindowScreen::serve(Machine& m, int64_t now_us, bool refresh, std::vector<uint8_t>&) {
    if (x11_window_gone()) closed_ = true;
    // A pending repaint goes out at once. Mere changes in the picture wait until the caller wants
    // a refresh and kFrameUs have passed since the last present, including one made by
    // key_wait_begins().
    if (repaint_ || (refresh && m.video().dirty.any() && now_us - last_present_us_ >= kFrameUs))
        present(m, now_us, repaint_);
}

bool WindowScreen::pause(int64_t us, std::vector<uint8_t>&) {
    sleep_us(us);
    return true;
}

void WindowScreen::handle(Machine& m, int64_t now_us, const SDL_Event& e, std::vector<uint8_t>& keys) {
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (e.window.windowID != SDL_GetWindowID(window_)) break;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        // Only noted here, so a burst of size events costs one full redraw.
        case SDL_WINDOWEVENT_MAXIMIZED: repaint_ = true; break;
        default: break;
        }
        break;
    case SDL_KEYDOWN: {
        KeyAction a = key_action(e.key.keysym.sym, e.key.keysym.mod);
        switch (a.kind) {
        case KeyAction::Codes: keys.insert(keys.end(), a.codes.begin(), a.codes.end()); break;
        case KeyAction::ToggleFullscreen:
            // A held key repeats its key-down event, which would flip the window back and forth
            // (or write a file each time, below). The codes above do repeat, as a held key should.
            if (!e.key.repeat) toggle_fullscreen();
            break;
        case KeyAction::Screenshot:
            if (!e.key.repeat) screenshot(m, now_us);
            break;
        default: break;  // None, or the host's own keys (which its host takes first)
        }
        break;
    }
    case SDL_TEXTINPUT:
        // This text has the keyboard layout and Shift already applied, and one event can bring
        // several characters.
        for (uint8_t c : text_codes(e.text.text)) keys.push_back(c);
        break;
    case SDL_SYSWMEVENT:
        if (e.syswm.msg && x11_window_event(*e.syswm.msg)) repaint_ = true;
        break;
    default: break;
    }
}

void WindowScreen::present_layer_alone() {
    if (x11_window_gone()) closed_ = true;
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    // repaint_ stays set when there is no surface or it cannot be locked, so the next call tries
    // again.
    if (!s || !repaint_) return;
    // draw_layer() places its boxes by view_, so this comes first. The scaler is not set to match,
    // hence the reset on the next line.
    view_ = fit_picture(s->w, s->h);
    surface_w_ = -1;  // the picture's first present sets itself up anew
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    draw_layer(s);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window_);
    repaint_ = false;
}

void WindowScreen::handle_alone(const SDL_Event& e) {
    if (e.type == SDL_WINDOWEVENT && e.window.windowID == SDL_GetWindowID(window_)) {
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        // Any event of this window counts, as redrawing a card costs little.
        repaint_ = true;
    }
    if (e.type == SDL_QUIT) closed_ = true;
    if (e.type == SDL_KEYDOWN && !e.key.repeat &&
        key_action(e.key.keysym.sym, e.key.keysym.mod).kind == KeyAction::ToggleFullscreen)
        toggle_fullscreen();
}

void WindowScreen::show_card(const std::vector<std::string>& lines) {
    // Lets callers pass the same card on every turn, as WaitingWindow::show() does, without a
    // redraw each time.
    if (lines == card_) return;
    card_ = lines;
    repaint_ = true;  // what the card covered comes back too
}

void WindowScreen::show_message(const std::string& text) {
    if (text == message_) return;
    message_ = text;
    repaint_ = true;
}

// Text (UTF-8: a file's name may have any letter) in the PC's own font,
// each of its pixels a square of scale.
void WindowScreen::draw_text(SDL_Surface* s, int x, int y, int scale, const std::string& text, Uint32 colour) {
    const std::vector<uint8_t> codes = text_codes(text);
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint8_t* glyph = kFont8x8[codes[i]];
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                if (glyph[gy] & (0x80 >> gx)) {
                    SDL_Rect px{x + (static_cast<int>(i) * 8 + gx) * scale, y + gy * scale, scale, scale};
                    SDL_FillRect(s, &px, colour);
                }
    }
}

// The card in the middle of the picture and the message at its top, each
// on a dark box with a thin edge, in a text size the picture has room for.
void WindowScreen::draw_layer(SDL_Surface* s) {
    layer_rects_.clear();
    if (card_.empty() && message_.empty()) return;
    const Uint32 box = SDL_MapRGB(s->format, 0, 0, 0x55);
    const Uint32 edge = SDL_MapRGB(s->format, 0x55, 0x55, 0xFF);
    const Uint32 ink = SDL_MapRGB(s->format, 0xFF, 0xFF, 0xFF);
    const Uint32 head = SDL_MapRGB(s->format, 0xFF, 0xFF, 0x55);
    // A line that starts with kLargeLine is drawn twice as large (a game
    // code to read out): twice the columns, two lines' height.
    auto large = [](const std::string& l) { return !l.empty() && l[0] == kLargeLine; };
    auto line_cols = [&](const std::string& l) { return large(l) ? 2 * (l.size() - 1) : l.size(); };
    auto card_rows = [&](const std::vector<std::string>& lines) {
        size_t rows = 0;
        for (const std::string& l : lines) rows += large(l) ? 2 : 1;
        return static_cast<int>(rows);
    };
    auto panel = [&](const std::vector<std::string>& lines, int scale, int cx, int y) {
        size_t cols = 0;
        for (const std::string& l : lines) cols = std::max(cols, line_cols(l));
        const int w = (static_cast<int>(cols) * 8 + 16) * scale, h = (card_rows(lines) * 10 + 12) * scale;
        SDL_Rect r{cx - w / 2, y, w, h};
        SDL_Rect outer{r.x - scale, r.y - scale, r.w + 2 * scale, r.h + 2 * scale};
        SDL_FillRect(s, &outer, edge);
        SDL_FillRect(s, &r, box);
        int row = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (large(lines[i])) {
                draw_text(s, r.x + 8 * scale, r.y + (6 + row * 10 + 1) * scale, 2 * scale, lines[i].substr(1), head);
                row += 2;
                continue;
            }
            draw_text(s, r.x + 8 * scale, r.y + (6 + row * 10) * scale, scale, lines[i], i == 0 ? head : ink);
            ++row;
        }
        SDL_Rect clipped;
        const SDL_Rect all{0, 0, s->w, s->h};
        if (SDL_IntersectRect(&outer, &all, &clipped)) layer_rects_.push_back(clipped);
        return outer;
    };
    const int cx = view_.x + view_.w / 2;
    if (!card_.empty()) {
        size_t cols = 0;
        for (const std::string& l : card_) cols = std::max(cols, line_cols(l));
        const int fit_w = view_.w / ((static_cast<int>(cols) + 4) * 8);
        const int fit_h = view_.h / ((card_rows(card_) + 3) * 10);
        const int scale = std::max(1, std::min(fit_w, fit_h));
        const int h = (card_rows(card_) * 10 + 12) * scale;
        card_box_ = panel(card_, scale, cx, view_.y + (view_.h - h) / 2);
        card_scale_ = scale;
    }
    if (!message_.empty()) {
        // A message of more than one line has them between newlines.
        std::vector<std::string> lines;
        size_t cols = 0;
        for (size_t at = 0; at <= message_.size();) {
            const size_t end = std::min(message_.find('\n', at), message_.size());
            lines.push_back(message_.substr(at, end - at));
            cols = std::max(cols, lines.back().size());
            at = end + 1;
        }
        const int scale = std::max(1, std::min(view_.w / ((static_cast<int>(cols) + 4) * 8), view_.h / 200));
        panel(lines, scale, cx, view_.y + 4 * scale);
    }
}

void WindowScreen::present(Machine& m, int64_t now_us, bool full, bool layer) {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return;
    VideoMemory& v = m.video();
    // Laid out for the window as the display has it, which is not always
    // the size the surface was made for.
    int window_w = 0, window_h = 0;
    x11_window_size(window_w, window_h);
    const ViewRect view = fit_picture_in_window(s->w, s->h, window_w, window_h);
    if (s->w != surface_w_ || s->h != surface_h_ || s->format->format != surface_format_ || view != view_) {
        surface_w_ = s->w;
        surface_h_ = s->h;
        surface_format_ = s->format->format;
        view_ = view;
        scaler_.set_size(view_.w, view_.h);
        direct_ = s->format->BytesPerPixel == 4;
        std::array<uint32_t, 16> colours;
        for (int i = 0; i < 16; ++i) {
            uint32_t rgb = kPalette[i];
            colours[i] = direct_ ? SDL_MapRGB(s->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                                              static_cast<Uint8>(rgb))
                                 : 0xFF000000u | rgb;
        }
        scaler_.set_colours(colours);
        full = true;
    }
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    if (full) {
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
        for (int y = 0; y < kScreenH; ++y) draw_span(s, v, y, 0, kScreenW);
    } else {
        drawn_boxes(v, boxes_);
        rects_.clear();
        for (const PictureBox& b : boxes_) {
            for (int y = b.y0; y < b.y1; ++y) draw_span(s, v, y, b.x0, b.x1);
            ViewRect r = scaler_.rect_of(b);
            if (r.w > 0 && r.h > 0) rects_.push_back({view_.x + r.x, view_.y + r.y, r.w, r.h});
        }
    }
    // The layer over what was drawn, in the rectangles sent too.  A box of
    // the picture drawn under it covers it: it is drawn again then, and
    // with a whole picture; otherwise the window still shows it as drawn.
    auto under_layer = [this](const SDL_Rect& r) {
        return std::any_of(layer_rects_.begin(), layer_rects_.end(),
                           [&r](const SDL_Rect& l) { return SDL_HasIntersection(&r, &l) == SDL_TRUE; });
    };
    if (layer && (full || std::any_of(rects_.begin(), rects_.end(), under_layer))) {
        draw_layer(s);
        if (!full) rects_.insert(rects_.end(), layer_rects_.begin(), layer_rects_.end());
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (full)
        SDL_UpdateWindowSurface(window_);
    else if (!rects_.empty())
        SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    v.clean();
    repaint_ = false;
    last_present_us_ = now_us;
}

void WindowScreen::draw_span(SDL_Surface* s, const VideoMemory& v, int y, int x0, int x1) {
    // Bands differ in height when the scale is not whole: in a picture 720 high, row 1 fills rows
    // 4 to 7 and row 2 only 8 to 10.
    const int top = scaler_.first_row(y), rows = scaler_.first_row(y + 1) - top;
    const int left = scaler_.first_col(x0), cols = scaler_.first_col(x1) - left;
    if (rows <= 0 || cols <= 0) return;
    auto* band = static_cast<uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(view_.y + top) * s->pitch;
    if (direct_) {
        // scale_span() counts its pitch in pixels, SDL in bytes.
        scaler_.scale_span(v, y, x0, x1, reinterpret_cast<uint32_t*>(band) + view_.x + left, s->pitch / 4);
    } else {
        // Packed without gaps, so its pitch is cols. The buffer is a member to spare an allocation
        // per span.
        line_.resize(static_cast<size_t>(cols) * rows);
        scaler_.scale_span(v, y, x0, x1, line_.data(), cols);
        SDL_ConvertPixels(cols, rows, SDL_PIXELFORMAT_ARGB8888, line_.data(), cols * 4, s->format->format,
                          band + (view_.x + left) * s->format->BytesPerPixel, s->pitch);
    }
}

int WindowScreen::card_line_at(int x, int y) const {
    if (card_.empty() || x < card_box_.x || x >= card_box_.x + card_box_.w) return -1;
    // The lines stand 10 of the text's pixels apart, the first 6 (and the
    // edge's one) below the box's top; a line takes the space above it too.
    const int from = y - card_box_.y - (1 + 5) * card_scale_;
    if (from < 0) return -1;
    const int line = from / (10 * card_scale_);
    return line < static_cast<int>(card_.size()) ? line : -1;
}

int WindowScreen::scale() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return std::max(1, std::min(w / 320, h / 240));
}

void WindowScreen::set_scale(int s) {
    SDL_Rect desk{};
    if (SDL_GetDisplayUsableBounds(0, &desk) != 0) desk = {};
    s = window_scale(std::max(1, s), desk.w, desk.h);
    SDL_SetWindowSize(window_, 320 * s, 240 * s);
    repaint_ = true;
}

void WindowScreen::toggle_fullscreen() {
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains this bit, so the test holds for the mode set below.
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    repaint_ = true;
}

// F12: a PNG of the picture as the window shows it (without the host's
// layer over it).
void WindowScreen::screenshot(Machine& m, int64_t now_us) {
    const bool layer = !card_.empty() || !message_.empty();
    if (repaint_ || layer) present(m, now_us, true, false);
    if (layer) repaint_ = true;  // and back with the layer at the next frame
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s || view_.w <= 0 || view_.h <= 0) return;
    std::vector<uint32_t> rgb(static_cast<size_t>(view_.w) * view_.h);
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    const auto* origin = static_cast<const uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(view_.y) * s->pitch +
                         view_.x * s->format->BytesPerPixel;
    int r = SDL_ConvertPixels(view_.w, view_.h, s->format->format, origin, s->pitch, SDL_PIXELFORMAT_RGB888, rgb.data(),
                              view_.w * 4);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    const std::string name = screenshot_name(pictures_);
    std::string why;
    if (r != 0 || !write_png_rgb(name, view_.w, view_.h, rgb, &why)) {
        if (r != 0) why = SDL_GetError();
        report_output_failure("screenshot", name, why);
        if (told_) told_("Screenshot not saved: " + printable(why));
        return;
    }
    std::fprintf(stderr, "pelixorn: screenshot %s\n", name.c_str());
    if (told_) told_("Screenshot saved: " + printable(name));
}

}  // namespace pc
