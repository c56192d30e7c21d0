#include "display.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The pixels the software renderer draws into: the window's own surface.
// Null for any other renderer, a render target, or a surface renderer
// (which has no window).
SDL_Surface* software_output(SDL_Renderer* renderer) {
    if (!is_software_renderer(renderer) || SDL_GetRenderTarget(renderer)) return nullptr;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    SDL_Surface* out = window ? SDL_GetWindowSurface(window) : nullptr;
    // Four bytes a pixel with the colours in the low three: the top byte
    // (alpha or unused) is left as it is.
    if (!out || out->format->BytesPerPixel != 4 || out->format->Amask & 0x00FFFFFF) return nullptr;
    const Uint32 colours = out->format->Rmask | out->format->Gmask | out->format->Bmask;
    return colours == 0x00FFFFFF ? out : nullptr;
}

// rect (the renderer's coordinates; null = its whole viewport) in the
// output's pixels, clipped to it.
SDL_Rect output_rect(SDL_Renderer* renderer, const SDL_Rect* rect, const SDL_Surface* out) {
    SDL_Rect vp;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(renderer, &vp);
    SDL_RenderGetScale(renderer, &sx, &sy);
    const SDL_Rect r = rect ? *rect : SDL_Rect{0, 0, vp.w, vp.h};
    const int x0 = static_cast<int>((vp.x + r.x) * sx), y0 = static_cast<int>((vp.y + r.y) * sy);
    const int x1 = static_cast<int>((vp.x + r.x + r.w) * sx);
    const int y1 = static_cast<int>((vp.y + r.y + r.h) * sy);
    const SDL_Rect want{x0, y0, x1 - x0, y1 - y0}, all{0, 0, out->w, out->h};
    SDL_Rect clipped{0, 0, 0, 0};
    SDL_IntersectRect(&want, &all, &clipped);
    return clipped;
}

// n pixels times k / 256 in each colour plus add / 256 (blue, green, red:
// the pixel's low three bytes), the top byte kept: blending one colour over
// them in 8.8 fixed point. p * k + add stays under 65,536 when k and add
// come from one alpha (tint_factors).
void tint_row(Uint32* px, int n, Uint16 k, const Uint16 add[3]) {
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time, each byte widened to 16 bits for the multiply.
    const __m128i kk = _mm_set1_epi16(static_cast<short>(k));
    const __m128i aa = _mm_setr_epi16(static_cast<short>(add[0]), static_cast<short>(add[1]),
                                      static_cast<short>(add[2]), 0, static_cast<short>(add[0]),
                                      static_cast<short>(add[1]), static_cast<short>(add[2]), 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), kk), aa), 8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), kk), aa), 8);
        const __m128i d = _mm_packus_epi16(lo, hi);
        const __m128i keep = _mm_and_si128(p, top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i),
                         _mm_or_si128(_mm_andnot_si128(top, d), keep));
    }
#endif
    for (; i < n; ++i) {
        const Uint32 p = px[i];
        Uint32 out = p & 0xFF000000u;
        for (int c = 0; c < 3; ++c)
            out |= ((((p >> (8 * c)) & 0xFFu) * k + add[c]) >> 8) << (8 * c);
        px[i] = out;
    }
}

// The factors of tint_row for colour c at alpha: each channel times
// (255 - alpha) / 255 plus c times alpha / 255, as blending would give.
void tint_factors(SDL_Color c, uint8_t alpha, Uint16* k, Uint16 add[3]) {
    *k = static_cast<Uint16>(((255u - alpha) * 256u + 127u) / 255u);
    const Uint8 ch[3] = {c.b, c.g, c.r};
    for (int i = 0; i < 3; ++i) add[i] = static_cast<Uint16>(ch[i] * alpha * 256u / 255u);
}

// dst (output pixels from the viewport's corner, at the renderer's scale
// 1) in the window's pixels, clipped as the renderer clips: to the window,
// the viewport and the clip rectangle. origin gets dst's corner there.
SDL_Rect clipped_output(SDL_Renderer* renderer, const SDL_Surface* out, const SDL_Rect& dst,
                        SDL_Point* origin) {
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    *origin = SDL_Point{vp.x + dst.x, vp.y + dst.y};
    SDL_Rect to = output_rect(renderer, &dst, out), kept{0, 0, 0, 0};
    SDL_IntersectRect(&to, &vp, &kept);
    to = kept;
    if (SDL_RenderIsClipEnabled(renderer)) {
        SDL_Rect clip;
        SDL_RenderGetClipRect(renderer, &clip);
        clip.x += vp.x;
        clip.y += vp.y;
        kept = SDL_Rect{0, 0, 0, 0};
        SDL_IntersectRect(&to, &clip, &kept);
        to = kept;
    }
    return to;
}

