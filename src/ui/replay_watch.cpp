// Replays in the race loop: recording every race from its restart, watching
// a recording (or a file) again with the race's own screens and sounds,
// seeking, saving under replays/, and a friend's ghost from a trace file.
#include <SDL_ttf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "audio.h"
#include "audio_race_sound.h"
#include "camera.h"
#include "game_loop.h"
#include "util.h"
#include "window_pixels.h"

namespace fs = std::filesystem;

namespace {

// The jump of the arrow keys: 10 s of race.
constexpr int64_t SEEK_TICKS = 1000;
// The countdown's beeps come a second apart, the last one 3 s after the
// first: in ticks before "GO".
constexpr uint32_t COUNTDOWN_TICKS = 300;
constexpr uint32_t BEEP_GAP_TICKS = 100;

// fmt has to hold two %s, as both texts are always passed; a caller with one text writes the
// second %s for b's default. The flush brings the line out at once even when stdout is a pipe.
void say(const char* fmt, const char* a, const char* b = "") {
    std::printf(fmt, a, b);
    std::fflush(stdout);
}

// "m:ss" of a tick count.
std::string clock_text(uint32_t ticks) {
    // A hundred ticks make a second and the remainder is dropped: 7599 ticks give 75 s, shown as
    // "1:15".
    const uint32_t s = ticks / 100;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u:%02u", s / 60, s % 60);
    return buf;
}

}  // namespace

// ---- Recording ----

ReplayHeader GameLoop::recording_header() const {
    ReplayHeader h;
    // Only the file name goes in, not the folder. watch_replay builds the name of the loaded track
    // the same way, so the two compare equal; a race without a track path leaves it empty.
    h.track_file = current_path.empty() ? std::string() : fs::path(current_path).filename().string();
    // The name alone doesn't tell an edited track from the one raced on; the hash does.
    h.track_hash = track_content_hash(track);
    h.race_laps = sim.race_laps;
    h.flying_start = sim.flying_start;
    h.no_countdown = sim.no_countdown;
    h.arcade = arcade;
    h.swap_grid = sim.swap_grid;
    h.substeps = sim_substeps();
    h.cell_px = PIXELS_PER_CELL;
    h.start_sim_ms = sim_ms;
    const Player* players[2] = {&p1, &p2};
    const bool computer[2] = {ai_red, ai_blue};
    for (int i = 0; i < 2; ++i) {
        const Player& p = *players[i];
        ReplayCar& c = h.car[i];
        c.name = p.name.substr(0, 255);
        const SDL_Color& col = looks[i].body_color;
        // The byte order is fixed here as r, g, b, a, and watch_replay reads the bytes back in
        // that order.
        const uint8_t rgba[4] = {col.r, col.g, col.b, col.a};
        std::memcpy(c.rgba, rgba, 4);
        c.computer = computer[i];
        // The computer driver's controls never carry the swap.
        c.steering_swap = p.reverse_swap && !computer[i];
        c.level = ai_level;
        c.handbrake_was_down = p.handbrake_was_down;
        // Counts beyond 16 bits stick at 65535; a plain cast would wrap, turning 70000 into 4464.
        c.handbrake_hold = static_cast<uint16_t>(std::min(p.handbrake_hold, 0xffff));
        c.stuck_ticks = static_cast<uint16_t>(std::min(p.stuck_ticks, 0xffff));
    }
    return h;
}

void GameLoop::begin_recording() {
    recorder_begin(recorder, recording_header());
    // The name belongs to the recording just replaced. Left in place, it would make save_recording
    // report the new race as saved without writing it.
    recording_saved_as.clear();
    replay_note.clear();
}

