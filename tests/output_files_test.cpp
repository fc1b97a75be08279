// The files a run writes: two names of one file known as one, a bad place
// known before anything is written, and a file put in its place only whole.
#include "platform/files/output_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "platform/pc/utf8.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, with a file "old" in it.
class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pelixorn-out-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        write("old", "what was there");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir("/"), 0);
        fs::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The names in the folder, sorted: nothing left over.
    std::string listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::string s;
        for (const auto& n : names) s += n + " ";
        return s;
    }
    std::string dir_;
};

TEST_F(OutputFiles, TwoNamesOfOneFileAreOne) {
    fs::create_directory("sub");
    fs::create_symlink("old", "link");
    fs::create_symlink("new", "dangling");
    fs::create_hard_link("old", "hard");
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"old", "old", true},  {"old", "./old", true},    {"old", "sub/../old", true},   {"old", "link", true},
        {"old", "hard", true}, {"new", "./new", true},    {"new", "dangling", true},     {"sub/x", "./sub//x", true},
        {"old", "new", false}, {"sub/old", "old", false}, {"nodir/x", "nodir/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_TRUE(pc::same_file("old", dir_ + "/old"));
}

TEST_F(OutputFiles, ABadPlaceIsKnownBeforeAnythingIsWritten) {
    fs::create_directory("sub");
    const struct {
        const char* path;
        const char* problem;  // "" when it can be written
    } cases[] = {
        {"new", ""},
        {"old", ""},
        {"sub/new", ""},
        {"/dev/null", ""},
        {"", "an empty file name"},
        {"sub", "it is a folder"},
        {"sub/", "it is a folder"},
        {"nodir/x.png", "there is no folder nodir"},
        {"old/x.png", "old is not a folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pc::output_problem(c.path), c.problem) << c.path;
        EXPECT_EQ(listing(), "old sub ") << "looking at " << c.path << " left something";
    }
    EXPECT_EQ(read("old"), "what was there");
}

TEST_F(OutputFiles, AFileTakesItsPlaceOnlyWhole) {
    pc::OutputFile f;
    ASSERT_TRUE(f.open("old")) << f.error();
    std::fputs("half a trace", f.stream());
    std::fflush(f.stream());
    EXPECT_EQ(read("old"), "what was there") << "written over before it was whole";
    f.discard();
    EXPECT_EQ(read("old"), "what was there");
    EXPECT_EQ(listing(), "old ");

    ASSERT_TRUE(f.open("old")) << f.error();
    std::fputs("a whole trace", f.stream());
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_EQ(read("old"), "a whole trace");
    EXPECT_EQ(listing(), "old ");

    // Through a link the file it points to is written; the link stays one.
    fs::create_symlink("old", "link");
    ASSERT_TRUE(f.open("link")) << f.error();
    std::fputs("through the link", f.stream());
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link"));
    EXPECT_EQ(read("old"), "through the link");

    // A run that dies halfway: the object goes without a commit.
    {
        pc::OutputFile g;
        ASSERT_TRUE(g.open("old"));
        std::fputs("lost", g.stream());
    }
    EXPECT_EQ(read("old"), "through the link");
    EXPECT_EQ(listing(), "link old ");
}

TEST_F(OutputFiles, AFailedWriteIsAnError) {
    pc::OutputFile f;
    ASSERT_TRUE(f.open("/dev/full")) << f.error();
    std::fputs("a trace line\n", f.stream());
    EXPECT_FALSE(f.commit());
    EXPECT_FALSE(f.error().empty());
    EXPECT_FALSE(f.open("nodir/x"));
    EXPECT_EQ(f.error(), "there is no folder nodir");
    EXPECT_FALSE(f.commit());
}

// The names a standard stream goes by, however many links away.
TEST_F(OutputFiles, TheNamesOfTheStandardStreams) {
    fs::create_symlink("/dev/stdout", "out-link");
    fs::create_symlink("out-link", "link-to-link");
    fs::create_symlink("/dev/fd", "fds");
    const struct {
        const char* path;
        int fd;
    } cases[] = {
        {"/dev/stdout", 1}, {"/dev/stderr", 2},  {"/dev/stdin", 0}, {"/dev/fd/1", 1},  {"/proc/self/fd/2", 2},
        {"out-link", 1},    {"link-to-link", 1}, {"fds/2", 2},      {"/dev/fd/7", -1}, {"/dev/null", -1},
        {"old", -1},        {"missing", -1},     {"1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::standard_stream_named(c.path), c.fd) << c.path;
}

TEST_F(OutputFiles, ANewFileHasTheUsualModeAnOldOneKeepsItsOwn) {
    pc::OutputFile f;
    ASSERT_TRUE(f.open("new"));
    ASSERT_TRUE(f.commit());
    struct stat st {};
    ASSERT_EQ(stat("new", &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    ASSERT_EQ(chmod("old", 0640), 0);
    ASSERT_TRUE(f.open("old"));
    ASSERT_TRUE(f.commit());
    ASSERT_EQ(stat("old", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Bytes from outside shown in a message: nothing in them acts on the
// terminal or cuts the message short.
TEST(Printable, ControlAndForeignBytesAreShownAsCodes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"title.png", "title.png"},
        {"caf\xC3\xA9 \xE2\x96\x88", "caf\xC3\xA9 \xE2\x96\x88"},  // UTF-8 stays
        {"\x1b]0;HACKED\x07", "\\x1B]0;HACKED\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\n", "tab\\x09here\\x0A"},
        {"\x7f", "\\x7F"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                    // a C1 control (CSI)
        {"\xFF\xFE", "\\xFF\\xFE"},           // not UTF-8
        {"\xC3", "\\xC3"},                    // cut short
        {"\xC3(", "\\xC3("},                  // broken off
        {"\xC0\xAF", "\\xC0\\xAF"},           // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::printable(c.in), c.out) << c.out;
}

}  // namespace
