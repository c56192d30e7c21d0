// The race loop: owns the track, the two driven players, the race rules, the
// countdown, the finish celebration, the track textures, the gamepads and
// every in-race toggle between start-up and quitting.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "countdown_art.h"
#include "finish.h"
#include "gamepad.h"
#include "menu.h"
#include "render.h"
#include "replay.h"
#include "simulation.h"
#include "track.h"
#include "track_loader.h"
#include "minimap.h"
#include "race_position.h"
#include "track_picture.h"
#include "view_cache.h"

class Audio;

// The race music playlist; the first race of a run always gets entry 0.
extern const char* const RACE_MUSIC[4];

// The countdown's beep of step 0..3 (3 = "GO").
void request_countdown_beep(Audio& audio, int step);

// Lowest zoom level for a track of w x h cells drawn at ppc pixels per cell
// in a viewport of view_w x view_h pixels: the level at which the whole
// track fits, never above 0.
int zoom_min_level(int track_w, int track_h, int ppc, int view_w, int view_h);

class GameLoop {
public:
    GameLoop(SDL_Window* window, SDL_Renderer* renderer, Audio& audio, Fonts& fonts,
             bool fast, bool arcade, bool ai, bool ai2, bool menu, bool help_screen, int track,
             int race_laps);
    ~GameLoop() = default;
    GameLoop(const GameLoop&) = delete;
    GameLoop& operator=(const GameLoop&) = delete;

    void run();
    void frame();
    // The steps of one frame, in the order frame() runs them.
    void frame_countdown(uint32_t t2);
    void frame_time_limit(uint32_t t2);
    void frame_inputs();
    void frame_physics(uint32_t t2);
    void frame_cameras(const CarState& draw1, const CarState& draw2, double dt_s);
    void frame_fades(uint32_t t3);
    void frame_engine_feed();
    void frame_draw(uint32_t t2, uint32_t t3, double a, const CarState& draw1,
                    const CarState& draw2);

    // Pause: the Pause key, or the window losing focus during a race.
    // Everything simulated stops; resuming moves every race timer on by the
    // time spent paused and starts the real-time backlog afresh.
    void pause(uint32_t now);
    void resume(uint32_t now);
    void shift_race_timers(uint32_t d);
    void handle_window_event(const SDL_WindowEvent& e);

    // In-race controls, toasts and on-screen display.
    void poll_events();
    void handle_key(SDL_Scancode sc, bool shift);
    // A pad plugged in or out during the race: the pads change hands and
    // a toast tells the players. The menu reaches the pads through
    // pad_events_cb instead.
    void handle_device_event(const SDL_Event& e);
    void show_toast(const char* text);
    void draw_toast(const char* text, uint32_t now);
    void draw_osd(TTF_Font* font, const char* text, int x, int y, SDL_Color color);

    // Restarts: the shared sequence behind Backspace, L, the slot keys and
    // game over. wipe forgets personal bests and ghost traces; keep_music
    // leaves the race music alone.
    void restart_race(bool wipe, bool keep_music);
    void slot_key(int n);
    void zoom_step(int dir);
    // The lowest zoom level of the current track in the current view mode.
    int lowest_zoom_level() const;
    // V: the chase camera or the classic one, at its own zoom plus the
    // players' offset.
    void switch_camera();
    void toggle_track_picture();
    void next_music();
    void load_saved_ghosts();
    void set_music_volume(float v);
    void declare_game_over(uint32_t now);

    // Replays (replay_watch.cpp). Every race and practice run is recorded
    // from its restart; watching plays the recording (or a file) again
    // through the same frame, its controls taken from the replay only.
    void begin_recording();
    ReplayHeader recording_header() const;
    // Starts watching `r` from the grid; false (with the reason on standard
    // error) when its track cannot be found or differs.
    bool watch_replay(const Replay& r, bool menu_after);
    void watch_recording();
    void stop_watching();
    // The race set up from the grid again as the watched replay recorded it.
    void watch_restart(uint32_t now);
    void watch_physics(uint32_t t2);
    void watch_seek(int64_t delta_ticks, uint32_t now);
    bool handle_watch_key(SDL_Scancode sc);
    void draw_watch_marks();
    // Saves the latest recording under replays/ in the per-user folder.
    void save_recording();
    // Escape in practice: the run stops and the replay keys are offered
    // before the menu.
    void end_practice();
    // -replay=FILE: plays the file and goes to the menu at its end; false,
    // with one line on standard error, when the file cannot be played.
    bool play_replay_file(const std::string& path);
    // -ghost=FILE: a trace from anywhere, drawn in both viewports.
    void load_friend_ghost(const std::string& path);
    // The friend's ghost in `me`'s viewport, timed by me's lap, with its name.
    void draw_friend_ghost(const Player& me, const PlayerLook& look, const CarState& me_draw,
                           double sim_now, double a);

