// The page's picture worker: the user's picture as the programs' raw image file, made away from
// the page's thread so that the effect goes on meanwhile. The page posts { job, file } and gets
// { job, picture } (an ArrayBuffer of the file) or { job, error } (what is wrong, naming the file).
//
// The raw image file: a 32-byte header (zeros), 256 palette entries of red, green and blue (8-bit
// components) and 256 x 256 texels, 66,336 bytes.
//
// Before anything is decoded, the picture's size is read from its header (PNG, JPEG, GIF, WebP,
// BMP) and a picture of more than 100 million pixels is refused; so is a PNG without its IEND
// chunk or a JPEG without its end marker, in the words of rawimage convert. Any picture the
// browser decodes is then scaled to cover the 256 x 256 square (cut around the centre), reduced to
// 255 colours by image-q (loaded with the first picture) and each colour moved to the nearest one
// the VGA's 6-bit DAC can show; entry 0 is black, the colour the programs clear the screen with,
// and the texels are chosen among the entries with dithering. A file of exactly 66,336 bytes that
// is no picture is a raw file already and is used as it is.

export const RAW_FILE_BYTES = 66336;
const HEADER_BYTES = 32;
const PALETTE_BYTES = 768;
const SIDE = 256;
// What is refused before decoding, as rawimage convert refuses it.
export const MOST_FILE_BYTES = 64 * 1024 * 1024;
export const MOST_PIXELS = 100_000_000;

const grouped = (n) => n.toLocaleString('en-US');

class Refusal extends Error {}

// ---- what the header says

const starts = (bytes, text, at = 0) =>
  bytes.length >= at + text.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));

// The PNG's size from IHDR; whole only with the IEND chunk, every chunk before it complete.
function png(bytes, view) {
  if (bytes.length < 24 || !starts(bytes, 'IHDR', 12)) return { kind: 'PNG' };
  const size = { kind: 'PNG', width: view.getUint32(16), height: view.getUint32(20) };
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = view.getUint32(at);
    if (at + 12 + length > bytes.length) break;
    if (starts(bytes, 'IEND', at + 4)) return { ...size, whole: true };
    at += 12 + length;
  }
  return { ...size, whole: false };
}

// The JPEG's size from its frame header (SOFn); whole only when its end marker (EOI) comes after
// the last scan's data.
function jpeg(bytes, view) {
  const size = { kind: 'JPEG', whole: false };
  let at = 2;
  while (at + 1 < bytes.length) {
    if (bytes[at] !== 0xff) {
      ++at;  // not a marker: scan data, or stray bytes between segments
      continue;
    }
    const marker = bytes[at + 1];
    if (marker === 0xff) {  // fill
      ++at;
      continue;
    }
    if (marker === 0x00 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      at += 2;  // a stuffed byte, a restart marker or TEM: no length
      continue;
    }
    if (marker === 0xd9) return { ...size, whole: true };
    if (at + 4 > bytes.length) break;
    const length = view.getUint16(at + 2);
    const frame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (frame && at + 9 <= bytes.length && size.width === undefined) {
      size.height = view.getUint16(at + 5);
      size.width = view.getUint16(at + 7);
      if (size.height === 0) delete size.height;  // given later (DNL): known once decoded
    }
    at += 2 + length;
  }
  return size;
}

function webp(bytes, view) {
  const size = { kind: 'WebP' };
  if (starts(bytes, 'VP8X', 12) && bytes.length >= 30) {
    size.width = 1 + (view.getUint32(24, true) & 0xffffff);
    size.height = 1 + (view.getUint32(27, true) & 0xffffff);
  } else if (starts(bytes, 'VP8L', 12) && bytes.length >= 25 && bytes[20] === 0x2f) {
    const bits = view.getUint32(21, true);
    size.width = 1 + (bits & 0x3fff);
    size.height = 1 + ((bits >>> 14) & 0x3fff);
  } else if (starts(bytes, 'VP8 ', 12) && bytes.length >= 30 && bytes[23] === 0x9d &&
             bytes[24] === 0x01 && bytes[25] === 0x2a) {
    size.width = view.getUint16(26, true) & 0x3fff;
    size.height = view.getUint16(28, true) & 0x3fff;
  }
  return size;
}

