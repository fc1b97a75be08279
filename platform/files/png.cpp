#include "platform/files/png.h"

#include <png.h>

#include <cstdio>

#include "platform/files/output_files.h"

namespace pc {

namespace {
// libpng says what went wrong here rather than on standard error.
void on_png_error(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    if (why) *why = message;
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

bool encode_png(std::FILE* f, int w, int h, const std::vector<uint32_t>& rgb, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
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
    return true;
}
}  // namespace

bool write_png_rgb(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb, std::string* why) {
    std::string error;
    OutputFile f;
    bool ok = f.open(path);
    if (!ok)
        error = f.error();
    else if (!(ok = encode_png(f.stream(), w, h, rgb, &error)))
        f.discard();
    else if (!(ok = f.commit()))
        error = f.error();
    if (!ok && error.empty()) error = "a write failed";
    if (why) *why = error;
    return ok;
}

bool write_png(const std::string& path, const VideoMemory& v, std::string* why) {
    std::vector<uint32_t> rgb(kScreenW * kScreenH);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = kPalette[v.pixels[i] & 15];
    return write_png_rgb(path, kScreenW, kScreenH, rgb, why);
}

}  // namespace pc
