// The key-bindings help screen: the key table, the annotated keys, the
// cached overlay and the drawing primitives, on SDL's software renderer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "help.h"
#include "test_canvas.h"

namespace {

// Horizontal extent of the pixels that are not black, over all rows.
void lit_span(const Canvas& c, int* x0, int* x1) {
    *x0 = c.surface->w;
    *x1 = -1;
    for (int y = 0; y < c.surface->h; ++y)
        for (int x = 0; x < c.surface->w; ++x) {
            SDL_Color px = c.at(x, y);
            if (px.r + px.g + px.b > 0) {
                *x0 = std::min(*x0, x);
                *x1 = std::max(*x1, x);
            }
        }
}

class HelpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TTF_Init(); }
};

}  // namespace

TEST(HelpKeys, TableFitsTheKeyboardWithoutOverlaps) {
    for (int i = 0; i < KB_KEY_COUNT; ++i) {
        const KbKey& a = KB_KEYS[i];
        EXPECT_GE(a.x, 0);
        EXPECT_LE(a.x + a.w, 23.0f) << a.label;
        EXPECT_LE(a.y + a.h, 6.5f) << a.label;
        for (int j = i + 1; j < KB_KEY_COUNT; ++j) {
            const KbKey& b = KB_KEYS[j];
            bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
            EXPECT_FALSE(overlap) << a.label << " at " << a.x << "," << a.y << " and " << b.label
                                  << " at " << b.x << "," << b.y;
        }
    }
    int spaces = 0;
    for (const KbKey& k : KB_KEYS) spaces += k.label[0] == '\0';
    EXPECT_EQ(spaces, 1);
}

TEST(HelpKeys, AnnotatedKeysAreFoundInTheirBlock) {
    struct Case {
        const Anno& anno;
        float x, y;
    } cases[] = {
        {ANNOS_BLUE[3], 21, 5.5f},      // "." handbrake: the keypad key
        {ANNOS_BLUE_ALT[1], 10.25f, 4.5f},  // "." turn right: the main-block key
        {ANNOS_BLUE[0], 19, 4.5f},      // keypad 1, not the number row
        {ANNOS_BLUE_ALT[2], 11.25f, 4.5f},  // main "/" , not the keypad one
        {ANNOS_RED[2], 4.75f, 3.5f},    // F
        {ANNOS_MAJOR[4], 13, 1.5f},     // Bksp
        {ANNOS_MAJOR[7], 17.5f, 0},     // Pause
        {ANNOS_MAJOR[8], 1, 1.5f},      // the track keys from the number row's 1
    };
    for (const Case& c : cases) {
        int k = find_anno_key(c.anno);
        ASSERT_GE(k, 0) << c.anno.key;
        EXPECT_FLOAT_EQ(KB_KEYS[k].x, c.x) << c.anno.text;
        EXPECT_FLOAT_EQ(KB_KEYS[k].y, c.y) << c.anno.text;
    }
    // Every annotation names a key that exists in its range.
    const Anno* groups[] = {ANNOS_RED, ANNOS_BLUE, ANNOS_BLUE_ALT, ANNOS_MAJOR, ANNOS_MINOR};
    const int sizes[] = {4, 4, 4, 9, 9};
    for (int g = 0; g < 5; ++g)
        for (int i = 0; i < sizes[g]; ++i) EXPECT_GE(find_anno_key(groups[g][i]), 0) << groups[g][i].key;
    // The track keys' tint covers 1 to 9 and nothing more.
    const Anno& tracks = ANNOS_MAJOR[8];
    const int first = find_anno_key(tracks);
    ASSERT_EQ(tracks.span, 9);
    for (int i = 0; i < tracks.span; ++i)
        EXPECT_EQ(std::string(KB_KEYS[first + i].label), std::to_string(i + 1));
}

TEST(HelpLayout, KeyboardRectangleIsLimitedByWidthOrHeight) {
    struct Case {
        int ow, oh;
        SDL_Rect want;
    } cases[] = {
        // Narrow: a twelfth of the width on each side.
        {1200, 1200, {100, 480 - 141, 1000, 283}},
        // Very wide: the height (0.34) limits it and it is centred.
        {2560, 720, {848, 288 - 122, 863, 244}},
    };
    for (const Case& c : cases) {
        SDL_Rect r = help_keyboard_rect(c.ow, c.oh);
        EXPECT_TRUE(SDL_RectEquals(&r, &c.want))
            << c.ow << "x" << c.oh << ": " << r.x << "," << r.y << "," << r.w << "," << r.h;
    }
}

