// The key-bindings help screen. Everything static is drawn once per output
// size into `KeyboardTex`; a frame is then the gradient, one copy and an
// optional darkening, which keeps the menu's cross-fades smooth.
#include "help.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "assets.h"
#include "display.h"
#include "window_pixels.h"

// clang-format off
const KbKey KB_KEYS[KB_KEY_COUNT] = {
    // Function row.
    {0, 0, 1, 1, "Esc"},
    {2, 0, 1, 1, "F1"}, {3, 0, 1, 1, "F2"}, {4, 0, 1, 1, "F3"}, {5, 0, 1, 1, "F4"},
    {6.5f, 0, 1, 1, "F5"}, {7.5f, 0, 1, 1, "F6"}, {8.5f, 0, 1, 1, "F7"}, {9.5f, 0, 1, 1, "F8"},
    {11, 0, 1, 1, "F9"}, {12, 0, 1, 1, "F10"}, {13, 0, 1, 1, "F11"}, {14, 0, 1, 1, "F12"},
    {15.5f, 0, 1, 1, "PrtSc"}, {16.5f, 0, 1, 1, "ScrLk"}, {17.5f, 0, 1, 1, "Pause"},
    // Number row.
    {0, 1.5f, 1, 1, "~"},
    {1, 1.5f, 1, 1, "1"}, {2, 1.5f, 1, 1, "2"}, {3, 1.5f, 1, 1, "3"}, {4, 1.5f, 1, 1, "4"},
    {5, 1.5f, 1, 1, "5"}, {6, 1.5f, 1, 1, "6"}, {7, 1.5f, 1, 1, "7"}, {8, 1.5f, 1, 1, "8"},
    {9, 1.5f, 1, 1, "9"}, {10, 1.5f, 1, 1, "0"}, {11, 1.5f, 1, 1, "-"}, {12, 1.5f, 1, 1, "="},
    {13, 1.5f, 2, 1, "Bksp"},
    {15.5f, 1.5f, 1, 1, "Ins"}, {16.5f, 1.5f, 1, 1, "Home"}, {17.5f, 1.5f, 1, 1, "PgUp"},
    {19, 1.5f, 1, 1, "Num"}, {20, 1.5f, 1, 1, "/"}, {21, 1.5f, 1, 1, "*"}, {22, 1.5f, 1, 1, "-"},
    // Top letter row.
    {0, 2.5f, 1.5f, 1, "Tab"},
    {1.5f, 2.5f, 1, 1, "Q"}, {2.5f, 2.5f, 1, 1, "W"}, {3.5f, 2.5f, 1, 1, "E"}, {4.5f, 2.5f, 1, 1, "R"},
    {5.5f, 2.5f, 1, 1, "T"}, {6.5f, 2.5f, 1, 1, "Y"}, {7.5f, 2.5f, 1, 1, "U"}, {8.5f, 2.5f, 1, 1, "I"},
    {9.5f, 2.5f, 1, 1, "O"}, {10.5f, 2.5f, 1, 1, "P"}, {11.5f, 2.5f, 1, 1, "["}, {12.5f, 2.5f, 1, 1, "]"},
    {13.5f, 2.5f, 1.5f, 1, "\\"},
    {15.5f, 2.5f, 1, 1, "Del"}, {16.5f, 2.5f, 1, 1, "End"}, {17.5f, 2.5f, 1, 1, "PgDn"},
    {19, 2.5f, 1, 1, "7"}, {20, 2.5f, 1, 1, "8"}, {21, 2.5f, 1, 1, "9"}, {22, 2.5f, 1, 2, "+"},
    // Home row.
    {0, 3.5f, 1.75f, 1, "Caps"},
    {1.75f, 3.5f, 1, 1, "A"}, {2.75f, 3.5f, 1, 1, "S"}, {3.75f, 3.5f, 1, 1, "D"}, {4.75f, 3.5f, 1, 1, "F"},
    {5.75f, 3.5f, 1, 1, "G"}, {6.75f, 3.5f, 1, 1, "H"}, {7.75f, 3.5f, 1, 1, "J"}, {8.75f, 3.5f, 1, 1, "K"},
    {9.75f, 3.5f, 1, 1, "L"}, {10.75f, 3.5f, 1, 1, ";"}, {11.75f, 3.5f, 1, 1, "'"},
    {12.75f, 3.5f, 2.25f, 1, "Enter"},
    {19, 3.5f, 1, 1, "4"}, {20, 3.5f, 1, 1, "5"}, {21, 3.5f, 1, 1, "6"},
    // Bottom letter row.
    {0, 4.5f, 2.25f, 1, "Shift"},
    {2.25f, 4.5f, 1, 1, "Z"}, {3.25f, 4.5f, 1, 1, "X"}, {4.25f, 4.5f, 1, 1, "C"}, {5.25f, 4.5f, 1, 1, "V"},
    {6.25f, 4.5f, 1, 1, "B"}, {7.25f, 4.5f, 1, 1, "N"}, {8.25f, 4.5f, 1, 1, "M"},
    {9.25f, 4.5f, 1, 1, ","}, {10.25f, 4.5f, 1, 1, "."}, {11.25f, 4.5f, 1, 1, "/"},
    {12.25f, 4.5f, 2.75f, 1, "Shift"},
    {16.5f, 4.5f, 1, 1, "<UP>"},
    {19, 4.5f, 1, 1, "1"}, {20, 4.5f, 1, 1, "2"}, {21, 4.5f, 1, 1, "3"}, {22, 4.5f, 1, 2, "Ent"},
    // Space row.
    {0, 5.5f, 1.25f, 1, "Ctrl"}, {1.25f, 5.5f, 1.25f, 1, "Win"}, {2.5f, 5.5f, 1.25f, 1, "Alt"},
    {3.75f, 5.5f, 6.25f, 1, ""},
    {10, 5.5f, 1.25f, 1, "Alt"}, {11.25f, 5.5f, 1.25f, 1, "Win"}, {12.5f, 5.5f, 1.25f, 1, "Menu"},
    {13.75f, 5.5f, 1.25f, 1, "Ctrl"},
    {15.5f, 5.5f, 1, 1, "<LEFT>"}, {16.5f, 5.5f, 1, 1, "<DOWN>"}, {17.5f, 5.5f, 1, 1, "<RIGHT>"},
    {19, 5.5f, 2, 1, "0"}, {21, 5.5f, 1, 1, "."},
};

