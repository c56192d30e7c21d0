// Text: the race fonts at the display scale, the cache of text textures,
// plain and embossed drawing.
#include "render.h"
#include "display.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets.h"

namespace {

struct FontSpec {
    TTF_Font* Fonts::*field;
    const char* file;
    int points;  // at display scale 1
};
const char* const MONTSERRAT_BLACK = "art/fonts/Montserrat-Black.otf";
const char* const MONO_BOLD = "art/fonts/LiberationMono-Bold.ttf";
const FontSpec RACE_FONTS[] = {
    {&Fonts::montserrat_13, MONTSERRAT_BLACK, 13}, {&Fonts::mono_14, MONO_BOLD, 14},
    {&Fonts::mono_20, MONO_BOLD, 20},              {&Fonts::mono_90, MONO_BOLD, 90},
    {&Fonts::montserrat_40, MONTSERRAT_BLACK, 40},
    {&Fonts::brush_34, "art/fonts/RocketBrush-DYwyW.otf", 34},
    {&Fonts::montserrat_96, MONTSERRAT_BLACK, 96}, {&Fonts::montserrat_200, MONTSERRAT_BLACK, 200},
};

int font_points(double scale, int nominal) {
    const double s = scale > 0 ? scale : 1.0;
    const int p = static_cast<int>(std::round(s * nominal));
    return p < 6 ? 6 : p;
}

}  // namespace

bool open_race_fonts(Fonts& fonts, double scale, const char** failed) {
    Fonts fresh;  // closes whatever it holds when it goes
    for (const FontSpec& f : RACE_FONTS) {
        fresh.*f.field = open_font_file(f.file, font_points(scale, f.points));
        if (!(fresh.*f.field)) {
            if (failed) *failed = f.file;
            return false;
        }
    }
    for (const FontSpec& f : RACE_FONTS) std::swap(fonts.*f.field, fresh.*f.field);
    fonts.scale = scale;
    return true;
}

double output_scale(SDL_Renderer* renderer) {
    int ow = 0, oh = 0;
    if (!renderer || SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || oh < 1) return 0;
    return oh / 720.0;
}

bool refresh_race_fonts(Fonts& fonts, SDL_Renderer* renderer) {
    const double s = output_scale(renderer);
    if (s <= 0 || std::fabs(s - fonts.scale) < 1e-9) return false;
    if (!open_race_fonts(fonts, s, nullptr)) return false;
    // Texts made with the old fonts are of the old size.
    if (fonts.text_cache) fonts.text_cache->clear();
    return true;
}

TextCache::Entry* TextCache::find(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        auto p = pinned_.find(key);
        return p == pinned_.end() ? nullptr : &p->second;
    }
    it->second.used = frame_;
    return &it->second;
}

TextCache::Entry& TextCache::insert(const std::string& key, Entry e) {
    // A screen that never ends its frames (or draws hundreds of strings)
    // still keeps the cache bounded.
    constexpr size_t MAX_ENTRIES = 512;
    if (entries_.size() >= MAX_ENTRIES) entries_.clear();
    e.used = frame_;
    Entry& slot = entries_[key];
    slot = std::move(e);
    return slot;
}

void TextCache::pin(const std::string& key, Entry e) {
    pinned_[key] = std::move(e);
}

void TextCache::end_frame() {
    // A running clock makes a new string every frame; what was not drawn in
    // the last few frames is unlikely to come back soon.
    constexpr uint64_t KEEP_FRAMES = 3;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (frame_ - it->second.used >= KEEP_FRAMES)
            it = entries_.erase(it);
        else
            ++it;
    }
    ++frame_;
}

Fonts::~Fonts() {
    text_cache.reset();
    TTF_Font* fields[] = {montserrat_200, montserrat_96, brush_34, montserrat_40,
                          mono_90,        mono_20,       mono_14,  montserrat_13};
    for (TTF_Font* f : fields)
        if (f) TTF_CloseFont(f);
}

// ---------------------------------------------------------------------------
// Text drawing

