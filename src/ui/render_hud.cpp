// The HUD band and the race overlays: lap times, last lap, winner, game
// over and results, the countdown, wrong way and pause.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "window_pixels.h"

// The rounded value decides the format as well as the digits, so the seconds never print as 60:
// 59994 ms becomes 59999 and reads "59.99", while 59995 ms becomes 60000 and reads "1:00.00". The
// sum is 64-bit because adding 5 near the top of uint32_t would wrap to almost zero.
void format_time_text(uint32_t ms, char* out, size_t size) {
    const uint64_t v = uint64_t(ms) + 5;  // round to hundredths
    const uint64_t c = v / 10, sec = c / 100;
    if (v < 60000)
        std::snprintf(out, size, "%u.%02u", unsigned(sec % 60), unsigned(c % 100));
    else
        std::snprintf(out, size, "%u:%02u.%02u", unsigned(v / 60000), unsigned(sec % 60),
                      unsigned(c % 100));
}

// Rounds as format_time_text does but never splits off minutes, so a lap of 75123 ms reads "75.12"
// instead of "1:15.12".
void format_lap_running(uint32_t ms, char* out, size_t size) {
    const uint64_t c = (uint64_t(ms) + 5) / 10;
    std::snprintf(out, size, "%u.%02u", unsigned(c / 100), unsigned(c % 100));
}

// laps_done counts finished laps, so the lap being driven is one more: 0 done of 3 reads "LAP
// 1/3". A race_laps of zero or less means there is no limit, and the counter runs on without a
// total.
void format_lap_counter(int laps_done, int race_laps, char* out, size_t size) {
    // A race's counter stops at the last lap: it still reads "LAP 3/3" after the finish.
    if (race_laps > 0)
        std::snprintf(out, size, "LAP %d/%d", std::min(laps_done + 1, race_laps), race_laps);
    else
        std::snprintf(out, size, "LAP %d", laps_done + 1);
}

namespace {

constexpr SDL_Color BLACK{0, 0, 0, 255};

// Replaces a zero, negative or NaN scale by 1, which also keeps the division by the scale in
// render_hud valid.
double positive_or_one(double s) { return s > 0 ? s : 1.0; }

// The result depends on the blend mode the renderer has at the time of the call, so callers set it
// first. Under SDL_BLENDMODE_BLEND the alpha of c mixes with what is already there; under any
// other mode, or if the query fails, the rectangle goes through SDL's own fill.
void fill(SDL_Renderer* renderer, int x, int y, int w, int h, SDL_Color c) {
    const SDL_Rect rect{x, y, w, h};
    // Blended, what the blended fill gives: see-through colours tinted rows
    // at a time, opaque ones a plain fill (SDL would blend every pixel of
    // them all the same).
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    if (SDL_GetRenderDrawBlendMode(renderer, &mode) == 0 && mode == SDL_BLENDMODE_BLEND) {
        tint_rect(renderer, &rect, c);
        return;
    }
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
    SDL_RenderFillRect(renderer, &rect);
}

int text_width_or(TTF_Font* font, double scale, const char* text, int fallback) {
    int w = 0;
    return logical_text_size(font, scale, text, &w, nullptr) ? w : fallback;
}

// y of a text centred in the 30-pixel HUD band; r.y + 15 when unmeasurable.
int band_y(const SDL_Rect& r, TTF_Font* font, double scale, const char* text) {
    int h = 0;
    if (!logical_text_size(font, scale, text, nullptr, &h)) return r.y + 15;
    // Example: a text 16 high gets (30 - 16) / 2 = 7 pixels above it.
    return r.y + (30 - h) / 2;
}

// Draws a text with its right edge at `right` (its left edge there when it
// cannot be measured).
void draw_right_aligned(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                        const char* text, int right, int y, SDL_Color color) {
    const int w = text_width_or(font, scale, text, 0);
    draw_ttf(renderer, cache, font, scale, text, right - w, y, color, 255);
}

}  // namespace

