#include "countdown_art.h"

#include <utility>

#include "time_slice.h"

CountdownArt::~CountdownArt() { join(); }

void CountdownArt::join() {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    if (own_font_) {
        // Closed here on the main thread: FreeType's faces come and go under
        // the one library all fonts share.
        TTF_CloseFont(own_font_);
        own_font_ = nullptr;
    }
}

bool CountdownArt::ready(const Fonts& fonts) const {
    TTF_Font* font = countdown_font(fonts);
    if (!fonts.text_cache || !font) return true;
    const double s = fonts.scale > 0 ? fonts.scale : 1.0;
    if (!running_ && tried_font_ == font && tried_scale_ == s) return true;
    for (const char* text : COUNTDOWN_TEXTS) {
        RGB face, light, dark;
        countdown_colors(text, &face, &light, &dark);
        if (!fonts.text_cache->pinned(embossed_key(font, s, text, face, light, dark)))
            return false;
    }
    return true;
}

void CountdownArt::install(SDL_Renderer* renderer, const Fonts& fonts) {
    join();
    // Made for fonts since replaced (a new display scale): thrown away.
    const double s = fonts.scale > 0 ? fonts.scale : 1.0;
    const bool current = for_font_ == countdown_font(fonts) && for_scale_ == s;
    if (current) {
        tried_font_ = for_font_;
        tried_scale_ = for_scale_;
    }
    for (int i = 0; i < 4; ++i) {
        Made m = std::move(made_[i]);
        made_[i] = Made{};
        if (!current || !m.comp || !fonts.text_cache) continue;
        RGB face, light, dark;
        countdown_colors(COUNTDOWN_TEXTS[i], &face, &light, &dark);
        pin_embossed(*fonts.text_cache, renderer, for_font_, s, COUNTDOWN_TEXTS[i], face, light,
                     dark, std::move(m.comp), m.pad);
    }
}

void CountdownArt::update(SDL_Renderer* renderer, const Fonts& fonts) {
    if (running_) {
        if (!done_.load()) return;
        install(renderer, fonts);
    }
    if (ready(fonts)) return;
    TTF_Font* font = countdown_font(fonts);
    own_font_ = reopen_race_font(fonts, font);
    if (!own_font_) return;  // not one of the race fonts: drawn as it comes
    for_font_ = font;
    for_scale_ = fonts.scale > 0 ? fonts.scale : 1.0;
    running_ = true;
    done_.store(false);
    worker_ = std::thread([this] {
        become_background_thread();
        for (int i = 0; i < 4; ++i) {
            RGB face, light, dark;
            countdown_colors(COUNTDOWN_TEXTS[i], &face, &light, &dark);
            made_[i].comp = compose_embossed(own_font_, for_scale_, COUNTDOWN_TEXTS[i], face,
                                             light, dark, &made_[i].pad);
        }
        // SDL keeps a failed call's error text per thread; it frees that by
        // itself only for threads it made.
        SDL_TLSCleanup();
        done_.store(true);
    });
}

void CountdownArt::finish(SDL_Renderer* renderer, const Fonts& fonts) {
    update(renderer, fonts);
    if (running_) install(renderer, fonts);  // waits for the worker
}