namespace {

// What decides a font's text sizes and pixels besides its address, which a
// font opened after another was closed may have again: its metrics, style
// and face. Kept per font as the start of its texts' keys, so that a key is
// not built anew from a dozen calls each time a text is measured.
struct FontLook {
    TTF_Font* font = nullptr;
    int metrics[6] = {};
    std::string family, style;
    std::string key;
};

const std::string& font_key(TTF_Font* font) {
    constexpr size_t MAX_FONTS = 32;
    thread_local std::vector<FontLook> looks;
    const int m[6] = {TTF_FontHeight(font),   TTF_FontAscent(font),   TTF_GetFontStyle(font),
                      TTF_GetFontOutline(font), TTF_GetFontHinting(font), TTF_GetFontKerning(font)};
    const char* family = TTF_FontFaceFamilyName(font);
    const char* style = TTF_FontFaceStyleName(font);
    family = family ? family : "";
    style = style ? style : "";
    FontLook* slot = nullptr;
    for (FontLook& l : looks) {
        if (l.font != font) continue;
        if (std::equal(m, m + 6, l.metrics) && l.family == family && l.style == style) return l.key;
        slot = &l;  // reopened: the same address, another font
    }
    if (!slot) {
        if (looks.size() >= MAX_FONTS) looks.clear();
        slot = &looks.emplace_back();
    }
    slot->font = font;
    std::copy(m, m + 6, slot->metrics);
    slot->family = family;
    slot->style = style;
    slot->key = std::to_string(reinterpret_cast<uintptr_t>(font));
    for (const int v : m) {
        slot->key += ',';
        slot->key += std::to_string(v);
    }
    slot->key += '\0';
    slot->key += family;
    slot->key += '\0';
    slot->key += style;
    slot->key += '\0';
    return slot->key;
}

// A text of figures, points and colons in a font whose characters all
// advance alike: the race clocks, a new text every frame. Such a text is
// its characters side by side, each as wide as its advance, so it is
// measured and drawn from its characters (kept) instead of being shaped.
bool figures_in_fixed_font(TTF_Font* font, const char* text) {
    if (!*text || !TTF_FontFaceIsFixedWidth(font)) return false;
    for (const char* c = text; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == ':')) return false;
    return true;
}

// A text's size in a font's pixels. Measuring shapes the text anew each
// time, and the HUD measures the same few texts several times a frame (a
// twentieth of a frame at 1280 x 720), so sizes are kept.
bool text_pixels(TTF_Font* font, const char* text, int* tw, int* th) {
    constexpr size_t MAX_SIZES = 1024;
    thread_local std::unordered_map<std::string, std::pair<int, int>> sizes;
    thread_local std::string key;
    const bool figures = figures_in_fixed_font(font, text);
    key = font_key(font);
    key += figures ? "0" : text;  // a text of figures: one character's size
    auto it = sizes.find(key);
    if (it == sizes.end()) {
        int w = 0, h = 0;
        if (TTF_SizeUTF8(font, figures ? "0" : text, &w, &h) != 0) return false;
        if (sizes.size() >= MAX_SIZES) sizes.clear();  // running clocks: new texts every frame
        it = sizes.emplace(key, std::make_pair(w, h)).first;
    }
    *tw = it->second.first * (figures ? static_cast<int>(std::strlen(text)) : 1);
    *th = it->second.second;
    return true;
}

// The pixels of a text of figures in a fixed-width font (see above): each
// character rendered once in a colour and kept, the text put together
// from them. Null where a character does not come out one advance wide.
SurfacePtr figures_surface(TTF_Font* font, const char* text, SDL_Color color) {
    constexpr size_t MAX_GLYPHS = 256;
    thread_local std::unordered_map<std::string, SurfacePtr> glyphs;
    thread_local std::string key;
    const size_t n = std::strlen(text);
    const std::string& font_part = font_key(font);
    std::vector<SDL_Surface*> parts(n);
    for (size_t i = 0; i < n; ++i) {
        key = font_part;
        key.append(reinterpret_cast<const char*>(&color), sizeof color);
        key += text[i];
        auto it = glyphs.find(key);
        if (it == glyphs.end()) {
            const char one[2] = {text[i], '\0'};
            SurfacePtr g(TTF_RenderUTF8_Blended(font, one, color));
            if (!g || g->format->format != SDL_PIXELFORMAT_ARGB8888) return nullptr;
            if (glyphs.size() >= MAX_GLYPHS) glyphs.clear();
            it = glyphs.emplace(key, std::move(g)).first;
        }
        parts[i] = it->second.get();
    }
    const int w = parts[0]->w, h = parts[0]->h;
    for (const SDL_Surface* g : parts)
        if (g->w != w || g->h != h) return nullptr;
    SurfacePtr out(SDL_CreateRGBSurfaceWithFormat(0, w * static_cast<int>(n), h, 32,
                                                  SDL_PIXELFORMAT_ARGB8888));
    if (!out) return nullptr;
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < n; ++i)
            std::memcpy(static_cast<uint8_t*>(out->pixels) + static_cast<size_t>(y) * out->pitch +
                            i * static_cast<size_t>(w) * 4,
                        static_cast<const uint8_t*>(parts[i]->pixels) +
                            static_cast<size_t>(y) * parts[i]->pitch,
                        static_cast<size_t>(w) * 4);
    return out;
}

