// rawimage demo: the project's own demo picture, drawn by integer arithmetic alone so that every
// build makes the same bytes.
//
// 256 x 256 and seamless when tiled: every shape repeats with a period that divides 256 or lies
// wholly inside the square. Several scales, each with hard edges and colours of its own, so that
// the turn, the zoom and the waves of the renderers are plain to see:
//   - a checkerboard of 64-texel squares in blue and teal, shaded along the diagonal, crossed by a
//     grid of dark lines every 16 texels;
//   - a gold band along one diagonal and a silver band along the other, 256 texels apart;
//   - a large ring around the centre, shaded from left to right;
//   - discs of radius 21 on the corners of the checkerboard, in red, orange, green and purple,
//     bright at the centre and outlined in black, each with a white arrow (pointing right or up)
//     that shows which way the picture has turned;
//   - small white squares on a 32-texel lattice between the discs.
// The palette is eight ramps of 32 shades: grey, navy, teal, red, orange, green, purple, gold;
// entry 0 is black.
#pragma once

#include <string>

#include "tools/rawimage/raw_file.h"

namespace CLI {
class App;
}

namespace rawimage {

RawImage demo_picture();

// Adds `demo FILE`; `status` receives its result when it runs.
void add_demo_command(CLI::App& tool, int& status);

}  // namespace rawimage
