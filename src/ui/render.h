// Drawing: the track raster and cameras, cars and skid marks, the HUD and
// race overlays, and text. Everything here is the SDL edge of the race.
#pragma once

#include <SDL.h>

#include <functional>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "handles.h"
#include "physics.h"
#include "player_view.h"

struct Track;
struct CacheAxis;
class ViewCache;

// The owning handle for a font, beside the texture and surface handles.
struct TTF_Font_Deleter {
    void operator()(TTF_Font* f) const { if (f) TTF_CloseFont(f); }
};
using FontPtr = std::unique_ptr<TTF_Font, TTF_Font_Deleter>;

// Text textures kept from frame to frame. A race draws the same few
// strings every frame; making and destroying a texture per string and frame
// costs the renderer an upload each and, with Mesa's llvmpipe, a flush of
// the frame drawn so far for every texture destroyed while in use. Entries
// not drawn for a few frames are dropped. It belongs to one renderer and
// must go before it.
class TextCache {
public:
    struct Entry {
        TexturePtr tex;   // plain text, or the mask of an embossed title
        TexturePtr face;  // the bevelled face of an embossed title
        TexturePtr comp;  // an embossed title composed whole, for zoomed drawing
        int comp_pad = 0; // its margin left of and above the face, pixels
        int w = 0, h = 0; // surface size, pixels
        uint64_t used = 0;
    };
    TextCache() = default;
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // The entry for a key, or null; marks it used in this frame.
    Entry* find(const std::string& key);
    Entry& insert(const std::string& key, Entry e);
    // An entry made ahead and kept until the cache is cleared (a new
    // display scale), however long it goes undrawn.
    void pin(const std::string& key, Entry e);
    bool pinned(const std::string& key) const { return pinned_.count(key) != 0; }
    // Called once per presented frame: drops what was not drawn lately.
    void end_frame();
    void clear() {
        entries_.clear();
        pinned_.clear();
        zoomed = Zoomed{};
    }
    size_t size() const { return entries_.size(); }
    uint64_t frame() const { return frame_; }

    // A composed title zoomed on SDL's software renderer, for the rest of
    // the frame: the second viewport's countdown copies it as it is (see
    // draw_embossed_zoomed). A render target as large as the largest zoom
    // drawn yet.
    struct Zoomed {
        TexturePtr tex;
        int tex_w = 0, tex_h = 0;
        SDL_Texture* of = nullptr;  // the composite it holds, zoomed to w x h
        int w = 0, h = 0;
        uint64_t frame = 0;  // the frame it was made in; 0 none
    };
    Zoomed zoomed;

private:
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, Entry> pinned_;
    uint64_t frame_ = 1;
};

// The fonts of the race screens, opened at the display scale.
struct Fonts {
    TTF_Font* montserrat_13 = nullptr;  // small HUD labels
    TTF_Font* mono_14 = nullptr;        // HUD figures, FPS, notes
    TTF_Font* mono_20 = nullptr;        // HUD, game-over line, toast fallback
    TTF_Font* mono_90 = nullptr;        // lap overlay, last lap, game over
    TTF_Font* montserrat_40 = nullptr;  // lap overlay second line, toasts
    TTF_Font* brush_34 = nullptr;       // intro prompt
    TTF_Font* montserrat_96 = nullptr;  // "WINNER!"
    TTF_Font* montserrat_200 = nullptr; // the start countdown's "3", "2", "1", "GO!"
    double scale = 1.0;                 // renderer output height / 720
    // Text textures of the renderer these fonts draw on; none (every text
    // made afresh) unless the owner of the renderer sets one up.
    std::unique_ptr<TextCache> text_cache;

    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts();
};

// Opens the race fonts for display scale `scale`, each at max(6, round(scale
// x its nominal size)), in the order of the fields. On the first font that
// cannot be opened: false, *failed names its file, and `fonts` is as it was.
bool open_race_fonts(Fonts& fonts, double scale, const char** failed);
// The display scale of a renderer's output: its height / 720; 0 when it has
// no height (a minimised window).
double output_scale(SDL_Renderer* renderer);
// Opens the race fonts again when the output no longer has the scale they
// were opened at (F11, a resized window), so that text keeps as many pixels
// as the display offers. True when they changed; if they cannot be opened
// the old ones stay.
bool refresh_race_fonts(Fonts& fonts, SDL_Renderer* renderer);