TEST_F(HelpTest, CacheIsReusedForOneSizeAndRebuiltForAnother) {
    Canvas a(640, 360), b(800, 450);
    a.clear(0, 0, 0);
    b.clear(0, 0, 0);
    KeyboardTex cache;
    render_help_screen(a.renderer, 1280, 720, cache, 1.0f);
    ASSERT_TRUE(cache.screen);
    EXPECT_EQ(cache.w, 640);
    EXPECT_EQ(cache.h, 360);
    SDL_Texture* first = cache.screen.get();
    render_help_screen(a.renderer, 1280, 720, cache, 1.0f);
    EXPECT_EQ(cache.screen.get(), first);
    // The logical size is given back.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(a.renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);

    // Another size: the old screen stays while the new one is made, a
    // stage a frame.
    render_help_screen(b.renderer, 1280, 720, cache, 1.0f);
    EXPECT_EQ(cache.w, 640);
    for (int i = 0; i < 20 && cache.w != 800; ++i)
        render_help_screen(b.renderer, 1280, 720, cache, 1.0f);
    ASSERT_TRUE(cache.screen);
    EXPECT_EQ(cache.w, 800);
    EXPECT_EQ(cache.h, 450);
    cache = KeyboardTex{};  // before its renderer goes
}

TEST_F(HelpTest, AScreenMadeAStageAFrameIsTheScreenMadeAtOnce) {
    // In the window's own pixel layout. At once: nothing was shown before.
    Canvas once(960, 540, SDL_PIXELFORMAT_RGB888);
    KeyboardTex made_at_once;
    render_help_screen(once.renderer, 0, 0, made_at_once, 1.0f);
    ASSERT_TRUE(made_at_once.screen);

    // A stage a frame: a screen for another size is shown meanwhile, and
    // each frame leaves the renderer drawing in another colour and mode.
    Canvas before(480, 270, SDL_PIXELFORMAT_RGB888), after(960, 540, SDL_PIXELFORMAT_RGB888);
    KeyboardTex staged;
    render_help_screen(before.renderer, 0, 0, staged, 1.0f);
    int frames = 0;
    for (; frames < 20 && staged.w != 960; ++frames) {
        SDL_SetRenderDrawColor(after.renderer, 200, 10, 10, 90);
        SDL_SetRenderDrawBlendMode(after.renderer, SDL_BLENDMODE_ADD);
        render_help_screen(after.renderer, 0, 0, staged, 1.0f);
    }
    EXPECT_GT(frames, 1) << "the new screen should be made over several frames";
    ASSERT_EQ(staged.w, 960);
    render_help_screen(after.renderer, 0, 0, staged, 1.0f);
    const auto* a = static_cast<const uint8_t*>(once.surface->pixels);
    const auto* b = static_cast<const uint8_t*>(after.surface->pixels);
    int differ = 0;
    for (size_t i = 0; i < static_cast<size_t>(once.surface->pitch) * 540; i += 4)
        differ += std::memcmp(a + i, b + i, 3) != 0;
    EXPECT_EQ(differ, 0);
    made_at_once = KeyboardTex{};  // before their renderers go
    staged = KeyboardTex{};
}

TEST_F(HelpTest, KeysAreDrawnAndOpacityDarkens) {
    Canvas c(920, 520);
    c.clear(0, 0, 0);
    KeyboardTex cache;
    const SDL_Rect kb = help_keyboard_rect(920, 520);
    const double u = kb.w / 23.0;
    // The centre of the space bar's face, and a spot of plain background.
    const int sx = kb.x + (int)(6.9 * u), sy = kb.y + (int)(5.9 * u);
    render_help_screen(c.renderer, 0, 0, cache, 1.0f);
    SDL_Color face = c.at(sx, sy);
    EXPECT_EQ(face.r, 46);
    EXPECT_EQ(face.g, 64);
    EXPECT_EQ(face.b, 108);
    SDL_Color bg = c.at(2, 519);
    EXPECT_EQ(bg.b, 96);
    render_help_screen(c.renderer, 0, 0, cache, 0.5f);
    SDL_Color half = c.at(sx, sy);
    EXPECT_NEAR(half.b, 108 / 2, 2);
    render_help_screen(c.renderer, 0, 0, cache, 0.0f);
    SDL_Color black = c.at(sx, sy);
    EXPECT_EQ(black.r + black.g + black.b, 0);
    // The red player's F is tinted red; V has no function and keeps the plain face.
    auto centre = [&](const char* label, float y) {
        for (const KbKey& k : KB_KEYS)
            if (std::strcmp(k.label, label) == 0 && k.y == y)
                return SDL_Point{kb.x + (int)((k.x + k.w / 2) * u), kb.y + (int)((k.y + 0.35f) * u)};
        return SDL_Point{0, 0};
    };
    render_help_screen(c.renderer, 0, 0, cache, 1.0f);
    SDL_Point f = centre("F", 3.5f), v = centre("V", 4.5f);
    SDL_Color fc = c.at(f.x + (int)(0.3 * u), f.y), vc = c.at(v.x + (int)(0.3 * u), v.y);
    EXPECT_GT(fc.r, vc.r + 60);
    cache = KeyboardTex{};
}

