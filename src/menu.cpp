// The menu screen. Reading order: labels and name fields, the names file,
// track thumbnails, layout geometry, pre-rendered textures, frame drawing,
// event handling, animation stepping, and finally start-up and the loop.
#include "menu.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "assets.h"
#include "audio.h"
#include "simulation.h"

namespace fs = std::filesystem;

namespace {

// Gold marks what is chosen and grey-blue what is not. HEADING also lights up the help button
// while the cursor is over it.
constexpr SDL_Color GOLD{255, 215, 80, 255};
constexpr SDL_Color GREY_BLUE{150, 165, 195, 255};
constexpr SDL_Color HEADING{210, 225, 255, 255};
// Length of the extra thumbnail's arrival and departure, and of the slide when one extra replaces
// another.
constexpr uint32_t EXTRA_ANIM_MS = 350;
// Length of a whole change between menu and help. Each half takes 160 ms: one screen fades out,
// then the other fades in.
constexpr uint32_t OVERLAY_FADE_MS = 320;
// Counts characters, not bytes. In UTF-8 a name of 15 characters can take up to 60 bytes.
constexpr int MAX_NAME_CHARS = 15;
constexpr double PI = 3.14159265358979323846;

// 0 is "not running" for every tick stamp in the menu, so a stamp taken in
// the very first millisecond must not read as unset.
uint32_t stamp(uint32_t now) { return now ? now : 1; }

int at_w(const SDL_Rect& c, float p) { return c.x + (int)((float)c.w * p); }
int at_h(const SDL_Rect& c, float p) { return c.y + (int)((float)c.h * p); }

void draw_tex(SDL_Renderer* r, SDL_Texture* t, int x, int y, int w, int h, SDL_Color c,
              uint8_t alpha) {
    // A label or picture that could not be made has no texture and is left out here, which is why
    // callers draw without testing for it.
    if (!t) return;
    SDL_Rect d{x, y, w, h};
    // Colour and alpha modulation stay on the texture after a draw, so both are set each time.
    // Otherwise one drawn in gold would keep that tint.
    SDL_SetTextureColorMod(t, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(t, alpha);
    SDL_RenderCopy(r, t, nullptr, &d);
}

void draw_label(SDL_Renderer* r, const MenuLabel& l, int x, int y, SDL_Color c,
                uint8_t alpha = 255) {
    draw_tex(r, l.tex.get(), x, y, l.w, l.h, c, alpha);
}

// Label centred on a point.
void draw_label_centred(SDL_Renderer* r, const MenuLabel& l, int x, int y, SDL_Color c) {
    draw_label(r, l, x - l.w / 2, y - l.h / 2, c);
}

bool in_rect(float x, float y, const SDL_Rect& r) {
    // The left and top edges belong to the rectangle, the right and bottom edges do not, and an
    // empty rectangle contains no point.
    SDL_Point p{(int)x, (int)y};
    return SDL_PointInRect(&p, &r);
}

}  // namespace

// ---- Labels and name fields ----

MenuLabel make_label(SDL_Renderer* renderer, TTF_Font* font, const char* text, double scale) {
    MenuLabel l;
    if (!renderer || !font || !text || !*text) return l;
    // Rendered in white because colour modulation multiplies: white can take on any tint later, so
    // one texture serves the gold and the grey state.
    SurfacePtr s(TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255}));
    if (!s) return l;
    l.tex.reset(SDL_CreateTextureFromSurface(renderer, s.get()));
    if (!l.tex) return l;
    double k = scale > 0 ? scale : 1.0;
    // Text is rendered in output pixels but laid out in logical units. At scale 1.5 a text 90
    // pixels wide gets a width of 60, which the renderer stretches back to 90, so it stays sharp.
    l.w = (int)std::lround(s->w / k);
    l.h = (int)std::lround(s->h / k);
    return l;
}

// Rebuilds the text's texture and the caret position, and has to run after each change to text or
// cursor. Unlike a label's size, tex_w, tex_h and cursor_x stay in output pixels, because
// draw_name_fields draws them with logical scaling off.
void refresh_field(NameField& field, TTF_Font* font, SDL_Renderer* renderer) {
    field.tex.reset();
    field.tex_w = 0;
    if (!font) {
        field.tex_h = 0;
        field.cursor_x = 0;
        return;
    }
    // Taken from the font first, so that an empty field still gives the caret its height.
    field.tex_h = TTF_FontHeight(font);
    if (!field.text.empty() && renderer) {
        SurfacePtr s(TTF_RenderUTF8_Blended(font, field.text.c_str(), SDL_Color{255, 255, 255, 255}));
        if (s) {
            field.tex.reset(SDL_CreateTextureFromSurface(renderer, s.get()));
            if (field.tex) {
                field.tex_w = s->w;
                field.tex_h = s->h;
            }
        }
    }
    if (field.cursor < 1) {
        field.cursor_x = 0;
    } else {
        // The cursor is a byte offset. The caret stands where the text before it ends: cursor 3 in
        // "Kestrel" measures "Kes". The offset must lie on a character boundary, which prev_char
        // and next_char keep, or the measured text would end in half a character.
        size_t n = std::min((size_t)field.cursor, field.text.size());
        std::string head = field.text.substr(0, n);
        int w = 0, h = 0;
        field.cursor_x = TTF_SizeUTF8(font, head.c_str(), &w, &h) == 0 ? w : 0;
    }
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which is one per character: the
// three bytes of "né" count as 2.
int utf8_length(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Rejects line breaks and other control characters as well as the closing bracket. Reading p[1] is
// within bounds, since after 0xC2 it is at worst the terminating zero, and that fails the range
// test.
bool name_text_allowed(const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == ']') return false;
        // U+0080..U+009F, the second block of control characters.
        if (*p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) return false;
    }
    return true;
}

// ---- The names file ----

namespace {

// Removes the line end that fgets keeps and blanks at both ends. Spaces inside the name stay.
std::string trim_name(const char* line) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

std::string clip_name(const std::string& s) {
    size_t end = 0;
    // Each round takes one lead byte and the continuation bytes after it, so the cut never falls
    // inside a character.
    for (int n = 0; end < s.size() && n < MAX_NAME_CHARS; ++n) {
        ++end;
        while (end < s.size() && ((unsigned char)s[end] & 0xC0) == 0x80) ++end;
    }
    return s.substr(0, end);
}

}  // namespace

void read_player_names(std::string& red, std::string& blue) {
    // The defaults go in first, so each early return below leaves a usable pair. The two names are
    // replaced together or not at all.
    red = "Kestrel";
    blue = "Osprey";
    FILE* f = open_regular_file(pref_path("last_player_names.txt"));
    if (!f) return;
    char a[256], b[256];
    bool ok = std::fgets(a, sizeof a, f) && std::fgets(b, sizeof b, f);
    std::fclose(f);
    if (!ok) return;
    std::string ra = trim_name(a), rb = trim_name(b);
    if (ra.empty() || rb.empty()) return;
    // The file may have been edited by hand: a name the records file cannot
    // hold counts as unusable, and a long one is cut to what the menu allows.
    if (!name_text_allowed(ra.c_str()) || !name_text_allowed(rb.c_str())) return;
    red = clip_name(ra);
    blue = clip_name(rb);
}

bool write_player_names(const std::string& red, const std::string& blue) {
    // Red first, then blue, the order in which read_player_names takes them. An empty name becomes
    // an empty line, and that makes the next read fall back to both defaults.
    return write_file_atomic(pref_path("last_player_names.txt"), red + "\n" + blue + "\n");
}

// ---- Track thumbnails ----

std::array<std::string, 10> discover_track_pngs() {
    // Indexed by slot digit; entry 0 stays empty, and so does a slot without a picture.
    std::array<std::string, 10> out;
    std::error_code ec;
    // The folder is looked up from the working directory. If it is missing, ec is set, the loop
    // does not start and all slots come back empty.
    fs::directory_iterator it("tracks", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which ends the walk: trouble with a single file should not hide the
        // ones after it.
        std::error_code ec2;
        if (!it->is_regular_file(ec2)) continue;
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        // "3_harbour.trk" belongs to slot 3. Names must start with a digit from 1 to 9 and an
        // underscore.
        if (name.size() < 3 || name[0] < '1' || name[0] > '9' || name[1] != '_') continue;
        if (p.extension().string() != ".trk") continue;
        int slot = name[0] - '0';
        // The first track that has a picture takes the slot. One without a picture leaves it open
        // for another file with the same digit. The order of a directory walk is not specified.
        if (!out[slot].empty()) continue;
        fs::path png = p;
        png.replace_extension(".png");
        if (fs::exists(png, ec2)) out[slot] = png.string();
    }
    return out;
}

