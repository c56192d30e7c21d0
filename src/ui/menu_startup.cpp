// The menu's start-up (the title, texts, cursor, thumbnails, start button,
// sound and mouse, made step by step over the first frames), its rescaling
// and its loop.
#include "menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "activity.h"
#include "assets.h"
#include "audio.h"
#include "menu_detail.h"
#include "simulation.h"
#include "time_slice.h"
#include "window_surface.h"

using namespace menu_detail;

namespace {

// Loads a picture, crops it to its visible pixels (alpha above 16) and
// reduces it to at most `max_h` pixels high.
SurfacePtr load_cropped(const char* path, double max_h) {
    SurfacePtr img(load_picture(path));
    if (!img) return nullptr;
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(img.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba) return nullptr;
    int x0 = rgba->w, y0 = rgba->h, x1 = -1, y1 = -1;
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < rgba->h; ++y) {
        const uint8_t* row =
            static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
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
        SDL_SetError("no visible pixels");
        return nullptr;
    }
    SDL_Rect crop{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    SurfacePtr cut(SDL_CreateRGBSurfaceWithFormat(0, crop.w, crop.h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!cut) return nullptr;
    SDL_SetSurfaceBlendMode(rgba.get(), SDL_BLENDMODE_NONE);
    if (SDL_BlitSurface(rgba.get(), &crop, cut.get(), nullptr) != 0) return nullptr;
    int h =
        std::max(1, static_cast<int>(std::lround(std::min(static_cast<double>(cut->h), max_h))));
    int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * cut->w / cut->h)));
    if (w == cut->w && h == cut->h) return cut;
    return downscale_box(cut.get(), w, h);
}

FontPtr open_font(const char* const* paths, int n, double size) {
    for (int i = 0; i < n; ++i) {
        FontPtr f(open_font_file(paths[i], std::max(1, static_cast<int>(std::lround(size)))));
        if (f) return f;
    }
    return nullptr;
}

const char* const QUANGO[] = {"art/fonts/Quango-xlVR.otf",
                              "art/fonts/.extracted/quango-font/Quango-xlVR.otf"};

// The title picture and the points along its edges where sparkles appear,
// and the sparkle's star: made once per run, so a later visit only makes
// their textures.
struct MenuArt {
    SurfacePtr header;
    std::vector<SDL_Point> edges;
    SurfacePtr star;
};

