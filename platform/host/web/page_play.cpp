#include "platform/host/web/page_play.h"

#include <algorithm>
#include <cmath>

#include "platform/files/recording.h"
#include "platform/files/text_file.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/clock.h"
#include "platform/pc/utf8.h"

namespace pc {

namespace {
// The page's recording, in its folder (in a browser the C library keeps
// its files in memory).
constexpr const char* kRecordingName = "pelixorn-game.rec";

// The page's screen: always the 320 x 200 picture, shown from video memory
// at the machine's stops.
class PageHost final : public Host {
public:
    bool open_screen() override { return true; }
};

}  // namespace

std::optional<Script> page_recording_script(const std::string& text, std::string& why, const std::string& name,
                                            uint64_t file_size) {
    if (std::max<uint64_t>(text.size(), file_size) > kMaxScriptBytes) {
        why = unreadable_script(name, larger_than(kMaxScriptBytes));
        return std::nullopt;
    }
    Script script;
    if (!parse_script(text, name, script, why)) return std::nullopt;
    if (script.text_display) {
        why = "the recording was played in text mode, which the page has not";
        return std::nullopt;
    }
    return script;
}

PagePlay::PagePlay(const Options& options, int64_t time_of_day_us, const Script* replay,
                   const std::string& folder)
    : replay_(replay != nullptr), recording_path_(folder + "/" + kRecordingName) {
    const Script none;
    Options settings = options;
    // A replay's sockets hold what the recording says.
    if (replay) settings.sticks = Sockets{};
    PcParts parts(settings, replay ? *replay : none, replay ? replay->start_time_of_day_us : time_of_day_us);
    if (!replay) {
        sticks_ = std::make_unique<PageSticks>(own_port_, options.sticks);
        parts.recording = std::make_unique<Recording>();
        if (parts.recording->open(recording_path_))
            recording_ = parts.recording.get();
        else
            parts.recording.reset();
    }
    if (!options.trace_path.empty()) {
        trace_path_ = folder + "/" + options.trace_path;
        trace_file_ = std::fopen(trace_path_.c_str(), "w+");
        parts.trace = trace_file_;
    }
    pc_ = build_pc(std::make_unique<PageHost>(), std::move(parts));
    pc_.devices.speaker->add_listener(&sound_);
    take_sticks();  // where they stand at power-on
}

PagePlay::~PagePlay() {
    pc_.session.reset();
    pc_.machine.reset();  // the speaker goes, and says so to the sound
    if (trace_file_) std::fclose(trace_file_);
}

void PagePlay::frame(double wall_ms) {
    if (pc_.machine->ended()) return;
    if (!std::isfinite(wall_ms)) return;
    const int64_t now = pc_.machine->now_us();
    if (paused_ || !based_) {
        based_ = true;
        base_wall_ms_ = wall_ms;
        base_machine_us_ = now;
        return;
    }
    int64_t target = base_machine_us_ + static_cast<int64_t>(std::llround((wall_ms - base_wall_ms_) * 1000.0));
    if (target - now > kPageMostBehindUs) {
        // Far behind (the page was hidden, the machine busy): the machine
        // goes on from here rather than racing to catch up.
        base_wall_ms_ = wall_ms;
        base_machine_us_ = now + kFrameUs;
        target = base_machine_us_;
    }
    take_sticks();
    while (!pc_.machine->ended() && pc_.machine->now_us() < target) {
        const Stop stop = pc_.session->run({target, true, true});
        if (stop == Stop::Frame) ++frames_;
        if (stop == Stop::Frame || stop == Stop::KeyWait) show();
        // Held, the session waits for what comes until the next frame.
        if (stop == Stop::Ended || stop == Stop::Starved || stop == Stop::Held) break;
    }
    // What the program drew while it waits for a key shows too.
    if (pc_.machine->waiting_for_key()) show();
    // A recording cut short (or empty) ends where it runs out, as a replay
    // in the window does.
    if (replay_ && !pc_.machine->ended() && pc_.machine->waiting_for_key() && pc_.session->script_done()) {
        said_ = recording_run_out(pc_.machine->now_us());
        pc_.session->end(kStatusScriptStarved);
    }
}

void PagePlay::show() {
    VideoMemory& v = pc_.machine->video();
    if (v.dirty.none()) return;
    // The colours as the canvas takes them: red, green, blue, alpha, a byte
    // each; only the rows drawn in since the last look.
    static const std::array<uint32_t, 16> kCanvasColours = [] {
        std::array<uint32_t, 16> c{};
        for (size_t i = 0; i < c.size(); ++i) {
            const uint32_t rgb = kPalette[i];
            c[i] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
        }
        return c;
    }();
    for (int y = 0; y < kScreenH; ++y) {
        if (!v.dirty.test(static_cast<size_t>(y))) continue;
        const size_t row = static_cast<size_t>(y) * kScreenW;
        for (size_t i = row; i < row + kScreenW; ++i) picture_[i] = kCanvasColours[v.pixels[i] & 15];
    }
    v.clean();
    changed_ = true;
}

// Reading clears the mark, so a change is reported once, however many times show ran before.
bool PagePlay::picture_changed() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

PageKey::Kind PagePlay::key_down(std::string_view key, std::string_view code, bool ctrl, bool alt, bool shift) {
    if (sticks_ && !ctrl && !alt && sticks_->key(hid_usage(code), true)) return PageKey::None;
    PageKey k = page_key(key, ctrl, alt, shift);
    if (k.kind == PageKey::Pause) set_paused(!paused_);
    if (k.kind != PageKey::Codes) return k.kind;
    // A replay's keys are the recording's; paused, the machine takes none.
    if (replay_ || paused_ || pc_.machine->ended()) return PageKey::None;
    for_each_key(k.codes, [this](std::span<const uint8_t> c) { pc_.session->input(Input::key(0, c)); });
    return PageKey::Codes;
}

// Modifiers are not looked at, unlike on the way down: a stick key let go while Ctrl is held must
// still be released.
void PagePlay::key_up(std::string_view code) {
    if (sticks_) sticks_->key(hid_usage(code), false);
}

void PagePlay::pads(std::span<const PadState> pads) {
    if (sticks_) sticks_->pads(pads);
}

void PagePlay::let_go() {
    if (!sticks_) return;
    sticks_->let_go();
    take_sticks();
}

void PagePlay::set_paused(bool paused) {
    paused_ = paused;
    based_ = false;  // the wall clock is taken up again at the next frame
}

// What the sticks did since the last look enters the machine now.
void PagePlay::take_sticks() {
    if (!sticks_ || paused_) return;
    moved_.clear();
    for (int s = 0; s < 2; ++s) watch_[s].changes(own_port_, s, pc_.machine->now_us(), moved_);
    for (const Input& in : moved_) pc_.session->input(in);
}

size_t PagePlay::audio(int16_t* out, size_t max) {
    if (sound_.gone) return 0;
    const auto until = static_cast<int64_t>(ToneSynth::sample_of_us(pc_.machine->now_us()));
    const int64_t from = sound_.synth.position();
    if (until <= from) return 0;
    if (!sound_on_ || paused_) {
        sound_.synth.jump_to(until);
        return 0;
    }
    const auto n = static_cast<size_t>(std::min<int64_t>(until - from, static_cast<int64_t>(max)));
    sound_.synth.render(out, n);
    return n;
}

std::string PagePlay::read_back(std::FILE* f, const std::string& path) {
    // What f still buffers is written out first, since the file is opened a second time by its
    // path and would lack it.
    if (f) std::fflush(f);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return "";
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    std::fclose(in);
    return text;
}

std::string PagePlay::recording() {
    if (!recording_) return "";
    recording_->flush();
    std::string text = read_back(nullptr, recording_path_);
    // The game goes on here; the file says where it was saved.
    if (!pc_.machine->ended())
        text += "# saved from the page here\nat " + std::to_string(pc_.machine->now_us()) + "us end\n";
    return text;
}

std::string PagePlay::trace() {
    if (!trace_file_) return "";
    pc_.machine->trace()->flush();
    return read_back(trace_file_, trace_path_);
}

}  // namespace pc
