// The program from start to end on the headless PC: the title, the set-up,
// the winner, the prompt, the farewell, and the ways out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/game.h"
#include "harness.h"
#include "platform/dos.h"
#include "platform/pc/clock.h"

namespace {

using pctest::Pc;

TEST(CenterText, ColumnIsHalfTheUnsignedDifference) {
    struct Case {
        int length, column;  // column 0 and the wrapped ones go to the nearest edge
    };
    Pc pc;
    dos::_setvideomode(dos::_MRES16COLOR);
    for (Case c : {Case{0, 20}, Case{1, 19}, Case{13, 13}, Case{15, 12}, Case{21, 9}, Case{22, 9}, Case{27, 6},
                   Case{30, 5}, Case{38, 1}, Case{39, 1}, Case{40, 1}, Case{41, 40}}) {
        std::string text(static_cast<size_t>(c.length), 'x');
        center_text(text.c_str(), 7);
        if (c.length == 0) {
            EXPECT_EQ(pc.machine->text_col(), c.column);
        } else {
            int written = c.length == 41 ? 40 : c.column;  // the 41st wraps from column 40
            EXPECT_EQ(pc.machine->cell_char(7, written), 'x') << c.length;
            if (written > 1) {
                EXPECT_EQ(pc.machine->cell_char(7, written - 1), 0) << c.length;
            }
        }
        dos::_clearscreen(dos::_GCLEARSCREEN);
    }
}

// The cells of a row from a column: text and colour.
void expect_text(const Pc& pc, int row, int col, const std::string& text, int colour) {
    EXPECT_EQ(pc.row_text(row).substr(static_cast<size_t>(col - 1), text.size()), text) << "row " << row;
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(pc.machine->cell_colour(row, col + static_cast<int>(i)), colour)
            << "row " << row << " col " << col + i;
    if (col > 1) {
        EXPECT_EQ(pc.machine->cell_char(row, col - 1), 0) << "row " << row;
    }
}

TEST(Screens, TitleAndCredits) {
    Pc pc;  // no keys: the run stops at the title's key wait
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);
    EXPECT_EQ(pc.host->screens_opened, 1);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 10}, {310, 10}, {0, 64}, {310, 64}, {150, 10}, {0, 40}})
        EXPECT_EQ(pc.pixel(x, y), 11) << x << "," << y;
    for (auto [x, y] : std::vector<std::pair<int, int>>{{2, 12}, {308, 12}, {2, 62}, {308, 62}, {150, 62}, {308, 30}})
        EXPECT_EQ(pc.pixel(x, y), 15) << x << "," << y;
    EXPECT_EQ(pc.pixel(1, 11), 0);
    EXPECT_EQ(pc.pixel(311, 10), 0);
    expect_text(pc, 5, 5, " P   E   L   I   X   O   R   N", 9);
    expect_text(pc, 12, 9, "By                   ", 11);
    expect_text(pc, 14, 11, "Tod Wellhurn     ", 11);
    expect_text(pc, 16, 12, "  Marlow Teskett", 11);
    expect_text(pc, 18, 9, "        Henrik Dolavan", 11);
    expect_text(pc, 20, 5, "            & Corwin Faulstay", 11);
    expect_text(pc, 24, 9, " Please press \"Enter\" ", 14);
    EXPECT_EQ(pc.row_text(1), std::string(40, ' '));  // the name was cleared away
}