// The first number after the two integers shifts the leader's anchor by a fraction of the key's
// width: 0.2 puts it at 0.7 of the key.
const Anno ANNOS_RED[4] = {
    {"Z", "turn left", 0, 1, 0.2f, -1, 99, 1, 1.5f, 0},
    {"X", "turn right", 0, 1, -0.12f, -1, 99, 1, 1.5f, 0},
    {"F", "accelerate\n(brake)", 0, 1, -0.1f, -1, 99, 1, 1.5f, 0},
    {"C", "handbrake", 0, 1, 0.35f, -1, 99, 1, 1.5f, 0},
};

// The lower limit of 19 picks the keypad. Without it "1" and "2" would match the number row, which
// comes earlier in KB_KEYS.
const Anno ANNOS_BLUE[4] = {
    {"1", "turn left", 0, 2, 0, 19, 99, 1, 1.5f, 0},
    {"2", "turn right", 0, 2, -0.4f, 19, 99, 1, 1.5f, 0},
    {"Ent", "accelerate\n(brake)", 0, 2, 0, 19, 99, 1, 1.5f, 0},
    {".", "handbrake", 0, 2, 0.4f, 19, 99, 1, 1.5f, 0},
};

// The upper limit of 15 keeps "." and "/" in the letter block. It matters for "/", since the
// keypad's "/" stands earlier in the table.
const Anno ANNOS_BLUE_ALT[4] = {
    {",", "turn left", 0, 2, 0.4f, -1, 99, 1, 1.5f, 0},
    {".", "turn right", 0, 2, 0.35f, -1, 15, 1, 1.5f, 0},
    {"/", "handbrake\n[or SHIFT]", 0, 2, 0.3f, -1, 15, 1, 1.5f, 0},
    {"'", "accelerate (brake)\n[or ENTER]", 0, 2, -0.35f, -1, 99, 1, 1.5f, 0},
};

// The "Track 1-9" entry names only "1" but tints nine entries in a row, so the digits 1 to 9 must
// stay together and in order in KB_KEYS. The blanks in the "G" text are measured with it and push
// the visible words to the right of the leader's end.
const Anno ANNOS_MAJOR[9] = {
    {"Esc", "Return to Menu", 1, 0, 0, -1, 99, 0, 1.2f, 2},
    {"F1", "Red-only view", 1, 0, 0, -1, 99, 1, 1.6f, 0},
    {"F2", "Blue-only view", 1, 0, 0, -1, 99, 1, 1.0f, 0},
    {"G", "                 Ghost-car on/off\n                         (with SHIFT, best ever)", 1, 0,
     0.55f, -1, 99, 2, 4.05f, 3},
    {"Bksp", "Quick Restart", 1, 0, 0, -1, 99, 1, 2.4f, 0},
    {"PgUp", "Zoom in", 1, 0, 0, -1, 99, 1, 2.1f, 0},
    {"PgDn", "Zoom out", 1, 0, 0, -1, 99, 1, 2.1f, 0},
    {"Pause", "Pause", 1, 0, 0, -1, 99, 2, 0.8f, 1},
    {"1", "Track 1-9", 1, 0, 0, -1, 1, 0, 0.45f, 2, 9},
};

const Anno ANNOS_MINOR[9] = {
    {"N", "Next song", 2, 0, 0.55f, -1, 99, 2, 1.75f, 1},
    {"K", "Kill engine", 2, 0, 0.4f, -1, 99, 2, 3.3f, 1},
    {"M", "Music on/off", 2, 0, 0.4f, -1, 99, 2, 2.9f, 1},
    {"P", "smooth panning", 2, 0, 0, -1, 99, 0, 1.45f, 2},
    {"T", "simulation/artistic view", 2, 0, 0.5f, -1, 99, 0, 1.45f, 2},
    {"F7", "alt. ghost-car", 2, 0, 0, -1, 99, 1, 1.2f, 2},
    {"F10", "default volume", 2, 0, 0, -1, 99, 1, 2.4f, 0},
    {"F11", "lower volume", 2, 0, 0, -1, 99, 1, 2.0f, 0},
    {"F12", "raise volume", 2, 0, 0, -1, 99, 1, 1.6f, 0},
};
// clang-format on

namespace {

// Keys of one group share a caption size, so that neighbours look even; draw_keyboard looks labels
// up here. A label in none of the three lists gets a size of its own.
const char* const NAV_GROUP[] = {"Ins", "Del", "Home", "End", "PgUp", "PgDn"};
const char* const FN_GROUP[] = {"PrtSc", "ScrLk", "Pause"};
const char* const MOD_GROUP[] = {"Ctrl", "Win", "Alt", "Menu", "Bksp", "Enter", "Shift", "Caps", "Tab"};

// Tried in this order by open_first, so the second is used only where the first does not open.
const char* const CAPTION_FONTS[] = {"art/fonts/Montserrat-SemiBold.otf",
                                     "art/fonts/LiberationMono-Bold.ttf"};
const char* const ANNO_FONTS[] = {"art/fonts/Quango-xlVR.otf", "art/fonts/Montserrat-SemiBold.otf"};

// Sizes below 6 are raised to 6, which small windows need because sizes are fractions of the
// height. Empty when no font opens; callers then leave the text out.
FontPtr open_first(const char* const* paths, int n, int size) {
    size = std::max(6, size);
    for (int i = 0; i < n; ++i)
        if (TTF_Font* f = open_font_file(paths[i], size)) return FontPtr(f);
    return nullptr;
}

bool in_list(const char* label, const char* const* list, int n) {
    for (int i = 0; i < n; ++i)
        if (std::strcmp(label, list[i]) == 0) return true;
    return false;
}

// Width and height stay 0 while there is no texture, so failed text takes no room in a layout.
struct Text {
    TexturePtr tex;
    int w = 0, h = 0;
};

Text render_text(SDL_Renderer* r, TTF_Font* font, const char* s, SDL_Color c) {
    Text t;
    // Empty text is turned away here because SDL_ttf treats zero-width text as an error.
    if (!font || !s || !*s) return t;
    SurfacePtr surf(TTF_RenderUTF8_Blended(font, s, SDL_Color{c.r, c.g, c.b, 255}));
    if (!surf) return t;
    t.tex.reset(SDL_CreateTextureFromSurface(r, surf.get()));
    if (!t.tex) return t;
    SDL_SetTextureBlendMode(t.tex.get(), SDL_BLENDMODE_BLEND);
    t.w = surf->w;
    t.h = surf->h;
    return t;
}

void blit(SDL_Renderer* r, const Text& t, int x, int y) {
    if (!t.tex) return;
    SDL_Rect d{x, y, t.w, t.h};
    SDL_RenderCopy(r, t.tex.get(), nullptr, &d);
}

std::vector<std::string> split_lines(const char* text) {
    // Starts with one empty line, so the result is never empty and callers may use the first line.
    std::vector<std::string> out(1);
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            out.emplace_back();
        else
            out.back() += *p;
    }
    return out;
}