void GameLoop::save_recording() {
    const Replay& r = recorder.replay;
    if (r.ticks == 0) {
        show_toast("Nothing to save");
        return;
    }
    // A repeated save of one recording writes no second file and only shows the name again. The
    // name is set after a successful write, so a failed save can be tried again.
    if (!recording_saved_as.empty()) {
        replay_note = "Saved as " + recording_saved_as;
        return;
    }
    const std::string dir = pref_path("replays");
    // EEXIST is the normal answer once the folder is there, so only other errors stop the save.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "replay: cannot make the folder %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        show_toast("Replay NOT saved");
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M", &local);
    const std::string track_name = r.header.track_file.empty()
                                       ? std::string("Built-in")
                                       : sanitize_filename(track_name_from_path(r.header.track_file));
    // Two saves in one minute on one track keep both.
    std::string name, path;
    std::error_code ec;
    // The first try has no number, the next ones end in "_2", "_3" and so on. With ec passed in,
    // exists doesn't throw: a path it can't check counts as free, and the write below then
    // succeeds or reports the error.
    for (int n = 1; n < 100; ++n) {
        name = std::string(stamp) + "_" + track_name + (n > 1 ? "_" + std::to_string(n) : "") +
               ".replay";
        path = dir + "/" + name;
        if (!fs::exists(path, ec)) break;
    }
    if (!save_replay_file(path, r)) {
        std::fprintf(stderr, "replay: cannot save %s: %s\n", path.c_str(), std::strerror(errno));
        show_toast("Replay NOT saved");
        return;
    }
    recording_saved_as = name;
    replay_note = "Saved as " + name;
    show_toast("Replay saved");
    say("replay saved: %s%s\n", path.c_str());
}

// ---- Watching ----

void GameLoop::watch_recording() {
    if (recorder.replay.ticks == 0) {
        show_toast("Nothing recorded");
        return;
    }
    // The recording ends here: what is watched (and saved) is the race as
    // it was until now.
    recorder.active = false;
    // With menu_after false, the end of the replay comes back to the game over or the practice end
    // instead of the menu.
    const Replay copy = recorder.replay;
    watch_replay(copy, false);
}

// Puts the replay's track in place if another one is loaded, keeps aside what the replay will
// overwrite, then starts from tick 0 through watch_restart. Each false return comes before
// watching is set, so a replay that can't be played leaves the watch state as it was.
bool GameLoop::watch_replay(const Replay& r, bool menu_after) {
    const std::string here =
        current_path.empty() ? std::string() : fs::path(current_path).filename().string();
    if (r.header.track_file != here || r.header.track_hash != track_content_hash(track)) {
        Track t;
        std::string path, error;
        if (!find_replay_track(r.header, track_paths, t, path, error)) {
            std::fprintf(stderr, "replay: cannot play: %s\n", error.c_str());
            return false;
        }
        // Called only once the replay's track has been found, so a failed search leaves a load
        // under way alone.
        track_loader.cancel();
        if (!install_track(path, std::move(t), nullptr, 0)) {
            std::fprintf(stderr, "replay: cannot play: the track cannot be drawn\n");
            return false;
        }
    } else {
        // The replay is of this track: a slot switch under way is called
        // off, or the track it loads would replace the replay's.
        cancel_track_load();
    }
    // Only the first replay in a row saves these. When one replay is started during another, the
    // names, colours and laps in place are already the replay's, and keeping them would lose the
    // players' own.
    if (!watching) {
        watch_kept_swap_grid = sim.swap_grid;
        for (int i = 0; i < 2; ++i) {
            const Player& p = sim.players[i];
            WatchKept& k = watch_kept[i];
            k.name = p.name;
            k.body = looks[i].body_color;
            k.best_lap_ms = p.view.best_lap_ms;
            k.best_trace = p.best_trace;
            k.best_trace_fpt = p.best_trace_fpt;
            k.best_trace_lap_ms = p.best_trace_lap_ms;
        }
    }
    watched = r;
    for (int i = 0; i < 2; ++i) {
        const uint8_t* c = r.header.car[i].rgba;
        looks[i].body_color = SDL_Color{c[0], c[1], c[2], c[3]};
    }
    watching = true;
    watch_menu_after = menu_after;
    watch_paused = false;
    watch_speed = 1;
    practice_over = false;
    recorder.active = false;
    // Has to follow the assignment to watched, since the restart reads its header and ticks.
    watch_restart(clock());
    say("replay: watching %s%s\n", r.header.track_file.empty() ? "the built-in track"
                                                                : r.header.track_file.c_str());
    return true;
}

// Puts everything back to the replay's first tick, for the start and for each seek backwards. The
// finish sequence is stopped first, so that one already running doesn't carry on over the new run.
void GameLoop::watch_restart(uint32_t now) {
    finish_seq_stop(finish_seq, *audio);
    replay_start(watched, watch_cursor, sim, countdown, track, sim_ms);
    // Time left over from before the restart would otherwise run ticks at once.
    watch_accum = 0;
    accum_ms = 0;
    countdown.start_ms = now;
    audio->engines_active = true;
    if (const auto& start = race_sound(*audio).race_start) start(std::min(1.0f, music_volume));
    // The music is loaded but held off, and a start still pending from the earlier run is dropped;
    // watch_physics sets a new one at this run's "GO".
    race_music_started = false;
    music_start_at = 0;
    audio->music_on = false;
    audio->load_music(pick_race_music());
    // Practice has no countdown: its music plays from the start.
    if (watched.header.no_countdown) {
        audio->music_slew = MUSIC_SLEW;
        audio->music_on = true;
    }
}

