// The emulated PC's screen, text, keyboard, ports and BIOS, through the
// calls the game makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/dos.h"
#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/cp437.h"

namespace {

using pctest::Pc;

// A PC in graphics mode.
struct Screen : ::testing::Test {
    Pc pc;
    void SetUp() override { ASSERT_EQ(dos::_setvideomode(dos::_MRES16COLOR), 25); }
};

TEST_F(Screen, RectangleOutlineIncludesCornersAndLeavesInsideAlone) {
    dos::_setcolor(4);
    EXPECT_NE(dos::_rectangle(dos::_GBORDER, 0, 10, 310, 169), 0);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 10}, {310, 10}, {0, 169}, {310, 169}, {155, 10}, {0, 90}})
        EXPECT_EQ(pc.pixel(x, y), 4) << x << "," << y;
    EXPECT_EQ(pc.pixel(1, 11), 0);
    EXPECT_EQ(pc.pixel(311, 10), 0);
    EXPECT_EQ(pc.count(0, 0, 319, 199, 4), 2 * 311 + 2 * 158);
}

TEST_F(Screen, FilledRectangleAndItsResult) {
    dos::_setcolor(11);
    EXPECT_NE(dos::_rectangle(dos::_GFILLINTERIOR, 40, 80, 45, 100), 0);
    EXPECT_EQ(pc.count(40, 80, 45, 100, 11), 6 * 21);
    EXPECT_EQ(pc.count(0, 0, 319, 199, 11), 6 * 21);
    // Partly off screen draws what is on it; wholly off draws nothing and says so.
    EXPECT_NE(dos::_rectangle(dos::_GFILLINTERIOR, 315, 195, 330, 210), 0);
    EXPECT_EQ(pc.count(315, 195, 319, 199, 11), 25);
    EXPECT_EQ(dos::_rectangle(dos::_GFILLINTERIOR, 320, 0, 330, 10), 0);
    EXPECT_EQ(dos::_rectangle(dos::_GBORDER, -20, -20, -1, -1), 0);
    // A border around the whole screen has no pixel on it.
    auto before = pc.machine->video().pixels;
    EXPECT_EQ(dos::_rectangle(dos::_GBORDER, -1, -1, 320, 200), 0);
    EXPECT_EQ(pc.machine->video().pixels, before);
    EXPECT_NE(dos::_rectangle(dos::_GBORDER, -1, -1, 319, 200), 0);  // its right edge is on screen
    EXPECT_EQ(pc.count(319, 0, 319, 199, 11), 200);
}

TEST_F(Screen, EllipseIsClosedSoAFillStaysInside) {
    dos::_setcolor(7);
    EXPECT_NE(dos::_ellipse(dos::_GBORDER, 248, 101, 267, 119), 0);
    // The outline touches all four sides of its box and nothing outside.
    EXPECT_GT(pc.count(248, 101, 248, 119, 7), 0);
    EXPECT_GT(pc.count(267, 101, 267, 119, 7), 0);
    EXPECT_GT(pc.count(248, 101, 267, 101, 7), 0);
    EXPECT_GT(pc.count(248, 119, 267, 119, 7), 0);
    int outline = pc.count(248, 101, 267, 119, 7);
    EXPECT_EQ(pc.count(0, 0, 319, 199, 7), outline);
    dos::_setcolor(9);
    EXPECT_NE(dos::_floodfill(255, 105, 7), 0);
    EXPECT_EQ(pc.pixel(257, 110), 9);
    EXPECT_EQ(pc.count(0, 0, 319, 199, 9), pc.count(248, 101, 267, 119, 9));
    EXPECT_EQ(pc.pixel(248, 101), 0);  // the box's corners lie outside the ellipse
    EXPECT_EQ(pc.pixel(267, 119), 0);
    // Every row of the box holds outline or fill, symmetric left to right.
    for (int y = 101; y <= 119; ++y) {
        EXPECT_GT(pc.count(248, y, 267, y, 7) + pc.count(248, y, 267, y, 9), 0) << y;
        for (int x = 248; x <= 267; ++x) EXPECT_EQ(pc.pixel(x, y), pc.pixel(248 + 267 - x, y)) << x << "," << y;
    }
}