// What kind of picture `bytes` is and, where its header says, its size: { kind, width, height,
// whole }; null when it is none of these.
export function picture_header(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (starts(bytes, '\x89PNG\r\n\x1a\n')) return png(bytes, view);
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) {
    return jpeg(bytes, view);
  }
  if ((starts(bytes, 'GIF87a') || starts(bytes, 'GIF89a')) && bytes.length >= 10) {
    return { kind: 'GIF', width: view.getUint16(6, true), height: view.getUint16(8, true) };
  }
  if (starts(bytes, 'RIFF') && starts(bytes, 'WEBP', 8)) return webp(bytes, view);
  if (starts(bytes, 'BM') && bytes.length >= 26) {
    if (view.getUint32(14, true) === 12) {
      return { kind: 'BMP', width: view.getUint16(18, true), height: view.getUint16(20, true) };
    }
    return { kind: 'BMP', width: Math.abs(view.getInt32(18, true)),
             height: Math.abs(view.getInt32(22, true)) };
  }
  return null;
}

function check_size(name, width, height) {
  if (width === 0 || height === 0) throw new Refusal(`${name}: the picture has no pixels`);
  if (width * height > MOST_PIXELS) {
    throw new Refusal(`${name}: ${grouped(width)} × ${grouped(height)} pixels; a picture may ` +
                      'have at most 100 million');
  }
}

// ---- decoding, scaling and quantising

// A component as the DAC shows it: the nearest 6-bit value, widened as the DAC widens it.
function dac_component(value) {
  const six = Math.round((value * 63) / 255);
  return (six << 2) | (six >> 4);
}

// The picture's colours scaled to cover the square: 256 x 256 RGBA.
function cover(image) {
  const canvas = new OffscreenCanvas(SIDE, SIDE);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const { width, height } = image;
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
export async function raw_file_from_rgba(rgba) {
  let iq;
  try {
    iq = await import('./image-q.js');
  } catch {
    throw new Refusal('image-q.js, which reduces the picture to 256 colours, could not be ' +
                      'loaded. Check the connection and choose the picture again');
  }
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
  if (file.size === 0) throw new Refusal(`${name}: the file is empty`);
  if (file.size > MOST_FILE_BYTES) {
    throw new Refusal(`${name}: ${grouped(file.size)} bytes; a picture file may have at most 64 MiB`);
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  const header = picture_header(bytes);
  if (header) {
    if (header.width !== undefined && header.height !== undefined) {
      check_size(name, header.width, header.height);
    }
    if (header.whole === false) {
      throw new Refusal(`${name}: the ${header.kind} picture is cut short: the file ends before it does`);
    }
  }
  let image = null;
  try {
    image = await createImageBitmap(new Blob([bytes]));
  } catch {
    if (bytes.length === RAW_FILE_BYTES) return bytes;
    throw new Refusal(`${name}: neither a picture this browser can decode nor a raw picture ` +
                      `file (${grouped(RAW_FILE_BYTES)} bytes; this one has ${grouped(file.size)})`);
  }
  try {
    check_size(name, image.width, image.height);
    return await raw_file_from_rgba(cover(image));
  } finally {
    image.close();
  }
}

// The worker's side: one job at a time, in the order posted.
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  let queue = Promise.resolve();
  self.addEventListener('message', ({ data }) => {
    queue = queue.then(async () => {
      try {
        const picture = await picture_file(data.file);
        const buffer = picture.buffer.slice(picture.byteOffset, picture.byteOffset + picture.length);
        self.postMessage({ job: data.job, picture: buffer }, [buffer]);
      } catch (error) {
        self.postMessage({ job: data.job, error: error instanceof Refusal ? error.message
          : `${data.file?.name || 'the file'}: the picture could not be prepared (${error.message})` });
      }
    });
  });
}
