// The intro screen: the title picture with a blinking start prompt while
// the menu music begins.
#pragma once

#include <SDL.h>

#include <cstdint>

class Audio;
struct Fonts;

// Where a picture of pw x ph lands when it is fitted into sw x sh with its
// aspect ratio kept and centred: letterboxed or pillarboxed.
SDL_Rect intro_fit_rect(int pw, int ph, int sw, int sh);
// The prompt blinks: shown for the first 600 ms of every second.
bool intro_prompt_visible(uint32_t now);

// Runs until the player starts (Space or a mouse click: true) or quits
// (Escape or closing the window: false). F11 toggles `fullscreen`.
// The fonts are opened again when F11 changes the display scale.
bool run_intro_screen(SDL_Window* window, SDL_Renderer* renderer, Audio& audio, Fonts& fonts,
                      bool& fullscreen);
// Draws and presents one frame of the intro.
void render_intro(SDL_Renderer* renderer, SDL_Texture* picture, int picture_w, int picture_h,
                  int screen_w, int screen_h, const Fonts& fonts, uint32_t now);