// Draws one player's band inside the viewport r. The lap counter is placed from the left edge;
// everything else is chained leftwards from the speed bar, with slots sized for the widest texts
// so that columns stay still while the digits change. The slots for BEST, TOTAL and GHOST are
// reserved even when those are not drawn, so the running lap time doesn't jump when they appear.
void render_hud(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                const PlayerLook& look, const CarState& car, int race_laps, uint32_t lap_ms, uint32_t total_ms,
                const Fonts& fonts, bool ghost_on, int place) {
    TextCache* const tc = fonts.text_cache.get();
    const double s = positive_or_one(fonts.scale);
    // Has to come before the fills below: fill reads this mode, and the bar's background with
    // alpha 200 would otherwise not be mixed with the band.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // The band, black at alpha 150 over the track: darkened in place, the
    // cost of a plain fill, where SDL's software renderer would blend every
    // pixel of both bands in plain C (a fifth of a frame at 2560 x 1440).
    const SDL_Rect band{r.x, r.y, r.w, 30};
    darken(renderer, &band, 150);
    fill(renderer, r.x + 6, r.y + 9, 12, 12,
         {look.body_color.r, look.body_color.g, look.body_color.b, 255});

    // Speed bar at the right end of the band.
    const int bw = 140 - text_width_or(fonts.mono_20, s, "0", 0);
    const int e = r.x + r.w - bw;
    fill(renderer, e - 8, r.y + 12, bw, 6, {60, 60, 60, 200});
    // Clamped so that a negative speed gives an empty bar and one above CAR_TOP_SPEED doesn't run
    // past the background.
    const double f = std::min(std::max(car.speed / CAR_TOP_SPEED, 0.0), 1.0);
    fill(renderer, e - 8, r.y + 12, static_cast<int>(f * bw), 6,
         car.drifting ? SDL_Color{220, 80, 80, 255} : SDL_Color{80, 200, 80, 255});

    // Columns laid out right to left from the bar.
    const int tw = text_width_or(fonts.mono_14, s, "99:99.99", 0);
    // These defaults hold when the label font is missing: the columns then reserve room for the
    // figures alone and the ghost label takes none.
    int best_col = tw + 5, total_col = tw + 5, ghost_w = 0;
    if (fonts.montserrat_13) {
        best_col = text_width_or(fonts.montserrat_13, s, "BEST", 0) + 5 + tw;
        total_col = text_width_or(fonts.montserrat_13, s, "TOTAL", 0) + 5 + tw;
        ghost_w = text_width_or(fonts.montserrat_13, s, "GHOST", 0);
    }
    // Since the bar starts at e - 8, the 22 here leaves the same gap of 14 pixels that separates
    // the other columns. Each position below derives from the one before it, so a changed width
    // moves everything further left.
    const int ghost_x = e - 22 - ghost_w;
    const int total_right = ghost_x - 14;
    const int total_x = total_right - total_col;
    const int best_right = total_x - 14;
    const int best_x = best_right - best_col;
    const int lap_right = best_x - 14;

    char buf[32];
    format_lap_counter(view.laps_done, race_laps, buf, sizeof buf);
    draw_ttf(renderer, tc, fonts.montserrat_13, s, buf, r.x + 26,
             band_y(r, fonts.montserrat_13, s, buf), {200, 200, 210, 255}, 255);

    // Measured now because buf is about to be overwritten with the lap time; the race position
    // further down needs the counter's width.
    const int counter_w = text_width_or(fonts.montserrat_13, s, buf, 0);

    format_lap_running(lap_ms, buf, sizeof buf);
    draw_right_aligned(renderer, tc, fonts.mono_20, s, buf, lap_right,
                       band_y(r, fonts.mono_20, s, buf), {255, 240, 130, 255});

    // The race position right of the lap counter; where a long counter and
    // a long lap time leave no room for it there, just under the band.
    if ((place == 1 || place == 2) && fonts.montserrat_13) {
        // Only places 1 and 2 get here; any other value, such as 0, shows no position at all.
        const char* text = place == 1 ? "1st" : "2nd";
        const SDL_Color c = place == 1 ? SDL_Color{255, 214, 90, 255} : SDL_Color{205, 210, 225, 255};
        int pw = 0, ph = 0;
        logical_text_size(fonts.montserrat_13, s, text, &pw, &ph);
        const int x = r.x + 26 + counter_w + 8;
        // buf still holds the running lap time here, so this is the left edge of the text just
        // drawn. Formatting anything else into buf before this line would break the fit test.
        const int lap_left = lap_right - text_width_or(fonts.mono_20, s, buf, 0);
        // Asks for 8 free pixels on both sides. With a counter 60 wide and a position 22 wide, x
        // is r.x + 94, so the lap time must start at r.x + 124 or later.
        if (x + pw + 8 <= lap_left) {
            draw_ttf(renderer, tc, fonts.montserrat_13, s, text, x,
                     band_y(r, fonts.montserrat_13, s, text), c, 255);
        } else {
            // Below the band there is no dark background, so the text brings its own, 4 pixels
            // wider on each side and 2 higher above and below.
            fill(renderer, r.x + 22, r.y + 30, pw + 8, ph + 4, {0, 0, 0, 150});
            draw_ttf(renderer, tc, fonts.montserrat_13, s, text, r.x + 26, r.y + 32, c, 255);
        }
    }

    // Labels and values share a baseline: shift the figures by the ascent gap.
    int a = 0;
    if (fonts.montserrat_13 && fonts.mono_14)
        a = static_cast<int>(std::lround(
            (TTF_FontAscent(fonts.montserrat_13) - TTF_FontAscent(fonts.mono_14)) / s));
    // Moves the BEST and TOTAL labels right, towards their figures, by two thirds of a digit: a
    // digit 8 wide gives 16 / 3 = 5 pixels.
    const int k = (2 * text_width_or(fonts.montserrat_13, s, "0", 0)) / 3;

    // A best lap of 0 means none has been set yet.
    if (view.best_lap_ms != 0) {
        const SDL_Color c{120, 220, 140, 255};
        const int y = band_y(r, fonts.montserrat_13, s, "BEST");
        draw_ttf(renderer, tc, fonts.montserrat_13, s, "BEST", best_x + k, y, c, 255);
        format_time_text(static_cast<uint32_t>(view.best_lap_ms), buf, sizeof buf);
        draw_right_aligned(renderer, tc, fonts.mono_14, s, buf, best_right, y + a, c);
    }
    // The total appears once the first lap is finished; until then its column stays empty.
    if (view.laps_done > 0) {
        const SDL_Color c{240, 240, 240, 255};
        const int y = band_y(r, fonts.montserrat_13, s, "TOTAL");
        draw_ttf(renderer, tc, fonts.montserrat_13, s, "TOTAL", total_x + k, y, c, 255);
        format_time_text(total_ms, buf, sizeof buf);
        draw_right_aligned(renderer, tc, fonts.mono_14, s, buf, total_right, y + a, c);
    }
    if (ghost_on)
        draw_ttf(renderer, tc, fonts.montserrat_13, s, "GHOST", ghost_x,
                 band_y(r, fonts.montserrat_13, s, "GHOST"), {180, 160, 220, 255}, 255);
}