TEST_F(Screen, FloodFillStopsAtTheBoundaryOnly) {
    dos::_setcolor(4);
    dos::_rectangle(dos::_GBORDER, 10, 10, 20, 20);
    dos::_setcolor(2);
    dos::_rectangle(dos::_GFILLINTERIOR, 12, 12, 13, 13);  // another colour inside is painted over
    dos::_setcolor(5);
    dos::_floodfill(15, 15, 4);
    EXPECT_EQ(pc.count(11, 11, 19, 19, 5), 81);
    EXPECT_EQ(pc.pixel(5, 5), 0);
    // Filling with the colour already there ends too.
    dos::_floodfill(15, 15, 4);
    EXPECT_EQ(pc.count(11, 11, 19, 19, 5), 81);
    // From the boundary colour itself: nothing.
    dos::_setcolor(6);
    dos::_floodfill(10, 10, 4);
    EXPECT_EQ(pc.count(0, 0, 319, 199, 6), 0);
}

TEST_F(Screen, ImagesCopyEveryPixelAndAreDrawnOnlyWhollyOnScreen) {
    EXPECT_EQ(dos::_imagesize(245, 100, 270, 120), 4 + 26 * 21);
    dos::_setcolor(9);
    dos::_rectangle(dos::_GFILLINTERIOR, 250, 105, 260, 110);
    std::vector<char> image(static_cast<size_t>(dos::_imagesize(245, 100, 270, 120)));
    dos::_getimage(245, 100, 270, 120, image.data());
    dos::_setcolor(14);
    dos::_rectangle(dos::_GFILLINTERIOR, 0, 0, 319, 199);
    dos::_putimage(10, 20, image.data(), dos::_GPSET);
    EXPECT_EQ(pc.count(10, 20, 35, 40, 9), 11 * 6);
    EXPECT_EQ(pc.count(10, 20, 35, 40, 0), 26 * 21 - 66);  // black replaces too
    EXPECT_EQ(pc.pixel(9, 20), 14);
    EXPECT_EQ(pc.pixel(36, 20), 14);
    struct Place {
        int x, y;
        bool drawn;
    };
    for (Place p : {Place{294, 179, true}, Place{295, 179, false}, Place{294, 180, false}, Place{-1, 0, false},
                    Place{0, -1, false}, Place{0, 0, true}}) {
        dos::_setcolor(14);
        dos::_rectangle(dos::_GFILLINTERIOR, 0, 0, 319, 199);
        dos::_putimage(static_cast<int16_t>(p.x), static_cast<int16_t>(p.y), image.data(), dos::_GPSET);
        EXPECT_EQ(pc.count(0, 0, 319, 199, 14) != 320 * 200, p.drawn) << p.x << "," << p.y;
    }
}

// What a window shows of a frame is what the drawing marked: every pixel a
// drawing changes must be marked, and nothing outside what it drew.
TEST_F(Screen, DrawingMarksThePixelsItChanges) {
    std::vector<char> image;
    const struct {
        const char* what;
        std::function<void()> draw;
        int x0, y0, x1, y1;  // the box it draws in, corners included
    } cases[] = {
        {"a filled box", [] { dos::_rectangle(dos::_GFILLINTERIOR, 40, 80, 45, 100); }, 40, 80, 45, 100},
        {"a border", [] { dos::_rectangle(dos::_GBORDER, 60, 10, 300, 169); }, 60, 10, 300, 169},
        {"a box partly off the screen", [] { dos::_rectangle(dos::_GFILLINTERIOR, 310, -5, 330, 3); }, 310, 0, 319, 3},
        {"the ball", [] { dos::_ellipse(dos::_GFILLINTERIOR, 150, 90, 175, 110); }, 150, 90, 175, 110},
        {"an outline", [] { dos::_ellipse(dos::_GBORDER, 5, 5, 30, 40); }, 5, 5, 30, 40},
        {"a fill inside a border",
         [] {
             dos::_setcolor(3);
             dos::_floodfill(100, 100, 15);
         },
         61, 11, 299, 168},
        {"an image",
         [&] {
             image.resize(static_cast<size_t>(dos::_imagesize(150, 90, 175, 110)));
             dos::_getimage(150, 90, 175, 110, image.data());
             dos::_putimage(200, 120, image.data(), dos::_GPSET);
         },
         200, 120, 225, 140},
        {"text", [] { dos::_settextposition(3, 39), dos::_outtext("Hi!"); }, 0, 16, 319, 31},
        {"a clear", [] { dos::_clearscreen(dos::_GCLEARSCREEN); }, 0, 0, 319, 199},
    };
    dos::_setcolor(15);
    for (const auto& c : cases) {
        pc::VideoMemory& v = pc.machine->video();
        v.clean();
        const auto before = v.pixels;
        c.draw();
        int unmarked = 0, outside = 0;
        for (int y = 0; y < pc::kScreenH; ++y)
            for (int x = 0; x < pc::kScreenW; ++x) {
                unmarked += v.at(x, y) != before[static_cast<size_t>(y * pc::kScreenW + x)] && !v.drawn(x, y);
                outside += v.drawn(x, y) && (x < c.x0 || x > c.x1 || y < c.y0 || y > c.y1);
            }
        EXPECT_TRUE(v.dirty.any()) << c.what << " drew nothing";
        EXPECT_EQ(unmarked, 0) << c.what << ": changed pixels left unmarked";
        EXPECT_EQ(outside, 0) << c.what << ": marks outside what it drew";
    }
}