// The pixels of a text, as TTF_RenderUTF8_Blended gives them.
SurfacePtr text_surface(TTF_Font* font, const char* text, SDL_Color color) {
    if (figures_in_fixed_font(font, text))
        if (SurfacePtr s = figures_surface(font, text, color)) return s;
    return SurfacePtr(TTF_RenderUTF8_Blended(font, text, color));
}

}  // namespace

bool logical_text_size(TTF_Font* font, double scale, const char* text, int* w, int* h) {
    if (!font || !text) return false;
    int tw = 0, th = 0;
    if (!text_pixels(font, text, &tw, &th)) return false;
    if (scale > 0) {
        tw = static_cast<int>(std::lround(tw / scale));
        th = static_cast<int>(std::lround(th / scale));
    }
    if (w) *w = tw;
    if (h) *h = th;
    return true;
}

namespace {

// Multiplies every pixel's alpha by alpha / 255. False (surface untouched)
// for formats without a 32-bit alpha channel.
bool scale_surface_alpha(SDL_Surface* s, uint8_t alpha) {
    const SDL_PixelFormat* f = s->format;
    if (f->BytesPerPixel != 4 || f->Amask == 0 || SDL_LockSurface(s) != 0) return false;
    for (int y = 0; y < s->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                                static_cast<size_t>(y) * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = (p & f->Amask) >> f->Ashift;
            if (a == 0) continue;
            row[x] = (p & ~f->Amask) | (((a * alpha / 255) << f->Ashift) & f->Amask);
        }
    }
    SDL_UnlockSurface(s);
    return true;
}

}  // namespace

void draw_ttf(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
              int y, SDL_Color color, uint8_t alpha) {
    if (!font || !text || !*text) return;
    SurfacePtr surf(TTF_RenderUTF8_Blended(font, text, color));
    if (!surf) return;
    // The software renderer's alpha-modulated copy is several times slower
    // than a plain blended one, so the opacity goes into the glyph pixels
    // (the same arithmetic the modulation does) before the texture is made.
    const bool baked = alpha < 255 && scale_surface_alpha(surf.get(), alpha);
    TexturePtr tex(SDL_CreateTextureFromSurface(renderer, surf.get()));
    if (!tex) return;
    int w = surf->w, h = surf->h;
    if (scale > 0) {
        w = static_cast<int>(std::lround(surf->w / scale));
        h = static_cast<int>(std::lround(surf->h / scale));
    }
    if (alpha < 255) {
        SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
        if (!baked) SDL_SetTextureAlphaMod(tex.get(), alpha);
    }
    const SDL_Rect dst{x, y, w, h};
    SDL_RenderCopy(renderer, tex.get(), nullptr, &dst);
}

namespace {

// What makes two texts draw alike: the kind of drawing, the font (with its
// size, in case a font is reopened at the same address), the colours and the
// text itself.
std::string text_key(char kind, TTF_Font* font, const void* colours, size_t n, const char* text) {
    std::string key(1, kind);
    const int height = TTF_FontHeight(font);
    key.append(reinterpret_cast<const char*>(&font), sizeof font);
    key.append(reinterpret_cast<const char*>(&height), sizeof height);
    key.append(static_cast<const char*>(colours), n);
    key += text;
    return key;
}

int to_logical(int px, double scale) {
    return scale > 0 ? static_cast<int>(std::lround(px / scale)) : px;
}

}  // namespace

