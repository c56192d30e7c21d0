// The key-bindings help screen: the key table, the annotated keys, the
// cached overlay and the drawing primitives, on SDL's software renderer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstring>
#include <string>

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
    };
    for (const Case& c : cases) {
        int k = find_anno_key(c.anno);
        ASSERT_GE(k, 0) << c.anno.key;
        EXPECT_FLOAT_EQ(KB_KEYS[k].x, c.x) << c.anno.text;
        EXPECT_FLOAT_EQ(KB_KEYS[k].y, c.y) << c.anno.text;
    }
    // Every annotation names a key that exists in its range.
    const Anno* groups[] = {ANNOS_RED, ANNOS_BLUE, ANNOS_BLUE_ALT, ANNOS_MAJOR, ANNOS_MINOR};
    const int sizes[] = {4, 4, 4, 7, 9};
    for (int g = 0; g < 5; ++g)
        for (int i = 0; i < sizes[g]; ++i) EXPECT_GE(find_anno_key(groups[g][i]), 0) << groups[g][i].key;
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
    ASSERT_TRUE(cache.tex);
    EXPECT_EQ(cache.w, 640);
    EXPECT_EQ(cache.h, 360);
    SDL_Texture* first = cache.tex.get();
    render_help_screen(a.renderer, 1280, 720, cache, 1.0f);
    EXPECT_EQ(cache.tex.get(), first);
    // The logical size is given back.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(a.renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);

    render_help_screen(b.renderer, 1280, 720, cache, 1.0f);
    ASSERT_TRUE(cache.tex);
    EXPECT_EQ(cache.w, 800);
    EXPECT_EQ(cache.h, 450);
    cache.tex.reset();  // before its renderer goes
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
    cache.tex.reset();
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
