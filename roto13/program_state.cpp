/*
 * Defines the shared buffers, tables and origin once, for every module to link against.
 */
#include "roto13/program_state.h"

Palette palette = {};
Texture texture = {};
Fixed16 origin_u = 0;
Fixed16 origin_v = 0;
WaveTable sin_table = {};
WaveTable cos_table = {};