TEST_F(Screen, TextCellsAreOpaqueAndWrapAfterColumn40) {
    dos::_setcolor(4);
    dos::_rectangle(dos::_GFILLINTERIOR, 0, 0, 319, 199);
    dos::_settextcolor(14);
    dos::_settextposition(3, 39);
    dos::_outtext("AB C");
    EXPECT_EQ(pc.row_text(3).substr(38), "AB");
    EXPECT_EQ(pc.row_text(4).substr(0, 2), " C");
    // The blank's cell is all black; a glyph's cell has only 14 and 0.
    EXPECT_EQ(pc.count(0, 24, 7, 31, 0), 64);
    int glyph = pc.count(304, 16, 311, 23, 14);
    EXPECT_GT(glyph, 0);
    EXPECT_EQ(glyph + pc.count(304, 16, 311, 23, 0), 64);
    EXPECT_EQ(pc.machine->cell_colour(3, 39), 14);
    EXPECT_EQ(pc.machine->text_row(), 4);
    EXPECT_EQ(pc.machine->text_col(), 3);
}

TEST_F(Screen, TextPositionGoesToTheNearestEdge) {
    struct Case {
        int row, col, want_row, want_col;
    };
    for (Case c : {Case{1, 1, 1, 1}, Case{25, 40, 25, 40}, Case{0, 0, 1, 1}, Case{-5, 41, 1, 40},
                   Case{26, 32767, 25, 40}, Case{12, -32768, 12, 1}}) {
        dos::_settextposition(static_cast<int16_t>(c.row), static_cast<int16_t>(c.col));
        EXPECT_EQ(pc.machine->text_row(), c.want_row) << c.row << "," << c.col;
        EXPECT_EQ(pc.machine->text_col(), c.want_col) << c.row << "," << c.col;
    }
}

TEST_F(Screen, FontHasTheWholeCodePage) {
    auto lit = [](int code) {
        int n = 0;
        for (uint8_t row : pc::kFont8x8[code])
            for (int b = 0; b < 8; ++b) n += (row >> b) & 1;
        return n;
    };
    EXPECT_EQ(lit(0), 0);
    EXPECT_EQ(lit(' '), 0);
    EXPECT_GT(lit(2), lit(1));  // the solid face has more lit than the outline face
    for (int code = 1; code < 256; ++code)
        if (code != 0x20 && code != 0xFF) {
            EXPECT_GT(lit(code), 0) << code;
        }
    EXPECT_EQ(pc::unicode_to_cp437(0x263B), 2);
    EXPECT_EQ(pc::unicode_to_cp437('y'), 'y');
    EXPECT_EQ(pc::unicode_to_cp437(0x00E9), 0x82);
    EXPECT_EQ(pc::unicode_to_cp437(0x4E00), -1);
}