// Holds 220 until the last 350 ms and then falls in a straight line to 0: with 175 ms left it is
// 175 * 220 / 350 = 110. The early return also keeps the unsigned subtraction from wrapping once
// the time is over.
uint8_t lap_overlay_alpha(uint32_t until_ms, uint32_t now_ms) {
    if (now_ms >= until_ms) return 0;
    const uint32_t remaining = until_ms - now_ms;
    return static_cast<uint8_t>(remaining < 350 ? remaining * 220 / 350 : 220);
}

// Centres the finished lap's time in the viewport until overlay_until_ms, with an optional line of
// praise beneath. Both texts and their shadows take their alpha from lap_overlay_alpha, so they
// fade out together.
void render_lap_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                        const Fonts& fonts, uint32_t now_ms) {
    TextCache* const tc = fonts.text_cache.get();
    if (now_ms >= view.overlay_until_ms || !fonts.mono_90) return;
    const double s = positive_or_one(fonts.scale);
    char buf[32];
    format_time_text(view.overlay_lap_ms, buf, sizeof buf);
    int w = 0, h = 0;
    if (!logical_text_size(fonts.mono_90, s, buf, &w, &h) || w <= 0) return;
    const int a = lap_overlay_alpha(view.overlay_until_ms, now_ms);
    const int x = r.x + (r.w - w) / 2, y = r.y + (r.h - h) / 2;
    const SDL_Color col = view.overlay_is_best ? SDL_Color{150, 250, 170, 255}
                                               : SDL_Color{245, 245, 245, 255};
    // The shadow goes first so that the text covers it. It has two thirds of the text's alpha, 146
    // against 220, and so keeps its proportion during the fade.
    draw_ttf(renderer, tc, fonts.mono_90, s, buf, x + 3, y + 3, BLACK, uint8_t(2 * a / 3));
    draw_ttf(renderer, tc, fonts.mono_90, s, buf, x, y, col, uint8_t(a));
    // overlay_record selects the second line: 0 draws none, 2 announces the lap record, and any
    // other value a personal best.
    if (view.overlay_record == 0 || !fonts.montserrat_40) return;
    const bool record = view.overlay_record == 2;
    const char* line = record ? "New Lap Record!" : "Personal Best!";
    const SDL_Color lc = record ? SDL_Color{255, 45, 45, 255} : SDL_Color{255, 255, 40, 255};
    const int w2 = text_width_or(fonts.montserrat_40, s, line, 0);
    // The gap under the time is an eighth of its height, so it grows with the font.
    const int x2 = r.x + (r.w - w2) / 2, y2 = y + h + h / 8;
    draw_ttf(renderer, tc, fonts.montserrat_40, s, line, x2 + 2, y2 + 2, BLACK, uint8_t(2 * a / 3));
    draw_ttf(renderer, tc, fonts.montserrat_40, s, line, x2, y2, lc, uint8_t(a));
}