// n pixels of src (ARGB8888, straight alpha) blended over dst at their
// alpha times mod / 256 (0-256), or, for `black`, dst darkened by that
// alpha alone (a shadow in the sprite's shape); dst's top byte is kept.
void blend_row(Uint32* dst, const Uint32* src, int n, Uint16 mod, bool black) {
    int i = 0;
#if defined(__SSE2__)
    // Two pixels at a time, 16 bits a channel: s * a + d * (256 - a) stays
    // under 65,536.
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi16(static_cast<short>(mod));
    const __m128i all = _mm_set1_epi16(256);
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 2 <= n; i += 2) {
        const __m128i sp = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        const __m128i dp = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i s16 = _mm_unpacklo_epi8(sp, zero), d16 = _mm_unpacklo_epi8(dp, zero);
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
        a = _mm_srli_epi16(_mm_mullo_epi16(a, m), 8);
        a = _mm_add_epi16(a, _mm_srli_epi16(a, 7));  // 0-255 to 0-256
        __m128i sum = _mm_mullo_epi16(d16, _mm_sub_epi16(all, a));
        if (!black) sum = _mm_add_epi16(sum, _mm_mullo_epi16(s16, a));
        const __m128i px = _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_andnot_si128(top, px), _mm_and_si128(dp, top)));
    }
#endif
    for (; i < n; ++i) {
        const Uint32 s = src[i], d = dst[i];
        Uint32 a = ((s >> 24) * mod) >> 8;
        a += a >> 7;
        Uint32 out = d & 0xFF000000u;
        for (int c = 0; c < 24; c += 8) {
            const Uint32 sc = black ? 0 : (s >> c) & 0xFFu, dc = (d >> c) & 0xFFu;
            out |= ((sc * a + dc * (256 - a)) >> 8) << c;
        }
        dst[i] = out;
    }
}

}  // namespace

void darken(SDL_Renderer* renderer, const SDL_Rect* rect, uint8_t alpha) {
    if (!renderer || alpha == 0) return;
    SDL_Surface* out = alpha < 255 ? software_output(renderer) : nullptr;
    if (!out) {
        // Black at full strength is a plain fill: the pixels blending gives,
        // without SDL's blend of each one (31 ms for a fade's last frame at
        // 2560 x 1440).
        SDL_SetRenderDrawBlendMode(renderer, alpha == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, alpha);
        SDL_RenderFillRect(renderer, rect);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        return;
    }
    SDL_RenderFlush(renderer);  // what was drawn before lies under the black
    const SDL_Rect r = output_rect(renderer, rect, out);
    Uint16 k = 0, add[3];
    tint_factors(SDL_Color{0, 0, 0, 255}, alpha, &k, add);
    for (int y = r.y; y < r.y + r.h; ++y) {
        Uint32* px = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                               static_cast<size_t>(y) * out->pitch) + r.x;
        tint_row(px, r.w, k, add);
    }
}

RunPicture run_picture(const SDL_Surface* surface) {
    RunPicture pic;
    if (!surface || surface->format->BytesPerPixel != 4 || surface->w > 65535) return pic;
    pic.w = surface->w;
    pic.h = surface->h;
    pic.row_start.reserve(static_cast<size_t>(pic.h) + 1);
    for (int y = 0; y < pic.h; ++y) {
        pic.row_start.push_back(static_cast<uint32_t>(pic.runs.size()));
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                                          static_cast<size_t>(y) * surface->pitch);
        for (int x = 0; x < pic.w;) {
            int n = 1;
            while (x + n < pic.w && row[x + n] == row[x]) ++n;
            SDL_Color c;
            SDL_GetRGBA(row[x], surface->format, &c.r, &c.g, &c.b, &c.a);
            size_t colour = 0;
            while (colour < pic.colours.size() &&
                   std::memcmp(&pic.colours[colour], &c, sizeof c) != 0)
                ++colour;
            if (colour == pic.colours.size()) {
                if (colour == 255) return RunPicture{};  // not a picture of a few colours
                pic.colours.push_back(c);
            }
            if (c.a != 0)
                pic.runs.push_back(RunPicture::Run{static_cast<uint16_t>(x), static_cast<uint16_t>(n),
                                                   static_cast<uint8_t>(colour)});
            x += n;
        }
    }
    pic.row_start.push_back(static_cast<uint32_t>(pic.runs.size()));
    return pic;
}

