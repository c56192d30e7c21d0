// The menu screen: game mode, lap count, player names and track choice, the
// start sequence, and the key-bindings help overlay. The event handling and
// the layout geometry work on the plain `Menu` struct, so both can be driven
// without a window; `run_menu_screen` wires them to SDL's event loop.
// Source files: menu.cpp (state, events, animation, start-up and the loop),
// menu_draw.cpp (layout and drawing), menu_thumbs.cpp (track thumbnails and
// their cache), menu_names.cpp (the names file).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ai.h"
#include "help.h"
#include "render.h"
#include "turned_copy.h"
#include "util.h"

class Audio;

// A piece of text rendered once into a texture.
struct MenuLabel {
    TexturePtr tex;  // empty when the font was missing or rendering failed
    int w = 0, h = 0;  // logical units: surface pixels / UI scale, rounded
};

// Renders `text` white in `font`; an empty label when anything is missing.
MenuLabel make_label(SDL_Renderer* renderer, TTF_Font* font, const char* text, double scale);

// One editable name.
struct NameField {
    std::string text;  // UTF-8
    int cursor = 0;    // caret, byte offset on a character boundary
    TexturePtr tex;    // `text` in white; empty for an empty name
    int tex_w = 0, tex_h = 0;  // physical pixels; tex_h is the font height for an empty name
    int cursor_x = 0;  // pixel width of the text before the caret
};

struct PlayerNames {
    MenuLabel red_label;   // "red:"
    MenuLabel blue_label;  // "blue:"
    NameField fields[2];   // 0 red (first player), 1 blue
    int focus = -1;        // -1 none, 0 red, 1 blue
    uint32_t caret_ticks = 0;  // blink phase origin, reset on focus changes and edits
};

// Who drives the blue car: a player at the keyboard, or the computer at a
// level; a race against the computer runs with the rules of -ai (bumping,
// no records or ghosts saved) with the player in the red car.
struct BlueDriver {
    bool computer = false;
    AiLevel level = AiLevel::easy;  // when computer
};
// The menu's cycle: human, computer easy, computer medium, computer hard.
BlueDriver next_blue_driver(BlueDriver d);
// "human", "computer easy", "computer medium" or "computer hard".
std::string blue_driver_text(BlueDriver d);
// The driver such a text names; false and out unchanged for anything else.
bool blue_driver_from_text(const std::string& text, BlueDriver* out);
// The choice kept in "blue_driver.txt" beside the names file; human when
// the file is missing or holds anything else.
BlueDriver read_blue_driver();
// False when the file could not be written (the menu does not report it).
bool write_blue_driver(BlueDriver d);

constexpr int LAP_COUNTS[3] = {3, 5, 10};

struct GameMode {
    MenuLabel practice;  // "Practice"
    MenuLabel race;      // "Race"
    MenuLabel arrow;     // "»" in front of the chosen mode
    int mode = 0;        // 0 practice, 1 race
    MenuLabel laps_label;  // "—   laps:"
    MenuLabel lap_labels[3];
    int lap_index = 0;   // index into LAP_COUNTS; the entry 3 when the menu opens
};

// Re-renders the name texture and the caret offset after an edit.
void refresh_field(NameField& field, TTF_Font* font, SDL_Renderer* renderer);

// Number of UTF-8 code points in `s` (bytes of the form 10xxxxxx are not counted).
int utf8_length(const std::string& s);

// A track picture reduced to the thumbnail height, with its labels. Moved, never copied.
struct TrackThumb {
    TexturePtr tex;
    int w = 0, h = 0;  // on-screen size, logical units
    int slot = 0;      // 1..9
    MenuLabel name_label;
    MenuLabel player_label;  // holder of the slot's best lap, or empty
    MenuLabel time_label;    // that lap, "%.2f" seconds, or empty
};

// Picture path per slot digit (index 0 always empty): the picture of each
// slot's track file (discover_tracks, track_picture_file), empty for none.
std::array<std::string, 10> discover_track_pngs();
// Makes the thumbnail texture through the ".cache/thumbs" disk cache.
bool load_track_thumb(SDL_Renderer* renderer, const std::string& png_path, int height,
                      double scale, TexturePtr& tex, int& out_w, int& out_h);
// downscale_box (render.h) reduces the pictures.

