// What the simulation needs of the machine it runs on: a millisecond clock
// and the per-user preferences folder. The programs install the real one
// (sdl_platform() in src/ui) before anything else runs; tests install a
// scripted clock and a temporary folder. No file of src/sim includes an SDL
// header.
#pragma once

#include <cstdint>
#include <string>

struct Platform {
    // Milliseconds since start-up.
    uint32_t (*ticks)() = nullptr;
    // The per-user folder of org/app, made when missing, ending in '/'; null
    // when there is none. The string is given back through release.
    char* (*pref_path)(const char* org, const char* app) = nullptr;
    void (*release)(void* p) = nullptr;
};

// Installs p. Until a platform is installed (or for a member left null) the
// clock stands at 0 and there is no preferences folder.
void set_platform(const Platform& p);
uint32_t platform_ticks();
// The preferences folder of org/app as a string; empty when there is none.
std::string platform_pref_folder(const char* org, const char* app);
