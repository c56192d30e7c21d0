// Program entry: the command-line-only modes, SDL start-up, the shared
// window, renderer, audio engine and fonts, the hidden previews, the race
// loop and the orderly teardown.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "activity.h"
#include "assets.h"
#include "audio.h"
#include "cmdline.h"
#include "display.h"
#include "file_writer.h"
#include "finish.h"
#include "game_loop.h"
#include "gamepad.h"
#include "ghost.h"
#include "highscore_pdf.h"
#include "physics.h"
#include "render.h"
#include "sdl_platform.h"
#include "simulation.h"
#include "util.h"
#include "window_fit.h"

namespace {

constexpr unsigned PHYSICS_HZ = 1000 / TICK_MS;
constexpr const char* WINDOW_CLASS = "brumbel";
constexpr const char* WINDOW_ICON = "art/icon.png";

void print_diagnostics(SDL_Window* window, SDL_Renderer* renderer, const std::string& software_why,
                       double* scale_out) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        std::printf(
            "display: %dx%d pts (%dx%d px) @ %d Hz (render vsync-driven; physics %u Hz \xc3\x97 "
            "%d substeps)\n",
            mode.w, mode.h, ow, oh, mode.refresh_rate, PHYSICS_HZ, static_cast<int>(SIM_SPEED));
    }
    ow = oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    const double scale = oh >= 1 ? oh / 720.0 : 1.0;
    SDL_RendererInfo info;
    const char* backend = SDL_GetRendererInfo(renderer, &info) == 0 && info.name ? info.name : "?";
    std::printf("renderer: backend='%s' output=%dx%d (logical %dx%d, phys_scale=%.2f)\n", backend,
                ow, oh, LOGICAL_W, LOGICAL_H, scale);
    if (!software_why.empty())
        std::printf("renderer: %s, so SDL's software renderer draws (SDL_RENDER_DRIVER=opengl "
                    "for OpenGL)\n",
                    software_why.c_str());
    std::fflush(stdout);
    *scale_out = scale;
}

// The -winner preview: the winner overlay over the red half until Escape.
void run_winner_preview(SDL_Renderer* renderer, const Fonts& fonts) {
    bool stop = false;
    while (!stop) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) stop = true;
            if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) stop = true;
        }
        SDL_SetRenderDrawColor(renderer, 38, 86, 50, 255);
        SDL_RenderClear(renderer);
        const SDL_Rect left{0, 0, LOGICAL_W / 2, LOGICAL_H};
        render_winner_overlay(renderer, left, fonts, 255);
        render_divider(renderer, LOGICAL_W, LOGICAL_H);
        present_frame(renderer);
    }
}

// What SDL_main holds while the program runs, released once each by the
// teardown in the order the audio thread and the renderer need.
struct Shell {
    Audio audio;
    bool audio_closed = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<Fonts> fonts;

    void close_audio() {
        if (!audio_closed) audio.close();
        audio_closed = true;
    }
    // Audio first: its callback thread must stop before anything else goes.
    void short_teardown() {
        close_audio();
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        TTF_Quit();
        IMG_Quit();
        SDL_Quit();
    }
};

}  // namespace

// Records are kept by slot: those of a slot whose track is not the one
// they were set on are set aside before anything shows them.
void settle_records() {
    std::map<int, std::string> names;
    const std::array<std::string, 10> paths = discover_tracks();
    for (int slot = 1; slot <= 9; ++slot)
        if (!paths[slot].empty()) names[slot] = track_name_from_path(paths[slot]);
    settle_record_tracks(names);
}

