// Where F12's pictures go: the current directory at a terminal, else the
// desktop's folder of pictures, as the environment or user-dirs.dirs names
// it, else ~/Pictures.
#include "platform/host/window/pictures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(UserDirs, ThePicturesLine) {
    struct Case {
        const char* text;
        const char* folder;
    };
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/p/Pictures"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         "/home/p/Bilder"},
        {"  XDG_PICTURES_DIR = \"/srv/shots/\"\n", "/srv/shots"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", "/home/p/My \"Shots\""},
        {"XDG_PICTURES_DIR=\"$HOME/Imágenes\"\n", "/home/p/Imágenes"},
        // The home itself, as xdg-user-dirs sets a folder it does without.
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", "/home/p"},
        {"XDG_PICTURES_DIR=\"$HOME\"\n", "/home/p"},
        // The last line that names one counts; what names none is passed over.
        {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", "/home/p/b"},
        {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=relative\n", "/home/p/a"},
        {"XDG_PICTURES_DIR=\"relative/shots\"\n", ""},
        {"XDG_PICTURES_DIR=\"$HOMEWORK/shots\"\n", ""},
        {"XDG_PICTURES_DIR=\"$HOME/unclosed\n", ""},
        {"XDG_PICTURES_DIRS=\"/x\"\n", ""},
        {"# XDG_PICTURES_DIR=\"/x\"\n", ""},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pc::user_dirs_pictures(c.text, "/home/p"), c.folder);
    }
    // No home to put $HOME's folder in.
    EXPECT_EQ(pc::user_dirs_pictures("XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", ""), "");
}

class PicturesFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pelixorn-pictures-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        home_ = name;
        fs::create_directories(home_ + "/.config");
        fs::create_directories(home_ + "/xdg");
    }
    void TearDown() override { fs::remove_all(home_); }
    void user_dirs(const std::string& folder, const std::string& text) {
        std::ofstream(home_ + "/" + folder + "/user-dirs.dirs") << text;
    }
    std::string home_;
};

TEST_F(PicturesFolder, TerminalEnvironmentUserDirsOrPictures) {
    const std::string home = home_;
    const std::string xdg = home_ + "/xdg";
    // At a terminal: the current directory, whatever the desktop says.
    EXPECT_EQ(pc::pictures_folder(true, "/srv/shots", xdg.c_str(), home.c_str()), "");
    // Nothing names a folder: ~/Pictures (made when a picture is saved).
    EXPECT_EQ(pc::pictures_folder(false, nullptr, nullptr, home.c_str()), home + "/Pictures");
    EXPECT_EQ(pc::pictures_folder(false, "", "", home.c_str()), home + "/Pictures");
    EXPECT_EQ(pc::pictures_folder(false, "relative", "relative", home.c_str()), home + "/Pictures");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, nullptr, nullptr), "");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, nullptr, "home"), "");
    // ~/.config/user-dirs.dirs, or $XDG_CONFIG_HOME's.
    user_dirs(".config", "XDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, nullptr, home.c_str()), home + "/Shots");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, "relative", home.c_str()), home + "/Shots");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, xdg.c_str(), home.c_str()), home + "/Pictures");
    user_dirs("xdg", "XDG_PICTURES_DIR=\"/srv/xdg-shots\"\n");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, xdg.c_str(), home.c_str()), "/srv/xdg-shots");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, xdg.c_str(), nullptr), "/srv/xdg-shots");
    // The environment's, over the file's.
    EXPECT_EQ(pc::pictures_folder(false, "/srv/env-shots/", xdg.c_str(), home.c_str()), "/srv/env-shots");
    // A file that names none, or none of a desktop's (too large), is no file.
    user_dirs(".config", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, nullptr, home.c_str()), home + "/Pictures");
    user_dirs(".config", std::string(20000, '#') + "\nXDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    EXPECT_EQ(pc::pictures_folder(false, nullptr, nullptr, home.c_str()), home + "/Pictures");
}

}  // namespace