// Every screen draws in logical pixels of this size; SDL scales it to the
// window.
constexpr int LOGICAL_W = 1280;
constexpr int LOGICAL_H = 720;

struct RGB {
    uint8_t r, g, b;
};

// What the screen keeps of one player beside the race's PlayerView: the
// car's colours and sprites and where its viewport is.
// A car sprite turned to a heading at the size it is drawn on the output,
// kept for the next draw at the same heading and size: SDL's software
// renderer would scale and turn the sprite anew for every copy, the shadow
// and the car, in each viewport.
struct TurnedSprite {
    SDL_Texture* sprite = nullptr;
    int w = 0, h = 0;  // the sprite's drawn size, output pixels
    double deg = 0;
    int side = 0;      // the square texture's side, output pixels
    TexturePtr tex;     // for renderers that cannot take the pixels straight
    bool tex_current = false;  // tex holds the pixels (filled when first needed)
    SurfacePtr pixels;  // the turned sprite (ARGB8888), blended straight into the window
    uint64_t used = 0;
};
struct SpriteTurns {
    TurnedSprite slots[4];  // a car, the other car and a ghost at one or two zooms
    uint64_t clock = 0;
    // The sprites' own pixels (ARGB8888), read back once, turned from.
    struct Source {
        SDL_Texture* sprite = nullptr;
        SurfacePtr pixels;
    };
    Source sources[3];
    int next_source = 0;
};

struct PlayerLook {
    SDL_Color body_color{0, 0, 0, 255};
    SDL_Color stripe_color{0, 0, 0, 255};
    TexturePtr car_tex;
    TexturePtr ghost_tex;       // the alternative ghost sprite (F7)
    TexturePtr ghost_pale_tex;  // the standard ghost sprite: the car turned pale
    SDL_Rect rect{0, 0, 0, 0};  // viewport; width 0 = no viewport in this screen mode
    // This player's sprites turned (a cache: emptied when the sprites change).
    mutable SpriteTurns turns;
};

// Render globals (main thread only); PIXELS_PER_CELL is in player_view.h.
extern int ZOOM_LEVEL;       // zoom in quarter octaves
extern bool smooth_camera;   // damped-spring camera instead of snapping
extern bool fancy_ghost;     // outlined ghost sprite instead of the car sprite

// Track raster and camera.
int pixels_per_cell_for(const Track& track, SDL_Renderer* renderer);
// The same for textures of at most max_w x max_h pixels.
int pixels_per_cell_within(const Track& track, int max_w, int max_h);
// The renderer's largest texture (4096 x 4096 when it does not say).
void max_texture_size(SDL_Renderer* renderer, int* max_w, int* max_h);
TexturePtr render_build_track_texture(SDL_Renderer* renderer, const Track& track, int* out_w,
                                      int* out_h);
// The raster's pixels at ppc pixels per cell (ARGB8888), made without a
// renderer so a worker thread can make them; null when too large.
SurfacePtr build_track_raster(const Track& track, int ppc);
// Only the pixel rows [y0, y1) of that raster, pixel for pixel the same.
SurfacePtr build_track_raster_rows(const Track& track, int ppc, int y0, int y1);
// The raster's texture, opaque and filtered; null when it cannot be made.
TexturePtr track_texture_from_raster(SDL_Renderer* renderer, SDL_Surface* raster);
// The raster's texture made straight from the track, a band of rows at a
// time; null (logged as "CreateTexture ... failed") when it cannot be made.
TexturePtr track_texture_from_track(SDL_Renderer* renderer, const Track& track, int ppc);
double zoom_factor();
void update_camera(PlayerView& view, const CarState& car, const Track& track, double dt,
                   double view_w, double view_h);