// Thumbnails made in the background. Decoding and reducing a track picture
// of millions of pixels takes a good part of a second; a worker thread does
// it (and writes the disk cache) while the screens go on drawing, and the
// menu turns each finished picture into a texture on its own thread.
//
// The reduced picture of png_path at this height, when the disk cache holds
// a valid one (no decoding of the picture itself); null otherwise.
SurfacePtr cached_track_thumb(const std::string& png_path, int height);
// Asks the worker for the reduced picture of png_path at this height; with
// keep, it is held for thumb_result, else only written to the disk cache
// (preparing the menu ahead).
void thumb_request(const std::string& png_path, int height, bool keep);
// A kept result: true once the worker is done with it, with the picture in
// out (null when the picture could not be read or reduced, SDL's error text
// in why). False while it is still on its way.
bool thumb_result(const std::string& png_path, int height, SurfacePtr& out, std::string& why);
// Prepares the thumbnails of every track picture at the menu height for
// this UI scale, in the background, so that the menu finds them cached.
void prepare_track_thumbs(double scale);
// Loads the menu's title picture and makes its sparkle on a worker, so the
// first visit only makes their textures (loading them took 20 ms of the
// frame that opened the menu).
void prepare_menu_art();
// The height in pixels of the thumbnails at a UI scale.
int thumb_height(double scale);

// ---- Drawing-side objects ----

struct StartButton {
    TexturePtr tex;
    double aspect = 1.0;         // picture width / height
    uint32_t pressed_ticks = 0;  // start sequence began, 0 before
    uint32_t appear_ticks = 0;   // first frame with a track selected, 0 before
    float hover = 0;             // 0..1
    uint32_t last_ticks = 0;     // previous frame, 0 before the first
};

struct MenuCursor {
    TexturePtr tex;
    SDL_Rect src{0, 0, 0, 0};
    float pos_x = 0, pos_y = 0;  // hot spot (top-left), logical units
    uint32_t moved_ticks = 0;
    bool moved = false;
};

struct Sparkle {
    int x = 0, y = 0;       // title-picture pixels
    uint32_t born = 0;      // ticks
    uint32_t life = 3000;   // ms
    float size = 0;         // logical units
};

struct SparkleFx {
    std::vector<SDL_Point> edge_points;
    std::vector<Sparkle> particles;  // oldest first
    TexturePtr tex;                  // the star, additive blending
    uint32_t next_spawn = 0;
    uint32_t start_ticks = 0;        // menu opened; times the title intro
};

// ---- Layout (shared by drawing and mouse hit tests) ----

// The largest 16:9 rectangle centred in the logical screen.
SDL_Rect content_rect(int lw, int lh);
// Laps caption rectangle; fills the three lap numbers' rectangles.
SDL_Rect laps_row(const GameMode& gm, const SDL_Rect& content, SDL_Rect out[3]);
// Appends one rectangle per thumbnail (then one for `extra`, when given).
void track_row_layout(const std::vector<TrackThumb>& thumbs, const SDL_Rect& content,
                      std::vector<SDL_Rect>& out, const TrackThumb* extra = nullptr);
// The thumbnail rectangles as drawn, animations included. `extra_rect` gets
// the extra track's rectangle (w 0 when it is not drawn).
void animated_track_rects(const std::vector<TrackThumb>& thumbs, const TrackThumb* extra,
                          float appear, float slide, const SDL_Rect* saved, int saved_count,
                          const SDL_Rect& content, std::vector<SDL_Rect>& out,
                          SDL_Rect* extra_rect, bool* extra_involved);

struct ModeColumn {
    int gap = 4, left = 0, words_x = 0, width = 0, widest = 0;
    int practice_y = 0, race_y = 0;  // row lines
    SDL_Rect practice_row{0, 0, 0, 0}, race_row{0, 0, 0, 0};  // hit areas
};
ModeColumn mode_column(const GameMode& gm, const SDL_Rect& content);

struct NameRow {
    int field_x = 0, line_y = 0;
    SDL_Rect label{0, 0, 0, 0};  // where the "red:" / "blue:" label is drawn
    SDL_Rect click{0, 0, 0, 0};  // click area
};
NameRow name_row(const MenuLabel& label, int index, const SDL_Rect& content);

SDL_Rect start_button_rect(const StartButton& b, const SDL_Rect& content);
SDL_Rect help_button_rect(const MenuLabel& question, const SDL_Rect& content);
// True when the caret is in its visible half of the 1 s blink cycle.
bool caret_visible(uint32_t now, uint32_t caret_ticks);