// Box filter: each target pixel is the average of the source area it covers, with partly covered
// pixels counted by their share.
SurfacePtr downscale_box(SDL_Surface* src, int w, int h) {
    if (!src || w < 1 || h < 1 || src->w < 1 || src->h < 1) return nullptr;
    SurfacePtr conv(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_RGBA32, 0));
    if (!conv) return nullptr;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!dst) return nullptr;
    const double sx = (double)conv->w / w, sy = (double)conv->h / h;

    // The footprint of one target column (or row) in source columns and their
    // overlap weights, shared by every pixel in that column.
    struct Span {
        int first = 0;
        std::vector<double> weight;
    };
    // Going from 5 columns to 2 gives a step of 2.5. Column 0 starts at 0 with weights 1, 1, 0.5,
    // and column 1 starts at 2 with weights 0.5, 1, 1.
    auto spans = [](int n, double step, int limit) {
        std::vector<Span> out(n);
        for (int i = 0; i < n; ++i) {
            double a = i * step, b = (i + 1) * step;
            // Clamped because rounding in (i + 1) * step could otherwise reach one column past the
            // picture.
            int c0 = std::max(0, (int)std::floor(a)), c1 = std::min(limit, (int)std::ceil(b));
            out[i].first = c0;
            for (int c = c0; c < c1; ++c)
                out[i].weight.push_back(std::min(b, (double)c + 1) - std::max(a, (double)c));
        }
        return out;
    };
    std::vector<Span> cols = spans(w, sx, conv->w), rows = spans(h, sy, conv->h);

    SDL_LockSurface(conv.get());
    SDL_LockSurface(dst.get());
    for (int j = 0; j < h; ++j) {
        uint8_t* out = (uint8_t*)dst->pixels + (size_t)j * dst->pitch;
        for (int i = 0; i < w; ++i) {
            double W = 0, A = 0, R = 0, G = 0, B = 0;
            for (size_t rr = 0; rr < rows[j].weight.size(); ++rr) {
                const uint8_t* line =
                    (const uint8_t*)conv->pixels + (size_t)(rows[j].first + rr) * conv->pitch;
                for (size_t cc = 0; cc < cols[i].weight.size(); ++cc) {
                    const uint8_t* px = line + (size_t)(cols[i].first + cc) * 4;
                    double a = rows[j].weight[rr] * cols[i].weight[cc];
                    // Colour counts in proportion to alpha, so the hidden colour of transparent
                    // pixels does not bleed into edges. An opaque red pixel averaged with a clear
                    // one gives R / A = 255, still full red, and A / W = 127.5, stored as 127.
                    double al = px[3] * a;
                    W += a;
                    A += al;
                    R += px[0] * al;
                    G += px[1] * al;
                    B += px[2] * al;
                }
            }
            uint8_t* o = out + (size_t)i * 4;
            // Where the whole area is transparent, A is 0 and the divisions would fail, so the
            // pixel is simply cleared.
            if (A > 0) {
                // The sums can come out a trace above 255, and such a value must not be cast to a
                // byte.
                auto clamp8 = [](double v) { return (uint8_t)std::clamp(v, 0.0, 255.0); };
                o[0] = clamp8(R / A);
                o[1] = clamp8(G / A);
                o[2] = clamp8(B / A);
                o[3] = clamp8(A / W);
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
    }
    SDL_UnlockSurface(dst.get());
    SDL_UnlockSurface(conv.get());
    return dst;
}

// Makes a track's thumbnail texture, going through a reduced copy on disk. The height is in output
// pixels, while out_w and out_h come back in logical units.
bool load_track_thumb(SDL_Renderer* renderer, const std::string& png_path, int height,
                      double scale, TexturePtr& tex, int& out_w, int& out_h) {
    // Cleared before anything can fail, so a false return leaves no earlier picture or size
    // behind.
    tex.reset();
    out_w = out_h = 0;
    const int T = std::max(1, height);
    const fs::path cache_dir = fs::path(".cache") / "thumbs";
    const fs::path cache = cache_dir / fs::path(png_path).filename();

    SurfacePtr surf;
    std::error_code e1, e2;
    auto pic_time = fs::last_write_time(png_path, e1);
    auto cache_time = fs::last_write_time(cache, e2);
    // The copy counts only while it is at least as new as the picture. If either time cannot be
    // read, for instance because there is no copy yet, the thumbnail is made afresh.
    if (!e1 && !e2 && cache_time >= pic_time) {
        surf.reset(load_picture(cache.string()));
        // A copy made for another height, such as after a change of resolution, is thrown away.
        if (surf && surf->h != T) surf.reset();
    }
    if (!surf) {
        SurfacePtr pic(load_picture(png_path));
        if (!pic) return false;
        SurfacePtr rgba(SDL_ConvertSurfaceFormat(pic.get(), SDL_PIXELFORMAT_RGBA32, 0));
        if (!rgba) return false;
        // Pictures are reduced but not enlarged. For a height of 195, a picture of 1200 by 800
        // becomes 195 high and 293 wide, rounded from 292.5.
        int h = std::min(T, rgba->h);
        int w = std::max(1, (int)std::lround((double)h * rgba->w / rgba->h));
        if (rgba->h > T || rgba->w != w) {
            if (h < 1) return false;
            surf = downscale_box(rgba.get(), w, h);
            if (!surf) return false;
        } else {
            surf = std::move(rgba);
        }
        std::error_code ec;
        // Neither this call's result nor the next one's is checked: the thumbnail is already in
        // memory, and a failed save only means making it again.
        fs::create_directories(cache_dir, ec);
        save_picture(surf.get(), cache.string());
    }
    // Comes after the saving, so a call without a renderer still fills the cache.
    if (!renderer) return false;
    tex.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
    if (!tex) return false;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    double s = scale > 0 ? scale : 1.0;
    out_w = std::max(1, (int)std::lround(surf->w / s));
    out_h = std::max(1, (int)std::lround(surf->h / s));
    return true;
}

// ---- Layout ----

SDL_Rect content_rect(int lw, int lh) {
    // The largest 16:9 area, centred. Multiplying crosswise avoids a rounded ratio: 1280 by 1024
    // gives 1280 by 720 at y 152, and 2560 by 1080 gives 1920 by 1080 at x 320.
    if (lw * 9 < lh * 16) {
        int ch = lw * 9 / 16;
        return SDL_Rect{0, (lh - ch) / 2, lw, ch};
    }
    int cw = lh * 16 / 9;
    return SDL_Rect{(lw - cw) / 2, 0, cw, lh};
}

// Geometry shared by drawing, by clicks and by laps_row, so that what is clicked matches what is
// seen.
ModeColumn mode_column(const GameMode& gm, const SDL_Rect& c) {
    ModeColumn m;
    m.gap = gm.arrow.h < 20 ? 4 : gm.arrow.h / 4;
    m.widest = std::max(gm.practice.w, gm.race.w);
    m.width = m.gap + gm.arrow.w + m.widest;
    // The arrow's space counts as part of the column that is centred at 26 percent. With a gap of
    // 8, an arrow of 12 and words of 80, the column is 100 wide and the words begin 20 from its
    // left.
    m.left = at_w(c, 0.26f) - m.width / 2;
    m.words_x = m.left + m.gap + gm.arrow.w;
    // Both y values are centre lines, so each label subtracts half its own height.
    m.practice_y = at_h(c, 0.48f);
    m.race_y = at_h(c, 0.53f);
    int row_h = std::max(gm.practice.h, gm.race.h);
    m.practice_row = SDL_Rect{m.left, m.practice_y - row_h / 2, m.width, row_h};
    m.race_row = SDL_Rect{m.left, m.race_y - row_h / 2, m.width, row_h};
    return m;
}

// Fills out with the three lap numbers and returns the caption's rectangle, all on the centre line
// of the race row.
SDL_Rect laps_row(const GameMode& gm, const SDL_Rect& c, SDL_Rect out[3]) {
    ModeColumn col = mode_column(gm, c);
    const int g = col.gap + gm.arrow.w;
    // Works out to the same x as col.words_x, so the caption is placed from where the word Race
    // really begins.
    const int words_left = at_w(c, 0.26f) - (col.widest + g) / 2 + g;
    const int ch = gm.laps_label.h;
    // Spacing follows the text size: a caption 20 high puts 20 between the word and the caption
    // and 10 before each number.
    const int s = ch < 18 ? 8 : ch / 2;
    const int line = col.race_y;
    SDL_Rect cap{words_left + gm.race.w + (ch < 18 ? 16 : 2 * (ch / 2)), line - ch / 2,
                 gm.laps_label.w, ch};
    int x = cap.x + cap.w + s;
    for (int i = 0; i < 3; ++i) {
        const MenuLabel& l = gm.lap_labels[i];
        out[i] = SDL_Rect{x, line - l.h / 2, l.w, l.h};
        x += l.w + s;
    }
    return cap;
}

// Appends to out without clearing it, so the vector should come in empty. The extra thumbnail, if
// there is one, gets the last rectangle.
void track_row_layout(const std::vector<TrackThumb>& thumbs, const SDL_Rect& c,
                      std::vector<SDL_Rect>& out, const TrackThumb* extra) {
    std::vector<const TrackThumb*> all;
    for (const TrackThumb& t : thumbs) all.push_back(&t);
    if (extra) all.push_back(extra);
    if (all.empty()) return;
    // Gaps of 16 between neighbours. Three thumbnails 200 wide need 632 in all, so in a content
    // width of 1280 the row starts at 324.
    int total = 16 * ((int)all.size() - 1);
    for (const TrackThumb* t : all) total += t->w;
    int x = c.x + (c.w - total) / 2;
    const int line = c.y + (int)((float)c.h * 0.77f);
    for (const TrackThumb* t : all) {
        out.push_back(SDL_Rect{x, line - t->h / 2, t->w, t->h});
        x += t->w + 16;
    }
}

void animated_track_rects(const std::vector<TrackThumb>& thumbs, const TrackThumb* extra,
                          float appear, float slide, const SDL_Rect* saved, int saved_count,
                          const SDL_Rect& content, std::vector<SDL_Rect>& out,
                          SDL_Rect* extra_rect, bool* extra_involved) {
    out.clear();
    // The row without the extra is the base, and appear and slide then move it. Drawing, clicks
    // and menu_show_extra all come through here, so they agree on the places even in
    // mid-animation.
    track_row_layout(thumbs, content, out);
    if (extra_rect) *extra_rect = SDL_Rect{0, 0, 0, 0};
    bool involved = false;
    if (extra && extra->tex && appear > 0) {
        involved = true;
        // Appear runs from 0 to 1 on arrival, rests at 1, and runs from 2 back towards 1 on
        // departure. In both halves f is the share of the wider layout: half-way out, appear is
        // 1.5 and f is 0.5.
        const bool appearing = appear <= 1;
        const float f = appearing ? appear : appear - 1;
        std::vector<SDL_Rect> second;
        track_row_layout(thumbs, content, second, extra);
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].x = (int)(out[i].x + (second[i].x - out[i].x) * f + 0.5f);
            out[i].y = (int)(out[i].y + (second[i].y - out[i].y) * f + 0.5f);
        }
        // Only an arriving or resting extra gets a rectangle. While it leaves, the rectangle stays
        // empty, so it is neither drawn nor clickable as the row closes.
        if (appearing && extra_rect) *extra_rect = second.back();
    }
    if (slide > 0 && saved) {
        // Five is the most that menu_show_extra saves.
        int n = std::min({saved_count, 5, (int)out.size()});
        for (int i = 0; i < n; ++i) {
            // Moves from the saved place to the new one: from 100 to 200 at slide 0.25 gives 125.
            // The added 0.5 rounds to the nearest pixel.
            out[i].x = (int)(saved[i].x + (out[i].x - saved[i].x) * slide + 0.5f);
            out[i].y = (int)(saved[i].y + (out[i].y - saved[i].y) * slide + 0.5f);
        }
    }
    if (extra_involved) *extra_involved = involved;
}

