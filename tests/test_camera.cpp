// The chase camera: how large the cars are drawn, how much road shows ahead
// at speed, and that the look-ahead never jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "camera.h"
#include "render.h"
#include "test_canvas.h"
#include "track.h"

namespace {

struct CameraGlobals {
    int ppc = PIXELS_PER_CELL, zoom = ZOOM_LEVEL, offset = zoom_offset;
    bool smooth = smooth_camera;
    CameraKind kind = camera_kind;
    CameraGlobals() {
        // The shipped tracks are rastered at one pixel per cell.
        PIXELS_PER_CELL = 1;
        camera_kind = CameraKind::Chase;
        zoom_offset = 0;
        ZOOM_LEVEL = chosen_zoom_level(-20);
        smooth_camera = false;
    }
    ~CameraGlobals() {
        PIXELS_PER_CELL = ppc;
        ZOOM_LEVEL = zoom;
        zoom_offset = offset;
        smooth_camera = smooth;
        camera_kind = kind;
    }
};

Track open_field(int w, int h) {
    Track t;
    t.width = w;
    t.height = h;
    t.cells.assign(static_cast<size_t>(w) * h, '.');
    return t;
}

constexpr double STEPS_PER_SECOND = 1000;  // 10 physics steps per 10 ms tick
constexpr double FRAME_S = 0.01;

// Well below any track's lowest zoom level: the speed zoom's full range.
constexpr int NO_FLOOR = -20;

// Drives a car flat out in a straight line for `seconds`, the camera of a
// view_w x view_h pixel viewport following it every 10 ms frame.
void drive_straight(PlayerView& v, CarState& car, const Track& t, double seconds, int view_w,
                    int view_h) {
    Input in;
    in.accelerate = true;
    for (int f = 0; f < static_cast<int>(seconds / FRAME_S); ++f) {
        for (int k = 0; k < 10; ++k) physics_step_cartest(car, in, SurfaceEffect{});
        update_view_camera(v, car, t, FRAME_S, view_w, view_h, NO_FLOOR);
    }
}

}  // namespace

TEST(ChaseCamera, TopSpeedShowsTheRoadAhead) {
    CameraGlobals g;
    ASSERT_DOUBLE_EQ(zoom_factor(), 2.0);
    // Seconds of travel at top speed between the car's centre and the
    // viewport's edge ahead: at the zoom that draws a standing car 48 pixels
    // long a 640 x 720 half screen would show 0.92 s across; the speed zoom
    // widens it at speed.
    struct Case {
        int view_w, view_h;
        double heading;
        double min_seconds;
    } cases[] = {
        {1280, 720, 0, 2.5},             // one player alone, driving right
        {1280, 720, M_PI, 2.5},          // and left
        {640, 720, -M_PI / 2, 1.2},      // split screen, up
        {640, 720, M_PI / 2, 1.2},       // and down
        {640, 720, 0, 1.2},              // split screen, across
        {640, 720, -M_PI / 4, 1.2},      // diagonally
    };
    for (const Case& k : cases) {
        const Track t = open_field(6000, 6000);
        PlayerView v;
        CarState car;
        car.x = car.y = 3000;
        car.heading = car.vel_dir = k.heading;
        drive_straight(v, car, t, 5.0, k.view_w, k.view_h);
        ASSERT_GT(car.speed, 0.31) << "not at top speed";
        // Two zoom levels wider, settled exactly there.
        EXPECT_DOUBLE_EQ(view_zoom(v), std::sqrt(2.0));
        const double s = view_scale(v);
        const double ux = std::cos(k.heading), uy = std::sin(k.heading);
        // Distance to the edge ahead along the direction of travel.
        const double half_w = k.view_w / s / 2, half_h = k.view_h / s / 2;
        double ahead = 1e9;
        if (std::fabs(ux) > 1e-9) ahead = std::min(ahead, (v.cam_x + half_w * (ux > 0 ? 1 : -1) - car.x) / ux);
        if (std::fabs(uy) > 1e-9) ahead = std::min(ahead, (v.cam_y + half_h * (uy > 0 ? 1 : -1) - car.y) / uy);
        const double seconds = ahead / (car.speed * STEPS_PER_SECOND);
        EXPECT_GE(seconds, k.min_seconds) << k.view_w << "x" << k.view_h << " heading " << k.heading;
        // The car itself stays well inside the viewport.
        EXPECT_LE(std::fabs(car.x - v.cam_x) * s, k.view_w / 2 - 50.0);
        EXPECT_LE(std::fabs(car.y - v.cam_y) * s, k.view_h / 2 - 50.0);
    }
}

