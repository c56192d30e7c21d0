// The inner loops of drawing straight into a window's pixels (see
// window_pixels.h): a row tinted by one colour, and a row of a picture
// blended over another. Each has a plain form, an SSE2 form and, where the
// processor has AVX2, a form eight pixels wide, chosen when first called:
// all three give the same pixels.
#pragma once

#include <SDL.h>

// Which forms a call may use, narrowest to widest.
enum class RowWidth { Plain, Sse2, Avx2 };

// The widest form this processor runs (Sse2 where the build has no AVX2 form).
RowWidth widest_row_width();

// n pixels times k / 256 in each colour plus add / 256 (blue, green, red:
// the pixel's low three bytes), the top byte kept: blending one colour over
// them in 8.8 fixed point. p * k + add stays under 65,536 when k and add
// come from one alpha (tint_factors).
void tint_row(Uint32* px, int n, Uint16 k, const Uint16 add[3], RowWidth width = widest_row_width());

// The factors of tint_row for colour c at alpha: each channel times
// (255 - alpha) / 255 plus c times alpha / 255, as blending would give.
void tint_factors(SDL_Color c, uint8_t alpha, Uint16* k, Uint16 add[3]);

// n pixels of src (ARGB8888, straight alpha) blended over dst at their
// alpha times mod / 256 (0-256), or, for `black`, dst darkened by that
// alpha alone (a shadow in the sprite's shape); dst's top byte is kept.
void blend_row(Uint32* dst, const Uint32* src, int n, Uint16 mod, bool black,
               RowWidth width = widest_row_width());

// rows rows of row_bytes each from src to dst, written past the caches
// where the processor has AVX2 (plain copies elsewhere, and for the plain
// form), and done with
// the stores ordered before whatever follows. For a copy far larger than
// the caches, such as a big window's ground: plain stores first read in
// each line they overwrite, a third more memory traffic.
void stream_rows(Uint8* dst, int dst_pitch, const Uint8* src, int src_pitch, int row_bytes, int rows,
                 RowWidth width = widest_row_width());
