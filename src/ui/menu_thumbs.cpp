// Track thumbnails: finding the track pictures, reducing them through the
// disk cache, and the menu's thumbnail with its labels.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "assets.h"
#include "menu.h"
#include "menu_detail.h"
#include "png_rows.h"
#include "simulation.h"
#include "time_slice.h"
#include "track.h"
#include "util.h"

using namespace menu_detail;

namespace fs = std::filesystem;

std::array<std::string, 10> discover_track_pngs() {
    const std::array<std::string, 10> tracks = discover_tracks();
    std::array<std::string, 10> out;
    for (int slot = 1; slot <= 9; ++slot)
        if (!tracks[slot].empty()) out[slot] = track_picture_file(tracks[slot]);
    return out;
}

namespace {

fs::path thumb_cache_path(const std::string& png_path) {
    return fs::path(".cache") / "thumbs" / fs::path(png_path).filename();
}

// The size a PNG declares in its header, without decoding it.
bool picture_size(const std::string& path, uint32_t& w, uint32_t& h) {
    const int fd = open_regular_fd(path);
    if (fd < 0) return false;
    unsigned char head[24];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got > 0 && png_header_size(head, static_cast<size_t>(got), w, h) && w > 0 && h > 0;
}

// The size of the reduced picture: h = min(T, picture height), the width
// keeping the aspect ratio.
void thumb_size(uint32_t pw, uint32_t ph, int T, int* w, int* h) {
    *h = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(T), ph));
    *w = std::max(1, static_cast<int>(std::lround(static_cast<double>(*h) * pw / ph)));
}

// The picture reduced to height T (never enlarged) and written to the disk
// cache; null when it cannot be read or reduced.
SurfacePtr reduce_for_thumb(const std::string& png_path, int T) {
    // A track picture is reduced as it decodes, without the whole of it in
    // memory; any other picture, or a damaged one, is decoded whole.
    SurfacePtr surf;
    uint32_t pw = 0, ph = 0;
    int w = 0, h = 0;
    if (picture_size(png_path, pw, ph)) {
        thumb_size(pw, ph, T, &w, &h);
        if (ph > static_cast<uint32_t>(T) || pw != static_cast<uint32_t>(w))
            surf = reduce_png_rows(png_path, w, h);
    }
    if (!surf) {
        SurfacePtr pic(load_picture(png_path));
        if (!pic) return nullptr;
        thumb_size(pic->w, pic->h, T, &w, &h);
        if (pic->h > T || pic->w != w) {
            // Reduced straight from the decoded layout: a converted copy of
            // a whole track picture would be 26 MB more for a moment.
            if (h < 1) return nullptr;
            surf = downscale_box(pic.get(), w, h);
        } else {
            surf.reset(SDL_ConvertSurfaceFormat(pic.get(), SDL_PIXELFORMAT_RGBA32, 0));
        }
        if (!surf) return nullptr;
    }
    std::error_code ec;
    fs::create_directories(thumb_cache_path(png_path).parent_path(), ec);
    save_picture(surf.get(), thumb_cache_path(png_path).string());
    return surf;
}

// Steps 7 and 8: the texture and its on-screen size.
bool thumb_texture(SDL_Renderer* renderer, SDL_Surface* surf, double scale, TexturePtr& tex,
                   int& out_w, int& out_h) {
    if (!renderer || !surf) return false;
    tex.reset(SDL_CreateTextureFromSurface(renderer, surf));
    if (!tex) return false;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    double s = scale > 0 ? scale : 1.0;
    out_w = std::max(1, static_cast<int>(std::lround(surf->w / s)));
    out_h = std::max(1, static_cast<int>(std::lround(surf->h / s)));
    return true;
}


// One thread that reduces track pictures for the thumbnails, in the order
// asked, for the whole run (so a menu left early does not wait for it, and
// the disk cache it fills serves the next visit). Joined at exit.
class ThumbWorker {
public:
    using Key = std::pair<std::string, int>;  // picture, height
    struct Result {
        SurfacePtr surf;
        std::string why;
    };

    ~ThumbWorker() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void request(const Key& key, bool keep) {
        std::lock_guard<std::mutex> lock(m_);
        if (keep) {
            if (done_.count(key)) return;
            keep_.insert(key);
        }
        if (busy_ && running_ == key) return;
        if (std::find(queue_.begin(), queue_.end(), key) != queue_.end()) return;
        queue_.push_back(key);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    bool result(const Key& key, SurfacePtr& out, std::string& why) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = done_.find(key);
        if (it != done_.end()) {
            out = std::move(it->second.surf);
            why = it->second.why;
            done_.erase(it);
            return true;
        }
        if ((busy_ && running_ == key) ||
            std::find(queue_.begin(), queue_.end(), key) != queue_.end())
            return false;
        out.reset();
        why = "not asked for";
        return true;
    }

private:
    void run() {
        become_background_thread();
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) break;
            running_ = queue_.front();
            queue_.pop_front();
            busy_ = true;
            const Key key = running_;
            lock.unlock();
            SurfacePtr surf = cached_track_thumb(key.first, key.second);
            if (!surf) surf = reduce_for_thumb(key.first, key.second);
            std::string why = surf ? "" : SDL_GetError();
            lock.lock();
            busy_ = false;
            if (keep_.erase(key)) done_[key] = Result{std::move(surf), why};
        }
        lock.unlock();
        // SDL frees its per-thread error text by itself only for its own threads.
        SDL_TLSCleanup();
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<Key> queue_;
    std::set<Key> keep_;
    std::map<Key, Result> done_;
    Key running_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