TEST(Screens, GameSetUpWaitsForItsKey) {
    Pc pc("at 1s key Enter\n");
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);
    EXPECT_EQ(pc.pixel(0, 10), 4);
    EXPECT_EQ(pc.pixel(310, 169), 4);
    EXPECT_EQ(pc.pixel(0, 175), 15);
    EXPECT_EQ(pc.pixel(310, 199), 15);
    EXPECT_EQ(pc.count(40, 80, 45, 100, 11), 6 * 21);
    EXPECT_EQ(pc.count(260, 80, 265, 100, 14), 6 * 21);
    EXPECT_GT(pc.count(160, 100, 185, 120, 9), 200);  // the ball
    EXPECT_EQ(pc.count(245, 100, 270, 120, 9), 0);    // where it was drawn is wiped
    expect_text(pc, 24, 24, "Score = 0", 14);
    expect_text(pc, 24, 5, "Score = 0", 11);
    expect_text(pc, 20, 9, "Press Any Key To Start", 11);
    EXPECT_EQ(pc.row_text(1), std::string(40, ' '));
}

TEST(Screens, BallImageIsAnOpaqueBoxWithAFilledEllipse) {
    Pc pc;
    dos::_setvideomode(dos::_MRES16COLOR);
    ASSERT_NE(make_ball_image(), 0);
    expect_text(pc, 1, 12, "P E L I X O R N", 14);
    EXPECT_EQ(pc.count(245, 100, 270, 120, 0), 26 * 21);  // wiped after the capture
    const auto* img = reinterpret_cast<const uint8_t*>(ball_image);
    ASSERT_EQ(img[0] | img[1] << 8, 26);
    ASSERT_EQ(img[2] | img[3] << 8, 21);
    auto at = [&](int x, int y) { return img[4 + y * 26 + x]; };
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 26; ++x) {
            bool margin = x < 3 || x > 22 || y < 1 || y > 19;
            if (margin) {
                EXPECT_EQ(at(x, y), 0) << x << "," << y;
            }
            EXPECT_TRUE(at(x, y) == 0 || at(x, y) == 7 || at(x, y) == 9) << x << "," << y;
        }
    EXPECT_EQ(at(13, 10), 9);
    EXPECT_EQ(at(3, 10), 7);
    EXPECT_EQ(at(13, 1), 7);
}

// The on-frame look at the game: how many games began (a frame with the ball
// at its start and no score).
int count_game_starts(Pc& pc) {
    auto games = std::make_shared<int>(0);
    pc.host->on_frame = [games] {
        if (ball_x == 160 && ball_y == 100 && left_score == 0 && right_score == 0) ++*games;
    };
    pc.run();
    return *games;
}

TEST(Screens, WinnerAndPrompt) {
    Pc pc("at 1s key Enter\nat 2s key Space\n");
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);  // waiting at the prompt
    ASSERT_TRUE(left_score == 20 || right_score == 20);
    const std::string smileys = "\x02  \x02  \x02  \x02  \x02  \x02  \x02  \x02  \x02  \x02";
    expect_text(pc, 8, 6, smileys, 12);
    expect_text(pc, 12, 12, "We have a Winner", left_score == 20 ? 11 : 14);
    expect_text(pc, 16, 6, smileys, 12);
    expect_text(pc, 20, 6, "Another game perhaps (y/n)?", 12);
    EXPECT_EQ(pc.pixel(0, 10), 0);  // the field went with the winner screen
    EXPECT_EQ(pc.machine->text_colour(), 12);
}

TEST(Screens, FarewellAndTheWayOut) {
    Pc pc("at 1s key Enter\nat 2s key Space\nat 100s key n\n");
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);  // waiting at the farewell
    expect_text(pc, 12, 9, "Thanks, see you soon!", 12);
    expect_text(pc, 24, 13, "Press any Key", 12);
    EXPECT_EQ(pc.row_text(20), std::string(40, ' '));
    EXPECT_TRUE(pc.machine->graphics());

    Pc done("at 1s key Enter\nat 2s key Space\nat 100s key n\nat 101s key Esc\n");
    EXPECT_EQ(done.run(), 0);
    EXPECT_FALSE(done.machine->graphics());  // back to the mode it started in
}