// Measures shared by every annotation of one screen.
struct AnnoCtx {
    TTF_Font* font = nullptr;  // may be null: tints and leaders only
    int m = 0, top = 0;        // keyboard origin
    double u = 8;              // pixels per key unit
    int inset = 2, line_h = 0;
};

// The key grid is 23 units wide: the last keypad column starts at 22. The floors of 8 pixels a
// unit and 2 for the inset match draw_keyboard; if they differed, tints would slide off their
// keys. At 1920 x 1080 the keyboard is 1299 wide, so a unit is 56.5 and the inset 3.
AnnoCtx anno_ctx(int ow, int oh, TTF_Font* font) {
    const SDL_Rect kb = help_keyboard_rect(ow, oh);
    AnnoCtx c;
    c.font = font;
    c.m = kb.x;
    c.top = kb.y;
    c.u = std::max(kb.w / 23.0, 8.0);
    c.inset = std::max(2, static_cast<int>(c.u * 0.0625));
    c.line_h = font ? TTF_FontHeight(font) : static_cast<int>(oh * 0.026);
    return c;
}

// Positions and sizes are cut to whole pixels separately, exactly as draw_keyboard does it, so
// both land on the same pixel.
SDL_Rect key_box(const AnnoCtx& c, const KbKey& key) {
    return SDL_Rect{c.m + static_cast<int>(key.x * c.u), c.top + static_cast<int>(key.y * c.u),
                    static_cast<int>(key.w * c.u), static_cast<int>(key.h * c.u)};
}

struct KeyGeom {
    SDL_Rect box;
    int kcx, kcy, ax;
};

// False when no key matches, and the annotation is then left out altogether. The box, its centre
// and the leader's anchor come from the same rounded rectangle.
bool key_geom(const AnnoCtx& c, const Anno& a, KeyGeom& g) {
    const int k = find_anno_key(a);
    if (k < 0) return false;
    g.box = key_box(c, KB_KEYS[k]);
    g.kcx = g.box.x + g.box.w / 2;
    g.kcy = g.box.y + g.box.h / 2;
    // Offset 0 is the middle of the key, -0.5 its left edge and 0.5 its right edge. On a key 56
    // wide, 0.2 gives 39 pixels from the left.
    g.ax = g.box.x + static_cast<int>((a.x_off + 0.5f) * g.box.w);
    return true;
}

// The leader runs along the 45-degree diagonal through (ax, kcy) that also
// passes through the label point, and stops halfway between ax and the key
// centre, so with no offset it ends exactly at the centre.
SDL_Point leader_end(const KeyGeom& g, int px, int py) {
    // Screen y grows downwards, so the slope is 1 when the label lies right and below or left and
    // above. With ax 110, a key centre at (100, 50) and a label at (140, 80), ex is 105 and the
    // leader ends at (105, 45).
    const int slope = ((px - g.ax) >= 0) == ((py - g.kcy) >= 0) ? 1 : -1;
    const int ex = static_cast<int>(std::lround((g.ax + g.kcx) / 2.0));
    return SDL_Point{ex, g.kcy + (ex - g.ax) * slope};
}

// Fills texts and lines in step, one rectangle per line; the placing functions set x and y
// afterwards. It appends, so call it once for each place. Without a font the sizes stay 0.
void measure_lines(const AnnoCtx& c, AnnoPlace& p) {
    p.texts = split_lines(p.anno->text);
    for (const std::string& line : p.texts) {
        int w = 0, h = 0;
        if (c.font && !line.empty()) TTF_SizeUTF8(c.font, line.c_str(), &w, &h);
        p.lines.push_back(SDL_Rect{0, 0, w, h});
    }
}

// A player's four annotations hang below their keys from a label column
// at lx: the farther a key from the column, the lower its label.
void place_player_group(const AnnoCtx& c, const Anno* annos, int n, int lx, bool left_side,
                        SDL_Color col, std::vector<AnnoPlace>& out) {
    for (int k = 0; k < n; ++k) {
        AnnoPlace p;
        p.anno = &annos[k];
        p.colour = col;
        p.tint_alpha = 128;
        KeyGeom g;
        // An annotation whose key is not found never reaches the list, and draw_anno relies on
        // that.
        if (!key_geom(c, *p.anno, g)) continue;
        if (*p.anno->text) {
            // The gap of four insets lies between text and leader: on the left the text ends at lx
            // and the leader starts past it, on the right the leader starts at lx and the text
            // past it.
            const int ex = left_side ? lx + 4 * c.inset : lx;
            // Going down by as much as across is what makes the leader run at 45 degrees.
            const int y0 = g.kcy + std::abs(ex - g.ax);
            p.from = SDL_Point{ex, y0};
            p.to = leader_end(g, ex, y0);
            measure_lines(c, p);
            int first_x = 0, first_w = 0;
            for (size_t i = 0; i < p.lines.size(); ++i) {
                SDL_Rect& r = p.lines[i];
                // The first line is centred on the leader's start; further lines follow at 0.78 of
                // the line height, tighter than the font's own spacing.
                r.y = y0 - c.line_h / 2 + static_cast<int>(i) * static_cast<int>(c.line_h * 0.78);
                if (i == 0) {
                    r.x = left_side ? lx - r.w : lx + 4 * c.inset;
                    first_x = r.x;
                    first_w = r.w;
                } else if (p.texts[i][0] == '[') {
                    r.x = first_x;
                } else {
                    r.x = first_x + first_w / 2 - r.w / 2;
                }
            }
        } else {
            // Without text there is only a tint, and the leader shrinks to the key's centre.
            p.from = p.to = SDL_Point{g.kcx, g.kcy};
        }
        out.push_back(std::move(p));
    }
}

