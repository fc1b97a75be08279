// The paced host's screens: one that cannot open hands the game over to the
// screen it falls back to, which the texts of text mode then reach; a
// screen with no fallback keeps them; a replay of a game played with a
// picture is refused where its screen cannot open, before anything shows.
#include "platform/host/paced_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/script.h"
#include "platform/pc/machine.h"
#include "platform/session/session.h"
#include "platform/wiring/build_pc.h"
#include "platform/start/options.h"

namespace {

// What a screen was asked to do, kept past its end.
struct ScreenLog {
    int opens = 0;
    std::vector<std::string> texts;
    bool gone = false;
    bool title_shown() const {
        return std::any_of(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.find("Please press") != std::string::npos; });
    }
};

// A screen with no picture: it keeps the texts it is given, and once the
// title's are there the player closes it, which ends the run.
class NoPictureScreen final : public pc::Screen {
public:
    explicit NoPictureScreen(ScreenLog& log) : log_(log) {}
    ~NoPictureScreen() override { log_.gone = true; }
    bool open_picture(std::string& why) override {
        ++log_.opens;
        why = "no picture here";
        return false;
    }
    void key_wait_begins(pc::Machine&, int64_t) override {}
    void serve(pc::Machine&, int64_t, bool, std::vector<uint8_t>&) override {}
    bool pause(int64_t us, std::vector<uint8_t>&) override {
        pc::sleep_us(us);
        return true;
    }
    bool closed() const override { return log_.title_shown(); }
    void text_out(int, int, int, const std::string& cp437) override { log_.texts.push_back(cp437); }

private:
    ScreenLog& log_;
};

struct Case {
    const char* what;
    bool replay;
    bool fallback;
    int status;
    bool refused;
    // Where the title's texts went, and what standard error said.
    bool title_on_own;
    bool title_on_fallback;
    const char* said;
};

TEST(PacedHostScreens, TheGameGoesOnOnTheScreenThatOpensOrIsRefused) {
    const Case cases[] = {
        {"a screen that cannot open, with a fallback", false, true, 0, false, false, true,
         "pelixorn: no display (no picture here): playing in text mode\n"},
        {"a text screen of its own", false, false, 0, false, true, false, ""},
        {"a replay that needs the picture", true, true, 1, true, false, false,
         "pelixorn: no display (no picture here): game.rec was played in the window and replays only in one; "
         "pelixorn --headless --script game.rec plays it without a display\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenLog own, fallen;
        int fallbacks_made = 0;
        pc::FallbackScreen fallback;
        if (c.fallback)
            fallback = [&] {
                ++fallbacks_made;
                return std::make_unique<NoPictureScreen>(fallen);
            };
        pc::PacedSettings settings;
        settings.replay = c.replay;
        settings.replay_path = "game.rec";
        auto host = std::make_unique<pc::PacedHost>(settings, nullptr, std::make_unique<NoPictureScreen>(own),
                                                    std::move(fallback));
        pc::PacedHost* h = host.get();
        pc::Script script;
        std::string error;
        ASSERT_TRUE(pc::parse_script("", "t", script, error)) << error;
        testing::internal::CaptureStderr();
        int status = -1;
        bool refused = false;
        {
            pc::Machine m(std::move(host));
            pc::Session session(m, script);
            pc::install_devices(m, {});
            pc::set_current(&m);
            status = h->run(session);
            refused = h->refused();
            h->shutdown(status);
            pc::set_current(nullptr);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(own.opens, 1);
        EXPECT_EQ(own.title_shown(), c.title_on_own);
        EXPECT_EQ(fallen.title_shown(), c.title_on_fallback);
        // The screen that could not open is let go as the other takes over;
        // only one is ever made, and only where the game goes on.
        EXPECT_EQ(fallbacks_made, c.title_on_fallback ? 1 : 0);
        if (c.title_on_fallback) {
            EXPECT_EQ(fallen.opens, 0);
        }
        EXPECT_TRUE(own.gone);
    }
}

}  // namespace