TEST_F(HelpTest, PlayerLabelsAlignRightOrCentre) {
    TTF_Font* font = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/Montserrat-SemiBold.otf", 24);
    ASSERT_NE(font, nullptr) << TTF_GetError();
    for (bool right : {true, false}) {
        Canvas c(400, 80);
        c.clear(0, 0, 0);
        draw_player_label(c.renderer, font, 200, 20, "Player 1", SDL_Color{235, 95, 85, 255}, right);
        int x0 = 0, x1 = 0;
        lit_span(c, &x0, &x1);
        ASSERT_GT(x1, x0);
        if (right) {
            // Ends at the anchor: the shadow adds a pixel, the glyph's side bearing a few.
            EXPECT_LE(x1, 201);
            EXPECT_GE(x1, 195);
        } else {
            EXPECT_NEAR((x0 + x1) / 2, 200, 4);
        }
    }
    TTF_CloseFont(font);
}

TEST(HelpDraw, RoundedRectangleAndTriangle) {
    Canvas c(60, 60);
    c.clear(0, 0, 0);
    fill_rrect(c.renderer, SDL_Rect{10, 10, 40, 20}, 8, SDL_Color{200, 0, 0, 255});
    EXPECT_EQ(c.at(30, 20).r, 200);  // inside
    EXPECT_EQ(c.at(10, 10).r, 0);    // corner cut
    EXPECT_EQ(c.at(10, 20).r, 200);  // straight left edge
    EXPECT_EQ(c.at(30, 10).r, 200);  // straight top edge
    EXPECT_EQ(c.at(49, 29).r, 0);
    // A radius above half the smaller side is clamped, so the shape stays a pill.
    Canvas d(60, 60);
    d.clear(0, 0, 0);
    fill_rrect(d.renderer, SDL_Rect{0, 0, 40, 10}, 50, SDL_Color{200, 0, 0, 255});
    EXPECT_EQ(d.at(20, 0).r, 200);
    EXPECT_EQ(d.at(0, 0).r, 0);

    Canvas t(40, 40);
    t.clear(0, 0, 0);
    fill_triangle(t.renderer, {20, 5}, {5, 35}, {35, 35});
    EXPECT_EQ(t.at(20, 20).r, 205);  // caption colour
    EXPECT_EQ(t.at(20, 5).b, 248);   // apex
    EXPECT_EQ(t.at(6, 35).g, 220);   // base
    EXPECT_EQ(t.at(6, 10).r, 0);     // outside
}