// The functions' labels sit at the end of a leader of their own length and
// quadrant, the text beside, above or below that end.
void place_function_group(const AnnoCtx& c, const Anno* annos, int n, SDL_Color col,
                          std::vector<AnnoPlace>& out) {
    for (int k = 0; k < n; ++k) {
        AnnoPlace p;
        p.anno = &annos[k];
        p.colour = col;
        p.tint_alpha = 110;
        KeyGeom g;
        if (!key_geom(c, *p.anno, g)) continue;
        const Anno& a = *p.anno;
        if (!*a.text) {
            p.from = p.to = SDL_Point{g.kcx, g.kcy};
            out.push_back(std::move(p));
            continue;
        }
        // Side 0 is up and left, 1 up and right, 2 down and left, anything else down and right.
        const int sx = (a.side == 0 || a.side == 2) ? -1 : 1;
        const int sy = (a.side == 0 || a.side == 1) ? -1 : 1;
        // The same distance is used across and down, so the leader is diagonal. A distance of 1.6
        // at 56.5 pixels a unit puts the label point 90 pixels to the side and 90 up or down.
        const int D = static_cast<int>(a.dist * c.u);
        const int px = g.ax + sx * D, py = g.kcy + sy * D;
        p.from = SDL_Point{px, py};
        p.to = leader_end(g, px, py);
        measure_lines(c, p);
        // The whole block's height is needed to centre the lines beside the point or to stack them
        // above it. For align 2 the last line ends two insets above the point; for the default the
        // first starts two insets below.
        const int block = static_cast<int>(p.lines.size()) * c.line_h;
        for (size_t i = 0; i < p.lines.size(); ++i) {
            SDL_Rect& r = p.lines[i];
            const int row = static_cast<int>(i) * c.line_h;
            switch (a.align) {
                case 0:
                    r.x = px + 2 * c.inset;
                    r.y = py - block / 2 + row;
                    break;
                case 1:
                    r.x = px - 2 * c.inset - r.w;
                    r.y = py - block / 2 + row;
                    break;
                case 2:
                    r.x = px - r.w / 2;
                    r.y = py - 2 * c.inset - block + row;
                    break;
                default:
                    r.x = px - r.w / 2;
                    r.y = py + 2 * c.inset + row;
                    break;
            }
        }
        out.push_back(std::move(p));
    }
}

void draw_anno(SDL_Renderer* r, const AnnoCtx& c, const AnnoPlace& p, int radius, int thick) {
    // The tint, key by key for a row of keys.
    const int k0 = find_anno_key(*p.anno);
    // The key was found when the place was made, so k0 is a valid index here. A span walks on
    // through the table, and the second condition stops it at the table's end.
    for (int i = 0; i < p.anno->span && k0 + i < KB_KEY_COUNT; ++i) {
        const SDL_Rect b = key_box(c, KB_KEYS[k0 + i]);
        // The same inset and radius as the key's body in draw_keyboard, so the tint covers the
        // body and leaves the gaps between keys free.
        const SDL_Rect in{b.x + c.inset, b.y + c.inset, b.w - 2 * c.inset, b.h - 2 * c.inset};
        fill_rrect(r, in, radius, SDL_Color{p.colour.r, p.colour.g, p.colour.b, p.tint_alpha});
    }
    if (!*p.anno->text) return;
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r, p.colour.r, p.colour.g, p.colour.b, 153);
    // Gives `thick` parallel copies around the line: offsets 0 for 1, -1 and 0 for 2, -1 to 1 for
    // 3. Shifting both across and down keeps a diagonal free of holes.
    for (int o = -thick / 2; o <= thick - thick / 2 - 1; ++o) {
        SDL_RenderDrawLine(r, p.from.x + o, p.from.y, p.to.x + o, p.to.y);
        SDL_RenderDrawLine(r, p.from.x, p.from.y + o, p.to.x, p.to.y + o);
    }
    for (size_t i = 0; i < p.lines.size(); ++i) {
        // With no font the text comes back empty and blit skips it; tint and leader remain.
        Text t = render_text(r, c.font, p.texts[i].c_str(), p.colour);
        blit(r, t, p.lines[i].x, p.lines[i].y);
    }
}

}  // namespace

// Pure layout: nothing is drawn, so it needs no renderer. The order of the groups is the order of
// drawing, and later tints and leaders lie over earlier ones. The label columns stand near the
// left edge, at the right edge (23 units) and at the end of the letter block (15 units).
std::vector<AnnoPlace> help_anno_places(int ow, int oh, TTF_Font* font) {
    const AnnoCtx c = anno_ctx(ow, oh, font);
    std::vector<AnnoPlace> out;
    place_player_group(c, ANNOS_RED, 4, c.m + static_cast<int>(c.u * 0.96), true, HELP_RED, out);
    place_player_group(c, ANNOS_BLUE, 4, c.m + static_cast<int>(c.u * 23), false, HELP_BLUE, out);
    place_player_group(c, ANNOS_BLUE_ALT, 4, c.m + static_cast<int>(c.u * 15), false, HELP_BLUE,
                       out);
    place_function_group(c, ANNOS_MAJOR, 9, HELP_MAJOR, out);
    place_function_group(c, ANNOS_MINOR, 9, HELP_MINOR, out);
    return out;
}

