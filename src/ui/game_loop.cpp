#include "game_loop.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "assets.h"
#include "ai.h"
#include "audio.h"
#include "display.h"
#include "ghost.h"
#include "intro.h"
#include "menu.h"
#include "physics.h"

const char* const RACE_MUSIC[4] = {"music/Windmere -- game 2.mp3", "music/Quenmoor.mp3",
                                   "music/Ostrawick.mp3", "music/Harlbeck.mp3"};

namespace {

const char* const GAME_OVER_MUSIC = "music/Tallowby 2.mp3";
// The intro's and the menu's tune.
const char* const MENU_MUSIC = "music/Windmere -- game 1.mp3";

// At most 200 ms of real time is simulated per frame (TICK_MS ticks): after
// a stall the game runs slower than real time for a moment instead of
// freezing while it catches up.
constexpr uint32_t MAX_BACKLOG_MS = 200;
// After the first finish the others have 20 s to complete their lap.
constexpr uint32_t TIME_LIMIT_MS = 20000;
constexpr uint32_t FADE_IN_MS = 600;  // from black after the menu's start animation

constexpr int ZOOM_MAX = 8;
constexpr float DEFAULT_MUSIC_VOLUME = 0.3f;

struct Beep {
    uint32_t at_ms;  // after the countdown start
    float hz, seconds, volume;
};
// The standing start: three low beeps a second apart, then the high "GO".
constexpr Beep BEEPS[4] = {
    {0, 660, 0.18f, 0.55f}, {1000, 660, 0.18f, 0.55f}, {2000, 660, 0.18f, 0.55f},
    {3000, 990, 0.9f, 0.75f}};

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

const char* on_off(bool b) { return b ? "on" : "off"; }

float clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

// The car as drawn: position and heading between the last two tick states.
CarState interpolate(const CarState& prev, const CarState& cur, double a) {
    CarState d = cur;
    d.x = prev.x + (cur.x - prev.x) * a;
    d.y = prev.y + (cur.y - prev.y) * a;
    double dh = cur.heading - prev.heading;
    while (dh > M_PI) dh -= 2 * M_PI;
    while (dh < -M_PI) dh += 2 * M_PI;
    d.heading = prev.heading + dh * a;
    return d;
}

// A player's line of the results table: unnamed players go by their colour.
ResultRow result_row(const Player& p, double sim_now) {
    ResultRow row;
    row.name = !p.name.empty() ? p.name : (p.number == 1 ? "Red" : "Blue");
    row.color = p.view.body_color;
    row.place = p.place;
    row.laps = p.lap_times;
    row.total_ms = static_cast<uint32_t>(std::max(0, total_clock(p, false, sim_now)));
    return row;
}

}  // namespace

int zoom_min_level(int track_w, int track_h, int ppc, int view_w, int view_h) {
    if (track_w <= 0 || track_h <= 0 || ppc <= 0 || view_w <= 0 || view_h <= 0) return 0;
    const double fit = std::min(static_cast<double>(view_w) / (static_cast<double>(track_w) * ppc),
                                static_cast<double>(view_h) / (static_cast<double>(track_h) * ppc));
    const double level = std::floor(4.0 * std::log2(fit));
    return level < 0 ? static_cast<int>(level) : 0;
}

GameLoop::GameLoop(SDL_Window* window_, SDL_Renderer* renderer_, Audio& audio_,
                   Fonts& fonts_, bool fast, bool arcade_, bool ai, bool ai2, bool menu,
                   bool help_screen, int track_, int race_laps)
    : window(window_), renderer(renderer_), audio(&audio_), fonts(&fonts_) {
    quick_start = fast;
    arcade = arcade_ || ai || ai2;
    ai_red = ai || ai2;
    ai_blue = ai2;
    start_in_menu = menu;
    start_in_help = help_screen;
    arg_track = track_;
    arg_laps = race_laps;
    text_scale = fonts_.scale > 0 ? fonts_.scale : 1.0;
    apply_music_cb = [this] { apply_music(); };
    pick_music_cb = [this] { return pick_race_music(); };
    clear_records_cb = [this] { clear_records(); };
    pad_events_cb = [this](const SDL_Event& e) { return gamepads.handle_event(e); };
}