// Two blinks counted from flash_ms: visible for 0 to 319 ms, dark for 320 to 419, visible again
// for 420 to 739, then gone. A flash_ms of 0 means no flash was started.
bool last_lap_flash_visible(uint32_t flash_ms, uint32_t now_ms) {
    if (flash_ms == 0) return false;
    // A start equal to or later than now counts as visible, which also keeps the unsigned
    // difference below from wrapping to a huge value.
    if (flash_ms >= now_ms) return true;
    const uint32_t d = now_ms - flash_ms;
    return d <= 319 || (d >= 420 && d <= 739);
}

// Blinks by drawing or skipping the whole text, depending on last_lap_flash_visible. The text's
// middle sits at 30% of the viewport's height, above the centre where render_lap_overlay puts the
// lap time, since both can be due at the same moment.
void render_last_lap_flash(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                           const Fonts& fonts, uint32_t now_ms) {
    TextCache* const tc = fonts.text_cache.get();
    if (!fonts.mono_90 || !last_lap_flash_visible(view.last_lap_flash_ms, now_ms)) return;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    logical_text_size(fonts.mono_90, s, "Last Lap", &w, &h);
    const int x = r.x + (r.w - w) / 2;
    const int y = r.y + static_cast<int>(0.3f * r.h) - h / 2;
    draw_ttf(renderer, tc, fonts.mono_90, s, "Last Lap", x + 2, y + 2, BLACK, 200);
    draw_ttf(renderer, tc, fonts.mono_90, s, "Last Lap", x, y, {255, 70, 70, 255}, 255);
}

// The caller controls the fade through alpha; 0 or a null text draws nothing. The text is centred
// on a line a quarter of the way down the viewport, and mono_90 stands in when the larger font is
// missing.
void render_winner_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                           uint8_t alpha, const char* text) {
    TextCache* const tc = fonts.text_cache.get();
    if (alpha == 0 || !text) return;
    TTF_Font* font = fonts.montserrat_96 ? fonts.montserrat_96 : fonts.mono_90;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    if (!logical_text_size(font, s, text, &w, &h) || w < 1) return;
    const int x = r.x + (r.w - w) / 2;
    const int y = r.y + static_cast<int>(std::roundf(0.25f * r.h)) - h / 2;
    draw_embossed(renderer, tc, font, s, text, x, y, {238, 185, 35}, {255, 248, 210},
                  {122, 72, 10}, alpha);
}

// Leaves the renderer in SDL_BLENDMODE_NONE, so whatever draws translucent fills afterwards must
// set blending again, as render_hud does. The bar is 4 pixels wide round the middle: at w = 1280
// it covers columns 638 to 641.
void render_divider(SDL_Renderer* renderer, int w, int h) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    fill(renderer, w / 2 - 2, 0, 4, h, BLACK);
}