namespace {

// Relative luminance and contrast ratio as the web's accessibility
// guidelines define them.
double luminance(SDL_Color c) {
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(SDL_Color a, SDL_Color b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool segments_cross(SDL_Point a, SDL_Point b, SDL_Point c, SDL_Point d) {
    auto orient = [](SDL_Point p, SDL_Point q, SDL_Point r) {
        const long v = static_cast<long>(q.x - p.x) * (r.y - p.y) -
                       static_cast<long>(q.y - p.y) * (r.x - p.x);
        return (v > 0) - (v < 0);
    };
    const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a),
              o4 = orient(c, d, b);
    return o1 != o2 && o3 != o4 && o1 * o2 <= 0 && o3 * o4 <= 0;
}

// The segment runs through the inside of the rectangle (its outermost
// pixel all round not counted).
bool segment_enters(SDL_Point a, SDL_Point b, const SDL_Rect& r) {
    const SDL_Rect in{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
    const int n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int i = 0; i <= n; ++i) {
        const SDL_Point p{a.x + (b.x - a.x) * i / std::max(n, 1),
                          a.y + (b.y - a.y) * i / std::max(n, 1)};
        if (SDL_PointInRect(&p, &in)) return true;
    }
    return false;
}

// The part of each text line that has ink: blanks and the font's empty
// room above and below the letters are not in it.
std::vector<SDL_Rect> ink_boxes(const AnnoPlace& p, TTF_Font* font) {
    std::vector<SDL_Rect> out;
    for (size_t i = 0; i < p.lines.size(); ++i) {
        SDL_Surface* s = p.texts[i].empty()
                             ? nullptr
                             : TTF_RenderUTF8_Blended(font, p.texts[i].c_str(), SDL_Color{255, 255, 255, 255});
        if (!s) continue;
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(s);
        int x0 = rgba->w, x1 = -1, y0 = rgba->h, y1 = -1;
        for (int y = 0; y < rgba->h; ++y)
            for (int x = 0; x < rgba->w; ++x)
                if (static_cast<const Uint8*>(rgba->pixels)[y * rgba->pitch + x * 4 + 3] > 40) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        SDL_FreeSurface(rgba);
        if (x1 >= x0)
            out.push_back(SDL_Rect{p.lines[i].x + x0, p.lines[i].y + y0, x1 - x0 + 1, y1 - y0 + 1});
    }
    return out;
}

std::string name_of(const AnnoPlace& p) {
    return std::string(p.anno->key) + " \"" + p.anno->text + "\"";
}

}  // namespace

TEST(HelpLayout, EveryTextReadsAgainstTheBackground) {
    // The gradient brightens downwards: its bottom colour is the brightest
    // background any text can have (texts stay off the keys, below).
    const SDL_Color texts[] = {HELP_RED,     HELP_BLUE,    HELP_MAJOR,
                               HELP_MINOR,   HELP_CAPTION, HELP_PARAGRAPH};
    for (const SDL_Color& c : texts)
        EXPECT_GE(contrast(c, HELP_BG_BOTTOM), 4.5)
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    for (const AnnoPlace& p : help_anno_places(1280, 720, nullptr))
        EXPECT_GE(contrast(p.colour, HELP_BG_BOTTOM), 4.5) << name_of(p);
}

TEST_F(HelpTest, LabelsStayClearOfKeysEachOtherAndTheLeaders) {
    // The window's shape, the sizes of the issue, and one a little taller.
    const int sizes[][2] = {{1280, 720}, {1920, 1080}, {1235, 695}, {2560, 1440}, {1280, 800}};
    for (const auto& size : sizes) {
        const int ow = size[0], oh = size[1];
        SCOPED_TRACE(std::to_string(ow) + " x " + std::to_string(oh));
        TTF_Font* font = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/Quango-xlVR.otf",
                                      std::max(6, static_cast<int>(oh * 0.022)));
        ASSERT_NE(font, nullptr) << TTF_GetError();
        const std::vector<AnnoPlace> places = help_anno_places(ow, oh, font);
        std::vector<std::vector<SDL_Rect>> ink;
        for (const AnnoPlace& p : places) ink.push_back(ink_boxes(p, font));
        TTF_CloseFont(font);
        const SDL_Rect kb = help_keyboard_rect(ow, oh);
        const double u = kb.w / 23.0;
        std::vector<SDL_Rect> keys;
        for (const KbKey& k : KB_KEYS)
            keys.push_back(SDL_Rect{kb.x + (int)(k.x * u), kb.y + (int)(k.y * u),
                                    (int)(k.w * u), (int)(k.h * u)});
        const SDL_Rect screen{0, 0, ow, oh};
        auto has_leader = [](const AnnoPlace& p) {
            return p.from.x != p.to.x || p.from.y != p.to.y;
        };

        for (size_t i = 0; i < places.size(); ++i) {
            const AnnoPlace& a = places[i];
            if (*a.anno->text) {
                EXPECT_FALSE(ink[i].empty()) << name_of(a) << " has no text";
            }
            for (const SDL_Rect& line : ink[i]) {
                SDL_Rect clip;
                EXPECT_TRUE(SDL_IntersectRect(&line, &screen, &clip) && clip.w == line.w &&
                            clip.h == line.h)
                    << name_of(a) << " leaves the screen";
                for (const SDL_Rect& key : keys)
                    EXPECT_FALSE(SDL_HasIntersection(&line, &key)) << name_of(a) << " over a key";
            }
            for (size_t j = 0; j < places.size(); ++j) {
                const AnnoPlace& b = places[j];
                if (j > i) {
                    for (const SDL_Rect& la : ink[i])
                        for (const SDL_Rect& lb : ink[j])
                            EXPECT_FALSE(SDL_HasIntersection(&la, &lb))
                                << name_of(a) << " overlaps " << name_of(b);
                    if (has_leader(a) && has_leader(b)) {
                        EXPECT_FALSE(segments_cross(a.from, a.to, b.from, b.to))
                            << "the leaders of " << name_of(a) << " and " << name_of(b)
                            << " cross";
                    }
                }
                if (!has_leader(a)) continue;
                for (const SDL_Rect& lb : ink[j])
                    EXPECT_FALSE(segment_enters(a.from, a.to, lb))
                        << "the leader of " << name_of(a) << " runs through " << name_of(b);
            }
        }
    }
}

