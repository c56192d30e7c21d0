// The high-score PDF: document structure, texts, miniatures, the memory
// stream, and the real program's -highscores mode. Every test works in a
// temporary working directory and a temporary preferences folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "highscore_pdf.h"
#include "render.h"
#include "simulation.h"
#include "test_support.h"
#include "util.h"

namespace {

// Made during static initialisation, before any test can call pref_path;
// the preferences live in its "data" folder, working folders beside it.
const std::string TMP_ROOT = use_private_data_home("brumbel_pdf_test", "data");

using Surface = SurfacePtr;

// RGBA32 names the order of the bytes in memory, so byte 0 is red and byte 3 is alpha on either
// endianness. The helpers px and fill and the memcmp checks below count on that layout.
Surface make_surface(int w, int h) {
    return Surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
}

// Rows are pitch bytes apart, which may be more than w * 4, so the row step must not be worked out
// from the width. Nothing checks the range: x and y must lie inside a surface with four bytes per
// pixel.
Uint8* px(SDL_Surface* s, int x, int y) {
    return static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4;
}

// Stores the four bytes as they are, with no blending, so a translucent fill replaces what was
// there.
void fill(SDL_Surface* s, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            Uint8* p = px(s, x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
}

// A failed ASSERT returns from this helper only. The test is marked as failed, but the caller
// carries on with its next line.
void save_png(SDL_Surface* s, const std::string& path) {
    ASSERT_EQ(IMG_SavePNG(s, path.c_str()), 0) << SDL_GetError();
}

void write_plain_png(const std::string& path, int w, int h) {
    Surface s = make_surface(w, h);
    fill(s.get(), 90, 160, 90, 255);
    save_png(s.get(), path);
}

// A lap around a rectangle of the given grid, one state per step.
std::vector<CarState> lap_trace(int grid_w, int grid_h, int frames) {
    // Fields other than x and y keep their value-initialised state; only the position matters for
    // the route on a miniature.
    std::vector<CarState> t(frames);
    for (int i = 0; i < frames; ++i) {
        // The angle runs over i / frames, so the last state stops one step short of the first and
        // no point is repeated.
        const double a = 6.283185307 * i / frames;
        // The path is an ellipse with a third of the grid as its radius on each axis. On a 40 x 20
        // grid x stays within about 6.7 to 33.3 and y within 3.3 to 16.7, well inside the picture.
        t[i].x = grid_w / 2.0 + grid_w / 3.0 * std::cos(a);
        t[i].y = grid_h / 2.0 + grid_h / 3.0 * std::sin(a);
    }
    return t;
}

// A PDF split into what its cross-reference table says.
struct ParsedPdf {
    std::string bytes;
    std::vector<long> offsets;  // object i + 1 starts at offsets[i]
    // Stays -1 when the file has no startxref line; offsets is then empty as well.
    long startxref = -1;
    // Counts the free entry 0 too, so a fully parsed table has one more here than offsets has
    // elements.
    size_t xref_count = 0;      // the count on the "0 N" line

    // Takes the object number as the PDF writes it, from 1. The result leaves out the "N 0 obj"
    // line and the closing endobj, so it can be compared with the bare dictionary. A number
    // outside the table makes at() throw, which fails the test instead of reading elsewhere.
    std::string object(int n) const {
        const long off = offsets.at(n - 1);
        const size_t body = bytes.find('\n', off) + 1;
        const size_t end = bytes.find("\nendobj\n", body);
        return bytes.substr(body, end - body);
    }
};

// Follows the route a PDF reader takes: from the end of the file to startxref, from there to the
// table, and from the table to the objects. When a step fails it returns what it has so far, and
// the size checks in the tests then report it.
ParsedPdf parse_pdf(const std::string& bytes) {
    ParsedPdf p;
    p.bytes = bytes;
    // Searches from the end, because the last startxref is the one that counts and the same
    // letters could turn up earlier in stream data.
    const size_t sx = bytes.rfind("startxref\n");
    if (sx == std::string::npos) return p;
    // "startxref\n" is 10 bytes long, so the number begins right behind it.
    p.startxref = std::atol(bytes.c_str() + sx + 10);
    if (bytes.compare(p.startxref, 5, "xref\n") != 0) return p;
    size_t pos = p.startxref + 5;
    unsigned first = 0;
    size_t count = 0;
    if (std::sscanf(bytes.c_str() + pos, "%u %zu", &first, &count) != 2) return p;
    p.xref_count = count;
    pos = bytes.find('\n', pos) + 1;
    // The format fixes each entry at 20 bytes: ten digits of offset, a space, five digits of
    // generation, a space, a letter and a two-byte line end. Stepping by 20 therefore needs no
    // search for line ends, but one entry of the wrong length shifts all that follow.
    for (size_t i = 0; i < count; ++i, pos += 20) {
        const std::string entry = bytes.substr(pos, 20);
        if (i == 0) {
            // Entry 0 is the head of the list of free objects, not an object, so it adds nothing
            // to offsets. That keeps object n at index n - 1.
            EXPECT_EQ(entry, "0000000000 65535 f \n");
            continue;
        }
        EXPECT_EQ(entry.substr(10), " 00000 n \n");
        // The offset is zero-padded decimal; atol stops at the space after it.
        p.offsets.push_back(std::atol(entry.c_str()));
    }
    return p;
}

// Gives each test an empty preferences folder and an empty working folder with a tracks directory
// in it. The working directory belongs to the whole process, so relative paths such as "card.pdf"
// are only valid between SetUp and TearDown.
class HighscorePdf : public ::testing::Test {
protected:
    fs::path old_cwd;
    fs::path work;

    void SetUp() override {
        ASSERT_FALSE(TMP_ROOT.empty());
        // Must come before the loop that deletes: it proves that the preferences path lies in the
        // temporary root, so a wrong path stops the test here instead of emptying the user's own
        // folder.
        ASSERT_EQ(pref_path(""), TMP_ROOT + "/data/Brumbel/");
        // Records and traces of an earlier test would otherwise decide the result of the next one.
        // FailuresReportAndWriteNothing, for one, starts from there being no records file.
        for (const auto& e : fs::directory_iterator(pref_path(""))) fs::remove_all(e.path());
        work = fs::path(TMP_ROOT) / "work";
        fs::remove_all(work);
        fs::create_directories(work / "tracks");
        // Kept before the change below, so that TearDown can go back and the next SetUp can remove
        // the work folder without standing in it.
        old_cwd = fs::current_path();
        fs::current_path(work);
    }
    void TearDown() override { fs::current_path(old_cwd); }

    // A slot with a track file of the given grid size and, if asked, its picture.
    void add_track(const std::string& file, int grid_w, int grid_h, int pic_w, int pic_h) {
        // A track file starts with its width and height, then has one line of cells per row; here
        // every cell is a dot.
        std::string trk = std::to_string(grid_w) + " " + std::to_string(grid_h) + "\n";
        for (int y = 0; y < grid_h; ++y) trk += std::string(grid_w, '.') + "\n";
        write_file("tracks/" + file + ".trk", trk);
        // A width of 0 makes a track that has a name but no picture, which is how the tests get a
        // card without a preview.
        if (pic_w > 0) write_plain_png("tracks/" + file + ".png", pic_w, pic_h);
    }

    // Runs the writer and returns what it printed on stdout and stderr.
    bool run(const std::string& player, const std::string& out, std::string* out_text = nullptr,
             std::string* err_text = nullptr) {
        // Both captures are ended before anything is asserted on, since the test library allows
        // one capture of a stream at a time. The return value is the writer's own success flag;
        // the texts go out through the pointers, and a null pointer drops that text.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = write_highscore_pdf(player, out);
        const std::string o = testing::internal::GetCapturedStdout();
        const std::string e = testing::internal::GetCapturedStderr();
        if (out_text) *out_text = o;
        if (err_text) *err_text = e;
        return ok;
    }
};

TEST(PdfText, TextCommandsAndEscaping) {
    Pdf pdf;
    // Bold selects /F2 and regular /F1, the names that the page's resources give to objects 4 and
    // 3. Numbers get two decimals, so 12.345 becomes 12.35.
    EXPECT_EQ(pdf.text_cmd(12.345, 700, "Hi", 13, true),
              "BT /F2 13.00 Tf 12.35 700.00 Td (Hi) Tj ET\n");
    EXPECT_EQ(pdf.text_cmd(0, 0.5, "a(b)\\", 9.5, false),
              "BT /F1 9.50 Tf 0.00 0.50 Td (a\\(b\\)\\\\) Tj ET\n");
    // The case of a backslash followed by a bracket checks that escaping is done in one pass.
    // Escaping brackets first and backslashes afterwards would double the backslash that was just
    // added. Bytes above 127 and line ends go through unchanged.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"(x)", "\\(x\\)"},
        {"a\\b", "a\\\\b"},
        {"\\(", "\\\\\\("},
        {"caf\xc3\xa9 \x97 \n", "caf\xc3\xa9 \x97 \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(esc_pdf_text(c.in), c.out) << c.in;
}

TEST_F(HighscorePdf, TwoCardsWithMiniaturesOnOnePage) {
    // The number in front of the underscore is the slot that the records refer to. The rest, with
    // underscores turned into spaces, is the card's title.
    add_track("1_Dunes", 40, 20, 1040, 520);
    add_track("2_Pine_Hills", 30, 30, 300, 300);
    ASSERT_TRUE(save_ghost_trace(pref_path("Ann.Dunes.trace"), lap_trace(40, 20, 400), 10));
    // Each line holds a slot, a time and optionally the name of a trace. Slot 2 has no trace, so
    // its miniature gets no route.
    write_file(pref_path("best_lap_times.txt"),
               "[Ann]\n1: 61.500 Ann.Dunes.trace\n2: 42.125\n12: 9.000\n");
    std::string out;
    ASSERT_TRUE(run("Ann", "card.pdf", &out));
    EXPECT_EQ(out, "Wrote card.pdf (2 tracks) for \"Ann\"\n");

    const ParsedPdf pdf = parse_pdf(read_file("card.pdf"));
    // The header is 9 bytes for the version line and 6 for the comment line, 15 in all, which is
    // why object 1 must start at offset 15. The four bytes above 127 tell other programs that the
    // file is binary.
    EXPECT_EQ(pdf.bytes.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
    // Eight objects and the free entry: catalogue, page tree, two fonts, two images, then the
    // page's content and the page itself.
    ASSERT_EQ(pdf.xref_count, 9u);
    ASSERT_EQ(pdf.offsets.size(), 8u);
    EXPECT_EQ(pdf.offsets[0], 15);
    // Checks that every offset in the table lands exactly on its object's header. The compared
    // length is the digits of the number plus the 7 bytes of " 0 obj\n".
    for (size_t i = 0; i < pdf.offsets.size(); ++i)
        EXPECT_EQ(pdf.bytes.compare(pdf.offsets[i], std::to_string(i + 1).size() + 7,
                                    std::to_string(i + 1) + " 0 obj\n"),
                  0)
            << "object " << i + 1;
    EXPECT_EQ(pdf.bytes.compare(pdf.bytes.size() - 6, 6, "%%EOF\n"), 0);
    EXPECT_NE(pdf.bytes.find("trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n"),
              std::string::npos);

    EXPECT_EQ(pdf.object(1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(pdf.object(2), "<< /Type /Pages /Count 1 /Kids [ 8 0 R ] >>");
    EXPECT_NE(pdf.object(3).find("/BaseFont /Helvetica /Encoding /WinAnsiEncoding"),
              std::string::npos);
    EXPECT_NE(pdf.object(4).find("/BaseFont /Helvetica-Bold "), std::string::npos);

    // Images: 1040 x 520 shrinks to 520 x 260; 300 x 300 stays.
    const struct {
        int obj, w, h;
    } images[] = {{5, 520, 260}, {6, 300, 300}};
    for (const auto& im : images) {
        // The image dictionary is read with sscanf because the JPEG's length depends on the
        // encoder; everything in front of it is fixed text.
        const std::string body = pdf.object(im.obj);
        size_t len = 0;
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(body.c_str(),
                              "<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                              "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
                              "/Length %zu >>",
                              &w, &h, &len),
                  3)
            << body.substr(0, 200);
        EXPECT_EQ(w, im.w);
        EXPECT_EQ(h, im.h);
        // ">>\nstream\n" is 10 bytes, so data is the index of the first JPEG byte.
        const size_t data = body.find(">>\nstream\n") + 10;
        // Together with the two marker checks this proves that /Length is exact: the data opens
        // with the JPEG start marker FF D8, and its end marker FF D9 sits directly before
        // "\nendstream".
        EXPECT_EQ(body.size(), data + len + 10);  // data, "\nendstream"
        EXPECT_EQ(body.compare(data, 2, "\xFF\xD8"), 0);
        EXPECT_EQ(body.compare(data + len - 2, 12, "\xFF\xD9\nendstream"), 0);
    }

    const std::string page = pdf.object(8);
    EXPECT_EQ(page,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 "
              "3 0 R /F2 4 0 R >> /XObject << /Im5 5 0 R /Im6 6 0 R >> >> /Contents 7 0 R >>");

    const std::string content_obj = pdf.object(7);
    size_t len = 0;
    ASSERT_EQ(std::sscanf(content_obj.c_str(), "<< /Length %zu >>", &len), 1);
    const size_t start = content_obj.find("stream\n") + 7;
    // The 10 bytes after the content are "\nendstream".
    EXPECT_EQ(content_obj.size(), start + len + 10);
    const std::string content = content_obj.substr(start, len);

    // Card 0: the 520 x 260 image scaled to the card's 229.5 points width;
    // the time sits 15 below the image, centred on the card.
    EXPECT_NE(content.find("0.8 0.8 0.8 RG 0.7 w 40.00 566.00 245.50 202.00 re S\n"),
              std::string::npos);
    // Text is centred by an estimate of 0.56 of the font size per character in bold. The card's
    // centre is 40 + 245.5 / 2 = 162.75 and half of "Dunes" is 5 * 13 * 0.56 / 2 = 18.2, which
    // gives 144.55.
    EXPECT_NE(content.find("BT /F2 13.00 Tf 144.55 748.00 Td (Dunes) Tj ET\n"),
              std::string::npos);
    // The image is inset 8 points on each side, so 245.5 - 16 = 229.5 wide and half as high. Its
    // top edge is at 738, and 738 - 114.75 = 623.25.
    EXPECT_NE(content.find("q 229.50 0 0 114.75 48.00 623.25 cm /Im5 Do Q\n"),
              std::string::npos);
    // Regular text is estimated at half the font size per character: 8 * 13 * 0.5 / 2 = 26 left of
    // the centre at 162.75.
    EXPECT_NE(content.find("BT /F1 13.00 Tf 136.75 608.25 Td (61.500 s) Tj ET\n"),
              std::string::npos);
    // Card 1: a square image is limited by the 150 points height.
    EXPECT_NE(content.find("0.8 0.8 0.8 RG 0.7 w 309.50 566.00 245.50 202.00 re S\n"),
              std::string::npos);
    EXPECT_NE(content.find("BT /F2 13.00 Tf 395.85 748.00 Td (Pine Hills) Tj ET\n"),
              std::string::npos);
    // The top edge stays at 738, so the bottom is 738 - 150 = 588. The card's centre is at 432.25,
    // and half the image width to the left of it is 357.25.
    EXPECT_NE(content.find("q 150.00 0 0 150.00 357.25 588.00 cm /Im6 Do Q\n"),
              std::string::npos);
    EXPECT_NE(content.find("(42.125 s) Tj ET\n"), std::string::npos);
    EXPECT_EQ(content.find("no preview"), std::string::npos);
    EXPECT_EQ(content.find("9.000 s"), std::string::npos);  // slot 12 is no card
}

// A page holds six cards in two columns, so the seventh card must open a second page. The player's
// name contains every character that needs escaping, and the printed message must still show it
// unescaped.
TEST_F(HighscorePdf, SevenCardsMakeTwoPages) {
    add_track("4_Red_Rock_Run", 10, 5, 0, 0);  // no picture: no preview
    std::string records = "[A(b)\\c]\n";
    // Slot n gets the time 30 + n seconds, so a time found on a page also tells which slot it came
    // from.
    for (int slot = 1; slot <= 7; ++slot)
        records += std::to_string(slot) + ": " + std::to_string(30 + slot) + ".000\n";
    write_file(pref_path("best_lap_times.txt"), records);
    std::string out;
    ASSERT_TRUE(run("A(b)\\c", "seven.pdf", &out));
    EXPECT_EQ(out, "Wrote seven.pdf (7 tracks) for \"A(b)\\c\"\n");

    const ParsedPdf pdf = parse_pdf(read_file("seven.pdf"));
    ASSERT_EQ(pdf.offsets.size(), 8u);  // catalog, pages, fonts, 2 x (content, page)
    // With no images the pages follow the fonts directly: content 5 and page 6, then content 7 and
    // page 8.
    EXPECT_EQ(pdf.object(2), "<< /Type /Pages /Count 2 /Kids [ 6 0 R 8 0 R ] >>");
    EXPECT_NE(pdf.object(6).find("/XObject << >> >> /Contents 5 0 R >>"), std::string::npos);
    EXPECT_NE(pdf.object(8).find("/Contents 7 0 R >>"), std::string::npos);

    const std::string first = pdf.object(5), second = pdf.object(7);
    // Byte 97 hex is the long dash in the fonts' WinAnsi encoding, one byte and not UTF-8. The
    // centring counts the title before its escapes are added, as the 28 below shows.
    const std::string title = "(A\\(b\\)\\\\c \x97 Brumbel High Scores) Tj ET\n";
    EXPECT_NE(first.find(title), std::string::npos);
    EXPECT_NE(second.find(title), std::string::npos);
    EXPECT_NE(second.find("Td (best lap times  "), std::string::npos);
    // 28 bytes at 20 points bold: 28 * 20 * 0.56 / 2 = 156.8 left of centre.
    EXPECT_NE(first.find("BT /F2 20.00 Tf 140.70 792.00 Td (A\\(b"), std::string::npos);

    EXPECT_NE(first.find("(Red Rock Run) Tj"), std::string::npos);
    // Slot 6 is card 5 of the first page: bottom right, no track file.
    EXPECT_NE(first.find("0.8 0.8 0.8 RG 0.7 w 309.50 146.00 245.50 202.00 re S\n"),
              std::string::npos);
    EXPECT_NE(first.find("(Track 6) Tj"), std::string::npos);
    // The brackets are escaped in the file, but the width counts the 12 visible characters: 12 *
    // 11 * 0.5 / 2 = 33 left of 432.25.
    EXPECT_NE(first.find("BT /F1 11.00 Tf 399.25 245.00 Td (\\(no preview\\)) Tj ET\n"),
              std::string::npos);
    EXPECT_NE(first.find("BT /F1 13.00 Tf 406.25 155.00 Td (36.000 s) Tj ET\n"),
              std::string::npos);
    // The seventh card alone on page two, top left.
    EXPECT_NE(second.find("0.8 0.8 0.8 RG 0.7 w 40.00 566.00 245.50 202.00 re S\n"),
              std::string::npos);
    EXPECT_NE(second.find("(Track 7) Tj"), std::string::npos);
    // 309.50 is the left edge of the right-hand column, so its absence shows that no second card
    // was drawn on this page.
    EXPECT_EQ(second.find("309.50"), std::string::npos);
    EXPECT_EQ(second.find("Track 6"), std::string::npos);
}

TEST_F(HighscorePdf, OneCardSaysOneTrack) {
    // Slot 0 has a time but makes no card, so the count is one and the message must use the
    // singular.
    write_file(pref_path("best_lap_times.txt"), "[Bo]\n3: 5.000\n0: 1.000\n");
    std::string out;
    ASSERT_TRUE(run("Bo", "one.pdf", &out));
    EXPECT_EQ(out, "Wrote one.pdf (1 track) for \"Bo\"\n");
}

TEST_F(HighscorePdf, FailuresReportAndWriteNothing) {
    std::string err;
    // SetUp has emptied the preferences folder, so there is no records file yet.
    EXPECT_FALSE(run("Ann", "x.pdf", nullptr, &err));
    EXPECT_EQ(err, "highscore-pdf: cannot read " + pref_path("best_lap_times.txt") + "\n");

    // Ann is known but has only slots that make no card. That has to give a different message from
    // a name that is not in the file at all.
    write_file(pref_path("best_lap_times.txt"), "[Ann]\n12: 9.000\n0: 3.000\n\n[Bob]\n1: 2.000\n");
    EXPECT_FALSE(run("ann", "x.pdf", nullptr, &err));  // names are case-sensitive
    EXPECT_EQ(err, "highscore-pdf: no recorded times for player \"ann\"\n");
    EXPECT_FALSE(run("Ann", "x.pdf", nullptr, &err));
    EXPECT_EQ(err, "highscore-pdf: nothing to print for \"Ann\"\n");
    EXPECT_FALSE(fs::exists("x.pdf"));

    EXPECT_FALSE(run("Bob", "no/such/dir/x.pdf", nullptr, &err));
    EXPECT_EQ(err, "highscore-pdf: cannot write no/such/dir/x.pdf: No such file or directory\n");

    // The disk fills up while writing: the earlier card stays, no
    // temporary is left behind, and the failure is reported.
    write_file("keep.pdf", "old card");
    // Declared outside the block so that the result outlives the size limit. The limit object is
    // destroyed at the end of the block, before the checks run.
    bool ok;
    {
        FileSizeLimit full(200);  // room for captured messages, not for the PDF
        ok = run("Bob", "keep.pdf", nullptr, &err);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "highscore-pdf: cannot write keep.pdf: File too large\n");
    EXPECT_EQ(read_file("keep.pdf"), "old card");
    // Besides the old card only the tracks folder from SetUp may be here; a leftover temporary
    // file would show up as a third name.
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_TRUE(e.path().filename() == "keep.pdf" || e.path().filename() == "tracks")
            << e.path();
    // The same call with room to write must now replace the old card, so the earlier failure did
    // not leave anything behind that blocks the next run.
    ASSERT_TRUE(run("Bob", "keep.pdf"));
    EXPECT_EQ(read_file("keep.pdf").compare(0, 8, "%PDF-1.4"), 0);
}

TEST_F(HighscorePdf, TraceNamesFromTheRecordsFileMustBeBare) {
    add_track("1_Loop", 40, 20, 400, 200);
    // The same trace both inside and outside the preferences folder.
    const std::vector<CarState> trace = lap_trace(40, 20, 200);
    ASSERT_TRUE(save_ghost_trace(pref_path("Ann.Loop.trace"), trace, 10));
    ASSERT_TRUE(save_ghost_trace(TMP_ROOT + "/data/outside.trace", trace, 10));

    // Prints one card for the given trace name and returns its image object. The four objects in
    // front of it are fixed, so the only picture is object 5. Picture and encoder are the same in
    // each call, which makes a difference in the bytes a difference in the route.
    auto image_of = [&](const std::string& trace_name) {
        write_file(pref_path("best_lap_times.txt"), "[Ann]\n1: 20.000 " + trace_name + "\n");
        EXPECT_TRUE(run("Ann", "t.pdf"));
        return parse_pdf(read_file("t.pdf")).object(5);
    };
    // An empty name leaves just a blank after the time and gives the picture without a route.
    const std::string plain = image_of("");
    const std::string with_route = image_of("Ann.Loop.trace");
    // The control for the next two checks: a route does change the image, so being equal to plain
    // really means that none was drawn.
    EXPECT_NE(plain, with_route);
    // Both refused names lead to a readable trace with the same route, so the image stays plain
    // because of the name and not because the file is absent.
    EXPECT_EQ(image_of("../outside.trace"), plain);
    EXPECT_EQ(image_of(TMP_ROOT + "/data/outside.trace"), plain);
}

TEST_F(HighscorePdf, DamagedTracesStillPrint) {
    add_track("1_Loop", 40, 20, 400, 200);
    // Builds the 8 bytes in front of the frames: two 32-bit numbers in the machine's own byte
    // order, the second being the number of frames.
    auto header = [](uint32_t fpt, uint32_t n) {
        std::string h(8, '\0');
        std::memcpy(&h[0], &fpt, 4);
        std::memcpy(&h[4], &n, 4);
        return h;
    };
    // One frame is 56 bytes and starts with x and y as doubles; the rest stays zero. The point 20,
    // 10 is the middle of the 40 x 20 grid, so a frame that is read leaves a visible spot on the
    // picture.
    std::string frame(56, '\0');
    const double xy[2] = {20, 10};
    std::memcpy(&frame[0], xy, 16);
    const std::string plain_name = "none.trace";  // does not exist
    const struct {
        const char* what;
        std::string bytes;
        bool route;
    } cases[] = {
        {"count zero", header(10, 0) + frame, false},
        {"count too large", header(10, 10000001) + frame, false},
        {"short header", std::string(5, '\1'), false},
        {"fewer frames than promised", header(10, 5) + frame + frame.substr(0, 30), true},
    };
    // The reference names a trace that does not exist, so it shows what a card without any route
    // looks like.
    write_file(pref_path("best_lap_times.txt"), "[Ann]\n1: 20.000 " + plain_name + "\n");
    ASSERT_TRUE(run("Ann", "plain.pdf"));
    const std::string plain = parse_pdf(read_file("plain.pdf")).object(5);
    for (const auto& c : cases) {
        write_file(pref_path("d.trace"), c.bytes);
        write_file(pref_path("best_lap_times.txt"), "[Ann]\n1: 20.000 d.trace\n");
        ASSERT_TRUE(run("Ann", "d.pdf")) << c.what;
        const std::string image = parse_pdf(read_file("d.pdf")).object(5);
        EXPECT_EQ(image != plain, c.route) << c.what;
    }
}

TEST(Miniature, BlockAverageSizes) {
    IMG_Init(IMG_INIT_PNG);
    const std::string dir = TMP_ROOT + "/mini";
    fs::create_directories(dir);

    // 1040 x 520: 2 x 2 blocks, plain mean truncated.
    Surface big = make_surface(1040, 520);
    for (int y = 0; y < 520; ++y)
        for (int x = 0; x < 1040; ++x) {
            Uint8* p = px(big.get(), x, y);
            // Each channel follows its own pattern, so swapped channels, a shifted block or a
            // mixed-up x and y give other means.
            p[0] = static_cast<Uint8>((x * 7 + y * 3) & 0xFF);
            p[1] = static_cast<Uint8>((x ^ y) & 0xFF);
            p[2] = static_cast<Uint8>(x + y);
            p[3] = 255;
        }
    save_png(big.get(), dir + "/big.png");
    // An empty route and a grid of 0 x 0 ask for the picture alone.
    Surface mini(build_miniature(dir + "/big.png", {}, 0, 0));
    ASSERT_TRUE(mini);
    EXPECT_EQ(mini->w, 520);
    EXPECT_EQ(mini->h, 260);
    EXPECT_EQ(mini->format->format, static_cast<Uint32>(SDL_PIXELFORMAT_RGBA32));
    // Samples the first two pixels, one inside and the last on each axis, where a wrong block
    // start or end would show first.
    for (int y : {0, 1, 130, 259})
        for (int x : {0, 1, 77, 519})
            for (int c = 0; c < 4; ++c) {
                // The sum is kept in an int, as four bytes can reach 1020. For green at 0, 0 the
                // block holds 0, 1, 1 and 0: the sum 2 gives 0 after the division, where rounding
                // would give 1.
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += px(big.get(), 2 * x + dx, 2 * y + dy)[c];
                EXPECT_EQ(px(mini.get(), x, y)[c], sum / 4) << x << "," << y << " ch " << c;
            }

    // 521 x 1: blocks overlap, every block holds one 0 and one 255 pixel,
    // and the mean truncates to 127.
    Surface stripes = make_surface(521, 1);
    // Neighbouring columns alternate between 0 and 255, so any two of them average to 127.5.
    for (int x = 0; x < 521; ++x) {
        Uint8* p = px(stripes.get(), x, 0);
        p[0] = p[1] = p[2] = (x % 2) ? 255 : 0;
        p[3] = 255;
    }
    save_png(stripes.get(), dir + "/stripes.png");
    Surface thin(build_miniature(dir + "/stripes.png", {}, 0, 0));
    ASSERT_TRUE(thin);
    ASSERT_EQ(thin->w, 520);
    ASSERT_EQ(thin->h, 1);
    for (int x = 0; x < 520; ++x) ASSERT_EQ(px(thin.get(), x, 0)[0], 127) << x;

    // 300 x 200 keeps its size and its opaque colours.
    Surface small = make_surface(300, 200);
    fill(small.get(), 200, 100, 0, 255);
    save_png(small.get(), dir + "/small.png");
    Surface same(build_miniature(dir + "/small.png", {}, 0, 0));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->w, 300);
    EXPECT_EQ(same->h, 200);
    // The length is given because the colour contains a zero byte, at which a string comparison
    // would stop.
    EXPECT_EQ(std::memcmp(px(same.get(), 150, 100), "\xC8\x64\x00\xFF", 4), 0);

    // A picture that cannot be loaded gives null and no crash; the card then shows its "no
    // preview" text.
    EXPECT_EQ(build_miniature(dir + "/missing.png", {}, 0, 0), nullptr);
}

TEST(Miniature, FlattensOntoWhite) {
    const std::string dir = TMP_ROOT + "/mini";
    fs::create_directories(dir);
    Surface s = make_surface(3, 1);
    // A fully transparent pixel turns white whatever colour it hides. Black with alpha 127 lets
    // 255 - 127 = 128 of the white through, and an opaque pixel keeps its colour. The result is
    // opaque in all three cases.
    const Uint8 in[3][4] = {{10, 200, 30, 0}, {0, 0, 0, 127}, {40, 50, 60, 255}};
    const Uint8 out[3][4] = {{255, 255, 255, 255}, {128, 128, 128, 255}, {40, 50, 60, 255}};
    for (int x = 0; x < 3; ++x) std::memcpy(px(s.get(), x, 0), in[x], 4);
    save_png(s.get(), dir + "/alpha.png");
    Surface m(build_miniature(dir + "/alpha.png", {}, 0, 0));
    ASSERT_TRUE(m);
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(px(m.get(), x, 0)[c], out[x][c]) << x << " " << c;
}

// White miniature of the given width with one route; the grid equals the
// picture so a point's cell coordinates are its pixel coordinates.
Surface route_on_white(int w, int h, const std::vector<SDL_FPoint>& route) {
    // The file name depends on the width only, so a later call with the same width overwrites the
    // picture. One test below reads white520.png directly after such calls.
    const std::string path = TMP_ROOT + "/mini/white" + std::to_string(w) + ".png";
    fs::create_directories(TMP_ROOT + "/mini");
    Surface s = make_surface(w, h);
    fill(s.get(), 255, 255, 255, 255);
    save_png(s.get(), path);
    return Surface(build_miniature(path, route, w, h));
}

TEST(Miniature, RouteRadiusFollowsWidth) {
    // Pixel centres 1, 2 and 3 away from the disk centre at (100.5, 50.5).
    const struct {
        // The radius is the width divided by 220 but at least 1.2. For 200 that quotient is only
        // 0.91, so the lower limit applies.
        int width;
        int x;
        Uint8 r, g;
    } cases[] = {
        {520, 100, 220, 30},  // centre: full coverage
        {520, 102, 225, 61},  // radius 520 / 220 = 2.36: coverage 0.86
        {520, 103, 255, 255},
        {200, 101, 231, 98},  // radius 1.2: coverage 0.7
        {200, 102, 255, 255},
    };
    for (const auto& c : cases) {
        Surface m = route_on_white(c.width, 100, {{100.5f, 50.5f}});
        ASSERT_TRUE(m);
        // Row 50 has its pixel centres at 50.5, level with the disk's centre, so the distance is
        // purely horizontal.
        const Uint8* p = px(m.get(), c.x, 50);
        EXPECT_EQ(p[0], c.r) << c.width << " x " << c.x;
        EXPECT_EQ(p[1], c.g) << c.width << " x " << c.x;
        EXPECT_EQ(p[3], 255);
    }
}

TEST(Miniature, RouteStampsEveryPointAndJoinsThem) {
    // Coinciding points stamp again: the partly covered pixel darkens.
    Surface once = route_on_white(520, 100, {{100.5f, 50.5f}});
    // Two equal points make three stamps: one for the first point and two for the joining segment,
    // which has zero length but is still stamped at both ends.
    Surface thrice = route_on_white(520, 100, {{100.5f, 50.5f}, {100.5f, 50.5f}});
    ASSERT_TRUE(once && thrice);
    EXPECT_EQ(px(once.get(), 102, 50)[0], 225);
    // Red goes 225, 221, 220 over the three stamps at coverage 0.86. With only two stamps it would
    // stop at 221, so this value proves the third.
    EXPECT_EQ(px(thrice.get(), 102, 50)[0], 220);

    // Two points 30 pixels apart: a solid line between them, nothing beyond.
    Surface line = route_on_white(520, 100, {{50.5f, 20.5f}, {80.5f, 20.5f}});
    ASSERT_TRUE(line);
    for (int x = 50; x <= 80; ++x) ASSERT_EQ(px(line.get(), x, 20)[0], 220) << x;
    // Pixel 86 has its centre 6 away from the end of the line and row 25 lies 5 below it. Both are
    // outside the reach of 2.36 + 0.5.
    EXPECT_EQ(px(line.get(), 86, 20)[0], 255);
    EXPECT_EQ(px(line.get(), 65, 25)[0], 255);

    // A stray point far away costs nothing and paints only what is on the picture.
    Surface stray = route_on_white(520, 100, {{10.5f, 10.5f}, {3e9f, 2e9f}, {-1e30f, 5.f}});
    // Walking to these points a pixel at a time would take billions of steps, and such coordinates
    // do not fit an int, so the painter has to cut the segments down before it steps along them.
    ASSERT_TRUE(stray);
    EXPECT_EQ(px(stray.get(), 10, 10)[0], 220);

    // No grid size, no route.
    const std::string path = TMP_ROOT + "/mini/white520.png";
    // One grid side of 0 is enough to turn the route off, since cells could not be scaled to
    // pixels on that axis.
    Surface none(build_miniature(path, {{100.5f, 50.5f}}, 0, 5));
    ASSERT_TRUE(none);
    EXPECT_EQ(px(none.get(), 100, 50)[0], 255);
}

TEST(Miniature, DiskIsClippedAtEdges) {
    Surface s = make_surface(8, 6);
    fill(s.get(), 255, 255, 255, 255);
    stamp_disk(s.get(), 0, 0, 2.5);
    // The point 8, 6 is the outer corner of the last pixel, one past the largest index on both
    // axes. Pixel 7, 5 has its centre only 0.71 away and is fully covered.
    stamp_disk(s.get(), 8, 6, 2.5);
    stamp_disk(s.get(), -50, 3, 2.5);  // entirely outside: no change
    EXPECT_EQ(px(s.get(), 0, 0)[0], 220);
    EXPECT_EQ(px(s.get(), 7, 5)[0], 220);
    EXPECT_EQ(px(s.get(), 4, 3)[0], 255);
    // This pixel is 3.54 from the first disk's centre, beyond 2.5 + 0.5, and the disk at -50 must
    // not leak onto the left edge.
    EXPECT_EQ(px(s.get(), 0, 3)[0], 255);
}

// The disk rule applied pixel by pixel over its whole bounding box, the
// plain way: the fast painter must give the very same bytes.
void reference_disk(SDL_Surface* s, double cx, double cy, double r) {
    const Uint8 route[3] = {220, 30, 30};
    // The box is a pixel larger than the radius on each side, so it holds every pixel with
    // coverage, which ends at r + 0.5. Clamping keeps it on the surface; for a disk entirely
    // outside, the start passes the end and the loops do nothing.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - r - 1)));
    const int x1 = std::min(s->w - 1, static_cast<int>(std::ceil(cx + r + 1)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - r - 1)));
    const int y1 = std::min(s->h - 1, static_cast<int>(std::ceil(cy + r + 1)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Coverage is 1 up to half a pixel inside the radius and falls in a straight line to 0
            // half a pixel outside it, measured from the centre of the pixel.
            const double c =
                std::clamp(r + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy), 0.0, 1.0);
            // Skipping matters for alpha: an untouched translucent pixel must not be made opaque
            // by the last line of the loop.
            if (c <= 0) continue;
            Uint8* p = px(s, x, y);
            for (int i = 0; i < 3; ++i)
                p[i] = static_cast<Uint8>(std::lround(p[i] + (route[i] - p[i]) * c));
            p[3] = 255;
        }
}

TEST(Miniature, DiskMatchesThePlainRule) {
    // A fixed seed repeats the same disks on each run, so a failure can be reproduced from the
    // stamp number in its message.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    // Centres reach 6 pixels past each edge, as far as the largest radius, so disks that are
    // clipped or miss the surface are drawn too.
    std::uniform_real_distribution<double> xs(-6, 46), ys(-6, 36), rs(0.2, 6);
    Surface fast = make_surface(40, 30), plain = make_surface(40, 30);
    // Compares whole rows including any padding; the copy from fast to plain at the start makes
    // those bytes equal as well.
    const size_t bytes = static_cast<size_t>(fast->pitch) * fast->h;
    for (int i = 0; i < 3000; ++i) {
        // Fresh random pixels now and then, so the disks keep landing on
        // colours other than the route's.
        if (i % 20 == 0) {
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    for (int c = 0; c < 4; ++c)
                        px(fast.get(), x, y)[c] = static_cast<Uint8>(byte(rng));
            // Route-coloured but translucent: still made opaque under a disk.
            std::memcpy(px(fast.get(), 20, 15), "\xDC\x1E\x1E\x40", 4);
            std::memcpy(plain->pixels, fast->pixels, bytes);
        }
        // The three numbers are drawn even when they are replaced below, so the special cases do
        // not shift the random sequence for later stamps.
        double cx = xs(rng), cy = ys(rng), r = rs(rng);
        // The first disk sits on the centre of the prepared pixel with a coverage of 0.4 + 0.5 =
        // 0.9. The colour already matches the route, so a painter that skips such pixels must
        // still set the alpha.
        if (i == 0) cx = 20.5, cy = 15.5, r = 0.4;
        // Mixes in the two radii that miniatures really use: the lower limit and the one for a
        // width of 520.
        if (i % 3 == 1) r = i % 2 ? 1.2 : 520.0 / 220;
        stamp_disk(fast.get(), cx, cy, r);
        reference_disk(plain.get(), cx, cy, r);
        // Stops at the first difference, since all later stamps would differ as well.
        ASSERT_EQ(std::memcmp(fast->pixels, plain->pixels, bytes), 0)
            << "stamp " << i << " at " << cx << "," << cy << " r " << r;
        if (i == 0) {
            EXPECT_EQ(px(fast.get(), 20, 15)[3], 255);
        }
    }
}

TEST(Miniature, RouteMatchesThePlainStamps) {
    // A noisy opaque picture (flattening keeps it as it is), so every rim
    // blend shows, and a route that doubles back, repeats points and leaves
    // the picture: the route painter must equal stamping every step plainly.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    // The picture is 10 pixels per cell on both axes and narrower than 520, so it is not shrunk
    // and route points land where the reference puts them.
    const int w = 480, h = 120, grid_w = 48, grid_h = 12;
    Surface pic = make_surface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Uint8* p = px(pic.get(), x, y);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<Uint8>(byte(rng));
            p[3] = 255;
        }
    fs::create_directories(TMP_ROOT + "/mini");
    const std::string path = TMP_ROOT + "/mini/noise480.png";
    // Saved before the reference stamps are painted onto pic. From here on the file is the input
    // of the route painter and pic becomes the expected result.
    save_png(pic.get(), path);

    std::uniform_real_distribution<float> xs(-3, grid_w + 3), ys(-3, grid_h + 3);
    std::vector<SDL_FPoint> route;
    for (int i = 0; i < 60; ++i) {
        // Every seventh point repeats the one before it, and others move by 0.05 cells, half a
        // pixel. These are the zero-length and shorter-than-a-step segments.
        if (i % 7 == 3 && !route.empty()) {
            route.push_back(route.back());
        } else if (i % 5 == 1 && !route.empty()) {
            route.push_back({route.back().x + 0.05f, route.back().y});
        } else {
            route.push_back({xs(rng), ys(rng)});
        }
    }
    // This leg ends at pixel 4000, -2000 and the next one returns, so the parts outside the
    // picture must be skipped without moving the stamps that fall inside it.
    route.push_back({400.f, -200.f});
    route.push_back({10.f, 6.f});

    Surface fast(build_miniature(path, route, grid_w, grid_h));
    ASSERT_TRUE(fast);
    const double sx = static_cast<double>(w) / grid_w, sy = static_cast<double>(h) / grid_h;
    const double r = std::max(1.2, w / 220.0);
    double prev_x = route[0].x * sx, prev_y = route[0].y * sy;
    // The first point gets a stamp of its own before any segment; a route of one point would
    // otherwise stay invisible.
    reference_disk(pic.get(), prev_x, prev_y, r);
    for (size_t i = 1; i < route.size(); ++i) {
        const double cx = route[i].x * sx, cy = route[i].y * sy;
        const double dx = cx - prev_x, dy = cy - prev_y;
        // Steps are at most one pixel long, and there is at least one. A gap of 30 pixels takes 31
        // stamps, one of half a pixel takes 2.
        const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy))));
        // Both ends are included, so a joint is stamped by the segment that ends there and again
        // by the next. Partly covered rim pixels darken each time, so leaving out the repeats
        // would change the bytes.
        for (int k = 0; k <= n; ++k) {
            const double t = static_cast<double>(k) / n;
            reference_disk(pic.get(), prev_x + t * dx, prev_y + t * dy, r);
        }
        prev_x = cx;
        prev_y = cy;
    }
    // Differences are counted and checked once, so a mistake gives one message and not thousands.
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::memcmp(px(fast.get(), x, y), px(pic.get(), x, y), 4) != 0) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST(MemStream, SeekReadWrite) {
    std::vector<unsigned char> buf;
    // The stream works on buf and the position through this object, so both must outlive rw.
    MemStream state{&buf, 0};
    SDL_RWops* rw = mem_stream_open(state);
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(rw->type, 0u);

    // The result counts items, not bytes: three items of two bytes.
    EXPECT_EQ(SDL_RWwrite(rw, "abcdef", 2, 3), 3u);
    EXPECT_EQ(SDL_RWsize(rw), 6);
    EXPECT_EQ(SDL_RWtell(rw), 6);
    // A seek to before the start fails and leaves the position where it was; the same holds for 7
    // bytes back from an end at 6.
    EXPECT_EQ(SDL_RWseek(rw, -1, RW_SEEK_SET), -1);
    EXPECT_EQ(SDL_RWtell(rw), 6);
    EXPECT_EQ(SDL_RWseek(rw, -7, RW_SEEK_END), -1);
    EXPECT_EQ(SDL_RWseek(rw, -2, RW_SEEK_CUR), 4);
    EXPECT_EQ(SDL_RWseek(rw, 2, RW_SEEK_SET), 2);

    // Reads count whole items only.
    char got[8] = {};
    // Four bytes are left from position 2, which is one whole item of three. The position moves by
    // 3 to 5, not to the end.
    EXPECT_EQ(SDL_RWread(rw, got, 3, 5), 1u);
    EXPECT_EQ(std::string(got, 3), "cde");
    EXPECT_EQ(SDL_RWtell(rw), 5);
    // An item size of 0 must give 0 and not divide by it.
    EXPECT_EQ(SDL_RWread(rw, got, 0, 5), 0u);
    EXPECT_EQ(SDL_RWread(rw, got, 2, 1), 0u);  // one byte left, item of two
    EXPECT_EQ(SDL_RWtell(rw), 5);

    // Past the end: reads give nothing, a write fills the gap with zeros.
    EXPECT_EQ(SDL_RWseek(rw, 10, RW_SEEK_END), 16);
    EXPECT_EQ(SDL_RWread(rw, got, 1, 1), 0u);
    EXPECT_EQ(SDL_RWwrite(rw, "XY", 1, 2), 2u);
    // The gap from 6 to 16 is filled only by the write; seeking and reading past the end left the
    // buffer alone.
    ASSERT_EQ(buf.size(), 18u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string("abcdef") +
                                                        std::string(10, '\0') + "XY");
    // An empty write past the end still grows the buffer up to the position.
    EXPECT_EQ(SDL_RWseek(rw, 4, RW_SEEK_END), 22);
    EXPECT_EQ(SDL_RWwrite(rw, "", 1, 0), 0u);
    EXPECT_EQ(buf.size(), 22u);
    EXPECT_EQ(SDL_RWtell(rw), 22);
    // Closing frees nothing: the buffer stays, and the stream itself is
    // the caller's to free, as the JPEG encoder's caller does.
    EXPECT_EQ(SDL_RWclose(rw), 0);
    EXPECT_EQ(buf.size(), 22u);
    SDL_FreeRW(rw);
}