// Runs once a frame: turns the frame's time into whole ticks, feeds them to replay_tick, and
// passes on the events it reports. A pause skips the ticks but not the countdown below.
void GameLoop::watch_physics(uint32_t t2) {
    const uint32_t go = replay_go_tick(watched);
    if (!watch_paused) {
        // The speed scales the time, never the tick, so the simulation takes the same steps at any
        // speed. At 4x a 16 ms frame adds 64 ms: six ticks of 10 ms, with 4 ms kept for the next
        // frame.
        watch_accum += frame_dt * static_cast<uint32_t>(watch_speed);
        // As in a race: a stall is not caught up in one burst.
        watch_accum = std::min(watch_accum, 200u * static_cast<uint32_t>(watch_speed));
        const RaceSound sound = race_sound(*audio);
        TickContext ctx;
        ctx.track = &track;
        ctx.sound = &sound;
        ctx.sim = &sim;
        ctx.finish_seq = &finish_seq;
        ctx.race_music_started = &race_music_started;
        ctx.log_events = false;
        while (watch_accum >= TICK_MS && !replay_finished(watched, watch_cursor)) {
            watch_accum -= TICK_MS;
            if (countdown.active) {
                // With "GO" at tick 350 the beeps fall on ticks 50, 150 and 250, and the fourth
                // comes from the go event below. The test avoids unsigned wrap-around when "GO"
                // comes earlier than tick 300. It has to look at the cursor before replay_tick
                // moves it, or a beep at tick 0 would be missed.
                const uint32_t first = go > COUNTDOWN_TICKS ? go - COUNTDOWN_TICKS : 0;
                for (int k = 0; k < 3; ++k)
                    if (watch_cursor.tick == first + k * BEEP_GAP_TICKS)
                        request_countdown_beep(*audio, k);
            }
            ctx.sim_ms = sim_ms;
            const ReplayTickEvents ev = replay_tick(watched, watch_cursor, ctx, countdown, t2);
            // The clock goes into the context before the tick and is taken back after it, so that
            // sim_ms follows the replay.
            sim_ms = ctx.sim_ms;
            if (ev.go) {
                request_countdown_beep(*audio, 3);
                music_start_at = t2 + 300;
            }
            if (ev.game_over) declare_game_over(t2);
        }
    }
    // The countdown on screen follows the replay's ticks, whatever the speed.
    if (!watched.header.no_countdown) {
        // With "GO" at tick 300, tick 120 gives 3000 - 180 * 10 = 1200 ms elapsed. The sum is
        // signed because ticks before "GO" give a negative difference; a result below zero is held
        // at 0. As start_ms is set anew from t2 each frame, a paused countdown stands still.
        const int64_t elapsed = go > 0 ? 3000 + (int64_t(watch_cursor.tick) - go) * TICK_MS
                                       : int64_t(watch_cursor.tick) * TICK_MS;
        countdown.start_ms = t2 - static_cast<uint32_t>(std::max<int64_t>(0, elapsed));
    }
    // More than a tick can be left when the loop stopped at the end of the replay, hence the
    // limit.
    accum_ms = std::min<uint32_t>(watch_accum, TICK_MS);
    if (replay_finished(watched, watch_cursor)) stop_watching();
}

