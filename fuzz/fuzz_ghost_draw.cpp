// A loaded ghost drawn through SDL's software renderer: the trace file as
// the race reads it, then each pose of a lap through the viewport drawing
// with a sprite and without, the camera on the ghost (as the viewport of a
// car that drove there would be) and on the start. The refusal of traces
// far off the track is taken away here on purpose, so the drawing itself
// meets every finite position the file can hold.
#include <SDL.h>

#include <vector>

#include "fuzz_common.h"
#include "handles.h"
#include "render.h"
#include "simulation.h"
#include "track.h"

namespace {

struct Canvas {
    SurfacePtr surface;
    SDL_Renderer* renderer = nullptr;
    PlayerLook plain;   // the ghost drawn as shapes
    PlayerLook sprite;  // the ghost drawn as a rotated picture
    Track track;
};

Canvas& canvas() {
    static Canvas c = [] {
        Canvas k;
        k.surface.reset(SDL_CreateRGBSurfaceWithFormat(0, 320, 180, 32, SDL_PIXELFORMAT_ARGB8888));
        if (!k.surface) std::abort();
        k.renderer = SDL_CreateSoftwareRenderer(k.surface.get());
        if (!k.renderer) std::abort();
        SurfacePtr car(SDL_CreateRGBSurfaceWithFormat(0, 11, 22, 32, SDL_PIXELFORMAT_ARGB8888));
        SDL_FillRect(car.get(), nullptr, 0xffc03030);
        k.sprite.car_tex.reset(SDL_CreateTextureFromSurface(k.renderer, car.get()));
        for (PlayerLook* v : {&k.plain, &k.sprite}) {
            v->rect = SDL_Rect{0, 0, 320, 180};
            v->body_color = SDL_Color{200, 40, 40, 255};
        }
        if (!parse_track("12 5\n"
                         "bbbbbbbbbbbb\n"
                         "b....!.....b\n"
                         "b....!.*...b\n"
                         "b....!.....b\n"
                         "bbbbbbbbbbbb\n",
                         "fuzz", k.track))
            std::abort();
        return k;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    canvas();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_folder() + "ghost.trace";
    fuzz_write_file(path, data, size);
    Canvas& c = canvas();
    Player p;
    uint32_t fpt = 1;
    // What the race would refuse is drawn all the same (see above); what it
    // accepts must of course load the same way.
    const bool bounded = load_ghost_trace(path, p.best_trace, &fpt, c.track);
    if (!load_ghost_trace(path, p.best_trace, &fpt)) {
        if (bounded) std::abort();
        return 0;
    }
    p.best_trace_fpt = fpt;
    const PlayerView none_view;
    const PlayerLook none_look;
    const CarState start{};
    PlayerView view;
    for (int k = 0; k < 24; ++k) {
        CarState ghost;
        if (!pick_ghost(p, k * 13.0, 10.0, 0.5, &ghost)) continue;
        const PlayerLook& look = (k & 2) ? c.sprite : c.plain;
        view.cam_valid = (k & 1) != 0;
        view.cam_x = ghost.x;
        view.cam_y = ghost.y;
        render_viewport(c.renderer, nullptr, 0, 0, c.track, view, look, start, none_view,
                        none_look, start, &ghost);
    }
    SDL_RenderPresent(c.renderer);
    return 0;
}
