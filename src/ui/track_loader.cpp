#include "track_loader.h"

#include <algorithm>
#include <utility>

#include "minimap.h"
#include "render.h"
#include "time_slice.h"

TrackLoader::~TrackLoader() { join(); }

void TrackLoader::join() {
    if (worker_.joinable()) worker_.join();
}

void TrackLoader::launch(const Job& job) {
    join();
    running_id_ = job.id;
    done_.store(false);
    worker_ = std::thread([this, job] {
        become_background_thread();
        Result r;
        r.path = job.path;
        r.ok = load_track(job.path, r.track);
        if (r.ok) {
            r.ppc = std::max(1, pixels_per_cell_within(r.track, job.max_w, job.max_h) - 1);
            // A track with a picture draws its raster only on T (or should
            // the picture not come): made from the track then.
            if (track_picture_file(job.path).empty()) r.raster = build_track_raster(r.track, r.ppc);
            r.map = minimap_pixels_at(r.track, job.map_scale);
            r.map_scale = job.map_scale;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = std::move(r);
        }
        // SDL keeps a failed call's error text per thread; it frees that by
        // itself only for threads it made.
        SDL_TLSCleanup();
        done_.store(true);
    });
}

void TrackLoader::start(const std::string& path, int max_w, int max_h, double map_scale) {
    wish_ = Job{path, max_w, max_h, map_scale, ++next_id_};
    if (path.empty()) return;
    if (done_.load()) launch(wish_);  // else it starts once the running one ends
}

void TrackLoader::cancel() { wish_ = Job{}; }

bool TrackLoader::take(Result& out) {
    if (!busy() || !done_.load()) return false;
    join();
    if (running_id_ != wish_.id) {
        launch(wish_);  // the finished load was for an older wish
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out = std::move(result_);
        result_ = Result{};
    }
    wish_ = Job{};
    return true;
}

bool TrackLoader::wait(Result& out) {
    while (busy()) {
        join();
        if (take(out)) return true;
    }
    return false;
}