// The title picture in the layout its spin-in samples (turned_copy).
SurfacePtr load_header_picture() {
    SurfacePtr pic(load_picture("art/menu_header_alpha.png"));
    if (pic && pic->format->format != SDL_PIXELFORMAT_ARGB8888)
        pic.reset(SDL_ConvertSurfaceFormat(pic.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    return pic;
}

MenuArt make_menu_art() {
    MenuArt art;
    art.header = load_header_picture();
    if (art.header) art.edges = build_edge_points(art.header.get());
    art.star = make_sparkle_surface();
    return art;
}

// The art made ahead on a worker (prepare_menu_art), taken on the first visit.
std::future<MenuArt>& menu_art_ahead() {
    static std::future<MenuArt> ahead;
    return ahead;
}

MenuArt& menu_art() {
    static MenuArt art;
    if (menu_art_ahead().valid()) art = menu_art_ahead().get();
    // Tried again here when it failed: the message then comes from this
    // thread's SDL error.
    if (!art.header) {
        art.header = load_header_picture();
        if (art.header) art.edges = build_edge_points(art.header.get());
    }
    if (!art.star) art.star = make_sparkle_surface();
    return art;
}

// Without a title picture the menu goes on with no title.
void load_header(Menu& m) {
    SDL_Surface* head = menu_art().header.get();
    if (!head) {
        std::fprintf(stderr, "menu header image: %s\n", SDL_GetError());
        return;
    }
    m.header_w = head->w;
    m.header_h = head->h;
    m.header_pixels = head;
    m.sparkle.edge_points = menu_art().edges;
    m.header.reset(SDL_CreateTextureFromSurface(m.renderer, head));
}

// The star drawn for each sparkle, added onto the picture below it.
void make_sparkle_star(Menu& m) {
    SDL_Surface* star = menu_art().star.get();
    if (!star) return;
    m.sparkle.tex.reset(SDL_CreateTextureFromSurface(m.renderer, star));
    if (m.sparkle.tex) {
        SDL_SetTextureBlendMode(m.sparkle.tex.get(), SDL_BLENDMODE_ADD);
        SDL_SetTextureScaleMode(m.sparkle.tex.get(), SDL_ScaleModeLinear);
    }
}

// The logical and output sizes and the UI scale between them.
void measure_screen(Menu& m) {
    SDL_RenderGetLogicalSize(m.renderer, &m.lw, &m.lh);
    SDL_GetRendererOutputSize(m.renderer, &m.ow, &m.oh);
    if (m.lw <= 0 || m.lh <= 0) {
        m.lw = m.ow;
        m.lh = m.oh;
        m.scale = 1.0;
    } else {
        m.scale = static_cast<double>(m.oh) / m.lh;
    }
}

// The mode and name labels; a race is offered at 3 laps first.
void make_mode_texts(Menu& m) {
    menu_make_mode_texts(m);
    for (int i = 0; i < 3; ++i)
        if (LAP_COUNTS[i] == 3) m.game.lap_index = i;
}

// The names typed in the last visit, or the defaults.
void load_names(Menu& m) {
    std::string red, blue;
    read_player_names(red, blue);
    menu_set_names(m, red, blue);
    m.blue = read_blue_driver();
    menu_blue_label(m);
}

// The mouse cursor, in the middle of the screen and hidden until the mouse
// moves.
void load_cursor(Menu& m) {
    if (SurfacePtr cur = load_cropped("art/mouse2b.png", 0.035 * m.oh)) {
        m.cursor.tex.reset(SDL_CreateTextureFromSurface(m.renderer, cur.get()));
        if (m.cursor.tex) {
            SDL_SetTextureScaleMode(m.cursor.tex.get(), SDL_ScaleModeLinear);
            m.cursor.src = SDL_Rect{0, 0, cur->w, cur->h};
        }
    }
    if (!m.cursor.tex) std::fprintf(stderr, "cursor art/mouse2b.png: %s\n", SDL_GetError());
    m.cursor.pos_x = m.lw / 2.0f;
    m.cursor.pos_y = m.lh / 2.0f;
}

// The thumbnail of one of slots 1-5, after those before it (slots 6-9 are
// the extra tracks, shown only when asked for). One a frame: a thumbnail
// read from the disk cache takes a few milliseconds.
template <int slot>
void load_thumb(Menu& m) {
    std::array<std::string, 10> pngs = discover_track_pngs();
    if (pngs[slot].empty()) return;
    TrackThumb t;
    if (menu_build_thumb(m, t, slot, pngs[slot])) m.thumbs.push_back(std::move(t));
}

// Which slots have a track file at all (for the extra tracks).
void note_track_slots(Menu& m) {
    std::array<std::string, 10> tracks = discover_tracks();
    for (int slot = 1; slot <= 9; ++slot) m.slot_has_track[slot] = !tracks[slot].empty();
}

// The start button; without it the keyboard still starts the race.
void load_start_button(Menu& m) {
    if (SurfacePtr btn = load_cropped("art/start_racing4.png", m.lh * 0.08 * m.scale * 1.2)) {
        m.button.tex.reset(SDL_CreateTextureFromSurface(m.renderer, btn.get()));
        if (m.button.tex) {
            m.button.aspect = static_cast<double>(btn->w) / btn->h;
            SDL_SetTextureScaleMode(m.button.tex.get(), SDL_ScaleModeLinear);
            SDL_SetTextureBlendMode(m.button.tex.get(), SDL_BLENDMODE_BLEND);
        }
    }
    if (!m.button.tex) std::fprintf(stderr, "start button art/start_racing4.png: %s\n", SDL_GetError());
}

// The menu music (unless the intro's own is still playing) and the sounds
// of the start sequence.
void start_audio(Menu& m, bool play_music) {
    if (!m.audio) return;
    m.audio->music_volume = 0.6f;
    if (play_music) {
        m.audio->load_music("music/Windmere -- game 1.mp3");
        m.audio->music_slew = MUSIC_SLEW;
        m.audio->music_on = true;
    }
    m.audio->load_sfx(SFX_DOOR, "sounds/lumbrook-car-door-shut-297266.mp3");
    m.audio->load_sfx(SFX_ENGINE_START, "sounds/fernhall-car-engine-372477.mp3");
}

// The mouse moves in relative mode, its steps scaled from output pixels to
// logical units, four times faster; no name is being typed yet.
void take_mouse(Menu& m) {
    m.mouse_fx = m.ow > 0 ? 4.0f * m.lw / m.ow : 4.0f;
    m.mouse_fy = m.oh > 0 ? 4.0f * m.lh / m.oh : 4.0f;
    SDL_SetRelativeMouseMode(SDL_TRUE);
    SDL_StopTextInput();
}

void load_best(Menu& m) { m.best_loaded = load_best_laps(m.best); }

// What the first frame needs: the title, the screen's measure, the music.
void menu_start_up(Menu& m, bool play_music) {
    load_header(m);
    make_sparkle_star(m);
    std::srand(SDL_GetTicks());  // the sparkles differ from visit to visit
    measure_screen(m);
    start_audio(m, play_music);
    m.sparkle.start_ticks = SDL_GetTicks();  // the title's intro starts now
    take_mouse(m);
}

// The rest, in the order it is made. The title spins in alone for most of
// a second, so these are made one a frame meanwhile (together some 60 ms
// at 2560 x 1440, several frames' time), and all at once before any input
// is handled.
void (*const LATER_STEPS[])(Menu&) = {
    menu_make_headings, make_mode_texts, menu_make_footer_texts, load_names,
    load_cursor,        load_best,       load_thumb<1>,          load_thumb<2>,
    load_thumb<3>,      load_thumb<4>,   load_thumb<5>,          note_track_slots,
    load_start_button};
constexpr int LATER_STEP_COUNT = static_cast<int>(sizeof LATER_STEPS / sizeof LATER_STEPS[0]);

// Whether handling `e` needs everything the start-up makes: input the menu
// acts on. Anything else (a key let go, the mouse moving, the window's own
// events) is handled with the start-up still going on, so the key that
// opened the menu, let go in its first frame, does not make it all at once.
bool needs_whole_menu(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONUP:
    case SDL_WINDOWEVENT:
    case SDL_TEXTEDITING:
        return false;
    default:
        return true;
    }
}

void menu_start_up_step(Menu& m) {
    if (m.start_steps_done < LATER_STEP_COUNT) LATER_STEPS[m.start_steps_done++](m);
}

void menu_finish_start_up(Menu& m) {
    while (m.start_steps_done < LATER_STEP_COUNT) menu_start_up_step(m);
}

}  // namespace

