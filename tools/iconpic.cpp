// Build-time tool: the icons and the screenshot, cut from the game's own
// screen as the headless machine saved it.
//   iconpic png IN.png X Y W H OUT_W OUT_H OUT.png
//   iconpic svg IN.png X Y W H OUT.svg
// The part of IN at X, Y of W x H pixels becomes a PNG of OUT_W x OUT_H, or
// an SVG of one rectangle per run of pixels of a colour. A PNG made larger
// repeats pixels as the window does (each output pixel shows the source pixel
// under it); one made smaller averages the source pixels it covers.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Image {
    int w = 0, h = 0;
    std::vector<png_byte> rgba;  // 4 bytes a pixel, rows top to bottom
    const png_byte* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

bool read_png(const char* path, Image& img) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path)) return false;
    pi.format = PNG_FORMAT_RGBA;
    img.w = static_cast<int>(pi.width);
    img.h = static_cast<int>(pi.height);
    img.rgba.resize(PNG_IMAGE_SIZE(pi));
    if (!png_image_finish_read(&pi, nullptr, img.rgba.data(), 0, nullptr)) {
        png_image_free(&pi);
        return false;
    }
    return true;
}

bool write_png(const char* path, const Image& img) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    pi.width = static_cast<png_uint_32>(img.w);
    pi.height = static_cast<png_uint_32>(img.h);
    pi.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&pi, path, 0, img.rgba.data(), 0, nullptr) != 0;
}

// How much of source cell [s, s + 1) the output cell [d, d + 1) covers, both
// measured in output cells: the source is n cells, the output m.
double overlap(int s, int d, int n, int m) {
    double lo = std::max(static_cast<double>(s) * m, static_cast<double>(d) * n);
    double hi = std::min(static_cast<double>(s + 1) * m, static_cast<double>(d + 1) * n);
    return hi > lo ? (hi - lo) / n : 0.0;
}

Image scale(const Image& src, int cx, int cy, int cw, int ch, int ow, int oh) {
    Image out;
    out.w = ow;
    out.h = oh;
    out.rgba.resize(static_cast<size_t>(ow) * oh * 4);
    const bool nearest = ow >= cw && oh >= ch;
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            png_byte* o = &out.rgba[(static_cast<size_t>(y) * ow + x) * 4];
            if (nearest) {
                const png_byte* p = src.at(cx + static_cast<int>(int64_t{x} * cw / ow),
                                           cy + static_cast<int>(int64_t{y} * ch / oh));
                for (int k = 0; k < 4; ++k) o[k] = p[k];
                continue;
            }
            double sum[4] = {0, 0, 0, 0}, weight = 0;
            int sy0 = y * ch / oh, sy1 = ((y + 1) * ch + oh - 1) / oh;
            int sx0 = x * cw / ow, sx1 = ((x + 1) * cw + ow - 1) / ow;
            for (int sy = sy0; sy < sy1; ++sy) {
                double wy = overlap(sy, y, ch, oh);
                for (int sx = sx0; sx < sx1; ++sx) {
                    double w = wy * overlap(sx, x, cw, ow);
                    const png_byte* p = src.at(cx + sx, cy + sy);
                    for (int k = 0; k < 4; ++k) sum[k] += w * p[k];
                    weight += w;
                }
            }
            for (int k = 0; k < 4; ++k) o[k] = static_cast<png_byte>(sum[k] / weight + 0.5);
        }
    }
    return out;
}

std::string colour(const png_byte* p) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", p[0], p[1], p[2]);
    return s;
}

// The crop as rectangles: the commonest colour as the ground, then each run
// of another colour, stretched down over the rows that repeat it.
bool write_svg(const char* path, const Image& src, int cx, int cy, int cw, int ch) {
    std::map<std::string, int> count;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) ++count[colour(src.at(cx + x, cy + y))];
    std::string ground;
    int most = -1;
    for (const auto& [c, n] : count) {
        if (n > most) {
            most = n;
            ground = c;
        }
    }

    std::vector<std::vector<bool>> done(static_cast<size_t>(ch), std::vector<bool>(static_cast<size_t>(cw)));
    auto same = [&](int x, int y, const std::string& c) { return colour(src.at(cx + x, cy + y)) == c; };
    std::FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::fprintf(f,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\""
                 " shape-rendering=\"crispEdges\">\n"
                 "<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                 cw, ch, cw, ch, cw, ch, ground.c_str());
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw;) {
            std::string c = colour(src.at(cx + x, cy + y));
            if (done[y][x] || c == ground) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < cw && !done[y][x + run] && same(x + run, y, c)) ++run;
            int rows = 1;
            for (;; ++rows) {
                if (y + rows >= ch) break;
                bool whole = true;
                for (int i = 0; i < run && whole; ++i) whole = !done[y + rows][x + i] && same(x + i, y + rows, c);
                if (!whole) break;
            }
            for (int r = 0; r < rows; ++r)
                for (int i = 0; i < run; ++i) done[y + r][x + i] = true;
            std::fprintf(f, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", x, y, run, rows,
                         c.c_str());
            x += run;
        }
    }
    std::fputs("</svg>\n", f);
    return std::fclose(f) == 0;
}

int number(const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!end || *end || v < 0 || v > 4096) {
        std::fprintf(stderr, "iconpic: '%s' is not a size\n", s);
        std::exit(2);
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "png" && argc == 10) || (mode == "svg" && argc == 8))) {
        std::fputs("usage: iconpic png IN.png X Y W H OUT_W OUT_H OUT.png\n"
                   "       iconpic svg IN.png X Y W H OUT.svg\n",
                   stderr);
        return 2;
    }
    Image src;
    if (!read_png(argv[2], src)) {
        std::fprintf(stderr, "iconpic: cannot read %s\n", argv[2]);
        return 1;
    }
    int x = number(argv[3]), y = number(argv[4]), w = number(argv[5]), h = number(argv[6]);
    if (w < 1 || h < 1 || x + w > src.w || y + h > src.h) {
        std::fprintf(stderr, "iconpic: %d x %d at %d, %d is not inside the %d x %d picture\n", w, h, x, y, src.w,
                     src.h);
        return 2;
    }
    const char* out = argv[argc - 1];
    bool ok;
    if (mode == "png") {
        int ow = number(argv[7]), oh = number(argv[8]);
        if (ow < 1 || oh < 1) {
            std::fputs("iconpic: the output needs a size\n", stderr);
            return 2;
        }
        ok = write_png(out, scale(src, x, y, w, h, ow, oh));
    } else {
        ok = write_svg(out, src, x, y, w, h);
    }
    if (!ok) {
        std::fprintf(stderr, "iconpic: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
