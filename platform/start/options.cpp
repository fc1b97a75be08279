#include "platform/start/options.h"

#include <getopt.h>

#include <cstdlib>

namespace pc {

const char* const kUsage =
    "usage: pelixorn [options]\n"
    "  --fullscreen        start in fullscreen (Alt+Enter or F11 toggles)\n"
    "  --scale N           window of N times 320 x 240 (default: 960 x 720 or what fits)\n"
    "  --sticks WHAT       what is in game port sockets A and B: auto (default),\n"
    "                      pads, keys, none, or two of pad/keys/none as A,B (pad,keys)\n"
    "  --headless          no window, no audio: a virtual machine clock\n"
    "  --script FILE       headless: the keys, stick moves and screenshots to make\n"
    "  --trace FILE        one line per observable event, with machine time\n"
    "  --shot-at-end FILE  PNG of the screen when the program ends\n"
    "  --wav FILE          what the speaker played (48 kHz, 16-bit mono)\n"
    "  --help              this text\n";

std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help) {
    enum { kHeadless = 256, kScript, kTrace, kShot, kWav, kSticks, kFullscreen, kScale, kHelp };
    static const option longs[] = {
        {"headless", no_argument, nullptr, kHeadless},
        {"script", required_argument, nullptr, kScript},
        {"trace", required_argument, nullptr, kTrace},
        {"shot-at-end", required_argument, nullptr, kShot},
        {"wav", required_argument, nullptr, kWav},
        {"sticks", required_argument, nullptr, kSticks},
        {"fullscreen", no_argument, nullptr, kFullscreen},
        {"scale", required_argument, nullptr, kScale},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    help = false;
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;
    for (;;) {
        int longindex = 0;
        int c = getopt_long(argc, argv, ":h", longs, &longindex);
        if (c == -1) break;
        switch (c) {
        case kHeadless: o.headless = true; break;
        case kScript: o.script_path = optarg; break;
        case kTrace: o.trace_path = optarg; break;
        case kShot: o.shot_at_end = optarg; break;
        case kWav: o.wav_path = optarg; break;
        case kSticks:
            if (auto s = parse_sockets(optarg)) {
                o.sticks = *s;
            } else {
                error = std::string("--sticks: '") + optarg + "' is not auto, pads, keys, none or A,B";
                return std::nullopt;
            }
            break;
        case kFullscreen: o.fullscreen = true; break;
        case kScale: {
            char* end = nullptr;
            long v = std::strtol(optarg, &end, 10);
            if (!end || *end || v < 1 || v > 16) {
                error = std::string("--scale: '") + optarg + "' is not a whole number from 1 to 16";
                return std::nullopt;
            }
            o.scale = static_cast<int>(v);
            break;
        }
        case 'h':
        case kHelp: help = true; return o;
        case ':': error = std::string("option ") + argv[optind - 1] + " needs a value"; return std::nullopt;
        default: error = std::string("unknown option ") + argv[optind - 1]; return std::nullopt;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return std::nullopt;
    }
    if (!o.headless && !o.script_path.empty()) {
        error = "--script needs --headless";
        return std::nullopt;
    }
    return o;
}

}  // namespace pc
