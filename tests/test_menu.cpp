// The menu's state machine, names file, layout rules and track thumbnails.
// Everything runs on SDL's software renderer over a surface: no window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets.h"
#include "audio.h"
#include "menu.h"
#include "png_rows.h"
#include "test_support.h"
#include "util.h"

namespace {

// pref_path fixes its folder on the first call, so point it at a private
// folder before any test runs.
const fs::path PREF_ROOT = use_private_data_home("brumbel_menu_pref");

// Runs a test inside an empty temporary working directory.
struct TempCwd {
    fs::path old, dir;
    TempCwd() {
        old = fs::current_path();
        static int n = 0;
        dir = fs::temp_directory_path() / ("brumbel_menu_" + std::to_string(getpid()) + "_" +
                                           std::to_string(n++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~TempCwd() {
        fs::current_path(old);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

SurfacePtr solid(int w, int h, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, r, g, b, a));
    return s;
}

void write_png(const std::string& path, int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    SurfacePtr s = solid(w, h, r, g, b, 255);
    ASSERT_EQ(IMG_SavePNG(s.get(), path.c_str()), 0) << SDL_GetError();
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

SDL_Color pixel(SDL_Surface* s, int x, int y) {
    SDL_Color c{0, 0, 0, 0};
    Uint32 v = 0;
    std::memcpy(&v, (Uint8*)s->pixels + y * s->pitch + x * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    SDL_GetRGBA(v, s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

// A software renderer on a surface, with the game's logical size.
struct Canvas {
    SurfacePtr surface;
    SDL_Renderer* renderer = nullptr;
    explicit Canvas(int w = 1280, int h = 720, int lw = 1280, int lh = 720) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
        renderer = SDL_CreateSoftwareRenderer(surface.get());
        SDL_RenderSetLogicalSize(renderer, lw, lh);
    }
    ~Canvas() {
        SDL_DestroyRenderer(renderer);
    }
    // The texture's pixels, read by drawing it unscaled at the origin.
    SDL_Color texel(SDL_Texture* t, int x, int y) {
        int w = 0, h = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
        SDL_RenderSetLogicalSize(renderer, 0, 0);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
        SDL_Rect d{0, 0, w, h};
        SDL_RenderCopy(renderer, t, nullptr, &d);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        return pixel(surface.get(), x, y);
    }
};

// The key code a US layout gives for a scan code (no keyboard is initialised here).
SDL_Keycode us_key(SDL_Scancode sc) {
    switch (sc) {
    case SDL_SCANCODE_RETURN: return SDLK_RETURN;
    case SDL_SCANCODE_ESCAPE: return SDLK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return SDLK_BACKSPACE;
    case SDL_SCANCODE_TAB: return SDLK_TAB;
    case SDL_SCANCODE_SPACE: return SDLK_SPACE;
    case SDL_SCANCODE_DELETE: return SDLK_DELETE;
    case SDL_SCANCODE_SLASH: return SDLK_SLASH;
    default: break;
    }
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'a' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    return SDL_SCANCODE_TO_KEYCODE(sc);
}

SDL_Event key(SDL_Scancode sc, SDL_Keycode sym = SDLK_UNKNOWN, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym ? sym : us_key(sc);
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event text(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    return e;
}

SDL_Event click_at(Menu& m, int x, int y) {
    m.cursor.pos_x = (float)x;
    m.cursor.pos_y = (float)y;
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    return e;
}

void press(Menu& m, SDL_Scancode sc, uint32_t now = 1000) { menu_handle_event(m, key(sc), now); }

// Waits, with a deadline, for the thumbnails the worker is still reducing,
// taking them as the menu's frames do.
void take_thumbs(Menu& m) {
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (!m.pending_thumbs.empty() && SDL_GetTicks() < deadline) {
        menu_take_thumbs(m);
        SDL_Delay(1);
    }
}

TrackThumb fake_thumb(SDL_Renderer* r, int slot, int w, int h) {
    TrackThumb t;
    t.slot = slot;
    t.w = w;
    t.h = h;
    if (r) t.tex.reset(SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_STATIC, w, h));
    return t;
}

class MenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TTF_Init(); }
    Canvas canvas;
    Menu m;
    void SetUp() override {
        m.renderer = canvas.renderer;
        m.game.lap_index = 0;
    }
    std::string& name(int i) { return m.names.fields[i].text; }
    int& caret(int i) { return m.names.fields[i].cursor; }
};

}  // namespace

TEST_F(MenuTest, ModeAndLapCycling) {
    // R from practice enters race at the current length, then cycles 3 -> 5 -> 10 -> 3.
    const int expected[] = {3, 5, 10, 3};
    for (int want : expected) {
        press(m, SDL_SCANCODE_R);
        EXPECT_EQ(m.game.mode, 1);
        EXPECT_EQ(LAP_COUNTS[m.game.lap_index], want);
    }
    press(m, SDL_SCANCODE_R);
    press(m, SDL_SCANCODE_P);
    EXPECT_EQ(m.game.mode, 0);
    press(m, SDL_SCANCODE_R);  // back to race keeps the length
    EXPECT_EQ(m.game.mode, 1);
    EXPECT_EQ(LAP_COUNTS[m.game.lap_index], 5);
}

TEST_F(MenuTest, DigitKeysSelectOnlySlotsWithThumbnails) {
    m.thumbs.push_back(fake_thumb(nullptr, 1, 100, 60));
    m.thumbs.push_back(fake_thumb(nullptr, 2, 100, 60));
    m.thumbs.push_back(fake_thumb(nullptr, 4, 100, 60));
    press(m, SDL_SCANCODE_3);
    EXPECT_EQ(m.selected_slot, 0);
    EXPECT_EQ(m.selected_index, -1);
    press(m, SDL_SCANCODE_4);
    EXPECT_EQ(m.selected_slot, 4);
    EXPECT_EQ(m.selected_index, 2);
    press(m, SDL_SCANCODE_1);
    EXPECT_EQ(m.selected_slot, 1);
    EXPECT_EQ(m.selected_index, 0);
}

TEST_F(MenuTest, ExtraTrackAppearsAndIsRemoved) {
    TempCwd cwd;
    fs::create_directories("tracks");
    touch("tracks/7_Lake.trk");
    write_png("tracks/7_Lake.png", 260, 260, 0, 200, 0);
    touch("tracks/8_Dust.trk");  // a track without a picture
    write_png("tracks/9_Hill.png", 80, 40, 0, 0, 200);  // a picture without a track
    m.slot_has_track[7] = m.slot_has_track[8] = true;
    m.thumbs.push_back(fake_thumb(canvas.renderer, 1, 100, 60));

    press(m, SDL_SCANCODE_8, 1000);
    press(m, SDL_SCANCODE_9, 1000);
    EXPECT_EQ(m.extra_slot, 0);
    EXPECT_EQ(m.selected_slot, 0);

    press(m, SDL_SCANCODE_7, 1000);
    EXPECT_EQ(m.extra_slot, 7);
    EXPECT_EQ(m.selected_slot, 7);
    EXPECT_EQ(m.selected_index, -1);
    take_thumbs(m);
    ASSERT_TRUE(m.extra.tex);
    EXPECT_EQ(m.extra.h, 130);  // the thumbnail height at UI scale 1
    menu_advance(m, 1175);
    EXPECT_FLOAT_EQ(m.appear, 0.5f);
    EXPECT_FLOAT_EQ(m.extra_alpha, 0.5f);
    menu_advance(m, 1400);
    EXPECT_FLOAT_EQ(m.appear, 1.0f);

    // The extra track's rectangle comes after the slot 1 thumbnail.
    std::vector<SDL_Rect> rects;
    SDL_Rect extra_rect;
    animated_track_rects(m.thumbs, &m.extra, m.appear, m.slide, nullptr, 0,
                         content_rect(m.lw, m.lh), rects, &extra_rect, nullptr);
    EXPECT_EQ(extra_rect.x, rects[0].x + rects[0].w + 16);

    press(m, SDL_SCANCODE_1, 2000);
    EXPECT_EQ(m.selected_slot, 1);
    EXPECT_EQ(m.extra_slot, 0);
    menu_advance(m, 2175);
    EXPECT_FLOAT_EQ(m.appear, 1.5f);  // removing
    EXPECT_TRUE(m.extra.tex);
    // Halfway back: the slot 1 thumbnail is midway between the two layouts
    // and the extra track is no longer drawn.
    std::vector<SDL_Rect> plain, mid;
    track_row_layout(m.thumbs, content_rect(m.lw, m.lh), plain);
    bool involved = false;
    animated_track_rects(m.thumbs, &m.extra, m.appear, 0, nullptr, 0, content_rect(m.lw, m.lh),
                         mid, &extra_rect, &involved);
    EXPECT_EQ(mid[0].x, (int)((plain[0].x + rects[0].x) / 2.0f + 0.5f));
    EXPECT_EQ(extra_rect.w, 0);
    EXPECT_TRUE(involved);
    menu_advance(m, 2350);
    EXPECT_FALSE(m.extra.tex);
    EXPECT_FLOAT_EQ(m.appear, 0.0f);
}

TEST_F(MenuTest, ExtraTrackSwapSlidesFromSavedRectangles) {
    TempCwd cwd;
    fs::create_directories("tracks");
    touch("tracks/6_A.trk");
    write_png("tracks/6_A.png", 100, 130, 1, 2, 3);
    touch("tracks/7_B.trk");
    write_png("tracks/7_B.png", 300, 130, 1, 2, 3);
    m.slot_has_track[6] = m.slot_has_track[7] = true;
    m.thumbs.push_back(fake_thumb(canvas.renderer, 1, 100, 130));

    press(m, SDL_SCANCODE_6, 1000);
    take_thumbs(m);
    menu_advance(m, 2000);
    const SDL_Rect c = content_rect(m.lw, m.lh);
    std::vector<SDL_Rect> before;
    animated_track_rects(m.thumbs, &m.extra, m.appear, m.slide, nullptr, 0, c, before, nullptr,
                         nullptr);

    press(m, SDL_SCANCODE_7, 3000);
    EXPECT_EQ(m.selected_slot, 7);
    ASSERT_TRUE(m.swap_on);
    ASSERT_EQ(m.saved_count, 1);
    EXPECT_EQ(m.saved_rects[0].x, before[0].x);
    menu_advance(m, 3001);
    std::vector<SDL_Rect> now_rects;
    animated_track_rects(m.thumbs, &m.extra, m.appear, m.slide, m.saved_rects, m.saved_count, c,
                         now_rects, nullptr, nullptr);
    EXPECT_EQ(now_rects[0].x, before[0].x);  // slide starts where the row was
    menu_advance(m, 3350);
    EXPECT_FALSE(m.swap_on);
    now_rects.clear();
    animated_track_rects(m.thumbs, &m.extra, m.appear, m.slide, nullptr, 0, c, now_rects, nullptr,
                         nullptr);
    EXPECT_EQ(now_rects[0].x, before[0].x - 100);  // the wider extra pushes the row left
}

TEST_F(MenuTest, NameEditingIsUtf8Aware) {
    menu_set_names(m, "Zo\xC3\xAB", "Osprey");  // "Zoë"
    press(m, SDL_SCANCODE_F1);
    EXPECT_EQ(m.names.focus, 0);
    EXPECT_EQ(caret(0), 4);
    menu_handle_event(m, key(SDL_SCANCODE_LEFT), 1000);
    EXPECT_EQ(caret(0), 2);  // stepped over both bytes of ë
    menu_handle_event(m, key(SDL_SCANCODE_DELETE), 1000);
    EXPECT_EQ(name(0), "Zo");
    menu_handle_event(m, text("\xE2\x82\xAC"), 1000);  // "€", three bytes
    EXPECT_EQ(name(0), "Zo\xE2\x82\xAC");
    EXPECT_EQ(caret(0), 5);
    menu_handle_event(m, key(SDL_SCANCODE_BACKSPACE), 1000);
    EXPECT_EQ(name(0), "Zo");
    menu_handle_event(m, key(SDL_SCANCODE_HOME), 1000);
    menu_handle_event(m, text("\xC3\x89"), 1000);  // "É" at the front
    EXPECT_EQ(name(0), "\xC3\x89Zo");
    menu_handle_event(m, key(SDL_SCANCODE_RIGHT), 1000);
    EXPECT_EQ(caret(0), 3);
    menu_handle_event(m, key(SDL_SCANCODE_END), 1000);
    menu_handle_event(m, key(SDL_SCANCODE_RIGHT), 1000);
    EXPECT_EQ(caret(0), 4);  // never past the end
    menu_handle_event(m, key(SDL_SCANCODE_K, SDLK_k, KMOD_LCTRL), 1000);
    EXPECT_EQ(name(0), "");
    EXPECT_EQ(caret(0), 0);
    menu_handle_event(m, text("ab"), 1000);
    menu_handle_event(m, key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_RCTRL), 1000);
    EXPECT_EQ(name(0), "");
    EXPECT_EQ(name(1), "Osprey");  // the other field is untouched
}

TEST_F(MenuTest, NamesHoldAtMostFifteenCharacters) {
    menu_set_names(m, "", "");
    press(m, SDL_SCANCODE_F2);
    for (int i = 0; i < 14; ++i) menu_handle_event(m, text("\xC3\xA9"), 1000);  // é
    menu_handle_event(m, text("x"), 1000);
    EXPECT_EQ(utf8_length(name(1)), 15);
    menu_handle_event(m, text("y"), 1000);  // the 16th is dropped
    EXPECT_EQ(name(1).back(), 'x');
    EXPECT_EQ(utf8_length(name(1)), 15);
    menu_handle_event(m, key(SDL_SCANCODE_HOME), 1000);
    menu_handle_event(m, key(SDL_SCANCODE_DELETE), 1000);
    EXPECT_EQ(utf8_length(name(1)), 14);
    menu_handle_event(m, text("yz"), 1000);  // only one character fits
    EXPECT_EQ(utf8_length(name(1)), 15);
    EXPECT_EQ(name(1).substr(0, 1), "y");
}

TEST_F(MenuTest, CharactersTheRecordsFileCannotHoldAreRejected) {
    menu_set_names(m, "Al", "");
    press(m, SDL_SCANCODE_F1);
    const char* rejected[] = {"]", "\t", "\n", "\r", "\x7F", "\xC2\x85"};
    for (const char* t : rejected) menu_handle_event(m, text(t), 1000);
    EXPECT_EQ(name(0), "Al");
    menu_handle_event(m, text("[x]"), 1000);  // the rest of the text still goes in
    EXPECT_EQ(name(0), "Al[x");
    menu_handle_event(m, key(SDL_SCANCODE_RETURN), 1000);
    menu_handle_event(m, text("q"), 1000);  // no field focused: ignored
    EXPECT_EQ(name(0), "Al[x");
}

TEST_F(MenuTest, EscapeFirstUnfocusesThenLeaves) {
    menu_set_names(m, "A", "B");
    press(m, SDL_SCANCODE_F2);
    press(m, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(m.names.focus, -1);
    EXPECT_FALSE(m.leave);
    // With a field focused, menu keys are text, not commands.
    press(m, SDL_SCANCODE_F1);
    press(m, SDL_SCANCODE_R);
    EXPECT_EQ(m.game.mode, 0);
    press(m, SDL_SCANCODE_KP_ENTER);
    press(m, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(m.leave);
    EXPECT_FALSE(m.started);
}

TEST_F(MenuTest, StartSequenceTimingAndSounds) {
    Audio audio;
    audio.rate = 22050;
    audio.music_on = true;
    m.audio = &audio;
    m.thumbs.push_back(fake_thumb(nullptr, 2, 100, 60));

    press(m, SDL_SCANCODE_RETURN, 500);  // no track selected
    EXPECT_EQ(m.start_ticks, 0u);
    EXPECT_EQ(audio.sfx_serial[0].load(), 0u);

    press(m, SDL_SCANCODE_2, 900);
    press(m, SDL_SCANCODE_SPACE, 1000);
    EXPECT_EQ(m.start_ticks, 1000u);
    EXPECT_EQ(m.button.pressed_ticks, 1000u);
    EXPECT_EQ(audio.sfx_serial[0].load(), 1u);
    EXPECT_FLOAT_EQ(audio.sfx_volume[0], 1.0f);
    EXPECT_FALSE(audio.music_on);
    EXPECT_FLOAT_EQ(audio.music_slew, 4.6f / (3.0f * 22050));
    press(m, SDL_SCANCODE_RETURN, 1100);  // a second trigger changes nothing
    EXPECT_EQ(m.start_ticks, 1000u);
    EXPECT_EQ(audio.sfx_serial[0].load(), 1u);

    menu_advance(m, 1449);
    EXPECT_EQ(audio.sfx_serial[1].load(), 0u);
    menu_advance(m, 1450);
    menu_advance(m, 1500);
    EXPECT_EQ(audio.sfx_serial[1].load(), 1u);  // once
    EXPECT_FLOAT_EQ(audio.sfx_volume[1], 0.8f);
    EXPECT_FLOAT_EQ(menu_advance(m, 2450).fade, 0.0f);
    EXPECT_FLOAT_EQ(menu_advance(m, 2700).fade, 0.5f);
    menu_advance(m, 2949);
    EXPECT_FALSE(m.started);
    MenuFrame last = menu_advance(m, 2950);
    EXPECT_TRUE(m.started);
    EXPECT_TRUE(m.leave);
    EXPECT_FLOAT_EQ(last.fade, 1.0f);
    EXPECT_EQ(m.selected_slot, 2);

    // The help screen cannot open once the sequence runs.
    press(m, SDL_SCANCODE_SLASH, 2000);
    EXPECT_EQ(m.overlay, 0);
}

TEST_F(MenuTest, StartWithNoTrackChosenSaysWhatIsMissing) {
    m.lw = 1280, m.lh = 720, m.ow = 1280, m.oh = 720, m.scale = 1.0;
    menu_make_texts(m);
    ASSERT_TRUE(m.mode_font) << "menu fonts missing under art/fonts";
    m.thumbs.push_back(fake_thumb(nullptr, 2, 100, 60));
    for (SDL_Scancode sc : {SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}) {
        m.pad_note = MenuLabel{};
        press(m, sc, 5000);
        EXPECT_EQ(m.start_ticks, 0u);  // nothing starts
        EXPECT_TRUE(m.pad_note.tex) << sc;
        EXPECT_EQ(m.pad_note_until, 6500u);  // shown for 1.5 s
    }
    // The same label as the text itself makes.
    const MenuLabel want = make_label(canvas.renderer, m.mode_font.get(),
                                      "choose a track first: 1-5 or click a picture", 1.0);
    EXPECT_EQ(m.pad_note.w, want.w);
    EXPECT_EQ(m.pad_note.h, want.h);

    // With a track chosen the key starts the race and says nothing.
    m.pad_note = MenuLabel{};
    m.pad_note_until = 0;
    press(m, SDL_SCANCODE_2, 7000);
    press(m, SDL_SCANCODE_SPACE, 7100);
    EXPECT_EQ(m.start_ticks, 7100u);
    EXPECT_FALSE(m.pad_note.tex);
}

TEST_F(MenuTest, EscapeOrCloseAbandonTheStartSequence) {
    for (bool close : {false, true}) {
        Menu k;
        k.thumbs.push_back(fake_thumb(nullptr, 1, 100, 60));
        press(k, SDL_SCANCODE_1);
        press(k, SDL_SCANCODE_RETURN, 1000);
        menu_advance(k, 1500);
        SDL_Event e = key(SDL_SCANCODE_ESCAPE);
        if (close) e.type = SDL_QUIT;
        menu_handle_event(k, e, 1600);
        EXPECT_TRUE(k.leave);
        EXPECT_FALSE(k.started);
    }
}

TEST_F(MenuTest, HelpOverlayCrossFades) {
    bool fullscreen = false;
    m.fullscreen = &fullscreen;
    menu_handle_event(m, key(SDL_SCANCODE_UNKNOWN, '?'), 1000);
    EXPECT_EQ(m.overlay, 1);
    MenuFrame f = menu_advance(m, 1080);  // u = 0.25: the menu darkens
    EXPECT_FALSE(f.draw_help);
    EXPECT_FLOAT_EQ(f.fade, 0.5f);
    press(m, SDL_SCANCODE_SPACE, 1100);  // input during the fade is ignored
    EXPECT_EQ(m.overlay, 1);
    f = menu_advance(m, 1240);  // u = 0.75: help fading in
    EXPECT_TRUE(f.draw_help);
    EXPECT_FLOAT_EQ(f.help_opacity, 0.5f);
    f = menu_advance(m, 1320);
    EXPECT_EQ(m.overlay, 2);
    EXPECT_FLOAT_EQ(f.help_opacity, 1.0f);

    press(m, SDL_SCANCODE_F11, 1400);
    EXPECT_TRUE(fullscreen);
    press(m, SDL_SCANCODE_LALT, 1400);
    press(m, SDL_SCANCODE_TAB, 1400);
    press(m, SDL_SCANCODE_RALT, 1400);
    EXPECT_EQ(m.overlay, 2);
    press(m, SDL_SCANCODE_ESCAPE, 2000);  // closes help, does not leave
    EXPECT_EQ(m.overlay, 3);
    EXPECT_FALSE(m.leave);
    f = menu_advance(m, 2080);
    EXPECT_TRUE(f.draw_help);
    EXPECT_FLOAT_EQ(f.help_opacity, 0.5f);
    f = menu_advance(m, 2240);
    EXPECT_FALSE(f.draw_help);
    EXPECT_FLOAT_EQ(f.fade, 0.5f);
    f = menu_advance(m, 2320);
    EXPECT_EQ(m.overlay, 0);
    EXPECT_FLOAT_EQ(f.fade, 0.0f);

    // A mouse press also closes it; the slash scan code opens it.
    m.overlay = 2;
    menu_handle_event(m, click_at(m, 10, 10), 3000);
    EXPECT_EQ(m.overlay, 3);
    m.overlay = 0;
    press(m, SDL_SCANCODE_SLASH, 4000);
    EXPECT_EQ(m.overlay, 1);
}

TEST_F(MenuTest, FadeIntoTheHelpWaitsFaintlyForItsScreenAWhile) {
    menu_handle_event(m, key(SDL_SCANCODE_UNKNOWN, '?'), 1000);
    MenuFrame f = menu_advance(m, 1100);  // before the middle: nothing to hold
    EXPECT_FALSE(menu_hold_for_help(m, 1100, f));
    uint32_t now = 1200;
    for (int frame = 0; frame < HELP_HOLD_FRAMES; ++frame, now += 17) {
        f = menu_advance(m, now);
        ASSERT_TRUE(f.draw_help);
        ASSERT_TRUE(menu_hold_for_help(m, now, f)) << frame;
        EXPECT_FALSE(f.draw_help);
        EXPECT_EQ(f.fade, 1.0f);  // the menu faded out
        EXPECT_EQ(m.overlay, 1);
    }
    // Then the help comes in as it is.
    f = menu_advance(m, now);
    EXPECT_FALSE(menu_hold_for_help(m, now, f));
    EXPECT_TRUE(f.draw_help);
    f = menu_advance(m, now + 200);
    EXPECT_EQ(m.overlay, 2);
    // Opened again, it waits again.
    press(m, SDL_SCANCODE_ESCAPE, now + 300);
    menu_advance(m, now + 700);
    ASSERT_EQ(m.overlay, 0);
    press(m, SDL_SCANCODE_SLASH, now + 800);
    f = menu_advance(m, now + 1000);
    EXPECT_TRUE(menu_hold_for_help(m, now + 1000, f));
}

TEST_F(MenuTest, MouseMotionIsScaledAndClamped) {
    m.mouse_fx = 2;
    m.mouse_fy = 3;
    m.cursor.pos_x = 100;
    m.cursor.pos_y = 100;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 10;
    e.motion.yrel = -50;
    menu_handle_event(m, e, 1234);
    EXPECT_FLOAT_EQ(m.cursor.pos_x, 120);
    EXPECT_FLOAT_EQ(m.cursor.pos_y, 0);
    EXPECT_TRUE(m.cursor.moved);
    EXPECT_EQ(m.cursor.moved_ticks, 1234u);
}

TEST_F(MenuTest, ClicksHitFieldsModesLapsThumbnailsAndHelp) {
    // Label sizes as a font would give them.
    m.game.practice.w = 90, m.game.practice.h = 22;
    m.game.race.w = 60, m.game.race.h = 22;
    m.game.arrow.w = 14, m.game.arrow.h = 22;
    m.game.laps_label.w = 70, m.game.laps_label.h = 22;
    for (MenuLabel& l : m.game.lap_labels) l.w = 12, l.h = 22;
    m.names.red_label.w = 40, m.names.red_label.h = 22;
    m.names.blue_label.w = 50, m.names.blue_label.h = 22;
    m.question.w = 10, m.question.h = 20;
    m.thumbs.push_back(fake_thumb(canvas.renderer, 3, 100, 130));
    m.thumbs.push_back(fake_thumb(canvas.renderer, 5, 100, 130));
    const SDL_Rect c = content_rect(m.lw, m.lh);

    ModeColumn col = mode_column(m.game, c);
    menu_handle_event(m, click_at(m, col.race_row.x + 1, col.race_y), 1000);
    EXPECT_EQ(m.game.mode, 1);
    SDL_Rect nums[3];
    laps_row(m.game, c, nums);
    // Lap numbers are grown by a quarter of the 22-unit caption height (5).
    menu_handle_event(m, click_at(m, nums[2].x + nums[2].w + 4, nums[2].y), 1000);
    EXPECT_EQ(m.game.lap_index, 2);
    menu_handle_event(m, click_at(m, col.practice_row.x + col.practice_row.w - 1, col.practice_y), 1000);
    EXPECT_EQ(m.game.mode, 0);

    NameRow blue = name_row(m.names.blue_label, 1, c);
    menu_handle_event(m, click_at(m, c.x + c.w - 1, blue.line_y), 1000);
    EXPECT_EQ(m.names.focus, 1);
    menu_handle_event(m, click_at(m, blue.label.x - 1, blue.line_y), 1000);
    EXPECT_EQ(m.names.focus, -1);

    std::vector<SDL_Rect> rects;
    track_row_layout(m.thumbs, c, rects);
    menu_handle_event(m, click_at(m, rects[1].x, rects[1].y), 1000);
    EXPECT_EQ(m.selected_slot, 5);
    EXPECT_EQ(m.selected_index, 1);

    // The start button takes clicks once a track is selected.
    m.button.tex.reset(SDL_CreateTexture(canvas.renderer, SDL_PIXELFORMAT_RGBA8888,
                                         SDL_TEXTUREACCESS_STATIC, 40, 10));
    m.button.aspect = 4;
    SDL_Rect start = start_button_rect(m.button, c);
    menu_handle_event(m, click_at(m, start.x + start.w - 1, start.y), 1500);
    EXPECT_EQ(m.start_ticks, 1500u);

    // Once the start sequence runs, the help button no longer opens help.
    SDL_Rect help = help_button_rect(m.question, c);
    menu_handle_event(m, click_at(m, help.x + help.w / 2, help.y + help.h / 2), 1600);
    EXPECT_EQ(m.overlay, 0);
    m.start_ticks = 0;
    menu_handle_event(m, click_at(m, help.x + help.w / 2, help.y + help.h / 2), 1700);
    EXPECT_EQ(m.overlay, 1);
}

TEST(MenuNames, FileIsReadTrimmedAndWritten) {
    const std::string path = pref_path("last_player_names.txt");
    auto read = [] {
        std::string r, b;
        read_player_names(r, b);
        return r + "|" + b;
    };
    std::remove(path.c_str());
    EXPECT_EQ(read(), "Kestrel|Osprey");
    struct Case {
        const char* file;
        const char* want;
    } cases[] = {
        {" \tAda Lovelace \t\r\n  Bo\r\n", "Ada Lovelace|Bo"},
        {"Ada\n\n", "Kestrel|Osprey"},         // blank second line
        {"Ada\n", "Kestrel|Osprey"},           // missing second line
        {"\nBo\n", "Kestrel|Osprey"},          // blank first line
        {"Ada\nBo", "Ada|Bo"},                 // no final line feed
        {"A]a\nBo\n", "Kestrel|Osprey"},       // a name the records file cannot hold
        {"Ada\nB\x7Fo\n", "Kestrel|Osprey"},
        {"\xC3\xA9" "bcdefghijklmnopq\nBo\n", "\xC3\xA9" "bcdefghijklmno|Bo"},  // cut to 15
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << c.file;
        EXPECT_EQ(read(), c.want) << c.file;
    }
    ASSERT_TRUE(write_player_names("Zo\xC3\xAB", ""));
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "Zo\xC3\xAB\n\n");
    EXPECT_EQ(read(), "Kestrel|Osprey");  // an emptied name brings back both defaults
}

// C, or a click on "blue:", cycles who drives blue: human, then the
// computer at each level. The computer has no name to type, so the blue
// field cannot be focused meanwhile; the typed name stays for later.
TEST_F(MenuTest, BlueDriverCyclesByKeyAndLabel) {
    m.names.blue_label.w = 50, m.names.blue_label.h = 22;
    name(1) = "Bo";
    const char* const want[] = {"computer easy", "computer medium", "computer hard", "human"};
    for (const char* w : want) {
        press(m, SDL_SCANCODE_C);
        EXPECT_EQ(blue_driver_text(m.blue), w);
    }
    menu_focus_field(m, 1, 1000);
    press(m, SDL_SCANCODE_C);  // a focused name field takes the keys: C types there
    EXPECT_FALSE(m.blue.computer);
    press(m, SDL_SCANCODE_RETURN);

    const SDL_Rect c = content_rect(m.lw, m.lh);
    const NameRow blue = name_row(m.names.blue_label, 1, c);
    menu_focus_field(m, 1, 1000);
    menu_handle_event(m, click_at(m, blue.label.x + 2, blue.line_y), 1000);
    EXPECT_EQ(blue_driver_text(m.blue), "computer easy");
    EXPECT_EQ(m.names.focus, -1);  // leaves the field it was typing in
    menu_handle_event(m, click_at(m, c.x + c.w - 1, blue.line_y), 1000);
    press(m, SDL_SCANCODE_F2);
    EXPECT_EQ(m.names.focus, -1);
    EXPECT_EQ(name(1), "Bo");
    menu_handle_event(m, click_at(m, blue.label.x + 2, blue.line_y), 1000);
    EXPECT_EQ(blue_driver_text(m.blue), "computer medium");
}

TEST(MenuBlueDriver, KeptInAFileOfItsOwn) {
    const std::string path = pref_path("blue_driver.txt");
    std::remove(path.c_str());
    EXPECT_FALSE(read_blue_driver().computer);  // no file: a human
    for (BlueDriver d : {BlueDriver{true, AiLevel::hard}, BlueDriver{true, AiLevel::easy},
                         BlueDriver{}}) {
        ASSERT_TRUE(write_blue_driver(d));
        const BlueDriver back = read_blue_driver();
        EXPECT_EQ(blue_driver_text(back), blue_driver_text(d));
    }
    for (const char* bad : {"computer\n", "computer expert\n", "", "HUMAN\n"}) {
        std::ofstream(path, std::ios::binary) << bad;
        EXPECT_FALSE(read_blue_driver().computer) << bad;
    }
    std::ofstream(path, std::ios::binary) << "computer medium \r\n";
    EXPECT_EQ(blue_driver_text(read_blue_driver()), "computer medium");
    // The names file keeps its two lines.
    ASSERT_TRUE(write_player_names("Ada", "Bo"));
    std::ifstream in(pref_path("last_player_names.txt"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "Ada\nBo\n");
}

TEST(MenuLayout, ContentRectangleIsCentred16By9) {
    struct Case {
        int lw, lh;
        SDL_Rect want;
    } cases[] = {
        {1280, 720, {0, 0, 1280, 720}},
        {1600, 720, {160, 0, 1280, 720}},   // wider: bands left and right
        {1280, 1024, {0, 152, 1280, 720}},  // narrower: bands above and below
        {1000, 700, {0, 69, 1000, 562}},
    };
    for (const Case& c : cases) {
        SDL_Rect r = content_rect(c.lw, c.lh);
        EXPECT_TRUE(SDL_RectEquals(&r, &c.want)) << c.lw << "x" << c.lh << " -> " << r.x << ","
                                                 << r.y << "," << r.w << "," << r.h;
    }
}

TEST(MenuLayout, TrackRowIsCentredWithGaps) {
    std::vector<TrackThumb> thumbs;
    thumbs.push_back(fake_thumb(nullptr, 1, 100, 60));
    thumbs.push_back(fake_thumb(nullptr, 2, 60, 81));
    TrackThumb extra = fake_thumb(nullptr, 7, 40, 40);
    std::vector<SDL_Rect> r;
    const SDL_Rect c{160, 0, 1280, 720};
    track_row_layout(thumbs, c, r, &extra);
    ASSERT_EQ(r.size(), 3u);
    const int line = (int)(720 * 0.77f);
    const int total = 100 + 60 + 40 + 32;
    EXPECT_EQ(r[0].x, 160 + (1280 - total) / 2);
    EXPECT_EQ(r[1].x, r[0].x + 100 + 16);
    EXPECT_EQ(r[2].x, r[1].x + 60 + 16);
    EXPECT_EQ(r[0].y, line - 30);
    EXPECT_EQ(r[1].y, line - 40);
    EXPECT_EQ(r[1].h, 81);
}

TEST(MenuLayout, LapsRowSpacingFollowsCaptionHeight) {
    for (int cap_h : {17, 18, 30}) {
        GameMode gm;
        gm.arrow.w = 10, gm.arrow.h = 10;
        gm.practice.w = 80, gm.practice.h = 10;
        gm.race.w = 50, gm.race.h = 10;
        gm.laps_label.w = 60, gm.laps_label.h = cap_h;
        for (MenuLabel& l : gm.lap_labels) l.w = 10, l.h = cap_h;
        const SDL_Rect c{0, 0, 1280, 720};
        SDL_Rect nums[3];
        SDL_Rect cap = laps_row(gm, c, nums);
        const int s = cap_h < 18 ? 8 : cap_h / 2;
        const int words_left = (int)(1280 * 0.26f) - (80 + 14) / 2 + 14;
        EXPECT_EQ(cap.x, words_left + 50 + (cap_h < 18 ? 16 : 2 * (cap_h / 2))) << cap_h;
        EXPECT_EQ(nums[0].x, cap.x + 60 + s) << cap_h;
        EXPECT_EQ(nums[1].x, nums[0].x + 10 + s) << cap_h;
        EXPECT_EQ(nums[2].x, nums[1].x + 10 + s) << cap_h;
        EXPECT_EQ(cap.y + cap.h / 2, (int)(720 * 0.53f)) << cap_h;
    }
}

TEST(MenuLayout, CaretBlinksEveryHalfSecondStartingOn) {
    struct Case {
        uint32_t dt;
        bool on;
    } cases[] = {{0, true}, {499, true}, {500, false}, {999, false}, {1000, true}};
    for (const Case& c : cases) EXPECT_EQ(caret_visible(7000 + c.dt, 7000), c.on) << c.dt;
}

// Counts pixels of one colour in the frame.
static int count_color(SDL_Surface* s, Uint8 r, Uint8 g, Uint8 b) {
    int n = 0;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            SDL_Color c = pixel(s, x, y);
            n += c.r == r && c.g == g && c.b == b;
        }
    return n;
}

TEST_F(MenuTest, FrameDrawsCaretAndNameInPhysicalPixels) {
    // A 2x window: the name text and caret are drawn in physical pixels.
    Canvas big(1280, 720, 640, 360);
    Menu k;
    k.renderer = big.renderer;
    k.lw = 640, k.lh = 360;
    k.names.focus = 0;
    k.names.fields[0].tex_h = 30;
    k.names.fields[0].cursor_x = 0;
    k.sparkle.start_ticks = 0;
    auto frame = [&](uint32_t now) { render_menu(k, now, 0); };
    k.names.caret_ticks = 5000;
    frame(5000);
    const int on = count_color(big.surface.get(), 190, 90, 255);
    frame(5500);
    const int off = count_color(big.surface.get(), 190, 90, 255);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(on, 3 * 30);  // 30 high, so 30 / 8 wide
    // Anchor: x = 0.72 of the content width in physical pixels.
    SDL_Surface* s = big.surface.get();
    frame(6000);
    const int px = (int)std::lround((int)(640 * 0.72f) * 2.0);
    const int py = (int)std::lround((int)(360 * 0.48f) * 2.0);
    SDL_Color at = pixel(s, px, py);
    EXPECT_EQ(at.r, 190);
    EXPECT_EQ(at.b, 255);
    SDL_Color left = pixel(s, px - 1, py);
    EXPECT_NE(left.r, 190);
}

TEST_F(MenuTest, TitleSpinsInWholeAtLargeScreens) {
    // The title spinning in at 2560 x 1440, where one pair of SDL's textured
    // triangles this large read far outside the picture and crashed within
    // the first few frames.
    Canvas big(2560, 1440, 1280, 720);
    Menu k;
    k.renderer = big.renderer;
    SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 1100, 300, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 200, 0, 0, 255));
    k.header.reset(SDL_CreateTextureFromSurface(big.renderer, pic.get()));
    k.header_w = 1100, k.header_h = 300;
    k.header_pixels = pic.get();
    k.sparkle.start_ticks = 1;
    for (uint32_t age = 0; age < 1000; age += 40) {
        render_menu(k, 1 + age, 0);
        EXPECT_GT(count_color(big.surface.get(), 200, 0, 0), 100000) << age;
    }
}

// The settled title, scaled once and blended straight into a window's
// pixels, looks as SDL's scaled, blended copy of it does, at a whole and a
// fractional output scale: see-through, half and opaque parts, edges in
// the same places.
TEST_F(MenuTest, SettledTitleInAWindowLooksAsSdlDrawsIt) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 1100, 300, 32, SDL_PIXELFORMAT_ARGB8888));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 1100; ++x) {
            const Uint8 a = x < 300 ? 0 : x < 600 ? static_cast<Uint8>(y * 255 / 299) : 255;
            static_cast<Uint32*>(pic->pixels)[y * 1100 + x] =
                SDL_MapRGBA(pic->format, static_cast<Uint8>(x * 7), static_cast<Uint8>(y * 3),
                            static_cast<Uint8>((x / 50) % 2 * 255), a);
        }
    for (const SDL_Point size : {SDL_Point{2560, 1440}, SDL_Point{1920, 1080}}) {
        SDL_Window* window = SDL_CreateWindow("title", 0, 0, size.x, size.y, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_Renderer* straight = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        SurfacePtr ref_surface(SDL_CreateRGBSurfaceWithFormat(0, size.x, size.y, 32,
                                                              SDL_GetWindowPixelFormat(window)));
        SDL_Renderer* ref = SDL_CreateSoftwareRenderer(ref_surface.get());
        ASSERT_TRUE(straight && ref) << SDL_GetError();
        std::vector<Uint32> shown[2];
        for (int i = 0; i < 2; ++i) {
            SDL_Renderer* r = i == 0 ? straight : ref;
            SDL_RenderSetLogicalSize(r, 1280, 720);
            Menu k;
            k.renderer = r;
            k.header.reset(SDL_CreateTextureFromSurface(r, pic.get()));
            k.header_w = 1100, k.header_h = 300;
            k.header_pixels = pic.get();
            k.sparkle.start_ticks = 1;
            render_menu(k, 1 + 1500, 0);
            if (i == 0) {
                EXPECT_NE(k.header_shown, nullptr) << "drawn SDL's way";
            }
            shown[i].resize(static_cast<size_t>(size.x) * size.y);
            SDL_RenderSetLogicalSize(r, 0, 0);
            SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB888, shown[i].data(), size.x * 4);
        }
        size_t differ = 0, title = 0;
        double squares = 0;
        for (size_t p = 0; p < shown[0].size(); ++p) {
            int gap = 0;
            for (int shift : {0, 8, 16}) {
                const int d = static_cast<int>((shown[0][p] >> shift) & 0xFF) -
                              static_cast<int>((shown[1][p] >> shift) & 0xFF);
                gap = std::max(gap, std::abs(d));
                squares += d * d;
            }
            differ += gap > 2;
            title += (shown[1][p] & 0xFF) == 0xFF;  // the picture's blue stripes
        }
        EXPECT_GT(title, 50000u) << "no title drawn at " << size.x;
        EXPECT_LT(differ, title / 200) << "pixels off by more than 2 levels at " << size.x;
        EXPECT_LT(std::sqrt(squares / (3.0 * shown[0].size())) / 255, 0.01) << "RMSE at " << size.x;
        SDL_DestroyRenderer(ref);
        SDL_DestroyRenderer(straight);
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(MenuTest, FadeAndGradientCoverTheWholeWindow) {
    Canvas wide(1600, 720, 1600, 720);  // content rectangle leaves side bands
    Menu k;
    k.renderer = wide.renderer;
    k.lw = 1600;
    auto frame = [&](float fade) { render_menu(k, 100, fade); };
    frame(0);
    SDL_Color top = pixel(wide.surface.get(), 5, 0), bottom = pixel(wide.surface.get(), 5, 719);
    EXPECT_NEAR(top.b, 32, 2);
    EXPECT_NEAR(bottom.b, 96, 2);
    EXPECT_NEAR(bottom.g, 44, 2);
    frame(1);
    SDL_Color band = pixel(wide.surface.get(), 5, 719);
    EXPECT_EQ(band.r + band.g + band.b, 0);
}

// ---- Track thumbnails ----

TEST(MenuThumbs, DiscoveryFollowsTheSlotNamingRule) {
    TempCwd cwd;
    fs::create_directories("tracks/5_dir.trk");
    fs::create_directories("tracks/6_z.png");  // a folder is no picture, as in the race
    const char* tracks[] = {"3_forest.trk", "0_x.trk", "a_x.trk", "3x.trk", "5_y.TRK", "6_z.trk", "8_.trk"};
    const char* pngs[] = {"3_forest.png", "0_x.png", "a_x.png", "3x.png", "5_y.png", "8_.png", "5_dir.png"};
    for (const char* t : tracks) touch(std::string("tracks/") + t);
    for (const char* p : pngs) touch(std::string("tracks/") + p);
    std::array<std::string, 10> got = discover_track_pngs();
    for (int slot = 0; slot < 10; ++slot) {
        std::string want = slot == 3 ? "tracks/3_forest.png" : slot == 8 ? "tracks/8_.png" : "";
        EXPECT_EQ(got[slot], want) << slot;
    }
}

TEST(MenuThumbs, NoTracksFolderGivesNoPictures) {
    TempCwd cwd;
    for (const std::string& s : discover_track_pngs()) EXPECT_TRUE(s.empty());
}

class ThumbTest : public ::testing::Test {
protected:
    TempCwd cwd;
    Canvas canvas{512, 512, 0, 0};
    TexturePtr tex;
    int w = 0, h = 0;
    bool load(const char* path, int height, double scale = 1.0) {
        return load_track_thumb(canvas.renderer, path, height, scale, tex, w, h);
    }
    int cached_height(const char* name) {
        SurfacePtr s(IMG_Load((std::string(".cache/thumbs/") + name).c_str()));
        return s ? s->h : -1;
    }
    void set_mtime(const char* path, int seconds_from_now) {
        fs::last_write_time(path, fs::file_time_type::clock::now() +
                                      std::chrono::seconds(seconds_from_now));
    }
};

TEST_F(ThumbTest, SizesAreReducedNeverEnlarged) {
    fs::create_directories("tracks");
    write_png("tracks/1_big.png", 400, 200, 200, 10, 10);
    write_png("tracks/2_exact.png", 60, 30, 10, 200, 10);
    write_png("tracks/3_small.png", 20, 10, 10, 10, 200);
    ASSERT_TRUE(load("tracks/1_big.png", 30, 2.0));
    EXPECT_EQ(w, 30);  // 60 x 30 pixels at UI scale 2
    EXPECT_EQ(h, 15);
    ASSERT_TRUE(load("tracks/2_exact.png", 30));
    EXPECT_EQ(w, 60);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(cached_height("2_exact.png"), 30);  // unchanged pictures are still cached
    ASSERT_TRUE(load("tracks/3_small.png", 30));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_FALSE(load("tracks/missing.png", 30));
    EXPECT_FALSE(tex);
    EXPECT_EQ(w, 0);
}

TEST_F(ThumbTest, CacheIsUsedUntilThePictureIsNewerOrTheHeightChanges) {
    fs::create_directories("tracks");
    write_png("tracks/4_lake.png", 80, 40, 200, 0, 0);
    ASSERT_TRUE(load("tracks/4_lake.png", 20));
    EXPECT_EQ(cached_height("4_lake.png"), 20);
    // Replace the cache file by a green one of the same height: a cache hit shows green.
    write_png(".cache/thumbs/4_lake.png", 40, 20, 0, 200, 0);
    set_mtime("tracks/4_lake.png", -100);
    ASSERT_TRUE(load("tracks/4_lake.png", 20));
    EXPECT_EQ(canvas.texel(tex.get(), 5, 5).g, 200);
    // A newer picture forces a rebuild from the (red) picture.
    set_mtime("tracks/4_lake.png", 100);
    ASSERT_TRUE(load("tracks/4_lake.png", 20));
    EXPECT_EQ(canvas.texel(tex.get(), 5, 5).r, 200);
    // Another height rebuilds and overwrites the cache file.
    write_png(".cache/thumbs/4_lake.png", 40, 20, 0, 200, 0);
    set_mtime(".cache/thumbs/4_lake.png", 200);
    ASSERT_TRUE(load("tracks/4_lake.png", 10));
    EXPECT_EQ(h, 10);
    EXPECT_EQ(canvas.texel(tex.get(), 5, 5).r, 200);
    EXPECT_EQ(cached_height("4_lake.png"), 10);
}

TEST(MenuThumbs, DownscaleIsAlphaWeighted) {
    struct Case {
        SDL_Color left, right;  // two source pixels reduced to one
        SDL_Color want;
    } cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}},          // fully transparent
        {{255, 0, 0, 128}, {255, 0, 0, 128}, {255, 0, 0, 128}},    // half-transparent red stays red
        {{255, 0, 0, 255}, {0, 0, 255, 0}, {255, 0, 0, 127}},      // transparent blue adds no colour
        {{200, 100, 0, 255}, {0, 100, 200, 255}, {100, 100, 100, 255}},
    };
    for (const Case& c : cases) {
        SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 2, 1, 32, SDL_PIXELFORMAT_ARGB8888));
        Uint32* px = (Uint32*)src->pixels;
        px[0] = SDL_MapRGBA(src->format, c.left.r, c.left.g, c.left.b, c.left.a);
        px[1] = SDL_MapRGBA(src->format, c.right.r, c.right.g, c.right.b, c.right.a);
        SurfacePtr out = downscale_box(src.get(), 1, 1);
        ASSERT_TRUE(out);
        SDL_Color got = pixel(out.get(), 0, 0);
        EXPECT_EQ(got.r, c.want.r);
        EXPECT_EQ(got.g, c.want.g);
        EXPECT_EQ(got.b, c.want.b);
        EXPECT_EQ(got.a, c.want.a);
    }
    // Fractional footprints: 3 columns into 2 weigh the middle column half to each side.
    SurfacePtr src = solid(3, 1, 0, 0, 0, 255);
    Uint32* px = (Uint32*)src->pixels;
    px[0] = SDL_MapRGBA(src->format, 90, 0, 0, 255);
    px[1] = SDL_MapRGBA(src->format, 30, 0, 0, 255);
    px[2] = SDL_MapRGBA(src->format, 0, 0, 0, 255);
    SurfacePtr out = downscale_box(src.get(), 2, 1);
    EXPECT_EQ(pixel(out.get(), 0, 0).r, 70);  // (90 * 1 + 30 * 0.5) / 1.5
    EXPECT_EQ(pixel(out.get(), 1, 0).r, 10);  // (30 * 0.5 + 0) / 1.5
    EXPECT_FALSE(downscale_box(src.get(), 0, 1));
}