// fade runs from 0 to 1 and is clamped; it scales the dimming, the card and both texts alike. card
// may be null, in which case no panel is drawn behind the title; results_card computes a rectangle
// that encloses title, prompt and table. The results table is positioned from the geometry used
// here, so moving the prompt means changing results_layout too.
void render_game_over(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade,
                      const SDL_Rect* card) {
    TextCache* const tc = fonts.text_cache.get();
    const float f = std::min(std::max(fade, 0.0f), 1.0f);
    const uint8_t a = static_cast<uint8_t>(std::roundf(255 * f));
    // Starts at 30 so that the HUD bands above keep their brightness and the final times stay
    // readable.
    const SDL_Rect dim{0, 30, w, h - 30};
    darken(renderer, &dim, static_cast<uint8_t>(std::roundf(185 * f)));
    // Needed for the card: fill honours its alpha a as a fade only while blending is on.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    if (card) fill(renderer, card->x, card->y, card->w, card->h, {14, 16, 28, a});

    int w1 = 0, h1 = 0;
    if (!logical_text_size(fonts.mono_90, fonts.scale, "GAME OVER", &w1, &h1)) w1 = h1 = 0;
    // The title's lower edge rests on the middle of the screen, and the prompt starts one prompt
    // height below it.
    draw_embossed(renderer, tc, fonts.mono_90, fonts.scale, "GAME OVER", (w - w1) / 2, h / 2 - h1,
                  {225, 55, 55}, {255, 165, 150}, {105, 20, 20}, a);

    const char* prompt = "press SPACE or ESC for the menu";
    int w2 = 0, h2 = 0, px = w / 2, py = h / 2;
    if (logical_text_size(fonts.mono_20, fonts.scale, prompt, &w2, &h2)) {
        px = (w - w2) / 2;
        py = h / 2 + h2;
    }
    draw_ttf(renderer, tc, fonts.mono_20, fonts.scale, prompt, px, py, {220, 225, 235, 255}, a);
}

// ---------------------------------------------------------------------------
// Countdown, wrong way and results

const char* const COUNTDOWN_TEXTS[4] = {"3", "2", "1", "GO!"};

// countdown_look only ever shrinks the text from full size, so the largest font is tried first.
TTF_Font* countdown_font(const Fonts& fonts) {
    return fonts.montserrat_200 ? fonts.montserrat_200
           : fonts.montserrat_96 ? fonts.montserrat_96 : fonts.mono_90;
}

// Green for "GO!", near-white for the numbers. The choice rests on the first letter being 'G', so
// a changed entry in COUNTDOWN_TEXTS has to keep to that. A null text gets the number colours; the
// three output pointers must be valid.
void countdown_colors(const char* text, RGB* face, RGB* light, RGB* dark) {
    const bool go = text && text[0] == 'G';
    *face = go ? RGB{70, 215, 90} : RGB{240, 240, 246};
    *light = go ? RGB{205, 255, 205} : RGB{255, 255, 255};
    *dark = go ? RGB{15, 85, 30} : RGB{85, 90, 110};
}

// Each text lasts one second, and from 4000 ms on the countdown is over and the result false. out
// may be null when only that answer is wanted. Example: 1500 ms is step 1, "2", with t = 0.5, zoom
// 0.775 and alpha 255 * 0.75, rounded to 191.
bool countdown_look(uint32_t elapsed_ms, CountdownLook* out) {
    const uint32_t step = elapsed_ms / 1000;
    if (step >= 4) return false;
    const float t = (elapsed_ms % 1000) / 1000.0f;  // through this step's second
    if (out) {
        out->text = COUNTDOWN_TEXTS[step];
        out->zoom = 1.0f - 0.45f * t;
        // Squaring t keeps the text strong for most of its second and lets it vanish quickly at
        // the end.
        out->alpha = static_cast<uint8_t>(std::lround(255 * (1 - t * t)));
    }
    return true;
}

void render_countdown(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                      uint32_t elapsed_ms) {
    CountdownLook look;
    if (r.w <= 0 || !countdown_look(elapsed_ms, &look) || look.alpha == 0) return;
    TTF_Font* font = countdown_font(fonts);
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    if (!logical_text_size(font, s, look.text, &w, &h) || w < 1) return;
    // The text is measured at full size and the zoom applied afterwards. Centring the zoomed size
    // makes it shrink towards the viewport's middle; with the full size it would drift to the
    // upper left.
    const int zw = static_cast<int>(std::lround(w * look.zoom));
    const int zh = static_cast<int>(std::lround(h * look.zoom));
    const int x = r.x + (r.w - zw) / 2, y = r.y + (r.h - zh) / 2;
    RGB face, light, dark;
    countdown_colors(look.text, &face, &light, &dark);
    draw_embossed_zoomed(renderer, fonts.text_cache.get(), font, s, look.text, x, y, look.zoom,
                         face, light, dark, look.alpha);
}