TEST_F(Screen, DefaultModeGoesBackAndClearsTheGrid) {
    dos::_outtext("X");
    EXPECT_EQ(dos::_setvideomode(dos::_DEFAULTMODE), 25);
    EXPECT_FALSE(pc.machine->graphics());
    EXPECT_EQ(dos::_rectangle(dos::_GBORDER, 0, 0, 10, 10), 0);
    EXPECT_EQ(dos::_imagesize(0, 0, 10, 10), 0);
}

TEST(TextMode, ShapesDrawNothingAndTextGoesToTheTerminalGrid) {
    auto host = std::make_unique<pctest::NoDisplayHost>();
    pctest::NoDisplayHost* h = host.get();
    pc::Machine m(std::move(host));
    pc::set_current(&m);
    EXPECT_EQ(dos::_setvideomode(dos::_MRES16COLOR), 0);
    EXPECT_EQ(dos::_rectangle(dos::_GFILLINTERIOR, 0, 0, 10, 10), 0);
    EXPECT_EQ(dos::_imagesize(0, 0, 10, 10), 0);
    dos::_ellipse(dos::_GBORDER, 0, 0, 10, 10);
    dos::_floodfill(5, 5, 7);
    EXPECT_EQ(m.video().at(5, 5), 0);
    dos::_clearscreen(dos::_GCLEARSCREEN);
    dos::_settextcolor(12);
    dos::_settextposition(2, 38);
    dos::_outtext("Hello");
    EXPECT_EQ(h->lines, (std::vector<std::string>{"clear", "2 38 12 Hel", "3 1 12 lo"}));
    pc::set_current(nullptr);
}

TEST(Keyboard, CodesComeOutInOrderAndOnlyThroughKeyReads) {
    Pc pc("at 1s key F1\nat 2s key y\n");
    EXPECT_EQ(dos::kbhit(), 0);
    EXPECT_EQ(dos::getch(), 0);  // waits to 1 s for the first code of F1
    EXPECT_EQ(pc.host->now_us(), 1'000'000);
    EXPECT_NE(dos::kbhit(), 0);
    EXPECT_NE(dos::kbhit(), 0);  // looking does not take it
    EXPECT_EQ(dos::getch(), 59);
    EXPECT_EQ(dos::getch(), 'y');
    EXPECT_EQ(pc.host->now_us(), 2'000'000);
    // Nothing more to come: the run ends with its own status.
    try {
        dos::getch();
        FAIL() << "a key read with no key to come must end the run";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, pc::kStatusScriptStarved);
    }
}

// What watches the screen is called at each retrace, after the wait, with
// the picture as it stands then, in the order it was added.
TEST(Frames, ListenersSeeTheScreenAtEachRetraceAfterTheWait) {
    Pc pc;
    dos::_setvideomode(dos::_MRES16COLOR);
    std::vector<std::string> seen;
    for (const char* who : {"first", "second"})
        pc.machine->add_frame_listener([&, who](const pc::VideoMemory& v) {
            seen.push_back(std::string(who) + " " + std::to_string(pc.host->frames) + " " +
                           std::to_string(pc.machine->now_us()) + " " + std::to_string(v.at(5, 5)));
        });
    dos::_waitretrace();
    dos::_setcolor(9);
    dos::_rectangle(dos::_GFILLINTERIOR, 0, 0, 10, 10);
    dos::_waitretrace();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"first 1 14286 0", "second 1 14286 0", "first 2 28572 9", "second 2 28572 9"}));
}

TEST(Ports, EmptyPortsReadFFAndEveryAccessTakesAMicrosecond) {
    Pc pc;
    int64_t t0 = pc.host->now_us();
    EXPECT_EQ(dos::inp(0x300), 0xFF);
    dos::outp(0x300, 0x12);
    EXPECT_EQ(dos::inp(0x300), 0xFF);
    dos::clock();
    EXPECT_EQ(pc.host->now_us() - t0, 4);
    EXPECT_EQ(pc.machine->io_time_us(), 3);
}

