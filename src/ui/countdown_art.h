// The start countdown's titles ("3", "2", "1", "GO!") composed ahead on a
// worker thread and kept in the fonts' text cache across races, so no frame
// of the countdown composes one: at 2560 x 1440 each took 15-30 ms of
// glyph rendering and bevelling in a 400-pixel font. They are made again
// only when the display scale changes (the fonts are then new).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <atomic>
#include <thread>

#include "render.h"

class CountdownArt {
public:
    CountdownArt() = default;
    ~CountdownArt();
    CountdownArt(const CountdownArt&) = delete;
    CountdownArt& operator=(const CountdownArt&) = delete;

    // Once per frame: starts composing for the fonts as they are now when
    // the cache lacks the titles, and hands finished ones to the cache.
    void update(SDL_Renderer* renderer, const Fonts& fonts);
    // As update, then waits for the titles (for the race set-up, before its
    // first frame).
    void finish(SDL_Renderer* renderer, const Fonts& fonts);
    // The titles for the fonts as they are now are in the cache, so drawing
    // the countdown composes nothing; also true when they cannot be made
    // ahead (no cache, a font of no file, a failed try), where the
    // countdown composes them as it goes.
    bool ready(const Fonts& fonts) const;

private:
    void join();
    void install(SDL_Renderer* renderer, const Fonts& fonts);

    std::thread worker_;
    std::atomic<bool> done_{true};
    bool running_ = false;
    // What the running or finished job is for: the font drawn with (its
    // cache key) and the scale; the job renders with its own copy of it.
    TTF_Font* for_font_ = nullptr;
    double for_scale_ = 0;
    TTF_Font* own_font_ = nullptr;
    // The last job that finished was for these: one that could not make
    // the titles is not tried again for the same fonts.
    TTF_Font* tried_font_ = nullptr;
    double tried_scale_ = 0;
    struct Made {
        SurfacePtr comp;
        int pad = 0;
    };
    Made made_[4];
};