// Alpha-aware area-average reduction into a new 32-bit RGBA surface, for
// the car sprites, the menu's thumbnails, cursor and start button.
SurfacePtr downscale_box(SDL_Surface* src, int w, int h);
// The same reduction of a src_w x src_h picture whose rows come from `band`
// as RGBA32: band(first, n, &pitch) gives rows first .. first + n - 1, asked
// for from the top down (first never decreases; consecutive bands may
// share a row); null from it ends the reduction with no result.
using RowBand = std::function<const uint8_t*(int first, int n, int* pitch)>;
SurfacePtr downscale_rows(int src_w, int src_h, const RowBand& band, int w, int h);

// Cars, skid marks and the viewport.
TexturePtr car_texture_from_surface(SDL_Renderer* renderer, SDL_Surface* surface);
TexturePtr load_car_texture(SDL_Renderer* renderer, const char* path);
// zoom: the zoom factor of the viewport it is drawn in.
// turns: where turned sprites are kept between draws (null: none kept).
void draw_car_at(SDL_Renderer* renderer, float sx, float sy, double angle, SDL_Texture* tex,
                 SDL_Color body, SDL_Color stripe, uint8_t alpha, double zoom = zoom_factor(),
                 SpriteTurns* turns = nullptr);
// Opacity of a skid mark of this age: 230 fading linearly to 0 at 4000 ms.
uint8_t skid_alpha(uint32_t age_ms);
// Draws owner's trail in a viewport at zoom factor `zoom`.
void draw_skids(SDL_Renderer* renderer, const PlayerView& owner, int scroll_x, int scroll_y,
                uint32_t now_ms, const SDL_Rect& clip, double zoom);
// Where world point (x, y) lies on screen in the viewport render_viewport
// draws for `view` and `look` following `car`.
void viewport_screen_point(const Track& track, const PlayerView& view, const PlayerLook& look,
                           const CarState& car, double x, double y, float* sx, float* sy);
// The world picture's part that the viewport shows, in output pixels (for
// its cache, view_cache.h).
void viewport_picture_axes(SDL_Renderer* renderer, const Track& track, const PlayerView& view,
                           const PlayerLook& look, const CarState& car, CacheAxis* x,
                           CacheAxis* y);
// With a cache, the picture is the overview of the cache's source and the
// view is drawn through the cache.
void render_viewport(SDL_Renderer* renderer, SDL_Texture* picture, int picture_w, int picture_h,
                     const Track& track, const PlayerView& view, const PlayerLook& look,
                     const CarState& car, const PlayerView& other_view,
                     const PlayerLook& other_look, const CarState& other_car,
                     const CarState* ghost, ViewCache* cache = nullptr);

// HUD and race overlays.
void render_hud(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                const PlayerLook& look, const CarState& car, int race_laps, uint32_t lap_ms, uint32_t total_ms,
                const Fonts& fonts, bool ghost_on, int place = 0);
// place 1 or 2 adds "1st" or "2nd" right of the lap counter (0: nothing).
// Opacity of the lap-time overlay: 220, fading out over its last 350 ms.
uint8_t lap_overlay_alpha(uint32_t until_ms, uint32_t now_ms);
void render_lap_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                        const Fonts& fonts, uint32_t now_ms);
// "Last Lap" blinks twice after the last lap begins: 0-319 ms and 420-739 ms.
bool last_lap_flash_visible(uint32_t flash_ms, uint32_t now_ms);
void render_last_lap_flash(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                           const Fonts& fonts, uint32_t now_ms);
// "WINNER!" over the winner's viewport; a dead heat shows "DEAD HEAT!" over both.
void render_winner_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                           uint8_t alpha, const char* text = "WINNER!");
void render_divider(SDL_Renderer* renderer, int w, int h);
// With a card, the dimmed screen gets an opaque panel there, fading in with
// the title, so the race (and the split screen's divider) does not show
// through the title and the results (see results_card).
void render_game_over(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade,
                      const SDL_Rect* card = nullptr);

