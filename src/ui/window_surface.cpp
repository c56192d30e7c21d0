#include "window_surface.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "display.h"

namespace {

// Four threads took the faults of a 2560 x 1440 surface from 15-17 ms to
// 5-8 ms here; more gained nothing (they contend in the kernel).
constexpr int FAULT_THREADS = 4;
constexpr size_t PAGE = 4096;

// The surface last made ready: a new one has another address or size.
const void* ready_pixels = nullptr;
int ready_w = 0, ready_h = 0;

void touch_pages(unsigned char* pixels, size_t bytes) {
    std::vector<std::thread> threads;
    for (int i = 0; i < FAULT_THREADS; ++i) {
        const size_t from = bytes * i / FAULT_THREADS / PAGE * PAGE;
        const size_t to = std::min(bytes, bytes * (i + 1) / FAULT_THREADS / PAGE * PAGE + PAGE);
        threads.emplace_back([=] {
            // Every frame paints the whole surface, so what is written here
            // is never seen.
            for (size_t at = from; at < to; at += PAGE) pixels[at] = 0;
        });
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace

void prepare_window_surface(SDL_Renderer* renderer) {
    if (!is_software_renderer(renderer)) return;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface || !surface->pixels) return;
    if (surface->pixels == ready_pixels && surface->w == ready_w && surface->h == ready_h) return;
    ready_pixels = surface->pixels;
    ready_w = surface->w;
    ready_h = surface->h;
    touch_pages(static_cast<unsigned char*>(surface->pixels),
                static_cast<size_t>(surface->pitch) * static_cast<size_t>(surface->h));
}