void GameLoop::run() {
    initial_setup();
    SDL_SetRelativeMouseMode(SDL_TRUE);
    accum_ms = 0;
    last_ticks = clock();
    while (running) frame();
    SDL_SetRelativeMouseMode(SDL_FALSE);
}

void GameLoop::declare_game_over(uint32_t now) {
    sim.beginGameOver(now, static_cast<double>(sim_ms));
    sim.game_over = true;
    sim.game_over_ms = now;
    finish_seq_game_over(finish_seq, now, 400);
    audio->load_music(GAME_OVER_MUSIC);
    audio->music_volume = 0.5f;
    race_music_started = true;
    if (music_enabled) {
        // About 2 s to full volume.
        audio->music_slew = music_fade_slew(2.0f, audio->rate);
        audio->music_on = true;
    }
}

void GameLoop::frame() {
    // A resized window, or F11 in the intro or menu, changes the display
    // scale: the text is rendered anew at the new one.
    if (renderer && refresh_race_fonts(*fonts, renderer))
        text_scale = fonts->scale > 0 ? fonts->scale : 1.0;
    // Real time since the last frame goes into the backlog; a paused race
    // adds none.
    const uint32_t now = clock();
    const uint32_t dt = paused ? 0 : now - last_ticks;
    accum_ms += dt;
    last_ticks = now;
    if (dt > 0) {
        const double inst = 1000.0 / dt;
        fps = fps <= 0 ? inst : 0.1 * inst + 0.9 * fps;
    }

    poll_events();
    poll_track_load();
    if (paused) {
        // The race as it stood at the pause, under the PAUSED screen.
        const double a = std::min(1.0, accum_ms / static_cast<double>(TICK_MS));
        frame_draw(paused_at, paused_at, a, interpolate(p1.prev_car, p1.car, a),
                   interpolate(p2.prev_car, p2.car, a));
        return;
    }
    const uint32_t t2 = clock();  // the frame's tick time for the race rules
    frame_countdown(t2);
    frame_time_limit(t2);
    frame_inputs();
    frame_physics(t2);

    const uint32_t t3 = clock();
    const double a = std::min(1.0, accum_ms / static_cast<double>(TICK_MS));
    const CarState draw1 = interpolate(p1.prev_car, p1.car, a);
    const CarState draw2 = interpolate(p2.prev_car, p2.car, a);
    frame_cameras(draw1, draw2, dt * 0.001);
    frame_fades(t3);
    if (!sim.game_over && sim.race_laps > 0 && p1.view.finish_ms != 0 && p2.view.finish_ms != 0 &&
        t3 - p1.view.finish_ms >= 1000 && t3 - p2.view.finish_ms >= 1000)
        declare_game_over(t3);
    finish_seq_update(finish_seq, *audio, t3);
    frame_engine_feed();
    frame_draw(t2, t3, a, draw1, draw2);
}

void GameLoop::frame_countdown(uint32_t t2) {
    // A stalled frame fires every beep that has come due, in order.
    while (countdown.active && countdown.step < 4 &&
           t2 - countdown.start_ms >= BEEPS[countdown.step].at_ms) {
        const Beep& b = BEEPS[countdown.step];
        audio->request_beep(b.hz, b.seconds, b.volume);
        if (countdown.step == 3) {
            countdown.active = false;
            music_start_at = t2 + 300;
            for (Player* p : {&p1, &p2}) {
                p->lap_start_ms = p->race_start_ms = static_cast<double>(sim_ms);
                p->recording.clear();
            }
            countdown.step = 4;
            break;
        }
        countdown.step += 1;
    }

    // The race music comes in a moment after "GO".
    if (music_start_at != 0 && t2 >= music_start_at) {
        race_music_started = true;
        if (music_enabled) {
            audio->music_slew = MUSIC_SLEW;
            audio->music_on = true;
        } else {
            audio->music_on = false;
        }
        music_start_at = 0;
    }
}

void GameLoop::frame_time_limit(uint32_t t2) {
    if (sim.race_laps <= 0 || sim.first_finish_ms == 0) return;
    for (Player* p : {&p1, &p2}) {
        if (p->view.finish_ms == 0 && t2 - sim.first_finish_ms >= TIME_LIMIT_MS) {
            p->view.finish_ms = t2;
            p->finish_time_ms = static_cast<double>(sim_ms);
            p->view.skids.clear();
            say("P%d out of time \xe2\x80\x94 race over\n", p->number);
        }
    }
}