void prepare_menu_art() {
    static bool asked = false;  // once: a later call finds it made or on its way
    if (asked) return;
    asked = true;
    menu_art_ahead() = std::async(std::launch::async, [] {
        become_background_thread();
        return make_menu_art();
    });
}

const char* const MENU_KEY_HINT =
    "1-9 track  \xC2\xB7  P practice  \xC2\xB7  R race, again for 3 / 5 / 10 laps  \xC2\xB7  "
    "F1 / F2 edit the names  \xC2\xB7  C blue: human / computer  \xC2\xB7  ? key help  "
    "\xC2\xB7  SPACE start";

void menu_make_texts(Menu& m) {
    menu_make_headings(m);
    menu_make_mode_texts(m);
    menu_make_footer_texts(m);
}

void menu_make_headings(Menu& m) {
    SDL_Renderer* r = m.renderer;
    const double s = m.scale;
    {
        const char* paths[] = {"art/fonts/StarJediOutline-y0xm.ttf",
                               "art/fonts/.extracted/star-jedi-outline-font/StarJediOutline-y0xm.ttf"};
        FontPtr f = open_font(paths, 2, 21.25 * s);
        if (!f) {
            std::fprintf(stderr, "menu heading font: %s\n", SDL_GetError());
        } else {
            m.h_mode = make_label(r, f.get(), "game mode", s);
            m.h_names = make_label(r, f.get(), "player names", s);
            m.h_tracks = make_label(r, f.get(), "track selection", s);
        }
    }
}

