// Shared pieces of the asset generators: a float RGBA canvas with
// anti-aliased shape filling, deterministic noise, PNG output and the
// "is this output already up to date" test that keeps re-runs fast.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gen {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;  // 0..1, straight (not premultiplied)
};

inline Rgba rgb(int r, int g, int b, float a = 1.0f) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}
inline Rgba mix(const Rgba& p, const Rgba& q, float t) {
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
            p.a + (q.a - p.a) * t};
}
inline Rgba shade(const Rgba& c, float k) {
    return {std::min(1.0f, c.r * k), std::min(1.0f, c.g * k), std::min(1.0f, c.b * k), c.a};
}
inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// A canvas of straight-alpha float pixels. Drawing composites "over".
struct Image {
    int w = 0, h = 0;
    std::vector<Rgba> px;

    Image() = default;
    Image(int width, int height, Rgba fill = {0, 0, 0, 0})
        : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}

    Rgba& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
    const Rgba& at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }

    // Composites colour c over pixel (x, y) with extra coverage cov (0..1).
    void blend(int x, int y, const Rgba& c, float cov) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const float sa = c.a * clamp01(cov);
        if (sa <= 0) return;
        Rgba& d = at(x, y);
        const float oa = sa + d.a * (1 - sa);
        if (oa <= 0) return;
        d.r = (c.r * sa + d.r * d.a * (1 - sa)) / oa;
        d.g = (c.g * sa + d.g * d.a * (1 - sa)) / oa;
        d.b = (c.b * sa + d.b * d.a * (1 - sa)) / oa;
        d.a = oa;
    }
};

// The same canvas at 8 bits per channel, for the big track pictures.
struct Image8 {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA, row-major

    Image8(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4) {}

    void set(int x, int y, const Rgba& c) {
        uint8_t* d = &px[(static_cast<size_t>(y) * w + x) * 4];
        d[0] = static_cast<uint8_t>(clamp01(c.r) * 255 + 0.5f);
        d[1] = static_cast<uint8_t>(clamp01(c.g) * 255 + 0.5f);
        d[2] = static_cast<uint8_t>(clamp01(c.b) * 255 + 0.5f);
        d[3] = static_cast<uint8_t>(clamp01(c.a) * 255 + 0.5f);
    }
    // Opaque pictures only: composites c over the pixel with coverage cov.
    void blend(int x, int y, const Rgba& c, float cov) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const float a = c.a * clamp01(cov);
        if (a <= 0) return;
        uint8_t* d = &px[(static_cast<size_t>(y) * w + x) * 4];
        d[0] = static_cast<uint8_t>(d[0] + (clamp01(c.r) * 255 - d[0]) * a + 0.5f);
        d[1] = static_cast<uint8_t>(d[1] + (clamp01(c.g) * 255 - d[1]) * a + 0.5f);
        d[2] = static_cast<uint8_t>(d[2] + (clamp01(c.b) * 255 - d[2]) * a + 0.5f);
        d[3] = 255;
    }
    // Darkens the pixel towards black by `amount` (0..1): shadows.
    void darken(int x, int y, float amount) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* d = &px[(static_cast<size_t>(y) * w + x) * 4];
        const float k = 1 - clamp01(amount);
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(d[i] * k);
    }
};

// Fills a shape given by its signed distance (pixels, negative inside) over
// the box [x0, x1) x [y0, y1). `paint` gives the colour at a point, so one
// call can carry gradients and shading. Coverage comes from the distance at
// the pixel centre, which anti-aliases edges over about one pixel.
template <class Canvas, class Sdf, class Paint>
void fill_sdf(Canvas& img, float x0, float y0, float x1, float y1, Sdf sdf, Paint paint,
              float soften = 1.0f) {
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 2);
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 2);
    const int ix1 = std::min(img.w, static_cast<int>(std::ceil(x1)) + 2);
    const int iy1 = std::min(img.h, static_cast<int>(std::ceil(y1)) + 2);
    for (int y = iy0; y < iy1; ++y)
        for (int x = ix0; x < ix1; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float d = sdf(px, py);
            const float cov = clamp01(0.5f - d / soften);
            if (cov > 0) img.blend(x, y, paint(px, py), cov);
        }
}

inline float sd_circle(float x, float y, float cx, float cy, float r) {
    return std::hypot(x - cx, y - cy) - r;
}
// Rounded box centred at (cx, cy) with half sizes (hx, hy) and corner radius r.
inline float sd_round_box(float x, float y, float cx, float cy, float hx, float hy, float r) {
    const float qx = std::fabs(x - cx) - hx + r, qy = std::fabs(y - cy) - hy + r;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0f) - r;
}
inline float sd_segment(float x, float y, float ax, float ay, float bx, float by, float r) {
    const float pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
    const float len2 = bax * bax + bay * bay;
    const float t = len2 > 0 ? clamp01((pax * bax + pay * bay) / len2) : 0;
    return std::hypot(pax - bax * t, pay - bay * t) - r;
}
// Convex or concave polygon (even-odd), exact distance to its edges.
inline float sd_polygon(float x, float y, const std::vector<float>& xy) {
    const size_t n = xy.size() / 2;
    float d = 1e30f;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
        d = std::min(d, sd_segment(x, y, xi, yi, xj, yj, 0));
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside ? -d : d;
}