namespace {

// The cached texture of a text, its opacity baked into the glyphs when
// below 255 (each opacity its own entry; see draw_ttf).
SDL_Texture* cached_text_at(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font,
                            const char* text, SDL_Color color, uint8_t alpha, int* w, int* h) {
    if (!cache || !font || !text || !*text) return nullptr;
    const unsigned char look[5] = {color.r, color.g, color.b, color.a, alpha};
    const std::string key = text_key('t', font, look, sizeof look, text);
    TextCache::Entry* e = cache->find(key);
    if (!e) {
        SurfacePtr surf = text_surface(font, text, color);
        if (!surf) return nullptr;
        const bool baked = alpha < 255 && scale_surface_alpha(surf.get(), alpha);
        TextCache::Entry made;
        made.tex.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
        if (!made.tex) return nullptr;
        SDL_SetTextureBlendMode(made.tex.get(), SDL_BLENDMODE_BLEND);
        if (alpha < 255 && !baked) SDL_SetTextureAlphaMod(made.tex.get(), alpha);
        made.w = surf->w;
        made.h = surf->h;
        e = &cache->insert(key, std::move(made));
    }
    if (w) *w = e->w;
    if (h) *h = e->h;
    return e->tex.get();
}

}  // namespace

SDL_Texture* cached_text(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font,
                         const char* text, SDL_Color color, int* w, int* h) {
    return cached_text_at(renderer, cache, font, text, color, 255, w, h);
}

void draw_ttf(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
              const char* text, int x, int y, SDL_Color color, uint8_t alpha) {
    if (!cache) {
        draw_ttf(renderer, font, scale, text, x, y, color, alpha);
        return;
    }
    // As uncached: the opacity goes into the glyph pixels, since the
    // software renderer's alpha-modulated copy is several times slower. A
    // fading text makes a new entry per opacity, as it made a new texture.
    int sw = 0, sh = 0;
    SDL_Texture* tex = cached_text_at(renderer, cache, font, text, color, alpha, &sw, &sh);
    if (!tex) return;
    // The toast draws its entry tinted for the shadow; here it is plain.
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    if (alpha == 255) SDL_SetTextureAlphaMod(tex, 255);
    const SDL_Rect dst{x, y, to_logical(sw, scale), to_logical(sh, scale)};
    SDL_RenderCopy(renderer, tex, nullptr, &dst);
}

namespace {

// Recolours a white text surface: the face colour inside strokes, leaning to
// light on edges facing up-right and to dark on edges facing down-left, by
// comparing the alpha of the two diagonal neighbours d pixels away.
void bevel_surface(SDL_Surface* s, int d, RGB face, RGB light, RGB dark) {
    const SDL_PixelFormat* f = s->format;
    auto px = [s](int x, int y) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                            static_cast<size_t>(y) * s->pitch + x * 4);
    };
    auto alpha_at = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= s->w || y >= s->h) return 0;
        return static_cast<int>((px(x, y) & f->Amask) >> f->Ashift);
    };
    auto mix = [](uint8_t a, uint8_t b, float t) {
        return static_cast<uint32_t>(static_cast<uint8_t>(a + static_cast<int>((b - a) * t)));
    };
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            const uint32_t p = px(x, y);
            if ((p & f->Amask) == 0) continue;
            const float e = (alpha_at(x - d, y + d) - alpha_at(x + d, y - d)) / 255.0f;
            const RGB& to = e >= 0 ? light : dark;
            const float t = std::min(std::fabs(e), 1.0f);
            const uint32_t r = mix(face.r, to.r, t), g = mix(face.g, to.g, t),
                           b = mix(face.b, to.b, t);
            px(x, y) = (p & f->Amask) | ((r << f->Rshift) & f->Rmask) |
                       ((g << f->Gshift) & f->Gmask) | ((b << f->Bshift) & f->Bmask);
        }
    }
}

}  // namespace