TEST(Ports, TraceSummarisesRunsOfReads) {
    Pc pc;
    std::FILE* f = std::tmpfile();
    pc.machine->set_trace(std::make_unique<pc::Trace>(f));
    dos::outp(0x43, 0xB6);
    for (int i = 0; i < 5; ++i) dos::inp(0x300);
    dos::_setvideomode(dos::_MRES16COLOR);
    dos::_settextcolor(11);
    dos::_settextposition(20, 9);
    dos::_outtext("Say \"hi\"");
    pc.machine->trace()->flush();
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    pc.machine->set_trace(nullptr);
    EXPECT_EQ(text,
              "0.000001 out 043 B6\n"
              "0.000002 in 300 FF x5\n"
              "0.000006 text 20 9 11 \"Say \\\"hi\\\"\"\n");
}

// Lines held back go out only up to a mark released; those after a mark
// rewound to are as if never made, a run of reads cut by the mark too.
TEST(Ports, TraceHeldBackGoesOutUpToAMarkAndForgetsWhatIsRewound) {
    std::FILE* f = std::tmpfile();
    auto text = [f] {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    };
    {
        pc::Trace t(f);
        t.port_write(1, 0x43, 0xB6);
        t.hold();
        t.port_read(2, 0x300, 0xFF);
        t.port_read(3, 0x300, 0xFF);
        const pc::Trace::Mark mid_run = t.mark();
        t.port_read(4, 0x300, 0xFF);
        t.port_read(5, 0x300, 0xFF);
        t.port_write(6, 0x61, 0x03);
        t.rewind(mid_run);
        t.port_read(4, 0x300, 0xFF);
        t.key(5, 13);
        const pc::Trace::Mark agreed = t.mark();
        t.frame(6, 1);
        EXPECT_EQ(text(), "0.000001 out 043 B6\n");
        t.release(agreed);
        EXPECT_EQ(text(), "0.000001 out 043 B6\n0.000002 in 300 FF x3\n0.000005 key 13\n");
        t.rewind(agreed);
        t.text(7, 1, 1, 15, "gone");
        t.rewind(agreed);
    }
    EXPECT_EQ(text(), "0.000001 out 043 B6\n0.000002 in 300 FF x3\n0.000005 key 13\n");
    std::fclose(f);
}

// A chip timed by the bus alone: its reading goes up by one at each of its
// steps (I/O times), from what was last written to it, and it says how long
// a reading holds.
struct SteppingChip : pc::PortDevice {
    explicit SteppingChip(const int64_t& io, std::vector<int64_t> at) : io_time(io), steps(std::move(at)) {}
    uint8_t now() const {
        auto n = std::count_if(steps.begin(), steps.end(), [&](int64_t t) { return t <= io_time; });
        return static_cast<uint8_t>(base + n);
    }
    uint8_t read(uint16_t) override { return now(); }
    void write(uint16_t, uint8_t v) override { base = v; }
    int64_t reading_holds_until(uint16_t) const override {
        int64_t next = INT64_MAX;
        for (int64_t t : steps)
            if (t > io_time) next = std::min(next, t);
        return next;
    }
    const int64_t& io_time;
    std::vector<int64_t> steps;
    uint8_t base = 0;
};

// The bus answers a poll loop itself while the chip's reading holds; every
// read must still give what the chip would give at that moment, across its
// steps, a write to it or to another chip, a trace started, a chip plugged
// over it.
TEST(Ports, ReadingsTheBusHoldsAreWhatTheChipWouldRead) {
    Pc pc;
    auto* chip = pc.machine->install(
        0x280, 0x281, std::make_unique<SteppingChip>(pc.machine->io_clock(), std::vector<int64_t>{5, 6, 40, 41}));
    std::FILE* f = std::tmpfile();
    auto from_chip = [&] { return int{chip->now()}; };
    auto empty = [] { return 0xFF; };
    struct Step {
        const char* what;
        std::function<void()> act;
        int polls;
        std::function<int()> want;
    };
    const std::vector<Step> steps = {
        {"from the start, across two steps a poll apart", [] {}, 20, from_chip},
        {"after a write to the chip", [] { dos::outp(0x280, 0x10); }, 10, from_chip},
        // A write anywhere may change what a chip reads (here: set behind the bus's back).
        {"after a write to another chip", [&] { chip->base = 0x20, dos::outp(0x300, 0); }, 15, from_chip},
        {"after a read of the chip's other port", [] { dos::inp(0x281); }, 3, from_chip},
        {"with a trace", [&] { pc.machine->set_trace(std::make_unique<pc::Trace>(f)); }, 3, from_chip},
        {"with the trace gone", [&] { pc.machine->set_trace(nullptr); }, 3, from_chip},
        {"with the chip unplugged", [&] { pc.machine->plug(0x280, nullptr); }, 3, empty},
    };
    for (const Step& s : steps) {
        s.act();
        for (int i = 0; i < s.polls; ++i) {
            const int got = dos::inp(0x280);
            EXPECT_EQ(got, s.want()) << s.what << ", poll " << i << " at I/O time " << pc.machine->io_time_us();
        }
    }
    std::fclose(f);
}

