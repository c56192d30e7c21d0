// The small map in a bottom corner of each race viewport: the whole track's
// drivable outline with both cars as coloured dots.
#pragma once

#include <SDL.h>

#include <atomic>
#include <thread>

#include "handles.h"
#include "physics.h"
#include "player_view.h"
#include "render.h"
#include "window_pixels.h"

struct Track;

// The map's largest size, logical pixels: at most 5.3 % of a split-screen
// viewport, so it never hides much of the road.
constexpr int MINIMAP_MAX_W = 180;
constexpr int MINIMAP_MAX_H = 135;
// Its distance from the viewport's edges, logical pixels.
constexpr int MINIMAP_MARGIN = 10;

struct MiniMap {
    TexturePtr tex;       // empty until made for the current track
    RunPicture runs;      // the same pixels, for laying straight over the window
    int w = 0, h = 0;     // drawn size, logical pixels
    double scale = 0;     // the output scale it was made for; 0 = not made yet
};

// The map's logical size for a track of track_w x track_h cells: the
// track's shape fitted into MINIMAP_MAX_W x MINIMAP_MAX_H.
void minimap_size(int track_w, int track_h, int* w, int* h);
// The map's pixels, w x h: a dark translucent ground, the drivable area
// lighter, its edge lightest. Null for an empty track or size.
SurfacePtr minimap_pixels(const Track& track, int w, int h);
// The map's pixels for a track at output scale out_scale (the output's
// pixels, so it stays sharp at any window size); no renderer needed, so a
// worker can make them with the track. Null for an empty track.
SurfacePtr minimap_pixels_at(const Track& track, double out_scale);
// Makes the map of a track at output scale out_scale, from `pixels` made
// ahead by minimap_pixels_at at that scale, or made here when null. False
// leaves it empty.
bool make_minimap(MiniMap& map, SDL_Renderer* renderer, const Track& track, double out_scale,
                  SurfacePtr pixels = nullptr);
// Makes a track's map pixels on a worker: they look at every cell of the
// track, 5-10 ms at 2560 x 1440, too long for a frame that draws the race
// as well. The frame that first needs the map (a new track, another output
// scale after F11 or a resize) asks for it and shows the map it has, or
// none, until the worker is done, a frame or two later. One map is made at
// a time; a wish made while one is under way is taken up once that one is
// done, and a map made for a track since forgotten is thrown away.
class MinimapMaker {
public:
    MinimapMaker() = default;
    ~MinimapMaker();  // waits for a map under way
    MinimapMaker(const MinimapMaker&) = delete;
    MinimapMaker& operator=(const MinimapMaker&) = delete;

    // Asked once a frame while the map of `track` at `out_scale` is
    // missing: true, with `out` the pixels (null when the track has no map),
    // once they are made; false while they are on their way (started here
    // unless under way).
    bool poll(const Track& track, double out_scale, SurfacePtr& out);
    // The track is being replaced: what is under way is not its map.
    void forget() { wanted_ = false; }
    bool busy() const { return worker_.joinable() && !done_.load(); }

private:
    std::thread worker_;
    std::atomic<bool> done_{false};
    SurfacePtr made_;     // the worker's, until done_
    double scale_ = 0;    // the output scale it was made for
    bool wanted_ = false;  // made for the current track
};

// Where a viewport shows the map: its bottom left or bottom right corner.
SDL_Rect minimap_rect(const MiniMap& map, const SDL_Rect& viewport, bool right);
// How opaque the map is drawn: 1, fading to 0.3 as a car on screen comes
// up to the map, so a car driving under it (and the road there) stays in
// view. cam_x, cam_y is the viewport's centre in cells, s its pixels per cell.
float minimap_opacity(const SDL_Rect& box, const SDL_Rect& viewport, double cam_x, double cam_y,
                      double s, const CarState& a, const CarState& b);
// Draws the map with a dot for each car, the viewport's own car on top and
// ringed in white; view is the viewport's camera.
void render_minimap(SDL_Renderer* renderer, const MiniMap& map, const Track& track,
                    const SDL_Rect& viewport, bool right, const PlayerView& view,
                    const CarState& me, SDL_Color me_color, const CarState& other,
                    SDL_Color other_color);