namespace {

// Splits the text into words, renders each as its own texture, then fills rows greedily and
// centres each row. Asterisks switch bold on and off and are not shown.
void draw_paragraph(SDL_Renderer* r, int ow, int oh) {
    const int size = static_cast<int>(oh * 0.018);
    FontPtr font = open_first(CAPTION_FONTS, 2, size);
    if (!font) return;
    const char* text =
        "Use *accelerate* to increase speed; release it to *brake*. Higher speed means wider "
        "turns. Tap *handbrake* while turning to induce a drift to get around corners. Drifting "
        "is slower than driving with grip, so steer into the skid to stop it early.";
    const SDL_Color col = HELP_PARAGRAPH;
    std::vector<Text> words;
    bool emph = false;
    std::string word;
    bool word_bold = false, started = false;
    auto flush = [&]() {
        if (!word.empty()) {
            // The style belongs to the font, not to the text, so it must be set before each word
            // is rendered.
            TTF_SetFontStyle(font.get(), word_bold ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL);
            words.push_back(render_text(r, font.get(), word.c_str(), col));
        }
        word.clear();
        started = false;
    };
    // The loop also visits the terminator, so the last word is flushed before it ends.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            flush();
            if (!*p) break;
            continue;
        }
        if (*p == '*') {
            emph = !emph;
            continue;
        }
        // The first letter decides for the whole word, so the full stop after a closing asterisk
        // is still bold.
        if (!started) {
            word_bold = emph;
            started = true;
        }
        word += *p;
    }
    // Back to normal, so that the blank is measured in the plain style for the spacing between all
    // words.
    TTF_SetFontStyle(font.get(), TTF_STYLE_NORMAL);
    int blank = 0, bh = 0;
    TTF_SizeUTF8(font.get(), " ", &blank, &bh);
    const int max_w = static_cast<int>(0.9 * ow);
    const int step = static_cast<int>(1.4 * size);
    int y = static_cast<int>(0.85 * oh);
    for (size_t i = 0; i < words.size();) {
        // A row takes its first word unconditionally. A word wider than the limit then gets a row
        // of its own and the loop still moves on.
        size_t j = i + 1;
        int w = words[i].w;
        while (j < words.size() && w + blank + words[j].w <= max_w) w += blank + words[j++].w;
        // The row's width already includes the blanks between its words, so half of it left of the
        // middle centres the row.
        int x = ow / 2 - w / 2;
        for (size_t k = i; k < j; ++k) {
            blit(r, words[k], x, y);
            x += words[k].w + blank;
        }
        y += step;
        i = j;
    }
}

}  // namespace

// The first match in table order wins; the range check on x, with both limits included, tells
// apart keys that share a label. -1 when none fits.
int find_anno_key(const Anno& a) {
    for (int i = 0; i < KB_KEY_COUNT; ++i)
        if (std::strcmp(KB_KEYS[i].label, a.key) == 0 && KB_KEYS[i].x >= a.min_x &&
            KB_KEYS[i].x <= a.max_x)
            return i;
    return -1;
}

SDL_Rect help_keyboard_rect(int ow, int oh) {
    // Starts with margins of a twelfth of the width. If the height would pass 34 % of the output,
    // it is cut to that and the width follows from the 23 : 6.5 shape. At 1920 x 1080 the height
    // falls from 452 to 367, the width from 1600 to 1299, and the margin becomes 310.
    int m = ow / 12;
    int kw = ow - 2 * m;
    int kh = static_cast<int>(std::lround(kw * 6.5 / 23));
    if (kh > static_cast<int>(oh * 0.34)) {
        kh = static_cast<int>(oh * 0.34);
        kw = static_cast<int>(std::lround(kh * 23 / 6.5));
        m = (ow - kw) / 2;
    }
    // The keyboard's middle sits at 40 % of the height, leaving the lower part for labels and the
    // paragraph.
    return SDL_Rect{m, static_cast<int>(oh * 0.4) - kh / 2, kw, kh};
}

// Draws one rectangle per row with no overlap, so a translucent colour is blended once per pixel.
// The caller's blend mode applies; without blending, alpha would not thin the colour.
void fill_rrect(SDL_Renderer* r, const SDL_Rect& rc, int radius, SDL_Color color) {
    if (rc.w <= 0 || rc.h <= 0) return;
    SDL_SetRenderDrawColor(r, color.r, color.g, color.b, color.a);
    // Limited to half the shorter side, or the corner arcs would overlap.
    const int rr = std::max(0, std::min(radius, std::min(rc.w, rc.h) / 2));
    for (int row = 0; row < rc.h; ++row) {
        int inset = 0;
        int e = -1;
        // e counts rows from the straight part towards the edge. With radius 8 the outermost row
        // has e = 7, where the arc is 4 wide, so the row is drawn in by 4; the innermost has e = 0
        // and is not drawn in.
        if (row < rr)
            e = rr - 1 - row;
        else if (row >= rc.h - rr)
            e = row - (rc.h - rr);
        if (e >= 0)
            inset = rr - static_cast<int>(std::lround(
                             std::sqrt(static_cast<double>(rr) * rr - static_cast<double>(e) * e)));
        SDL_Rect line{rc.x + inset, rc.y + row, rc.w - 2 * inset, 1};
        if (line.w > 0) SDL_RenderFillRect(r, &line);
    }
}

