// The high-score score card (its track miniatures are in highscore_miniature.cpp).
#include "highscore_pdf.h"

#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "assets.h"
#include "handles.h"
#include "simulation.h"
#include "track.h"
#include "util.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Memory stream

namespace {

// Each callback that needs the state finds it through the pointer mem_stream_open stored in data1,
// so the MemStream must outlive the stream.
MemStream* mem_state(SDL_RWops* rw) { return static_cast<MemStream*>(rw->hidden.unknown.data1); }

}  // namespace

Sint64 mem_size(SDL_RWops* rw) { return static_cast<Sint64>(mem_state(rw)->buf->size()); }

// A refused seek returns -1 and leaves the position alone. Landing beyond the end is allowed: with
// 10 bytes held, RW_SEEK_END plus 5 gives position 15, and the buffer grows only at the next
// write.
Sint64 mem_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    MemStream* m = mem_state(rw);
    Sint64 base;
    switch (whence) {
    case RW_SEEK_SET: base = 0; break;
    case RW_SEEK_CUR: base = m->pos; break;
    case RW_SEEK_END: base = static_cast<Sint64>(m->buf->size()); break;
    default: return -1;
    }
    // Overflow is tested before the sum is formed. Only a positive offset can overflow, because
    // base is 0, a size or an earlier position, none of them negative.
    if ((offset > 0 && base > std::numeric_limits<Sint64>::max() - offset) ||
        base + offset < 0)
        return -1;
    m->pos = base + offset;
    return m->pos;
}

size_t mem_read(SDL_RWops* rw, void* dst, size_t size, size_t count) {
    MemStream* m = mem_state(rw);
    if (size == 0) return 0;
    const uint64_t len = m->buf->size();
    const uint64_t pos = static_cast<uint64_t>(m->pos);
    // A position beyond the end counts as nothing left; the plain subtraction would wrap round to
    // a huge unsigned value.
    const uint64_t left = pos < len ? len - pos : 0;
    // Only whole items are delivered: with 10 bytes left and a size of 4 this gives 2 items, and
    // the position moves by 8.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, left / size));
    if (n) std::memcpy(dst, m->buf->data() + pos, n * size);
    m->pos += static_cast<int64_t>(n * size);
    return n;
}

size_t mem_write(SDL_RWops* rw, const void* src, size_t size, size_t count) {
    MemStream* m = mem_state(rw);
    // The division detects an overflowing size * count before the product is used; a wrapped
    // product would pass for a short write that succeeded.
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return 0;
    // An empty write still grows the buffer to the position, like any other.
    const size_t bytes = size * count;
    const uint64_t pos = static_cast<uint64_t>(m->pos);
    if (pos > std::numeric_limits<size_t>::max() - bytes) return 0;
    const size_t end = static_cast<size_t>(pos) + bytes;
    // The encoder is C code: an allocation failure becomes a short write.
    try {
        // The buffer grows but never shrinks here, so overwriting earlier bytes keeps the tail. A
        // gap is zero-filled: 10 bytes held, position 15 and 4 bytes written make 19, with bytes
        // 10 to 14 zero.
        if (m->buf->size() < end) m->buf->resize(end, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    if (bytes) std::memcpy(m->buf->data() + pos, src, bytes);
    m->pos = static_cast<int64_t>(end);
    return count;
}

// Nothing to release: the vector belongs to the caller, and SDL_FreeRW frees the SDL_RWops itself.
int mem_close(SDL_RWops*) { return 0; }

SDL_RWops* mem_stream_open(MemStream& state) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) return nullptr;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = mem_size;
    rw->seek = mem_seek;
    rw->read = mem_read;
    rw->write = mem_write;
    rw->close = mem_close;
    rw->hidden.unknown.data1 = &state;
    return rw;
}

bool encode_jpeg(SDL_Surface* s, std::vector<unsigned char>& out) {
    out.clear();
    MemStream state{&out, 0};
    SDL_RWops* rw = mem_stream_open(state);
    if (!rw) return false;
    // The 0 tells SDL_image not to close the stream, which leaves the one release to SDL_FreeRW
    // below.
    const int rc = IMG_SaveJPG_RW(s, rw, 0, 90);
    SDL_FreeRW(rw);
    // Partial output is dropped, since a non-empty vector is what later marks a card as having a
    // picture.
    if (rc != 0) out.clear();
    return rc == 0;
}

