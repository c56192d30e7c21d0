// Ghost car sprites: the car picture turned light grey with a band of the
// player's ghost colour inside its outline, and the -test-ghost tuning screen.
#pragma once

#include <SDL.h>

#include "render.h"

constexpr SDL_Color GHOST_OUTLINE_RED{118, 0, 3, 255};
constexpr SDL_Color GHOST_OUTLINE_BLUE{2, 25, 152, 255};

// Outline width of the in-race ghost sprites, in pixels of the source picture
// (before the sprite is downscaled).
constexpr int GHOST_OUTLINE_K = 35;

// A new RGBA32 surface owned by the caller: every pixel with alpha turned grey,
// and those closer than K pixels to the outside painted in the outline colour.
// The input is not changed. Null for a null picture or a failed conversion.
SDL_Surface* ghost_transform(SDL_Surface* picture, int K, SDL_Color outline);

// What marks a ghost in a race in both sprite styles, so that it is never
// taken for a car: a light rim along the inside of its outline (GHOST_RIM_K
// pixels of the source picture, about two screen pixels in the chase camera).
constexpr SDL_Color GHOST_RIM{245, 250, 255, 255};
constexpr int GHOST_RIM_K = 12;
// The standard ghost's body: the car's colours mixed this share of the way
// to GHOST_PALE, so it reads as a pale copy of the player's car.
constexpr SDL_Color GHOST_PALE{236, 242, 252, 255};
constexpr double GHOST_PALE_MIX = 0.6;

// Paints the rim into a 32-bit RGBA surface in place: every pixel with alpha
// closer than K pixels to the outside gets GHOST_RIM, keeping its alpha.
void ghost_add_rim(SDL_Surface* rgba, int K);
// A new RGBA32 surface owned by the caller: the picture turned pale, with
// the rim. Null for a null picture or a failed conversion.
SDL_Surface* ghost_pale_transform(SDL_Surface* picture, int rim_K);

// Loads the picture, makes the ghost sprite with K = 35 and the rim, and
// downscales it like a car sprite. Empty when any step fails.
TexturePtr ghost_make_texture(SDL_Renderer* renderer, const char* path, SDL_Color outline);
// The standard ghost sprite: the pale car with the rim, downscaled like a
// car sprite. Empty when any step fails.
TexturePtr ghost_make_pale_texture(SDL_Renderer* renderer, const char* path);

// A black silhouette: opaque where the picture's alpha exceeds the threshold,
// transparent elsewhere. Empty for a null picture or a failed conversion.
TexturePtr make_silhouette_texture(SDL_Renderer* renderer, SDL_Surface* picture, int threshold);

// Draws the texture as large as fits in the box, aspect kept, centred.
void draw_fitted(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& box);

// The live settings of the tuning screen.
struct GhostTuning {
    int K = GHOST_OUTLINE_K;  // outline width, pixels, in [0, 200]
    int threshold = 0;        // silhouette alpha threshold, in [0, 255]
    bool silhouettes = false; // showing silhouettes instead of ghost previews
};

enum class GhostTuningChange { none, mode, threshold, outline };

// Applies one key of the tuning screen (A, Up, Down, Left, Right); reports
// what changed so that only that is rebuilt. A key that would push a value
// past its range changes nothing.
GhostTuningChange ghost_tuning_key(GhostTuning& t, SDL_Keycode key);

// The tuning screen: runs until Escape (returns 1) or the window is closed
// (returns 0).
int run_test_ghost(SDL_Window* window, SDL_Renderer* renderer);