bool blend_runs(SDL_Renderer* renderer, const SDL_Rect& rect, const RunPicture& pic,
                uint8_t alpha_mod) {
    SDL_Surface* out = renderer ? software_output(renderer) : nullptr;
    if (!out || pic.w <= 0) return false;
    // Its own pixels on the output: the picture must have been made at the
    // size it is drawn at (a rounding's pixel either way).
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    float sx = 1, sy = 1;
    SDL_RenderGetScale(renderer, &sx, &sy);
    const int x0 = static_cast<int>(std::lround((vp.x + rect.x) * sx));
    const int y0 = static_cast<int>(std::lround((vp.y + rect.y) * sy));
    const int w = static_cast<int>(std::lround(rect.w * sx)), h = static_cast<int>(std::lround(rect.h * sy));
    if (std::abs(w - pic.w) > 1 || std::abs(h - pic.h) > 1) return false;
    SDL_RenderFlush(renderer);  // what was drawn before lies under it
    struct Factors {
        Uint16 k, add[3];
    };
    std::vector<Factors> f(pic.colours.size());
    for (size_t i = 0; i < f.size(); ++i) {
        const SDL_Color& c = pic.colours[i];
        tint_factors(c, static_cast<uint8_t>((c.a * alpha_mod + 127) / 255), &f[i].k, f[i].add);
    }
    const int left = std::max(x0, 0), right = std::min({x0 + pic.w, x0 + w, out->w});
    const int rows = std::min({pic.h, h, out->h - y0});
    for (int j = std::max(0, -y0); j < rows; ++j) {
        Uint32* line = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                                 static_cast<size_t>(y0 + j) * out->pitch);
        for (uint32_t r = pic.row_start[static_cast<size_t>(j)]; r < pic.row_start[static_cast<size_t>(j) + 1]; ++r) {
            const RunPicture::Run& run = pic.runs[r];
            const int a = std::max(x0 + run.x, left), b = std::min(x0 + run.x + run.n, right);
            if (a < b) tint_row(line + a, b - a, f[run.colour].k, f[run.colour].add);
        }
    }
    return true;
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

void copy_opaque(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& src,
                 const SDL_Rect& dst) {
    SDL_Surface* out = software_output(renderer);
    Uint32 format = 0;
    int tw = 0, th = 0;
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
    Uint8 r = 0, g = 0, b = 0, a = 0;
    float sx = 0, sy = 0;
    SDL_RenderGetScale(renderer, &sx, &sy);
    const bool direct = out && sx == 1 && sy == 1 && src.w == dst.w && src.h == dst.h &&
                        SDL_QueryTexture(texture, &format, nullptr, &tw, &th) == 0 &&
                        format == out->format->format && SDL_GetTextureBlendMode(texture, &blend) == 0 &&
                        blend == SDL_BLENDMODE_NONE && SDL_GetTextureColorMod(texture, &r, &g, &b) == 0 &&
                        (r & g & b) == 255 && SDL_GetTextureAlphaMod(texture, &a) == 0 && a == 255;
    void* pixels = nullptr;
    int pitch = 0;
    SDL_Rect whole{0, 0, tw, th}, part;
    if (!direct || !SDL_IntersectRect(&src, &whole, &part) || !SDL_RectEquals(&part, &src) ||
        SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
        SDL_RenderCopy(renderer, texture, &src, &dst);
        return;
    }
    SDL_RenderFlush(renderer);  // what was queued before lies under it
    SDL_Point origin;
    const SDL_Rect to = clipped_output(renderer, out, dst, &origin);
    const int from_x = src.x + (to.x - origin.x), from_y = src.y + (to.y - origin.y);
    const auto* in = static_cast<const Uint8*>(pixels);
    for (int y = 0; y < to.h; ++y)
        std::memcpy(static_cast<Uint8*>(out->pixels) + static_cast<size_t>(to.y + y) * out->pitch +
                        static_cast<size_t>(to.x) * 4,
                    in + static_cast<size_t>(from_y + y) * pitch + static_cast<size_t>(from_x) * 4,
                    static_cast<size_t>(to.w) * 4);
    SDL_UnlockTexture(texture);
}

bool blend_argb(SDL_Renderer* renderer, const SDL_Surface* src, const SDL_Rect& dst,
                uint8_t alpha_mod, bool black) {
    SDL_Surface* out = software_output(renderer);
    float sx = 0, sy = 0;
    SDL_RenderGetScale(renderer, &sx, &sy);
    if (!out || !src || sx != 1 || sy != 1 || src->format->format != SDL_PIXELFORMAT_ARGB8888 ||
        dst.w != src->w || dst.h != src->h)
        return false;
    SDL_RenderFlush(renderer);  // what was queued before lies under it
    SDL_Point origin;
    const SDL_Rect to = clipped_output(renderer, out, dst, &origin);
    const Uint16 mod = static_cast<Uint16>(alpha_mod + (alpha_mod >> 7));
    for (int y = 0; y < to.h; ++y) {
        const auto* from = reinterpret_cast<const Uint32*>(
                               static_cast<const Uint8*>(src->pixels) +
                               static_cast<size_t>(to.y - origin.y + y) * src->pitch) +
                           (to.x - origin.x);
        Uint32* into = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                                 static_cast<size_t>(to.y + y) * out->pitch) + to.x;
        blend_row(into, from, to.w, mod, black);
    }
    return true;
}

