// The race loop's controls: events, pause, the in-race keys, restarts,
// slot keys, zoom, music and the toasts and on-screen notes.
#include "game_loop.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "audio.h"
#include "audio_race_sound.h"
#include "camera.h"
#include "display.h"
#include "game_loop_detail.h"

namespace {

constexpr float DEFAULT_MUSIC_VOLUME = 0.3f;

}  // namespace

int zoom_min_level(int track_w, int track_h, int ppc, int view_w, int view_h) {
    if (track_w <= 0 || track_h <= 0 || ppc <= 0 || view_w <= 0 || view_h <= 0) return 0;
    const double fit = std::min(static_cast<double>(view_w) / (static_cast<double>(track_w) * ppc),
                                static_cast<double>(view_h) / (static_cast<double>(track_h) * ppc));
    const double level = std::floor(4.0 * std::log2(fit));
    return level < 0 ? static_cast<int>(level) : 0;
}

void GameLoop::poll_events() {
    std::fill(std::begin(key_seen), std::end(key_seen), false);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            running = false;
            continue;
        }
        if (e.type == SDL_WINDOWEVENT) {
            handle_window_event(e.window);
            continue;
        }
        // A controller's Start button is the pad player's Escape key.
        if (gamepads.start_pressed(e) >= 0) {
            handle_key(SDL_SCANCODE_ESCAPE, false);
            continue;
        }
        handle_device_event(e);
        if (e.type != SDL_KEYDOWN) continue;
        handle_key(e.key.keysym.scancode, (e.key.keysym.mod & KMOD_SHIFT) != 0);
    }
}

void GameLoop::handle_device_event(const SDL_Event& e) {
    // A pad that went away contributes nothing from the next read of the
    // controls on, so its player is left with the keyboard alone.
    const std::string note = gamepads.handle_event(e);
    if (!note.empty()) show_toast(note.c_str());
}

void GameLoop::handle_window_event(const SDL_WindowEvent& e) {
    // Whoever switched away is not driving: the race waits for them.
    if (e.event == SDL_WINDOWEVENT_FOCUS_LOST && !sim.game_over) pause(clock());
}

void GameLoop::pause(uint32_t now) {
    if (paused) return;
    paused = true;
    paused_at = now;
    // The whole mix stops where it is: engines, effects, and the music,
    // which would start over from its beginning if it were faded out.
    if (audio->device) SDL_PauseAudioDevice(audio->device, 1);
    say("race paused\n");
}

void GameLoop::resume(uint32_t now) {
    if (!paused) return;
    paused = false;
    shift_race_timers(now - paused_at);
    // No backlog from the pause: real time counts again from now.
    accum_ms = 0;
    last_ticks = now;
    if (audio->device) SDL_PauseAudioDevice(audio->device, 0);
    say("race resumed\n");
}

void GameLoop::shift_race_timers(uint32_t d) {
    // Stamps of 0 mean "not set" and stay so.
    auto shift = [d](uint32_t& t) {
        if (t != 0) t = t + d != 0 ? t + d : 1;
    };
    countdown.start_ms += d;  // only read as a difference
    shift(music_start_at);
    shift(fade_start_ms);
    shift(toast_until);
    shift(note_until);
    shift(sim.first_finish_ms);
    shift(sim.game_over_ms);
    for (FinishSeq* f : {&finish_seq, &sim.finish}) {
        if (f->active) f->start_ms += d;
        shift(f->game_over_ms);
    }
    for (Player* p : {&p1, &p2}) {
        PlayerView& v = p->view;
        shift(v.finish_ms);
        shift(v.last_lap_flash_ms);
        shift(v.overlay_until_ms);
        shift(v.skid_last_ms);
        for (SkidPoint& k : v.skids) k.t_ms += d;
    }
}

void GameLoop::show_toast(const char* text) {
    toast_text = text;
    toast_until = clock() + 1000;
}