constexpr float FAR = 1e9f;  // "no seed anywhere near" in a distance field

// Two-pass chamfer distance (cells, 1 and sqrt 2 steps) from every seed cell.
inline std::vector<float> chamfer(int w, int h, const std::vector<uint8_t>& seed) {
    std::vector<float> d(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < d.size(); ++i) d[i] = seed[i] ? 0 : FAR;
    const float D = 1.41421356f;
    auto at = [&](int x, int y) -> float& { return d[static_cast<size_t>(y) * w + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = at(x, y);
            if (x > 0) v = std::min(v, at(x - 1, y) + 1);
            if (y > 0) {
                v = std::min(v, at(x, y - 1) + 1);
                if (x > 0) v = std::min(v, at(x - 1, y - 1) + D);
                if (x + 1 < w) v = std::min(v, at(x + 1, y - 1) + D);
            }
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            float& v = at(x, y);
            if (x + 1 < w) v = std::min(v, at(x + 1, y) + 1);
            if (y + 1 < h) {
                v = std::min(v, at(x, y + 1) + 1);
                if (x + 1 < w) v = std::min(v, at(x + 1, y + 1) + D);
                if (x > 0) v = std::min(v, at(x - 1, y + 1) + D);
            }
        }
    return d;
}

// Deterministic integer hash noise in [0, 1).
inline float hash2(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / 16777216.0f;
}
// Smooth value noise in [0, 1) with features about `scale` pixels apart.
inline float value_noise(float x, float y, float scale, uint32_t seed) {
    const float fx = x / scale, fy = y / scale;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const float tx = fx - ix, ty = fy - iy;
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = hash2(ix, iy, seed), b = hash2(ix + 1, iy, seed);
    const float c = hash2(ix, iy + 1, seed), d = hash2(ix + 1, iy + 1, seed);
    return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}
// Sum of octaves, roughly in [0, 1).
inline float fbm(float x, float y, float scale, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * value_noise(x, y, scale, seed + i * 101);
        norm += amp;
        amp *= 0.5f;
        scale *= 0.5f;
    }
    return sum / norm;
}

// Small deterministic generator for placing decoration.
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    float uniform() { return (next() >> 8) / 16777216.0f; }
    float range(float a, float b) { return a + (b - a) * uniform(); }
};

// Writes a filled surface to path (creating its folder) and frees it; a
// null surface is reported like a failed write.
inline bool write_png_surface(SDL_Surface* s, const std::string& path) {
    if (!s) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), SDL_GetError());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), SDL_GetError());
    SDL_FreeSurface(s);
    return ok;
}

// Writes the canvas as a 32-bit RGBA PNG. False with a message on failure.
inline bool save_png(const Image& img, const std::string& path) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, img.w, img.h, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; s && y < img.h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = 0; x < img.w; ++x) {
            const Rgba& c = img.at(x, y);
            row[4 * x + 0] = static_cast<uint8_t>(clamp01(c.r) * 255 + 0.5f);
            row[4 * x + 1] = static_cast<uint8_t>(clamp01(c.g) * 255 + 0.5f);
            row[4 * x + 2] = static_cast<uint8_t>(clamp01(c.b) * 255 + 0.5f);
            row[4 * x + 3] = static_cast<uint8_t>(clamp01(c.a) * 255 + 0.5f);
        }
    }
    return write_png_surface(s, path);
}

// Opaque pictures are written without an alpha channel, every row with
// the "up" filter: the big track pictures then decode about twice as fast as
// with libpng's adaptive choice (mostly Paeth, the slowest to undo), for a
// file only a little larger. False with a message on failure.
inline bool save_png(const Image8& img, const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(img.w) * 3);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_level(png, 6);
        png_write_info(png, info);
        for (int y = 0; y < img.h; ++y) {
            const uint8_t* src = &img.px[static_cast<size_t>(y) * img.w * 4];
            for (int x = 0; x < img.w; ++x)
                row[3 * x] = src[4 * x], row[3 * x + 1] = src[4 * x + 1], row[3 * x + 2] = src[4 * x + 2];
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::fprintf(stderr, "%s: cannot write\n", path.c_str());
    return ok;
}

// True when `output` exists and is newer than every input (the generator
// program itself should be among them, so a rebuilt generator redoes its work).
inline bool up_to_date(const std::string& output, const std::vector<std::string>& inputs) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto out_time = fs::last_write_time(output, ec);
    if (ec) return false;
    for (const auto& in : inputs) {
        const auto t = fs::last_write_time(in, ec);
        if (ec || t > out_time) return false;
    }
    return true;
}

// The running program's own file, for up_to_date.
inline std::string self_path(const char* argv0) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0) : p.string();
}

inline bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == flag) return true;
    return false;
}

// Writes `text` to `path` only when the file does not already hold exactly
// that, so unchanged outputs keep their modification time.
inline bool write_if_changed(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Creates `path` (and its folder) or sets its modification time to now.
inline void touch(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    { std::ofstream out(path, std::ios::app); }
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

}  // namespace gen