TEST(ChaseCamera, AtRestTheCarSitsBehindTheCentreAndTheClassicCameraOnIt) {
    CameraGlobals g;
    const Track t = open_field(2000, 2000);
    const double s = PIXELS_PER_CELL * zoom_factor();
    CarState car;
    car.x = car.y = 1000;
    car.heading = car.vel_dir = -M_PI / 2;  // facing up
    PlayerView v;
    update_view_camera(v, car, t, FRAME_S, 640, 720, NO_FLOOR);
    EXPECT_DOUBLE_EQ(view_scale(v), s);
    EXPECT_DOUBLE_EQ(v.cam_x, car.x);
    EXPECT_LT(v.cam_y, car.y - 40 / s) << "the road ahead of a standing car is in view";

    camera_kind = CameraKind::Classic;
    PlayerView c;
    update_view_camera(c, car, t, FRAME_S, 640, 720, NO_FLOOR);
    EXPECT_DOUBLE_EQ(c.cam_x, car.x);
    EXPECT_DOUBLE_EQ(c.cam_y, car.y);
}

TEST(ChaseCamera, LookAheadAndZoomEaseThroughSpinsBouncesAndResets) {
    CameraGlobals g;
    const Track t = open_field(6000, 6000);
    PlayerView v;
    CarState car;
    car.x = car.y = 3000;
    drive_straight(v, car, t, 3.0, 640, 720);

    // What the camera does to the car's place on screen each frame, and to
    // the zoom: a sudden change of the car's motion may move either only
    // gradually.
    double worst_zoom_step = 0;
    auto step = [&](const CarState& next) {
        const double s0 = view_scale(v);
        const double bx = (car.x - v.cam_x) * s0, by = (car.y - v.cam_y) * s0;
        car = next;
        update_view_camera(v, car, t, FRAME_S, 640, 720, NO_FLOOR);
        const double s = view_scale(v);
        worst_zoom_step = std::max(worst_zoom_step, std::fabs(s / s0 - 1));
        return std::hypot((car.x - v.cam_x) * s - bx, (car.y - v.cam_y) * s - by);
    };
    struct Change {
        const char* what;
        double heading_turn, travel_turn, speed;  // applied at once, then held
    } changes[] = {
        {"bounce off a wall", 0, M_PI, 0.2},
        {"spin on the spot", M_PI, 0, 0},
        {"reverse", M_PI, M_PI, 0.1},
        {"stuck recovery", 0, 0, 0},
    };
    for (const Change& c : changes) {
        CarState next = car;
        next.heading = wrap_angle(car.heading + c.heading_turn);
        next.vel_dir = wrap_angle(car.vel_dir + c.travel_turn);
        next.speed = c.speed;
        double worst = 0;
        for (int f = 0; f < 300; ++f) {
            worst = std::max(worst, step(next));
            next = car;
        }
        // At most a few pixels a frame: no jump.
        EXPECT_LE(worst, 8.0) << c.what;
    }
    // The zoom came back in (the first change already slowed the car below
    // the zoom-in speed) by under 1 % a frame, and now stands exactly where
    // a standing car is drawn at least 48 pixels long.
    EXPECT_LT(worst_zoom_step, 0.01);
    EXPECT_DOUBLE_EQ(view_zoom(v), 2.0);
    // After the last change (a car at rest facing the way it went), the
    // look-ahead has come round to the heading.
    const double ahead = (v.cam_x - car.x) * std::cos(car.heading) +
                         (v.cam_y - car.y) * std::sin(car.heading);
    EXPECT_GT(ahead * view_scale(v), 40.0);
}

