/*
 * Holds one installed set of function pointers and forwards calls to it, checking for null
 * members.
 */
#include "platform.h"

namespace {

Platform installed;

}  // namespace

void set_platform(const Platform& p) { installed = p; }

uint32_t platform_ticks() { return installed.ticks ? installed.ticks() : 0; }

std::string platform_pref_folder(const char* org, const char* app) {
    std::string dir;
    if (!installed.pref_path) return dir;
    if (char* p = installed.pref_path(org, app)) {
        // Copied first, because release gives p back.
        dir = p;
        if (installed.release) installed.release(p);
    }
    return dir;
}
