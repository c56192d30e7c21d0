// The high-score score card: one player's best laps as an A4 PDF written
// by hand (PDF 1.4, two standard fonts, one JPEG per track miniature, plain
// content streams), and the track miniatures with the record lap's line.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes `player`'s records to `out_path`. False, after one "highscore-pdf: "
// line on standard error, when there is nothing to print or the file cannot
// be written; on success prints the "Wrote ..." line on standard output.
bool write_highscore_pdf(const std::string& player, const std::string& out_path);

// UTF-8 text (player and track names) as the bytes of Windows-1252, the
// encoding of the PDF's standard fonts; a character that has no form there,
// and any byte that is not valid UTF-8, becomes '?'.
std::string utf8_to_win1252(const std::string& text);

// `text` with every '(', ')' and '\' preceded by a backslash; other bytes
// pass unchanged (the fonts use WinAnsiEncoding).
std::string esc_pdf_text(const std::string& text);

// The document under construction: object number = index + 1.
class Pdf {
public:
    std::vector<std::string> objects;

    // Appends an object body and returns its number.
    int add(std::string body);
    // One line of text at (x, y) points, size in points, F2 (Helvetica-Bold)
    // when bold, F1 (Helvetica) otherwise.
    std::string text_cmd(double x, double y, const std::string& text, double size,
                         bool bold) const;
    // The whole file: header, objects, cross-reference table and trailer.
    // Offsets are summed from the lengths written, not asked of a file.
    std::string serialise() const;
};

// The route colour painted on miniatures.
constexpr Uint8 ROUTE_R = 220, ROUTE_G = 30, ROUTE_B = 30;
// Longest side of a miniature, pixels.
constexpr int MINIATURE_MAX_SIDE = 520;

// The track picture at `picture_path` reduced to at most 520 pixels on its
// longer side, flattened onto white, with the route (points in track cells)
// painted on it when both grid sizes are at least 1. RGBA32, owned by the
// caller; null when the picture cannot be loaded or a surface not made.
SDL_Surface* build_miniature(const std::string& picture_path,
                             const std::vector<SDL_FPoint>& points, int grid_w, int grid_h);

// Paints one anti-aliased disk of the route colour centred at (cx, cy)
// pixels with radius r, clipped to the surface (RGBA32).
void stamp_disk(SDL_Surface* s, double cx, double cy, double r);

// A growable byte buffer behind an SDL_RWops, for encoding JPEG into memory.
// The stream's user data points at this; the stream does not own it.
struct MemStream {
    std::vector<unsigned char>* buf = nullptr;
    int64_t pos = 0;  // bytes from the start; may lie beyond the end
};

Sint64 mem_size(SDL_RWops* rw);
Sint64 mem_seek(SDL_RWops* rw, Sint64 offset, int whence);
size_t mem_read(SDL_RWops* rw, void* dst, size_t size, size_t count);
size_t mem_write(SDL_RWops* rw, const void* src, size_t size, size_t count);
int mem_close(SDL_RWops* rw);

// A stream over `state` with the callbacks above; free it with SDL_FreeRW.
SDL_RWops* mem_stream_open(MemStream& state);

// Encodes `s` as JPEG at quality 90 into `out` (cleared first). True when
// the encoder succeeded.
bool encode_jpeg(SDL_Surface* s, std::vector<unsigned char>& out);