TEST(MenuThumbs, DownscaleReadsAnyLayoutAsItsRGBAConversion) {
    // A decoded track picture is RGB; it is reduced band by band without a
    // whole converted copy, to the very pixels the copy would give. A
    // colour key turns into transparency as in a whole conversion.
    SurfacePtr rgb(SDL_CreateRGBSurfaceWithFormat(0, 37, 23, 24, SDL_PIXELFORMAT_RGB24));
    for (int y = 0; y < rgb->h; ++y)
        for (int x = 0; x < rgb->w; ++x) {
            uint8_t* p = (uint8_t*)rgb->pixels + y * rgb->pitch + x * 3;
            p[0] = (uint8_t)(x * 7), p[1] = (uint8_t)(y * 11), p[2] = (uint8_t)((x ^ y) * 5);
        }
    SurfacePtr keyed(SDL_ConvertSurfaceFormat(rgb.get(), SDL_PIXELFORMAT_RGB24, 0));
    SDL_SetColorKey(keyed.get(), SDL_TRUE, SDL_MapRGB(keyed->format, 0, 0, 0));
    SurfacePtr argb(SDL_ConvertSurfaceFormat(rgb.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    for (SDL_Surface* src : {rgb.get(), keyed.get(), argb.get()}) {
        SurfacePtr whole(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_RGBA32, 0));
        SurfacePtr want = downscale_box(whole.get(), 10, 6);
        SurfacePtr got = downscale_box(src, 10, 6);
        ASSERT_TRUE(want && got);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                const SDL_Color a = pixel(got.get(), x, y), b = pixel(want.get(), x, y);
                ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a)
                    << SDL_GetPixelFormatName(src->format->format) << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(pixel(downscale_box(keyed.get(), 37, 23).get(), 0, 0).a, 0);
}

TEST(MenuThumbs, PlainPngsAreReducedAsTheyDecodeToTheSamePixels) {
    TempCwd cwd;
    // A pattern with every kind of neighbour, saved as RGB, as RGBA with
    // varying alpha, and with a palette (not the plain kind: decoded whole).
    SurfacePtr rgba(SDL_CreateRGBSurfaceWithFormat(0, 301, 157, 32, SDL_PIXELFORMAT_RGBA32));
    for (int y = 0; y < rgba->h; ++y)
        for (int x = 0; x < rgba->w; ++x) {
            uint8_t* p = (uint8_t*)rgba->pixels + y * rgba->pitch + x * 4;
            p[0] = (uint8_t)(x * 7), p[1] = (uint8_t)(y * 11), p[2] = (uint8_t)((x ^ y) * 5);
            p[3] = (uint8_t)(x + y * 3);
        }
    SurfacePtr rgb(SDL_ConvertSurfaceFormat(rgba.get(), SDL_PIXELFORMAT_RGB24, 0));
    SurfacePtr indexed(SDL_CreateRGBSurfaceWithFormat(0, 64, 40, 8, SDL_PIXELFORMAT_INDEX8));
    ASSERT_EQ(IMG_SavePNG(rgba.get(), "rgba.png"), 0);
    ASSERT_EQ(IMG_SavePNG(rgb.get(), "rgb.png"), 0);
    ASSERT_EQ(IMG_SavePNG(indexed.get(), "indexed.png"), 0);
    for (const char* path : {"rgb.png", "rgba.png"}) {
        SurfacePtr whole(load_picture(path));
        ASSERT_TRUE(whole) << path;
        for (auto [w, h] : {std::pair{60, 31}, {301, 100}, {7, 3}}) {
            SurfacePtr want = downscale_box(whole.get(), w, h);
            SurfacePtr got = reduce_png_rows(path, w, h);
            ASSERT_TRUE(want && got) << path;
            ASSERT_EQ(got->w, w);
            ASSERT_EQ(got->h, h);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp((uint8_t*)got->pixels + y * got->pitch,
                                      (uint8_t*)want->pixels + y * want->pitch, w * 4), 0)
                    << path << " " << w << "x" << h << " row " << y;
        }
    }
    EXPECT_FALSE(reduce_png_rows("indexed.png", 10, 5));
    EXPECT_FALSE(reduce_png_rows("missing.png", 10, 5));
    // Cut short after its header: no result, and the thumbnail's whole
    // decode is the one that says what is wrong.
    std::ifstream in("rgb.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream("cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(reduce_png_rows("cut.png", 10, 5));
}

TEST(MenuTextures, EdgePointsTraceTheInnerRimOfLitShapes) {
    // A 40 x 40 lit square in a dark 60 x 60 picture, plus a lone lit speck.
    SurfacePtr s = solid(60, 60, 0, 0, 0, 255);
    SDL_Rect sq{10, 10, 40, 40};
    SDL_FillRect(s.get(), &sq, SDL_MapRGBA(s->format, 255, 255, 255, 255));
    SDL_Rect speck{2, 55, 1, 1};
    SDL_FillRect(s.get(), &speck, SDL_MapRGBA(s->format, 255, 255, 255, 255));
    std::vector<SDL_Point> pts = build_edge_points(s.get());
    ASSERT_FALSE(pts.empty());
    for (const SDL_Point& p : pts) {
        EXPECT_TRUE(p.x >= 11 && p.x <= 48 && p.y >= 11 && p.y <= 48) << p.x << "," << p.y;
        // Within four pixels of the square's border, but not on its outermost row.
        int d = std::min({p.x - 10, 49 - p.x, p.y - 10, 49 - p.y});
        EXPECT_GE(d, 1);
        EXPECT_LE(d, 3);
    }
    // Row by row, left to right.
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_TRUE(pts[i - 1].y < pts[i].y || (pts[i - 1].y == pts[i].y && pts[i - 1].x < pts[i].x));
}

TEST(MenuTextures, RingIsAnOutlineAndTheStarPeaksInTheMiddle) {
    SurfacePtr ring = make_ring_surface(40);
    ASSERT_TRUE(ring);
    EXPECT_EQ(pixel(ring.get(), 20, 20).a, 0);    // hollow
    EXPECT_EQ(pixel(ring.get(), 0, 0).a, 0);      // rounded corner
    EXPECT_GT(pixel(ring.get(), 20, 2).a, 200);   // the stroke
    SurfacePtr star = make_sparkle_surface();
    EXPECT_EQ(pixel(star.get(), 128, 128).a, 255);
    EXPECT_GT(pixel(star.get(), 128, 100).a, 100);  // the vertical streak
    EXPECT_LT(pixel(star.get(), 40, 40).a, 5);     // dark between the streaks
}

TEST(MenuFrame, SparklesAreBornEveryThreeSecondsAtTheirSize) {
    Canvas canvas;
    Menu k;
    k.renderer = canvas.renderer;
    k.header.reset(SDL_CreateTexture(canvas.renderer, SDL_PIXELFORMAT_RGBA8888,
                                     SDL_TEXTUREACCESS_STATIC, 100, 50));
    k.header_w = 100;
    k.header_h = 50;
    k.sparkle.edge_points = {{10, 10}, {20, 20}};
    for (int i = 0; i < 40; ++i) {
        const uint32_t now = 1000 + 1500 * i;
        render_menu(k, now, 0);
        // Born at 1000, 4000, ...: each lives three seconds, so at most two overlap.
        ASSERT_LE(k.sparkle.particles.size(), 2u);
        for (const Sparkle& s : k.sparkle.particles) {
            EXPECT_GE(s.size, 0.1f * 720 - 0.01f);
            EXPECT_LE(s.size, 0.16f * 720 + 0.01f);
            EXPECT_EQ((s.born - 1000) % 3000, 0u);
        }
    }
}

TEST_F(MenuTest, ThumbnailLabelsComeFromTheFileNameAndTheBestLap) {
    TempCwd cwd;
    m.thumb_font.reset(TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/Quango-xlVR.otf", 12));
    ASSERT_TRUE(m.thumb_font) << TTF_GetError();
    fs::create_directories("tracks");
    write_png("tracks/3_forest.png", 20, 10, 1, 2, 3);
    write_png("tracks/ab.png", 20, 10, 1, 2, 3);
    m.best_loaded = true;
    m.best[3] = BestLap{"Ann", 42.371};
    auto width = [&](const char* t) {
        int w = 0, h = 0;
        TTF_SizeUTF8(m.thumb_font.get(), t, &w, &h);
        return w;
    };
    TrackThumb t;
    ASSERT_TRUE(menu_build_thumb(m, t, 3, "tracks/3_forest.png"));
    EXPECT_EQ(t.slot, 3);
    EXPECT_EQ(t.name_label.w, width("forest"));
    EXPECT_EQ(t.player_label.w, width("Ann"));
    EXPECT_EQ(t.time_label.w, width("42.37"));
    TrackThumb u;
    ASSERT_TRUE(menu_build_thumb(m, u, 4, "tracks/ab.png"));
    EXPECT_EQ(u.name_label.w, width("ab"));  // two characters or fewer stay as they are
    EXPECT_FALSE(u.time_label.tex);          // no record for slot 4
    TrackThumb v;
    EXPECT_FALSE(menu_build_thumb(m, v, 5, "tracks/none.png"));
}

// Pixel width of a texture, 0 without one.
int pixel_width(const TexturePtr& t) {
    int w = 0;
    if (t) SDL_QueryTexture(t.get(), nullptr, nullptr, &w, nullptr);
    return w;
}

// The sizes of the texts that depend on the UI scale.
struct TextSizes {
    int name_w, name_h, red_w, red_px, hint_px, thumb_px;
};
TextSizes text_sizes(const Menu& k) {
    return {k.names.fields[0].tex_w, k.names.fields[0].tex_h, k.names.red_label.w,
            pixel_width(k.names.red_label.tex), pixel_width(k.hint.tex),
            k.thumbs.empty() ? 0 : pixel_width(k.thumbs[0].name_label.tex)};
}

TEST_F(MenuTest, TextsAreMadeAgainWhenTheOutputScaleChanges) {
    // The thumbnail labels are made again from the track pictures' names.
    const std::string png = discover_track_pngs()[1];
    ASSERT_FALSE(png.empty()) << "no track picture in slot 1; run scripts/make_assets.sh";
    // What a menu opened at this canvas's scale (1) shows.
    Menu ref;
    ref.renderer = canvas.renderer;
    ref.lw = 1280, ref.lh = 720, ref.ow = 1280, ref.oh = 720, ref.scale = 1.0;
    menu_make_texts(ref);
    ASSERT_TRUE(ref.mode_font && ref.thumb_font) << "menu fonts missing under art/fonts";
    menu_set_names(ref, "Kestrel", "Osprey");
    ref.thumbs.push_back(fake_thumb(canvas.renderer, 1, 80, 60));
    menu_thumb_labels(ref, ref.thumbs[0], png);
    const TextSizes want = text_sizes(ref);

    // The same menu made for an output of half the size, as before F11 made
    // the window larger.
    m.lw = 1280, m.lh = 720, m.ow = 640, m.oh = 360, m.scale = 0.5;
    menu_make_texts(m);
    menu_set_names(m, "Kestrel", "Osprey");
    m.thumbs.push_back(fake_thumb(canvas.renderer, 1, 80, 60));
    menu_thumb_labels(m, m.thumbs[0], png);
    m.game.lap_index = 2;  // the players' choice, which a new scale must not touch
    const TextSizes half = text_sizes(m);
    EXPECT_LT(half.name_h, want.name_h);
    EXPECT_LT(half.hint_px, want.hint_px);

    // The canvas's output is 1280 x 720: every text is made again at scale
    // 1, part by part, the old ones kept to be drawn meanwhile.
    ASSERT_TRUE(menu_rescale(m));
    EXPECT_TRUE(m.hint.tex && m.names.fields[0].tex && m.thumbs[0].name_label.tex);
    EXPECT_EQ(text_sizes(m).hint_px, half.hint_px);
    menu_finish_rescale(m);
    EXPECT_DOUBLE_EQ(m.scale, 1.0);
    EXPECT_EQ(m.ow, 1280);
    EXPECT_EQ(m.oh, 720);
    EXPECT_FLOAT_EQ(m.mouse_fx, 4.0f);
    const TextSizes got = text_sizes(m);
    EXPECT_EQ(got.name_w, want.name_w);  // the names are drawn in physical pixels
    EXPECT_EQ(got.name_h, want.name_h);
    EXPECT_EQ(got.red_w, want.red_w);
    EXPECT_EQ(got.red_px, want.red_px);
    EXPECT_EQ(got.hint_px, want.hint_px);
    EXPECT_EQ(got.thumb_px, want.thumb_px);
    EXPECT_EQ(m.names.fields[1].tex_w, ref.names.fields[1].tex_w);
    EXPECT_EQ(m.game.lap_index, 2);
    // The same output again: nothing to do.
    EXPECT_FALSE(menu_rescale(m));
    EXPECT_FALSE(menu_rescale_step(m));
}

TEST_F(MenuTest, KeyHintDrawnAboveTheCredits) {
    m.lw = 1280, m.lh = 720;
    m.ow = 1280, m.oh = 720;
    m.scale = 1.0;
    menu_make_texts(m);
    ASSERT_TRUE(m.hint.tex) << "menu fonts missing under art/fonts";
    // The hint names the keys the menu otherwise hides.
    const std::string hint = MENU_KEY_HINT;
    for (const char* k : {"1-9", "P practice", "R race", "F1 / F2", "C blue", "?", "SPACE"})
        EXPECT_NE(hint.find(k), std::string::npos) << k;
    m.sparkle.start_ticks = 0;
    render_menu(m, 5000, 0);
    // Grey-blue hint pixels in the band between the track row and the credits.
    const int credits_top = 720 - 720 / 40 - m.credits.h;
    const int top = credits_top - m.hint.h - 3;
    EXPECT_GE(top, (int)(720 * 0.77f) + 65 + 12 + 30) << "the hint runs into the best-lap labels";
    int lit = 0;
    for (int y = top; y < credits_top; ++y)
        for (int x = 0; x < 1280; ++x) {
            const SDL_Color c = pixel(canvas.surface.get(), x, y);
            lit += c.r > 80 && c.b > 120;
        }
    EXPECT_GT(lit, 200);
}

TEST_F(MenuTest, ColdThumbnailsComeFromTheWorkerAndKeepTheirOldPictureMeanwhile) {
    TempCwd cwd;
    fs::create_directories("tracks");
    write_png("tracks/3_forest.png", 520, 260, 10, 120, 30);
    // A thumbnail shown at another scale, rebuilt: no decoding on the frame.
    TrackThumb t = fake_thumb(canvas.renderer, 3, 50, 25);
    SDL_Texture* old = t.tex.get();
    ASSERT_TRUE(menu_build_thumb(m, t, 3, "tracks/3_forest.png"));
    EXPECT_EQ(t.tex.get(), old);  // still drawn, at the size it is going to have
    EXPECT_EQ(t.w, 260);
    EXPECT_EQ(t.h, 130);
    ASSERT_EQ(m.pending_thumbs.size(), 1u);
    m.thumbs.push_back(std::move(t));
    take_thumbs(m);
    EXPECT_TRUE(m.pending_thumbs.empty());
    ASSERT_TRUE(m.thumbs[0].tex);
    EXPECT_NE(m.thumbs[0].tex.get(), old);
    int w = 0, h = 0;
    SDL_QueryTexture(m.thumbs[0].tex.get(), nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 260);
    EXPECT_EQ(h, 130);
    // The worker filled the disk cache: the next visit builds it at once.
    EXPECT_TRUE(fs::exists(".cache/thumbs/3_forest.png"));
    TrackThumb again;
    ASSERT_TRUE(menu_build_thumb(m, again, 3, "tracks/3_forest.png"));
    EXPECT_TRUE(again.tex);
    EXPECT_TRUE(m.pending_thumbs.empty());
}

TEST_F(MenuTest, PreparedThumbnailsAreInTheCacheBeforeTheMenuAsks) {
    TempCwd cwd;
    fs::create_directories("tracks");
    touch("tracks/2_Hill.trk");
    write_png("tracks/2_Hill.png", 400, 200, 10, 120, 30);
    prepare_track_thumbs(1.0);
    // The worker reports through the cache only; wait for the file.
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (!fs::exists(".cache/thumbs/2_Hill.png") && SDL_GetTicks() < deadline) SDL_Delay(2);
    SurfacePtr cached;
    for (int i = 0; i < 2000 && !cached; ++i) {  // the rename lands a moment after the write
        cached = cached_track_thumb("tracks/2_Hill.png", 130);
        if (!cached) SDL_Delay(2);
    }
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->w, 260);
    EXPECT_EQ(cached->h, 130);
}

TEST_F(MenuTest, CreditsReadCleanlyAtEveryWindowSize) {
    // 1235 x 695 is a scale of 0.965: drawn in logical units there, the
    // footer's 64 strips doubled and dropped columns ("Etrumbel").
    const int sizes[][2] = {{1235, 695}, {1280, 720}, {1920, 1080}, {853, 480}};
    for (const auto& size : sizes) {
        const int ow = size[0], oh = size[1];
        SCOPED_TRACE(std::to_string(ow) + " x " + std::to_string(oh));
        Canvas out(ow, oh);
        Menu k;
        k.renderer = out.renderer;
        k.lw = 1280, k.lh = 720, k.ow = ow, k.oh = oh, k.scale = oh / 720.0;
        menu_make_texts(k);
        ASSERT_TRUE(k.credits.tex) << "credits font missing under art/fonts";
        draw_credits(out.renderer, k.credits, content_rect(1280, 720), 1280, 720, 1234);
        SurfacePtr drawn(SDL_DuplicateSurface(out.surface.get()));
        ASSERT_TRUE(drawn);

        // The label's own pixels: white, with the glyphs in the alpha.
        SDL_Texture* t = k.credits.tex.get();
        int pw = 0, ph = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &pw, &ph);
        ASSERT_LE(pw, ow);
        SDL_SetTextureColorMod(t, 255, 255, 255);
        out.texel(t, 0, 0);
        std::vector<int> alpha(static_cast<size_t>(pw) * ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) alpha[y * pw + x] = pixel(out.surface.get(), x, y).a;

        // Where the drawing starts: the first lit column and row, against
        // the first column and row with ink in the label.
        auto first = [](int n, const std::function<bool(int)>& lit) {
            for (int i = 0; i < n; ++i)
                if (lit(i)) return i;
            return -1;
        };
        const int ink_x = first(pw, [&](int x) {
            for (int y = 0; y < ph; ++y) if (alpha[y * pw + x] > 0) return true;
            return false;
        });
        const int ink_y = first(ph, [&](int y) {
            for (int x = 0; x < pw; ++x) if (alpha[y * pw + x] > 0) return true;
            return false;
        });
        const int lit_x = first(ow, [&](int x) {
            for (int y = oh / 2; y < oh; ++y) if (pixel(drawn.get(), x, y).b > 0) return true;
            return false;
        });
        const int lit_y = first(oh, [&](int y) {
            for (int x = 0; x < ow; ++x) if (pixel(drawn.get(), x, y).b > 0) return true;
            return false;
        });
        ASSERT_GE(ink_x, 0);
        ASSERT_GE(lit_x, 0) << "no credits drawn";
        const int dx = lit_x - ink_x, dy = lit_y - ink_y;
        ASSERT_GE(dx, 0);
        ASSERT_GE(dy, oh / 2) << "the credits belong at the foot of the screen";
        ASSERT_LE(dx + pw, ow);
        ASSERT_LE(dy + ph, oh);

        // Every output column is one column of the label, in order, under
        // one tint: blue = tint x alpha on the black canvas.
        int bad = 0, columns = 0;
        for (int x = 0; x < pw; ++x) {
            int peak = 0, peak_y = 0;
            for (int y = 0; y < ph; ++y)
                if (alpha[y * pw + x] > peak) peak = alpha[y * pw + x], peak_y = y;
            if (peak < 160) continue;
            ++columns;
            const double tint = pixel(drawn.get(), dx + x, dy + peak_y).b * 255.0 / peak;
            for (int y = 0; y < ph; ++y) {
                const double want = tint * alpha[y * pw + x] / 255.0;
                if (std::fabs(pixel(drawn.get(), dx + x, dy + y).b - want) > 3) ++bad;
            }
        }
        EXPECT_GT(columns, 50);
        EXPECT_EQ(bad, 0);
    }
}