// Has no timing of its own: it draws at full alpha whenever it is called, so the caller decides
// when the warning shows. At 68% of the height it sits below the centred lap overlay.
void render_wrong_way(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts) {
    if (r.w <= 0) return;
    TTF_Font* font = fonts.montserrat_40 ? fonts.montserrat_40 : fonts.mono_20;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    if (!logical_text_size(font, s, "WRONG WAY", &w, &h) || w < 1) return;
    const int x = r.x + (r.w - w) / 2;
    const int y = r.y + static_cast<int>(0.68f * r.h) - h / 2;
    draw_embossed(renderer, fonts.text_cache.get(), font, s, "WRONG WAY", x, y, {235, 60, 45},
                  {255, 175, 150}, {110, 20, 15}, 255);
}

// Covers the whole window, HUD bands included, unlike render_game_over, which leaves them bright.
// Nothing fades here, so each call gives the same picture for the same size and fonts.
void render_paused(SDL_Renderer* renderer, int w, int h, const Fonts& fonts) {
    const SDL_Rect all{0, 0, w, h};
    darken(renderer, &all, 140);
    static const char* const PAUSED_PROMPT = "press PAUSE to resume, ESC to leave the race";
    TTF_Font* title = fonts.montserrat_96 ? fonts.montserrat_96 : fonts.mono_90;
    const double s = positive_or_one(fonts.scale);
    int w1 = 0, h1 = 0;
    // Without a measurement the sizes go back to 0, and the text then starts at the middle of the
    // window.
    if (!logical_text_size(title, s, "PAUSED", &w1, &h1)) w1 = h1 = 0;
    draw_embossed(renderer, title, s, "PAUSED", (w - w1) / 2, h / 2 - h1, {120, 170, 255},
                  {220, 235, 255}, {25, 45, 110}, 255);
    int w2 = 0, h2 = 0;
    if (!logical_text_size(fonts.mono_20, s, PAUSED_PROMPT, &w2, &h2)) w2 = h2 = 0;
    draw_ttf(renderer, fonts.mono_20, s, PAUSED_PROMPT, (w - w2) / 2, h / 2 + h2,
             {220, 225, 235, 255}, 255);
}

namespace {

constexpr SDL_Color RESULT_TEXT{235, 238, 245, 255};
constexpr SDL_Color RESULT_LABEL{150, 158, 180, 255};
constexpr SDL_Color RESULT_BEST{120, 220, 140, 255};  // as the HUD's "BEST"

// Any place other than 1 or 2 reads "out of time"; place_rank sorts a place below 1 last to match.
const char* place_text(int place) {
    return place == 1 ? "1st" : place == 2 ? "2nd" : "out of time";
}

// Index of the fastest lap (the first of equal ones), -1 without laps.
int best_lap_index(const std::vector<uint32_t>& laps) {
    int best = -1;
    for (size_t i = 0; i < laps.size(); ++i)
        if (best < 0 || laps[i] < laps[static_cast<size_t>(best)]) best = static_cast<int>(i);
    return best;
}

// Rounds up: with ten laps to a line, 23 laps give (23 + 9) / 10 = 3 lines. A player without laps
// still gets one line for name, place and total.
int lines_of(const ResultRow& row) {
    const int n = static_cast<int>(row.laps.size());
    return std::max(1, (n + RESULT_LAPS_PER_LINE - 1) / RESULT_LAPS_PER_LINE);
}

// Where the table goes: its columns and lines, fitted under the title's
// prompt line (see render_game_over) as far as the screen's bottom allows.
struct ResultsLayout {
    // Widths in logical pixels: cell is one lap column with its gap, marker the side of the colour
    // square, and name_col includes that square. cols counts lap columns only; the total comes on
    // top of them.
    int cell = 0, marker = 12, name_col = 0, place_col = 0, cols = 1, table_w = 0;
    // line_h includes 9 pixels of spacing, top is where the header starts, per_player caps the
    // lines for each player, and x0 is the table's left edge.
    int line_h = 0, top = 0, per_player = 1, x0 = 0;
    int shown = 0;  // lines drawn, the header included
};

// Used by both results_card and render_results, which is what keeps the card and the table
// aligned; both need the same sizes, fonts and rows.
ResultsLayout results_layout(int w, int h, const Fonts& fonts, const ResultRow& red,
                             const ResultRow& blue) {
    ResultsLayout L;
    TTF_Font* label = fonts.montserrat_13 ? fonts.montserrat_13 : fonts.mono_14;
    TTF_Font* figure = fonts.mono_14;
    const double s = positive_or_one(fonts.scale);
    // Column widths from the widest texts they can hold.
    L.cell = text_width_or(figure, s, "99:99.99", 60) + 14;
    int name_w = 0;
    for (const ResultRow* row : {&red, &blue})
        name_w = std::max(name_w, text_width_or(label, s, row->name.c_str(), 0));
    // Marker, gap, name, gap: a name 100 wide gives 12 + 8 + 100 + 18 = 138. The name counts for
    // at most 240, so a long one can't widen the table without limit.
    L.name_col = L.marker + 8 + std::min(name_w, 240) + 18;
    // "out of time" is the longest text place_text returns.
    L.place_col = text_width_or(label, s, "out of time", 80) + 18;
    // As many lap columns as the longer list needs, up to a line's worth.
    const int most = static_cast<int>(std::max(red.laps.size(), blue.laps.size()));
    L.cols = std::min(std::max(most, 1), RESULT_LAPS_PER_LINE);
    // The last cell is the total's column, right after the lap columns.
    L.table_w = L.name_col + L.place_col + L.cols * L.cell + L.cell;
    if (!logical_text_size(figure, s, "0", nullptr, &L.line_h)) L.line_h = 16;
    L.line_h += 9;
    int prompt_h = 0;
    if (!logical_text_size(fonts.mono_20, s, "press SPACE or ESC for the menu", nullptr, &prompt_h))
        prompt_h = 23;
    // render_game_over's prompt runs from h / 2 + prompt_h to h / 2 + 2 * prompt_h; the table
    // starts 22 pixels below that.
    L.top = h / 2 + 2 * prompt_h + 22;
    // Never under 3: the header and one line for each player. With h = 720, prompt_h = 23 and
    // line_h = 25, top is 428 and (720 - 16 - 428) / 25 = 11 lines fit, which leaves (11 - 1) / 2
    // = 5 per player.
    const int room = std::max(3, (h - 16 - L.top) / L.line_h);  // lines that fit
    L.per_player = std::max(1, (room - 1) / 2);
    L.x0 = (w - L.table_w) / 2;
    L.shown = 1 + std::min(lines_of(red), L.per_player) + std::min(lines_of(blue), L.per_player);
    return L;
}

// Winners first, then second places, then anyone out of time.
int place_rank(int place) { return place >= 1 ? place : 3; }

}  // namespace

