// Every form of the row loops gives the plain form's pixels, for every row
// length up to past two of the widest steps, so a row's tail and the
// processor's width never change what is drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pixel_rows.h"

namespace {

std::vector<RowWidth> forms_here() {
    std::vector<RowWidth> forms{RowWidth::Plain};
    if (widest_row_width() != RowWidth::Plain) forms.push_back(RowWidth::Sse2);
    if (widest_row_width() == RowWidth::Avx2) forms.push_back(RowWidth::Avx2);
    return forms;
}

std::vector<Uint32> random_row(std::mt19937& rng, int n) {
    std::vector<Uint32> row(static_cast<size_t>(n) + 2);
    for (Uint32& p : row) p = rng();
    return row;
}

}  // namespace

TEST(PixelRows, EveryFormTintsAsThePlainOne) {
    std::mt19937 rng(7);
    for (const RowWidth form : forms_here()) {
        for (int n = 0; n <= 19; ++n) {
            for (const uint8_t alpha : {uint8_t{0}, uint8_t{1}, uint8_t{150}, uint8_t{254}, uint8_t{255}}) {
                const SDL_Color c{static_cast<Uint8>(rng()), static_cast<Uint8>(rng()),
                                  static_cast<Uint8>(rng()), 255};
                Uint16 k = 0, add[3];
                tint_factors(c, alpha, &k, add);
                std::vector<Uint32> want = random_row(rng, n), got = want;
                // One pixel either side of the row stays as it was.
                tint_row(want.data() + 1, n, k, add, RowWidth::Plain);
                tint_row(got.data() + 1, n, k, add, form);
                ASSERT_EQ(got, want) << "form " << int(form) << ", " << n << " pixels, alpha " << int(alpha);
            }
        }
    }
}

TEST(PixelRows, EveryFormBlendsAsThePlainOne) {
    std::mt19937 rng(11);
    for (const RowWidth form : forms_here()) {
        for (int n = 0; n <= 19; ++n) {
            for (const Uint16 mod : {Uint16{0}, Uint16{1}, Uint16{111}, Uint16{256}}) {
                for (const bool black : {false, true}) {
                    const std::vector<Uint32> src = random_row(rng, n);
                    std::vector<Uint32> want = random_row(rng, n), got = want;
                    blend_row(want.data() + 1, src.data() + 1, n, mod, black, RowWidth::Plain);
                    blend_row(got.data() + 1, src.data() + 1, n, mod, black, form);
                    ASSERT_EQ(got, want) << "form " << int(form) << ", " << n << " pixels, mod " << mod
                                         << (black ? ", black" : "");
                }
            }
        }
    }
}

// A blend at full strength of an opaque pixel is that pixel, and of a clear
// one leaves the row: the ends the arithmetic must reach exactly.
TEST(PixelRows, BlendReachesBothEnds) {
    for (const RowWidth form : forms_here()) {
        std::vector<Uint32> dst(11, 0x7F102030u), src(11);
        for (size_t i = 0; i < src.size(); ++i) src[i] = (i % 2 ? 0xFF000000u : 0u) | 0xA0B0C0u;
        blend_row(dst.data(), src.data(), 11, 256, false, form);
        for (size_t i = 0; i < dst.size(); ++i)
            EXPECT_EQ(dst[i], i % 2 ? 0x7FA0B0C0u : 0x7F102030u) << "form " << int(form) << ", pixel " << i;
    }
}

TEST(PixelRows, StreamedRowsAreTheRowsCopied) {
    // Every start within a 32-byte line and lengths around the 128-byte
    // steps: the bytes around each row stay as they were.
    std::mt19937 rng(13);
    for (const RowWidth form : forms_here()) {
        for (int offset = 0; offset < 36; offset += 4) {
            for (const int bytes : {0, 4, 28, 32, 124, 128, 132, 252, 260, 1000}) {
                const int pitch = 1100, rows = 3;
                std::vector<Uint8> src(static_cast<size_t>(pitch) * rows), want(src.size() + 64);
                for (Uint8& b : src) b = static_cast<Uint8>(rng());
                for (Uint8& b : want) b = static_cast<Uint8>(rng());
                std::vector<Uint8> got = want;
                Uint8* base = got.data() + (32 - reinterpret_cast<uintptr_t>(got.data()) % 32) % 32;
                const size_t at = static_cast<size_t>(base - got.data()) + static_cast<size_t>(offset);
                for (int y = 0; y < rows; ++y)
                    std::memcpy(want.data() + at + static_cast<size_t>(y) * pitch,
                                src.data() + 4 + static_cast<size_t>(y) * pitch, static_cast<size_t>(bytes));
                stream_rows(got.data() + at, pitch, src.data() + 4, pitch, bytes, rows, form);
                ASSERT_EQ(got, want) << "form " << int(form) << ", " << bytes << " bytes at " << offset;
            }
        }
    }
}