TEST(MemStream, JpegRoundTrip) {
    IMG_Init(IMG_INIT_JPG);
    Surface s = make_surface(64, 32);
    fill(s.get(), 220, 30, 30, 255);
    // Starts with junk in the buffer: the encoder must replace it, or the start marker would not
    // be at index 0.
    std::vector<unsigned char> jpeg(5, 'x');
    ASSERT_TRUE(encode_jpeg(s.get(), jpeg));
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The last argument makes the loader close the memory source. Only the size is compared, since
    // JPEG does not keep colours exactly.
    Surface back(IMG_Load_RW(SDL_RWFromConstMem(jpeg.data(), static_cast<int>(jpeg.size())), 1));
    ASSERT_TRUE(back) << SDL_GetError();
    EXPECT_EQ(back->w, 64);
    EXPECT_EQ(back->h, 32);
}

// ---------------------------------------------------------------------------
// The real program

bool main_has_highscores_mode() {
    // Looks for the call in the source text, because an executable without the mode would take the
    // option differently and make the test below fail for no good reason.
    const std::string src = read_file(BRUMBEL_SOURCE_DIR "/src/app/main.cpp");
    return src.find("write_highscore_pdf") != std::string::npos;
}

TEST(HighscoreProgram, WritesACheckedPdf) {
    const std::string exe = BRUMBEL_BINARY_DIR "/brumbel";
    // Without the program or one of the checking tools the test is skipped, not failed, so the
    // rest of the suite stays usable.
    if (!fs::exists(exe) || !main_has_highscores_mode())
        GTEST_SKIP() << "the game's entry point has no -highscores mode yet";
    for (const char* tool : {"pdfinfo", "pdftotext", "qpdf"})
        if (run_shell(std::string("command -v ") + tool + " >/dev/null") != 0)
            GTEST_SKIP() << tool << " is not installed";

    const fs::path root = fs::path(TMP_ROOT) / "e2e";
    fs::remove_all(root);
    // SDL puts the preferences under XDG_DATA_HOME, which the command below sets for the child
    // only. This folder has to match that path, or the program finds no records.
    const fs::path prefs = root / "xdg" / "Brumbel";
    const fs::path wd = root / "wd";
    fs::create_directories(prefs);
    fs::create_directories(wd / "tracks");
    {
        std::string trk = "40 20\n";
        for (int y = 0; y < 20; ++y) trk += std::string(40, '.') + "\n";
        write_file((wd / "tracks" / "3_Pine_Hills.trk").string(), trk);
        write_plain_png((wd / "tracks" / "3_Pine_Hills.png").string(), 1040, 520);
    }
    ASSERT_TRUE(save_ghost_trace((prefs / "Red-Car.Pine_Hills.trace").string(),
                                 lap_trace(40, 20, 3000), 10));
    write_file((prefs / "best_lap_times.txt").string(),
               "[Red Car]\n3: 61.500 Red-Car.Pine_Hills.trace\n6: 70.250\n");

    // The change of directory makes the program find tracks and write its output in wd. Single
    // quotes keep the blanks in paths and names together, and the dummy video driver lets it run
    // without a display.
    const std::string env = "cd '" + wd.string() + "' && XDG_DATA_HOME='" +
                            (root / "xdg").string() + "' SDL_VIDEODRIVER=dummy '" + exe + "'";
    // An absolute path outside wd, so the captured output does not mix with the files the program
    // writes there.
    const std::string out_txt = (root / "stdout.txt").string();
    ASSERT_EQ(run_shell(env + " '-highscores=Red Car' -o scores.pdf > '" + out_txt + "'"), 0);
    EXPECT_EQ(read_file(out_txt), "Wrote scores.pdf (2 tracks) for \"Red Car\"\n");
    const std::string pdf = (wd / "scores.pdf").string();

    // The exit status of qpdf is the check: it reads the cross-reference table and the streams on
    // its own, independently of parse_pdf.
    EXPECT_EQ(run_shell("qpdf --check '" + pdf + "' > /dev/null"), 0);
    const std::string info = (root / "info.txt").string();
    ASSERT_EQ(run_shell("pdfinfo '" + pdf + "' > '" + info + "'"), 0);
    const std::string info_text = read_file(info);
    const size_t pages_at = info_text.find("Pages:");
    ASSERT_NE(pages_at, std::string::npos) << info_text;
    // "Pages:" is 6 characters long, and atoi skips the blanks that pad the column.
    EXPECT_EQ(std::atoi(info_text.c_str() + pages_at + 6), 1) << info_text;
    const std::string text = (root / "text.txt").string();
    ASSERT_EQ(run_shell("pdftotext '" + pdf + "' '" + text + "'"), 0);
    const std::string words = read_file(text);
    // The dash is the single byte 97 hex in the PDF but three UTF-8 bytes in the extracted text,
    // which shows that the encoding was declared properly. Slot 6 has no track file and so
    // supplies the default title and the missing picture.
    for (const char* want : {"Red Car \xE2\x80\x94 Brumbel High Scores", "best lap times", "Pine Hills",
                             "61.500 s", "Track 6", "(no preview)", "70.250 s"})
        EXPECT_NE(words.find(want), std::string::npos) << want << "\n" << words;

    // Without -o the name is sanitised into the working directory.
    ASSERT_EQ(run_shell(env + " '-highscores=Red Car' > /dev/null"), 0);
    EXPECT_TRUE(fs::exists(wd / "Red_Car_highscores.pdf"));
    // Nobody of that name: status 1, no file.
    EXPECT_EQ(run_shell(env + " -highscores=Nobody 2> /dev/null"), 1);
    EXPECT_FALSE(fs::exists(wd / "Nobody_highscores.pdf"));
}

}  // namespace