void GameLoop::frame_inputs() {
    const Uint8* keys = keyboard ? keyboard : SDL_GetKeyboardState(nullptr);
    if (sim.game_over) {
        p1.input = Input{};
        p2.input = Input{};
    } else {
        const SDL_Scancode none = SDL_SCANCODE_UNKNOWN;
        update_input(p1, keys, key_seen, SDL_SCANCODE_F, SDL_SCANCODE_C, SDL_SCANCODE_Z,
                     SDL_SCANCODE_X, none, none, none, none, none, none);
        update_input(p2, keys, key_seen, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_KP_PERIOD,
                     SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_APOSTROPHE,
                     SDL_SCANCODE_SLASH, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD,
                     SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT);
        gamepad1.poll();
        gamepad2.poll();
        apply_gamepad(gamepad1, p1.input);
        apply_gamepad(gamepad2, p2.input);
        // The computer driver replaces keyboard and pad entirely.
        if (ai_red) p1.input = ai_drive(p1, p2, track);
        if (ai_blue) p2.input = ai_drive(p2, p1, track);
    }

    // The clocks stay at zero until "GO" or the first flying crossing.
    if (countdown.active) {
        for (Player* p : {&p1, &p2}) {
            p->input = Input{};
            p->lap_start_ms = p->race_start_ms = static_cast<double>(sim_ms);
        }
    }
    for (Player* p : {&p1, &p2})
        if (p->flying_wait) p->lap_start_ms = p->race_start_ms = static_cast<double>(sim_ms);

    // A finished car that has faded out no longer drives.
    for (Player* p : {&p1, &p2})
        if (p->view.finish_ms != 0 && p->view.car_alpha == 0) p->input = Input{};
}

void GameLoop::frame_physics(uint32_t t2) {
    if (accum_ms > MAX_BACKLOG_MS) accum_ms = MAX_BACKLOG_MS;
    TickContext ctx;
    ctx.track = &track;
    const RaceSound sound = race_sound(*audio);
    ctx.sound = &sound;
    ctx.sim = &sim;
    ctx.countdown = &countdown;
    ctx.arcade = arcade;
    ctx.current_path = &current_path;
    ctx.current_slot = current_slot;
    ctx.finish_seq = &finish_seq;
    ctx.race_music_started = &race_music_started;
    ctx.substeps = sim_substeps();  // read afresh every frame
    while (accum_ms >= TICK_MS) {
        accum_ms -= TICK_MS;
        ctx.sim_ms = sim_ms;
        run_race_tick(ctx, p1, p2, t2);
        sim_ms = ctx.sim_ms;
    }
}

void GameLoop::frame_cameras(const CarState& draw1, const CarState& draw2, double dt_s) {
    const double s = PIXELS_PER_CELL * zoom_factor();  // screen pixels per cell
    for (auto [p, d] : {std::pair<Player*, const CarState*>{&p1, &draw1}, {&p2, &draw2}}) {
        const double vw = s > 0 ? p->view.rect.w / s : 0;
        const double vh = s > 0 ? p->view.rect.h / s : 0;
        update_camera(p->view, *d, track, dt_s, vw, vh);
    }
}

void GameLoop::frame_fades(uint32_t t3) {
    // A finished car fades out over a second, and its engine with it; the
    // car of a player who is not shown is not heard.
    for (Player* p : {&p1, &p2}) {
        const int idx = p->number - 1;
        float volume = 1.0f;
        if (p->view.finish_ms != 0) {
            const uint32_t e = t3 - p->view.finish_ms;
            if (e <= 999) {
                const double f = 1.0 - e / 1000.0;
                p->view.car_alpha = static_cast<uint8_t>(std::lround(f * 255));
                volume = static_cast<float>(f);
            } else {
                p->view.car_alpha = 0;
                volume = 0;
            }
        }
        if ((view_mode == 1 && idx == 1) || (view_mode == 2 && idx == 0)) volume = 0;
        if (idx >= 0 && idx < 2) audio->car[idx].volume = volume;
    }
}

void GameLoop::frame_engine_feed() {
    for (int i = 0; i < 2; ++i) {
        const Player& p = sim.players[i];
        audio->car[i].power = static_cast<float>(p.car.power);
        audio->car[i].drifting = p.car.drifting ? 1 : 0;
        audio->car[i].accelerating = p.input.accelerate ? 1 : 0;
        audio->car[i].surface = p.rumble;
    }
}