int run_program(int argc, char** argv) {
    // Before anything can write: a file-size limit then fails a save the
    // way a full disk does, instead of killing the game mid-write.
    ignore_file_size_signal();
    const CmdlineOptions opts = parse_cmdline(argc, argv);

    if (!opts.highscores_name.empty()) {
        set_activity("writing the high-score PDF");
        settle_records();
        // The installed game runs in the player's run folder; its launcher
        // names the folder the player started from, where the PDF belongs.
        const std::string out = resolve_output_path(
            !opts.output_path.empty() ? opts.output_path
                                      : sanitize_filename(opts.highscores_name) + "_highscores.pdf",
            std::getenv("BRUMBEL_OUTPUT_DIR"));
        const bool ok = write_highscore_pdf(opts.highscores_name, out);
        SDL_Quit();
        return ok ? 0 : 1;
    }
    if (opts.gamepad_test) {
        const int status = run_gamepad_test();
        SDL_Quit();
        return status;
    }

    // Saves cut short by a crash or a kill leave their temporaries behind;
    // a ghost's is megabytes, so they are cleared before anything is saved.
    remove_stale_temporaries(pref_path(""));
    settle_records();

    // The window's class is the one the desktop entry names (StartupWMClass),
    // so docks put the window under the game's own entry and icon, whatever
    // the program file is called. A class the user set stays.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", WINDOW_CLASS, 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", WINDOW_CLASS, 0);
    // SDL_Init brings the audio subsystem up too, and a machine without a
    // sound card has alsa-lib print its lines there.
    quiet_alsa_library();
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // Without a display (over ssh, say) SDL quietly picks a driver that
    // draws into memory: the game would race on where nobody sees it.
    if (video_driver_shows_nothing(SDL_GetCurrentVideoDriver(), SDL_getenv("SDL_VIDEODRIVER"))) {
        const char* display = SDL_getenv("DISPLAY");
        if (display && *display)
            std::fprintf(stderr, "brumbel: cannot open a window on display %s\n", display);
        else
            std::fprintf(stderr, "brumbel: no display to open a window on (DISPLAY is not set)\n");
        SDL_Quit();
        return 1;
    }
    if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0)
        std::fprintf(stderr, "IMG_Init: %s\n", SDL_GetError());
    if (TTF_Init() != 0) std::fprintf(stderr, "TTF_Init: %s\n", SDL_GetError());

    Shell shell;
    if (!shell.audio.open()) std::fprintf(stderr, "continuing without audio\n");

    // Shown once its renderer is made (show_game_window).
    Uint32 window_flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!opts.win) window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // A -win window larger than the desktop would show only its middle:
    // where the usable area is smaller, the window is the largest 16:9 one
    // that fits it.
    SDL_Rect usable{0, 0, WINDOWED_W, WINDOWED_H};
    int win_w = WINDOWED_W, win_h = WINDOWED_H;
    const bool fit = opts.win && SDL_GetDisplayUsableBounds(0, &usable) == 0 &&
                     windowed_size_within(usable, &win_w, &win_h);
    shell.window = SDL_CreateWindow("Brumbel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w,
                                    win_h, window_flags);
    if (!shell.window) {
        std::fprintf(stderr, "Window: %s\n", SDL_GetError());
        shell.short_teardown();
        return 1;
    }
    // The game's icon on the window itself, for task bars and window lists
    // that do not look the window up in the desktop entries.
    if (SDL_Surface* icon = load_picture(WINDOW_ICON)) {
        SDL_SetWindowIcon(shell.window, icon);
        SDL_FreeSurface(icon);
    }
    SDL_ShowCursor(SDL_DISABLE);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // Mesa's software rasteriser, the renderer of a machine without a GPU,
    // starts a thread per core, read when the renderer is made. One thread
    // draws a 1280 x 720 race at 60 Hz; every further one mostly adds
    // wake-ups and cache traffic (a race took 0.5 cores with one thread and
    // 0.8 with fifteen). So one per million pixels of the window, at most
    // four (2560 x 1440 needs them). A value the user set stays; GPU
    // drivers do not read it.
    {
        int w = 0, h = 0;
        SDL_GetWindowSize(shell.window, &w, &h);
        const long pixels = static_cast<long>(std::max(w, 1)) * std::max(h, 1);
        const long threads = std::clamp((pixels + 500000) / 1000000, 1L, 4L);
        SDL_setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
    }
    std::string software_why;
    shell.renderer = create_game_renderer(
        shell.window,
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE,
        &software_why);
    if (!shell.renderer) {
        std::fprintf(stderr, "Renderer: %s\n", SDL_GetError());
        shell.short_teardown();
        return 1;
    }
    // After the renderer, which may have made the window anew for its
    // drawing context.
    show_game_window(shell.window, !opts.win);
    if (fit) fit_frame_inside(shell.window, usable);
    SDL_RenderSetLogicalSize(shell.renderer, LOGICAL_W, LOGICAL_H);

    if (opts.finish) {
        run_finish_sequence(shell.window, shell.renderer, shell.audio);
        shell.short_teardown();
        return 0;
    }
    if (opts.test_ghost) {
        run_test_ghost(shell.window, shell.renderer);
        shell.short_teardown();
        return 0;
    }

    double scale = 1.0;
    print_diagnostics(shell.window, shell.renderer, software_why, &scale);

    // A font of the race screens is not optional: without it no screen can
    // be drawn, so a missing one ends the program on the spot.
    shell.fonts = std::make_unique<Fonts>();
    const char* missing = nullptr;
    if (!open_race_fonts(*shell.fonts, scale, &missing)) {
        std::fprintf(stderr, "FATAL: cannot open font %s: %s\n", missing, SDL_GetError());
        std::_Exit(EXIT_FAILURE);
    }
    shell.fonts->text_cache = std::make_unique<TextCache>();

    if (opts.winner) {
        run_winner_preview(shell.renderer, *shell.fonts);
        shell.fonts.reset();
        shell.short_teardown();
        return 0;
    }

    {
        GameLoop loop(shell.window, shell.renderer, shell.audio, *shell.fonts, opts.fast,
                      opts.arcade, opts.ai, opts.ai2, opts.menu, opts.help_screen, opts.track,
                      opts.race_laps);
        // F11 flips this flag; it must start out describing the window we
        // made, or the first F11 in a -win window would seem to do nothing.
        loop.fullscreen = !opts.win;
        loop.ai_level = opts.ai_level;
        // Files named on the command line are the player's, relative to the
        // folder the game was started from.
        const char* start_dir = std::getenv("BRUMBEL_OUTPUT_DIR");
        if (!opts.replay_file.empty())
            loop.replay_file = resolve_output_path(opts.replay_file, start_dir);
        if (!opts.ghost_file.empty())
            loop.ghost_file = resolve_output_path(opts.ghost_file, start_dir);
        // Record laps save their files off the frame; whatever is still
        // being written is finished before the program ends.
        set_background_writes(true);
        loop.run();
        set_background_writes(false);
        // Records the file was too busy for are tried once more.
        flush_pending_records();
    }

    SDL_SetRelativeMouseMode(SDL_FALSE);
    shell.close_audio();
    shell.fonts.reset();
    shell.short_teardown();
    return 0;
}

int main(int argc, char** argv) {
    // Blocks of a quarter megabyte and more (track fields, rasters,
    // pictures, text and title surfaces: megabytes each, made and dropped
    // at every track switch and screen change) come straight from the
    // system and go back to it when freed. glibc would otherwise raise this
    // threshold to the largest block freed so far, carve such blocks from
    // the heap and the worker threads' arenas, and keep their holes
    // resident: 30 MB more after a round of the tracks at 2560 x 1440.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    set_platform(sdl_platform());
    // Memory that runs out ends the game with one line and its records
    // written, on whichever thread it happens.
    exit_on_uncaught_out_of_memory();
    try {
        return run_program(argc, argv);
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
        return 1;
    } catch (const std::system_error& err) {
        if (!is_out_of_memory(err)) throw;
        report_out_of_memory();
        return 1;
    }
}
