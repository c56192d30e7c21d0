// The race loop's screen flow and track switching: start-up, the menu and
// back, loading and installing tracks and their pictures, the players' and
// the music's reset.
#include "game_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "audio.h"
#include "camera.h"
#include "display.h"
#include "ghost.h"
#include "intro.h"
#include "menu.h"
#include "game_loop_detail.h"

namespace {

// A track change leaves tens of megabytes freed by the workers (the decoded
// picture and its resampled copy, the old track's distance fields and
// raster). glibc raises its threshold for mapping big blocks on their own
// each time one is freed, so after the first picture these come from the
// workers' arenas, which keep what is freed: after seven slot keys the
// process held 60 MB it no longer used. Asked once the new picture is up,
// it hands the free pages back (they stay mapped, so nothing is moved).
void give_back_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

void GameLoop::set_start_mode(int kind, int laps) {
    if (kind == 1) {
        sim.flying_start = false;
        sim.no_countdown = false;
        sim.race_laps = laps;
    } else {
        sim.flying_start = true;
        sim.no_countdown = true;
        sim.race_laps = 0;
    }
}

void GameLoop::initial_setup() {
    // The menu's thumbnails, reduced in the background while the intro
    // shows, so the first menu visit finds them in the disk cache. A quick
    // start goes straight to racing; its first menu builds them as it shows.
    const bool menu_first = start_in_menu || start_in_help || !(quick_start || arcade);
    if (menu_first) prepare_track_thumbs(text_scale);
    prepare_menu_art();
    // The countdown's titles too, ready by the first race's set-up.
    if (renderer) countdown_art.update(renderer, *fonts);
    track_paths = discover_tracks();

    bool loaded = false;
    if (arg_track != 0) {
        const bool in_range = arg_track >= 1 && arg_track <= 9;
        if (in_range && !track_paths[arg_track].empty() && load_into(track_paths[arg_track]))
            loaded = true;
        else
            std::fprintf(stderr, "track %d not found, picking default\n", arg_track);
    }
    for (int k = 1; k <= 9 && !loaded; ++k)
        if (!track_paths[k].empty() && load_into(track_paths[k])) loaded = true;
    if (!loaded) {
        track = make_default_track();
        PIXELS_PER_CELL = std::max(1, pixels_per_cell_for(track, renderer) - 1);
        ZOOM_LEVEL = chosen_zoom_level(lowest_zoom_level());
        raster_tex = render_build_track_texture(renderer, track, &raster_w, &raster_h);
        minimap = MiniMap{};
        minimap_maker.forget();
        show_image = false;
        refresh_track_tex();
    }

    struct Look {
        Player* p;
        PlayerLook* look;
        int number;
        SDL_Color body, stripe;
        const char* sprite;
        const char* label;
        SDL_Color outline;
    };
    const Look looks[2] = {
        {&p1, &look1, 1, {220, 70, 70, 255}, {255, 200, 80, 255}, "art/red4.png", "red2",
         GHOST_OUTLINE_RED},
        {&p2, &look2, 2, {80, 130, 230, 255}, {200, 230, 255, 255}, "art/blue4.png", "blue2",
         GHOST_OUTLINE_BLUE}};
    for (const Look& l : looks) {
        l.p->number = l.number;
        l.look->body_color = l.body;
        l.look->stripe_color = l.stripe;
        l.look->turns = SpriteTurns{};  // turned from the sprites being replaced
        l.look->car_tex = load_car_texture(renderer, l.sprite);
        if (!l.look->car_tex) std::fprintf(stderr, "car art %s: %s\n", l.label, SDL_GetError());
        l.look->ghost_tex = ghost_make_texture(renderer, l.sprite, l.outline);
        l.look->ghost_pale_tex = ghost_make_pale_texture(renderer, l.sprite);
    }

    apply_viewports();

    // Without input.conf both records keep their defaults and configure
    // nothing; known controllers are taken all the same.
    GamepadConfig red, blue;
    load_input_conf("input.conf", red, blue);
    gamepads.start(red, blue);

    int kind = 0, laps = 3, slot = 0;
    bool menu_seen = false;
    if (!start_in_menu && !start_in_help && (quick_start || arcade || !replay_file.empty())) {
        if (arg_laps < 1) {
            kind = 0;
        } else {
            kind = 1;
            laps = arg_laps;
        }
        set_start_mode(kind, laps);
    } else if (!start_in_menu && !start_in_help) {
        if (!run_intro_screen(window, renderer, *audio, *fonts, fullscreen)) {
            running = false;
        } else {
            menu_seen = true;
            if (!run_menu_screen(window, renderer, *audio, fullscreen, false, &kind, &laps, &slot,
                                 &fade_in_race, &p1.name, &p2.name, false, pad_events_cb,
                                 &menu_blue))
                running = false;
        }
    } else {
        menu_seen = true;
        if (!run_menu_screen(window, renderer, *audio, fullscreen, true, &kind, &laps, &slot,
                             &fade_in_race, &p1.name, &p2.name, start_in_help, pad_events_cb,
                             &menu_blue))
            running = false;
    }
    if (menu_seen) apply_menu_choice(kind, laps, slot);

    audio->engines_active = true;
    std::srand(clock() ^ 0x9e3779b9u);
    music_index = -1;
    audio->music_volume = clamp01(music_volume);
    finish_seq_load(*audio);
    race_music_started = false;
    music_start_at = 0;
    audio->music_on = false;

    if (!ghost_file.empty()) load_friend_ghost(ghost_file);
    start_new_race(fade_in_race);
    SDL_SetRelativeMouseMode(SDL_TRUE);
    // A replay that cannot be played leaves the game at its menu.
    if (running && !replay_file.empty() && !play_replay_file(replay_file)) go_to_menu();
}

void GameLoop::apply_blue_driver(const BlueDriver& blue) {
    if (!command_line_kept) {
        command_line = Drivers{arcade, ai_red, ai_blue, ai_level};
        command_line_kept = true;
    }
    Drivers d = command_line;
    if (blue.computer) {
        d = Drivers{true, false, true, blue.level};  // the rules of -ai
        p2.name.clear();  // the typed name is a player's, not the computer's
    }
    arcade = d.arcade;
    ai_red = d.ai_red;
    ai_blue = d.ai_blue;
    ai_level = d.level;
}

void GameLoop::apply_menu_choice(int kind, int laps, int slot) {
    apply_blue_driver(menu_blue);
    set_start_mode(kind, laps);
    // The track already loaded keeps its raster and picture state.
    if (slot >= 1 && slot <= 9 && !track_paths[slot].empty() && track_paths[slot] != current_path)
        load_presenting(track_paths[slot]);
}

void GameLoop::load_presenting(const std::string& path) {
    // The menu has faded to black and the race fades in from black: black
    // frames keep the display's rhythm while the worker loads the track.
    release_track_drawing();
    start_track_load(path);
    TrackLoader::Result r;
    while (renderer && !track_loader.take(r)) {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        present_frame(renderer);
    }
    if (renderer || track_loader.wait(r)) {
        if (r.ok && install_track(r.path, std::move(r.track), std::move(r.raster), r.ppc)) {
            install_minimap(r);
            return;
        }
    }
    restore_track_drawing();
}

void GameLoop::release_track_drawing() {
    // Nothing of the old track is drawn while the next one loads, so its
    // picture, the viewports' windows of it and its raster go first: beside
    // the next track's they were 40 MB more at 2560 x 1440. Should the next
    // track not load, they are made again (restore_track_drawing).
    raster_tex.reset();
    raster_pending.reset();
    raster_from_track = false;
    image_tex.reset();
    image_w = image_h = 0;
    for (ViewCache& c : view_caches) c.set_source(nullptr);
    picture.start("");
    track_tex = nullptr;
    track_tex_moded = nullptr;
    track_released = true;
}

void GameLoop::restore_track_drawing() {
    track_released = false;
    // The picture decodes again (black frames until it is in, if it is
    // what is shown); the raster is made now only if it is drawn.
    const std::string file = track_picture_file(current_path);
    if (!image_tex && !picture.pending()) {
        picture.start(file);
        picture_first_view = true;
    }
    if (!raster_tex && !raster_pending) {
        if (file.empty())
            make_raster_texture();
        else
            raster_when_drawn();
    }
    refresh_track_tex();
}

void GameLoop::cancel_track_load() {
    track_loader.cancel();
    if (track_released) restore_track_drawing();
}

void GameLoop::start_new_race(bool fade) {
    // The restart empties the players' saved ghosts (the driven players are
    // the race rules' own records); reset_players, run by restart_race after
    // it, reads them back from disk.
    restart_race(true, false);
    // Usually made while the intro and menu showed; a quick start waits for
    // them here, before its first frame.
    if (renderer) countdown_art.finish(renderer, *fonts);
    accum_ms = 0;
    last_ticks = clock();
    fade_start_ms = fade ? last_ticks : 0;
    // The race starts from black frames until the viewports' caches hold
    // the grid, as for a new track's picture, not from the overview.
    if (show_image && image_tex) picture_first_view = true;
    // Pads plugged in or out while a screen before the race was showing.
    const std::string note = gamepads.refresh();
    if (!note.empty()) show_toast(note.c_str());
}

void GameLoop::go_to_menu() {
    cancel_track_load();
    ViewCache::drop_spare();  // the menu's thumbnails have its memory
    audio->engines_active = false;
    finish_seq_stop(finish_seq, *audio);

    int kind = 0, laps = 3, slot = 0;
    bool fade = false;
    if (!run_menu_screen(window, renderer, *audio, fullscreen, true, &kind, &laps, &slot, &fade,
                         &p1.name, &p2.name, false, pad_events_cb, &menu_blue)) {
        running = false;
        return;
    }
    SDL_SetRelativeMouseMode(SDL_TRUE);
    apply_menu_choice(kind, laps, slot);

    audio->engines_active = true;
    race_music_started = false;
    music_start_at = 0;
    audio->music_on = false;
    start_new_race(fade);
}

bool GameLoop::load_into(const std::string& path) {
    Track next;
    if (!load_track(path, next)) return false;
    return install_track(path, std::move(next), nullptr, 0);
}

bool GameLoop::install_track(const std::string& path, Track next, SurfacePtr raster,
                             int raster_ppc) {
    // Everything that may need rolling back when the raster cannot be built.
    Track previous = std::move(track);
    track = std::move(next);
    const int old_ppc = PIXELS_PER_CELL;
    const int old_zoom = ZOOM_LEVEL;
    PIXELS_PER_CELL = std::max(1, pixels_per_cell_for(track, renderer) - 1);
    // The zoom the players chose carries over to the new track.
    ZOOM_LEVEL = chosen_zoom_level(lowest_zoom_level());

    // The old raster goes at once: nothing draws until this returns, and
    // kept with the next one it would be a second raster (6 MB for the
    // largest tracks). The old picture goes only once the new track is sure
    // to load, so a failure leaves the old track drawable as it was.
    const std::string picture_file = track_picture_file(path);
    const bool old_show = show_image;
    show_image = false;
    raster_tex.reset();
    raster_pending.reset();
    raster_from_track = false;
    if (raster && raster_ppc == PIXELS_PER_CELL) {
        raster_w = raster->w;
        raster_h = raster->h;
        raster_pending = std::move(raster);
    } else if (!picture_file.empty()) {
        raster_when_drawn();  // only on T, or should the picture not come
    } else if (!make_raster_texture()) {
        track = std::move(previous);
        PIXELS_PER_CELL = old_ppc;
        ZOOM_LEVEL = old_zoom;
        show_image = old_show;
        restore_track_drawing();  // its raster, dropped above
        return false;
    }

    // The picture decodes on a worker, the frames black until it arrives
    // (hold_for_picture). The caches let go of the old picture first, so
    // it is freed before the next one is decoded.
    image_tex.reset();
    image_w = image_h = 0;
    for (ViewCache& c : view_caches) c.set_source(nullptr);
    picture.start(picture_file);
    picture_first_view = true;
    show_image = picture.pending();
    track_released = false;
    refresh_track_tex();
    current_path = path;
    minimap = MiniMap{};
    minimap_maker.forget();
    current_slot = 0;
    for (int k = 1; k <= 9; ++k) {
        if (track_paths[k] == path) {
            current_slot = k;
            break;
        }
    }
    return true;
}

bool GameLoop::make_raster_texture() {
    // A track too large for one texture is rastered at half the cell size,
    // and again, down to one pixel per cell.
    const int old_ppc = PIXELS_PER_CELL;
    int ppc = std::max(1, PIXELS_PER_CELL);
    for (;;) {
        PIXELS_PER_CELL = ppc;
        int w = 0, h = 0;
        TexturePtr tex = render_build_track_texture(renderer, track, &w, &h);
        if (tex) {
            raster_pending.reset();
            raster_from_track = false;
            raster_tex = std::move(tex);
            raster_w = w;
            raster_h = h;
            return true;
        }
        if (ppc == 1) {
            PIXELS_PER_CELL = old_ppc;
            return false;
        }
        ppc /= 2;
    }
}

void GameLoop::raster_when_drawn() {
    raster_from_track = true;
    raster_w = track.width * PIXELS_PER_CELL;
    raster_h = track.height * PIXELS_PER_CELL;
}

bool GameLoop::rebuild_track_texture() {
    if (!make_raster_texture()) return false;
    refresh_track_tex();
    return true;
}

void GameLoop::picture_need(double* w, double* h) const {
    // The world's size on screen in physical pixels: the world rectangle the
    // viewport stretches the picture over, in logical pixels, times the
    // renderer's scale from logical to physical pixels (the same on both
    // axes, the logical screen keeping its shape).
    const double s = PIXELS_PER_CELL * zoom_factor();
    const double world_w = std::max(1L, std::lround(track.width * s));
    const double world_h = std::max(1L, std::lround(track.height * s));
    float sx = 1.0f, sy = 1.0f;
    if (renderer) SDL_RenderGetScale(renderer, &sx, &sy);
    if (!(sx > 0) || !(sy > 0)) sx = sy = 1.0f;
    *w = world_w * sx;
    *h = world_h * sy;
}

void GameLoop::update_track_picture() {
    int w = 0, h = 0;
    TexturePtr ready = picture.update(renderer, &w, &h);
    if (ready) install_track_picture(std::move(ready), w, h);
    sync_view_caches();
    // The raster drawn texel for pixel: nearest sampling gives exactly what
    // linear filtering gives there, for a fraction of the renderer's work;
    // any other size keeps the filtering. (The picture goes through the
    // viewports' caches.)
    if (!track_tex || track_tex != raster_tex.get()) return;
    double need_w = 0, need_h = 0;
    picture_need(&need_w, &need_h);
    const bool exact = std::lround(need_w) == track_tex_w && std::lround(need_h) == track_tex_h;
    const SDL_ScaleMode mode = exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    if (track_tex != track_tex_moded || mode != track_tex_mode) {
        SDL_SetTextureScaleMode(track_tex, mode);
        track_tex_moded = track_tex;
        track_tex_mode = mode;
    }
}

void GameLoop::sync_view_caches() {
    // A viewport draws the picture through its cache while the picture is
    // shown; one that is not on screen (or shows the raster) holds nothing.
    for (int i = 0; i < 2; ++i) {
        ViewCache& c = view_caches[static_cast<size_t>(i)];
        ViewCache* use = view_cache_for(i);
        const std::shared_ptr<const PictureSource>& want =
            use ? picture.source() : std::shared_ptr<const PictureSource>();
        if (c.source() != want) c.set_source(want);
    }
}

ViewCache* GameLoop::view_cache_for(int i) {
    const bool shown = show_image && image_tex && track_tex == image_tex.get() && picture.source();
    return shown && looks[static_cast<size_t>(i)].rect.w > 0 ? &view_caches[static_cast<size_t>(i)]
                                                              : nullptr;
}

bool GameLoop::view_caches_ready() {
    // The cameras as the first frame will place them: a camera not placed
    // yet snaps to the car's look-ahead, which may lie far from the car.
    frame_cameras(p1.car, p2.car, 0.0);
    // One viewport after the other: making a window's texture takes a few
    // milliseconds of the frame, so no frame makes two.
    for (int i = 0; i < 2; ++i) {
        ViewCache* c = view_cache_for(i);
        if (!c) continue;
        const Player& p = sim.players[i];
        CacheAxis x, y;
        viewport_picture_axes(renderer, track, p.view, looks[static_cast<size_t>(i)], p.car, &x, &y);
        if (!c->prepare(renderer, x, y)) return false;
    }
    // Then, in a frame of its own, the texture the window of the speed
    // zoom's first change takes.
    return !ViewCache::make_spare_ahead(renderer);
}

bool GameLoop::hold_for_picture(uint32_t now) {
    update_track_picture();
    // Black frames while a track switch loads the next track, until its
    // picture is in, and then until the viewports' caches hold what the
    // first frame shows (for at most a second, should one not come: the
    // overview stands in).
    bool wait = track_released || (show_image && !image_tex && picture.pending());
    if (!wait && picture_first_view && image_tex && show_image) {
        if (picture_in_ms == 0) picture_in_ms = now ? now : 1;
        wait = !view_caches_ready() && now - picture_in_ms < 1000;
    }
    if (wait) {
        picture_held = true;
        if (renderer) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            present_frame(renderer);
        }
        return true;
    }
    picture_first_view = false;
    picture_in_ms = 0;
    if (!picture_held) return false;
    picture_held = false;
    // The race starts with the picture on screen: the countdown from its
    // first beep, the ticks from an empty backlog, the picture fading in out
    // of the black frames. A pause taken meanwhile counts from here.
    if (countdown.active) start_countdown(countdown, now);
    if (paused) paused_at = now;
    accum_ms = 0;
    last_ticks = now;
    fade_start_ms = now ? now : 1;
    return false;
}