namespace {

// The bevel's depth in pixels, and the outline's offset in logical pixels,
// of an embossed title at a display scale.
int emboss_bevel(double scale) { return std::max(2, static_cast<int>(std::lround(2 * scale))); }
int emboss_outline(double scale) {
    return std::max(2, static_cast<int>(std::lround(4 / (scale > 0 ? scale : 1.0))));
}

// The two textures of an embossed title: the white mask (outline and
// shadow) and the bevelled face. Either may be missing.
bool make_embossed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text,
                   RGB face, RGB light, RGB dark, TextCache::Entry& out) {
    SurfacePtr surf(TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255}));
    if (!surf) return false;
    out.w = surf->w;
    out.h = surf->h;
    out.tex.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
    if (surf->format->BytesPerPixel == 4 && SDL_LockSurface(surf.get()) == 0) {
        bevel_surface(surf.get(), emboss_bevel(scale), face, light, dark);
        SDL_UnlockSurface(surf.get());
        out.face.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
    }
    return true;
}

void draw_embossed_textures(SDL_Renderer* renderer, SDL_Texture* mask, SDL_Texture* face_tex,
                            int sw, int sh, double scale, int x, int y, float zoom,
                            uint8_t alpha) {
    int w = to_logical(sw, scale), h = to_logical(sh, scale);
    int o = emboss_outline(scale);
    if (zoom != 1.0f) {
        w = static_cast<int>(std::lround(w * zoom));
        h = static_cast<int>(std::lround(h * zoom));
        o = std::max(1, static_cast<int>(std::lround(o * zoom)));
    }
    // Set every time: a kept texture may have been drawn zoomed before.
    const SDL_ScaleMode filter = zoom != 1.0f ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    if (mask) {
        SDL_SetTextureScaleMode(mask, filter);
        SDL_SetTextureColorMod(mask, 0, 0, 0);
        SDL_SetTextureBlendMode(mask, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(mask, static_cast<uint8_t>(alpha * 110 / 255));
        const SDL_Rect shadow{x + 2 * o, y + 2 * o, w, h};
        SDL_RenderCopy(renderer, mask, nullptr, &shadow);
        SDL_SetTextureAlphaMod(mask, alpha);
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                if (i == 0 && j == 0) continue;
                const SDL_Rect outline{x + i * o, y + j * o, w, h};
                SDL_RenderCopy(renderer, mask, nullptr, &outline);
            }
        }
    }
    if (face_tex) {
        SDL_SetTextureScaleMode(face_tex, filter);
        SDL_SetTextureBlendMode(face_tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(face_tex, alpha);
        const SDL_Rect dst{x, y, w, h};
        SDL_RenderCopy(renderer, face_tex, nullptr, &dst);
    }
}

// An embossed title composed once into one picture: shadow, outline and
// face laid out as draw_embossed_textures lays them. A title drawn at a new
// size every frame (the countdown) is then one filtered copy instead of ten,
// which a renderer without a GPU feels: ten zoomed copies of a 200-point
// "GO!" in each viewport took longer than a frame. Faded, it fades as one
// picture (the outline does not show through the face). `pad` gets the
// margin left of and above the face, in pixels.
TexturePtr composite_texture(SDL_Renderer* renderer, SDL_Surface* comp) {
    TexturePtr tex(SDL_CreateTextureFromSurface(renderer, comp));
    if (!tex) return nullptr;
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    return tex;
}

TexturePtr make_embossed_composite(SDL_Renderer* renderer, TTF_Font* font, double scale,
                                   const char* text, RGB face, RGB light, RGB dark, int* pad) {
    SurfacePtr comp = compose_embossed(font, scale, text, face, light, dark, pad);
    return comp ? composite_texture(renderer, comp.get()) : nullptr;
}

