/*
 * Writes 8-bit RGB pictures through libpng, one row at a time; write_png() first turns palette
 * indices into colours and hands them to write_png_rgb().
 */
#include "platform/files/png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace pc {

// Each colour is 0xRRGGBB, and rgb must hold at least w * h of them, row by row from the top.
bool write_png_rgb(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Made before setjmp(), so a jump back from libpng skips no constructor and the return below
    // still frees it.
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    // libpng reports an error by jumping back here, from any call below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb[static_cast<size_t>(y) * w + x];
            row[x * 3] = static_cast<png_byte>(c >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(c >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Small pictures may still sit wholly in the stdio buffer, so a full disk can show only at
    // this flush.
    return std::fflush(f.get()) == 0;
}

bool write_png(const std::string& path, const VideoMemory& v) {
    std::vector<uint32_t> rgb(kScreenW * kScreenH);
    // The mask keeps the index within the 16 colours.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = kPalette[v.pixels[i] & 15];
    return write_png_rgb(path, kScreenW, kScreenH, rgb);
}

}  // namespace pc
