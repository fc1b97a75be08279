// PNG files of the screen: video memory unscaled (320 x 200), or a picture
// as a window shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/video.h"

namespace pc {

// False on failure, with why.  The file is put in place only when whole.
bool write_png(const std::string& path, const VideoMemory& v, std::string* why = nullptr);
bool write_png_rgb(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb, std::string* why = nullptr);

}  // namespace pc