void GameLoop::frame_draw(uint32_t t2, uint32_t t3, double a, const CarState& draw1,
                          const CarState& draw2) {
    update_track_picture();
    // Every pixel is drawn below; a clear as well would fill the frame twice.
    if (!screen_fully_drawn()) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    }

    const double sim_now = static_cast<double>(sim_ms);
    CarState ghost1, ghost2;
    const bool has_ghost1 = ghost_playback && pick_ghost(p1, sim_now, TICK_MS, a, &ghost1);
    const bool has_ghost2 = ghost_playback && pick_ghost(p2, sim_now, TICK_MS, a, &ghost2);

    const uint32_t lap1 = static_cast<uint32_t>(lap_clock(p1, countdown.active, sim_now));
    const uint32_t tot1 = static_cast<uint32_t>(total_clock(p1, countdown.active, sim_now));
    const uint32_t lap2 = static_cast<uint32_t>(lap_clock(p2, countdown.active, sim_now));
    const uint32_t tot2 = static_cast<uint32_t>(total_clock(p2, countdown.active, sim_now));

    // The winner overlay fades out over the first 2 s of the game over.
    float over_f = 0;
    uint8_t winner_alpha = 255;
    if (sim.game_over) {
        over_f = std::min(1.0f, (t3 - sim.game_over_ms) / 2000.0f);
        winner_alpha = static_cast<uint8_t>(std::lround((1 - over_f) * 255));
    }

    // The countdown stays on screen through the second after "GO"; a
    // practice run never shows one left over from a race.
    const bool countdown_shown = !sim.no_countdown && (countdown.active || countdown.step == 4);
    auto draw_side = [&](Player& me, const CarState& me_draw, Player& other,
                         const CarState& other_draw, const CarState* ghost, uint32_t lap,
                         uint32_t total) {
        render_viewport(renderer, track_tex, track_tex_w, track_tex_h, track, me.view, me_draw,
                        other.view, other_draw, ghost);
        render_hud(renderer, me.view.rect, me.view, me.car, sim.race_laps, lap, total, *fonts,
                   ghost_playback);
        render_lap_overlay(renderer, me.view.rect, me.view, *fonts, t3);
        render_last_lap_flash(renderer, me.view.rect, me.view, *fonts, t3);
        if (countdown_shown) render_countdown(renderer, me.view.rect, *fonts, t2 - countdown.start_ms);
        if (!sim.game_over && wrong_way_shown(me, sim_now))
            render_wrong_way(renderer, me.view.rect, *fonts);
        if (sim.winner == me.number && winner_alpha != 0)
            render_winner_overlay(renderer, me.view.rect, *fonts, winner_alpha);
    };
    if (view_mode != 2)
        draw_side(p1, draw1, p2, draw2, has_ghost1 ? &ghost1 : nullptr, lap1, tot1);
    if (view_mode != 1)
        draw_side(p2, draw2, p1, draw1, has_ghost2 ? &ghost2 : nullptr, lap2, tot2);
    if (view_mode == 0) render_divider(renderer, LOGICAL_W, LOGICAL_H);
    if (sim.game_over) {
        render_game_over(renderer, LOGICAL_W, LOGICAL_H, *fonts, over_f);
        render_results(renderer, LOGICAL_W, LOGICAL_H, *fonts, over_f, result_row(p1, sim_now),
                       result_row(p2, sim_now));
    }

    if (fade_start_ms != 0) {
        const uint32_t e = t2 - fade_start_ms;
        if (e < FADE_IN_MS) {
            SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(renderer, 0, 0, 0,
                                   static_cast<Uint8>((1.0 - e / double(FADE_IN_MS)) * 255));
            SDL_RenderFillRect(renderer, nullptr);
        } else {
            fade_start_ms = 0;
        }
    }

    if (!toast_text.empty() && t2 < toast_until) draw_toast(toast_text.c_str(), t2);
    const int line_h =
        fonts->mono_14 ? static_cast<int>(std::lround(TTF_FontHeight(fonts->mono_14) / text_scale))
                       : 18;
    if (show_fps) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f fps", fps);
        draw_osd(fonts->mono_14, buf, 8, 36, SDL_Color{180, 230, 180, 255});
    }
    if (!note_text.empty() && t2 < note_until)
        draw_osd(fonts->mono_14, note_text.c_str(), 8, 36 + line_h, SDL_Color{240, 80, 70, 255});
    if (paused) render_paused(renderer, LOGICAL_W, LOGICAL_H, *fonts);

    present_frame(renderer);
    if (fonts->text_cache) fonts->text_cache->end_frame();
}

