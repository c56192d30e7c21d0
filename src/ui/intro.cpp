/*
 * Shows a title picture with a blinking prompt and waits for the player to start or leave. The
 * loop in run_intro_screen empties the event queue, brings the fonts up to date and has
 * render_intro draw one frame, until an event ends it. Picture, prompt and screen size are all in
 * the renderer's logical units, so F11 needs no new layout. A missing picture or font does not
 * stop the screen: that part is left out of the frame.
 */
#include "intro.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstdio>

#include "assets.h"
#include "audio.h"
#include "display.h"
#include "render.h"
#include "window_fit.h"

namespace {

const char* const INTRO_PICTURE = "art/intro.png";
const char* const INTRO_MUSIC = "music/Windmere -- game 1.mp3";
const char* const INTRO_PROMPT = "PRESS SPACE TO START RACING.";

}  // namespace

// Compares the two aspect ratios to find the side that limits the size; ph and sh must not be 0.
// An 800 x 400 picture on a 1000 x 800 screen (1.25 against 2) takes the full width, is 500 high
// and starts at y = 150.
SDL_Rect intro_fit_rect(int pw, int ph, int sw, int sh) {
    const double a = static_cast<double>(pw) / ph;
    if (static_cast<double>(sw) / sh < a) {
        const int h = static_cast<int>(sw / a);
        return SDL_Rect{0, (sh - h) / 2, sw, h};
    }
    const int w = static_cast<int>(sh * a);
    return SDL_Rect{(sw - w) / 2, 0, w, sh};
}

bool intro_prompt_visible(uint32_t now) { return now % 1000 < 600; }

void render_intro(SDL_Renderer* renderer, SDL_Texture* picture, int picture_w, int picture_h,
                  int screen_w, int screen_h, const Fonts& fonts, uint32_t now) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    // The black left by this clear forms the bars beside or above the picture.
    SDL_RenderClear(renderer);
    if (picture && picture_w > 0 && picture_h > 0) {
        const SDL_Rect dst = intro_fit_rect(picture_w, picture_h, screen_w, screen_h);
        SDL_RenderCopy(renderer, picture, nullptr, &dst);
    }
    if (intro_prompt_visible(now) && fonts.brush_34) {
        const double s = fonts.scale > 0 ? fonts.scale : 1.0;
        int w = 0, h = 0, tw = 0, th = 0;
        if (TTF_SizeUTF8(fonts.brush_34, INTRO_PROMPT, &w, &h) == 0) {
            // The text is measured in the font's scaled pixels and divided back to logical units:
            // 900 wide at scale 1.5 counts as 600.
            tw = static_cast<int>(std::lround(w / s));
            th = static_cast<int>(std::lround(h / s));
        }
        const int x = (screen_w - tw) / 2;
        const int y = screen_h - th - 28;
        TextCache* const tc = fonts.text_cache.get();
        // The black copy, 2 units down and right, must be drawn first to lie behind the yellow
        // text as its shadow.
        draw_ttf(renderer, tc, fonts.brush_34, s, INTRO_PROMPT, x + 2, y + 2,
                 SDL_Color{0, 0, 0, 255}, 255);
        draw_ttf(renderer, tc, fonts.brush_34, s, INTRO_PROMPT, x, y,
                 SDL_Color{255, 230, 80, 255}, 255);
    }
    present_frame(renderer);
}

bool run_intro_screen(SDL_Window* window, SDL_Renderer* renderer, Audio& audio,
                      Fonts& fonts, bool& fullscreen) {
    int sw = 0, sh = 0;
    SDL_RenderGetLogicalSize(renderer, &sw, &sh);
    // SDL reports 0 x 0 when no logical size is set, and intro_fit_rect would then divide by zero.
    if (sw < 1) sw = LOGICAL_W;
    if (sh < 1) sh = LOGICAL_H;

    int pw = 0, ph = 0;
    TexturePtr picture(load_picture_texture(renderer, INTRO_PICTURE));
    // After a failure pw and ph stay 0 and the intro runs on a black background.
    if (!picture)
        std::fprintf(stderr, "intro image: %s\n", SDL_GetError());
    else
        SDL_QueryTexture(picture.get(), nullptr, nullptr, &pw, &ph);

    audio.load_music(INTRO_MUSIC);
    audio.music_slew = MUSIC_SLEW;
    audio.music_on = true;

    bool running = true;
    bool start = false;
    while (running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                running = false;
            } else if (e.type == SDL_MOUSEBUTTONDOWN) {
                start = true;
                running = false;
            } else if (e.type == SDL_KEYDOWN) {
                const SDL_Scancode sc = e.key.keysym.scancode;
                if (sc == SDL_SCANCODE_ESCAPE) {
                    running = false;
                } else if (sc == SDL_SCANCODE_SPACE) {
                    start = true;
                    running = false;
                } else if (sc == SDL_SCANCODE_F11) {
                    fullscreen = !fullscreen;
                    set_window_fullscreen(window, fullscreen);
                }
            }
        }
        // Done before each frame, so a scale changed by F11 is in effect when the prompt is next
        // measured and drawn.
        refresh_race_fonts(fonts, renderer);
        render_intro(renderer, picture.get(), pw, ph, sw, sh, fonts, SDL_GetTicks());
    }
    // Starting keeps the music playing into the menu.
    if (!start) audio.music_on = false;
    return start;
}