// Encloses the title, the prompt and the table's darker panel, then limits the result to the
// window and to the area below the 30-pixel band.
SDL_Rect results_card(int w, int h, const Fonts& fonts, const ResultRow& red,
                      const ResultRow& blue) {
    const ResultsLayout L = results_layout(w, h, fonts, red, blue);
    int w1 = 0, h1 = 0, w2 = 0;
    if (!logical_text_size(fonts.mono_90, fonts.scale, "GAME OVER", &w1, &h1)) w1 = h1 = 0;
    if (!logical_text_size(fonts.mono_20, fonts.scale, "press SPACE or ESC for the menu", &w2,
                           nullptr))
        w2 = 0;
    // The table counts with the 14 pixels its panel adds on each side; the 48 below adds a margin
    // of 24 left and right of the widest part.
    const int inner = std::max({L.table_w + 28, w1, w2});
    const int card_w = std::min(w, inner + 48);
    const int y0 = std::max(30, h / 2 - h1 - 18);
    // Follows the panel drawn by render_results, which starts at top - 8 and is shown * line_h +
    // 12 high, and adds 14 pixels beneath it.
    const int y1 = std::min(h, L.top - 8 + L.shown * L.line_h + 12 + 14);
    return SDL_Rect{(w - card_w) / 2, y0, card_w, y1 - y0};
}