namespace {

// Where shapes may be drawn, in the window's pixels (the window, viewport
// and clip rectangle), and the renderer's coordinates to window pixels.
struct ShapeTarget {
    SDL_Surface* out = nullptr;
    SDL_Rect allowed{0, 0, 0, 0};
    float x0 = 0, y0 = 0, sx = 1, sy = 1;
    bool open(SDL_Renderer* renderer) {
        out = software_output(renderer);
        if (!out) return false;
        SDL_RenderFlush(renderer);  // what was drawn before lies under the shapes
        SDL_Rect vp;
        SDL_RenderGetViewport(renderer, &vp);
        SDL_RenderGetScale(renderer, &sx, &sy);
        x0 = vp.x * sx;
        y0 = vp.y * sy;
        allowed = output_rect(renderer, nullptr, out);
        if (SDL_RenderIsClipEnabled(renderer)) {
            SDL_Rect clip, kept{0, 0, 0, 0};
            SDL_RenderGetClipRect(renderer, &clip);
            const SDL_Rect c = output_rect(renderer, &clip, out);
            SDL_IntersectRect(&allowed, &c, &kept);
            allowed = kept;
        }
        return true;
    }
    // Pixels [x0, x1) of row y whose centres lie in [xl, xr), clipped.
    void span(int y, float xl, float xr, Uint16 k, const Uint16 add[3]) const {
        if (y < allowed.y || y >= allowed.y + allowed.h) return;
        const int a = std::max(allowed.x, static_cast<int>(std::ceil(xl - 0.5f)));
        const int b = std::min(allowed.x + allowed.w, static_cast<int>(std::ceil(xr - 0.5f)));
        if (a >= b) return;
        tint_row(reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                           static_cast<size_t>(y) * out->pitch) + a,
                 b - a, k, add);
    }
    // Rows whose centres lie in [top, bottom), clipped.
    void rows(float top, float bottom, int* first, int* end) const {
        *first = std::max(allowed.y, static_cast<int>(std::ceil(top - 0.5f)));
        *end = std::min(allowed.y + allowed.h, static_cast<int>(std::ceil(bottom - 0.5f)));
    }
};

}  // namespace

bool fill_quads(SDL_Renderer* renderer, const ColourQuad* quads, size_t n) {
    ShapeTarget t;
    if (!renderer || !t.open(renderer)) return false;
    for (size_t q = 0; q < n; ++q) {
        const ColourQuad& quad = quads[q];
        if (quad.c.a == 0) continue;
        SDL_FPoint p[4];
        float top = 1e30f, bottom = -1e30f;
        for (int i = 0; i < 4; ++i) {
            p[i] = SDL_FPoint{t.x0 + quad.p[i].x * t.sx, t.y0 + quad.p[i].y * t.sy};
            top = std::min(top, p[i].y);
            bottom = std::max(bottom, p[i].y);
        }
        if (!std::isfinite(top) || !std::isfinite(bottom)) continue;
        Uint16 k = 0, add[3];
        tint_factors(quad.c, quad.c.a, &k, add);
        int first = 0, end = 0;
        t.rows(top, bottom, &first, &end);
        for (int y = first; y < end; ++y) {
            // Where the row's centre line crosses the edges: a convex shape
            // is crossed twice, at its left and its right.
            const float yc = y + 0.5f;
            float xl = 1e30f, xr = -1e30f;
            for (int i = 0; i < 4; ++i) {
                const SDL_FPoint& a = p[i];
                const SDL_FPoint& b = p[(i + 1) % 4];
                if ((a.y <= yc) == (b.y <= yc)) continue;
                const float x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
                xl = std::min(xl, x);
                xr = std::max(xr, x);
            }
            if (xl < xr) t.span(y, xl, xr, k, add);
        }
    }
    return true;
}

bool fill_disc(SDL_Renderer* renderer, float cx, float cy, float radius, SDL_Color c) {
    ShapeTarget t;
    if (!renderer || !t.open(renderer)) return false;
    if (c.a == 0 || !(radius > 0) || !std::isfinite(cx) || !std::isfinite(cy)) return true;
    const float x = t.x0 + cx * t.sx, y = t.y0 + cy * t.sy, r = radius * t.sx;
    Uint16 k = 0, add[3];
    tint_factors(c, c.a, &k, add);
    int first = 0, end = 0;
    t.rows(y - r, y + r, &first, &end);
    for (int row = first; row < end; ++row) {
        const float dy = row + 0.5f - y;
        const float half = std::sqrt(std::max(0.0f, r * r - dy * dy));
        t.span(row, x - half, x + half, k, add);
    }
    return true;
}