void GameLoop::restart_race(bool wipe, bool keep_music) {
    finish_seq_stop(finish_seq, *audio);
    // Against the computer, each side starts from each grid slot in turn:
    // the inside line of a first corner should not always go to the same one.
    sim.swap_grid = ai_red != ai_blue && races_against_computer++ % 2 == 1;
    sim.restart(wipe, keep_music, track, race_sound(*audio), music_volume, apply_music_cb, pick_music_cb,
                clear_records_cb, sim.flying_start, sim.no_countdown, sim.race_laps);
    // Practice has no countdown: one still running from a race left for the
    // menu must not hold the cars or fire its beeps into the practice run.
    if (!sim.no_countdown)
        start_countdown(countdown, clock());
    else
        countdown.active = false;
    sim.game_over = false;
    sim.game_over_ms = 0;
    reset_players();
    practice_over = false;
    begin_recording();
}

void GameLoop::slot_key(int n) {
    if (track_paths[n].empty()) {
        say("no track in slot %d\n", n);
        return;
    }
    if (track_paths[n] == current_path) {
        cancel_track_load();
        restart_race(false, false);
        return;
    }
    if (track_loader.path() == track_paths[n]) return;
    // Read, checked and rastered on a worker, black frames meanwhile: this
    // track's picture and raster go at once, so the next track's tables
    // and picture never come on top of them.
    release_track_drawing();
    start_track_load(track_paths[n]);
    loading_slot = n;
}

void GameLoop::start_track_load(const std::string& path) {
    int max_w = 0, max_h = 0;
    max_texture_size(renderer, &max_w, &max_h);
    ViewCache::drop_spare();
    track_loader.start(path, max_w, max_h, output_scale(renderer));
}

void GameLoop::install_minimap(TrackLoader::Result& r) {
    // Made on the worker for the output scale the load began at; at another
    // one (a resize meanwhile) the frame makes it again.
    if (renderer && r.map) make_minimap(minimap, renderer, track, r.map_scale, std::move(r.map));
}

void GameLoop::poll_track_load() {
    TrackLoader::Result r;
    if (track_loader.take(r)) apply_track_load(r);
    // A switch that ended without a track (however it was called off)
    // draws the current track again.
    if (track_released && !track_loader.busy()) restore_track_drawing();
}

void GameLoop::finish_track_load() {
    TrackLoader::Result r;
    if (track_loader.wait(r)) apply_track_load(r);
}

void GameLoop::apply_track_load(TrackLoader::Result& r) {
    if (!r.ok || !install_track(r.path, std::move(r.track), std::move(r.raster), r.ppc)) {
        say("track %d failed to load\n", loading_slot);
        if (track_released) restore_track_drawing();  // the old track stays
        return;
    }
    install_minimap(r);
    race_music_started = false;
    music_start_at = 0;
    audio->music_on = false;
    restart_race(true, false);
}

int GameLoop::lowest_zoom_level() const {
    const int w = view_mode == 0 ? LOGICAL_W / 2 : LOGICAL_W;
    return zoom_min_level(track.width, track.height, PIXELS_PER_CELL, w, LOGICAL_H);
}

void GameLoop::zoom_step(int dir) {
    const int min_level = lowest_zoom_level();
    const int next = std::clamp(ZOOM_LEVEL + dir, min_level, ZOOM_MAX_LEVEL);
    if (next == ZOOM_LEVEL) return;
    const int old = ZOOM_LEVEL;
    ZOOM_LEVEL = next;
    // The players' choice, relative to the camera's own zoom, for the next
    // track and the other camera.
    zoom_offset = next - camera_zoom_level(camera_kind);
    say("zoom: level %d -> %d (factor %.3f, range [%d, %d])\n", old, next, zoom_factor(),
        min_level, ZOOM_MAX_LEVEL);
}

void GameLoop::switch_camera() {
    camera_kind = camera_kind == CameraKind::Chase ? CameraKind::Classic : CameraKind::Chase;
    ZOOM_LEVEL = chosen_zoom_level(lowest_zoom_level());
    // Both cameras start afresh on their own target.
    p1.view.cam_valid = p2.view.cam_valid = false;
    show_toast(camera_toast(camera_kind));
    say("camera: %s (zoom factor %.3f)\n", camera_log_name(camera_kind), zoom_factor());
}

