// Opening what the game reads from its data folders and the thumbnail
// cache: pictures, checked from their header before anything is decoded,
// and fonts. Only regular files are opened (see open_regular_fd), so a FIFO
// or a device in place of an asset counts as missing instead of hanging.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Every picture the game draws is a PNG of a few million pixels at most. A
// small file can still declare a huge picture that takes gigabytes and
// seconds to decode; anything over this is refused from its header.
constexpr uint64_t MAX_PICTURE_PIXELS = 64ull * 1024 * 1024;

// The width and height a PNG declares in its first 24 bytes (signature and
// IHDR chunk). False when `head` does not start like a PNG.
bool png_header_size(const unsigned char* head, size_t n, uint32_t& w, uint32_t& h);

// Loads the PNG at `path` like IMG_Load, refusing, with one line on standard
// error naming the file, anything that is not a regular file, not a PNG, or
// larger than MAX_PICTURE_PIXELS. Null, with SDL's error set, when missing
// or refused; the caller goes on as for a missing picture.
SDL_Surface* load_picture(const std::string& path);
// The same, made into a texture (like IMG_LoadTexture).
SDL_Texture* load_picture_texture(SDL_Renderer* renderer, const std::string& path);

// Writes `s` as a PNG file through write_file_atomic, so a reader never
// finds half a file and whatever stood at the name is replaced, not opened.
bool save_picture(SDL_Surface* s, const std::string& path);

// TTF_OpenFont for a regular file only.
TTF_Font* open_font_file(const std::string& path, int points);
