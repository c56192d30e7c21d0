// The race cameras: the chase camera (close enough to read the cars, the
// car kept behind the centre so the road ahead shows) and the classic
// camera (centred on the car, whole track scale), and the zoom they draw at.
#pragma once

#include "physics.h"
#include "player_view.h"

struct Track;

enum class CameraKind { Chase, Classic };

// The camera of both viewports (V switches it; kept until the program ends).
extern CameraKind camera_kind;
// The zoom steps (Page Up / Page Down) the players added to the camera's own
// zoom. Kept across track loads, restarts and camera switches.
extern int zoom_offset;

// Zoom levels are quarter octaves (factor 2^(level / 4)); the keys stop at
// ZOOM_MAX_LEVEL above and at the level where the whole track fits below.
constexpr int ZOOM_MAX_LEVEL = 8;
// The chase camera's own zoom: factor 2, at which a car at rest is drawn
// about 49 logical pixels long.
constexpr int CHASE_ZOOM_LEVEL = 4;

// Fast, the chase camera draws this many zoom levels wider (factor 2^-0.5):
// at top speed a split-screen half then shows more than 1.2 s of road
// ahead, while a standing car is still drawn about 49 pixels long. Never
// wider than the level at which the whole track fits.
constexpr int SPEED_ZOOM_OUT_LEVELS = 2;

// The camera's own zoom level: CHASE_ZOOM_LEVEL or 0 for the classic camera.
int camera_zoom_level(CameraKind kind);
// The zoom level the current camera and the players' offset give on a track
// whose lowest level is min_level (see zoom_min_level).
int chosen_zoom_level(int min_level);
// "chase" or "classic", for the log line; the toast names it in full.
const char* camera_log_name(CameraKind kind);
const char* camera_toast(CameraKind kind);

// The zoom factor one viewport draws at: the players' chosen zoom, and for
// the chase camera its speed zoom on top of that.
double view_zoom(const PlayerView& view);
// Logical pixels per cell in that viewport.
double view_scale(const PlayerView& view);
// The same once its speed zoom has eased to where it is going (the drawing
// cache makes its picture at this scale ahead while the view zooms out).
double view_goal_scale(const PlayerView& view);

// Moves one view's camera for this frame: the classic camera follows the car
// itself, the chase camera a point ahead of it (the look-ahead), which eases
// towards where the car is heading so a spin, a bounce or a reverse never
// makes the picture jump, and zooms out as the car gets fast and back in as
// it slows, as smoothly, never below floor_level (the track's lowest zoom
// level, see zoom_min_level). view_w_px and view_h_px are the viewport's
// size in logical pixels. Smooth panning (P) works the same for both.
void update_view_camera(PlayerView& view, const CarState& car, const Track& track, double dt,
                        int view_w_px, int view_h_px, int floor_level);

// Where the chase camera wants its aim point, as a fraction of the largest
// look-ahead on each axis: a little along the heading at rest, all the way
// along the direction of travel from near top speed on.
void look_ahead_goal(const CarState& car, double* gx, double* gy);