void GameLoop::toggle_track_picture() {
    // Nothing is drawn while a track switch loads (the track that comes
    // shows its picture first); its picture is not known to be missing.
    if (track_released) return;
    if (!image_tex && !picture.pending()) {
        say("track view: no .png for this track\n");
        return;
    }
    show_image = !show_image;
    refresh_track_tex();
    say("track view: %s\n", show_image ? "image" : "raster");
}

void GameLoop::next_music() {
    if (music_index < 0) {
        music_index = 0;
    } else {
        int k = std::rand() % 4;
        if (k == music_index) k = (k + 1) % 4;
        music_index = k;
    }
    audio->load_music(RACE_MUSIC[music_index]);
    race_music_started = true;
    music_start_at = 0;
    apply_music();
}

void GameLoop::load_saved_ghosts() {
    for (Player* p : {&p1, &p2}) {
        if (p->saved_ghost.empty()) continue;
        p->best_trace = p->saved_ghost;
        p->best_trace_lap_ms = 0;
        p->best_trace_fpt = p->saved_ghost_fpt;
    }
    ghost_playback = true;
}

void GameLoop::set_music_volume(float v) {
    music_volume = clamp01(v);
    audio->music_volume = music_volume;
    say("music volume: %.0f%%\n", music_volume * 100.0);
}

