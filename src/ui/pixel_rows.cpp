/*
 * Tints, blends and copies rows of 32-bit pixels, running the same arithmetic one, four or eight
 * pixels at a time. The two drawing calls pick a form by width and fall through from the widest
 * one built to the plain one; copies use streaming stores under AVX2 and memcpy otherwise. Channel
 * sums must fit 16 unsigned bits, because the vector forms keep just the low half of each product.
 * The plain loops also finish the SSE2 rows, so a change to the arithmetic in one form has to be
 * made in the others, or pixels would differ along a single row.
 */
#include "pixel_rows.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The eight-pixel forms are built for any x86-64 processor and run only on
// one that has AVX2: a distribution's build targets the oldest of them.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define PIXEL_ROWS_AVX2 1
#include <immintrin.h>
#endif

namespace {

// Each channel becomes (channel * k + add) >> 8. The result is not masked, so a sum of 65,536 or
// more would spill into the next channel. At alpha 128, tint_factors gives k = 127 and, for a
// colour channel of 255, add = 32,768: a pixel channel of 255 then gives 65,153 >> 8 = 254.
void tint_plain(Uint32* px, int n, Uint16 k, const Uint16 add[3]) {
    for (int i = 0; i < n; ++i) {
        const Uint32 p = px[i];
        Uint32 out = p & 0xFF000000u;
        for (int c = 0; c < 3; ++c)
            out |= ((((p >> (8 * c)) & 0xFFu) * k + add[c]) >> 8) << (8 * c);
        px[i] = out;
    }
}

void blend_plain(Uint32* dst, const Uint32* src, int n, Uint16 mod, bool black) {
    for (int i = 0; i < n; ++i) {
        const Uint32 s = src[i], d = dst[i];
        // A mod of 256 leaves the alpha as it is (255 * 256 >> 8 = 255); 128 turns 255 into 127.
        Uint32 a = ((s >> 24) * mod) >> 8;
        // Adds one from 128 up, stretching 0-255 to 0-256. Without it an opaque source would have
        // weight 255 of 256, and a trace of dst would show through.
        a += a >> 7;
        Uint32 out = d & 0xFF000000u;
        for (int c = 0; c < 24; c += 8) {
            // A black source adds nothing, which leaves dc * (256 - a): with a = 129, a channel of
            // 200 darkens to 200 * 127 >> 8 = 99.
            const Uint32 sc = black ? 0 : (s >> c) & 0xFFu, dc = (d >> c) & 0xFFu;
            out |= ((sc * a + dc * (256 - a)) >> 8) << c;
        }
        dst[i] = out;
    }
}

#if defined(__SSE2__)

// Four pixels at a time, each byte widened to 16 bits for the multiply.
void tint_sse2(Uint32* px, int n, Uint16 k, const Uint16 add[3]) {
    int i = 0;
    const __m128i kk = _mm_set1_epi16(static_cast<short>(k));
    // The casts keep the bits: an add of 65,280 is negative as a short, but the 16-bit addition
    // gives the same bits either way and the shift that follows is a logical one.
    const __m128i aa = _mm_setr_epi16(static_cast<short>(add[0]), static_cast<short>(add[1]),
                                      static_cast<short>(add[2]), 0, static_cast<short>(add[0]),
                                      static_cast<short>(add[1]), static_cast<short>(add[2]), 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), kk), aa), 8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), kk), aa), 8);
        // After the shift each word is at most 255, so the saturating pack alters nothing, and
        // packing lo before hi restores the pixel order.
        const __m128i d = _mm_packus_epi16(lo, hi);
        // The top byte went through the multiply with the rest; that result is dropped and p's own
        // byte put back, which is why its word in aa can be 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i),
                         _mm_or_si128(_mm_andnot_si128(top, d), _mm_and_si128(p, top)));
    }
    // The last zero to three pixels, for which a full load would reach past the row.
    tint_plain(px + i, n - i, k, add);
}

// Two pixels' 16-bit channels (s16, d16) blended: s * a + d * (256 - a)
// stays under 65,536.
inline __m128i blend_two(__m128i s16, __m128i d16, __m128i m, __m128i all, bool black) {
    // Copies word 3 of each pixel, its alpha, over all four of its words: shufflelo does the lower
    // pixel and shufflehi the upper. Each channel is then multiplied by its own pixel's alpha.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    a = _mm_srli_epi16(_mm_mullo_epi16(a, m), 8);
    a = _mm_add_epi16(a, _mm_srli_epi16(a, 7));  // 0-255 to 0-256
    // a is at most 256, so the subtraction cannot go below zero; the two weights add up to 256 and
    // the sum peaks at 255 * 256 = 65,280.
    __m128i sum = _mm_mullo_epi16(d16, _mm_sub_epi16(all, a));
    if (!black) sum = _mm_add_epi16(sum, _mm_mullo_epi16(s16, a));
    return _mm_srli_epi16(sum, 8);
}