// ---- In-race controls ----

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
}

void GameLoop::slot_key(int n) {
    if (track_paths[n].empty()) {
        say("no track in slot %d\n", n);
        return;
    }
    if (track_paths[n] == current_path) {
        track_loader.cancel();
        restart_race(false, false);
        return;
    }
    // Read, checked and rastered on a worker: the race goes on on this
    // track for the few frames that takes.
    if (track_loader.path() == track_paths[n]) return;
    start_track_load(track_paths[n]);
    loading_slot = n;
}

void GameLoop::start_track_load(const std::string& path) {
    int max_w = 0, max_h = 0;
    max_texture_size(renderer, &max_w, &max_h);
    track_loader.start(path, max_w, max_h);
}

void GameLoop::poll_track_load() {
    TrackLoader::Result r;
    if (track_loader.take(r)) apply_track_load(r);
}

void GameLoop::finish_track_load() {
    TrackLoader::Result r;
    if (track_loader.wait(r)) apply_track_load(r);
}

void GameLoop::apply_track_load(TrackLoader::Result& r) {
    if (!r.ok || !install_track(r.path, std::move(r.track), std::move(r.raster), r.ppc)) {
        say("track %d failed to load\n", loading_slot);
        return;
    }
    race_music_started = false;
    music_start_at = 0;
    audio->music_on = false;
    restart_race(true, false);
}

void GameLoop::zoom_step(int dir) {
    const int w = view_mode == 0 ? LOGICAL_W / 2 : LOGICAL_W;
    const int min_level = zoom_min_level(track.width, track.height, PIXELS_PER_CELL, w, LOGICAL_H);
    const int next = std::clamp(ZOOM_LEVEL + dir, min_level, ZOOM_MAX);
    if (next == ZOOM_LEVEL) return;
    const int old = ZOOM_LEVEL;
    ZOOM_LEVEL = next;
    say("zoom: level %d -> %d (factor %.3f, range [%d, %d])\n", old, next, zoom_factor(),
        min_level, ZOOM_MAX);
}