void fill_triangle(SDL_Renderer* r, SDL_Point a, SDL_Point b, SDL_Point c) {
    SDL_SetRenderDrawColor(r, HELP_CAPTION.r, HELP_CAPTION.g, HELP_CAPTION.b, 255);
    const SDL_Point v[3] = {a, b, c};
    const int y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
    // For each row, finds the leftmost and rightmost crossing of the three edges and fills between
    // them. The corners may come in any order.
    for (int y = y0; y <= y1; ++y) {
        double lo = 1e9, hi = -1e9;
        for (int i = 0; i < 3; ++i) {
            const SDL_Point& p = v[i];
            const SDL_Point& q = v[(i + 1) % 3];
            if ((y < std::min(p.y, q.y)) || (y > std::max(p.y, q.y))) continue;
            // A flat edge has no single crossing and would divide by zero below, so both of its
            // ends count.
            if (p.y == q.y) {
                lo = std::min({lo, static_cast<double>(p.x), static_cast<double>(q.x)});
                hi = std::max({hi, static_cast<double>(p.x), static_cast<double>(q.x)});
                continue;
            }
            // For corners (10, 7), (7, 13) and (13, 13), row 10 crosses at 8.5 and 11.5 and is
            // filled from 9 to 12.
            double x = p.x + static_cast<double>(y - p.y) * (q.x - p.x) / (q.y - p.y);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        if (lo > hi) continue;
        SDL_RenderDrawLine(r, static_cast<int>(std::lround(lo)), y,
                           static_cast<int>(std::lround(hi)), y);
    }
}

void draw_player_label(SDL_Renderer* r, TTF_Font* font, int x, int y, const char* text,
                       SDL_Color color, bool right_align) {
    // Rendered in white because colour modulation multiplies: the one texture can then be tinted
    // black, white and the player's colour.
    Text t = render_text(r, font, text, SDL_Color{255, 255, 255, 255});
    if (!t.tex) return;
    // x is the right edge of the text when right_align is set, otherwise its middle.
    const int x0 = right_align ? x - t.w : x - t.w / 2;
    // The shadow's offset grows with the text: 1 pixel below a height of 36, 2 from 36, 3 from 54.
    const int o = t.h < 36 ? 1 : t.h / 18;
    SDL_Texture* tx = t.tex.get();
    SDL_SetTextureColorMod(tx, 0, 0, 0);
    SDL_SetTextureAlphaMod(tx, 130);
    blit(r, t, x0 + o, y + o);
    SDL_SetTextureColorMod(tx, 255, 255, 255);
    SDL_SetTextureAlphaMod(tx, 70);
    blit(r, t, x0 - 1, y - 1);
    // Drawn last and at full opacity, so it covers the shadow and the highlight except where they
    // stick out.
    SDL_SetTextureColorMod(tx, color.r, color.g, color.b);
    SDL_SetTextureAlphaMod(tx, 255);
    blit(r, t, x0, y);
}

// Draws the keys from first up to but not including last, so the work can be divided between
// calls. All sizes depend on R alone, not on the range, so the parts match.
void draw_keyboard(SDL_Renderer* r, const SDL_Rect& R, int first, int last) {
    const double u = std::max(R.w / 23.0, 8.0);
    const double s0 = 0.46 * u;
    const int p = std::max(2, static_cast<int>(u * 0.0625));
    const int b = std::max(2, static_cast<int>(u / 22));
    const int rad = std::max(3, static_cast<int>(u * 0.125));

    // Caption sizes are fitted with one reference font at size 100.
    FontPtr ref = open_first(CAPTION_FONTS, 2, 100);
    // Finds the largest size at which the caption keeps the base height and fits the face with a
    // margin. For u = 60 and a face 50 x 48, a caption measuring 250 x 120 at size 100 allows 23,
    // 16.2 and 32, so it gets 16.
    auto fitted = [&](const char* cap, int fw, int fh) {
        int W = 0, H = 0;
        if (!ref || TTF_SizeUTF8(ref.get(), cap, &W, &H) != 0 || W <= 0 || H <= 0)
            return static_cast<int>(std::lround(s0));
        double v = std::min({s0 * 100 / H, (fw - 0.16 * u) * 100 / W, (fh - 0.16 * u) * 100 / H});
        return std::max(6, static_cast<int>(std::lround(v)));
    };
    // The face of a key one unit wide and high, computed as `face` is below; the group sizes are
    // fitted to it.
    const int unit_fw = static_cast<int>(u) - 2 * p - 2 * b,
              unit_fh = static_cast<int>(u) - 2 * p - 3 * b;
    auto group_size = [&](const char* const* list, int n) {
        // Starts above any real size, so the caption that needs the smallest font sets the size
        // for its group.
        int best = 1 << 30;
        for (int i = 0; i < n; ++i) best = std::min(best, fitted(list[i], unit_fw, unit_fh));
        return best;
    };
    const int nav_size = group_size(NAV_GROUP, 6);
    const int fn_size = group_size(FN_GROUP, 3);
    // 1.25 units is the narrowest key in this group, so one size fitted there serves the wider
    // ones as well.
    const int mod_size = fitted("Menu", static_cast<int>(1.25 * u) - 2 * p - 2 * b, unit_fh);

    // Each size is opened once per call and shared by the keys that need it.
    std::map<int, FontPtr> fonts;
    const bool have_fonts = ref != nullptr;
    // The range is cut to the table, so a caller's limits cannot run past it.
    for (int k = std::max(first, 0); k < std::min(last, KB_KEY_COUNT); ++k) {
        const KbKey& key = KB_KEYS[k];
        SDL_Rect body{R.x + static_cast<int>(key.x * u) + p, R.y + static_cast<int>(key.y * u) + p,
                      static_cast<int>(key.w * u) - 2 * p, static_cast<int>(key.h * u) - 2 * p};
        fill_rrect(r, body, std::min(rad, std::min(body.w, body.h) / 2), SDL_Color{16, 26, 56, 255});
        // Three borders come off the height but only two off the width, so the lower edge is twice
        // as thick and the key looks raised.
        SDL_Rect face{body.x + b, body.y + b, body.w - 2 * b, body.h - 3 * b};
        int fr = std::max(2, rad - b);
        fr = std::min(fr, std::min(face.w, face.h) / 2);
        fill_rrect(r, face, fr, SDL_Color{46, 64, 108, 255});
        const int fcx = face.x + face.w / 2, fcy = face.y + face.h / 2;

        const std::string label = key.label;
        // Arrow keys carry marker labels that are never shown as text. Their triangles need no
        // font, so they are drawn even when none opens.
        if (label == "<UP>" || label == "<DOWN>" || label == "<LEFT>" || label == "<RIGHT>") {
            int mn = std::min(face.w, face.h);
            // A fifth of the shorter side, but 3 for faces under 20 pixels, so the arrow stays
            // visible.
            int a = mn > 19 ? mn / 5 : 3;
            if (label == "<UP>")
                fill_triangle(r, {fcx, fcy - a}, {fcx - a, fcy + a}, {fcx + a, fcy + a});
            else if (label == "<DOWN>")
                fill_triangle(r, {fcx, fcy + a}, {fcx - a, fcy - a}, {fcx + a, fcy - a});
            else if (label == "<LEFT>")
                fill_triangle(r, {fcx - a, fcy}, {fcx + a, fcy - a}, {fcx + a, fcy + a});
            else
                fill_triangle(r, {fcx + a, fcy}, {fcx - a, fcy - a}, {fcx - a, fcy + a});
            continue;
        }
        // The space bar has an empty label and stops here with its body and face drawn.
        if (label.empty() || !have_fonts) continue;
        int size;
        if (in_list(key.label, NAV_GROUP, 6))
            size = nav_size;
        else if (in_list(key.label, FN_GROUP, 3))
            size = fn_size;
        else if (in_list(key.label, MOD_GROUP, 9))
            size = mod_size;
        else
            size = fitted(key.label, face.w, face.h);
        auto it = fonts.find(size);
        if (it == fonts.end()) it = fonts.emplace(size, open_first(CAPTION_FONTS, 2, size)).first;
        Text t = render_text(r, it->second.get(), key.label, HELP_CAPTION);
        blit(r, t, fcx - t.w / 2, fcy - t.h / 2);
    }
}

namespace {

// The background, a row at a time: rows y0 to y1 (exclusive) over the
// colour of the top row.
void draw_help_rows(SDL_Renderer* r, int ow, int oh, int y0, int y1) {
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    const SDL_Color top = HELP_BG_TOP, bottom = HELP_BG_BOTTOM;
    // Only the part that starts at the top clears, because the clear covers the whole target and
    // would wipe rows drawn before. The lower part must therefore be drawn second.
    if (y0 == 0) {
        SDL_SetRenderDrawColor(r, top.r, top.g, top.b, 255);
        SDL_RenderClear(r);
    }
    // Adding 0.5 before the cut rounds to nearest: a quarter of the way from 10 to 20 gives 13.
    auto mix = [](int a, int b, double t) {
        return static_cast<uint8_t>(static_cast<int>(a + (b - a) * t + 0.5));
    };
    for (int y = y0; y < y1; ++y) {
        // Measured over the full height, not over this part, so separately drawn halves join
        // without a step. A height of 1 would divide by zero.
        double t = oh > 1 ? static_cast<double>(y) / (oh - 1) : 0.0;
        SDL_SetRenderDrawColor(r, mix(top.r, bottom.r, t), mix(top.g, bottom.g, t),
                               mix(top.b, bottom.b, t), 255);
        SDL_RenderDrawLine(r, 0, y, ow - 1, y);
    }
}

// Runs `draw` with `target` as the render target; false when it cannot be.
template <typename Draw>
bool draw_into(SDL_Renderer* r, SDL_Texture* target, Draw draw) {
    // The previous target is put back afterwards, so callers may already be drawing into a
    // texture. On failure `draw` is not run.
    SDL_Texture* old_target = SDL_GetRenderTarget(r);
    if (!target || SDL_SetRenderTarget(r, target) != 0) return false;
    draw();
    SDL_SetRenderTarget(r, old_target);
    return true;
}

// The screen for an output of w x h is made in these stages, in order:
// the keyboard picture (transparent where nothing is drawn), the keys in
// two halves, their annotations, the player labels and the paragraph, the
// background's rows in two halves (into the screen, opaque and in the
// output's own pixel format, so that a frame copies it as it is) and the
// keyboard picture over them in four bands. At 2560 x 1440 they took 7-12,
// 18-20 (both halves of the keys), 8-10, 5-7, 11-14 (both halves of the
// rows: making the screen is most of it) and 23-28 ms (all four bands).
constexpr int HELP_STAGES = 11;
// Stages before this one fill next_tex, later ones next_screen; make_help_screen uses the limit to
// tell whether a failure left a complete keyboard picture.
constexpr int FIRST_SCREEN_STAGE = 5;  // the keyboard picture is whole before it
constexpr int FIRST_BAND_STAGE = 7;

// One stage into `cache.next_*`; false when it failed (the screen is not
// made then).
bool help_stage(SDL_Renderer* r, KeyboardTex& cache, int stage) {
    const int ow = cache.next_w, oh = cache.next_h;
    // Still empty in stage 0, which creates the texture and so must use cache.next_tex itself.
    SDL_Texture* keys = cache.next_tex.get();
    switch (stage) {
    case 0:
        cache.next_tex.reset(
            SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, ow, oh));
        if (!cache.next_tex) return false;
        // The band stages copy this picture over the background, and blending lets the rows show
        // through where it is transparent.
        SDL_SetTextureBlendMode(cache.next_tex.get(), SDL_BLENDMODE_BLEND);
        return draw_into(r, cache.next_tex.get(), [&] {
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
            // A new render target has undefined contents, so it is cleared to fully transparent
            // before keys are drawn.
            SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
            SDL_RenderClear(r);
        });
    case 1:
    case 2:
        return draw_into(r, keys, [&] {
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
            // The first half ends where the second begins, so an odd count loses no key.
            const int half = KB_KEY_COUNT / 2;
            draw_keyboard(r, help_keyboard_rect(ow, oh), stage == 1 ? 0 : half,
                          stage == 1 ? half : KB_KEY_COUNT);
        });
    case 3:
        return draw_into(r, keys, [&] {
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
            FontPtr anno_font = open_first(ANNO_FONTS, 2, static_cast<int>(oh * 0.022));
            // Built from the same size as the keyboard in the earlier stages, so tints and leaders
            // meet the keys already drawn. The font is opened and closed within this stage.
            const AnnoCtx c = anno_ctx(ow, oh, anno_font.get());
            const int radius = std::max(3, static_cast<int>(c.u * 0.125));
            const int thick = std::max(1, static_cast<int>(oh * 0.0011));
            for (const AnnoPlace& p : help_anno_places(ow, oh, anno_font.get()))
                draw_anno(r, c, p, radius, thick);
        });
    case 4:
        return draw_into(r, keys, [&] {
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
            // Only the origin and the unit are needed here, so no annotation font is opened.
            const AnnoCtx c = anno_ctx(ow, oh, nullptr);
            // Without a font the names are left out and the stage still succeeds, so a missing
            // font does not stop the screen.
            if (FontPtr pf = open_first(CAPTION_FONTS, 2, static_cast<int>(oh * 0.034))) {
                const int y = static_cast<int>(oh * 0.75);
                draw_player_label(r, pf.get(), c.m + static_cast<int>(c.u * 2.32), y, "Player 1",
                                  HELP_RED, true);
                draw_player_label(r, pf.get(), c.m + static_cast<int>(c.u * 20.33), y,
                                  "Player 2", HELP_BLUE, false);
            }
            draw_paragraph(r, ow, oh);
        });
    case FIRST_SCREEN_STAGE:
        cache.next_screen.reset(SDL_CreateTexture(
            r, opaque_texture_format(r, SDL_PIXELFORMAT_ARGB8888), SDL_TEXTUREACCESS_TARGET, ow, oh));
        if (!cache.next_screen) return false;
        // Every pixel is opaque, so a frame can overwrite the output without blending.
        SDL_SetTextureBlendMode(cache.next_screen.get(), SDL_BLENDMODE_NONE);
        return draw_into(r, cache.next_screen.get(), [&] { draw_help_rows(r, ow, oh, 0, oh / 2); });
    case FIRST_SCREEN_STAGE + 1:
        return draw_into(r, cache.next_screen.get(),
                         [&] { draw_help_rows(r, ow, oh, oh / 2, oh); });
    default: {
        // The keyboard over the rows, a band of rows a stage: pixel by
        // pixel, so the bands make the same screen as one copy.
        const int band = stage - FIRST_BAND_STAGE, bands = HELP_STAGES - FIRST_BAND_STAGE;
        // Both limits use the same formula, so each band starts where the last one ended. A height
        // of 1081 gives 0, 270, 540, 810 and 1081, with the remainder in the last band.
        const int y0 = oh * band / bands, y1 = oh * (band + 1) / bands;
        const SDL_Rect part{0, y0, ow, y1 - y0};
        return draw_into(r, cache.next_screen.get(),
                         [&] { SDL_RenderCopy(r, keys, &part, &part); });
    }
    }
}

// Makes the next stage of the screen for ow x oh (starting anew when it
// was for another size), or all of them; takes the screen once made.
void make_help_screen(SDL_Renderer* r, int ow, int oh, KeyboardTex& cache, bool all) {
    // A changed size throws away the unfinished work, since its pixels fit no other size. The
    // finished screen is kept and can still be shown.
    if (cache.next_w != ow || cache.next_h != oh) {
        cache.next_tex.reset();
        cache.next_screen.reset();
        cache.next_w = ow;
        cache.next_h = oh;
        cache.next_stage = 0;
        // After F11 the frame that finds the new size also makes the
        // window's new surface: the stages begin with the next one.
        if (!all && cache.screen) return;
    }
    // Runs one stage, or continues to the last when `all` is set. The stage counter lives in the
    // cache, so the next call goes on where this one stopped.
    do {
        if (!help_stage(r, cache, cache.next_stage)) {
            // Without a screen, a finished keyboard picture is drawn over
            // the rows each frame, as it was before screens were made.
            if (cache.next_stage >= FIRST_SCREEN_STAGE && !cache.screen) {
                // Recording the size as well makes made_for accept the picture, so
                // render_help_screen does not repeat the failing work each frame.
                cache.tex = std::move(cache.next_tex);
                cache.w = ow;
                cache.h = oh;
            }
            cache.next_tex.reset();
            cache.next_screen.reset();
            // A size of 0 matches no real output, so the next call begins again at stage 0. A
            // finished screen from before is left alone.
            cache.next_w = cache.next_h = 0;  // tried again from the start
            return;
        }
    } while (++cache.next_stage < HELP_STAGES && all);
    if (cache.next_stage < HELP_STAGES) return;
    // The screen holds the keyboard picture; kept apart only where the
    // screen could not be made (a frame then draws the two).
    cache.tex.reset();
    // The old screen is replaced only now that the new one is complete, so there is no moment
    // without one.
    cache.screen = std::move(cache.next_screen);
    cache.next_tex.reset();
    cache.w = ow;
    cache.h = oh;
    // Marks that nothing is in progress; a later size change starts from the beginning.
    cache.next_w = cache.next_h = 0;
}

}  // namespace

