// The key-bindings help screen: an annotated drawing of a full keyboard,
// rendered once per output size into a cached texture.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

// The static overlay, owned by the caller and passed every frame.
struct KeyboardTex {
    // The whole screen as a frame shows it at full opacity: the background
    // with the keyboard picture drawn over it, opaque, so that a frame
    // copies it instead of drawing the background's rows and blending the
    // keyboard onto them (24 ms a frame at 2560 x 1440).
    TexturePtr screen;
    // The keyboard picture (RGBA8888 render target, transparent where
    // nothing is drawn), kept only where the screen could not be made.
    TexturePtr tex;
    int w = 0, h = 0;  // output size they were made for, pixels
    // The two for another output size, being made a stage a frame.
    TexturePtr next_tex, next_screen;
    int next_w = 0, next_h = 0, next_stage = 0;
};

// One key of the drawing, in key units (one unit = a letter key's width).
struct KbKey {
    float x, y, w, h;
    const char* label;  // "" for the space bar; "<UP>" etc. for arrow symbols
};

constexpr int KB_KEY_COUNT = 104;
extern const KbKey KB_KEYS[KB_KEY_COUNT];

struct Anno {
    const char* key;   // label of the annotated key
    const char* text;  // lines separated by '\n'
    int kind;          // 0 player control, 1 major function, 2 minor function
    int player;        // 1 red, 2 blue, 0 none
    float x_off;       // leader start on the key, key widths from its centre
    float min_x, max_x;  // the first key with the label whose x lies in this range
    int side;          // label quadrant: 0 up-left, 1 up-right, 2 down-left, 3 down-right
    float dist;        // leader length, key units
    int align;         // text at the label point: 0 right, 1 left, 2 above, 3 below
    int span = 1;      // keys tinted from the annotated one on, in table order (a row of keys)
};

extern const Anno ANNOS_RED[4];
extern const Anno ANNOS_BLUE[4];
extern const Anno ANNOS_BLUE_ALT[4];
extern const Anno ANNOS_MAJOR[9];
extern const Anno ANNOS_MINOR[9];

// The background gradient's ends and the colours of the texts: each
// player's, the major and minor functions', the captions' and the
// paragraph's. Every text reads at a contrast of at least 4.5:1 against
// the gradient.
constexpr SDL_Color HELP_BG_TOP{6, 10, 32, 255};
constexpr SDL_Color HELP_BG_BOTTOM{24, 44, 96, 255};
constexpr SDL_Color HELP_RED{245, 110, 100, 255};
constexpr SDL_Color HELP_BLUE{125, 150, 255, 255};
constexpr SDL_Color HELP_MAJOR{235, 240, 255, 255};
constexpr SDL_Color HELP_MINOR{150, 160, 190, 255};
constexpr SDL_Color HELP_CAPTION{205, 220, 248, 255};
constexpr SDL_Color HELP_PARAGRAPH{210, 210, 230, 255};

// One annotation as an output of ow x oh pixels shows it.
struct AnnoPlace {
    const Anno* anno = nullptr;
    SDL_Color colour{};           // of the text, the leader and the key's tint
    uint8_t tint_alpha = 0;
    SDL_Point from{}, to{};       // the leader: from the label to near the key's centre
    std::vector<SDL_Rect> lines;  // each line of the text (none without a font)
    std::vector<std::string> texts;
};

// Every annotation of the screen, in drawing order, the texts measured in
// `font` (may be null: then there are no text lines).
std::vector<AnnoPlace> help_anno_places(int ow, int oh, TTF_Font* font);

// Index into KB_KEYS of the key an annotation points at, -1 when none.
int find_anno_key(const Anno& a);

// Keyboard rectangle in pixels for an output of ow x oh.
SDL_Rect help_keyboard_rect(int ow, int oh);

void fill_rrect(SDL_Renderer* renderer, const SDL_Rect& r, int radius, SDL_Color color);
void fill_triangle(SDL_Renderer* renderer, SDL_Point a, SDL_Point b, SDL_Point c);
void draw_player_label(SDL_Renderer* renderer, TTF_Font* font, int x, int y, const char* text,
                       SDL_Color color, bool right_align);
// The keys [first, last) of KB_KEYS (all of them by default).
void draw_keyboard(SDL_Renderer* renderer, const SDL_Rect& r, int first = 0, int last = KB_KEY_COUNT);

// Makes the next stage of the screen for the renderer's output size, when
// it is not made yet: the menu calls it in the frames that fade it out
// into the help screen, so that the help's first frame makes little or
// nothing (at 2560 x 1440 all of it took 60-85 ms, a stage at most some
// 12).
void prepare_help_screen(SDL_Renderer* renderer, KeyboardTex& cache);

// Whether the screen (or, where it could not be made, the keyboard
// picture) is made for the renderer's output size.
bool help_screen_ready(SDL_Renderer* renderer, const KeyboardTex& cache);

// Draws and presents one frame; opacity below 1 darkens it towards black.
void render_help_screen(SDL_Renderer* renderer, int lw, int lh, KeyboardTex& cache,
                        float opacity);