    // Screen flow and track switching.
    void initial_setup();
    void go_to_menu();
    bool load_into(const std::string& path);
    // A loaded track made the current one, its raster from `raster` when
    // that was made at the cell size the renderer allows (else rastered
    // here); false, with the old track kept, when no raster can be made.
    bool install_track(const std::string& path, Track next, SurfacePtr raster, int raster_ppc);
    // Slot keys load in the background: the per-frame step that switches
    // once the track is ready, and waiting for it (tests).
    void start_track_load(const std::string& path);
    void poll_track_load();
    void finish_track_load();
    void apply_track_load(TrackLoader::Result& r);
    // The mini-map of a track the loader made, from its pixels made there.
    void install_minimap(TrackLoader::Result& r);
    // The track chosen in the menu, loaded while black frames are shown.
    void load_presenting(const std::string& path);
    // A track switch lets go of everything the current track draws with
    // before the next track loads (black frames meanwhile); should it not
    // come, restore makes them again. Cancel calls a switch off.
    void release_track_drawing();
    void restore_track_drawing();
    void cancel_track_load();
    // The raster's texture at the largest cell size that can be made, down
    // to one pixel per cell; false when none can.
    bool make_raster_texture();
    // The raster of the current track is made from it when it is drawn.
    void raster_when_drawn();
    bool rebuild_track_texture();
    void refresh_track_tex();
    // The track picture: the size the world covers on screen (physical
    // pixels), the per-frame step of its background load, waiting for it
    // (tests), and making a finished one the image.
    void picture_need(double* w, double* h) const;
    void update_track_picture();
    // The per-frame step of the picture's load, and the gate before the
    // race: while the picture of the track is still on its way the frame is
    // black and nothing in the race moves, so the stand-in raster is never
    // shown for a track that has a picture (T still shows it on demand).
    // The countdown and the clocks start on the frame the picture comes in.
    // True while waiting (the black frame has then been presented).
    bool hold_for_picture(uint32_t now);
    // Each viewport's cache gets the picture while it is shown there.
    void sync_view_caches();
    // The cache viewport i (0 red) draws the picture through; null when the
    // picture is not what it shows.
    ViewCache* view_cache_for(int i);
    // Brings the shown viewports' caches up to this frame's views; true when
    // all of them hold their view.
    bool view_caches_ready();
    void finish_track_picture();
    void install_track_picture(TexturePtr tex, int w, int h);
    // Whether this frame's drawing covers every pixel of the output.
    bool screen_fully_drawn() const;
    void apply_viewports();
    void reset_players();
    void apply_music();
    void clear_records();
    const char* pick_race_music();
    // Maps a menu choice (kind 0 practice, 1 race) onto the race rules.
    void set_start_mode(int kind, int laps);
    // The menu's choice of mode, laps and slot; loads the slot's track if it
    // is not the current one.
    void apply_menu_choice(int kind, int laps, int slot);
    // The menu's choice of who drives blue, over the command line's rules.
    void apply_blue_driver(const BlueDriver& blue);
    // A fresh race after the menu: wiped personal bests, new music, the
    // countdown when racing, an empty time backlog, the optional fade-in.
    void start_new_race(bool fade);

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    Audio* audio = nullptr;
    Fonts* fonts = nullptr;  // opened again by frame() when the output scale changes
    Track track;
    Simulation sim;
    // The driven players are the race rules' own records, so the stuck
    // recovery of the post-tick acts on the cars that are raced.
    Player& p1 = sim.players[0];
    Player& p2 = sim.players[1];
    // How each player is drawn: colours, sprites and viewport (looks[0] red).
    std::array<PlayerLook, 2> looks;
    PlayerLook& look1 = looks[0];
    PlayerLook& look2 = looks[1];
    Countdown countdown;
    FinishSeq finish_seq;
    TexturePtr raster_tex;
    // The raster made on the loader's worker, made a texture only when it is
    // to be drawn: on a track with a picture usually never, and that upload
    // (5-15 ms) stays out of the slot key's frame.
    SurfacePtr raster_pending;
    // Neither is held: the raster is made from the track when it is drawn
    // (on a track with a picture only T, or a picture that does not come).
    bool raster_from_track = false;
    int raster_w = 0, raster_h = 0;  // pixels
    // A track switch is under way with the current track's drawing let go of.
    bool track_released = false;
    TrackPicture picture;              // loads image_tex in the background
    // Each viewport's part of the picture at the size it is drawn (0 red).
    std::array<ViewCache, 2> view_caches;
    CountdownArt countdown_art;        // the countdown's titles, composed ahead
    MiniMap minimap;                   // of the current track; made when first drawn
    MinimapMaker minimap_maker;        // makes it on a worker for that frame
    RacePositions positions;           // who leads, for the HUD
    TrackLoader track_loader;          // a track chosen with its slot key
    int loading_slot = 0;              // that key's slot
    TexturePtr image_tex;
    int image_w = 0, image_h = 0;    // pixels
    bool show_image = false;
    SDL_Texture* track_tex = nullptr;  // raster_tex or image_tex; not owned
    int track_tex_w = 0, track_tex_h = 0;
    SDL_Texture* track_tex_moded = nullptr;  // track_tex_mode was last set on this texture
    SDL_ScaleMode track_tex_mode = SDL_ScaleModeLinear;
    std::string current_path;          // empty for the built-in track
    int current_slot = 0;              // 1..9 for a numbered track, else 0
    std::array<std::string, 10> track_paths;
    bool arcade = false;
    bool ai_red = false;
    bool ai_blue = false;
    AiLevel ai_level = AiLevel::hard;  // how well the computer drives its cars
    // Who drives as the command line set it; a menu choice of the computer
    // for blue replaces it for the races after that menu, a human brings it back.
    struct Drivers {
        bool arcade = false, ai_red = false, ai_blue = false;
        AiLevel level = AiLevel::hard;
    };
    Drivers command_line;
    bool command_line_kept = false;  // taken at the first menu choice
    BlueDriver menu_blue;            // the last menu's choice
    int races_against_computer = 0;  // started with one car the computer's
    bool ghost_playback = false;
    bool running = true;
    bool fade_in_race = false;
    bool quick_start = false;
    bool start_in_menu = false;
    bool start_in_help = false;
    int arg_track = 0;
    int arg_laps = 0;
    int view_mode = 0;                 // 0 split, 1 red alone, 2 blue alone
    bool fullscreen = true;
    uint32_t accum_ms = 0;             // real time not yet simulated
    uint64_t sim_ms = 0;               // simulated time, +10 per tick, never reset
    uint32_t last_ticks = 0;
    uint32_t fade_start_ms = 0;        // 0 = no fade-in running
    float music_volume = 0.3f;         // 0..1
    bool race_music_started = false;
    bool music_enabled = true;
    bool sfx_enabled = true;
    uint32_t music_start_at = 0;       // tick count; 0 = nothing pending
    int music_index = -1;              // into RACE_MUSIC; -1 = none yet
    bool vsync = true;
    bool show_fps = false;
    double fps = 0;
    std::string note_text;
    uint32_t note_until = 0;
    std::string toast_text;
    uint32_t toast_until = 0;
    double text_scale = 1.0;
    // Both pads with the rules that give pads plugged in during the game to
    // players; gamepad1 and gamepad2 are the red and blue player's pads.
    Gamepads gamepads;
    Gamepad& gamepad1 = gamepads.pads[0];
    Gamepad& gamepad2 = gamepads.pads[1];
    bool key_seen[512] = {};
    bool paused = false;
    uint32_t paused_at = 0;            // tick count the pause began
    bool picture_held = false;         // the last frame waited for the track picture
    bool picture_first_view = false;   // a new track's picture is not on screen yet
    uint32_t picture_in_ms = 0;        // when that picture came in; 0 = not yet
    // The real-time clock of the race loop; tests replace it.
    uint32_t (*clock)() = SDL_GetTicks;
    // The keyboard state the controls are read from (indexed by scancode);
    // SDL's own when null. Tests play scripted keys through it.
    const Uint8* keyboard = nullptr;