// SDL's software renderer draws a faded, blended copy at another size
// through two scratch surfaces of the whole picture, made anew for every
// copy: 7-8 ms a viewport for the countdown's "GO!" at 2560 x 1440. There
// the composite is zoomed once a frame, a plain filtered stretch into a
// target texture, and each viewport copies that pixel for pixel, faded and
// blended: the same steps SDL takes, so the same pixels. `dst` is in the
// renderer's (logical) coordinates. False where this does not apply: the
// caller then draws the copy itself.
bool draw_zoomed_once(SDL_Renderer* renderer, TextCache& cache, SDL_Texture* comp, int cw, int ch,
                      const SDL_Rect& dst, uint8_t alpha) {
    if (!is_software_renderer(renderer) || SDL_GetRenderTarget(renderer) ||
        !SDL_RenderTargetSupported(renderer))
        return false;
    float sx = 1, sy = 1;
    SDL_RenderGetScale(renderer, &sx, &sy);
    // The output pixels SDL's software renderer covers for dst.
    const int w = static_cast<int>(dst.w * sx), h = static_cast<int>(dst.h * sy);
    if (w <= 0 || h <= 0 || w > cw || h > ch) return false;  // a zoom in: left to SDL
    TextCache::Zoomed& z = cache.zoomed;
    if (z.of != comp || z.w != w || z.h != h || z.frame != cache.frame()) {
        if (!z.tex || z.tex_w < w || z.tex_h < h) {
            z = TextCache::Zoomed{};
            z.tex.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_TARGET, cw, ch));
            if (!z.tex) return false;
            z.tex_w = cw;
            z.tex_h = ch;
        }
        const SDL_Rect part{0, 0, w, h};
        SDL_SetTextureBlendMode(comp, SDL_BLENDMODE_NONE);
        SDL_SetTextureAlphaMod(comp, 255);
        const bool made = SDL_SetRenderTarget(renderer, z.tex.get()) == 0 &&
                          SDL_RenderCopy(renderer, comp, nullptr, &part) == 0;
        SDL_SetRenderTarget(renderer, nullptr);
        SDL_SetTextureBlendMode(comp, SDL_BLENDMODE_BLEND);
        if (!made) {
            z.of = nullptr;
            return false;
        }
        z.of = comp;
        z.w = w;
        z.h = h;
        z.frame = cache.frame();
    }
    const SDL_Rect part{0, 0, w, h};
    SDL_SetTextureBlendMode(z.tex.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(z.tex.get(), alpha);
    return SDL_RenderCopy(renderer, z.tex.get(), &part, &dst) == 0;
}

}  // namespace

SurfacePtr compose_embossed(TTF_Font* font, double scale, const char* text, RGB face, RGB light,
                            RGB dark, int* pad) {
    if (!font || !text || !*text) return nullptr;
    SurfacePtr mask(TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255}));
    if (!mask) return nullptr;
    SurfacePtr top(SDL_ConvertSurfaceFormat(mask.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!top || SDL_LockSurface(top.get()) != 0) return nullptr;
    bevel_surface(top.get(), emboss_bevel(scale), face, light, dark);
    SDL_UnlockSurface(top.get());
    const double sc = scale > 0 ? scale : 1.0;
    const int op = std::max(1, static_cast<int>(std::lround(emboss_outline(scale) * sc)));
    SurfacePtr comp(SDL_CreateRGBSurfaceWithFormat(0, mask->w + 3 * op, mask->h + 3 * op, 32,
                                                   SDL_PIXELFORMAT_ARGB8888));
    if (!comp) return nullptr;
    SDL_FillRect(comp.get(), nullptr, 0);
    SDL_SetSurfaceBlendMode(mask.get(), SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceColorMod(mask.get(), 0, 0, 0);
    SDL_SetSurfaceAlphaMod(mask.get(), 110);
    SDL_Rect at{3 * op, 3 * op, 0, 0};
    SDL_BlitSurface(mask.get(), nullptr, comp.get(), &at);
    SDL_SetSurfaceAlphaMod(mask.get(), 255);
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            at = SDL_Rect{op + i * op, op + j * op, 0, 0};
            SDL_BlitSurface(mask.get(), nullptr, comp.get(), &at);
        }
    }
    SDL_SetSurfaceBlendMode(top.get(), SDL_BLENDMODE_BLEND);
    at = SDL_Rect{op, op, 0, 0};
    SDL_BlitSurface(top.get(), nullptr, comp.get(), &at);
    *pad = op;
    return comp;
}


void draw_embossed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
                   int y, RGB face, RGB light, RGB dark, uint8_t alpha) {
    draw_embossed_zoomed(renderer, nullptr, font, scale, text, x, y, 1.0f, face, light, dark,
                         alpha);
}

