// The program flow's pages, texture and wave table, with their values at load.
#include "rotox/program_state.h"

DisplayPage work_page = 0;
DisplayPage spare_page = kPageBytes;
Texture texture = {};
WaveTable wave_table = {};