namespace {

// The in-race keys that are not slot keys, each with what it does. The
// players' own driving keys are read per tick, not here.
using KeyAction = void (*)(GameLoop& g, SDL_Scancode sc, bool shift);
struct RaceKey {
    SDL_Scancode key;
    KeyAction act;
};

void escape_key(GameLoop& g, SDL_Scancode, bool) {
    if (g.sim.first_finish_ms != 0)
        g.declare_game_over(g.clock());
    else if (g.sim.race_laps == 0)
        g.end_practice();  // its replay is offered before the menu
    else
        g.go_to_menu();
}

void restart_key(GameLoop& g, SDL_Scancode, bool) {
    g.restart_race(false, !g.sim.game_over);
    say("race restarted\n");
}

// F1 and F2: the red or the blue player alone on the screen, or split again.
void solo_view_key(GameLoop& g, SDL_Scancode sc, bool) {
    const int mode = sc == SDL_SCANCODE_F1 ? 1 : 2;
    g.view_mode = g.view_mode == mode ? 0 : mode;
    g.apply_viewports();
    say("view: %s\n", g.view_mode == 0 ? "split" : (g.view_mode == 1 ? "P1 solo" : "P2 solo"));
}

// F3 and F4: the red or the blue player's left and right swapped in reverse.
void reverse_swap_key(GameLoop& g, SDL_Scancode sc, bool) {
    Player& p = sc == SDL_SCANCODE_F3 ? g.p1 : g.p2;
    p.reverse_swap = !p.reverse_swap;
    const std::string toast = std::string(p.number == 1 ? "Red " : "Blue ") +
                              (p.reverse_swap ? "normal" : "inverted") + " reverse";
    g.show_toast(toast.c_str());
    say("P%d reverse-turn-swap: %s\n", p.number, on_off(p.reverse_swap));
}

// F5 and F6: the red or the blue player's accelerate and brake swapped.
void invert_accel_key(GameLoop& g, SDL_Scancode sc, bool) {
    Player& p = sc == SDL_SCANCODE_F5 ? g.p1 : g.p2;
    p.invert_accel = !p.invert_accel;
    const std::string toast = std::string(p.number == 1 ? "Red " : "Blue ") +
                              (p.invert_accel ? "inverted" : "normal") + " ACC/BRAKE";
    g.show_toast(toast.c_str());
    say("P%d accelerate inverted: %s\n", p.number, on_off(p.invert_accel));
}

void ghost_sprite_key(GameLoop& g, SDL_Scancode, bool) {
    fancy_ghost = !fancy_ghost;
    g.show_toast(fancy_ghost ? "Alternative Ghost-Car" : "Standard Ghost-Car");
    say("ghost sprite: %s\n", fancy_ghost ? "alternative" : "original");
}

void vsync_key(GameLoop& g, SDL_Scancode, bool) {
    g.vsync = !g.vsync;
    set_frame_sync(g.renderer, g.vsync);
    g.note_text = g.vsync ? "VSYNC on" : "VSYNC off";
    g.note_until = g.clock() + 2000;
    say("vsync: %s\n", on_off(g.vsync));
}

// F10 the usual music volume, F11 quieter, F12 louder.
void music_volume_key(GameLoop& g, SDL_Scancode sc, bool) {
    if (sc == SDL_SCANCODE_F10)
        g.set_music_volume(DEFAULT_MUSIC_VOLUME);
    else
        g.set_music_volume(g.music_volume + (sc == SDL_SCANCODE_F11 ? -0.05f : 0.05f));
}

void panning_key(GameLoop& g, SDL_Scancode, bool) {
    smooth_camera = !smooth_camera;
    g.show_toast(smooth_camera ? "Panning Camera" : "Normal Camera");
    say("panning: %s\n", smooth_camera ? "on (smooth)" : "off (snap)");
}

void next_song_key(GameLoop& g, SDL_Scancode, bool) {
    g.next_music();
    g.show_toast("Next Song");
    say("music: next track\n");
}

void music_key(GameLoop& g, SDL_Scancode, bool) {
    g.music_enabled = !g.music_enabled;
    g.apply_music();
    g.show_toast(g.music_enabled ? "Music ON" : "Music OFF");
    say("music: %s\n", on_off(g.music_enabled));
}

void flying_start_key(GameLoop& g, SDL_Scancode, bool) {
    g.sim.flying_start = !g.sim.flying_start;
    g.race_music_started = false;
    g.music_start_at = 0;
    g.audio->music_on = false;
    g.restart_race(false, false);
    say("flying start: %s\n", on_off(g.sim.flying_start));
}

void engine_sound_key(GameLoop& g, SDL_Scancode, bool) {
    g.sfx_enabled = !g.sfx_enabled;
    g.audio->engine_sound_on = g.sfx_enabled;
    g.show_toast(g.sfx_enabled ? "Engine Sound ON" : "Engine Sound OFF");
    say("sound effects: %s\n", on_off(g.sfx_enabled));
}

// G: the ghost of this run's best lap on or off; Shift+G: the saved one.
void ghost_key(GameLoop& g, SDL_Scancode, bool shift) {
    if (shift) {
        g.load_saved_ghosts();
        g.show_toast("Best-Lap Ghost-Car ON");
        say("ghost: saved personal best (on)\n");
    } else {
        g.ghost_playback = !g.ghost_playback;
        g.show_toast(g.ghost_playback ? "Ghost-Car ON" : "Ghost-Car OFF");
        say("ghost: %s\n", on_off(g.ghost_playback));
    }
}

const RaceKey RACE_KEYS[] = {
    {SDL_SCANCODE_PAUSE, [](GameLoop& g, SDL_Scancode, bool) { g.pause(g.clock()); }},
    {SDL_SCANCODE_ESCAPE, escape_key},
    {SDL_SCANCODE_BACKSPACE, restart_key},
    {SDL_SCANCODE_F1, solo_view_key},
    {SDL_SCANCODE_F2, solo_view_key},
    {SDL_SCANCODE_F3, reverse_swap_key},
    {SDL_SCANCODE_F4, reverse_swap_key},
    {SDL_SCANCODE_F5, invert_accel_key},
    {SDL_SCANCODE_F6, invert_accel_key},
    {SDL_SCANCODE_F7, ghost_sprite_key},
    {SDL_SCANCODE_F8, [](GameLoop& g, SDL_Scancode, bool) { g.show_fps = !g.show_fps; }},
    {SDL_SCANCODE_F9, vsync_key},
    {SDL_SCANCODE_F10, music_volume_key},
    {SDL_SCANCODE_F11, music_volume_key},
    {SDL_SCANCODE_F12, music_volume_key},
    {SDL_SCANCODE_PAGEUP, [](GameLoop& g, SDL_Scancode, bool) { g.zoom_step(+1); }},
    {SDL_SCANCODE_PAGEDOWN, [](GameLoop& g, SDL_Scancode, bool) { g.zoom_step(-1); }},
    {SDL_SCANCODE_T, [](GameLoop& g, SDL_Scancode, bool) { g.toggle_track_picture(); }},
    {SDL_SCANCODE_P, panning_key},
    {SDL_SCANCODE_V, [](GameLoop& g, SDL_Scancode, bool) { g.switch_camera(); }},
    {SDL_SCANCODE_N, next_song_key},
    {SDL_SCANCODE_M, music_key},
    {SDL_SCANCODE_L, flying_start_key},
    {SDL_SCANCODE_K, engine_sound_key},
    {SDL_SCANCODE_G, ghost_key},
};

}  // namespace