void GameLoop::toggle_track_picture() {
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
    if (music_enabled) {
        audio->music_slew = MUSIC_SLEW;
        audio->music_on = true;
    } else {
        audio->music_on = false;
    }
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

void GameLoop::handle_key(SDL_Scancode sc, bool shift) {
    if (sc < 0 || sc >= 512) return;
    if (paused) {
        // Only Pause and Escape act on a paused race; Escape leaves the
        // pause and then does what it always does.
        if (sc == SDL_SCANCODE_PAUSE || sc == SDL_SCANCODE_ESCAPE) resume(clock());
        if (sc != SDL_SCANCODE_ESCAPE) return;
    }
    if (sim.game_over) {
        if (sc == SDL_SCANCODE_ESCAPE || sc == SDL_SCANCODE_SPACE) {
            key_seen[sc] = true;
            go_to_menu();
        } else if (sc == SDL_SCANCODE_BACKSPACE) {
            key_seen[sc] = true;
            restart_race(false, !sim.game_over);
            say("race restarted\n");
        }
        return;
    }
    key_seen[sc] = true;

    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        slot_key(sc - SDL_SCANCODE_1 + 1);
        return;
    }
    switch (sc) {
    case SDL_SCANCODE_PAUSE:
        pause(clock());
        break;
    case SDL_SCANCODE_ESCAPE:
        if (sim.first_finish_ms != 0)
            declare_game_over(clock());
        else
            go_to_menu();
        break;
    case SDL_SCANCODE_BACKSPACE:
        restart_race(false, !sim.game_over);
        say("race restarted\n");
        break;
    case SDL_SCANCODE_F1:
    case SDL_SCANCODE_F2: {
        const int mode = sc == SDL_SCANCODE_F1 ? 1 : 2;
        view_mode = view_mode == mode ? 0 : mode;
        apply_viewports();
        say("view: %s\n", view_mode == 0 ? "split" : (view_mode == 1 ? "P1 solo" : "P2 solo"));
        break;
    }
    case SDL_SCANCODE_F3:
    case SDL_SCANCODE_F4: {
        Player& p = sc == SDL_SCANCODE_F3 ? p1 : p2;
        p.reverse_swap = !p.reverse_swap;
        const std::string toast = std::string(p.number == 1 ? "Red " : "Blue ") +
                                  (p.reverse_swap ? "normal" : "inverted") + " reverse";
        show_toast(toast.c_str());
        say("P%d reverse-turn-swap: %s\n", p.number, on_off(p.reverse_swap));
        break;
    }
    case SDL_SCANCODE_F5:
    case SDL_SCANCODE_F6: {
        Player& p = sc == SDL_SCANCODE_F5 ? p1 : p2;
        p.invert_accel = !p.invert_accel;
        const std::string toast = std::string(p.number == 1 ? "Red " : "Blue ") +
                                  (p.invert_accel ? "inverted" : "normal") + " ACC/BRAKE";
        show_toast(toast.c_str());
        say("P%d accelerate inverted: %s\n", p.number, on_off(p.invert_accel));
        break;
    }
    case SDL_SCANCODE_F7:
        fancy_ghost = !fancy_ghost;
        show_toast(fancy_ghost ? "Alternative Ghost-Car" : "Standard Ghost-Car");
        say("ghost sprite: %s\n", fancy_ghost ? "alternative" : "original");
        break;
    case SDL_SCANCODE_F8:
        show_fps = !show_fps;
        break;
    case SDL_SCANCODE_F9:
        vsync = !vsync;
        set_frame_sync(renderer, vsync);
        note_text = vsync ? "VSYNC on" : "VSYNC off";
        note_until = clock() + 2000;
        say("vsync: %s\n", on_off(vsync));
        break;
    case SDL_SCANCODE_F10:
        set_music_volume(DEFAULT_MUSIC_VOLUME);
        break;
    case SDL_SCANCODE_F11:
        set_music_volume(music_volume - 0.05f);
        break;
    case SDL_SCANCODE_F12:
        set_music_volume(music_volume + 0.05f);
        break;
    case SDL_SCANCODE_PAGEUP:
        zoom_step(+1);
        break;
    case SDL_SCANCODE_PAGEDOWN:
        zoom_step(-1);
        break;
    case SDL_SCANCODE_T:
        toggle_track_picture();
        break;
    case SDL_SCANCODE_P:
        smooth_camera = !smooth_camera;
        show_toast(smooth_camera ? "Panning Camera" : "Normal Camera");
        say("panning: %s\n", smooth_camera ? "on (smooth)" : "off (snap)");
        break;
    case SDL_SCANCODE_N:
        next_music();
        show_toast("Next Song");
        say("music: next track\n");
        break;
    case SDL_SCANCODE_M:
        music_enabled = !music_enabled;
        apply_music();
        show_toast(music_enabled ? "Music ON" : "Music OFF");
        say("music: %s\n", on_off(music_enabled));
        break;
    case SDL_SCANCODE_L:
        sim.flying_start = !sim.flying_start;
        race_music_started = false;
        music_start_at = 0;
        audio->music_on = false;
        restart_race(false, false);
        say("flying start: %s\n", on_off(sim.flying_start));
        break;
    case SDL_SCANCODE_K:
        sfx_enabled = !sfx_enabled;
        audio->engine_sound_on = sfx_enabled;
        show_toast(sfx_enabled ? "Engine Sound ON" : "Engine Sound OFF");
        say("sound effects: %s\n", on_off(sfx_enabled));
        break;
    case SDL_SCANCODE_G:
        if (shift) {
            load_saved_ghosts();
            show_toast("Best-Lap Ghost-Car ON");
            say("ghost: saved personal best (on)\n");
        } else {
            ghost_playback = !ghost_playback;
            show_toast(ghost_playback ? "Ghost-Car ON" : "Ghost-Car OFF");
            say("ghost: %s\n", on_off(ghost_playback));
        }
        break;
    default:
        break;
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

// ---- Screen flow and track switching ----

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
    // Every tune a race can switch to (N, a restart, game over, the menu)
    // is decoded ahead, so none of them costs a frame a whole decode.
    audio->prepare_music({MENU_MUSIC, RACE_MUSIC[0], RACE_MUSIC[1], RACE_MUSIC[2], RACE_MUSIC[3],
                          GAME_OVER_MUSIC});
    // The menu's thumbnails, reduced in the background while the intro
    // shows, so the first menu visit finds them in the disk cache. A quick
    // start goes straight to racing; its first menu builds them as it shows.
    const bool menu_first = start_in_menu || start_in_help || !(quick_start || arcade);
    if (menu_first) prepare_track_thumbs(text_scale);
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
        ZOOM_LEVEL = 0;
        raster_tex = render_build_track_texture(renderer, track, &raster_w, &raster_h);
        show_image = false;
        refresh_track_tex();
    }

    struct Look {
        Player* p;
        int number;
        SDL_Color body, stripe;
        const char* sprite;
        const char* label;
        SDL_Color outline;
    };
    const Look looks[2] = {
        {&p1, 1, {220, 70, 70, 255}, {255, 200, 80, 255}, "art/red4.png", "red2",
         GHOST_OUTLINE_RED},
        {&p2, 2, {80, 130, 230, 255}, {200, 230, 255, 255}, "art/blue4.png", "blue2",
         GHOST_OUTLINE_BLUE}};
    for (const Look& l : looks) {
        l.p->number = l.number;
        l.p->view.body_color = l.body;
        l.p->view.stripe_color = l.stripe;
        l.p->view.car_tex = load_car_texture(renderer, l.sprite);
        if (!l.p->view.car_tex) std::fprintf(stderr, "car art %s: %s\n", l.label, SDL_GetError());
        l.p->view.ghost_tex = ghost_make_texture(renderer, l.sprite, l.outline);
    }

    apply_viewports();

    // Without input.conf both records keep their defaults and configure
    // nothing; known controllers are taken all the same.
    GamepadConfig red, blue;
    load_input_conf("input.conf", red, blue);
    gamepads.start(red, blue);

    int kind = 0, laps = 3, slot = 0;
    bool menu_seen = false;
    if (!start_in_menu && !start_in_help && (quick_start || arcade)) {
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
                                 &fade_in_race, &p1.name, &p2.name, false, pad_events_cb))
                running = false;
        }
    } else {
        menu_seen = true;
        if (!run_menu_screen(window, renderer, *audio, fullscreen, true, &kind, &laps, &slot,
                             &fade_in_race, &p1.name, &p2.name, start_in_help, pad_events_cb))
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

    start_new_race(fade_in_race);
    SDL_SetRelativeMouseMode(SDL_TRUE);
}