void blend_sse2(Uint32* dst, const Uint32* src, int n, Uint16 mod, bool black) {
    int i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi16(static_cast<short>(mod));
    const __m128i all = _mm_set1_epi16(256);
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = blend_two(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero), m, all, black);
        const __m128i hi = blend_two(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero), m, all, black);
        const __m128i px = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_andnot_si128(top, px), _mm_and_si128(dp, top)));
    }
    blend_plain(dst + i, src + i, n - i, mod, black);
}

#endif

#if defined(PIXEL_ROWS_AVX2)

// As the SSE2 forms, eight pixels at a time. Widening and packing work
// within each 128-bit half, so the pixels come out in their order.
// Lanes [0, n) of eight, for the row's last few pixels: masked loads and
// stores leave the pixels past the row untouched (and unread).
__attribute__((target("avx2"))) inline __m256i first_lanes(int n) {
    // With n = 3, lanes 0, 1 and 2 compare true and become all ones, the rest zero. The masked
    // loads and stores look at the top bit of each lane.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The target attribute is needed on each function that uses these intrinsics, helpers included,
// since the file may be compiled without AVX2 switched on as a whole.
__attribute__((target("avx2"))) inline __m256i tint_eight(__m256i p, __m256i kk, __m256i aa) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), kk), aa), 8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), kk), aa), 8);
    const __m256i d = _mm256_packus_epi16(lo, hi);
    return _mm256_or_si256(_mm256_andnot_si256(top, d), _mm256_and_si256(p, top));
}

__attribute__((target("avx2"))) void tint_avx2(Uint32* px, int n, Uint16 k, const Uint16 add[3]) {
    int i = 0;
    const short a0 = static_cast<short>(add[0]), a1 = static_cast<short>(add[1]),
                a2 = static_cast<short>(add[2]);
    const __m256i kk = _mm256_set1_epi16(static_cast<short>(k));
    const __m256i aa = _mm256_setr_epi16(a0, a1, a2, 0, a0, a1, a2, 0, a0, a1, a2, 0, a0, a1, a2, 0);
    for (; i + 8 <= n; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(px + i);
        _mm256_storeu_si256(at, tint_eight(_mm256_loadu_si256(at), kk, aa));
    }
    // A row of 11 pixels takes one full step and then three lanes here; a multiple of eight skips
    // this.
    if (i < n) {
        // A map's runs are mostly a few pixels long: their tail is most of them.
        auto* at = reinterpret_cast<int*>(px + i);
        const __m256i lanes = first_lanes(n - i);
        _mm256_maskstore_epi32(at, lanes, tint_eight(_mm256_maskload_epi32(at, lanes), kk, aa));
    }
}

// The steps of blend_two on four pixels. The shuffles act within each 128-bit half, so each pixel
// still gets its own alpha.
__attribute__((target("avx2"))) inline __m256i blend_four(__m256i s16, __m256i d16, __m256i m,
                                                          __m256i all, bool black) {
    __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xFF), 0xFF);
    a = _mm256_srli_epi16(_mm256_mullo_epi16(a, m), 8);
    a = _mm256_add_epi16(a, _mm256_srli_epi16(a, 7));
    __m256i sum = _mm256_mullo_epi16(d16, _mm256_sub_epi16(all, a));
    if (!black) sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(s16, a));
    return _mm256_srli_epi16(sum, 8);
}

__attribute__((target("avx2"))) inline __m256i blend_eight(__m256i sp, __m256i dp, __m256i m,
                                                           bool black) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i all = _mm256_set1_epi16(256);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i lo = blend_four(_mm256_unpacklo_epi8(sp, zero), _mm256_unpacklo_epi8(dp, zero), m,
                                  all, black);
    const __m256i hi = blend_four(_mm256_unpackhi_epi8(sp, zero), _mm256_unpackhi_epi8(dp, zero), m,
                                  all, black);
    const __m256i px = _mm256_packus_epi16(lo, hi);
    return _mm256_or_si256(_mm256_andnot_si256(top, px), _mm256_and_si256(dp, top));
}

