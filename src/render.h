// Drawing: the track raster and cameras, cars and skid marks, the HUD and
// race overlays, and text. Everything here is the SDL edge of the race.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "physics.h"

struct Track;

// Owning handles for SDL objects: every early return releases them.
struct SDL_Texture_Deleter {
    void operator()(SDL_Texture* t) const { if (t) SDL_DestroyTexture(t); }
};
struct SDL_Surface_Deleter {
    void operator()(SDL_Surface* s) const { if (s) SDL_FreeSurface(s); }
};
struct TTF_Font_Deleter {
    void operator()(TTF_Font* f) const { if (f) TTF_CloseFont(f); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, SDL_Texture_Deleter>;
using SurfacePtr = std::unique_ptr<SDL_Surface, SDL_Surface_Deleter>;
using FontPtr = std::unique_ptr<TTF_Font, TTF_Font_Deleter>;

// The fonts of the race screens, opened at the display scale.
struct Fonts {
    TTF_Font* montserrat_13 = nullptr;  // small HUD labels
    TTF_Font* mono_14 = nullptr;        // HUD figures, FPS, notes
    TTF_Font* mono_20 = nullptr;        // HUD, game-over line, toast fallback
    TTF_Font* mono_90 = nullptr;        // lap overlay, last lap, game over
    TTF_Font* montserrat_40 = nullptr;  // lap overlay second line, toasts
    TTF_Font* brush_34 = nullptr;       // intro prompt
    TTF_Font* montserrat_96 = nullptr;  // "WINNER!"
    double scale = 1.0;                 // renderer output height / 720

    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts();
};

struct RGB {
    uint8_t r, g, b;
};

// Render globals (main thread only).
extern int PIXELS_PER_CELL;  // raster cell side in pixels, at least 1
extern int ZOOM_LEVEL;       // zoom in quarter octaves
extern bool smooth_camera;   // damped-spring camera instead of snapping
extern bool fancy_ghost;     // outlined ghost sprite instead of the car sprite

struct SkidPoint {
    double x = 0, y = 0;  // car centre, cells
    double angle = 0;     // car heading, radians
    uint32_t t_ms = 0;    // tick time the point was laid
};

constexpr size_t SKID_MAX_POINTS = 4096;
constexpr uint32_t SKID_LIFE_MS = 4000;

// One player's render-side state.
struct PlayerView {
    SDL_Color body_color{0, 0, 0, 255};
    SDL_Color stripe_color{0, 0, 0, 255};
    TexturePtr car_tex;
    TexturePtr ghost_tex;
    SDL_Rect rect{0, 0, 0, 0};  // viewport; width 0 = no viewport in this screen mode
    std::deque<SkidPoint> skids;  // oldest first
    double skid_last_x = 0, skid_last_y = 0;  // where the trail was last sampled, cells
    double skid_dist = 0;                     // distance since the last mark, cells
    uint32_t skid_last_ms = 0;
    bool skidding = false;
    double cam_x = 0, cam_y = 0;    // camera centre, cells
    double cam_vx = 0, cam_vy = 0;  // camera velocity, cells per second
    bool cam_valid = false;
    int laps_done = 0;
    uint8_t car_alpha = 255;
    uint32_t finish_ms = 0;         // tick time of the finish; 0 while racing
    int best_lap_ms = 0;            // 0 = none
    uint32_t last_lap_flash_ms = 0; // start of the last lap; 0 = none
    uint32_t overlay_until_ms = 0;
    uint32_t overlay_lap_ms = 0;
    bool overlay_is_best = false;
    int overlay_record = 0;         // 0 nothing, 1 personal best, 2 lap record
};

// Lays skid-trail points while the car drifts; drops points older than 4 s.
void update_skid_trail(PlayerView& view, const CarState& car, uint32_t now_ms);

// Track raster and camera.
int pixels_per_cell_for(const Track& track, SDL_Renderer* renderer);
TexturePtr render_build_track_texture(SDL_Renderer* renderer, const Track& track, int* out_w,
                                      int* out_h);
double zoom_factor();
void update_camera(PlayerView& view, const CarState& car, const Track& track, double dt,
                   double view_w, double view_h);

// Cars, skid marks and the viewport.
TexturePtr car_texture_from_surface(SDL_Renderer* renderer, SDL_Surface* surface);
TexturePtr load_car_texture(SDL_Renderer* renderer, const char* path);
void draw_car_at(SDL_Renderer* renderer, float sx, float sy, double angle, SDL_Texture* tex,
                 SDL_Color body, SDL_Color stripe, uint8_t alpha);
// Opacity of a skid mark of this age: 230 fading linearly to 0 at 4000 ms.
uint8_t skid_alpha(uint32_t age_ms);
void draw_skids(SDL_Renderer* renderer, const PlayerView& owner, int scroll_x, int scroll_y,
                uint32_t now_ms, const SDL_Rect& clip);
void render_viewport(SDL_Renderer* renderer, SDL_Texture* picture, int picture_w, int picture_h,
                     const Track& track, const PlayerView& view, const CarState& car,
                     const PlayerView& other_view, const CarState& other_car,
                     const CarState* ghost);

// HUD and race overlays.
void render_hud(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                const CarState& car, int race_laps, uint32_t lap_ms, uint32_t total_ms,
                const Fonts& fonts, bool ghost_on);
// Opacity of the lap-time overlay: 220, fading out over its last 350 ms.
uint8_t lap_overlay_alpha(uint32_t until_ms, uint32_t now_ms);
void render_lap_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                        const Fonts& fonts, uint32_t now_ms);
// "Last Lap" blinks twice after the last lap begins: 0-319 ms and 420-739 ms.
bool last_lap_flash_visible(uint32_t flash_ms, uint32_t now_ms);
void render_last_lap_flash(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                           const Fonts& fonts, uint32_t now_ms);
void render_winner_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                           uint8_t alpha);
void render_divider(SDL_Renderer* renderer, int w, int h);
void render_game_over(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade);

// Text drawing.
void draw_ttf(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
              int y, SDL_Color color, uint8_t alpha);
void draw_embossed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
                   int y, RGB face, RGB light, RGB dark, uint8_t alpha);

// A time as the HUD and overlays show it: "59.99" below a minute, "1:00.00"
// from there on; rounded to hundredths. Writes into out (at least 16 bytes).
void format_time_text(uint32_t ms, char* out, size_t size);
// The running lap clock: always seconds and hundredths ("75.32").
void format_lap_running(uint32_t ms, char* out, size_t size);
// The HUD's lap counter: "LAP 2" in practice (race_laps 0), "LAP 2/3" in a race.
void format_lap_counter(int laps_done, int race_laps, char* out, size_t size);
// The size of a text in logical pixels: the measured size divided by the
// display scale and rounded (unscaled when the scale is not positive).
// False when the font is missing or the measurement fails.
bool logical_text_size(TTF_Font* font, double scale, const char* text, int* w, int* h);
