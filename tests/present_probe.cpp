// Loaded into the game by the end-to-end tests (LD_PRELOAD): reads back
// every frame just before it is presented and appends one line to the file
// named by BRUMBEL_PROBE_OUT:
//   frame <n> <samples> <green> <match 1> <match 2> ...
// counting, over every fourth pixel of every fourth row, the pixels where
// green leads (the track raster's grass, also while a fade darkens it) and
// those of each colour in BRUMBEL_PROBE_COLOURS ("r,g,b;r,g,b") at any
// brightness. A test sees this way what every frame showed, which
// screenshots taken now and then cannot promise.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

std::vector<Rgb> probe_colours() {
    std::vector<Rgb> out;
    const char* p = std::getenv("BRUMBEL_PROBE_COLOURS");
    Rgb c{};
    int n = 0;
    while (p && *p && std::sscanf(p, "%d,%d,%d%n", &c.r, &c.g, &c.b, &n) == 3) {
        out.push_back(c);
        p += n;
        if (*p == ';') ++p;
    }
    return out;
}

// The pixel is the colour c scaled by some brightness k (a fade towards
// black), within a few levels.
bool matches(const Rgb& px, const Rgb& c) {
    const int top = std::max({c.r, c.g, c.b});
    const int got = std::max({px.r, px.g, px.b});
    if (top <= 0 || got < 24) return false;
    const double k = static_cast<double>(got) / top;
    auto near = [k](int v, int want) { return std::abs(v - static_cast<int>(want * k + 0.5)) <= 8; };
    return near(px.r, c.r) && near(px.g, c.g) && near(px.b, c.b);
}

void sample(SDL_Renderer* renderer) {
    static const char* path = std::getenv("BRUMBEL_PROBE_OUT");
    static const std::vector<Rgb> colours = probe_colours();
    static long frame = 0;
    if (!path) return;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) return;
    std::vector<Uint32> pixels(static_cast<size_t>(w) * h);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) != 0)
        return;
    long samples = 0, green = 0;
    std::vector<long> hits(colours.size(), 0);
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) {
            const Uint32 v = pixels[static_cast<size_t>(y) * w + x];
            const Rgb px{static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255),
                         static_cast<int>(v & 255)};
            ++samples;
            if (px.g > px.r + 30 && px.g > px.b + 30) ++green;
            for (size_t i = 0; i < colours.size(); ++i)
                if (matches(px, colours[i])) ++hits[i];
        }
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "frame %ld %ld %ld", frame++, samples, green);
        for (long n : hits) std::fprintf(f, " %ld", n);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
}

}  // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer* renderer) {
    using Present = void (*)(SDL_Renderer*);
    static const Present real = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    sample(renderer);
    if (real) real(renderer);
}