    // Replays: the recording of the race on screen, and the replay watched.
    ReplayRecorder recorder;
    Replay watched;
    ReplayCursor watch_cursor;
    bool watching = false;
    bool watch_menu_after = false;  // -replay: the menu follows the replay
    bool watch_paused = false;
    int watch_speed = 1;            // 1, 2 or 4
    uint32_t watch_accum = 0;       // replay-time ms not yet simulated
    uint32_t frame_dt = 0;          // real ms since the previous frame
    bool practice_over = false;     // Escape in practice: the replay keys are offered
    std::string replay_note;        // one line on the replay keys' panel ("saved as ...")
    std::string recording_saved_as; // file name the current recording was saved under
    // What watching replaces in the players and gives back afterwards.
    struct WatchKept {
        std::string name;
        SDL_Color body{0, 0, 0, 255};
        int best_lap_ms = 0;
        std::vector<CarState> best_trace;
        uint32_t best_trace_fpt = 1;
        uint32_t best_trace_lap_ms = 0;
    };
    WatchKept watch_kept[2];
    bool watch_kept_swap_grid = false;
    // A friend's ghost (-ghost=FILE): trace, steps per tick and the name
    // shown beside it; empty when none.
    std::vector<CarState> friend_ghost;
    uint32_t friend_ghost_fpt = 1;
    std::string friend_ghost_name;
    std::string replay_file;  // -replay=FILE; empty = none
    std::string ghost_file;   // -ghost=FILE; empty = none

    // The callbacks handed to Simulation::restart.
    std::function<void()> apply_music_cb;
    std::function<const char*()> pick_music_cb;
    std::function<void()> clear_records_cb;
    // The menu's way to the pads while it runs its own event loop.
    std::function<std::string(const SDL_Event&)> pad_events_cb;
};
