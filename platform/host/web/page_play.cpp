#include "platform/host/web/page_play.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

#include "platform/files/recording.h"
#include "platform/files/text_file.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/clock.h"
#include "platform/pc/utf8.h"
#include "platform/start/build_pc.h"

namespace pc {

namespace {
// The page's files, in its folder (in a browser the C library keeps them
// in memory).
constexpr const char* kRecordingName = "pelixorn-game.rec";
constexpr const char* kTraceName = "pelixorn-trace.txt";
// The longest setting the page's address may give.
constexpr size_t kMostSetting = 200;

// The page's screen: always the 320 x 200 picture, shown from video memory
// at the machine's stops.
class PageHost final : public Host {
public:
    bool open_screen() override { return true; }
};

// A part of the address as the browser reads it: '+' a space, %XX a byte.
std::string url_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto hex = [&](size_t k) { return k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])); };
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && hex(i + 1) && hex(i + 2)) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool parse_level(std::string_view v, int lo, int hi, int& out) {
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return false;
    out = n;
    return true;
}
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
    for (const ScriptEvent& e : script.events)
        if (e.kind == ScriptEvent::Save || e.kind == ScriptEvent::Load) {
            why = printable(name) + ":" + std::to_string(e.line) + ": " + (e.kind == ScriptEvent::Save ? "save" : "load") +
                  " '" + printable(e.path) + "': the page keeps no saved games";
            return std::nullopt;
        }
    return script;
}

std::optional<PageOptions> parse_page_options(std::string_view query, std::string& why) {
    PageOptions o;
    bool solo = false, sticks = false;
    size_t at = 0;
    while (at < query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (part.size() > kMostSetting) {
            why = "a setting longer than " + std::to_string(kMostSetting) + " characters";
            return std::nullopt;
        }
        const size_t eq = part.find('=');
        const std::string name = url_decoded(part.substr(0, eq));
        const bool has_value = eq != std::string_view::npos;
        const std::string value = has_value ? url_decoded(part.substr(eq + 1)) : std::string();
        const std::string line = has_value ? name + "=" + value : name;
        const std::string quoted = "'" + printable(line) + "'";
        // A setting is a line of text: a newline in it would be a second one.
        if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
            why = quoted + ": a setting is one line of text, without control characters";
            return std::nullopt;
        }
        if (name == "solo" || name == "trace") {
            if (has_value && value != "1" && !value.empty()) {
                why = quoted + ": " + std::string(name) + " takes no value";
                return std::nullopt;
            }
            (name == "solo" ? solo : o.trace) = true;
        } else if (name == "robot-level") {
            if (!parse_level(value, kRobotMinLevel, kRobotMaxLevel, o.robot_level)) {
                why = quoted + ": the robot's level is 1 (a child beats it) to 5";
                return std::nullopt;
            }
        } else if (name == "volume") {
            if (!parse_level(value, 0, 100, o.volume)) {
                why = quoted + ": the volume is 0 (none) to 100 (full)";
                return std::nullopt;
            }
        } else if (name == "sticks") {
            auto s = parse_sockets(value);
            if (!s) {
                why = quoted + ": sticks are auto, pads, keys, none, robot, or one of those for each socket as A,B";
                return std::nullopt;
            }
            o.sticks.use = s->use;
            sticks = true;
        } else {
            why = "unknown setting " + quoted + " (the page takes solo, robot-level=N, sticks=A,B, volume=N and trace)";
            return std::nullopt;
        }
    }
    if (solo && sticks) {
        why = "solo and sticks say the same thing twice: solo is sticks=auto,robot";
        return std::nullopt;
    }
    if (solo) o.sticks.use = {SocketUse::Auto, SocketUse::Robot};
    return o;
}

PagePlay::PagePlay(const PageOptions& options, int64_t time_of_day_us, const Script* replay,
                   const std::string& folder)
    : replay_(replay != nullptr), recording_path_(folder + "/" + kRecordingName), trace_path_(folder + "/" + kTraceName) {
    const Script none;
    const Script& script = replay ? *replay : none;
    machine_ = std::make_unique<Machine>(std::make_unique<PageHost>());
    session_ = std::make_unique<Session>(*machine_, script);
    machine_->start_at(replay ? script.start_time_of_day_us : time_of_day_us);
    Options built;
    // A replay's sockets hold what the recording says.
    if (!replay) built.sticks = options.sticks;
    built.robot_levels = {options.robot_level, options.robot_level};
    Devices devices = install_devices(*machine_, built);
    devices.speaker->add_listener(&sound_);
    if (!replay) {
        sticks_ = std::make_unique<PageSticks>(own_port_, options.sticks);
        auto recording = std::make_unique<Recording>();
        if (recording->open(recording_path_)) {
            recording_ = recording.get();
            session_->record_to(std::move(recording), devices.game_port);
        }
    }
    if (options.trace) {
        trace_file_ = std::fopen(trace_path_.c_str(), "w+");
        if (trace_file_) machine_->set_trace(std::make_unique<Trace>(trace_file_));
    }
    take_sticks();  // where they stand at power-on
}

PagePlay::~PagePlay() {
    session_.reset();
    machine_.reset();  // the speaker goes, and says so to the sound
    if (trace_file_) std::fclose(trace_file_);
}

void PagePlay::frame(double wall_ms) {
    if (machine_->ended()) return;
    if (!std::isfinite(wall_ms)) return;
    const int64_t now = machine_->now_us();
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
    while (!machine_->ended() && machine_->now_us() < target) {
        const Stop stop = session_->run({target, true, true});
        if (stop == Stop::Frame) ++frames_;
        if (stop == Stop::Frame || stop == Stop::KeyWait) show();
        // Held, the session waits for what comes until the next frame.
        if (stop == Stop::Ended || stop == Stop::Starved || stop == Stop::Held) break;
    }
    // What the program drew while it waits for a key shows too.
    if (machine_->waiting_for_key()) show();
    // A recording cut short (or empty) ends where it runs out, as a replay
    // in the window does.
    if (replay_ && !machine_->ended() && machine_->waiting_for_key() && session_->script_done()) {
        said_ = recording_run_out(machine_->now_us());
        session_->end(kStatusScriptStarved);
    }
}

void PagePlay::show() {
    VideoMemory& v = machine_->video();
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
    if (replay_ || paused_ || machine_->ended()) return PageKey::None;
    for_each_key(k.codes, [this](std::span<const uint8_t> c) { session_->input(Input::key(0, c)); });
    return PageKey::Codes;
}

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
    for (int s = 0; s < 2; ++s) watch_[s].changes(own_port_, s, machine_->now_us(), moved_);
    for (const Input& in : moved_) session_->input(in);
}

size_t PagePlay::audio(int16_t* out, size_t max) {
    if (sound_.gone) return 0;
    const auto until = static_cast<int64_t>(ToneSynth::sample_of_us(machine_->now_us()));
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
    if (!machine_->ended())
        text += "# saved from the page here\nat " + std::to_string(machine_->now_us()) + "us end\n";
    return text;
}

std::string PagePlay::trace() {
    if (!trace_file_) return "";
    machine_->trace()->flush();
    return read_back(trace_file_, trace_path_);
}

}  // namespace pc