void GameLoop::apply_menu_choice(int kind, int laps, int slot) {
    set_start_mode(kind, laps);
    // The track already loaded keeps its raster and picture state.
    if (slot >= 1 && slot <= 9 && !track_paths[slot].empty() && track_paths[slot] != current_path)
        load_presenting(track_paths[slot]);
}

void GameLoop::load_presenting(const std::string& path) {
    // The menu has faded to black and the race fades in from black: black
    // frames keep the display's rhythm while the worker loads the track.
    start_track_load(path);
    TrackLoader::Result r;
    while (renderer && !track_loader.take(r)) {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        present_frame(renderer);
    }
    if (!renderer && !track_loader.wait(r)) return;
    if (r.ok) install_track(r.path, std::move(r.track), std::move(r.raster), r.ppc);
}

void GameLoop::start_new_race(bool fade) {
    // The restart empties the players' saved ghosts (the driven players are
    // the race rules' own records); reset_players, run by restart_race after
    // it, reads them back from disk.
    restart_race(true, false);
    accum_ms = 0;
    last_ticks = clock();
    fade_start_ms = fade ? last_ticks : 0;
    // Pads plugged in or out while a screen before the race was showing.
    const std::string note = gamepads.refresh();
    if (!note.empty()) show_toast(note.c_str());
}

