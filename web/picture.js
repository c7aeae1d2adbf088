// The user's picture as the programs' raw image file: a 32-byte header (zeros), 256 palette
// entries of red, green and blue (8-bit components) and 256 x 256 texels, 66,336 bytes.
//
// Any picture the browser decodes is scaled to cover the 256 x 256 square (cut around the
// centre), reduced to 255 colours by image-q and each colour moved to the nearest one the VGA's
// 6-bit DAC can show; entry 0 is black, the colour the programs clear the screen with, and the
// texels are chosen among the entries with dithering. A file of exactly 66,336 bytes that is no
// picture is a raw file already and is used as it is.
import * as iq from './image-q.js';

export const RAW_FILE_BYTES = 66336;
const HEADER_BYTES = 32;
const PALETTE_BYTES = 768;
const SIDE = 256;
// What is refused before decoding, as rawimage convert refuses it.
export const MOST_FILE_BYTES = 64 * 1024 * 1024;
export const MOST_PIXELS = 100_000_000;

const grouped = (n) => n.toLocaleString('en-US');

// A component as the DAC shows it: the nearest 6-bit value, widened as the DAC widens it.
function dac_component(value) {
  const six = Math.round((value * 63) / 255);
  return (six << 2) | (six >> 4);
}

// The decoded picture, or null when the browser cannot decode the file.
function decode(file) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      resolve(null);
    };
    image.src = url;
  });
}

// The picture's colours scaled to cover the square: 256 x 256 RGBA.
function cover(image) {
  const canvas = document.createElement('canvas');
  canvas.width = SIDE;
  canvas.height = SIDE;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const scale = Math.max(SIDE / width, SIDE / height);
  const cut_width = SIDE / scale;
  const cut_height = SIDE / scale;
  context.fillStyle = '#000';
  context.fillRect(0, 0, SIDE, SIDE);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(image, (width - cut_width) / 2, (height - cut_height) / 2, cut_width,
                    cut_height, 0, 0, SIDE, SIDE);
  return context.getImageData(0, 0, SIDE, SIDE).data;
}

// 256 x 256 RGBA as a raw image file.
export function raw_file_from_rgba(rgba) {
  const points = iq.utils.PointContainer.fromUint8Array(rgba, SIDE, SIDE);
  const found = iq.buildPaletteSync([points], {
    colors: 255,
    paletteQuantization: 'wuquant',
    colorDistanceFormula: 'euclidean-bt709-noalpha',
  });
  const palette = new iq.utils.Palette();
  const entries = [[0, 0, 0]];
  const seen = new Set([0]);
  palette.add(iq.utils.Point.createByRGBA(0, 0, 0, 255));
  for (const point of found.getPointContainer().getPointArray()) {
    const rgb = [point.r, point.g, point.b].map(dac_component);
    const key = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
    if (seen.has(key)) continue;
    seen.add(key);
    entries.push(rgb);
    palette.add(iq.utils.Point.createByRGBA(rgb[0], rgb[1], rgb[2], 255));
  }
  const mapped = iq.applyPaletteSync(points, palette, {
    colorDistanceFormula: 'euclidean-bt709-noalpha',
    imageQuantization: 'floyd-steinberg',
  }).toUint8Array();
  const index_of = new Map(entries.map((rgb, i) => [(rgb[0] << 16) | (rgb[1] << 8) | rgb[2], i]));
  const file = new Uint8Array(RAW_FILE_BYTES);
  entries.forEach((rgb, i) => file.set(rgb, HEADER_BYTES + 3 * i));
  const texels = file.subarray(HEADER_BYTES + PALETTE_BYTES);
  for (let i = 0; i < SIDE * SIDE; ++i) {
    const key = (mapped[4 * i] << 16) | (mapped[4 * i + 1] << 8) | mapped[4 * i + 2];
    texels[i] = index_of.get(key) ?? 0;
  }
  return file;
}

// The raw image file made from `file` (a File or Blob with a name); throws an Error whose
// message names the file and says what is wrong with it.
export async function picture_file(file) {
  const name = file.name || 'the file';
  if (file.size === 0) throw new Error(`${name}: the file is empty`);
  if (file.size > MOST_FILE_BYTES) {
    throw new Error(`${name}: ${grouped(file.size)} bytes; a picture file may have at most 64 MiB`);
  }
  const image = await decode(file);
  if (!image) {
    if (file.size === RAW_FILE_BYTES) return new Uint8Array(await file.arrayBuffer());
    throw new Error(`${name}: neither a picture this browser can decode nor a raw picture file ` +
                    `(${grouped(RAW_FILE_BYTES)} bytes; this one has ${grouped(file.size)})`);
  }
  const pixels = image.naturalWidth * image.naturalHeight;
  if (pixels === 0) throw new Error(`${name}: the picture has no pixels`);
  if (pixels > MOST_PIXELS) {
    throw new Error(`${name}: ${grouped(image.naturalWidth)} × ${grouped(image.naturalHeight)} ` +
                    `pixels; a picture may have at most 100 million`);
  }
  return raw_file_from_rgba(cover(image));
}