void GameLoop::handle_key(SDL_Scancode sc, bool shift) {
    if (sc < 0 || sc >= 512) return;
    if (paused) {
        // Only Pause and Escape act on a paused race; Escape leaves the
        // pause and then does what it always does.
        if (sc == SDL_SCANCODE_PAUSE || sc == SDL_SCANCODE_ESCAPE) resume(clock());
        if (sc != SDL_SCANCODE_ESCAPE) return;
    }
    // While a replay plays, its own keys come next; the keys that only
    // change the view pass on below, the others do nothing.
    if (watching && handle_watch_key(sc)) return;
    if ((sim.game_over || practice_over) && !watching) {
        // The results screen (or a practice run's end): its replay, to the
        // menu, or the same race again.
        if (sc == SDL_SCANCODE_R) {
            key_seen[sc] = true;
            watch_recording();
        } else if (sc == SDL_SCANCODE_S) {
            key_seen[sc] = true;
            save_recording();
        } else if (sc == SDL_SCANCODE_ESCAPE || sc == SDL_SCANCODE_SPACE) {
            key_seen[sc] = true;
            go_to_menu();
        } else if (sc == SDL_SCANCODE_BACKSPACE) {
            key_seen[sc] = true;
            restart_key(*this, sc, shift);
        }
        return;
    }
    key_seen[sc] = true;

    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        slot_key(sc - SDL_SCANCODE_1 + 1);
        return;
    }
    for (const RaceKey& k : RACE_KEYS)
        if (k.key == sc) {
            k.act(*this, sc, shift);
            return;
        }
}

void GameLoop::draw_toast(const char* text, uint32_t now) {
    TTF_Font* font = fonts->montserrat_40 ? fonts->montserrat_40 : fonts->mono_20;
    if (!font || !text || !*text || !renderer) return;
    // Made afresh when there is no text cache, held by the cache otherwise.
    TexturePtr own;
    int sw = 0, sh = 0;
    const SDL_Color colour{255, 220, 110, 255};
    SDL_Texture* tex = cached_text(renderer, fonts->text_cache.get(), font, text, colour, &sw, &sh);
    if (!tex) {
        SurfacePtr surf(TTF_RenderUTF8_Blended(font, text, colour));
        if (!surf) return;
        own.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
        if (!own) return;
        tex = own.get();
        sw = surf->w;
        sh = surf->h;
    }
    const int w = static_cast<int>(std::lround(sw / text_scale));
    const int h = static_cast<int>(std::lround(sh / text_scale));
    // The toast fades out over its last 200 ms.
    const float f = std::min(1.0f, (toast_until - now) / 200.0f);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(tex, 0, 0, 0);
    SDL_SetTextureAlphaMod(tex, static_cast<Uint8>(static_cast<int>(f * 170)));
    const SDL_Rect shadow{643 - w / 2, 219 - h / 2, w, h};
    SDL_RenderCopy(renderer, tex, nullptr, &shadow);
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    SDL_SetTextureAlphaMod(tex, static_cast<Uint8>(static_cast<int>(f * 255)));
    const SDL_Rect dst{640 - w / 2, 216 - h / 2, w, h};
    SDL_RenderCopy(renderer, tex, nullptr, &dst);
}

void GameLoop::draw_osd(TTF_Font* font, const char* text, int x, int y, SDL_Color color) {
    if (!font || !text || !*text || !renderer) return;
    draw_ttf(renderer, fonts->text_cache.get(), font, text_scale, text, x, y, color, 255);
}