void GameLoop::go_to_menu() {
    track_loader.cancel();
    audio->engines_active = false;
    finish_seq_stop(finish_seq, *audio);

    int kind = 0, laps = 3, slot = 0;
    bool fade = false;
    if (!run_menu_screen(window, renderer, *audio, fullscreen, true, &kind, &laps, &slot, &fade,
                         &p1.name, &p2.name, false, pad_events_cb)) {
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
    ZOOM_LEVEL = 0;

    // The old picture goes only once the new track is sure to load, so a
    // failure leaves the old track drawable as it was.
    const bool old_show = show_image;
    show_image = false;
    TexturePtr made;
    if (raster && raster_ppc == PIXELS_PER_CELL)
        made = track_texture_from_raster(renderer, raster.get());
    if (made) {
        raster_tex = std::move(made);
        raster_w = raster->w;
        raster_h = raster->h;
    } else if (!rebuild_track_texture()) {
        track = std::move(previous);
        PIXELS_PER_CELL = old_ppc;
        ZOOM_LEVEL = old_zoom;
        show_image = old_show;
        refresh_track_tex();
        return false;
    }

    // The picture decodes on a worker while the race goes on: the raster
    // stands in until it arrives (update_track_picture, every frame).
    image_tex.reset();
    image_w = image_h = 0;
    double need_w = 0, need_h = 0;
    picture_need(&need_w, &need_h);
    picture.start(track_picture_file(path), need_w, need_h);
    show_image = picture.pending();
    refresh_track_tex();
    current_path = path;
    current_slot = 0;
    for (int k = 1; k <= 9; ++k) {
        if (track_paths[k] == path) {
            current_slot = k;
            break;
        }
    }
    return true;
}

bool GameLoop::rebuild_track_texture() {
    // A track too large for one texture is rastered at half the cell size,
    // and again, down to one pixel per cell.
    const int old_ppc = PIXELS_PER_CELL;
    int ppc = std::max(1, PIXELS_PER_CELL);
    for (;;) {
        PIXELS_PER_CELL = ppc;
        int w = 0, h = 0;
        TexturePtr tex = render_build_track_texture(renderer, track, &w, &h);
        if (tex) {
            raster_tex = std::move(tex);
            raster_w = w;
            raster_h = h;
            refresh_track_tex();
            return true;
        }
        if (ppc == 1) {
            PIXELS_PER_CELL = old_ppc;
            return false;
        }
        ppc /= 2;
    }
}

void GameLoop::picture_need(double* w, double* h) const {
    // The world's size on screen in physical pixels: logical pixels per cell
    // times the output's scale.
    int ow = 0, oh = 0;
    double out_scale = 1.0;
    if (renderer && SDL_GetRendererOutputSize(renderer, &ow, &oh) == 0 && oh > 0)
        out_scale = oh / static_cast<double>(LOGICAL_H);
    const double s = PIXELS_PER_CELL * zoom_factor() * out_scale;
    *w = track.width * s;
    *h = track.height * s;
}

void GameLoop::update_track_picture() {
    double need_w = 0, need_h = 0;
    picture_need(&need_w, &need_h);
    int w = 0, h = 0;
    TexturePtr ready = picture.update(renderer, need_w, need_h, &w, &h);
    if (ready) install_track_picture(std::move(ready), w, h);
    // Drawn texel for pixel, nearest sampling gives exactly what linear
    // filtering gives there, for a fraction of the renderer's work; any other
    // size keeps the filtering.
    const bool exact = track_tex && std::lround(need_w) == track_tex_w &&
                       std::lround(need_h) == track_tex_h;
    const SDL_ScaleMode mode = exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    if (track_tex && (track_tex != track_tex_moded || mode != track_tex_mode)) {
        SDL_SetTextureScaleMode(track_tex, mode);
        track_tex_moded = track_tex;
        track_tex_mode = mode;
    }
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
}

void GameLoop::install_track_picture(TexturePtr tex, int w, int h) {
    image_tex = std::move(tex);
    image_w = w;
    image_h = h;
    picture.mark_shown();
    refresh_track_tex();
}

void GameLoop::refresh_track_tex() {
    track_tex_moded = nullptr;  // set the scale mode afresh on whatever is chosen
    if (show_image && image_tex) {
        track_tex = image_tex.get();
        track_tex_w = image_w;
        track_tex_h = image_h;
    } else {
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
    p1.view.rect = RECTS[m][0];
    p2.view.rect = RECTS[m][1];
}

void GameLoop::reset_players() {
    const uint32_t now = clock();
    reset_player(p1, track, -1, now);
    reset_player(p2, track, +1, now);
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
                if (load_ghost_trace(pref_path(file.c_str()), p->saved_ghost, &fpt))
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