bool GameLoop::screen_fully_drawn() const {
    // The viewports cover the whole logical screen when there is a track
    // picture to draw (a small track is framed in black by the viewport);
    // the logical screen covers the output unless the window's shape adds
    // bars at its sides, which only a clear paints.
    if (!track_tex || !renderer) return false;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0) return false;
    SDL_Rect vp;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(renderer, &vp);
    SDL_RenderGetScale(renderer, &sx, &sy);
    return vp.x == 0 && vp.y == 0 && std::lround(vp.w * sx) == ow && std::lround(vp.h * sy) == oh;
}

void GameLoop::finish_track_picture() {
    int w = 0, h = 0;
    TexturePtr ready = picture.finish(renderer, &w, &h);
    if (ready) install_track_picture(std::move(ready), w, h);
    sync_view_caches();
}

void GameLoop::install_track_picture(TexturePtr tex, int w, int h) {
    image_tex = std::move(tex);
    image_w = w;
    image_h = h;
    picture.mark_shown();
    refresh_track_tex();
    give_back_freed_memory();
}

void GameLoop::refresh_track_tex() {
    track_tex_moded = nullptr;  // set the scale mode afresh on whatever is chosen
    if (show_image && image_tex) {
        track_tex = image_tex.get();
        track_tex_w = image_w;
        track_tex_h = image_h;
        // Not drawn beside the picture, and made again from the track on T:
        // kept, it would hold 6 MB of the largest tracks for nothing.
        if (raster_tex || raster_pending) {
            raster_tex.reset();
            raster_pending.reset();
            raster_from_track = true;
        }
    } else if (show_image && picture.pending() && !raster_tex) {
        // Black frames until the picture is in: the raster is not drawn, so
        // it is not made a texture yet either.
        track_tex = nullptr;
        track_tex_w = raster_w;
        track_tex_h = raster_h;
    } else {
        if (!raster_tex && raster_pending) {
            raster_tex = track_texture_from_raster(renderer, raster_pending.get());
            raster_pending.reset();
        } else if (!raster_tex && raster_from_track) {
            make_raster_texture();
            raster_from_track = false;  // tried once: a failure is not tried every frame
        }
        track_tex = raster_tex.get();
        track_tex_w = raster_w;
        track_tex_h = raster_h;
    }
}