// The game port's bits fall at their one-shots' times, as the bus answers
// the polls; moving or unplugging a stick mid-read changes nothing until
// the next firing.
TEST(Ports, GamePortPollsThroughTheBus) {
    Pc pc;
    auto* port = pc.devices.game_port;
    struct Case {
        const char* what;
        std::array<double, 4> ohms;  // A x, A y, B x, B y
        bool b_plugged;
    };
    const Case cases[] = {
        {"all centred", {50'000, 50'000, 50'000, 50'000}, true},
        {"falls a microsecond apart", {0, 100, 200, 300}, true},
        {"the ends and between", {0, 100'000, 75'000, 25'000}, true},
        {"B empty", {60'000, 15'000, 0, 0}, false},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) port->set_ohms(i / 2, i % 2, c.ohms[i]);
        port->plug(1, c.b_plugged);
        dos::outp(pc::GamePort::kPort, 0xFF);
        const int64_t fired = pc.machine->io_time_us();
        std::array<int64_t, 4> falls;
        for (int i = 0; i < 4; ++i)
            falls[i] = (i < 2 || c.b_plugged)
                           ? fired + static_cast<int64_t>(std::ceil(24.2 + 0.011 * port->ohms(i / 2, i % 2)))
                           : INT64_MAX;
        for (int poll = 0; poll < 1300; ++poll) {
            if (poll == 300) {  // mid-read: no effect before the next firing
                port->set_position(0, 0, 1);
                port->plug(0, false);
            }
            const int got = dos::inp(pc::GamePort::kPort);
            const int64_t t = pc.machine->io_time_us();
            int want = 0xF0;
            for (int i = 0; i < 4; ++i) want |= (t < falls[i]) << i;
            ASSERT_EQ(got, want) << c.what << ", poll " << poll;
        }
        port->plug(0, true);
    }
}

TEST(Bios, TimeOfDayTicksAndTheMidnightFlag) {
    // Starting one second before midnight.
    Pc pc("clock 23:59:59\n");
    dos::REGS r{};
    r.h.ah = 0;
    dos::int86(0x1A, &r, &r);
    int32_t ticks = (r.x.cx << 16) | r.x.dx;
    EXPECT_EQ(ticks, static_cast<int32_t>(86399LL * 1193180 / 65536));
    EXPECT_EQ(r.h.al, 0);
    pc.host->delay_us(2'000'000);
    r = {};
    dos::int86(0x1A, &r, &r);
    EXPECT_EQ((r.x.cx << 16) | r.x.dx, static_cast<int32_t>(1LL * 1193180 / 65536));
    EXPECT_EQ(r.h.al, 1);  // midnight has passed since the last read
    r = {};
    dos::int86(0x1A, &r, &r);
    EXPECT_EQ(r.h.al, 0);  // and the read cleared it
    // A wait of CX:DX microseconds.
    int64_t t0 = pc.host->now_us();
    r = {};
    r.h.ah = 0x86;
    r.x.cx = 1;
    r.x.dx = 0x0010;
    dos::int86(0x15, &r, &r);
    EXPECT_EQ(pc.host->now_us() - t0, 0x10010);
}

TEST(Memory, TheFarHeapRunsOut) {
    Pc pc;
    pc.machine->set_far_heap_limit(1000);
    EXPECT_NE(dos::_fmalloc(600), nullptr);
    EXPECT_EQ(dos::_fmalloc(600), nullptr);
    EXPECT_NE(dos::_fmalloc(400), nullptr);
}

}  // namespace
