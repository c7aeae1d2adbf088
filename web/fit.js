// The screen's size on the page: the monitor's 4:3 area that every mode fills, as in the host's
// window, scaled to the room the stage has.

const MONITOR_WIDTH = 320;
const MONITOR_HEIGHT = 240;

// Whether the screen may fill its room at a scale between whole multiples: on a phone, where the
// largest whole multiple would leave wide empty bands. Elsewhere, and always in full screen, the
// scale is a whole multiple of 320 x 240 in device pixels wherever one fits.
function small_screen(fullscreen) {
  return Math.min(window.innerWidth, window.innerHeight) <= 640 && !fullscreen;
}

// The screen's canvas, and the timeline's strip canvas beside it where `strip` is the size of the
// strip shown ({ width, height, display_lines }, null where there is none), sized to fill the
// stage as they may.
export function fit_screen({ stage, canvas, strip_canvas }, strip, fullscreen) {
  const ratio = window.devicePixelRatio || 1;
  const room_width = stage.clientWidth * ratio;
  const room_height = stage.clientHeight * ratio;
  if (!room_width || !room_height) return;
  // The strip beside the screen is as tall as the screen is over its displayed lines, so it takes
  // strip.width / display_lines of the width for each of the screen's rows.
  const strip_per_row = strip ? strip.width / strip.display_lines : 0;
  const gap = strip_per_row ? 8 * ratio : 0;
  const width_per_scale = MONITOR_WIDTH + strip_per_row * MONITOR_HEIGHT;
  // The strip's lines past the displayed ones hang below the screen.
  const height_per_scale = MONITOR_HEIGHT * (strip_per_row ? Math.max(1, strip.height / strip.display_lines) : 1);
  const fit = Math.min((room_width - gap) / width_per_scale, room_height / height_per_scale);
  let scale = Math.floor(fit);
  if (scale < 1 || (small_screen(fullscreen) && scale / fit < 0.9)) scale = fit;
  const height = (MONITOR_HEIGHT * scale) / ratio;
  canvas.style.width = `${(MONITOR_WIDTH * scale) / ratio}px`;
  canvas.style.height = `${height}px`;
  if (strip_per_row) {
    const strip_height = (height * strip.height) / strip.display_lines;
    strip_canvas.style.width = `${(strip_height * strip.width) / strip.height}px`;
    strip_canvas.style.height = `${strip_height}px`;
  }
}