void menu_make_mode_texts(Menu& m) {
    SDL_Renderer* r = m.renderer;
    const double s = m.scale;
    m.mode_font = open_font(QUANGO, 2, 18 * s);
    if (!m.mode_font) {
        std::fprintf(stderr, "menu game-mode font: %s\n", SDL_GetError());
    } else {
        TTF_Font* f = m.mode_font.get();
        TTF_SetFontKerning(f, 0);
        m.game.practice = make_label(r, f, "Practice", s);
        m.game.race = make_label(r, f, "Race", s);
        m.game.arrow = make_label(r, f, "\xC2\xBB", s);
        m.game.laps_label = make_label(r, f, "\xE2\x80\x94   laps:", s);
        for (int i = 0; i < 3; ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%d", LAP_COUNTS[i]);
            m.game.lap_labels[i] = make_label(r, f, buf, s);
        }
        m.names.red_label = make_label(r, f, "red:", s);
        m.names.blue_label = make_label(r, f, "blue:", s);
        m.question = make_label(r, f, "?", s);
        int d = std::max(8, static_cast<int>(std::lround(m.question.h * 1.1)));
        int P = std::max(2, static_cast<int>(std::lround(d * s)));
        if (SurfacePtr ring = make_ring_surface(P)) {
            m.ring.reset(SDL_CreateTextureFromSurface(r, ring.get()));
            if (m.ring) {
                SDL_SetTextureBlendMode(m.ring.get(), SDL_BLENDMODE_BLEND);
                SDL_SetTextureScaleMode(m.ring.get(), SDL_ScaleModeLinear);
            }
        }
    }
}

void menu_make_footer_texts(Menu& m) {
    SDL_Renderer* r = m.renderer;
    const double s = m.scale;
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
    // The thumbnail font, also the key hint's.
    m.thumb_font = open_font(QUANGO, 2, 12 * s);
    if (m.thumb_font) TTF_SetFontKerning(m.thumb_font.get(), 1);
    m.hint = make_label(r, m.thumb_font.get(), MENU_KEY_HINT, s);
}

bool menu_rescale(Menu& m) {
    int ow = 0, oh = 0;
    if (!m.renderer || SDL_GetRendererOutputSize(m.renderer, &ow, &oh) != 0) return false;
    if (ow == m.ow && oh == m.oh) return false;
    m.ow = ow;
    m.oh = oh;
    if (m.lh > 0) m.scale = static_cast<double>(m.oh) / m.lh;
    m.mouse_fx = m.ow > 0 ? 4.0f * m.lw / m.ow : 4.0f;
    m.mouse_fy = m.oh > 0 ? 4.0f * m.lh / m.oh : 4.0f;
    m.rescale_step = 0;
    return true;
}