ThumbWorker& thumb_worker() {
    static ThumbWorker w;
    return w;
}

}  // namespace

SurfacePtr cached_track_thumb(const std::string& png_path, int height) {
    const int T = std::max(1, height);
    const fs::path cache = thumb_cache_path(png_path);
    std::error_code e1, e2;
    auto pic_time = fs::last_write_time(png_path, e1);
    auto cache_time = fs::last_write_time(cache, e2);
    if (e1 || e2 || cache_time < pic_time) return nullptr;
    SurfacePtr surf(load_picture(cache.string()));
    if (surf && surf->h != T) surf.reset();
    return surf;
}

void thumb_request(const std::string& png_path, int height, bool keep) {
    thumb_worker().request({png_path, std::max(1, height)}, keep);
}

bool thumb_result(const std::string& png_path, int height, SurfacePtr& out, std::string& why) {
    return thumb_worker().result({png_path, std::max(1, height)}, out, why);
}

int thumb_height(double scale) { return std::max(1, static_cast<int>(std::lround(130 * scale))); }

void prepare_track_thumbs(double scale) {
    const std::array<std::string, 10> pngs = discover_track_pngs();
    for (int slot = 1; slot <= 9; ++slot)
        if (!pngs[slot].empty()) thumb_request(pngs[slot], thumb_height(scale), false);
}

bool load_track_thumb(SDL_Renderer* renderer, const std::string& png_path, int height,
                      double scale, TexturePtr& tex, int& out_w, int& out_h) {
    tex.reset();
    out_w = out_h = 0;
    const int T = std::max(1, height);
    SurfacePtr surf = cached_track_thumb(png_path, T);
    if (!surf) surf = reduce_for_thumb(png_path, T);
    if (!surf) return false;
    return thumb_texture(renderer, surf.get(), scale, tex, out_w, out_h);
}

bool menu_build_thumb(Menu& m, TrackThumb& t, int slot, const std::string& png) {
    // A texture already shown stays, at the new size, until its successor is in.
    TexturePtr old = std::move(t.tex);
    t = TrackThumb{};
    t.slot = slot;
    const int T = thumb_height(m.scale);
    auto& pending = m.pending_thumbs;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [slot](const Menu::PendingThumb& p) { return p.slot == slot; }),
                  pending.end());
    SurfacePtr surf = cached_track_thumb(png, T);
    uint32_t pw = 0, ph = 0;
    if (surf || !m.renderer || !picture_size(png, pw, ph)) {
        // From the cache, or (without a renderer, or a picture that does
        // not even read as a PNG) the plain way, which reports the failure.
        const bool made = surf ? thumb_texture(m.renderer, surf.get(), m.scale, t.tex, t.w, t.h)
                               : load_track_thumb(m.renderer, png, T, m.scale, t.tex, t.w, t.h);
        if (!made) {
            std::fprintf(stderr, "track thumbnail %s: %s\n", png.c_str(), SDL_GetError());
            return false;
        }
    } else {
        // The size it will have, from the picture's header; the picture
        // itself comes from the worker.
        const double s = m.scale > 0 ? m.scale : 1.0;
        const int h = std::min<int>(T, static_cast<int>(ph));
        const int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * pw / ph)));
        t.w = std::max(1, static_cast<int>(std::lround(w / s)));
        t.h = std::max(1, static_cast<int>(std::lround(h / s)));
        t.tex = std::move(old);
        thumb_request(png, T, true);
        pending.push_back(Menu::PendingThumb{slot, png, T});
    }
    menu_thumb_labels(m, t, png);
    return true;
}

void menu_thumb_labels(Menu& m, TrackThumb& t, const std::string& png) {
    std::string stem = fs::path(png).stem().string();
    if (stem.size() > 2) stem = stem.substr(2);
    TTF_Font* font = m.thumb_font.get();
    t.name_label = make_label(m.renderer, font, stem.c_str(), m.scale);
    t.player_label = MenuLabel{};
    t.time_label = MenuLabel{};
    auto it = m.best.find(t.slot);
    if (m.best_loaded && it != m.best.end()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", it->second.seconds);
        t.player_label = make_label(m.renderer, font, it->second.player.c_str(), m.scale);
        t.time_label = make_label(m.renderer, font, buf, m.scale);
    }
}

void menu_take_thumbs(Menu& m) {
    for (size_t i = 0; i < m.pending_thumbs.size(); ++i) {
        const Menu::PendingThumb p = m.pending_thumbs[i];
        SurfacePtr surf;
        std::string why;
        if (!thumb_result(p.png, p.height, surf, why)) continue;
        m.pending_thumbs.erase(m.pending_thumbs.begin() + static_cast<long>(i));
        TrackThumb* t = m.extra.slot == p.slot ? &m.extra : nullptr;
        for (TrackThumb& th : m.thumbs)
            if (th.slot == p.slot) t = &th;
        if (!t) return;  // no longer shown
        int w = 0, h = 0;
        TexturePtr tex;
        if (!surf || !thumb_texture(m.renderer, surf.get(), m.scale, tex, w, h)) {
            std::fprintf(stderr, "track thumbnail %s: %s\n", p.png.c_str(),
                         surf ? SDL_GetError() : why.c_str());
            return;
        }
        t->tex = std::move(tex);
        t->w = w;
        t->h = h;
        return;  // one upload per frame
    }
}
