// The track checker's probes on the game's side: the computer driver's lap,
// raced with the game's own player records (which hold the cars' textures),
// and the picture, decoded by the game's own picture loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai.h"
#include "track_check.h"

// A practice lap from a flying start with the computer driving one car
// alone, through the race's own 10 ms tick, for at most limit_ms of
// simulated time.
LapRun drive_computer_lap(const Track& t, int limit_ms);

// The lap times (simulated ms) of a car the computer drives alone at
// `level` in the same way, until `laps` laps are done or limit_ms of
// simulated time has passed.
std::vector<uint32_t> computer_laps_alone(const Track& t, AiLevel level, int laps, int limit_ms);

PictureInfo probe_track_picture(const std::string& png_path);

// Options with both probes set, as the checker program uses them.
TrackCheckOptions game_track_check_options();
