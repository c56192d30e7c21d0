/*
 * Decodes 8-bit RGB and RGBA PNGs row by row, either shrinking the picture on the way or packing
 * it into tiles. Both entry points open the file through open_plain_png, which leaves a Reader
 * ready at the first row, and then pull rows in order with read_row. A failure at any step returns
 * null, and the Reader frees what was opened by then.
 */
#include "png_rows.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "assets.h"
#include "util.h"

namespace {

// libpng's failures come back as a long jump, quietly: the whole decode
// that follows reports them.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Passing null instead would have libpng print its warnings.
void quiet_warning(png_structp, png_const_charp) {}

// Owns its three handles, and its destructor copes with any of them unset, so each early return
// cleans up. Copying one would release them twice.
struct Reader {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

// The long jump lands in these two, whose frames hold nothing to destroy.
bool read_header(Reader& r, png_uint_32* w, png_uint_32* h, int* channels) {
    // A jump buffer is valid only while the function that called setjmp is still running, so each
    // function that calls into libpng's reading sets its own.
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);
    int depth = 0, color = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, w, h, &depth, &color, &interlace, nullptr, nullptr);
    if (depth != 8 || interlace != PNG_INTERLACE_NONE ||
        png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        return false;
    *channels = color == PNG_COLOR_TYPE_RGB ? 3 : color == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 0;
    // Grey and palette pictures got 0 above and are refused here.
    return *channels != 0;
}

bool read_row(Reader& r, uint8_t* row) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_row(r.png, row, nullptr);
    return true;
}

// Opens the plain kind of PNG at path and reads its header: its size and
// 3 or 4 channels of 8 bits.
bool open_plain_png(const std::string& path, Reader& r, png_uint_32* w, png_uint_32* h,
                    int* channels) {
    r.file = open_regular_file(path);
    if (!r.file) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info || !read_header(r, w, h, channels)) return false;
    // The product is taken in 64 bits: 65,536 x 65,536 would wrap to 0 in 32. The callers size
    // their buffers after this check.
    return *w > 0 && *h > 0 && uint64_t(*w) * *h <= MAX_PICTURE_PIXELS;
}

}  // namespace

SurfacePtr reduce_png_rows(const std::string& path, int w, int h) {
    Reader r;
    png_uint_32 pw = 0, ph = 0;
    int channels = 0;
    if (!open_plain_png(path, r, &pw, &ph, &channels)) return nullptr;

    // The rows the reduction still needs, as RGBA32: from win_first up to
    // the next row to decode.
    const size_t rgba_pitch = size_t(pw) * 4;
    std::vector<uint8_t> raw(size_t(pw) * channels), window;
    int win_first = 0, next_row = 0;
    // The window holds rows win_first up to next_row. With rows 0-3 held, a request for 3 rows
    // from row 3 drops three, decodes rows 4 and 5 and returns row 3 onwards. Dropped rows cannot
    // come back, so first must never decrease.
    auto band = [&](int first, int n, int* pitch) -> const uint8_t* {
        if (first > win_first) {
            const int drop = std::min(first, next_row) - win_first;
            window.erase(window.begin(), window.begin() + static_cast<long>(drop * rgba_pitch));
            win_first += drop;
        }
        while (next_row < first + n) {
            if (!read_row(r, raw.data())) return nullptr;
            // PNG rows must be decoded in sequence, so rows skipped by the request are read and
            // discarded, with win_first moving along beside the empty window.
            if (next_row++ < first) {
                win_first = next_row;
                continue;
            }
            const size_t at = window.size();
            window.resize(at + rgba_pitch);
            uint8_t* out = window.data() + at;
            if (channels == 4) {
                std::copy(raw.begin(), raw.end(), out);
            } else {
                for (png_uint_32 x = 0; x < pw; ++x) {
                    out[4 * x] = raw[3 * x];
                    out[4 * x + 1] = raw[3 * x + 1];
                    out[4 * x + 2] = raw[3 * x + 2];
                    out[4 * x + 3] = 255;
                }
            }
        }
        *pitch = static_cast<int>(rgba_pitch);
        // Valid until the next call, which may shift or reallocate the window.
        return window.data() + static_cast<size_t>(first - win_first) * rgba_pitch;
    };
    return downscale_rows(static_cast<int>(pw), static_cast<int>(ph), band, w, h);
}

std::shared_ptr<PictureSource> keep_png_tiles(const std::string& path) {
    Reader r;
    png_uint_32 pw = 0, ph = 0;
    int channels = 0;
    if (!open_plain_png(path, r, &pw, &ph, &channels)) return nullptr;
    // The bytes in the file's order: red, green, blue (and alpha).
    PictureTiler tiler(static_cast<int>(pw), static_cast<int>(ph),
                       channels == 3 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32);
    const size_t pitch = size_t(pw) * channels;
    std::vector<uint8_t> band(pitch * PICTURE_TILE);
    for (png_uint_32 y0 = 0; y0 < ph; y0 += PICTURE_TILE) {
        // The last band takes what is left: a height of two tiles and five rows ends with n = 5.
        const png_uint_32 n = std::min<png_uint_32>(PICTURE_TILE, ph - y0);
        for (png_uint_32 y = 0; y < n; ++y)
            if (!read_row(r, band.data() + y * pitch)) return nullptr;
        if (!tiler.add_band(band.data(), static_cast<int>(pitch))) return nullptr;
    }
    return tiler.finish();
}