// ---------------------------------------------------------------------------
// The document

namespace {

// Windows-1252's bytes 0x80 to 0x9F; 0 where the byte has no character.
const uint16_t WIN1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Code points below 0x80 and from 0xA0 to 0xFF equal their byte. The others are searched for in
// the table: U+2014 stands at index 23 and becomes 0x80 + 23 = 0x97. Code points 0x80 to 0x9F are
// control characters absent from the table, so they give '?'.
char win1252_byte(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (WIN1252_HIGH[i] != 0 && WIN1252_HIGH[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

std::string utf8_to_win1252(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Length and lowest code point of the sequence this byte starts;
        // a stray continuation byte or an invalid lead byte is one '?'.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Indexed by sequence length, this rejects overlong forms: C0 AF decodes to 0x2F, which is
        // below the 0x80 a two-byte sequence must reach.
        const uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                // For E2 82 41 the third byte breaks the sequence at k = 2, so two bytes are
                // consumed as one '?' and 41 is then read as 'A'.
                len = k;  // the byte that broke the sequence starts anew
            } else {
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // Surrogate code points are refused too, as UTF-8 does not allow them even when the bytes
        // are well formed.
        if (ok && (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        out += ok ? win1252_byte(cp) : '?';
        i += len > 0 ? len : 1;
    }
    return out;
}

std::string esc_pdf_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Bodies refer to each other by these numbers ("5 0 R"), so an object must not be removed or moved
// once added.
int Pdf::add(std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
}

// Escapes the text itself, so callers pass it unescaped but already in Windows-1252. Each call is
// a complete BT ... ET block, which makes (x, y) count from the page's lower left corner and not
// from the previous line.
std::string Pdf::text_cmd(double x, double y, const std::string& text, double size,
                          bool bold) const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "BT /%s %.2f Tf %.2f %.2f Td (", bold ? "F2" : "F1", size, x,
                  y);
    return buf + esc_pdf_text(text) + ") Tj ET\n";
}

std::string Pdf::serialise() const {
    // The four bytes above 0x7F in the second line mark the file as binary for programs that would
    // otherwise treat it as text.
    static const char HEADER[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::string out(HEADER, sizeof HEADER - 1);
    std::vector<size_t> offsets;
    offsets.reserve(objects.size());
    char buf[64];
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the "obj" line is appended, because a cross-reference entry must point at
        // the first digit of the object's number.
        offsets.push_back(out.size());
        std::snprintf(buf, sizeof buf, "%zu 0 obj\n", i + 1);
        out += buf;
        out += objects[i];
        out += "\nendobj\n";
    }
    const size_t xref = out.size();
    std::snprintf(buf, sizeof buf, "xref\n0 %zu\n", objects.size() + 1);
    out += buf;
    // Object 0 is the head of the free list, which the format requires; it is also why the counts
    // here are objects.size() + 1.
    out += "0000000000 65535 f \n";
    for (size_t off : offsets) {
        // An entry must be exactly 20 bytes, since readers find entries by multiplication. The
        // space before the newline is part of that length.
        std::snprintf(buf, sizeof buf, "%010ld 00000 n \n", static_cast<long>(off));
        out += buf;
    }
    // The root is fixed as object 1, so the catalog has to be the first object added.
    std::snprintf(buf, sizeof buf, "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%ld\n",
                  objects.size() + 1, static_cast<long>(xref));
    out += buf;
    out += "%%EOF\n";
    return out;
}

namespace {

struct TrackFiles {
    std::string trk;  // the slot's track file, or empty
    std::string png;  // its sibling picture when one exists, or empty
};

// Filled in stages: gather_cards sets name (already Windows-1252) and time, make_miniature the
// JPEG and its size, build_document the image object's number, and card_content reads them all.
struct Card {
    std::string name;
    double seconds = 0;
    std::vector<unsigned char> jpeg;  // empty when there is no miniature
    int img_w = 0, img_h = 0;
    int image_obj = 0;  // 0 = none
};

// Two columns of three rows; card_content's positions are laid out for this number.
constexpr int CARDS_PER_PAGE = 6;
constexpr double PAGE_W = 595, PAGE_H = 842;  // A4 portrait, points

// Each slot's track file as the game's own discovery finds it, and its picture.
std::array<TrackFiles, 10> discover_track_files() {
    const std::array<std::string, 10> tracks = discover_tracks();
    std::array<TrackFiles, 10> slots;
    // Index 0 stays empty so that a slot number from the records can be used directly as the
    // index.
    for (int k = 1; k <= 9; ++k) {
        if (tracks[k].empty()) continue;
        slots[k].trk = tracks[k];
        slots[k].png = track_picture_file(tracks[k]);
    }
    return slots;
}

uint32_t le32(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Assembles the value from the highest byte down, so the result does not depend on the machine's
// byte order, then copies the bits into the double.
double le_double(const unsigned char* b) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// The driving line of a ghost trace: x and y of every whole 56-byte frame,
// up to the count in the header. A short file gives what it holds.
std::vector<SDL_FPoint> read_route(const std::string& path) {
    constexpr size_t FRAME = 56;
    constexpr uint32_t MAX_FRAMES = 10000000;
    std::vector<SDL_FPoint> points;
    std::FILE* f = open_regular_file(path);
    if (!f) return points;
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) == 8) {
        const uint32_t n = le32(head + 4);
        // A count outside this range yields an empty route, and the miniature is then made without
        // a line.
        if (n >= 1 && n <= MAX_FRAMES) {
            // Frames are read in blocks of 4096: a count of 10000 takes reads of 4096, 4096 and
            // 1808. Memory for the points thus follows what the file really holds, not what its
            // header claims.
            std::vector<unsigned char> chunk(FRAME * 4096);
            uint32_t left = n;
            while (left > 0) {
                const size_t want = std::min<uint32_t>(left, 4096);
                const size_t got = std::fread(chunk.data(), FRAME, want, f);
                for (size_t i = 0; i < got; ++i) {
                    const unsigned char* fr = chunk.data() + i * FRAME;
                    points.push_back({static_cast<float>(le_double(fr)),
                                      static_cast<float>(le_double(fr + 8))});
                }
                left -= static_cast<uint32_t>(got);
                // A short read means end of file or an error; without this exit, a read of 0
                // frames would repeat for ever.
                if (got < want) break;
            }
        }
    }
    std::fclose(f);
    return points;
}

// Grid size from a track file's header; 0 x 0 when it cannot be used.
void read_grid_size(const std::string& trk, int& w, int& h) {
    w = h = 0;
    std::FILE* f = open_regular_file(trk);
    if (!f) return;
    int a = 0, b = 0;
    if (std::fscanf(f, "%d %d", &a, &b) == 2 && a >= 1 && b > 0) {
        w = a;
        h = b;
    }
    std::fclose(f);
}

std::string card_name(int slot, const TrackFiles& files) {
    if (files.trk.empty()) return "Track " + std::to_string(slot);
    std::string name = track_name_from_path(files.trk);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// Every failure leaves card.jpeg empty, and the card is then printed with "(no preview)" instead
// of being dropped.
void make_miniature(Card& card, const TrackFiles& files, const BestEntry& entry) {
    std::vector<SDL_FPoint> points;
    // The records file is outside input: only a bare name of ours is opened.
    if (!entry.trace_file.empty() && is_safe_trace_name(entry.trace_file))
        points = read_route(pref_path(entry.trace_file.c_str()));
    int grid_w = 0, grid_h = 0;
    // The grid only serves to scale the route, so the track file is not opened when there are no
    // points.
    if (!points.empty()) read_grid_size(files.trk, grid_w, grid_h);
    SurfacePtr mini(build_miniature(files.png, points, grid_w, grid_h));
    if (!mini) return;
    if (encode_jpeg(mini.get(), card.jpeg)) {
        card.img_w = mini->w;
        card.img_h = mini->h;
    } else {
        card.jpeg.clear();
    }
}

std::vector<Card> gather_cards(const std::map<int, BestEntry>& records) {
    const std::array<TrackFiles, 10> tracks = discover_track_files();
    std::vector<Card> cards;
    for (const auto& [slot, entry] : records) {
        // The slot indexes a ten-element array below, so a number outside 1 to 9 must not get past
        // here.
        if (slot < 1 || slot > 9) continue;
        Card card;
        card.name = utf8_to_win1252(card_name(slot, tracks[slot]));
        card.seconds = entry.seconds;
        // Without a picture no trace is read either; the card still appears with its name and
        // time.
        if (!tracks[slot].png.empty()) make_miniature(card, tracks[slot], entry);
        cards.push_back(std::move(card));
    }
    return cards;
}

// The format must consume at most four values, all as floating-point conversions; output beyond
// 159 characters is cut.
std::string fmt2(const char* format, double a, double b, double c, double d) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

// Widths are fixed estimates per byte, not font metrics.
std::string centred(const Pdf& pdf, double cx, double y, const std::string& text, double size,
                    bool bold) {
    // Ten bytes in bold at size 13 are taken as 10 * 13 * 0.56 = 72.8 points and start 36.4 left
    // of cx. The text must already be Windows-1252, where one byte is one character.
    const double width = text.size() * size * (bold ? 0.56 : 0.5);
    return pdf.text_cmd(cx - width / 2, y, text, size, bold);
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &now) != 0) return "";
#else
    if (!localtime_r(&now, &tm)) return "";
#endif
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "";
    return buf;
}

// One card at position k of its page; appends its image to `images`.
std::string card_content(const Pdf& pdf, const Card& card, int k, std::string& images) {
    // Columns start at 40 and 309.5, rows at 762, 552 and 342; k = 3 gives 309.5 and 552. The
    // integer division k / 2 picks the row. The frame is 245.5 wide and reaches from t - 196 up to
    // t + 6.
    const double x0 = 40 + 269.5 * (k % 2);
    const double t = 762 - 210 * (k / 2);
    const double centre = x0 + 122.75;
    std::string out = fmt2("0.8 0.8 0.8 RG 0.7 w %.2f %.2f %.2f %.2f re S\n", x0, t - 196,
                           245.5, 202);
    out += centred(pdf, centre, t - 14, card.name, 13, true);
    double line;
    if (card.image_obj != 0 && card.img_w > 0 && card.img_h > 0) {
        // The smaller ratio keeps the picture within 229.5 x 150 points. A 520 x 260 picture gets
        // 229.5 / 520 and becomes 229.5 x 114.75; a small one is enlarged.
        const double f = std::min(150.0 / card.img_h, 229.5 / card.img_w);
        const double w = card.img_w * f, h = card.img_h * f;
        const double left = x0 + (245.5 - w) / 2;
        const double bottom = t - 24 - h;
        char buf[160];
        // PDF draws an image into a unit square, so the matrix carries its size and position. The
        // q and Q keep that scaling from affecting the text that follows.
        std::snprintf(buf, sizeof buf, "q %.2f 0 0 %.2f %.2f %.2f cm /Im%d Do Q\n", w, h, left,
                      bottom, card.image_obj);
        out += buf;
        std::snprintf(buf, sizeof buf, "/Im%d %d 0 R ", card.image_obj, card.image_obj);
        images += buf;
        line = bottom;
    } else {
        out += pdf.text_cmd(x0 + 89.75, t - 97, "(no preview)", 11, false);
        line = t - 172;
    }
    char time_text[400];  // any double read from the records file fits
    std::snprintf(time_text, sizeof time_text, "%.3f s", card.seconds);
    out += centred(pdf, centre, line - 15, time_text, 13, false);
    return out;
}

// Objects 1 to 4 must stay catalog, pages, F1 and F2 in this order, because the trailer and the
// page objects name them by fixed numbers.
Pdf build_document(const std::string& player, std::vector<Card>& cards) {
    Pdf pdf;
    pdf.add("");  // catalog, filled in at the end
    pdf.add("");  // pages, filled in at the end
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding "
            "/WinAnsiEncoding >>");
    // Images are added before any page, since card_content needs image_obj to draw them and to
    // list them as resources.
    for (Card& card : cards) {
        if (card.jpeg.empty()) continue;
        char head[256];
        std::snprintf(head, sizeof head,
                      "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                      "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length %zu >>\nstream\n",
                      card.img_w, card.img_h, card.jpeg.size());
        std::string body = head;
        // Appended with an explicit length because JPEG data contains zero bytes. /Length counts
        // these bytes alone, not the newline before endstream.
        body.append(reinterpret_cast<const char*>(card.jpeg.data()), card.jpeg.size());
        body += "\nendstream";
        card.image_obj = pdf.add(std::move(body));
    }

    const std::string date = today();
    // 0x97 is the em dash of the fonts' WinAnsiEncoding.
    const std::string title = utf8_to_win1252(player) + " \x97 Brumbel High Scores";
    const std::string subtitle = "best lap times  " + date;
    std::vector<int> page_objs;
    // Nine cards make a page of six and a page of three; the seventh has i = 6 and first = 6, so
    // it takes position 0 again.
    for (size_t first = 0; first < cards.size(); first += CARDS_PER_PAGE) {
        std::string content = centred(pdf, 297.5, 792, title, 20, true);
        content += centred(pdf, 297.5, 776, subtitle, 10, false);
        std::string images;
        const size_t last = std::min(cards.size(), first + CARDS_PER_PAGE);
        for (size_t i = first; i < last; ++i)
            content += card_content(pdf, cards[i], static_cast<int>(i - first), images);

        const int content_obj = pdf.add("<< /Length " + std::to_string(content.size()) +
                                        " >>\nstream\n" + content + "\nendstream");
        char page[512];
        std::snprintf(page, sizeof page,
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.0f %.0f] /Resources << "
                      "/Font << /F1 3 0 R /F2 4 0 R >> /XObject << %s>> >> /Contents %d 0 R >>",
                      PAGE_W, PAGE_H, images.c_str(), content_obj);
        page_objs.push_back(pdf.add(page));
    }