// Meant to be called repeatedly: each call makes one stage and returns. With an empty cache eleven
// calls finish the screen; with one of another size the first call only notes the new size, so it
// takes twelve. Once the screen fits the output it returns at once.
void prepare_help_screen(SDL_Renderer* r, KeyboardTex& cache) {
    int ow = 0, oh = 0;
    if (!r || SDL_GetRendererOutputSize(r, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    if (cache.screen && cache.w == ow && cache.h == oh) return;
    // The screen is laid out in output pixels, so logical scaling is switched off for the stage
    // and the previous setting is put back.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(r, &lw, &lh);
    SDL_RenderSetLogicalSize(r, 0, 0);
    make_help_screen(r, ow, oh, cache, false);
    SDL_RenderSetLogicalSize(r, lw, lh);
}

namespace {

// The screen, or the keyboard picture in its stead, is made for ow x oh.
bool made_for(const KeyboardTex& cache, int ow, int oh) {
    // Either form counts, but only at exactly this size; a screen of another size can be shown
    // stretched but is not ready.
    return (cache.screen || cache.tex) && cache.w == ow && cache.h == oh;
}

}  // namespace

// Only looks and makes nothing, so it can be asked at any time. False without a renderer or when
// the output size cannot be read.
bool help_screen_ready(SDL_Renderer* r, const KeyboardTex& cache) {
    int ow = 0, oh = 0;
    return r && SDL_GetRendererOutputSize(r, &ow, &oh) == 0 && made_for(cache, ow, oh);
}

void render_help_screen(SDL_Renderer* r, int lw, int lh, KeyboardTex& cache, float opacity) {
    // Switched off so that the copy and the rows cover real output pixels; the caller's lw and lh
    // are set again at the end.
    SDL_RenderSetLogicalSize(r, 0, 0);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(r, &ow, &oh);
    // At a new output size (F11) the screen made for the old one is shown,
    // scaled, while the new one is made a stage a frame; with none to show
    // it is made at once.
    if (!made_for(cache, ow, oh) && ow > 0 && oh > 0) make_help_screen(r, ow, oh, cache, !cache.screen);
    if (cache.screen) {
        // With no rectangles given, the whole texture is stretched over the whole output, which is
        // how a screen of the old size still fills the window.
        SDL_RenderCopy(r, cache.screen.get(), nullptr, nullptr);
    } else {
        // Without a screen: making one failed (out of memory).
        draw_help_rows(r, ow, oh, 0, oh);
        if (cache.tex) SDL_RenderCopy(r, cache.tex.get(), nullptr, nullptr);
    }
    // Opacity is cut to 0 to 1 and turned into darkness: 0.25 gives 0.75 and a strength of 191,
    // while 1 skips the step.
    const float f = 1 - std::clamp(opacity, 0.0f, 1.0f);
    if (f > 0) darken(r, nullptr, static_cast<uint8_t>(static_cast<int>(f * 255)));
    // Presented before the logical size returns, so the frame is finished in the scale it was
    // drawn in.
    present_frame(r);
    SDL_RenderSetLogicalSize(r, lw, lh);
}
