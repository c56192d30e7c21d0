// A race frame's ground: the two view caches copied into a window's pixels
// (copy_opaque), at 1280 x 720, 1920 x 1080 and 2560 x 1440 on SDL's
// software renderer. At the two larger sizes the copy streams past the
// caches; at 2560 x 1440 it was two thirds of a race frame.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "display.h"
#include "window_pixels.h"

namespace {

void BM_ViewCachesIntoTheWindow(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0)), w = h * 16 / 9;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no video");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, w, h, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    // Each view's cache is larger than its viewport, as the game's are.
    const int vw = w / 2 - 4, cw = vw + vw / 2, ch = h + h / 2;
    const Uint32 format = renderer ? opaque_texture_format(renderer, SDL_PIXELFORMAT_ARGB8888) : 0;
    SDL_Texture* caches[2] = {};
    for (SDL_Texture*& t : caches) {
        t = renderer ? SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, cw, ch) : nullptr;
        if (!t) continue;
        std::vector<Uint32> px(static_cast<size_t>(cw) * ch);
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<Uint32>(i * 2654435761u >> 8);
        SDL_UpdateTexture(t, nullptr, px.data(), cw * 4);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    }
    if (!caches[0] || !caches[1]) {
        state.SkipWithError("no renderer or textures");
    } else {
        int frame = 0;
        for (auto _ : state) {
            // The views move a few pixels a frame within their caches.
            const int ox = frame * 3 % (cw - vw), oy = frame * 5 % (ch - h);
            for (int v = 0; v < 2; ++v)
                copy_opaque(renderer, caches[v], SDL_Rect{ox, oy, vw, h}, SDL_Rect{v * (vw + 8), 0, vw, h});
            ++frame;
        }
        state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(vw) * h * 4);
    }
    for (SDL_Texture* t : caches)
        if (t) SDL_DestroyTexture(t);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_ViewCachesIntoTheWindow)->Arg(720)->Arg(1080)->Arg(1440)->Unit(benchmark::kMillisecond);

}  // namespace