TEST(Prompt, OnlyYesAndNoAnswer) {
    // After the first game (won by about 40 s) the prompt takes these keys;
    // a second game, if any, is started by the next key and won by 300 s.
    struct Case {
        std::vector<std::string> keys;
        int games;
    };
    for (const Case& c : {
             Case{{"n"}, 1}, Case{{"N"}, 1}, Case{{"x", "Enter", "code 0 72", "n"}, 1}, Case{{"y", "Space", "n"}, 2},
             Case{{"Y", "Space", "N"}, 2},
             Case{{"code 0 121", "Space", "n"}, 2},  // a two-code key whose second code is y
         }) {
        std::string script = "at 1s key Enter\nat 2s key Space\n";
        int t = 100;
        for (const auto& k : c.keys) {
            script += "at " + std::to_string(t) + "s key " + k + "\n";
            t += (k == "Space") ? 200 : 1;
        }
        script += "at 1000s key Esc\n";  // the farewell
        Pc pc(script);
        EXPECT_EQ(count_game_starts(pc), c.games) << c.keys[0];
        EXPECT_FALSE(pc.machine->graphics()) << c.keys[0];
    }
}

TEST(Prompt, IgnoredKeysChangeNothingOnScreen) {
    Pc pc("at 1s key Enter\nat 2s key Space\n");
    pc.run();
    auto before = pc.machine->video().pixels;
    Pc pc2("at 1s key Enter\nat 2s key Space\nat 100s key x\nat 101s key F1\nat 102s key Esc\n");
    EXPECT_EQ(pc2.run(), pc::kStatusScriptStarved);
    EXPECT_EQ(pc2.machine->video().pixels, before);
}

TEST(TypedAhead, AYesDuringTheTuneAnswersThePromptAtOnce) {
    Pc first("at 1s key Enter\nat 2s key Space\n");
    first.run();
    int64_t prompt_at = first.host->now_us();  // nothing happens after the prompt
    Pc pc("at 1s key Enter\nat 2s key Space\nat " + std::to_string(prompt_at - 1'000'000) + "us key y\n");
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);  // at the second game's start key
    EXPECT_EQ(pc.host->now_us(), prompt_at);
    expect_text(pc, 20, 9, "Press Any Key To Start", 11);
}

TEST(TypedAhead, ASecondCodeAtTheTitleStartsTheGame) {
    // F1 gives 0 and 59: the 0 leaves the title, the 59 starts the game.
    Pc pc("at 1s key F1\n");
    auto first_frame = std::make_shared<int64_t>(-1);
    pc.host->on_frame = [&pc, first_frame] {
        if (*first_frame < 0) *first_frame = pc.host->now_us();
    };
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);
    EXPECT_EQ(*first_frame, pc::frame_time_us(71));  // the first tick after 1 s
    EXPECT_TRUE(left_score == 20 || right_score == 20);
}

TEST(KeyInPlay, EndsTheGameAndThePromptTakesTheLastScoreColour) {
    // The prompt comes in the colour of the score written last: 11 when
    // nobody scored or the left player scored last, 14 after the right
    // player.  The keys come early (nobody has scored), soon after the first
    // point, and well into the game.
    std::set<int> colours;
    for (const char* when : {"at 2s key x\n", "at 5.5s key x\n", "at 12s key x\n", "at 30s key x\n"}) {
        Pc pc(std::string("at 1s key Enter\nat 2s key Space\n") + when);
        auto last = std::make_shared<int>(11);
        auto scores = std::make_shared<std::pair<int, int>>(0, 0);
        auto look = [last, scores] {
            if (left_score > scores->first) *last = 11;
            if (right_score > scores->second) *last = 14;
            *scores = {left_score, right_score};
        };
        pc.host->on_frame = look;
        EXPECT_EQ(pc.run(), pc::kStatusScriptStarved) << when;
        look();  // the last frame's points
        EXPECT_LT(left_score, 20);
        EXPECT_LT(right_score, 20);
        EXPECT_EQ(pc.pixel(0, 10), 4);  // the field stays
        EXPECT_EQ(pc.machine->text_colour(), *last) << when;
        expect_text(pc, 20, 6, "Another game perhaps (y/n)?", *last);
        colours.insert(*last);
    }
    EXPECT_EQ(colours, (std::set<int>{11, 14}));  // both ways were seen
}

