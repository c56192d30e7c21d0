// The menu screen's state and events. Reading order: labels and name
// fields, event handling, animation stepping. Start-up and the loop are in
// menu_startup.cpp, the names file in menu_names.cpp, the thumbnails in
// menu_thumbs.cpp, the layout and drawing in menu_draw.cpp.
#include "menu.h"

#include <algorithm>
#include <cmath>

#include "audio.h"
#include "menu_detail.h"
#include "window_fit.h"

using namespace menu_detail;

namespace {

// Times both the extra picture's coming or going (extra_anim_start) and the swap that fades a new
// picture in and slides the row (swap_start).
constexpr uint32_t EXTRA_ANIM_MS = 350;
// Split in two halves in menu_advance: 160 ms for one screen to fade out, 160 ms for the other to
// fade in.
constexpr uint32_t OVERLAY_FADE_MS = 320;
// A pad plugged in or out is told for a little longer than a race toast:
// the players may be looking at their pads, not the screen.
constexpr uint32_t PAD_NOTE_MS = 1500;
// Shown as long, where the pad notes are, on Space or Return with no track.
const char* const CHOOSE_TRACK_NOTE = "choose a track first: 1-5 or click a picture";

}  // namespace

// ---- Labels and name fields ----

MenuLabel make_label(SDL_Renderer* renderer, TTF_Font* font, const char* text, double scale) {
    // Any early return hands back an empty label with w and h 0, so layout and hit tests can use
    // the sizes without asking whether rendering worked.
    MenuLabel l;
    if (!renderer || !font || !text || !*text) return l;
    SurfacePtr s(TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255}));
    if (!s) return l;
    l.tex.reset(SDL_CreateTextureFromSurface(renderer, s.get()));
    if (!l.tex) return l;
    // The font is opened at physical size, so the surface is divided back to logical units: 45 x
    // 25 pixels at scale 1.5 become 30 x 17. A scale of 0 or less counts as 1.
    double k = scale > 0 ? scale : 1.0;
    l.w = static_cast<int>(std::lround(s->w / k));
    l.h = static_cast<int>(std::lround(s->h / k));
    return l;
}

// Must follow each change of text or cursor, since the texture and cursor_x are both derived from
// them. Without a renderer the caret offset is still measured; without a font all sizes become 0.
void refresh_field(NameField& field, TTF_Font* font, SDL_Renderer* renderer) {
    field.tex.reset();
    field.tex_w = 0;
    if (!font) {
        field.tex_h = 0;
        field.cursor_x = 0;
        return;
    }
    // Set before any rendering, so that an empty name, or one whose rendering failed, still has a
    // height for its caret.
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
        // The caret's place is the measured width of the text in front of it. The limit to the
        // text's size covers a cursor left behind when the text was replaced by a shorter one.
        size_t n = std::min(static_cast<size_t>(field.cursor), field.text.size());
        std::string head = field.text.substr(0, n);
        int w = 0, h = 0;
        field.cursor_x = TTF_SizeUTF8(font, head.c_str(), &w, &h) == 0 ? w : 0;
    }
}

// Counts the bytes that begin a character: in "é", C3 A9, the C3 counts and the A9, of the form
// 10xxxxxx, does not.
int utf8_length(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Works on bytes, so it takes one character or a whole text alike; an empty text passes. Reading
// p[1] stays inside the string, as after a C2 it is at worst the ending zero, which the range
// refuses.
bool name_text_allowed(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == ']') return false;
        // U+0080..U+009F, the second block of control characters.
        if (*p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) return false;
    }
    return true;
}

// ---- Event handling ----

