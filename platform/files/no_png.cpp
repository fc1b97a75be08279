// A page writes no PNG files (a script's screenshots are for the PC's own
// builds; the page's canvas is its picture).
#include "platform/files/png.h"

namespace pc {

namespace {
bool none(std::string* why) {
    if (why) *why = "a page writes no PNG pictures";
    return false;
}
}  // namespace

bool write_png(const std::string&, const VideoMemory&, std::string* why) { return none(why); }
bool write_png_rgb(const std::string&, int, int, const std::vector<uint32_t>&, std::string* why) { return none(why); }

}  // namespace pc