TEST(KeyInPlay, AKeyTypedBeforeTheGameEndsItAtTheFirstFrame) {
    Pc pc("at 1s key Enter\nat 2s key Space\nat 2s key x\n");
    EXPECT_EQ(pc.run(), pc::kStatusScriptStarved);
    EXPECT_EQ(pc.host->frames, 1);
    EXPECT_EQ(pc.machine->cell_colour(20, 6), 11);
}

TEST(Games, VelocityCarriesOverToTheNextGame) {
    Pc pc("at 1s key Enter\nat 2s key Space\nat 5s key x\nat 6s key y\nat 7s key Space\n");
    struct Seen {
        int16_t dx = 0, dy = 0;
        int16_t last_dx = 0, last_dy = 0;
        std::vector<std::pair<int16_t, int16_t>> starts;
    };
    auto seen = std::make_shared<Seen>();
    pc.host->on_frame = [seen] {
        if (ball_x == 160 && ball_y == 100 && left_score == 0 && right_score == 0)
            seen->starts.push_back({ball_dx, ball_dy});
    };
    pc.run();
    ASSERT_EQ(seen->starts.size(), 2u);
    EXPECT_EQ(seen->starts[0], (std::pair<int16_t, int16_t>{3, -1}));
    // 4 s of the first game at 70 frames a second leave the ball going the
    // other way in x: what matters is it is not reset.
    Pc again("at 1s key Enter\nat 2s key Space\nat 5s key x\n");
    again.run();
    EXPECT_EQ(seen->starts[1], (std::pair<int16_t, int16_t>{ball_dx, ball_dy}));
}

TEST(WaysOut, NoJoystickLeavesTheScreenAlone) {
    pc::Options none;
    none.sticks = *pc::parse_sockets("none");
    Pc pc("at 1s key Enter\n", none);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pc.run(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Where the HELL is the Joystick\n");
    EXPECT_EQ(pc.host->screens_opened, 0);
    EXPECT_FALSE(pc.machine->graphics());
}

TEST(WaysOut, NoMemoryForTheBall) {
    Pc pc("at 1s key Enter\n");
    pc.machine->set_far_heap_limit(100);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pc.run(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough memory for the ball\n");
    EXPECT_FALSE(pc.machine->graphics());
}

// No display: the whole program runs in text mode.
TEST(WaysOut, TextModeGoesThroughEveryStep) {
    pc::Script script;
    std::string error;
    ASSERT_TRUE(
        pc::parse_script("at 1s key Enter\nat 2s key Space\nat 100s key n\nat 101s key x\n", "t", script, error));
    auto host = std::make_unique<pctest::NoDisplayHost>();
    pctest::NoDisplayHost* h = host.get();
    pc::Machine m(std::move(host));
    pc::install_devices(m, {});
    EXPECT_EQ(pc::run_headless(m, script), 0);
    auto has = [&](const std::string& line) {
        return std::find(h->lines.begin(), h->lines.end(), line) != h->lines.end();
    };
    EXPECT_TRUE(has("5 5 9  P   E   L   I   X   O   R   N"));
    EXPECT_TRUE(has("24 9 14  Please press \"Enter\" "));
    EXPECT_TRUE(has("20 9 11 Press Any Key To Start"));
    EXPECT_TRUE(has("12 9 12 Thanks, see you soon!"));
    EXPECT_FALSE(has("1 16 15 PELIXORNS"));  // the mode was never set
    // Without graphics the right paddle never turns the ball, so the game
    // still ends at 20.
    EXPECT_TRUE(left_score == 20 || right_score == 20);
    pc::set_current(nullptr);
}

}  // namespace