// The start countdown as a viewport shows it, in step with the beeps: "3",
// "2", "1" and then "GO!", one second each from the countdown's start, each
// shrinking from zoom 1 and fading out over its second. False from 4 s on.
struct CountdownLook {
    const char* text = nullptr;
    float zoom = 1;      // of the countdown font's size
    uint8_t alpha = 255;
};
bool countdown_look(uint32_t elapsed_ms, CountdownLook* out);
// The countdown's texts in order, its font (the largest race font there is)
// and each text's colours: the digits white, "GO!" green.
extern const char* const COUNTDOWN_TEXTS[4];
TTF_Font* countdown_font(const Fonts& fonts);
void countdown_colors(const char* text, RGB* face, RGB* light, RGB* dark);
// Draws the countdown centred in viewport r, elapsed_ms after its start.
void render_countdown(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                      uint32_t elapsed_ms);
// "WRONG WAY" in the lower part of viewport r.
void render_wrong_way(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts);
// The paused race: the w x h screen dimmed, "PAUSED" and the keys that go on.
void render_paused(SDL_Renderer* renderer, int w, int h, const Fonts& fonts);

// One player's line of the results table under "GAME OVER".
struct ResultRow {
    std::string name;            // as shown: the player's name, or the car's colour
    SDL_Color color{0, 0, 0, 255};  // the player's marker
    int place = 0;               // 1 or 2; 0 = out of time
    std::vector<uint32_t> laps;  // the completed laps, ms
    uint32_t total_ms = 0;       // the race clock at the finish (or where it stopped)
};
// Laps per line of the table: a longer race continues on further lines.
constexpr int RESULT_LAPS_PER_LINE = 10;
// The results of both players under the "GAME OVER" title and its prompt,
// fading in with it; the best lap of each player is marked. Fits the
// w x h screen for races of up to 10 laps (longer ones show their latest
// laps when the lines would run off the screen).
// The rows follow the places: the winner first, a player out of time last,
// red first when the places are the same.
void render_results(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade,
                    const ResultRow& red, const ResultRow& blue);
// The panel behind the game-over title, its prompt and the results table.
SDL_Rect results_card(int w, int h, const Fonts& fonts, const ResultRow& red,
                      const ResultRow& blue);

// Text drawing.
void draw_ttf(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
              int y, SDL_Color color, uint8_t alpha);
void draw_embossed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
                   int y, RGB face, RGB light, RGB dark, uint8_t alpha);
// draw_embossed at zoom times its size, outline and shadow included; a
// zoom other than 1 is filtered smoothly.
void draw_embossed_zoomed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text,
                          int x, int y, float zoom, RGB face, RGB light, RGB dark, uint8_t alpha);
// The texture of a text in the cache (made on first use), valid until the
// cache's next end_frame, with its size in pixels; null without a cache.
SDL_Texture* cached_text(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font,
                         const char* text, SDL_Color color, int* w, int* h);
// The same, with the text's textures kept in cache (made afresh when it is null).
void draw_ttf(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
              const char* text, int x, int y, SDL_Color color, uint8_t alpha);
void draw_embossed(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                   const char* text, int x, int y, RGB face, RGB light, RGB dark, uint8_t alpha);
void draw_embossed_zoomed(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                          const char* text, int x, int y, float zoom, RGB face, RGB light,
                          RGB dark, uint8_t alpha);

// An embossed title composed into one picture (shadow, outline and face as
// draw_embossed lays them), made without a renderer so a worker thread can
// make it with a font of its own; `pad` gets the margin left of and above
// the face, in pixels. Null when the text cannot be rendered.
SurfacePtr compose_embossed(TTF_Font* font, double scale, const char* text, RGB face, RGB light,
                            RGB dark, int* pad);
// The cache key of an embossed title drawn with `font` at `scale`.
std::string embossed_key(TTF_Font* font, double scale, const char* text, RGB face, RGB light,
                         RGB dark);
// Keeps a composed title in the cache for draw_embossed_zoomed to find.
void pin_embossed(TextCache& cache, SDL_Renderer* renderer, TTF_Font* font, double scale,
                  const char* text, RGB face, RGB light, RGB dark, SurfacePtr comp, int pad);
// A fresh copy of one of the fonts' race fonts, opened as open_race_fonts
// opened it (for another thread to render with); null for any other font.
TTF_Font* reopen_race_font(const Fonts& fonts, TTF_Font* which);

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
