// The race loop's frame: the countdown, the fixed-step ticks, cameras, fades,
// the engine feed and drawing, in the order they happen.
#include "game_loop.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "activity.h"
#include "ai.h"
#include "audio.h"
#include "audio_race_sound.h"
#include "camera.h"
#include "display.h"
#include "file_writer.h"
#include "game_loop_detail.h"
#include "player_input.h"
#include "window_pixels.h"

const char* const RACE_MUSIC[4] = {"music/Windmere -- game 2.mp3", "music/Quenmoor.mp3",
                                   "music/Ostrawick.mp3", "music/Harlbeck.mp3"};

namespace {

// At most 200 ms of real time is simulated per frame (TICK_MS ticks): after
// a stall the game runs slower than real time for a moment instead of
// freezing while it catches up.
constexpr uint32_t MAX_BACKLOG_MS = 200;
// After the first finish the others have 20 s to complete their lap.
constexpr uint32_t TIME_LIMIT_MS = 20000;
constexpr uint32_t FADE_IN_MS = 600;  // from black after the menu's start animation

struct Beep {
    uint32_t at_ms;  // after the countdown start
    float hz, seconds, volume;
};
// The standing start: three low beeps a second apart, then the high "GO".
constexpr Beep BEEPS[4] = {
    {0, 660, 0.18f, 0.55f}, {1000, 660, 0.18f, 0.55f}, {2000, 660, 0.18f, 0.55f},
    {3000, 990, 0.9f, 0.75f}};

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
ResultRow result_row(const Player& p, const PlayerLook& look, double sim_now) {
    ResultRow row;
    row.name = !p.name.empty() ? p.name : (p.number == 1 ? "Red" : "Blue");
    row.color = look.body_color;
    row.place = p.place;
    row.laps = p.lap_times;
    row.total_ms = static_cast<uint32_t>(std::max(0, total_clock(p, false, sim_now)));
    return row;
}

}  // namespace

void request_countdown_beep(Audio& audio, int step) {
    if (step < 0 || step > 3) return;
    const Beep& b = BEEPS[step];
    audio.request_beep(b.hz, b.seconds, b.volume);
}

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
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
    recorder_event(recorder, ReplayEventKind::GameOver, 0);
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
    frame_dt = dt;
    last_ticks = now;
    if (dt > 0) {
        const double inst = 1000.0 / dt;
        fps = fps <= 0 ? inst : 0.1 * inst + 0.9 * fps;
    }

    set_activity("racing");
    poll_events();
    poll_track_load();
    // What the files written off the frame have to say (a ghost that could
    // not be saved, a busy records file).
    for (const std::string& notice : take_player_notices()) show_toast(notice.c_str());
    if (hold_for_picture(now)) return;
    if (paused || practice_over) {
        // The race as it stood at the pause, under the PAUSED screen (or
        // the replay keys at the end of a practice run).
        const uint32_t t = paused ? paused_at : now;
        const double a = std::min(1.0, accum_ms / static_cast<double>(TICK_MS));
        frame_draw(t, t, a, interpolate(p1.prev_car, p1.car, a),
                   interpolate(p2.prev_car, p2.car, a));
        return;
    }
    const uint32_t t2 = clock();  // the frame's tick time for the race rules
    frame_countdown(t2);
    if (watching) {
        watch_physics(t2);
    } else {
        frame_time_limit(t2);
        frame_inputs();
        frame_physics(t2);
    }
    if (sim.unrecorded_lap) {
        sim.unrecorded_lap = false;
        note_text = NO_NAMES_NOTE;
        note_until = clock() + NO_NAMES_NOTE_MS;
    }

    const uint32_t t3 = clock();
    const double a = std::min(1.0, accum_ms / static_cast<double>(TICK_MS));
    const CarState draw1 = interpolate(p1.prev_car, p1.car, a);
    const CarState draw2 = interpolate(p2.prev_car, p2.car, a);
    frame_cameras(draw1, draw2, dt * 0.001);
    frame_fades(t3);
    if (!watching && !sim.game_over && sim.race_laps > 0 && p1.view.finish_ms != 0 && p2.view.finish_ms != 0 &&
        t3 - p1.view.finish_ms >= 1000 && t3 - p2.view.finish_ms >= 1000)
        declare_game_over(t3);
    finish_seq_update(finish_seq, *audio, t3);
    frame_engine_feed();
    frame_draw(t2, t3, a, draw1, draw2);
}