// The parts in their order: the name fields are drawn in the mode font,
// at its size in physical pixels, so they come with it, first; the
// thumbnails' labels are in the thumbnail font, made with the footer.
bool menu_rescale_step(Menu& m) {
    if (m.rescale_step < 0) return false;
    const int step = m.rescale_step++;
    switch (step) {
    case 0:
        menu_make_mode_texts(m);
        for (NameField& f : m.names.fields) refresh_field(f, m.mode_font.get(), m.renderer);
        menu_blue_label(m);
        return true;
    case 1: menu_make_headings(m); return true;
    case 2: menu_make_footer_texts(m); return true;
    default: break;
    }
    // The thumbnails are made again at the new height too, one a frame:
    // from the disk cache, or by the worker while the one shown stays,
    // drawn at its new size.
    const size_t thumb = static_cast<size_t>(step - 3);
    const std::array<std::string, 10> pngs = discover_track_pngs();
    if (thumb < m.thumbs.size()) {
        TrackThumb& t = m.thumbs[thumb];
        if (!pngs[t.slot].empty()) menu_build_thumb(m, t, t.slot, pngs[t.slot]);
        return true;
    }
    if (m.extra.tex && m.extra.slot >= 1 && m.extra.slot <= 9 && !pngs[m.extra.slot].empty())
        menu_build_thumb(m, m.extra, m.extra.slot, pngs[m.extra.slot]);
    m.rescale_step = -1;
    return true;
}

void menu_finish_rescale(Menu& m) {
    while (menu_rescale_step(m)) {
    }
}

bool run_menu_screen(SDL_Window* window, SDL_Renderer* renderer, Audio& audio, bool& fullscreen,
                     bool play_music, int* mode, int* laps, int* slot, bool* started,
                     std::string* red_name, std::string* blue_name, bool show_help,
                     std::function<std::string(const SDL_Event&)> device_events,
                     BlueDriver* blue_driver) {
    set_activity("showing the menu");
    Menu m;
    m.device_events = std::move(device_events);
    m.window = window;
    m.renderer = renderer;
    m.audio = &audio;
    m.fullscreen = &fullscreen;
    menu_start_up(m, play_music);
    // With -help-screen the menu opens on the help screen.
    m.overlay = show_help ? 2 : 0;

    while (!m.leave) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (needs_whole_menu(e)) {
                menu_finish_start_up(m);
                menu_finish_rescale(m);
            }
            menu_handle_event(m, e, SDL_GetTicks());
            if (m.leave) break;
        }
        // Everything is made before the rest of the menu comes in (900 ms);
        // the first frame, which follows the start-up, makes nothing more.
        if (SDL_GetTicks() - m.sparkle.start_ticks >= 700 || m.overlay != 0)
            menu_finish_start_up(m);
        else if (m.frames_drawn > 0)
            menu_start_up_step(m);
        if (m.leave && !m.started) break;
        // After F11 or a resize the frame that makes the window's new
        // surface makes nothing more; the texts at the new scale follow, a
        // part a frame, the old ones drawn at the new scale meanwhile.
        prepare_window_surface(renderer);
        if (!menu_rescale(m)) menu_rescale_step(m);
        menu_take_thumbs(m);
        uint32_t now = SDL_GetTicks();
        MenuFrame fr = menu_advance(m, now);
        // While the menu fades out into the help screen, that screen is made,
        // a stage a frame. Where it is not made by the fade's middle (a busy
        // machine), the menu stays faded out while the rest is: one frame
        // making all of it would stall.
        if (m.overlay == 1 && !help_screen_ready(renderer, m.help_cache)) menu_hold_for_help(m, now, fr);
        if (m.overlay == 1 && !fr.draw_help) prepare_help_screen(renderer, m.help_cache);
        if (fr.draw_help) {
            render_help_screen(renderer, m.lw, m.lh, m.help_cache, fr.help_opacity);
        } else {
            render_menu(m, now, fr.fade);
        }
        ++m.frames_drawn;
    }

    SDL_StopTextInput();
    leave_with_names(m.names.fields[0].text, m.names.fields[1].text);
    write_blue_driver(m.blue);
    if (blue_driver) *blue_driver = m.blue;
    if (red_name) *red_name = m.names.fields[0].text;
    if (blue_name) *blue_name = m.names.fields[1].text;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    audio.music_on = false;
    if (mode) *mode = m.game.mode;
    if (laps) *laps = LAP_COUNTS[std::clamp(m.game.lap_index, 0, 2)];
    if (slot) *slot = m.selected_slot;
    if (started) *started = m.started;
    return m.started;
}
