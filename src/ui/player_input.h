// A player's controls read from the keyboard: the keys held now, or tapped
// and released within the frame (seen), through up to three bindings each.
#pragma once

#include <SDL.h>

#include "simulation.h"

// Sets p.input for the coming tick. Scancode 0 stands for "not bound".
void update_input(Player& p, const Uint8* keys, const bool* seen, SDL_Scancode accelerate,
                  SDL_Scancode handbrake, SDL_Scancode left, SDL_Scancode right,
                  SDL_Scancode accelerate_alt, SDL_Scancode handbrake_alt, SDL_Scancode left_alt,
                  SDL_Scancode right_alt, SDL_Scancode accelerate_alt2,
                  SDL_Scancode handbrake_alt2);