void GameLoop::frame_countdown(uint32_t t2) {
    // A stalled frame fires every beep that has come due, in order. A
    // replay sounds them at its own ticks.
    while (!watching && countdown.active && countdown.step < 4 &&
           t2 - countdown.start_ms >= BEEPS[countdown.step].at_ms) {
        request_countdown_beep(*audio, countdown.step);
        if (countdown.step == 3) {
            countdown.active = false;
            recorder_event(recorder, ReplayEventKind::Go, 0);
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
            recorder_event(recorder, ReplayEventKind::OutOfTime, p->number - 1);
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
        // A car the computer drives keeps the controls of its last tick:
        // run_race_tick decides them afresh at every tick.
        const Input computer1 = p1.input, computer2 = p2.input;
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
        if (ai_red) p1.input = computer1;
        if (ai_blue) p2.input = computer2;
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
    // The computer drives while the players could: not in the countdown,
    // not after the game over, not once its finished car has faded out.
    auto computer_drives = [this](bool ai, const Player& p) {
        return ai && !sim.game_over && !countdown.active &&
               !(p.view.finish_ms != 0 && p.view.car_alpha == 0);
    };
    ctx.computer[0] = computer_drives(ai_red, p1);
    ctx.computer[1] = computer_drives(ai_blue, p2);
    ctx.level[0] = ctx.level[1] = ai_level;
    ctx.recorder = &recorder;
    while (accum_ms >= TICK_MS) {
        accum_ms -= TICK_MS;
        ctx.sim_ms = sim_ms;
        run_race_tick(ctx, p1, p2, t2);
        sim_ms = ctx.sim_ms;
    }
}

void GameLoop::frame_cameras(const CarState& draw1, const CarState& draw2, double dt_s) {
    const CarState* draws[2] = {&draw1, &draw2};
    for (int i = 0; i < 2; ++i) {
        const SDL_Rect& r = looks[i].rect;
        update_view_camera(sim.players[i].view, *draws[i], track, dt_s, r.w, r.h,
                           lowest_zoom_level());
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
    // A picture that did not come: the raster stands in, made now.
    if (!track_tex && (raster_pending || raster_from_track)) refresh_track_tex();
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

    // The end of a race, one overlay after the other: "WINNER!" fades out
    // over the first second, then the game-over screen fades in.
    float over_f = 0;
    uint8_t winner_alpha = 255;
    if (sim.game_over) {
        const float t = std::min(1.0f, (t3 - sim.game_over_ms) / 2000.0f);
        winner_alpha = static_cast<uint8_t>(std::lround(std::max(0.0f, 1 - 2 * t) * 255));
        over_f = std::max(0.0f, 2 * t - 1);
    }
    // The map is made for the track (a new one empties it) and the output's
    // scale it is shown at, on a worker: until it is in, the frames show
    // the map made for the old scale, scaled, or none.
    const double out_scale = output_scale(renderer);
    SurfacePtr map_pixels;
    if (renderer && minimap.scale != out_scale &&
        minimap_maker.poll(track, out_scale, map_pixels))
        make_minimap(minimap, renderer, track, out_scale, std::move(map_pixels));
    if (sim.race_laps > 0) update_race_positions(positions, p1, p2, track);

    // The countdown stays on screen through the second after "GO"; a
    // practice run never shows one left over from a race.
    // While its titles are composed anew for a new display scale (a few
    // frames after F11), the countdown is left out rather than composed here.
    countdown_art.update(renderer, *fonts);
    const bool countdown_shown = !sim.no_countdown && (countdown.active || countdown.step == 4) &&
                                 countdown_art.ready(*fonts);
    auto draw_side = [&](Player& me, const PlayerLook& look, const CarState& me_draw,
                         Player& other, const PlayerLook& other_look, const CarState& other_draw,
                         const CarState* ghost, uint32_t lap, uint32_t total) {
        const SDL_Rect& r = look.rect;
        render_viewport(renderer, track_tex, track_tex_w, track_tex_h, track, me.view, look,
                        me_draw, other.view, other_look, other_draw, ghost,
                        view_cache_for(&me == &p1 ? 0 : 1));
        if (ghost_playback) draw_friend_ghost(me, look, me_draw, sim_now, a);
        // Red's map in the left corner, blue's in the right: in split screen
        // both sit at the outer edges.
        render_minimap(renderer, minimap, track, r, me.number == 2, me.view, me_draw,
                       look.body_color, other_draw, other_look.body_color);
        // The race position only means something in a race.
        const int place = sim.race_laps > 0 ? race_place(positions, me.number - 1) : 0;
        render_hud(renderer, r, me.view, look, me.car, sim.race_laps, lap, total, *fonts,
                   ghost_playback, place);
        // The lap time of the finish gives way to the game-over screen.
        if (!sim.game_over) {
            render_lap_overlay(renderer, r, me.view, *fonts, t3);
            render_last_lap_flash(renderer, r, me.view, *fonts, t3);
        }
        if (countdown_shown) render_countdown(renderer, r, *fonts, t2 - countdown.start_ms);
        if (!sim.game_over && wrong_way_shown(me, sim_now))
            render_wrong_way(renderer, r, *fonts);
        if (sim.dead_heat && winner_alpha != 0)
            render_winner_overlay(renderer, r, *fonts, winner_alpha, "DEAD HEAT!");
        else if (sim.winner == me.number && winner_alpha != 0)
            render_winner_overlay(renderer, r, *fonts, winner_alpha);
    };
    if (view_mode != 2)
        draw_side(p1, look1, draw1, p2, look2, draw2, has_ghost1 ? &ghost1 : nullptr, lap1, tot1);
    if (view_mode != 1)
        draw_side(p2, look2, draw2, p1, look1, draw1, has_ghost2 ? &ghost2 : nullptr, lap2, tot2);
    if (view_mode == 0) render_divider(renderer, LOGICAL_W, LOGICAL_H);
    if (sim.game_over) {
        const ResultRow red = result_row(p1, look1, sim_now), blue = result_row(p2, look2, sim_now);
        const SDL_Rect card = results_card(LOGICAL_W, LOGICAL_H, *fonts, red, blue);
        render_game_over(renderer, LOGICAL_W, LOGICAL_H, *fonts, over_f, &card);
        render_results(renderer, LOGICAL_W, LOGICAL_H, *fonts, over_f, red, blue);
    }

    if (fade_start_ms != 0) {
        const uint32_t e = t2 - fade_start_ms;
        if (e < FADE_IN_MS) {
            darken(renderer, nullptr, static_cast<Uint8>((1.0 - e / double(FADE_IN_MS)) * 255));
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
    draw_watch_marks();
    if (paused) render_paused(renderer, LOGICAL_W, LOGICAL_H, *fonts);

    present_frame(renderer);
    if (fonts->text_cache) fonts->text_cache->end_frame();
}
