// PNG files of the screen: video memory unscaled (320 x 200), or a picture
// as a window shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/video.h"

namespace pc {

// False on failure.
bool write_png(const std::string& path, const VideoMemory& v);
bool write_png_rgb(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb);

}  // namespace pc