void GameLoop::apply_viewports() {
    static const SDL_Rect RECTS[3][2] = {
        {{0, 0, LOGICAL_W / 2, LOGICAL_H}, {LOGICAL_W / 2, 0, LOGICAL_W / 2, LOGICAL_H}},
        {{0, 0, LOGICAL_W, LOGICAL_H}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, LOGICAL_W, LOGICAL_H}}};
    const int m = view_mode >= 0 && view_mode <= 2 ? view_mode : 0;
    look1.rect = RECTS[m][0];
    look2.rect = RECTS[m][1];
}

void GameLoop::reset_players() {
    const uint32_t now = clock();
    reset_player(p1, track, sim.lane(0), now);
    reset_player(p2, track, sim.lane(1), now);
    reset_race_positions(positions);
    for (Player* p : {&p1, &p2}) {
        p->lap_start_ms = p->race_start_ms = static_cast<double>(sim_ms);
        p->finish_time_ms = 0;
        p->saved_ghost.clear();
        p->saved_ghost_fpt = 1;
        if (!p->name.empty() && current_slot > 0) {
            // best_lap_trace only hands out names that pass is_safe_trace_name.
            const std::string file = best_lap_trace(p->name, current_slot);
            if (!file.empty()) {
                uint32_t fpt = 1;
                if (load_ghost_trace(pref_path(file.c_str()), p->saved_ghost, &fpt, track))
                    p->saved_ghost_fpt = fpt;
                else
                    p->saved_ghost.clear();
            }
        }
    }
    if (sim.flying_start) {
        place_cars_flying_start(p1.car, p2.car, track);
        for (Player* p : {&p1, &p2}) {
            p->flying_wait = true;
            p->prev_car = p->car;
            p->goal_armed = true;
            p->goal_prev_x = p->car.x;
            p->goal_prev_y = p->car.y;
        }
    }
}

void GameLoop::apply_music() {
    if (race_music_started && music_enabled) {
        audio->music_slew = MUSIC_SLEW;
        audio->music_on = true;
    } else {
        audio->music_on = false;
    }
}

void GameLoop::clear_records() {
    for (Player* p : {&p1, &p2}) {
        p->best_trace.clear();
        p->best_trace_lap_ms = 0;
        p->view.best_lap_ms = 0;
    }
}

const char* GameLoop::pick_race_music() {
    if (music_index < 0) {
        music_index = 0;
        return RACE_MUSIC[0];
    }
    int k = std::rand() % 4;
    if (k == music_index) k = (k + 1) % 4;
    music_index = k;
    return RACE_MUSIC[k];
}