// Draws the header and then one block of lines per player, moving y down by line_h for each line
// drawn. The fade is clamped and rounded as in render_game_over, so with the same value table and
// title appear together. Without mono_14 there is no table.
void render_results(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade,
                    const ResultRow& red, const ResultRow& blue) {
    const float f = std::min(std::max(fade, 0.0f), 1.0f);
    const uint8_t a = static_cast<uint8_t>(std::roundf(255 * f));
    TTF_Font* label = fonts.montserrat_13 ? fonts.montserrat_13 : fonts.mono_14;
    TTF_Font* figure = fonts.mono_14;
    if (a == 0 || !figure) return;
    const double s = positive_or_one(fonts.scale);
    const ResultsLayout L = results_layout(w, h, fonts, red, blue);
    const int cell = L.cell, marker = L.marker, name_col = L.name_col, place_col = L.place_col;
    const int cols = L.cols, table_w = L.table_w, line_h = L.line_h, top = L.top;
    const int per_player = L.per_player, x0 = L.x0, shown = L.shown;

    // A darker panel behind the table.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    fill(renderer, x0 - 14, top - 8, table_w + 28, shown * line_h + 12,
         {0, 0, 0, static_cast<uint8_t>(std::roundf(120 * f))});

    // Centres a text in the line's height without its 9 pixels of spacing, so labels and figures
    // of different heights line up. In a row 16 high, a text of 12 moves down by 2; one that can't
    // be measured isn't moved.
    auto text_at = [&](TTF_Font* font, const char* t, int x, int y, SDL_Color c) {
        int th = 0;
        if (!logical_text_size(font, s, t, nullptr, &th)) th = line_h - 9;
        draw_ttf(renderer, fonts.text_cache.get(), font, s, t, x, y + (line_h - 9 - th) / 2, c, a);
    };
    // Column cols, one past the last lap column, is the total's.
    auto lap_x = [&](int col) { return x0 + name_col + place_col + col * cell; };

    // Header: the lap numbers of the first line and the total.
    int y = top;
    text_at(label, "PLACE", x0 + name_col, y, RESULT_LABEL);
    char buf[32];
    for (int i = 0; i < cols; ++i) {
        std::snprintf(buf, sizeof buf, "%d", i + 1);
        text_at(label, buf, lap_x(i), y, RESULT_LABEL);
    }
    text_at(label, "TOTAL", lap_x(cols), y, RESULT_LABEL);
    y += line_h;

    // Strictly less, so red comes first when both rank equally, for instance when both are out of
    // time.
    const bool blue_first = place_rank(blue.place) < place_rank(red.place);
    for (const ResultRow* row : {blue_first ? &blue : &red, blue_first ? &red : &blue}) {
        const int lines = lines_of(*row);
        // When a long race's lines would run off the screen, the first line
        // (laps 1 to 10) and the latest ones are shown.
        const int skip_to = std::max(1, lines - per_player + 1);
        const int best = best_lap_index(row->laps);
        for (int line = 0; line < lines; ++line) {
            if (line > 0 && line < skip_to) continue;
            if (line == 0) {
                const SDL_Color c{row->color.r, row->color.g, row->color.b,
                                  static_cast<uint8_t>(std::roundf(255 * f))};
                fill(renderer, x0, y + (line_h - 9 - marker) / 2, marker, marker, c);
                text_at(label, row->name.c_str(), x0 + marker + 8, y, RESULT_TEXT);
                text_at(label, place_text(row->place), x0 + name_col, y,
                        row->place ? RESULT_TEXT : RESULT_LABEL);
                format_time_text(row->total_ms, buf, sizeof buf);
                text_at(figure, buf, lap_x(cols), y, RESULT_TEXT);
            } else {
                // A further line says which laps it holds.
                std::snprintf(buf, sizeof buf, "laps %d-%d", line * RESULT_LAPS_PER_LINE + 1,
                              std::min((line + 1) * RESULT_LAPS_PER_LINE,
                                       static_cast<int>(row->laps.size())));
                // With 23 laps and ten to a line, the third line reads "laps 21-23".
                text_at(label, buf, x0 + marker + 8, y, RESULT_LABEL);
            }
            for (int col = 0; col < RESULT_LAPS_PER_LINE; ++col) {
                const size_t i = static_cast<size_t>(line * RESULT_LAPS_PER_LINE + col);
                // Ends a partly filled last line, and draws no lap at all for an empty list.
                if (i >= row->laps.size()) break;
                format_time_text(row->laps[i], buf, sizeof buf);
                const bool is_best = static_cast<int>(i) == best;
                text_at(figure, buf, lap_x(col), y, is_best ? RESULT_BEST : RESULT_TEXT);
                if (is_best) {
                    // A frame round the best lap, so it reads without colour too.
                    const int tw = text_width_or(figure, s, buf, cell - 14);
                    // Reaches 4 pixels beyond the text on either side, within the 14-pixel gap
                    // between cells. It ends 6 pixels before the next line's y, so it stays clear
                    // of a frame there, which would start 3 before it.
                    const SDL_Rect box{lap_x(col) - 4, y - 3, tw + 8, line_h - 3};
                    SDL_SetRenderDrawColor(renderer, RESULT_BEST.r, RESULT_BEST.g, RESULT_BEST.b, a);
                    SDL_RenderDrawRect(renderer, &box);
                }
            }
            y += line_h;
        }
    }
}
