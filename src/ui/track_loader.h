// A track read, checked and rastered on a worker thread, so a track change
// never stalls a frame: the race goes on on the old track until the new
// one is ready. One load runs at a time; a wish made while one runs waits
// for it, and only the newest wish counts.
#pragma once

#include <SDL.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "handles.h"
#include "track.h"

class TrackLoader {
public:
    // What a finished load hands over.
    struct Result {
        std::string path;
        bool ok = false;    // false: the file did not load (its message printed)
        Track track;
        // At `ppc` pixels per cell; null when too large, or for a track
        // with a picture (made from the track when it is drawn).
        SurfacePtr raster;
        int ppc = 0;
        SurfacePtr map;     // the mini-map's pixels at `map_scale` (minimap.h)
        double map_scale = 0;
    };

    TrackLoader() = default;
    ~TrackLoader();
    TrackLoader(const TrackLoader&) = delete;
    TrackLoader& operator=(const TrackLoader&) = delete;

    // Starts loading `path`, its raster for textures of at most max_w x
    // max_h pixels and its mini-map at output scale map_scale; whatever was
    // wished before is forgotten.
    void start(const std::string& path, int max_w, int max_h, double map_scale);
    // Forgets the wish; a load under way finishes unseen.
    void cancel();
    // A wish is being loaded or waits to be.
    bool busy() const { return !wish_.path.empty(); }
    // The path wished, empty when none.
    const std::string& path() const { return wish_.path; }
    // Once per frame: true when the wished load has finished, with its result.
    bool take(Result& out);
    // Blocks until the wished load has finished, then hands it over as take
    // does; false when nothing was wished.
    bool wait(Result& out);

private:
    struct Job {
        std::string path;
        int max_w = 0, max_h = 0;
        double map_scale = 0;
        unsigned long id = 0;
    };
    void launch(const Job& job);
    void join();

    Job wish_;                  // the load wanted, empty path: none
    unsigned long next_id_ = 0;
    unsigned long running_id_ = 0;
    std::thread worker_;
    std::atomic<bool> done_{true};
    std::mutex mutex_;
    Result result_;             // the worker's, under mutex_
};