std::vector<SDL_Point> build_edge_points(SDL_Surface* picture);
SurfacePtr make_sparkle_surface();
SurfacePtr make_ring_surface(int pixel_side);
// The background gradient: a 1 x 256 ramp, stretched over the output's
// height once per output size and kept as the runs of rows of one colour
// it gives, which a frame fills (a filtered stretch of every pixel of the
// screen is most of a menu frame's work on a renderer without a GPU; a
// texture of the whole stretch would be 14.7 MB at 2560 x 1440).
struct BgGradient {
    struct Band {
        int y = 0, h = 0;  // rows, physical pixels
        SDL_Color color{};
    };
    TexturePtr ramp;
    std::vector<Band> bands;  // top to bottom, covering the output
    int w = 0, h = 0;         // the output size they were made for
};
// Fills the output with the background gradient, made on first use; false
// when it could not be made (nothing is drawn then).
bool draw_bg_gradient(SDL_Renderer* renderer, BgGradient& gradient, int ow, int oh);

// ---- The menu's whole state for one visit ----

struct Menu {
    // Borrowed, may be null in tests.
    SDL_Renderer* renderer = nullptr;
    SDL_Window* window = nullptr;
    Audio* audio = nullptr;
    bool* fullscreen = nullptr;

    double scale = 1.0;    // UI scale: output height / logical height
    int lw = LOGICAL_W, lh = LOGICAL_H;
    int ow = 1280, oh = 720;

    TexturePtr header;
    int header_w = 0, header_h = 0;
    // The title picture's pixels (ARGB8888, borrowed: kept for the run),
    // which the spin-in samples on SDL's software renderer; null draws it
    // with SDL's own turned copy.
    SDL_Surface* header_pixels = nullptr;
    TurnedCopy header_turn;
    // The settled title scaled once to the size it is shown at, in output
    // pixels (from header_pixels): blended straight into the window each
    // frame, where SDL scaled and blended it pixel by pixel (over a third
    // of a menu frame at 2560 x 1440).
    SurfacePtr header_shown;
    MenuLabel h_mode, h_names, h_tracks, credits, question;
    MenuLabel hint;      // the line of menu keys above the credits
    TexturePtr ring;
    FontPtr mode_font;   // kept open for the name fields
    FontPtr thumb_font;
    GameMode game;
    PlayerNames names;
    BlueDriver blue;          // who drives the blue car
    MenuLabel blue_computer;  // "computer easy" ... shown in the blue name field
    MenuCursor cursor;
    StartButton button;
    SparkleFx sparkle;
    KeyboardTex help_cache;
    int help_held = 0;  // frames the fade into the help has waited for it

    std::vector<TrackThumb> thumbs;  // slots 1..5 that have a picture, in slot order
    // Thumbnails whose picture the worker is still reducing: slot, picture
    // and height. Their TrackThumb has its size and labels, not yet a texture.
    struct PendingThumb {
        int slot = 0;
        std::string png;
        int height = 0;
    };
    std::vector<PendingThumb> pending_thumbs;
    std::map<int, BestLap> best;
    bool best_loaded = false;
    int start_steps_done = 0;  // of the start-up made while the title spins in
    int rescale_step = -1;     // the next part made at a new scale; -1 none left
    int frames_drawn = 0;
    int selected_index = -1;  // into thumbs; -1 none or the extra track
    int selected_slot = 0;
    bool slot_has_track[10] = {};

    int extra_slot = 0;            // 6..9 shown, 0 none
    TrackThumb extra;              // slot 0 when none is loaded
    uint32_t extra_anim_start = 0; // appear or remove animation, 0 none
    uint32_t swap_start = 0;
    bool swap_on = false;
    SDL_Rect saved_rects[5] = {};
    int saved_count = 0;

    uint32_t start_ticks = 0;  // start sequence, 0 before
    bool engine_played = false;
    bool started = false;
    bool leave = false;

    int overlay = 0;           // 0 menu, 1 fading into help, 2 help, 3 fading out
    uint32_t overlay_start = 0;
    bool help_hovered = false;
    float mouse_fx = 4, mouse_fy = 4;

    // Animation values of the frame last drawn (the mouse tests use them).
    float appear = 0, extra_alpha = 1, slide = 0;

    BgGradient bg_gradient;  // made by the first frame drawn

    // Gamepads plugged in or out while the menu shows go to the race loop's
    // pads, which answer with the text to show the players (empty for none).
    std::function<std::string(const SDL_Event&)> device_events;
    MenuLabel pad_note;          // that text, shown until pad_note_until
    uint32_t pad_note_until = 0;
};