namespace {

void toggle_fullscreen(Menu& m) {
    // The flag belongs to the caller and may be null, in which case F11 does nothing.
    if (!m.fullscreen) return;
    *m.fullscreen = !*m.fullscreen;
    set_window_fullscreen(m.window, *m.fullscreen);
}

// With focus at -1 menu_handle_event sends keys to menu_key again and drops text events.
void unfocus(Menu& m) {
    m.names.focus = -1;
    SDL_StopTextInput();
}

void open_help(Menu& m, uint32_t now) {
    // Once the start sequence runs the help stays shut, so its fade cannot mix with the fade into
    // the race.
    if (m.start_ticks) return;
    m.overlay = 1;
    m.overlay_start = stamp(now);
    // Gives this opening its full allowance of waiting frames in menu_hold_for_help.
    m.help_held = 0;
}

// Steps back one byte, then on over continuation bytes to the character's first byte. In "aé", 61
// C3 A9, position 3 goes to 2 and then to 1. At the start it stays at 0.
int prev_char(const std::string& s, int pos) {
    if (pos <= 0) return 0;
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// The counterpart of prev_char: from 1 in "aé" it passes A9 and gives 3. At or beyond the end it
// gives the size, so erasing up to it never runs past the text.
int next_char(const std::string& s, int pos) {
    int n = static_cast<int>(s.size());
    if (pos >= n) return n;
    ++pos;
    while (pos < n && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

// Needs a focused field, as focus is the index. Cases that break have edited the text or moved the
// caret and go on to the refresh; cases that return skip it.
void field_key(Menu& m, const SDL_Keysym& k, uint32_t now) {
    NameField& f = m.names.fields[m.names.focus];
    const bool ctrl = (k.mod & KMOD_CTRL) != 0;
    // std::string::erase throws for a position beyond the end, so the cursor is brought into range
    // before any case uses it.
    f.cursor = std::clamp(f.cursor, 0, static_cast<int>(f.text.size()));
    switch (k.sym) {
    case SDLK_k:
        // A plain k is left alone here: its letter comes as a separate text event and is inserted
        // by text_input.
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
        if (f.cursor < static_cast<int>(f.text.size()))
            f.text.erase(f.cursor, next_char(f.text, f.cursor) - f.cursor);
        break;
    case SDLK_HOME: f.cursor = 0; break;
    case SDLK_END: f.cursor = static_cast<int>(f.text.size()); break;
    case SDLK_LEFT: f.cursor = prev_char(f.text, f.cursor); break;
    case SDLK_RIGHT: f.cursor = next_char(f.text, f.cursor); break;
    // These keys only end the typing. The same keys start the race or leave the menu when no field
    // has the focus.
    case SDLK_RETURN:
    case SDLK_ESCAPE:
    case SDLK_KP_ENTER: unfocus(m); return;
    case SDLK_F1:
        // Focusing again would throw the caret to the end, so the key does nothing in the field
        // that already has it.
        if (m.names.focus != 0) menu_focus_field(m, 0, now);
        return;
    case SDLK_F2:
        if (m.names.focus != 1 && !m.blue.computer) menu_focus_field(m, 1, now);
        return;
    case SDLK_F11: toggle_fullscreen(m); return;
    default: return;
    }
    refresh_field(f, m.mode_font.get(), m.renderer);
    // Restarts the blink at each edit or move, so the caret's phase counts from the last key.
    m.names.caret_ticks = now;
}

void menu_key(Menu& m, const SDL_Keysym& k, uint32_t now) {
    const SDL_Scancode sc = k.scancode;
    // Scancodes name the key's position, so the number row works on layouts where digits need
    // Shift. SDL numbers 1 to 9 in a row, which makes the subtraction give the digit.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        int digit = sc - SDL_SCANCODE_1 + 1;
        if (digit <= 5) {
            // Thumbs holds only slots with a picture, so slot and index differ: with pictures for
            // 1 and 3, digit 3 selects index 1. A digit without a thumbnail does nothing.
            for (size_t i = 0; i < m.thumbs.size(); ++i)
                if (m.thumbs[i].slot == digit) {
                    menu_select_thumb(m, static_cast<int>(i), now);
                    break;
                }
        } else {
            menu_show_extra(m, digit, now);
        }
        return;
    }
    if (sc == SDL_SCANCODE_SLASH || k.sym == '/' || k.sym == '?') {
        open_help(m, now);
        return;
    }
    switch (sc) {
    case SDL_SCANCODE_P: m.game.mode = 0; break;
    case SDL_SCANCODE_R:
        // The first press only switches to race and keeps the lap count; further presses step it
        // 3, 5, 10 and back to 3.
        if (m.game.mode == 1)
            m.game.lap_index = (m.game.lap_index + 1) % 3;
        else
            m.game.mode = 1;
        break;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_KP_ENTER: menu_try_start(m, now); break;
    // Sets leave without started; menu_advance sets both when a race begins, which tells the two
    // ways out apart.
    case SDL_SCANCODE_ESCAPE: m.leave = true; break;
    case SDL_SCANCODE_F1: menu_focus_field(m, 0, now); break;
    case SDL_SCANCODE_F2:
        if (!m.blue.computer) menu_focus_field(m, 1, now);  // nothing to type for the computer
        break;
    case SDL_SCANCODE_C: menu_cycle_blue(m); break;
    case SDL_SCANCODE_F11: toggle_fullscreen(m); break;
    default: break;
    }
}

// Needs a focused field. Room is counted in characters while the cursor moves in bytes, so a name
// of accented letters may be as long as a plain one.
void text_input(Menu& m, const char* text, uint32_t now) {
    NameField& f = m.names.fields[m.names.focus];
    int room = MAX_NAME_CHARS - utf8_length(f.text);
    if (room <= 0) return;
    // Keep whole characters that the records file can hold, up to the room left.
    std::string add;
    // Refused characters are skipped without using up room: with two places left, "a]bc" adds
    // "ab". next_char gives at least 1 here because *p is not zero, so the loop always moves on.
    for (const char* p = text; *p && room > 0;) {
        int len = next_char(p, 0);
        std::string ch(p, len);
        if (name_text_allowed(ch.c_str())) {
            add += ch;
            --room;
        }
        p += len;
    }
    if (add.empty()) return;
    f.cursor = std::clamp(f.cursor, 0, static_cast<int>(f.text.size()));
    f.text.insert(f.cursor, add);
    f.cursor += static_cast<int>(add.size());
    refresh_field(f, m.mode_font.get(), m.renderer);
    m.names.caret_ticks = now;
}

void mouse_click(Menu& m, uint32_t now) {
    const SDL_Rect c = content_rect(m.lw, m.lh);
    // Hits are tested at the menu's own cursor, which the motion events move in logical units, not
    // at the position in the mouse event.
    const float x = m.cursor.pos_x, y = m.cursor.pos_y;
    if (!m.start_ticks && in_rect(x, y, help_button_rect(m.question, c))) open_help(m, now);

    int hit_field = -1;
    const MenuLabel* labels[2] = {&m.names.red_label, &m.names.blue_label};
    for (int i = 0; i < 2; ++i)
        if (in_rect(x, y, name_row(*labels[i], i, c).click)) {
            hit_field = i;
            break;
        }
    // "blue:" itself switches who drives blue; the computer has no name to type.
    const bool blue_label_hit =
        hit_field == 1 && in_rect(x, y, name_row(m.names.blue_label, 1, c).label);
    // Comes before the next test, which must see the new driver. From human to computer the click
    // ends any typing; from computer hard back to human it goes on to focus the blue field.
    if (blue_label_hit) menu_cycle_blue(m);
    if (hit_field == 1 && m.blue.computer) hit_field = -1;
    if (hit_field >= 0) {
        if (m.names.focus != hit_field) menu_focus_field(m, hit_field, now);
    } else if (m.names.focus >= 0) {
        unfocus(m);
    }

    ModeColumn col = mode_column(m.game, c);
    if (in_rect(x, y, col.practice_row)) m.game.mode = 0;
    if (in_rect(x, y, col.race_row)) m.game.mode = 1;

    // Tested after the mode rows, so the numbers take clicks only in race mode, by the mode this
    // click may just have set.
    if (m.game.mode == 1) {
        SDL_Rect nums[3];
        laps_row(m.game, c, nums);
        // Widens the small numbers' hit areas on each side by a quarter of the caption's height,
        // at least 4: height 24 gives 6, height 12 gives 4.
        int grow = m.game.laps_label.h > 17 ? m.game.laps_label.h / 4 : 4;
        for (int i = 0; i < 3; ++i) {
            SDL_Rect g{nums[i].x - grow, nums[i].y - grow, nums[i].w + 2 * grow, nums[i].h + 2 * grow};
            if (in_rect(x, y, g)) m.game.lap_index = i;
        }
    }

    std::vector<SDL_Rect> rects;
    SDL_Rect extra_rect;
    // Uses the animation values menu_advance left for the last frame, so a click during a slide
    // hits the pictures where they are seen.
    animated_track_rects(m.thumbs, m.extra.tex ? &m.extra : nullptr, m.appear, m.slide,
                         m.swap_on ? m.saved_rects : nullptr, m.saved_count, c, rects,
                         &extra_rect, nullptr);
    for (size_t i = 0; i < rects.size(); ++i)
        if (m.thumbs[i].tex && in_rect(x, y, rects[i])) {
            menu_select_thumb(m, static_cast<int>(i), now);
            break;
        }
    // The slot test matters while the extra picture is being removed: it may still have a
    // rectangle, but extra_slot is 0 already and it can no longer be chosen.
    if (extra_rect.w > 0 && m.extra_slot && in_rect(x, y, extra_rect)) {
        m.selected_index = -1;
        m.selected_slot = m.extra_slot;
    }

    if (m.button.tex && m.selected_slot && in_rect(x, y, start_button_rect(m.button, c)))
        menu_try_start(m, now);
}

}  // namespace

void menu_set_names(Menu& m, const std::string& red, const std::string& blue) {
    m.names.fields[0].text = red;
    m.names.fields[1].text = blue;
    for (NameField& f : m.names.fields) {
        f.cursor = static_cast<int>(f.text.size());
        refresh_field(f, m.mode_font.get(), m.renderer);
    }
}

void menu_blue_label(Menu& m) {
    // For a human driver the label is replaced by an empty one, which also frees the old texture.
    m.blue_computer = m.blue.computer ? make_label(m.renderer, m.mode_font.get(),
                                                   blue_driver_text(m.blue).c_str(), m.scale)
                                      : MenuLabel{};
}

void menu_cycle_blue(Menu& m) {
    m.blue = next_blue_driver(m.blue);
    // Typing must end here, or keys would go on editing the name of a field that now shows the
    // computer.
    if (m.blue.computer && m.names.focus == 1) unfocus(m);
    menu_blue_label(m);
}

// The index must be 0 or 1; callers keep index 1 away while the computer drives blue. Text input
// is started here and stopped by unfocus, so every focus has to be ended through that.
void menu_focus_field(Menu& m, int index, uint32_t now) {
    m.names.focus = index;
    NameField& f = m.names.fields[index];
    f.cursor = static_cast<int>(f.text.size());
    refresh_field(f, m.mode_font.get(), m.renderer);
    m.names.caret_ticks = now;
    SDL_StartTextInput();
}

void menu_select_thumb(Menu& m, int index, uint32_t now) {
    if (index < 0 || index >= static_cast<int>(m.thumbs.size())) return;
    m.selected_index = index;
    m.selected_slot = m.thumbs[index].slot;
    // Choosing a thumbnail sends the extra track away. Only the slot is cleared now; m.extra keeps
    // its picture until menu_advance has played the removal.
    if (m.extra_slot) {
        m.extra_slot = 0;
        m.extra_anim_start = stamp(now);
    }
}

void menu_show_extra(Menu& m, int slot, uint32_t now) {
    // The range is checked first because slot indexes slot_has_track and pngs.
    if (slot < 6 || slot > 9 || !m.slot_has_track[slot]) return;
    std::array<std::string, 10> pngs = discover_track_pngs();
    if (pngs[slot].empty()) return;
    // Two situations end here: no extra track shown, which starts the appearing, or the same digit
    // again, which needs a new picture only when the first has no texture.
    if (m.extra_slot == 0 || m.extra_slot == slot) {
        const bool none_shown = m.extra_slot == 0;
        m.selected_index = -1;
        m.selected_slot = m.extra_slot = slot;
        if (none_shown) {
            m.extra_anim_start = stamp(now);
            m.swap_start = stamp(now);
            m.swap_on = false;
        } else if (m.extra.tex && m.extra.slot == slot) {
            return;
        }
    } else {
        // One extra track replaces another. The row's present rectangles are saved as the start of
        // the slide; they must be computed before swap_on, the saved set and m.extra change, so
        // that a swap in the middle of another goes on from where the pictures are.
        std::vector<SDL_Rect> rects;
        const SDL_Rect c = content_rect(m.lw, m.lh);
        animated_track_rects(m.thumbs, m.extra.tex ? &m.extra : nullptr, m.appear, m.slide,
                             m.swap_on ? m.saved_rects : nullptr, m.saved_count, c, rects, nullptr,
                             nullptr);
        // saved_rects holds five entries.
        m.saved_count = std::min(5, static_cast<int>(rects.size()));
        for (int i = 0; i < m.saved_count; ++i) m.saved_rects[i] = rects[i];
        m.swap_on = true;
        m.swap_start = stamp(now);
        m.selected_index = -1;
        m.selected_slot = m.extra_slot = slot;
    }
    menu_build_thumb(m, m.extra, slot, pngs[slot]);
}

void menu_try_start(Menu& m, uint32_t now) {
    if (!m.selected_slot && !m.start_ticks) {
        // Nothing to start yet; a newcomer's first key says what is missing.
        m.pad_note = make_label(m.renderer, m.mode_font.get(), CHOOSE_TRACK_NOTE, m.scale);
        m.pad_note_until = stamp(now) + PAD_NOTE_MS;
    }
    // A second press during the start sequence ends here, so the timing and the door sound are not
    // begun again.
    if (!m.selected_slot || m.start_ticks) return;
    m.start_ticks = stamp(now);
    m.button.pressed_ticks = m.start_ticks;
    // Without audio the start sequence still runs, since it is timed by start_ticks alone.
    if (!m.audio) return;
    m.audio->play_sfx(SFX_DOOR, 1.0f);
    m.audio->music_slew = music_fade_slew(3.0f, m.audio->rate);
    m.audio->music_on = false;  // fades out over about three seconds
}

void menu_handle_event(Menu& m, const SDL_Event& e, uint32_t now) {
    // Pads come and go in every state of the menu, the help screen included.
    if (m.device_events) {
        const std::string note = m.device_events(e);
        if (!note.empty()) {
            m.pad_note = make_label(m.renderer, m.mode_font.get(), note.c_str(), m.scale);
            m.pad_note_until = stamp(now) + PAD_NOTE_MS;
        }
    }
    if (e.type == SDL_QUIT) {
        m.leave = true;
        return;
    }
    // While the help fades in or out all remaining events are dropped. When it is fully shown, a
    // key or a mouse button starts the fade back and is used up by it, so the menu below does not
    // act on it.
    if (m.overlay != 0) {
        if (m.overlay != 2) return;
        if (e.type == SDL_KEYDOWN) {
            SDL_Scancode sc = e.key.keysym.scancode;
            if (sc == SDL_SCANCODE_F11) {
                toggle_fullscreen(m);
                return;
            }
            // Tab and Alt are left out so that switching windows with Alt+Tab does not close the
            // help.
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
        if (m.names.focus >= 0)
            field_key(m, e.key.keysym, now);
        else
            menu_key(m, e.key.keysym, now);
        break;
    case SDL_TEXTINPUT:
        if (m.names.focus >= 0) text_input(m, e.text.text, now);
        break;
    case SDL_MOUSEMOTION:
        // Relative motion is scaled to logical units and kept on the screen: from 10, a motion of
        // -5 at factor 4 would give -10 and becomes 0.
        m.cursor.pos_x =
            std::clamp(m.cursor.pos_x + e.motion.xrel * m.mouse_fx, 0.0f, static_cast<float>(m.lw));
        m.cursor.pos_y =
            std::clamp(m.cursor.pos_y + e.motion.yrel * m.mouse_fy, 0.0f, static_cast<float>(m.lh));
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
        uint32_t t = now - m.start_ticks;
        // The flag makes the sound play once, at the first frame from 450 ms on, however the
        // frames fall.
        if (t > 449 && !m.engine_played) {
            if (m.audio) m.audio->play_sfx(SFX_ENGINE_START, 0.8f);
            m.engine_played = true;
        }
        // The fade covers 1450 to 1950 ms: at 1700 it is 0.5. The menu is left only at its end,
        // when the screen is black.
        if (t > 1450) fr.fade = std::min(1.0f, (t - 1450) / 500.0f);
        if (t > 1949) {
            m.started = true;
            m.leave = true;
        }
    }

    const SDL_Rect c = content_rect(m.lw, m.lh);
    // The button counts as hovered only within a second of the last mouse movement.
    m.help_hovered = m.overlay == 0 && m.cursor.moved && now - m.cursor.moved_ticks < 1000 &&
                     in_rect(m.cursor.pos_x, m.cursor.pos_y, help_button_rect(m.question, c));

    // Appear tells both direction and progress: 0 to 1 while coming, 2 down to 1 while going.
    // After 175 ms it is 0.5 or 1.5; at rest it is 1 with an extra track and 0 without.
    if (m.extra_anim_start) {
        float p = std::min(1.0f, (now - m.extra_anim_start) / static_cast<float>(EXTRA_ANIM_MS));
        if (m.extra_slot) {
            m.appear = p;
            if (p >= 1) m.extra_anim_start = 0;
        } else if (p >= 1) {
            // The picture is given up only now, as it was still drawn during the removal. Swap
            // values are cleared too, in case a swap was cut short by it.
            m.extra = TrackThumb{};
            m.extra_anim_start = 0;
            m.swap_start = 0;
            m.swap_on = false;
            m.saved_count = 0;
            m.appear = 0;
        } else {
            m.appear = 2 - p;
        }
    } else {
        m.appear = m.extra_slot ? 1.0f : 0.0f;
    }
    m.extra_alpha = 1;
    m.slide = 0;
    if (m.swap_start) {
        float u = std::min(1.0f, (now - m.swap_start) / static_cast<float>(EXTRA_ANIM_MS));
        m.extra_alpha = u;
        // Fading in applies to any new extra picture; the slide only to a swap, which has saved
        // rectangles to start from.
        if (m.swap_on) m.slide = u;
        if (u >= 1) {
            m.swap_start = 0;
            m.swap_on = false;
        }
    }

    float u = std::min(1.0f, (now - m.overlay_start) / static_cast<float>(OVERLAY_FADE_MS));
    switch (m.overlay) {
    case 1:
        // The menu darkens in the first half and the help appears in the second: 80 ms gives fade
        // 0.5, 240 ms gives opacity 0.5. The larger fade wins, so this never brightens a frame the
        // start sequence has darkened.
        if (u < 0.5f) {
            fr.fade = std::max(fr.fade, 2 * u);
        } else {
            fr.draw_help = true;
            fr.help_opacity = u < 1 ? (u - 0.5f) * 2 : 1.0f;
            if (u >= 1) m.overlay = 2;
        }
        break;
    case 2: fr.draw_help = true; break;
    // The same two halves backwards: the help goes first, then the menu returns from black, and
    // overlay 0 lets events through again.
    case 3:
        if (u < 0.5f) {
            fr.draw_help = true;
            fr.help_opacity = 1 - 2 * u;
        } else if (u < 1) {
            fr.fade = std::max(fr.fade, 1 - 2 * (u - 0.5f));
        } else {
            m.overlay = 0;
        }
        break;
    default: break;
    }
    return fr;
}

// Call it with the frame menu_advance just gave, and only while the help is not ready, which it
// does not test itself. It acts once that frame would draw the help, and gives up after
// HELP_HOLD_FRAMES frames.
bool menu_hold_for_help(Menu& m, uint32_t now, MenuFrame& fr) {
    if (m.overlay != 1 || !fr.draw_help || m.help_held >= HELP_HOLD_FRAMES) return false;
    ++m.help_held;
    // Just before the middle: the next frame looks again.
    m.overlay_start = stamp(now - (OVERLAY_FADE_MS / 2 - 1));
    fr = menu_advance(m, now);
    fr.fade = 1;  // wholly faded out while it waits
    return true;
}
