#include "display.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "time_slice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Below the kernel's default slice on any machine (0.75 ms on one core, about
// 3 ms on many), so the presenting thread takes the processor at once when
// its wait ends instead of a scheduler tick later; the kernel's floor is
// 0.1 ms.
constexpr std::chrono::microseconds PRESENT_THREAD_SLICE{500};

// The one renderer whose presents are paced here: the software renderer
// made by create_game_renderer. Renderers made elsewhere (tests drawing on
// surfaces) present as SDL does.
struct Pacing {
    SDL_Renderer* renderer = nullptr;
    bool on = true;
    Clock::duration period{};
    Clock::time_point next{};
    PresentTiming timing;
};
Pacing pacing;

int display_refresh_hz(SDL_Window* window) {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 20 &&
        mode.refresh_rate <= 1000)
        return mode.refresh_rate;
    return 60;
}

void pace_presents(SDL_Renderer* renderer, SDL_Window* window) {
    pacing = Pacing{};
    pacing.renderer = renderer;
    pacing.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        1.0 / display_refresh_hz(window)));
    pacing.next = Clock::now() + pacing.period;
}

}  // namespace

bool is_software_renderer(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    return renderer && SDL_GetRendererInfo(renderer, &info) == 0 &&
           (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

std::string gl_renderer_name(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
        std::strncmp(info.name, "opengl", 6) != 0 || !SDL_GL_GetCurrentContext())
        return {};
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
    const unsigned char* name = get_string ? get_string(GL_RENDERER_NAME) : nullptr;
    return name ? reinterpret_cast<const char*>(name) : "";
}

bool is_processor_gl(const std::string& gl_name) {
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (gl_name.find(soft) != std::string::npos) return true;
    return false;
}

bool gpu_device_present(const std::string& dev) {
    std::error_code ec;
    if (std::filesystem::exists(dev + "/nvidiactl", ec)) return true;
    for (const auto& entry : std::filesystem::directory_iterator(dev + "/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
    }
    return false;
}

SDL_Renderer* create_game_renderer(SDL_Window* window, Uint32 flags, std::string* why) {
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool user_chose = chosen && *chosen;
    const Uint32 software_flags =
        (flags & ~(SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC)) | SDL_RENDERER_SOFTWARE;
    // The window's own surface must reach the screen directly: by default
    // SDL would copy it through an accelerated renderer once more.
    auto direct_surface = [] { SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"); };
    // The software renderer for `reason`; the accelerated one after all when
    // it cannot be made (slow drawing is still drawing).
    auto software_instead = [&](const std::string& reason) {
        direct_surface();
        SDL_Renderer* made = SDL_CreateRenderer(window, -1, software_flags);
        if (!made) return SDL_CreateRenderer(window, -1, flags);
        if (why) *why = reason;
        return made;
    };
    SDL_Renderer* renderer = nullptr;
    if (user_chose) {
        if (SDL_strcasecmp(chosen, "software") == 0) direct_surface();
        renderer = SDL_CreateRenderer(window, -1, flags);
    } else if (!gpu_device_present("/dev")) {
        // Without a GPU device OpenGL could only rasterise on the processor;
        // not loading it at all also spares its 70 MB of memory.
        renderer = software_instead("no GPU device under /dev/dri");
    } else {
        renderer = SDL_CreateRenderer(window, -1, flags);
        const std::string gl = gl_renderer_name(renderer);
        if (renderer && is_processor_gl(gl)) {
            SDL_DestroyRenderer(renderer);
            renderer = software_instead("OpenGL by '" + gl + "' draws on the processor");
        }
    }
    if (is_software_renderer(renderer)) pace_presents(renderer, window);
    // The thread that presents must wake in time on a busy machine too,
    // whether it waits here or in the driver for the display.
    if (renderer) request_short_time_slice(PRESENT_THREAD_SLICE);
    return renderer;
}

Uint32 opaque_texture_format(SDL_Renderer* renderer, Uint32 fallback) {
    if (!is_software_renderer(renderer)) return fallback;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    const Uint32 own = window ? SDL_GetWindowPixelFormat(window) : Uint32{SDL_PIXELFORMAT_UNKNOWN};
    return own == SDL_PIXELFORMAT_RGB888 || own == SDL_PIXELFORMAT_ARGB8888 ? own : fallback;
}

PresentSlot present_slot(Clock::time_point now, Clock::time_point due, Clock::duration period) {
    if (now < due) return {due, due + period};
    return {now, now + period};
}

Clock::duration wake_slack(const PresentTiming& t) {
    using std::chrono::microseconds;
    return std::clamp<Clock::duration>(t.late + microseconds(500), microseconds(500),
                                       microseconds(4000));
}

void note_wake(PresentTiming& t, Clock::duration late) {
    // A late wake-up counts at once; calm spells let it fade over a few
    // seconds (255/256 per frame), so the spin shrinks on a quiet machine.
    t.late = std::max(late, t.late - t.late / 256);
}

void note_present(PresentTiming& t, Clock::duration cost) {
    using std::chrono::milliseconds;
    cost = std::clamp<Clock::duration>(cost, Clock::duration::zero(), milliseconds(8));
    t.present_cost += (cost - t.present_cost) / 8;
}

void present_frame(SDL_Renderer* renderer) {
    if (!renderer || renderer != pacing.renderer || !pacing.on) {
        SDL_RenderPresent(renderer);
        return;
    }
    // Drawing first, then the wait, then showing: frames reach the screen in
    // an even rhythm however long each took to draw. The present starts so
    // that it ends before the slot (its own cost is measured), and the wait
    // ends as much early as wake-ups were late lately: a busy machine that
    // wakes the thread a few milliseconds late still makes the slot. The
    // frame is shown as soon as the wait ends; spinning out the rest would
    // even the intervals further but cost a quarter of a core on a busy
    // machine, and a display shows a frame that came early in its slot all
    // the same.
    SDL_RenderFlush(renderer);
    const PresentSlot slot = present_slot(Clock::now(), pacing.next, pacing.period);
    const Clock::time_point wake =
        slot.show_at - pacing.timing.present_cost - wake_slack(pacing.timing);
    if (Clock::now() < wake) {
        std::this_thread::sleep_until(wake);
        note_wake(pacing.timing, Clock::now() - wake);
    }
    pacing.next = slot.next;
    const Clock::time_point before = Clock::now();
    SDL_RenderPresent(renderer);
    note_present(pacing.timing, Clock::now() - before);
}

bool set_frame_sync(SDL_Renderer* renderer, bool on) {
    if (renderer && renderer == pacing.renderer) {
        pacing.on = on;
        pacing.next = Clock::now() + pacing.period;
        return true;
    }
    return renderer && SDL_RenderSetVSync(renderer, on ? 1 : 0) == 0;
}

bool video_driver_shows_nothing(const char* driver, const char* requested) {
    if (requested && *requested) return false;
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}
