#include "assets.h"

#include <SDL_image.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "util.h"

namespace {

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A stdio stream over a regular file, for SDL; null when missing or refused.
SDL_RWops* open_regular_rw(const std::string& path, int fd) {
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        SDL_SetError("Couldn't open %s", path.c_str());
        return nullptr;
    }
    SDL_RWops* rw = SDL_RWFromFP(f, SDL_TRUE);
    if (!rw) std::fclose(f);
    return rw;
}

// Refuses with a line naming the file; SDL's error says the same for the
// callers that print their own message.
void refuse(const std::string& path, const char* why) {
    std::fprintf(stderr, "%s: %s, ignored\n", path.c_str(), why);
    SDL_SetError("%s", why);
}

}  // namespace

bool png_header_size(const unsigned char* head, size_t n, uint32_t& w, uint32_t& h) {
    // Signature, then the IHDR chunk: length 13, type, width, height.
    if (n < 24) return false;
    for (int i = 0; i < 8; ++i)
        if (head[i] != PNG_SIGNATURE[i]) return false;
    if (be32(head + 8) != 13 || head[12] != 'I' || head[13] != 'H' || head[14] != 'D' ||
        head[15] != 'R')
        return false;
    w = be32(head + 16);
    h = be32(head + 20);
    return true;
}

SDL_Surface* load_picture(const std::string& path) {
    const int fd = open_regular_fd(path);
    if (fd < 0) {
        SDL_SetError("Couldn't open %s", path.c_str());
        return nullptr;
    }
    unsigned char head[24];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    uint32_t w = 0, h = 0;
    if (got < 0 || !png_header_size(head, static_cast<size_t>(got), w, h)) {
        close(fd);
        refuse(path, "not a PNG picture");
        return nullptr;
    }
    if (w == 0 || h == 0 || uint64_t(w) * h > MAX_PICTURE_PIXELS) {
        close(fd);
        char why[96];
        std::snprintf(why, sizeof why, "a picture of %u x %u pixels is too large", w, h);
        refuse(path, why);
        return nullptr;
    }
    SDL_RWops* rw = open_regular_rw(path, fd);
    if (!rw) return nullptr;
    SDL_Surface* s = IMG_LoadPNG_RW(rw);
    SDL_RWclose(rw);
    return s;
}

SDL_Texture* load_picture_texture(SDL_Renderer* renderer, const std::string& path) {
    SDL_Surface* s = load_picture(path);
    if (!s) return nullptr;
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, s);
    SDL_FreeSurface(s);
    return t;
}

bool save_picture(SDL_Surface* s, const std::string& path) {
    if (!s) return false;
    // Room for the worst case of an incompressible picture: raw pixels, a
    // filter byte per row and the chunk and zlib overhead.
    std::vector<unsigned char> buf(size_t(s->w) * s->h * 4 + s->h + 65536);
    SDL_RWops* rw = SDL_RWFromMem(buf.data(), static_cast<int>(buf.size()));
    if (!rw) return false;
    const bool encoded = IMG_SavePNG_RW(s, rw, 0) == 0;
    const Sint64 size = SDL_RWtell(rw);
    SDL_RWclose(rw);
    if (!encoded || size <= 0) return false;
    return write_file_atomic(path, std::string(reinterpret_cast<const char*>(buf.data()),
                                               static_cast<size_t>(size)));
}

TTF_Font* open_font_file(const std::string& path, int points) {
    const int fd = open_regular_fd(path);
    if (fd < 0) {
        SDL_SetError("Couldn't open %s", path.c_str());
        return nullptr;
    }
    SDL_RWops* rw = open_regular_rw(path, fd);
    return rw ? TTF_OpenFontRW(rw, 1, points) : nullptr;
}
