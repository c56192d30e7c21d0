// The names file: the two player names kept between runs.
#include <cstdio>
#include <cstring>
#include <string>

#include "menu.h"
#include "menu_detail.h"
#include "util.h"

using namespace menu_detail;

namespace {

// A line of the names file holds at most this many bytes before its line
// feed: what the reader's 256-byte buffer always held.
constexpr size_t MAX_NAME_LINE = 255;

// One line of the file into `line`, its line feed included. False at the
// end of the file, and for a line longer than MAX_NAME_LINE: such a line was
// not written by the menu, and reading it in pieces would turn its second
// half into the other player's name.
bool read_name_line(std::FILE* f, std::string& line) {
    line.clear();
    for (int c; (c = std::fgetc(f)) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n') break;
        if (line.size() > MAX_NAME_LINE) return false;
    }
    if (line.empty()) return false;
    // A NUL byte ends the text, as it did when the line was read as C text.
    line.resize(std::strlen(line.c_str()));
    return true;
}

std::string clip_name(const std::string& s) {
    size_t end = 0;
    for (int n = 0; end < s.size() && n < MAX_NAME_CHARS; ++n) {
        ++end;
        while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    return s.substr(0, end);
}

}  // namespace

std::string trim_name(const std::string& name) {
    std::string s = name;
    while (!s.empty() && (s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

void read_player_names(std::string& red, std::string& blue) {
    red = "Kestrel";
    blue = "Osprey";
    FILE* f = open_regular_file(pref_path("last_player_names.txt"));
    if (!f) return;
    std::string a, b;
    bool ok = read_name_line(f, a) && read_name_line(f, b);
    std::fclose(f);
    if (!ok) return;
    std::string ra = trim_name(a), rb = trim_name(b);
    if (ra.empty() || rb.empty()) return;
    // The file may have been edited by hand: a name the records file cannot
    // hold counts as unusable, and a long one is cut to what the menu allows.
    if (!name_text_allowed(ra.c_str()) || !name_text_allowed(rb.c_str())) return;
    red = clip_name(ra);
    blue = clip_name(rb);
}

bool write_player_names(const std::string& red, const std::string& blue) {
    return write_file_atomic(pref_path("last_player_names.txt"), red + "\n" + blue + "\n");
}

void leave_with_names(std::string& red, std::string& blue) {
    red = trim_name(red);
    blue = trim_name(blue);
    write_player_names(red, blue);
}