NameRow name_row(const MenuLabel& label, int index, const SDL_Rect& c) {
    NameRow n;
    n.field_x = at_w(c, 0.72f);
    n.line_y = at_h(c, index == 0 ? 0.48f : 0.53f);
    const int gap = label.h > 26 ? label.h / 3 : 8;
    // The label ends a fixed gap before field_x, so both names start at the same x although "red:"
    // and "blue:" differ in width.
    n.label = SDL_Rect{n.field_x - gap - label.w, n.line_y - label.h / 2, label.w, label.h};
    const int margin = label.h <= 20 ? 6 : label.h / 3;
    // The click area runs from the label to the right edge of the content, so a click after a
    // short or empty name also lands in the field.
    n.click = SDL_Rect{n.label.x, n.label.y - margin, c.x + c.w - n.label.x, label.h + 2 * margin};
    return n;
}

SDL_Rect start_button_rect(const StartButton& b, const SDL_Rect& c) {
    // In a content height of 720 the button is 57 high, rounded down from 57.6, and with an aspect
    // of 3 it is 171 wide.
    int bh = std::max(1, (int)((float)c.h * 0.08f));
    int bw = std::max(1, (int)std::lround(b.aspect * bh));
    return SDL_Rect{c.x + c.w / 2 - bw / 2, at_h(c, 0.47f) - bh / 2, bw, bh};
}

SDL_Rect help_button_rect(const MenuLabel& q, const SDL_Rect& c) {
    // Square, a little larger than the question mark. menu_start_up repeats this size for the ring
    // texture, so the two have to change together.
    int s = std::max(8, (int)std::lround(q.h * 1.1));
    int m = std::max(2, (int)std::lround(c.h * 0.015));
    return SDL_Rect{c.x + c.w - s - m, c.y + c.h - s - m, s, s};
}

bool caret_visible(uint32_t now, uint32_t caret_ticks) {
    // On for 500 ms and off for 500 ms, beginning with on. Edits and cursor moves set caret_ticks
    // afresh, so the caret stays visible while someone types. The unsigned difference also holds
    // across a wrap of the tick counter.
    return ((now - caret_ticks) / 500) % 2 == 0;
}

// ---- Pre-rendered textures ----

std::vector<SDL_Point> build_edge_points(SDL_Surface* picture) {
    // Collects the places where sparkles may sit, in pixels of the picture. The result is empty
    // when there is no picture or nothing qualifies.
    std::vector<SDL_Point> pts;
    if (!picture) return pts;
    SurfacePtr s(SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0));
    if (!s) return pts;
    const int w = s->w, h = s->h;
    std::vector<uint8_t> lit((size_t)w * h);
    SDL_LockSurface(s.get());
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = (const uint8_t*)s->pixels + (size_t)y * s->pitch;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + x * 4;
            int mx = std::max({p[0], p[1], p[2]});
            // Brightness times alpha, so a faint or see-through pixel does not count. A fully
            // opaque one needs a brightest channel of at least 90, since 90 * 255 is 22950.
            lit[(size_t)y * w + x] = mx * p[3] > 22949;
        }
    }
    SDL_UnlockSurface(s.get());
    // Summed-area table with a zero border: sat[(y)(w+1)+x] = lit pixels above-left.
    std::vector<int> sat((size_t)(w + 1) * (h + 1), 0);
    // Each entry adds the pixel to the sums above and to the left and takes away their overlap,
    // which was counted twice.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sat[(size_t)(y + 1) * (w + 1) + x + 1] = lit[(size_t)y * w + x] +
                                                     sat[(size_t)y * (w + 1) + x + 1] +
                                                     sat[(size_t)(y + 1) * (w + 1) + x] -
                                                     sat[(size_t)y * (w + 1) + x];
    // Four lookups give the number of lit pixels in any rectangle, so the large windows below cost
    // no more than the small ones.
    auto box = [&](int x0, int y0, int x1, int y1) {  // inclusive corners, already clipped
        return sat[(size_t)(y1 + 1) * (w + 1) + x1 + 1] - sat[(size_t)y0 * (w + 1) + x1 + 1] -
               sat[(size_t)(y1 + 1) * (w + 1) + x0] + sat[(size_t)y0 * (w + 1) + x0];
    };
    // True when the whole square of side 2r + 1 is lit. A square that sticks out of the picture
    // does not count as full.
    auto full = [&](int x, int y, int r) {
        if (x - r < 0 || y - r < 0 || x + r >= w || y + r >= h) return false;
        return box(x - r, y - r, x + r, y + r) == (2 * r + 1) * (2 * r + 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Keeps pixels whose 3 by 3 surroundings are lit but whose 9 by 9 surroundings are
            // not: close to an edge, yet not on a hairline or a stray dot.
            if (!lit[(size_t)y * w + x] || !full(x, y, 1) || full(x, y, 4)) continue;
            int x0 = std::max(0, x - 14), y0 = std::max(0, y - 14);
            int x1 = std::min(w - 1, x + 14), y1 = std::min(h - 1, y + 14);
            int area = (x1 - x0 + 1) * (y1 - y0 + 1);
            // At least a quarter of the surrounding window must be lit, which leaves out small
            // isolated shapes. A full window has 29 * 29 = 841 pixels, so 211 are enough.
            if (box(x0, y0, x1, y1) * 4 >= area) pts.push_back(SDL_Point{x, y});
        }
    return pts;
}

SurfacePtr make_sparkle_surface() {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, SDL_PIXELFORMAT_RGBA32));
    if (!s) return s;
    SDL_LockSurface(s.get());
    for (int y = 0; y < 256; ++y) {
        uint8_t* row = (uint8_t*)s->pixels + (size_t)y * s->pitch;
        // Coordinates run from -1 to 1, with the centre between pixels 127 and 128, so the star is
        // symmetric.
        double dy = (y - 127.5) / 127.5;
        for (int x = 0; x < 256; ++x) {
            double dx = (x - 127.5) / 127.5;
            double hx = std::max(0.0, 1 - std::fabs(dx)), hy = std::max(0.0, 1 - std::fabs(dy));
            // Two thin rays that fade towards their ends, plus a round glow. Near the centre all
            // three add up to almost 3, so the sum is capped before it becomes an alpha byte.
            double a = std::min(1.0, std::exp(-9000 * dy * dy) * hx * hx +
                                         std::exp(-70 * (dx * dx + dy * dy)) +
                                         std::exp(-9000 * dx * dx) * hy * hy);
            uint8_t* p = row + x * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = (uint8_t)(int)(a * 255 + 0.5);
        }
    }
    SDL_UnlockSurface(s.get());
    return s;
}

// Draws the outline of a rounded square, P pixels a side, in white so that it can be tinted when
// drawn.
SurfacePtr make_ring_surface(int P) {
    P = std::max(2, P);
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, P, P, 32, SDL_PIXELFORMAT_RGBA32));
    if (!s) return s;
    const double t = std::max(P * 0.055, 1.0), c = P / 2.0;
    // Leaves half the stroke and one pixel for the soft edge inside the picture. For P = 100 the
    // stroke is 5.5, inner is 46.25, the corner radius about 17.6 and the straight part about 28.7
    // from the centre.
    const double inner = c - (t / 2 + 1), r = 0.38 * inner, half = inner - r;
    SDL_LockSurface(s.get());
    for (int y = 0; y < P; ++y) {
        uint8_t* row = (uint8_t*)s->pixels + (size_t)y * s->pitch;
        for (int x = 0; x < P; ++x) {
            // By symmetry one corner is enough. d is the signed distance to the outline: negative
            // inside, zero on it, positive outside.
            double qx = std::fabs(x + 0.5 - c) - half, qy = std::fabs(y + 0.5 - c) - half;
            double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
                       std::min(std::max(qx, qy), 0.0) - r;
            // Turns distance into coverage with a ramp one pixel wide. With a stroke of 5.5 the
            // ring is solid up to 2.25 from the outline and gone at 3.25.
            double a = std::clamp(t / 2 - std::fabs(d) + 0.5, 0.0, 1.0);
            uint8_t* p = row + x * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = (uint8_t)std::lround(a * 255);
        }
    }
    SDL_UnlockSurface(s.get());
    return s;
}

namespace {
// The gradient survives between menu visits. The renderer owns the texture
// (it is destroyed with it), so these are plain pointers without a deleter.
SDL_Texture* grad = nullptr;
// Tells which renderer the texture was made with; grad may be used with that one alone.
SDL_Renderer* grad_r = nullptr;
}  // namespace

// To be called while the renderer still exists. Afterwards the texture is gone with it, and a new
// renderer at the same address would seem to match the stale pointer. A call for some other
// renderer changes nothing.
void release_bg_gradient(SDL_Renderer* renderer) {
    if (grad && grad_r == renderer) SDL_DestroyTexture(grad);
    if (grad_r == renderer) {
        grad = nullptr;
        grad_r = nullptr;
    }
}

void draw_bg_gradient(SDL_Renderer* renderer, int ow, int oh) {
    // Also true after a failed creation, so the next frame tries again.
    if (!grad || grad_r != renderer) {
        grad_r = renderer;
        grad = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_STATIC, 1, 256);
        if (grad) {
            uint32_t px[256];
            for (int i = 0; i < 256; ++i) {
                // Runs from (6, 10, 32) at the top, the colour render_menu clears with, to (24,
                // 44, 96) at the bottom.
                double t = i / 255.0;
                uint32_t r = (uint32_t)(int)(6 + 18 * t + 0.5), g = (uint32_t)(int)(10 + 34 * t + 0.5),
                         b = (uint32_t)(int)(32 + 64 * t + 0.5);
                // RGBA8888 is a packed format with red in the highest byte, so the shifts hold for
                // either byte order.
                px[i] = (r << 24) | (g << 16) | (b << 8) | 0xFFu;
            }
            SDL_UpdateTexture(grad, nullptr, px, 4);
            SDL_SetTextureScaleMode(grad, SDL_ScaleModeLinear);
        }
    }
    if (!grad) return;
    SDL_Rect d{0, 0, ow, oh};
    SDL_RenderCopy(renderer, grad, nullptr, &d);
}

// ---- Frame drawing ----