// Draws and presents one menu frame at `now`, faded towards black by `fade`
// (0..1). Advances the sparkles and the start button's hover.
void render_menu(Menu& m, uint32_t now, float fade);
// The credits footer with its travelling light band, centred at the foot of
// the content rectangle c (logical). It is copied pixel for pixel onto the
// output, strip by strip: scaled, the strips' edges would fall between
// output pixels at a window size that is no whole multiple of the logical
// screen, and columns would be doubled or dropped.
void draw_credits(SDL_Renderer* r, const MenuLabel& l, const SDL_Rect& c, int lw, int lh,
                  uint32_t now);

// A name without the blanks, tabs and line ends around it (leading: blanks
// and tabs only), as the names file reads it back.
std::string trim_name(const std::string& name);
// Names from "last_player_names.txt", or the two defaults.
void read_player_names(std::string& red, std::string& blue);
// False when the file could not be written (the menu does not report it).
bool write_player_names(const std::string& red, const std::string& blue);
// What leaving the menu does with the typed names: trims both in place and
// stores them, so the names raced, recorded and read back next time are one
// and the same ("Bob " would otherwise race as "Bob " but return as "Bob").
void leave_with_names(std::string& red, std::string& blue);
// Whether a typed character can go into a name: the records file cannot hold
// ']' or control characters.
bool name_text_allowed(const char* text);

void menu_set_names(Menu& m, const std::string& red, const std::string& blue);
void menu_handle_event(Menu& m, const SDL_Event& e, uint32_t now);
void menu_focus_field(Menu& m, int index, uint32_t now);
// The next choice of who drives blue (the C key, a click on "blue:").
void menu_cycle_blue(Menu& m);
// The text shown in the blue name field while the computer drives blue.
void menu_blue_label(Menu& m);
void menu_select_thumb(Menu& m, int index, uint32_t now);
void menu_show_extra(Menu& m, int slot, uint32_t now);
void menu_try_start(Menu& m, uint32_t now);
// Builds a thumbnail for `slot` from `png` into `t`; false when it cannot be made.
// From the disk cache at once; otherwise `t` gets its size and labels now and
// its texture from the worker later (menu_take_thumbs), keeping meanwhile any
// texture it had, drawn at the new size.
bool menu_build_thumb(Menu& m, TrackThumb& t, int slot, const std::string& png);
// The thumbnail's name and best-lap labels, in the thumbnail font at the UI scale.
void menu_thumb_labels(Menu& m, TrackThumb& t, const std::string& png);
// The menu's texts at the UI scale: headings, mode and name labels, the
// help button, the credits, the key hint and the thumbnail font.
void menu_make_texts(Menu& m);
// Its three parts in its order (the start-up makes one a frame): the
// headings; the mode font and its labels and the help button; the credits,
// the thumbnail font and the key hint.
void menu_make_headings(Menu& m);
void menu_make_mode_texts(Menu& m);
void menu_make_footer_texts(Menu& m);
// When the output size has changed (F11, a resized window), takes the new
// UI scale and true; menu_rescale_step then makes every text anew at it,
// the name fields and the thumbnails' labels included, a part a call (at
// 1920 x 1080 the whole took 20-25 ms, more than a frame's time).
bool menu_rescale(Menu& m);
// Makes the next part; false when none was left.
bool menu_rescale_step(Menu& m);
// Makes every part still left.
void menu_finish_rescale(Menu& m);
// The hint line naming the menu's keys.
extern const char* const MENU_KEY_HINT;
// Gives a finished background thumbnail its texture; at most one per call, so
// a frame never does more than one upload. Called once per menu frame.
void menu_take_thumbs(Menu& m);

// What one loop iteration draws, after the start sequence and the
// animations have advanced to `now`.
struct MenuFrame {
    bool draw_help = false;
    float help_opacity = 1;
    float fade = 0;  // menu fade to black
};
MenuFrame menu_advance(Menu& m, uint32_t now);

// Holds the fade into the help screen at its middle, the menu faded out,
// while the help screen is not made yet (at most HELP_HOLD_FRAMES frames):
// the frame's drawing then, false when the fade goes on.
constexpr int HELP_HOLD_FRAMES = 30;
bool menu_hold_for_help(Menu& m, uint32_t now, MenuFrame& fr);

// Runs the menu until a race is started (true) or the players leave (false).
bool run_menu_screen(SDL_Window* window, SDL_Renderer* renderer, Audio& audio,
                     bool& fullscreen, bool play_music, int* mode, int* laps, int* slot,
                     bool* started, std::string* red_name, std::string* blue_name,
                     bool show_help,
                     std::function<std::string(const SDL_Event&)> device_events = {},
                     BlueDriver* blue_driver = nullptr);