void draw_embossed_zoomed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text,
                          int x, int y, float zoom, RGB face, RGB light, RGB dark, uint8_t alpha) {
    draw_embossed_zoomed(renderer, nullptr, font, scale, text, x, y, zoom, face, light, dark,
                         alpha);
}

void draw_embossed(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                   const char* text, int x, int y, RGB face, RGB light, RGB dark, uint8_t alpha) {
    draw_embossed_zoomed(renderer, cache, font, scale, text, x, y, 1.0f, face, light, dark,
                         alpha);
}

void draw_embossed_zoomed(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                          const char* text, int x, int y, float zoom, RGB face, RGB light,
                          RGB dark, uint8_t alpha) {
    if (!font || alpha == 0 || !text || !*text || !(zoom > 0)) return;
    if (!cache) {
        TextCache::Entry e;
        if (!make_embossed(renderer, font, scale, text, face, light, dark, e)) return;
        draw_embossed_textures(renderer, e.tex.get(), e.face.get(), e.w, e.h, scale, x, y, zoom,
                               alpha);
        return;
    }
    const std::string key = embossed_key(font, scale, text, face, light, dark);
    TextCache::Entry* e = cache->find(key);
    if (!e) {
        TextCache::Entry made;
        if (!make_embossed(renderer, font, scale, text, face, light, dark, made)) return;
        e = &cache->insert(key, std::move(made));
    }
    if (zoom != 1.0f && !e->comp)
        e->comp = make_embossed_composite(renderer, font, scale, text, face, light, dark,
                                          &e->comp_pad);
    // A title composed ahead has only its composite, drawn at any zoom.
    if (e->comp && (zoom != 1.0f || !e->face)) {
        int cw = 0, ch = 0;
        SDL_QueryTexture(e->comp.get(), nullptr, nullptr, &cw, &ch);
        const double sc = scale > 0 ? scale : 1.0;
        const double k = zoom / sc;  // composite pixels to logical ones
        const int pad = static_cast<int>(std::lround(e->comp_pad * k));
        const SDL_Rect dst{x - pad, y - pad, static_cast<int>(std::lround(cw * k)),
                           static_cast<int>(std::lround(ch * k))};
        if (draw_zoomed_once(renderer, *cache, e->comp.get(), cw, ch, dst, alpha)) return;
        SDL_SetTextureAlphaMod(e->comp.get(), alpha);
        SDL_RenderCopy(renderer, e->comp.get(), nullptr, &dst);
        return;
    }
    draw_embossed_textures(renderer, e->tex.get(), e->face.get(), e->w, e->h, scale, x, y, zoom,
                           alpha);
}

std::string embossed_key(TTF_Font* font, double scale, const char* text, RGB face, RGB light,
                         RGB dark) {
    // The bevel depends on the scale too; it goes into the key with the colours.
    unsigned char look[9 + sizeof scale];
    const RGB rgbs[3] = {face, light, dark};
    for (int i = 0; i < 3; ++i) {
        look[3 * i] = rgbs[i].r;
        look[3 * i + 1] = rgbs[i].g;
        look[3 * i + 2] = rgbs[i].b;
    }
    std::memcpy(look + 9, &scale, sizeof scale);
    return text_key('e', font, look, sizeof look, text);
}

void pin_embossed(TextCache& cache, SDL_Renderer* renderer, TTF_Font* font, double scale,
                  const char* text, RGB face, RGB light, RGB dark, SurfacePtr comp, int pad) {
    if (!comp || !font) return;
    TextCache::Entry e;
    e.comp = composite_texture(renderer, comp.get());
    if (!e.comp) return;
    e.comp_pad = pad;
    // The title's own size, as the layered drawing would have it.
    e.w = comp->w - 3 * pad;
    e.h = comp->h - 3 * pad;
    cache.pin(embossed_key(font, scale, text, face, light, dark), std::move(e));
}

TTF_Font* reopen_race_font(const Fonts& fonts, TTF_Font* which) {
    if (!which) return nullptr;
    for (const FontSpec& f : RACE_FONTS)
        if (fonts.*f.field == which) return open_font_file(f.file, font_points(fonts.scale, f.points));
    return nullptr;
}