namespace {

struct TitleBox {
    int x = 0, y = 0, w = 0, h = 0;
};

TitleBox title_box(int pw, int ph, const SDL_Rect& c) {
    TitleBox b;
    // Three fifths of the content width: 768 of 1280, so a title of 1000 by 250 becomes 192 high.
    // A title too tall for the content is fitted to its height instead and centred again.
    b.w = c.w - 2 * (c.w / 5);
    b.h = b.w * ph / pw;
    int margin = c.w / 5;
    if (b.h > c.h) {
        b.h = c.h;
        b.w = c.h * pw / ph;
        margin = (c.w - b.w) / 2;
    }
    b.x = c.x + margin;
    b.y = c.y;
    return b;
}

void draw_title(SDL_Renderer* r, SDL_Texture* tex, const TitleBox& b, const SDL_Rect& c,
                uint32_t age) {
    // Falls from 1 to 0 over the first second and then stays at 0, the resting state.
    const double base = age <= 999 ? 1.0 - age / 1000.0 : 0.0;
    SDL_SetTextureScaleMode(tex, age <= 999 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // Cubing makes the title rush in and settle gently. It starts upside down, 2.5 times its size
    // and 0.9 of the content height too low. At 500 ms b3 is 0.125, which leaves a scale of 1.1875
    // and a turn of 22.5 degrees.
    const double b3 = base * base * base, e = 1 - b3, sc = 2.5 - 1.5 * e;
    const double cxm = b.x + b.w / 2.0, cym = b.y + b.h / 2.0 + 0.9 * c.h * (1 - e);
    const double hw = b.w * sc / 2, hh = b.h * sc / 2;
    int x0 = (int)(cxm - hw + 0.5), y0 = (int)(cym - hh + 0.5);
    int x1 = (int)(cxm + hw + 0.5), y1 = (int)(cym + hh + 0.5);
    SDL_Rect d{x0, y0, x1 - x0, y1 - y0};
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    SDL_SetTextureAlphaMod(tex, 255);
    SDL_RenderCopyEx(r, tex, nullptr, &d, b3 * 180.0, nullptr, SDL_FLIP_NONE);
}

void step_and_draw_sparkles(SDL_Renderer* r, SparkleFx& fx, const TitleBox& b, int pw, int ph,
                            const SDL_Rect& c, uint32_t now) {
    // Expired sparkles go first, so the age of those drawn below stays under their life.
    fx.particles.erase(std::remove_if(fx.particles.begin(), fx.particles.end(),
                                      [&](const Sparkle& s) { return now - s.born >= s.life; }),
                       fx.particles.end());
    // A new sparkle comes 3000 ms after the last, which is also how long one lives, so they follow
    // each other singly. Without edge points there are none.
    if (now >= fx.next_spawn && !fx.edge_points.empty()) {
        const SDL_Point& p = fx.edge_points[(size_t)std::rand() % fx.edge_points.size()];
        Sparkle s;
        // Kept in picture pixels and converted to the title's box only when drawn.
        s.x = p.x;
        s.y = p.y;
        s.born = now;
        s.life = 3000;
        // rand() reaches far beyond 32767 here (RAND_MAX is 2^31 - 1); take its
        // low 15 bits so the size stays within 0.10..0.16 of the height.
        s.size = (float)((0.1 + 0.06 * (std::rand() % 32768) / 32767.0) * c.h);
        fx.particles.push_back(s);
        fx.next_spawn = now + 3000;
    }
    if (!fx.tex) return;
    for (const Sparkle& s : fx.particles) {
        double t = (double)(now - s.born) / s.life;
        // Rises to 1 at half the life and falls again. The square, used for both size and opacity,
        // softens the start and the end: at a quarter of the life f is 0.5 and k is 0.25.
        double f = t <= 0.5 ? 2 * t : (t <= 1 ? 2 * (1 - t) : 0);
        double k = f * f;
        int side = (int)(s.size * k);
        if (side <= 1) continue;
        SDL_SetTextureAlphaMod(fx.tex.get(), (uint8_t)(int)(k * 255));
        int x = b.x + s.x * b.w / pw, y = b.y + s.y * b.h / ph;
        SDL_Rect d{x - side / 2, y - side / 2, side, side};
        SDL_RenderCopy(r, fx.tex.get(), nullptr, &d);
    }
}

void draw_track_row(SDL_Renderer* r, const std::vector<TrackThumb>& thumbs, int selected,
                    bool best_loaded, const TrackThumb* extra, float appear, float alpha,
                    float slide, const SDL_Rect* saved, const SDL_Rect& c) {
    std::vector<SDL_Rect> rects;
    SDL_Rect extra_rect;
    bool involved = false;
    // The same function serves clicks and drawing. It also tells whether an extra takes part, even
    // one that is leaving and has no rectangle any more.
    animated_track_rects(thumbs, extra, appear, slide, saved, saved ? 5 : 0, c, rects,
                         &extra_rect, &involved);
    auto draw_one = [&](const TrackThumb& t, const SDL_Rect& rc, SDL_Color col, uint8_t a) {
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(r, col.r, col.g, col.b, a);
        SDL_Rect outline{rc.x - 2, rc.y - 2, rc.w + 4, rc.h + 4};
        SDL_RenderDrawRect(r, &outline);
        uint8_t old_a = 255;
        // draw_tex leaves its alpha on the texture. It is put back so that a fade in one frame
        // does not stick to the thumbnail.
        SDL_GetTextureAlphaMod(t.tex.get(), &old_a);
        draw_tex(r, t.tex.get(), rc.x, rc.y, rc.w, rc.h, SDL_Color{255, 255, 255, 255}, a);
        SDL_SetTextureAlphaMod(t.tex.get(), old_a);
        const MenuLabel& n = t.name_label;
        draw_label(r, n, rc.x + (rc.w - n.w) / 2, rc.y - 6 - n.h, col, a);
    };
    for (size_t i = 0; i < thumbs.size() && i < rects.size(); ++i) {
        if (!thumbs[i].tex) continue;
        // No thumbnail of the normal row is gold while an extra is arriving, present or leaving.
        bool gold = (int)i == selected && !involved;
        draw_one(thumbs[i], rects[i], gold ? GOLD : GREY_BLUE, 255);
    }
    const bool extra_drawn = involved && extra_rect.w > 0;
    const uint8_t ea = (uint8_t)(int)(std::clamp(alpha, 0.0f, 1.0f) * 255);
    if (extra_drawn) draw_one(*extra, extra_rect, GOLD, ea);
    if (!best_loaded) return;
    const TrackThumb* bt = nullptr;
    SDL_Rect br;
    uint8_t ba = 255;
    // The best lap stands under the highlighted track. A visible extra goes first, and its text
    // fades in with its picture.
    if (extra_drawn) {
        bt = extra;
        br = extra_rect;
        ba = ea;
    } else if (selected >= 0 && selected < (int)thumbs.size() && selected < (int)rects.size()) {
        bt = &thumbs[selected];
        br = rects[selected];
    }
    if (!bt) return;
    int y = br.y + br.h + 12;
    const MenuLabel& pl = bt->player_label;
    // Without a player label the time moves up into the first line.
    if (pl.tex) {
        draw_label(r, pl, br.x + (br.w - pl.w) / 2, y, GOLD, ba);
        y += pl.h + 2;
    }
    const MenuLabel& tl = bt->time_label;
    draw_label(r, tl, br.x + (br.w - tl.w) / 2, y, GOLD, ba);
}

void draw_mode_column(SDL_Renderer* r, const GameMode& gm, const SDL_Rect& c) {
    ModeColumn col = mode_column(gm, c);
    draw_label(r, gm.practice, col.words_x, col.practice_y - gm.practice.h / 2,
               gm.mode == 0 ? GOLD : GREY_BLUE);
    draw_label(r, gm.race, col.words_x, col.race_y - gm.race.h / 2, gm.mode == 1 ? GOLD : GREY_BLUE);
    int line = gm.mode == 0 ? col.practice_y : col.race_y;
    draw_label(r, gm.arrow, col.left, line - gm.arrow.h / 2, GOLD);
    // Laps mean something in a race only, so the caption and the numbers are hidden in practice
    // mode.
    if (gm.mode != 1) return;
    SDL_Rect nums[3];
    SDL_Rect cap = laps_row(gm, c, nums);
    draw_label(r, gm.laps_label, cap.x, cap.y, GREY_BLUE);
    int li = std::clamp(gm.lap_index, 0, 2);
    for (int i = 0; i < 3; ++i)
        draw_label(r, gm.lap_labels[i], nums[i].x, nums[i].y, i == li ? GOLD : GREY_BLUE);
}

void draw_name_fields(SDL_Renderer* r, const PlayerNames& names, const SDL_Rect& c, int lw,
                      int lh, uint32_t now) {
    const MenuLabel* labels[2] = {&names.red_label, &names.blue_label};
    const SDL_Color colors[2] = {{235, 95, 85, 255}, {95, 160, 255, 255}};
    NameRow rows[2];
    for (int i = 0; i < 2; ++i) {
        rows[i] = name_row(*labels[i], i, c);
        draw_label(r, *labels[i], rows[i].label.x, rows[i].label.y, colors[i]);
    }
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(r, &ow, &oh);
    const double k = std::min((double)ow / lw, (double)oh / lh);
    const double ox = (ow - lw * k) / 2, oy = (oh - lh * k) / 2;
    // The name textures are measured in output pixels, so they are drawn without scaling. This
    // keeps them sharp and the caret exactly where the text was measured.
    SDL_RenderSetLogicalSize(r, 0, 0);
    for (int i = 0; i < 2; ++i) {
        const NameField& f = names.fields[i];
        int px = (int)std::lround(rows[i].field_x * k + ox);
        int py = (int)std::lround(rows[i].line_y * k + oy);
        if (f.tex_w > 0)
            draw_tex(r, f.tex.get(), px, py - f.tex_h / 2, f.tex_w, f.tex_h,
                     SDL_Color{235, 240, 255, 255}, 255);
        if (names.focus == i && caret_visible(now, names.caret_ticks)) {
            int H = std::max(f.tex_h, 1);
            // An eighth of the text height, such as 4 for 32, but 2 pixels for small text.
            int W = f.tex_h < 24 ? 2 : H / 8;
            SDL_SetRenderDrawColor(r, 190, 90, 255, 255);
            SDL_Rect caret{px + f.cursor_x, py - H / 2, W, H};
            SDL_RenderFillRect(r, &caret);
        }
    }
    // Must be restored, since everything drawn after this counts in logical units.
    SDL_RenderSetLogicalSize(r, lw, lh);
}

void draw_start_button(SDL_Renderer* r, StartButton& b, bool slot_selected,
                       const MenuCursor& cur, const SDL_Rect& c, uint32_t now) {
    SDL_Rect base = start_button_rect(b, c);
    // Hovering counts only while the cursor is visible, which is for a second after it last moved,
    // and only once a track is chosen.
    float target = (cur.moved && now - cur.moved_ticks < 1000 && slot_selected &&
                    in_rect(cur.pos_x, cur.pos_y, base))
                       ? 1.0f
                       : 0.0f;
    // On the first frame there is no earlier time, so nothing moves yet.
    float dt = b.last_ticks ? (float)(now - b.last_ticks) : 0.0f;
    // The whole change takes 50 ms whatever the frame rate; min and max below stop it from running
    // past the target.
    float step = dt / 50.0f;
    if (b.hover < target)
        b.hover = std::min(target, b.hover + step);
    else
        b.hover = std::max(target, b.hover - step);
    b.last_ticks = now;
    // The fade-in starts with the first selection and is not started again, so changing tracks
    // does not make the button blink. Before that its alpha is 0.
    if (slot_selected && !b.appear_ticks) b.appear_ticks = stamp(now);
    double alpha = b.appear_ticks ? std::min(1.0, (now - b.appear_ticks) / 500.0) * 255 : 0.0;
    double sc = 1 + 0.08 * b.hover;
    // A click presses the button in by half a sine wave: 10 percent smaller after 90 ms and back
    // at full size after 180.
    if (b.pressed_ticks && now - b.pressed_ticks < 180)
        sc *= 1 - 0.1 * std::sin(PI * (now - b.pressed_ticks) / 180.0);
    int w = std::max(1, (int)std::lround(base.w * sc)), h = std::max(1, (int)std::lround(base.h * sc));
    // Scaled around the centre, so the button grows and shrinks in place.
    int cx = base.x + base.w / 2, cy = base.y + base.h / 2;
    draw_tex(r, b.tex.get(), cx - w / 2, cy - h / 2, w, h, SDL_Color{255, 255, 255, 255},
             (uint8_t)std::min(255L, std::lround(alpha)));
}

void draw_credits(SDL_Renderer* r, const MenuLabel& l, const SDL_Rect& c, uint32_t now) {
    if (!l.tex || l.w <= 0 || l.h <= 0) return;
    int pw = 0, ph = 0;
    SDL_QueryTexture(l.tex.get(), nullptr, nullptr, &pw, &ph);
    const int m = c.h >= 200 ? c.h / 40 : 4;
    const int x = c.x + (c.w - l.w) / 2, y = c.y + c.h - l.h - m;
    SDL_SetTextureAlphaMod(l.tex.get(), 255);
    // Drawn in 64 upright strips, since colour modulation applies to a whole copy and each strip
    // needs its own brightness.
    for (int i = 0; i < 64; ++i) {
        // Strip edges come from i * pw / 64, so rounding leaves neither gaps nor overlaps: at 100
        // pixels strip 0 is 1 wide and strip 1 is 2 wide. Very narrow text gives some empty
        // strips, skipped below.
        SDL_Rect s{i * pw / 64, 0, (i + 1) * pw / 64 - i * pw / 64, ph};
        SDL_Rect d{x + i * l.w / 64, y, (i + 1) * l.w / 64 - i * l.w / 64, l.h};
        if (s.w <= 0 || d.w <= 0) continue;
        // Brightness swings between 95 and 250, with two waves across the text. The wave moves to
        // the right and repeats every ten seconds.
        double v = (std::sin(2 * PI * (2 * (i + 0.5) / 64 - 0.1 * now / 1000.0)) * 0.5 + 0.5) * 155 + 95;
        int vi = (int)v;
        SDL_SetTextureColorMod(l.tex.get(), (uint8_t)(int)(0.93 * vi), (uint8_t)(int)(0.96 * vi),
                               (uint8_t)vi);
        SDL_RenderCopy(r, l.tex.get(), &s, &d);
    }
}

void draw_help_button(SDL_Renderer* r, const MenuLabel& q, const TexturePtr& ring, bool hovered,
                      const SDL_Rect& c) {
    SDL_Rect b = help_button_rect(q, c);
    const int s = b.w;
    SDL_Color col = hovered ? HEADING : GREY_BLUE;
    if (ring) {
        // First a shifted black copy at about a third opacity as a shadow, then the ring itself.
        draw_tex(r, ring.get(), b.x + (int)std::lround(s * 0.02), b.y + (int)std::lround(s * 0.05), s,
                 s, SDL_Color{0, 0, 0, 255}, 89);
        draw_tex(r, ring.get(), b.x, b.y, s, s, col, 255);
    }
    draw_label(r, q, b.x + (s - q.w) / 2 + (int)std::lround(s * 0.03), b.y + (s - q.h) / 2, col);
}

}  // namespace

void render_menu(SDL_Renderer* r, const TexturePtr& header, int header_w, int header_h, int lw,
                 int lh, const MenuLabel& h_mode, const MenuLabel& h_names,
                 const MenuLabel& h_tracks, const GameMode& gm, const PlayerNames& names,
                 const std::vector<TrackThumb>& thumbs, int selected_index, bool best_loaded,
                 StartButton& button, bool slot_selected, const MenuLabel& credits,
                 const MenuCursor& cursor, SparkleFx& sparkle, uint32_t now,
                 const MenuLabel& question, const TexturePtr& ring, bool help_hovered,
                 float fade, const TrackThumb* extra, float extra_appear, float extra_alpha,
                 float slide, const SDL_Rect* saved_rects) {
    const SDL_Rect c = content_rect(lw, lh);
    int ow = 0, oh = 0;
    SDL_SetRenderDrawColor(r, 6, 10, 32, 255);
    SDL_RenderClear(r);
    // The gradient is drawn with logical scaling off so that it also fills the bars beside the
    // content.
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_GetRendererOutputSize(r, &ow, &oh);
    draw_bg_gradient(r, ow, oh);
    SDL_RenderSetLogicalSize(r, lw, lh);

    const uint32_t age = now - sparkle.start_ticks;
    const bool has_title = header && header_w > 0 && header_h > 0;
    TitleBox box;
    if (has_title) {
        box = title_box(header_w, header_h, c);
        draw_title(r, header.get(), box, c, age);
    }
    // The rest of the menu comes in once the title has nearly settled. It is
    // drawn without a title picture as well, so the menu can still be read.
    if (age >= 900) {
        // Only with a title, because sparkles are placed through its box.
        if (has_title) step_and_draw_sparkles(r, sparkle, box, header_w, header_h, c, now);
        draw_label_centred(r, h_mode, at_w(c, 0.26f), at_h(c, 0.4f), HEADING);
        draw_label_centred(r, h_names, at_w(c, 0.72f), at_h(c, 0.4f), HEADING);
        draw_label_centred(r, h_tracks, at_w(c, 0.5f), at_h(c, 0.6f), HEADING);
        draw_track_row(r, thumbs, selected_index, best_loaded, extra, extra_appear, extra_alpha,
                       slide, saved_rects, c);
        draw_mode_column(r, gm, c);
        draw_name_fields(r, names, c, lw, lh, now);
        if (button.tex) draw_start_button(r, button, slot_selected, cursor, c, now);
    }
    draw_credits(r, credits, c, now);
    if (age > 899) draw_help_button(r, question, ring, help_hovered, c);
    // The cursor disappears a second after its last movement. The position is the picture's top
    // left corner, which is also the point that clicks test.
    if (cursor.moved && now - cursor.moved_ticks < 1000 && cursor.tex && cursor.src.h > 0) {
        int h = std::max(1, (int)std::lround(lh * 0.035));
        int w = (int)std::lround((double)cursor.src.w * h / cursor.src.h);
        draw_tex(r, cursor.tex.get(), (int)cursor.pos_x, (int)cursor.pos_y, w, h,
                 SDL_Color{255, 255, 255, 255}, 255);
    }
    // The fade comes last, so it darkens everything including the cursor, and it covers the whole
    // output with scaling off. The logical size is put back for the next frame and for the help
    // screen.
    if (fade > 0) {
        SDL_RenderSetLogicalSize(r, 0, 0);
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(r, 0, 0, 0, (uint8_t)(int)(std::min(1.0f, fade) * 255));
        SDL_RenderFillRect(r, nullptr);
        SDL_RenderSetLogicalSize(r, lw, lh);
    }
    SDL_RenderPresent(r);
}

// ---- Event handling ----

namespace {

void toggle_fullscreen(Menu& m) {
    if (!m.fullscreen) return;
    // The flag belongs to the caller of run_menu_screen, so a change made in the menu outlives it.
    bool was = *m.fullscreen;
    *m.fullscreen = !was;
    if (m.window) SDL_SetWindowFullscreen(m.window, was ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void unfocus(Menu& m) {
    m.names.focus = -1;
    // Pairs with SDL_StartTextInput in menu_focus_field. Without it, text events would go on while
    // no field has the focus.
    SDL_StopTextInput();
}

void open_help(Menu& m, uint32_t now) {
    // Once a race is starting, the help stays shut, so it cannot cover the fade to black.
    if (m.start_ticks) return;
    m.overlay = 1;
    m.overlay_start = stamp(now);
}

// Returns the start of the character before pos by stepping back over continuation bytes. In "né",
// three bytes long, position 3 leads to 1. At the start it stays at 0.
int prev_char(const std::string& s, int pos) {
    if (pos <= 0) return 0;
    --pos;
    while (pos > 0 && ((unsigned char)s[pos] & 0xC0) == 0x80) --pos;
    return pos;
}

// The counterpart of prev_char: in "né" position 1 leads to 3, and the end leads to itself.
int next_char(const std::string& s, int pos) {
    int n = (int)s.size();
    if (pos >= n) return n;
    ++pos;
    while (pos < n && ((unsigned char)s[pos] & 0xC0) == 0x80) ++pos;
    return pos;
}

void field_key(Menu& m, const SDL_Keysym& k, uint32_t now) {
    // Needs a focused field, since focus is the index here. menu_handle_event checks that before
    // calling.
    NameField& f = m.names.fields[m.names.focus];
    const bool ctrl = (k.mod & KMOD_CTRL) != 0;
    f.cursor = std::clamp(f.cursor, 0, (int)f.text.size());
    switch (k.sym) {
    case SDLK_k:
        // A plain k is a letter and arrives as a text event as well; only Ctrl+K empties the
        // field.
        if (!ctrl) return;
        f.text.clear();
        f.cursor = 0;
        break;
    case SDLK_BACKSPACE:
        if (ctrl) {
            f.text.clear();
            f.cursor = 0;
        } else if (f.cursor > 0) {
            int p = prev_char(f.text, f.cursor);
            f.text.erase(p, f.cursor - p);
            f.cursor = p;
        }
        break;
    case SDLK_DELETE:
        if (f.cursor < (int)f.text.size()) f.text.erase(f.cursor, next_char(f.text, f.cursor) - f.cursor);
        break;
    case SDLK_HOME: f.cursor = 0; break;
    case SDLK_END: f.cursor = (int)f.text.size(); break;
    case SDLK_LEFT: f.cursor = prev_char(f.text, f.cursor); break;
    case SDLK_RIGHT: f.cursor = next_char(f.text, f.cursor); break;
    case SDLK_RETURN:
    case SDLK_ESCAPE:
    case SDLK_KP_ENTER: unfocus(m); return;
    case SDLK_F1:
        // Skipped when the field already has the focus, because focusing again would throw the
        // cursor to the end.
        if (m.names.focus != 0) menu_focus_field(m, 0, now);
        return;
    case SDLK_F2:
        if (m.names.focus != 1) menu_focus_field(m, 1, now);
        return;
    case SDLK_F11: toggle_fullscreen(m); return;
    default: return;
    }
    // The editing keys break out of the switch to get here. The others return, since they leave
    // this field's text and cursor alone.
    refresh_field(f, m.mode_font.get(), m.renderer);
    m.names.caret_ticks = now;
}

void menu_key(Menu& m, const SDL_Keysym& k, uint32_t now) {
    const SDL_Scancode sc = k.scancode;
    // Scancodes name the key's position, so the digit row also works on layouts where digits need
    // Shift. The nine codes are consecutive, which makes the subtraction give the digit.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        int digit = sc - SDL_SCANCODE_1 + 1;
        // Slots 1 to 5 are in the row already and are looked up by slot, as a missing track shifts
        // the indices. Slots 6 to 9 share the one extra place.
        if (digit <= 5) {
            for (size_t i = 0; i < m.thumbs.size(); ++i)
                if (m.thumbs[i].slot == digit) {
                    menu_select_thumb(m, (int)i, now);
                    break;
                }
        } else {
            menu_show_extra(m, digit, now);
        }
        return;
    }
    // The key's position or the character it gives: either opens the help, so the layout does not
    // matter.
    if (sc == SDL_SCANCODE_SLASH || k.sym == '/' || k.sym == '?') {
        open_help(m, now);
        return;
    }
    switch (sc) {
    case SDL_SCANCODE_P: m.game.mode = 0; break;
    case SDL_SCANCODE_R:
        // The first press chooses the race, and each further one moves to the next lap count and
        // wraps after the third.
        if (m.game.mode == 1)
            m.game.lap_index = (m.game.lap_index + 1) % 3;
        else
            m.game.mode = 1;
        break;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_KP_ENTER: menu_try_start(m, now); break;
    case SDL_SCANCODE_ESCAPE: m.leave = true; break;
    case SDL_SCANCODE_F1: menu_focus_field(m, 0, now); break;
    case SDL_SCANCODE_F2: menu_focus_field(m, 1, now); break;
    case SDL_SCANCODE_F11: toggle_fullscreen(m); break;
    default: break;
    }
}

void text_input(Menu& m, const char* text, uint32_t now) {
    NameField& f = m.names.fields[m.names.focus];
    // The limit counts characters: with 14 in the field, typing "ab" adds only the "a".
    int room = MAX_NAME_CHARS - utf8_length(f.text);
    if (room <= 0) return;
    // Keep whole characters that the records file can hold, up to the room left.
    std::string add;
    for (const char* p = text; *p && room > 0;) {
        int len = next_char(p, 0);
        std::string ch(p, len);
        // Refused characters are passed over without using up room, so the acceptable part of a
        // longer input still goes in.
        if (name_text_allowed(ch.c_str())) {
            add += ch;
            --room;
        }
        p += len;
    }
    if (add.empty()) return;
    f.cursor = std::clamp(f.cursor, 0, (int)f.text.size());
    f.text.insert(f.cursor, add);
    // Moves on by bytes, which keeps the cursor just behind the inserted text and on a character
    // boundary.
    f.cursor += (int)add.size();
    refresh_field(f, m.mode_font.get(), m.renderer);
    m.names.caret_ticks = now;
}

void mouse_click(Menu& m, uint32_t now) {
    const SDL_Rect c = content_rect(m.lw, m.lh);
    const float x = m.cursor.pos_x, y = m.cursor.pos_y;
    // The checks in this function do not end it when one hits: a click is tested against each area
    // in turn, and one outside both names also takes the focus away.
    if (!m.start_ticks && in_rect(x, y, help_button_rect(m.question, c))) open_help(m, now);

    int hit_field = -1;
    const MenuLabel* labels[2] = {&m.names.red_label, &m.names.blue_label};
    for (int i = 0; i < 2; ++i)
        if (in_rect(x, y, name_row(*labels[i], i, c).click)) {
            hit_field = i;
            break;
        }
    if (hit_field >= 0) {
        if (m.names.focus != hit_field) menu_focus_field(m, hit_field, now);
    } else if (m.names.focus >= 0) {
        unfocus(m);
    }

    ModeColumn col = mode_column(m.game, c);
    if (in_rect(x, y, col.practice_row)) m.game.mode = 0;
    if (in_rect(x, y, col.race_row)) m.game.mode = 1;

    // Tests the mode as the rows above have just set it. In practice mode the numbers are not on
    // screen and must not react.
    if (m.game.mode == 1) {
        SDL_Rect nums[3];
        laps_row(m.game, c, nums);
        // Small digits are hard to hit, so each gets a margin around it.
        int grow = m.game.laps_label.h > 17 ? m.game.laps_label.h / 4 : 4;
        for (int i = 0; i < 3; ++i) {
            SDL_Rect g{nums[i].x - grow, nums[i].y - grow, nums[i].w + 2 * grow, nums[i].h + 2 * grow};
            if (in_rect(x, y, g)) m.game.lap_index = i;
        }
    }

    std::vector<SDL_Rect> rects;
    SDL_Rect extra_rect;
    // Takes the current animation state, so a click meets the thumbnails where they are drawn at
    // this moment.
    animated_track_rects(m.thumbs, m.extra.tex ? &m.extra : nullptr, m.appear, m.slide,
                         m.swap_on ? m.saved_rects : nullptr, m.saved_count, c, rects,
                         &extra_rect, nullptr);
    for (size_t i = 0; i < rects.size(); ++i)
        if (m.thumbs[i].tex && in_rect(x, y, rects[i])) {
            menu_select_thumb(m, (int)i, now);
            break;
        }
    // The extra is marked by selected_index -1 together with its slot, because it has no index in
    // thumbs.
    if (extra_rect.w > 0 && m.extra_slot && in_rect(x, y, extra_rect)) {
        m.selected_index = -1;
        m.selected_slot = m.extra_slot;
    }

    // Without a chosen track the button has not faded in or has nothing to start, so it takes no
    // clicks.
    if (m.button.tex && m.selected_slot && in_rect(x, y, start_button_rect(m.button, c)))
        menu_try_start(m, now);
}

}  // namespace

void menu_set_names(Menu& m, const std::string& red, const std::string& blue) {
    m.names.fields[0].text = red;
    m.names.fields[1].text = blue;
    for (NameField& f : m.names.fields) {
        // The cursor goes behind the last byte, where typing continues the name.
        f.cursor = (int)f.text.size();
        refresh_field(f, m.mode_font.get(), m.renderer);
    }
}

void menu_focus_field(Menu& m, int index, uint32_t now) {
    m.names.focus = index;
    NameField& f = m.names.fields[index];
    f.cursor = (int)f.text.size();
    refresh_field(f, m.mode_font.get(), m.renderer);
    m.names.caret_ticks = now;
    // SDL sends text events only while text input is on; without this call the field would get
    // keys but no letters.
    SDL_StartTextInput();
}

void menu_select_thumb(Menu& m, int index, uint32_t now) {
    if (index < 0 || index >= (int)m.thumbs.size()) return;
    m.selected_index = index;
    m.selected_slot = m.thumbs[index].slot;
    // Choosing a normal track sends the extra away. Slot 0 together with a running start time is
    // what menu_advance reads as leaving.
    if (m.extra_slot) {
        m.extra_slot = 0;
        m.extra_anim_start = stamp(now);
    }
}

bool menu_build_thumb(Menu& m, TrackThumb& t, int slot, const std::string& png) {
    // Emptied first, so a picture that fails to load leaves no trace of the previous track.
    t = TrackThumb{};
    t.slot = slot;
    // 130 logical units in output pixels: 195 at a scale of 1.5.
    const int T = std::max(1, (int)std::lround(130 * m.scale));
    if (!load_track_thumb(m.renderer, png, T, m.scale, t.tex, t.w, t.h)) {
        std::fprintf(stderr, "track thumbnail %s: %s\n", png.c_str(), SDL_GetError());
        return false;
    }
    std::string stem = fs::path(png).stem().string();
    // Drops the slot prefix, so "3_harbour" is shown as "harbour".
    if (stem.size() > 2) stem = stem.substr(2);
    TTF_Font* font = m.thumb_font.get();
    t.name_label = make_label(m.renderer, font, stem.c_str(), m.scale);
    auto it = m.best.find(slot);
    // Without a best lap both labels stay empty, and draw_track_row then shows nothing under the
    // picture.
    if (m.best_loaded && it != m.best.end()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", it->second.seconds);
        t.player_label = make_label(m.renderer, font, it->second.player.c_str(), m.scale);
        t.time_label = make_label(m.renderer, font, buf, m.scale);
    }
    return true;
}

void menu_show_extra(Menu& m, int slot, uint32_t now) {
    if (slot < 6 || slot > 9 || !m.slot_has_track[slot]) return;
    // The folder is searched again at each request, so the picture comes from what is there now.
    std::array<std::string, 10> pngs = discover_track_pngs();
    if (pngs[slot].empty()) return;
    // Either no extra is chosen, or this one is chosen already. Both put the selection on the
    // extra; another extra in its place is handled by the else branch.
    if (m.extra_slot == 0 || m.extra_slot == slot) {
        const bool none_shown = m.extra_slot == 0;
        m.selected_index = -1;
        m.selected_slot = m.extra_slot = slot;
        if (none_shown) {
            m.extra_anim_start = stamp(now);
            // Started along with the arrival so that menu_advance fades the picture in. With
            // swap_on false the row does not slide from saved places.
            m.swap_start = stamp(now);
            m.swap_on = false;
        } else if (m.extra.tex && m.extra.slot == slot) {
            // The right picture is in place already. If loading it failed before, execution goes
            // on and tries again.
            return;
        }
    } else {
        std::vector<SDL_Rect> rects;
        const SDL_Rect c = content_rect(m.lw, m.lh);
        // Records where the row stands right now, possibly in the middle of a movement. It has to
        // happen before the new picture replaces the old one, since a different width changes the
        // layout.
        animated_track_rects(m.thumbs, m.extra.tex ? &m.extra : nullptr, m.appear, m.slide,
                             m.swap_on ? m.saved_rects : nullptr, m.saved_count, c, rects, nullptr,
                             nullptr);
        m.saved_count = std::min(5, (int)rects.size());
        for (int i = 0; i < m.saved_count; ++i) m.saved_rects[i] = rects[i];
        m.swap_on = true;
        m.swap_start = stamp(now);
        m.selected_index = -1;
        m.selected_slot = m.extra_slot = slot;
    }
    // Comes last because it overwrites m.extra, which the measurement above still needs.
    menu_build_thumb(m, m.extra, slot, pngs[slot]);
}

void menu_try_start(Menu& m, uint32_t now) {
    // Does nothing without a chosen track, and a second press during the countdown does not
    // restart it.
    if (!m.selected_slot || m.start_ticks) return;
    m.start_ticks = stamp(now);
    m.button.pressed_ticks = m.start_ticks;
    if (!m.audio) return;
    m.audio->play_sfx(0, 1.0f);  // the door
    // The rate is divided by three seconds' worth of samples. Without a known sample rate the
    // division is avoided, and the constant is the same formula for 22050: 4.6 / 66150.
    m.audio->music_slew = m.audio->rate > 0 ? 4.6f / (3.0f * m.audio->rate) : 6.9538924e-05f;
    m.audio->music_on = false;  // fades out over about three seconds
}

void menu_handle_event(Menu& m, const SDL_Event& e, uint32_t now) {
    // Handled before the overlay check, so the window can be closed from the help screen too.
    if (e.type == SDL_QUIT) {
        m.leave = true;
        return;
    }
    if (m.overlay != 0) {
        // While the help fades in or out, input is dropped. Only the fully open state can be
        // closed.
        if (m.overlay != 2) return;
        if (e.type == SDL_KEYDOWN) {
            SDL_Scancode sc = e.key.keysym.scancode;
            if (sc == SDL_SCANCODE_F11) {
                toggle_fullscreen(m);
                return;
            }
            // Tab and Alt do not close the help, so switching windows with Alt+Tab leaves it open.
            if (sc == SDL_SCANCODE_TAB || sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT) return;
        } else if (e.type != SDL_MOUSEBUTTONDOWN) {
            return;
        }
        m.overlay = 3;
        m.overlay_start = stamp(now);
        return;
    }
    switch (e.type) {
    case SDL_KEYDOWN:
        // A focused field gets all keys, so letters such as P or R go into the name instead of
        // changing the mode.
        if (m.names.focus >= 0)
            field_key(m, e.key.keysym, now);
        else
            menu_key(m, e.key.keysym, now);
        break;
    case SDL_TEXTINPUT:
        if (m.names.focus >= 0) text_input(m, e.text.text, now);
        break;
    case SDL_MOUSEMOTION:
        // The mouse is in relative mode, so only movements arrive. They are scaled to logical
        // units, added up and held inside the logical area.
        m.cursor.pos_x = std::clamp(m.cursor.pos_x + e.motion.xrel * m.mouse_fx, 0.0f, (float)m.lw);
        m.cursor.pos_y = std::clamp(m.cursor.pos_y + e.motion.yrel * m.mouse_fy, 0.0f, (float)m.lh);
        m.cursor.moved_ticks = now;
        m.cursor.moved = true;
        break;
    case SDL_MOUSEBUTTONDOWN: mouse_click(m, now); break;
    default: break;
    }
}

// ---- Stepping the animations ----

MenuFrame menu_advance(Menu& m, uint32_t now) {
    MenuFrame fr;
    if (m.start_ticks) {
        // Timeline after the start: the engine sounds at 450 ms, the screen darkens from 1450 to
        // 1950 ms, and then the menu ends.
        uint32_t t = now - m.start_ticks;
        if (t > 449 && !m.engine_played) {
            if (m.audio) m.audio->play_sfx(1, 0.8f);
            m.engine_played = true;
        }
        if (t > 1450) fr.fade = std::min(1.0f, (t - 1450) / 500.0f);
        if (t > 1949) {
            // Set only here. It tells a started race from leaving with Escape or closing the
            // window, which set leave alone.
            m.started = true;
            m.leave = true;
        }
    }

    const SDL_Rect c = content_rect(m.lw, m.lh);
    m.help_hovered = m.overlay == 0 && m.cursor.moved && now - m.cursor.moved_ticks < 1000 &&
                     in_rect(m.cursor.pos_x, m.cursor.pos_y, help_button_rect(m.question, c));

    if (m.extra_anim_start) {
        float p = std::min(1.0f, (now - m.extra_anim_start) / (float)EXTRA_ANIM_MS);
        // A chosen slot means the extra is arriving and appear grows to 1; slot 0 means it is
        // leaving.
        if (m.extra_slot) {
            m.appear = p;
            if (p >= 1) m.extra_anim_start = 0;
        } else if (p >= 1) {
            // The picture is kept until the row has closed, because animated_track_rects takes
            // part in the movement only while the extra has a texture.
            m.extra = TrackThumb{};
            m.extra_anim_start = 0;
            m.swap_start = 0;
            m.swap_on = false;
            m.saved_count = 0;
            m.appear = 0;
        } else {
            // Counts from 2 down towards 1, the range that animated_track_rects reads as leaving.
            m.appear = 2 - p;
        }
    } else {
        m.appear = m.extra_slot ? 1.0f : 0.0f;
    }
    m.extra_alpha = 1;
    m.slide = 0;
    if (m.swap_start) {
        float u = std::min(1.0f, (now - m.swap_start) / (float)EXTRA_ANIM_MS);
        // Fades in the new picture for a first extra as well as for a replacement; the row slides
        // only when places were saved.
        m.extra_alpha = u;
        if (m.swap_on) m.slide = u;
        if (u >= 1) {
            m.swap_start = 0;
            m.swap_on = false;
        }
    }

    // Progress of the current overlay change, used by states 1 and 3. State 0 is closed, 1
    // opening, 2 open and 3 closing.
    float u = std::min(1.0f, (now - m.overlay_start) / (float)OVERLAY_FADE_MS);
    switch (m.overlay) {
    case 1:
        // First the menu goes dark, then the help comes up. After 80 ms of 320, u is 0.25 and the
        // fade 0.5; after 240 ms the help is at half opacity.
        if (u < 0.5f) {
            fr.fade = std::max(fr.fade, 2 * u);
        } else {
            fr.draw_help = true;
            fr.help_opacity = u < 1 ? (u - 0.5f) * 2 : 1.0f;
            if (u >= 1) m.overlay = 2;
        }
        break;
    case 2: fr.draw_help = true; break;
    case 3:
        if (u < 0.5f) {
            fr.draw_help = true;
            fr.help_opacity = 1 - 2 * u;
        } else if (u < 1) {
            // Closing runs in reverse: the help fades out, then the menu returns from black. The
            // larger fade wins, so this cannot lighten the one at a race start.
            fr.fade = std::max(fr.fade, 1 - 2 * (u - 0.5f));
        } else {
            m.overlay = 0;
        }
        break;
    default: break;
    }
    return fr;
}

// ---- Start-up and the loop ----

namespace {

// Loads a picture, crops it to its visible pixels (alpha above 16) and
// reduces it to at most `max_h` pixels high.
SurfacePtr load_cropped(const char* path, double max_h) {
    SurfacePtr img(load_picture(path));
    if (!img) return nullptr;
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(img.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba) return nullptr;
    // An inside-out box that the first visible pixel turns into a real one. If x1 is still -1
    // afterwards, there was none.
    int x0 = rgba->w, y0 = rgba->h, x1 = -1, y1 = -1;
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < rgba->h; ++y) {
        const uint8_t* row = (const uint8_t*)rgba->pixels + (size_t)y * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x)
            if (row[x * 4 + 3] > 16) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    SDL_UnlockSurface(rgba.get());
    if (x1 < 0) {
        // Callers print SDL_GetError, so this case needs a message of its own.
        SDL_SetError("no visible pixels");
        return nullptr;
    }
    SDL_Rect crop{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    SurfacePtr cut(SDL_CreateRGBSurfaceWithFormat(0, crop.w, crop.h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!cut) return nullptr;
    // With blending on, the pixels would be mixed with the empty target; switched off, they are
    // copied with their alpha.
    SDL_SetSurfaceBlendMode(rgba.get(), SDL_BLENDMODE_NONE);
    if (SDL_BlitSurface(rgba.get(), &crop, cut.get(), nullptr) != 0) return nullptr;
    // Reduced when too high, but not enlarged. The width follows in proportion.
    int h = std::max(1, (int)std::lround(std::min((double)cut->h, max_h)));
    int w = std::max(1, (int)std::lround((double)h * cut->w / cut->h));
    if (w == cut->w && h == cut->h) return cut;
    return downscale_box(cut.get(), w, h);
}

// The first path that opens wins. The size is rounded and at least 1.
FontPtr open_font(const char* const* paths, int n, double size) {
    for (int i = 0; i < n; ++i) {
        FontPtr f(open_font_file(paths[i], std::max(1, (int)std::lround(size))));
        if (f) return f;
    }
    return nullptr;
}

// Two places for the same font, tried in this order.
const char* const QUANGO[] = {"art/fonts/Quango-xlVR.otf",
                              "art/fonts/.extracted/quango-font/Quango-xlVR.otf"};

// The order matters: sizes and scale come before the fonts, the fonts before labels and names, and
// the best laps before the thumbnails. A missing picture or font is reported, and the menu goes on
// without it.
void menu_start_up(Menu& m, bool play_music) {
    SDL_Renderer* r = m.renderer;
    // 1. Title picture and its sparkle points.
    {
        SurfacePtr head(load_picture("art/menu_header_alpha.png"));
        if (!head) {
            std::fprintf(stderr, "menu header image: %s\n", SDL_GetError());
        } else {
            m.header_w = head->w;
            m.header_h = head->h;
            m.sparkle.edge_points = build_edge_points(head.get());
            m.header.reset(SDL_CreateTextureFromSurface(r, head.get()));
        }
    }
    // 2. Sparkle star.
    if (SurfacePtr star = make_sparkle_surface()) {
        m.sparkle.tex.reset(SDL_CreateTextureFromSurface(r, star.get()));
        if (m.sparkle.tex) {
            // Additive blending lets the star brighten the title instead of covering it.
            SDL_SetTextureBlendMode(m.sparkle.tex.get(), SDL_BLENDMODE_ADD);
            SDL_SetTextureScaleMode(m.sparkle.tex.get(), SDL_ScaleModeLinear);
        }
    }
    // 3, 4.
    std::srand(SDL_GetTicks());
    SDL_RenderGetLogicalSize(r, &m.lw, &m.lh);
    SDL_GetRendererOutputSize(r, &m.ow, &m.oh);
    // Without a logical size SDL reports 0 by 0, and layout units are then output pixels.
    if (m.lw <= 0 || m.lh <= 0) {
        m.lw = m.ow;
        m.lh = m.oh;
        m.scale = 1.0;
    } else {
        // Output pixels per logical unit: 1440 over 720 gives 2, so 18-point text is opened at 36
        // and made_label's division brings its size back.
        m.scale = (double)m.oh / m.lh;
    }
    const double s = m.scale;
    // 5. Headings.
    {
        const char* paths[] = {"art/fonts/StarJediOutline-y0xm.ttf",
                               "art/fonts/.extracted/star-jedi-outline-font/StarJediOutline-y0xm.ttf"};
        // Needed for these three labels only, so the font closes at the end of the block. The
        // textures do not depend on it.
        FontPtr f = open_font(paths, 2, 21.25 * s);
        if (!f) {
            std::fprintf(stderr, "menu heading font: %s\n", SDL_GetError());
        } else {
            m.h_mode = make_label(r, f.get(), "game mode", s);
            m.h_names = make_label(r, f.get(), "player names", s);
            m.h_tracks = make_label(r, f.get(), "track selection", s);
        }
    }
    // 6. Mode font: mode labels, name labels, the help button.
    m.mode_font = open_font(QUANGO, 2, 18 * s);
    if (!m.mode_font) {
        std::fprintf(stderr, "menu game-mode font: %s\n", SDL_GetError());
    } else {
        TTF_Font* f = m.mode_font.get();
        // Set before any label is made. Without kerning a letter's place does not depend on the
        // one after it, which suits the caret that refresh_field places by measuring the text
        // before it.
        TTF_SetFontKerning(f, 0);
        m.game.practice = make_label(r, f, "Practice", s);
        m.game.race = make_label(r, f, "Race", s);
        m.game.arrow = make_label(r, f, "\xC2\xBB", s);
        m.game.laps_label = make_label(r, f, "\xE2\x80\x94   laps:", s);
        for (int i = 0; i < 3; ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%d", LAP_COUNTS[i]);
            m.game.lap_labels[i] = make_label(r, f, buf, s);
            // Three laps is the preselected choice, wherever it stands in the list.
            if (LAP_COUNTS[i] == 3) m.game.lap_index = i;
        }
        m.names.red_label = make_label(r, f, "red:", s);
        m.names.blue_label = make_label(r, f, "blue:", s);
        m.question = make_label(r, f, "?", s);
        // The side of the help button as in help_button_rect, then turned into output pixels: a
        // question mark 20 high gives 22, and at scale 2 a ring of 44 pixels, drawn without
        // enlarging.
        int d = std::max(8, (int)std::lround(m.question.h * 1.1));
        int P = std::max(2, (int)std::lround(d * s));
        if (SurfacePtr ring = make_ring_surface(P)) {
            m.ring.reset(SDL_CreateTextureFromSurface(r, ring.get()));
            if (m.ring) {
                SDL_SetTextureBlendMode(m.ring.get(), SDL_BLENDMODE_BLEND);
                SDL_SetTextureScaleMode(m.ring.get(), SDL_ScaleModeLinear);
            }
        }
    }
    // 7. Credits footer.
    {
        const char* paths[] = {"art/fonts//Montserrat-SemiBoldItalic.otf",
                               "/usr/share/fonts/corbelin-montserrat-fonts/Montserrat-SemiBold.otf"};
        FontPtr f = open_font(paths, 2, 11 * s);
        if (!f)
            std::fprintf(stderr, "menu credits font: %s\n", SDL_GetError());
        else
            m.credits = make_label(r, f.get(),
                                   "Brumbel \xE2\x80\x94 made by the Brumbel team \xC2\xB7 music and "
                                   "art generated in-house",
                                   s);
    }
    // 8. Names.
    std::string red, blue;
    read_player_names(red, blue);
    // Must come after the mode font is opened, since it renders both names at once.
    menu_set_names(m, red, blue);
    // 9. Mouse cursor, hidden until the mouse moves.
    if (SurfacePtr cur = load_cropped("art/mouse2b.png", 0.035 * m.oh)) {
        m.cursor.tex.reset(SDL_CreateTextureFromSurface(r, cur.get()));
        if (m.cursor.tex) {
            SDL_SetTextureScaleMode(m.cursor.tex.get(), SDL_ScaleModeLinear);
            // The picture's own size, from which render_menu takes the proportions.
            m.cursor.src = SDL_Rect{0, 0, cur->w, cur->h};
        }
    }
    if (!m.cursor.tex) std::fprintf(stderr, "cursor art/mouse2b.png: %s\n", SDL_GetError());
    m.cursor.pos_x = m.lw / 2.0f;
    m.cursor.pos_y = m.lh / 2.0f;
    // 10, 11, 12. Best laps and thumbnails of slots 1-5.
    m.best_loaded = load_best_laps(m.best);
    // Kept in the menu because menu_show_extra makes labels with it later on.
    m.thumb_font = open_font(QUANGO, 2, 12 * s);
    if (m.thumb_font) TTF_SetFontKerning(m.thumb_font.get(), 1);
    std::array<std::string, 10> pngs = discover_track_pngs();
    for (int slot = 1; slot <= 5; ++slot) {
        // Missing slots leave no hole in the row, so an index in thumbs is not the slot number;
        // each thumbnail carries its slot.
        if (pngs[slot].empty()) continue;
        TrackThumb t;
        if (menu_build_thumb(m, t, slot, pngs[slot])) m.thumbs.push_back(std::move(t));
    }
    // 13. Which slots have a track file at all (for the extra tracks).
    std::array<std::string, 10> tracks = discover_tracks();
    for (int slot = 1; slot <= 9; ++slot) m.slot_has_track[slot] = !tracks[slot].empty();
    // 14. Start button.
    if (SurfacePtr btn = load_cropped("art/start_racing4.png", m.lh * 0.08 * s * 1.2)) {
        m.button.tex.reset(SDL_CreateTextureFromSurface(r, btn.get()));
        if (m.button.tex) {
            // Stays at its default when the picture is missing; start_button_rect derives the
            // button's width from it.
            m.button.aspect = (double)btn->w / btn->h;
            SDL_SetTextureScaleMode(m.button.tex.get(), SDL_ScaleModeLinear);
            SDL_SetTextureBlendMode(m.button.tex.get(), SDL_BLENDMODE_BLEND);
        }
    }
    if (!m.button.tex) std::fprintf(stderr, "start button art/start_racing4.png: %s\n", SDL_GetError());
    // 15. Audio.
    if (m.audio) {
        m.audio->music_volume = 0.6f;
        if (play_music) {
            m.audio->load_music("music/Windmere -- game 1.mp3");
            m.audio->music_slew = 0.0015f;
            m.audio->music_on = true;
        }
        // Effect 0 is played by menu_try_start and effect 1 by menu_advance during the countdown.
        m.audio->load_sfx(0, "sounds/lumbrook-car-door-shut-297266.mp3");
        m.audio->load_sfx(1, "sounds/fernhall-car-engine-372477.mp3");
    }
    // 16, 17.
    m.sparkle.start_ticks = SDL_GetTicks();
    // One count of mouse movement moves the cursor four output pixels. At 1280 logical units on
    // 2560 pixels that is a factor of 2.
    m.mouse_fx = m.ow > 0 ? 4.0f * m.lw / m.ow : 4.0f;
    m.mouse_fy = m.oh > 0 ? 4.0f * m.lh / m.oh : 4.0f;
    // Relative mode hides the system's own cursor and keeps reporting movement at the screen edge.
    SDL_SetRelativeMouseMode(SDL_TRUE);
    SDL_StopTextInput();
}

}  // namespace

bool run_menu_screen(SDL_Window* window, SDL_Renderer* renderer, Audio& audio, bool& fullscreen,
                     bool play_music, int* mode, int* laps, int* slot, bool* started,
                     std::string* red_name, std::string* blue_name, bool show_help) {
    Menu m;
    m.window = window;
    m.renderer = renderer;
    m.audio = &audio;
    m.fullscreen = &fullscreen;
    menu_start_up(m, play_music);
    // 18.
    m.overlay = show_help ? 2 : 0;

    while (!m.leave) {
        SDL_Event e;
        // Takes all waiting events before drawing, so that input does not queue up behind the
        // frames.
        while (SDL_PollEvent(&e)) {
            menu_handle_event(m, e, SDL_GetTicks());
            if (m.leave) break;
        }
        // An event ended the menu, so no further frame is drawn. A race start sets leave later, in
        // menu_advance, and its last black frame is still shown.
        if (m.leave && !m.started) break;
        uint32_t now = SDL_GetTicks();
        MenuFrame fr = menu_advance(m, now);
        // Help and menu replace each other; only one of them is drawn in a frame.
        if (fr.draw_help) {
            render_help_screen(renderer, m.lw, m.lh, m.help_cache, fr.help_opacity);
        } else {
            render_menu(renderer, m.header, m.header_w, m.header_h, m.lw, m.lh, m.h_mode, m.h_names,
                        m.h_tracks, m.game, m.names, m.thumbs, m.selected_index, m.best_loaded,
                        m.button, m.selected_slot != 0, m.credits, m.cursor, m.sparkle, now,
                        m.question, m.ring, m.help_hovered, fr.fade,
                        m.extra.tex ? &m.extra : nullptr, m.appear, m.extra_alpha, m.slide,
                        m.swap_on ? m.saved_rects : nullptr);
        }
    }

    SDL_StopTextInput();
    // Saved however the menu ends, so a changed name is kept even when no race was started.
    write_player_names(m.names.fields[0].text, m.names.fields[1].text);
    if (red_name) *red_name = m.names.fields[0].text;
    if (blue_name) *blue_name = m.names.fields[1].text;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    audio.music_on = false;
    // The results are written whether or not a race starts, and a caller may pass null for those
    // it does not need. The slot is 0 when no track was chosen.
    if (mode) *mode = m.game.mode;
    if (laps) *laps = LAP_COUNTS[std::clamp(m.game.lap_index, 0, 2)];
    if (slot) *slot = m.selected_slot;
    if (started) *started = m.started;
    return m.started;
}