    std::string kids = "[ ";
    for (int n : page_objs) kids += std::to_string(n) + " 0 R ";
    kids += "]";
    // Written last because the page numbers are known only now; index 0 is object 1.
    pdf.objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[1] = "<< /Type /Pages /Count " + std::to_string(page_objs.size()) +
                     " /Kids " + kids + " >>";
    return pdf;
}

// A missing or regular file is replaced atomically, so a failed write keeps
// an earlier card; anything else the user named (a link, a device, a pipe)
// is written through in place. Every write is checked either way.
bool write_output(const std::string& path, const std::string& data) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link is seen as one and its target is written
    // through instead of the link being replaced.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::regular)
        return write_file_atomic(path, data);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered data may fail only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace

bool write_highscore_pdf(const std::string& player, const std::string& out_path) {
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);

    BestLapTable table;
    if (!load_best_lap_table(table)) {
        std::fprintf(stderr, "highscore-pdf: cannot read %s\n",
                     pref_path("best_lap_times.txt").c_str());
        return false;
    }
    auto own = table.find(player);
    if (own == table.end() || own->second.empty()) {
        std::fprintf(stderr, "highscore-pdf: no recorded times for player \"%s\"\n",
                     player.c_str());
        return false;
    }
    std::vector<Card> cards = gather_cards(own->second);
    // Reached when the player has records but none in slots 1 to 9.
    if (cards.empty()) {
        std::fprintf(stderr, "highscore-pdf: nothing to print for \"%s\"\n", player.c_str());
        return false;
    }

    const Pdf pdf = build_document(player, cards);
    if (!write_output(out_path, pdf.serialise())) {
        std::fprintf(stderr, "highscore-pdf: cannot write %s: %s\n", out_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::printf("Wrote %s (%zu track%s) for \"%s\"\n", out_path.c_str(), cards.size(),
                cards.size() == 1 ? "" : "s", player.c_str());
    std::fflush(stdout);
    return true;
}