// The simulation can't run backwards, so a seek back restarts and runs all ticks up to the target.
// From tick 2500, LEFT restarts and replays 1500 ticks; from tick 400 the target is clamped to 0
// and only the restart happens.
void GameLoop::watch_seek(int64_t delta_ticks, uint32_t now) {
    const int64_t target =
        std::max<int64_t>(0, std::min<int64_t>(watch_cursor.tick + delta_ticks, watched.ticks));
    const bool back = target < watch_cursor.tick;
    // Both flags are read before the restart, which resets the state they describe.
    const bool was_over = sim.game_over;
    const bool was_counting = countdown.active;
    if (back) watch_restart(now);
    // Silent and without the celebration: the seek lands on the state the
    // ticks give, and the screens carry on from there.
    const RaceSound silent;
    TickContext ctx;
    ctx.track = &track;
    ctx.sound = &silent;
    ctx.sim = &sim;
    ctx.log_events = false;
    // The events returned are dropped here; the code after the loop works out from the final state
    // what has to be caught up.
    while (watch_cursor.tick < target) {
        ctx.sim_ms = sim_ms;
        replay_tick(watched, watch_cursor, ctx, countdown, now);
        sim_ms = ctx.sim_ms;
    }
    watch_accum = 0;
    accum_ms = 0;
    // Declared when the seek crossed the finish or a restart wiped the earlier declaration; a seek
    // forward with the race already over doesn't repeat it.
    if (sim.game_over && (back || !was_over)) {
        declare_game_over(now);
    } else if (!sim.game_over && !countdown.active && (back || was_counting) &&
               !watched.header.no_countdown) {
        // "GO" passed inside the silent loop, so watch_physics won't see it and schedule the
        // music. A seek forward within the running race doesn't come here and leaves the music
        // alone.
        race_music_started = true;
        apply_music();
    }
}

// Puts back what watch_replay kept. Reached from the end of the replay in watch_physics and from
// ESC.
void GameLoop::stop_watching() {
    watching = false;
    watch_paused = false;
    sim.swap_grid = watch_kept_swap_grid;
    for (int i = 0; i < 2; ++i) {
        Player& p = sim.players[i];
        const WatchKept& k = watch_kept[i];
        p.name = k.name;
        looks[i].body_color = k.body;
        p.view.best_lap_ms = k.best_lap_ms;
        p.best_trace = k.best_trace;
        p.best_trace_fpt = k.best_trace_fpt;
        p.best_trace_lap_ms = k.best_trace_lap_ms;
    }
    say("replay: %s%s\n", "end");
    if (watch_menu_after) {
        watch_menu_after = false;
        go_to_menu();
        return;
    }
    // Back where the replay was asked for: the game over, or the end of
    // the practice run with its keys.
    if (!sim.game_over) end_practice();
}

// True means the key is used up here, false hands it back to the caller. The default is true, so a
// key not listed, such as a driving key, has no effect on the replay.
bool GameLoop::handle_watch_key(SDL_Scancode sc) {
    switch (sc) {
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_PAUSE:
        watch_paused = !watch_paused;
        return true;
    case SDL_SCANCODE_1:
    case SDL_SCANCODE_2:
    case SDL_SCANCODE_4:
        watch_speed = sc == SDL_SCANCODE_1 ? 1 : (sc == SDL_SCANCODE_2 ? 2 : 4);
        return true;
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT:
        watch_seek(sc == SDL_SCANCODE_LEFT ? -SEEK_TICKS : SEEK_TICKS, clock());
        return true;
    case SDL_SCANCODE_ESCAPE:
        if (watch_menu_after) {
            stop_watching();
            return true;
        }
        // Leaving lands on the end of the race, where the replay was asked for.
        watch_seek(watched.ticks, clock());
        stop_watching();
        return true;
    // Keys that change only what is seen and heard work as in the race.
    case SDL_SCANCODE_F1:
    case SDL_SCANCODE_F2:
    case SDL_SCANCODE_F7:
    case SDL_SCANCODE_F8:
    case SDL_SCANCODE_F9:
    case SDL_SCANCODE_F10:
    case SDL_SCANCODE_F11:
    case SDL_SCANCODE_F12:
    case SDL_SCANCODE_PAGEUP:
    case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_T:
    case SDL_SCANCODE_P:
    case SDL_SCANCODE_M:
    case SDL_SCANCODE_N:
    case SDL_SCANCODE_K:
    case SDL_SCANCODE_G:
        return false;
    default:
        return true;
    }
}

void GameLoop::end_practice() {
    practice_over = true;
    recorder.active = false;
    audio->engines_active = false;
}