TEST(ChaseCamera, SpeedZoomFollowsTheSpeedWithHysteresisAndStopsAtTheTracksFloor) {
    CameraGlobals g;
    const Track t = open_field(6000, 6000);
    struct Case {
        const char* what;
        bool wide_first;  // the car was at top speed just before
        double speed;     // share of the top speed, then held for 4 s
        int floor;
        double zoom;
    } cases[] = {
        {"standing", false, 0, NO_FLOOR, 2.0},
        {"half speed from standing", false, 0.5, NO_FLOOR, 2.0},
        {"half speed from top speed", true, 0.5, NO_FLOOR, std::sqrt(2.0)},
        {"braking hard from top speed", true, 0.3, NO_FLOOR, 2.0},
        {"fast", false, 0.7, NO_FLOOR, std::sqrt(2.0)},
        {"fast on a track one level from fitting", false, 1.0, CHASE_ZOOM_LEVEL - 1,
         std::pow(2.0, 0.75)},
        {"fast on a track that fits", false, 1.0, CHASE_ZOOM_LEVEL, 2.0},
    };
    for (const Case& c : cases) {
        PlayerView v;
        CarState car;
        car.x = car.y = 3000;
        auto hold = [&](double share, double seconds) {
            car.speed = share * CAR_TOP_SPEED;
            for (int f = 0; f < static_cast<int>(seconds / FRAME_S); ++f)
                update_view_camera(v, car, t, FRAME_S, 640, 720, c.floor);
        };
        if (c.wide_first) hold(1.0, 4.0);
        hold(c.speed, 4.0);
        EXPECT_NEAR(view_zoom(v), c.zoom, 1e-9) << c.what;
    }
    // The classic camera keeps its fixed zoom whatever the speed.
    camera_kind = CameraKind::Classic;
    ZOOM_LEVEL = chosen_zoom_level(NO_FLOOR);
    PlayerView v;
    CarState car;
    car.speed = CAR_TOP_SPEED;
    for (int f = 0; f < 300; ++f) update_view_camera(v, car, t, FRAME_S, 640, 720, NO_FLOOR);
    EXPECT_DOUBLE_EQ(view_zoom(v), zoom_factor());
}

TEST(ChaseCamera, CarAtRestIsAtLeast48PixelsLong) {
    CameraGlobals g;
    Canvas c(1280, 720);
    ASSERT_NE(c.renderer, nullptr);
    const std::string sprite = std::string(BRUMBEL_DATA_DIR) + "/art/red4.png";
    PlayerView me, other;
    PlayerLook look, other_look;
    look.car_tex = load_car_texture(c.renderer, sprite.c_str());
    ASSERT_TRUE(look.car_tex) << SDL_GetError();
    look.rect = {0, 0, 640, 720};
    const Track t = open_field(1400, 1000);
    SurfacePtr raster = build_track_raster(t, PIXELS_PER_CELL);
    TexturePtr pic = track_texture_from_raster(c.renderer, raster.get());
    ASSERT_TRUE(pic);
    CarState car;
    car.x = 700;
    car.y = 500;
    for (double heading : {0.0, -M_PI / 2}) {
        car.heading = car.vel_dir = heading;
        me.cam_valid = false;
        update_view_camera(me, car, t, FRAME_S, 640, 720, NO_FLOOR);
        c.clear(0, 0, 0);
        render_viewport(c.renderer, pic.get(), raster->w, raster->h, t, me, look, car, other,
                        other_look, car, nullptr);
        SDL_RenderPresent(c.renderer);
        // The car's own pixels: red, unlike the grey road and the dark shadow.
        int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
        for (int y = 0; y < 720; ++y) {
            for (int x = 0; x < 640; ++x) {
                const SDL_Color p = c.at(x, y);
                if (p.r > 120 && p.r > p.g + 50) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
            }
        }
        ASSERT_GE(x1, 0) << "no car drawn";
        const int length = heading == 0 ? x1 - x0 + 1 : y1 - y0 + 1;
        const int width = heading == 0 ? y1 - y0 + 1 : x1 - x0 + 1;
        EXPECT_GE(length, 48) << "heading " << heading;
        EXPECT_GE(width, 18) << "heading " << heading;
    }
}