__attribute__((target("avx2"))) void blend_avx2(Uint32* dst, const Uint32* src, int n, Uint16 mod,
                                                bool black) {
    int i = 0;
    const __m256i m = _mm256_set1_epi16(static_cast<short>(mod));
    for (; i + 8 <= n; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(dst + i);
        const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(at, blend_eight(sp, _mm256_loadu_si256(at), m, black));
    }
    if (i < n) {
        auto* at = reinterpret_cast<int*>(dst + i);
        const __m256i lanes = first_lanes(n - i);
        // Masked as well, because src may end where the row does. Lanes past the row load as zero,
        // are computed along with the others and are then not stored.
        const __m256i sp = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + i), lanes);
        _mm256_maskstore_epi32(at, lanes, blend_eight(sp, _mm256_maskload_epi32(at, lanes), m, black));
    }
}

// One row: plain stores up to the first 32-byte boundary of dst and after
// the last, streaming stores between.
__attribute__((target("avx2"))) void copy_row_streaming(Uint8* dst, const Uint8* src, size_t n) {
    // The bytes up to the next 32-byte boundary: an address 20 past one gives 12, and the outer
    // mask turns 32 into 0 for one already aligned. The streaming stores fault on an unaligned
    // address.
    size_t head = (32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31;
    // A row that ends before the boundary is copied whole by the first memcpy.
    if (head > n) head = n;
    std::memcpy(dst, src, head);
    size_t i = head;
    // i grows by multiples of 32, so dst + i stays aligned, while src may have any alignment and
    // is loaded unaligned. With head = 12 and n = 310, two steps reach 268, one 32-byte store
    // reaches 300 and memcpy takes the last 10.
    for (; i + 128 <= n; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 96));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 96), d);
    }
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
}

#endif

}  // namespace

RowWidth widest_row_width() {
#if defined(PIXEL_ROWS_AVX2)
    // A static, so the processor is asked once, though the default arguments call this function on
    // each drawing call that names no width.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return RowWidth::Avx2;
#endif
#if defined(__SSE2__)
    return RowWidth::Sse2;
#else
    return RowWidth::Plain;
#endif
}

void tint_row(Uint32* px, int n, Uint16 k, const Uint16 add[3], RowWidth width) {
#if defined(PIXEL_ROWS_AVX2)
    // The width is not checked against the processor, so a caller may pass Avx2 only where
    // widest_row_width returns it.
    if (width == RowWidth::Avx2) return tint_avx2(px, n, k, add);
#endif
#if defined(__SSE2__)
    // Also takes Avx2 in a build that has no AVX2 form.
    if (width != RowWidth::Plain) return tint_sse2(px, n, k, add);
#endif
    tint_plain(px, n, k, add);
}

// Alpha 0 gives k = 256 and add = 0, which leaves pixels unchanged; alpha 255 gives k = 0 and add
// = channel * 256, the colour itself. Over all alphas 255 * k + add is at most 65,280 + 127 =
// 65,407, so the rounding term in k still leaves the sum within 16 bits.
void tint_factors(SDL_Color c, uint8_t alpha, Uint16* k, Uint16 add[3]) {
    *k = static_cast<Uint16>(((255u - alpha) * 256u + 127u) / 255u);
    // Blue first, to match the pixel's bytes from the lowest up.
    const Uint8 ch[3] = {c.b, c.g, c.r};
    for (int i = 0; i < 3; ++i) add[i] = static_cast<Uint16>(ch[i] * alpha * 256u / 255u);
}

void blend_row(Uint32* dst, const Uint32* src, int n, Uint16 mod, bool black, RowWidth width) {
#if defined(PIXEL_ROWS_AVX2)
    if (width == RowWidth::Avx2) return blend_avx2(dst, src, n, mod, black);
#endif
#if defined(__SSE2__)
    if (width != RowWidth::Plain) return blend_sse2(dst, src, n, mod, black);
#endif
    blend_plain(dst, src, n, mod, black);
}

void stream_rows(Uint8* dst, int dst_pitch, const Uint8* src, int src_pitch, int row_bytes, int rows,
                 RowWidth width) {
    // A negative count would become a huge size_t in the copies below.
    if (row_bytes <= 0) return;
#if defined(PIXEL_ROWS_AVX2)
    if (width == RowWidth::Avx2) {
        // The row offset is computed as ptrdiff_t, so on 64-bit builds a tall picture cannot
        // overflow int.
        for (int y = 0; y < rows; ++y)
            copy_row_streaming(dst + static_cast<ptrdiff_t>(y) * dst_pitch,
                               src + static_cast<ptrdiff_t>(y) * src_pitch, static_cast<size_t>(row_bytes));
        // Streaming stores are weakly ordered; one fence after the last row covers them all.
        _mm_sfence();
        return;
    }
#endif
    (void)width;
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_pitch, src + static_cast<ptrdiff_t>(y) * src_pitch,
                    static_cast<size_t>(row_bytes));
}