bool GameLoop::play_replay_file(const std::string& path) {
    Replay r;
    std::string error;
    if (!load_replay_file(path, r, error)) {
        std::fprintf(stderr, "replay %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return watch_replay(r, true);
}

// ---- A friend's ghost ----

void GameLoop::load_friend_ghost(const std::string& path) {
    std::vector<CarState> trace;
    uint32_t fpt = 1;
    // Loaded into locals, so a bad file leaves an earlier ghost in place.
    if (!load_ghost_trace(path, trace, &fpt) || trace.empty()) {
        std::fprintf(stderr, "ghost %s: not a ghost trace (missing, damaged or empty)\n",
                     path.c_str());
        return;
    }
    friend_ghost = std::move(trace);
    friend_ghost_fpt = fpt;
    // Our trace files are named "<player>.<track>.trace".
    const std::string file = fs::path(path).filename().string();
    friend_ghost_name = file.substr(0, file.find('.'));
    if (friend_ghost_name.empty()) friend_ghost_name = "Ghost";
    ghost_playback = true;
    say("ghost: %s from %s\n", friend_ghost_name.c_str(), path.c_str());
}

// ---- On screen ----

void GameLoop::draw_watch_marks() {
    // Draws one of three things, in this order: the marks of a running replay, the practice end
    // with its keys, or the hint at the game over.
    if (!renderer) return;
    const double s = text_scale;
    TTF_Font* small = fonts->mono_14;
    TTF_Font* mid = fonts->mono_20;
    auto centred = [&](TTF_Font* f, const std::string& text, int cx, int y, SDL_Color c) {
        int w = 0, h = 0;
        if (!logical_text_size(f, s, text.c_str(), &w, &h)) return;
        draw_ttf(renderer, fonts->text_cache.get(), f, s, text.c_str(), cx - w / 2, y, c, 255);
    };
    const SDL_Color mark{255, 90, 80, 255};
    const SDL_Color text{225, 230, 240, 255};
    if (watching) {
        std::string label = "REPLAY";
        if (watch_paused)
            label += "  paused";
        else if (watch_speed > 1)
            label += "  " + std::to_string(watch_speed) + "x";
        for (const PlayerLook& look : looks) {
            const SDL_Rect& r = look.rect;
            if (r.w > 0) centred(mid, label, r.x + r.w / 2, r.y + 64, mark);
        }
        const std::string keys = "SPACE pause   1 / 2 / 4 speed   LEFT / RIGHT 10 s   ESC leave   " +
                                 clock_text(watch_cursor.tick) + " / " + clock_text(watched.ticks);
        // On a dark band, so the line reads over any track.
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 150);
        const SDL_Rect band{0, LOGICAL_H - 30, LOGICAL_W, 30};
        SDL_RenderFillRect(renderer, &band);
        centred(small, keys, LOGICAL_W / 2, LOGICAL_H - 24, text);
        return;
    }
    if (practice_over) {
        darken(renderer, nullptr, 150);
        centred(mid, "R  watch the replay      S  save it      ESC / SPACE  menu",
                LOGICAL_W / 2, LOGICAL_H / 2 - 12, text);
        if (!replay_note.empty()) centred(small, replay_note, LOGICAL_W / 2, LOGICAL_H / 2 + 24, text);
        return;
    }
    if (sim.game_over && recorder.replay.ticks > 0) {
        // Once saved, the note with the file name takes the place of the save key.
        const std::string hint = replay_note.empty() ? "R  replay    S  save replay"
                                                     : "R  replay    " + replay_note;
        centred(small, hint, LOGICAL_W / 2, LOGICAL_H - 24, text);
    }
}

void GameLoop::draw_friend_ghost(const Player& me, const PlayerLook& look,
                                 const CarState& me_draw, double sim_now, double a) {
    CarState g;
    if (!renderer || friend_ghost.empty() ||
        !pick_trace(friend_ghost, friend_ghost_fpt, me, sim_now, TICK_MS, a, &g))
        return;
    float sx = 0, sy = 0;
    viewport_screen_point(track, me.view, look, me_draw, g.x, g.y, &sx, &sy);
    // Keeps the ghost and its name inside this player's viewport; the clip is lifted at the end,
    // or later drawing would be cut to it too.
    SDL_RenderSetClipRect(renderer, &look.rect);
    // The viewport's ghost sprite, told apart from the player's own ghost
    // by the name above it (grey where there is no sprite).
    const SDL_Color body{200, 200, 210, 255}, stripe{245, 245, 250, 255};
    SDL_Texture* tex = look.ghost_tex ? look.ghost_tex.get() : look.car_tex.get();
    draw_car_at(renderer, sx, sy, g.heading, tex, body, stripe, 110, view_zoom(me.view));
    int w = 0, h = 0;
    const char* name = friend_ghost_name.c_str();
    if (logical_text_size(fonts->mono_14, text_scale, name, &w, &h))
        draw_ttf(renderer, fonts->text_cache.get(), fonts->mono_14, text_scale, name,
                 static_cast<int>(sx) - w / 2, static_cast<int>(sy) - 34 - h, {230, 230, 240, 255},
                 190);
    SDL_RenderSetClipRect(renderer, nullptr);
}
