// The web page in a real browser: Debian's Chromium, headless, driven by puppeteer-core, against
// the site served by a plain static file server (Python's http.server) that the test starts.
// What the canvas shows is compared with what the host build's headless run of the same program
// gives at the same emulated time (its --screenshot PNG, decoded here), never with the page.
//
//   node page_test.mjs CASE     (the cases are the keys of CASES below)
//
// Environment: as browser.mjs says, and WEB_NATIVE, the host build with rotox, roto13, rawimage
// and demo/trel.raw; WEB_SCREENSHOTS, where set, a directory for the pictures of the page that
// the README shows (web.png, web-phone.png). Exit status 77 (a skip) where Chromium is missing.
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';

import { fail, run_with_page, WAIT_MS } from './browser.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const NATIVE = process.env.WEB_NATIVE;
const SITE = process.env.WEB_SITE;
const SCREENSHOTS = process.env.WEB_SCREENSHOTS;
const NODE_MODULES = process.env.WEB_NODE_MODULES || join(HERE, '../../web/node_modules');
const SECOND_PS = 1e12;

const RAW_FILE_BYTES = 66336;
const HEADER_BYTES = 32;
const PALETTE_BYTES = 768;

// ---- what the page shows

// Waits until the page shows a frame of `program` completed at `at_ps` or later, of `width`.
async function wait_frame(page, { program, at_ps = 0, width, runs }) {
  await page.waitForFunction(
    (program, at_ps, width, runs) => {
      const state = window.rotozoom;
      return state.program === program && state.shown !== null && state.shown.done_ps >= at_ps &&
             (width === undefined || state.shown.width === width) &&
             (runs === undefined || state.runs === runs);
    }, { polling: 'raf' }, program, at_ps, width, runs);
}

// The canvas as RGB bytes, with the frame it shows, taken in one task of the page.
async function canvas_frame(page) {
  const { shown, base64 } = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let text = '';
    for (let i = 0; i < data.length; i += 4) {
      text += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    }
    return { shown: window.rotozoom.shown, base64: btoa(text) };
  });
  return { ...shown, rgb: Buffer.from(base64, 'base64') };
}

// Waits until the paused run stands at a frame waiting for its turn, one shown after frame
// `after`.
async function wait_held(page, after = -1) {
  await page.waitForFunction(
    (after) => window.rotozoom.held && window.rotozoom.shown.number > after, { polling: 'raf' },
    after);
}

// Emulated time against the page's clock over `ms` of it, from the frames shown meanwhile.
async function emulated_rate(page, ms) {
  const seen = await page.evaluate((ms) => new Promise((resolve) => {
    const canvas = document.getElementById('screen');
    const seen = [];
    const note = (event) => seen.push([performance.now(), event.detail.done_ps]);
    canvas.addEventListener('frame', note);
    setTimeout(() => {
      canvas.removeEventListener('frame', note);
      resolve(seen);
    }, ms);
  }), ms);
  if (seen.length < 3) fail(`${seen.length} frames shown in ${ms} ms`);
  const [first_ms, first_ps] = seen[0];
  const [last_ms, last_ps] = seen[seen.length - 1];
  return ((last_ps - first_ps) / SECOND_PS) / ((last_ms - first_ms) / 1000);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function status_text(page) {
  return page.$eval('#status', (element) => element.textContent);
}

// What the browser downloads from the page goes to `dir`; `saved`, a promise kept once one
// download has completed.
async function catch_downloads(page, dir, what) {
  const session = await page.browser().target().createCDPSession();
  await session.send('Browser.setDownloadBehavior',
                     { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
  const saved = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} was saved`)), WAIT_MS);
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  return { saved };
}

// ---- the host build's frame

// An 8-bit RGB or RGBA PNG without interlacing, as the host's screenshots and the fixtures are.
function decode_png(bytes) {
  if (bytes.readUInt32BE(0) !== 0x89504e47) fail('not a PNG');
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) fail('a PNG of another depth, or interlaced');
      channels = { 2: 3, 6: 4 }[body[9]] ?? fail(`PNG colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const left = x >= channels ? row[x - channels] : 0;
      const up = previous[x];
      const corner = x >= channels ? previous[x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = a <= b && a <= c ? left : b <= c ? up : corner;
      }
      row[x] = (row[x] + predicted) & 0xff;
    }
    for (let x = 0; x < width; ++x) row.copy(out, (y * width + x) * 3, x * channels, x * channels + 3);
    previous = row;
  }
  return { width, height, rgb: out };
}

// A time as the host's options take it: seconds, exact to the picosecond.
function option_time(ps) {
  const whole = Math.floor(ps / SECOND_PS);
  return `${whole}.${String(ps - whole * SECOND_PS).padStart(12, '0')}s`;
}

function run(file, args) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: WAIT_MS * 3 }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, stdout, stderr }));
  });
}

// The host's headless run of `program` on the processor `cpu` with the picture `picture` (or the
// demo picture): the last frame completed by `at_ps`.
async function host_frame(program, at_ps, { picture = null, cpu = '486dx2-66' } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'web-test-'));
  try {
    let dir = join(NATIVE, 'demo');
    if (picture) {
      dir = work;
      writeFileSync(join(work, program === 'rotox' ? 'TREL.RAW' : 'trel.raw'), picture);
    }
    const shot = join(work, 'frame.png');
    const time = option_time(at_ps);
    const result = await run(join(NATIVE, program), ['--headless', '--cpu', cpu, '--dir', dir,
                                                     '--screenshot', `${shot}@${time}`,
                                                     '--duration', time]);
    if (result.status !== 124 || !existsSync(shot)) {
      fail(`${program} --screenshot ${time}: status ${result.status}: ${result.stderr}`);
    }
    return decode_png(readFileSync(shot));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// `shown` (the page's frame, or its screenshot) equals the host's frame of the same emulated
// time.
async function expect_host_frame_of(shown, program, run = {}) {
  const host = await host_frame(program, shown.done_ps, run);
  if (host.width !== shown.width || host.height !== shown.height) {
    fail(`the page's frame is ${shown.width} x ${shown.height}, the host's ${host.width} x ` +
         `${host.height}`);
  }
  let differ = 0;
  for (let i = 0; i < host.rgb.length; i += 3) {
    if (host.rgb.compare(shown.rgb, i, i + 3, i, i + 3) !== 0) ++differ;
  }
  if (differ) {
    fail(`frame ${shown.number} (done at ${option_time(shown.done_ps)}): ${differ} of ` +
         `${host.rgb.length / 3} pixels differ from the host's`);
  }
}

// The canvas, `at_ps` into the run or later, shows the host's frame of the same emulated time.
async function expect_host_frame(page, program, at_ps, run = {}) {
  await wait_frame(page, { program, at_ps });
  await expect_host_frame_of(await canvas_frame(page), program, run);
}

// ---- pictures

async function upload(page, file) {
  const input = await page.$('#picture');
  await input.uploadFile(file);
}

// A raw picture file of no picture's making: a header, palette and texels from a fixed sequence.
function made_up_raw_file() {
  const bytes = Buffer.alloc(RAW_FILE_BYTES);
  let x = 0x2545f491;
  for (let i = 0; i < bytes.length; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

// A PNG that says it is 20,000 x 20,000 pixels (1 bit each, all zeros: small to store).
function huge_png() {
  const side = 20000;
  const row = Buffer.alloc(1 + side / 8);
  const raw = Buffer.concat(Array(side).fill(row));
  const crc = (buffer) => {
    let c = ~0;
    for (const byte of buffer) {
      c ^= byte;
      for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 1;  // bit depth; colour type 0, grey
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

async function page_picture(page) {
  return Buffer.from(await page.evaluate(() => Array.from(window.rotozoom.picture)));
}


// ---- the page's looks and keyboard

// A picture of the page for the README, where WEB_SCREENSHOTS asks for one (written whole).
async function keep_screenshot(page, name, options = {}) {
  if (!SCREENSHOTS) return;
  const file = join(SCREENSHOTS, name);
  await page.screenshot({ ...options, path: `${file}.part.png` });
  renameSync(`${file}.part.png`, file);
}

const active_id = (page) => page.evaluate(() => document.activeElement?.id ?? '');

// Presses Tab until the element `id` has the focus; how many presses it took.
async function tab_to(page, id, most = 30) {
  for (let presses = 1; presses <= most; ++presses) {
    await page.keyboard.press('Tab');
    if ((await active_id(page)) === id) return presses;
  }
  fail(`${most} presses of Tab never reached #${id}`);
}

// WCAG's contrast ratio of two 'rgb(r, g, b)' colours.
function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, bl] = colour.match(/[\d.]+/g).slice(0, 3).map((c) => {
      const v = Number(c) / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The focus ring of the element with the focus: 2 px or more, 3:1 against the page behind it.
async function expect_focus_ring(page) {
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), colour: style.outlineColor,
             behind: getComputedStyle(document.body).backgroundColor, id: document.activeElement.id };
  });
  if (ring.style === 'none' || !(ring.width >= 2)) {
    fail(`#${ring.id} has the focus without a ring (${ring.style} ${ring.width}px)`);
  }
  if (contrast(ring.colour, ring.behind) < 3) {
    fail(`#${ring.id}'s focus ring ${ring.colour} on ${ring.behind}: ${contrast(ring.colour, ring.behind).toFixed(2)}:1`);
  }
}

// Every element of the page that shows lies within the viewport's width.
async function expect_nothing_cut_off(page, what) {
  const cut = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    if (document.documentElement.scrollWidth > width) out.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    for (const element of document.querySelectorAll('#app *')) {
      const box = element.getBoundingClientRect();
      if (!box.width || !box.height || element.closest('[hidden], details:not([open]) > :not(summary)')) continue;
      if (box.left < -0.5 || box.right > width + 0.5) {
        out.push(`${element.tagName.toLowerCase()}#${element.id} from ${box.left} to ${box.right}`);
      }
      // Text cut by its own box.
      if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflowX !== 'visible' &&
          element.tagName !== 'SELECT') {
        out.push(`${element.tagName.toLowerCase()}#${element.id} holds ${element.scrollWidth} px in ${element.clientWidth}`);
      }
    }
    return out;
  });
  if (cut.length) fail(`${what}, cut off at the viewport's edge: ${cut.join('; ')}`);
}

// The serious and critical violations axe-core finds on the page.
async function expect_accessible(page, what) {
  if (!(await page.evaluate(() => !!window.axe))) {
    await page.addScriptTag({ path: join(NODE_MODULES, 'axe-core/axe.min.js') });
  }
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  if (found.length) fail(`axe-core, ${what}: ${found.join('; ')}`);
}

// The reason rawimage convert gives for `file` (after its name), which must refuse it.
async function converter_refusal(file) {
  const result = await run(join(NATIVE, 'rawimage'), ['convert', file, `${file}.raw`]);
  if (result.status === 0) fail(`rawimage convert took ${file}`);
  const found = /^rawimage convert: [^:]+: (.*)$/m.exec(result.stderr);
  if (!found) fail(`rawimage convert said "${result.stderr}"`);
  return found[1];
}

// Picks `file` for the page as the file chooser would and waits for what the page says of it.
async function expect_refused(page, file, why) {
  const name = file.split('/').pop();
  await upload(page, file);
  await page.waitForFunction((name) =>
    document.getElementById('message').textContent.startsWith(`${name}:`), {}, name);
  const said = await page.$eval('#message', (element) => element.textContent);
  if (!said.includes(why)) fail(`for ${name} the page says "${said}", not "${why}"`);
}

// A PNG of the chunks given, each [type, body].
function png_of(chunks) {
  const crc = (buffer) => {
    let c = ~0;
    for (const byte of buffer) {
      c ^= byte;
      for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const parts = [Buffer.from('\x89PNG\r\n\x1a\n', 'latin1')];
  for (const [type, body] of chunks) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    parts.push(head, body, tail);
  }
  return Buffer.concat(parts);
}

// A JPEG of `width` x `height` made by the browser (noise and gradients, so that it is large).
// `keep`: the JPEG stays in the page, as window.made_jpeg (a File, big.jpg), and is not returned.
async function browser_jpeg(page, width, height, keep = false) {
  const base64 = await page.evaluate(async (width, height, keep) => {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    const gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, '#f00');
    gradient.addColorStop(0.5, '#0f0');
    gradient.addColorStop(1, '#00f');
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    const noise = context.createImageData(256, 256);
    for (let i = 0; i < noise.data.length; ++i) noise.data[i] = (i * 7919) % 251;
    for (let y = 0; y < height; y += 512) for (let x = 0; x < width; x += 512) context.putImageData(noise, x, y);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
    if (keep) {
      window.made_jpeg = new File([blob], 'big.jpg', { type: 'image/jpeg' });
      return '';
    }
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, width, height, keep);
  return Buffer.from(base64, 'base64');
}

// ---- the cases

// The module files the page asked for, by name.
async function modules_asked(page) {
  return page.evaluate(() => performance.getEntriesByType('resource')
    .map((entry) => new URL(entry.name).pathname.split('/').pop())
    .filter((name) => name.endsWith('.wasm')));
}

const CASES = {
  // The page loads without an error, and two seconds into rotox the canvas shows the host's frame,
  // drawn by the module built with WebAssembly SIMD.
  async rotox_frame(page) {
    await expect_host_frame(page, 'rotox', 2 * SECOND_PS);
    const asked = await modules_asked(page);
    if (asked.join() !== 'rotox.wasm') fail(`the page loaded ${asked.join(', ')}`);
  },

  // Where the browser refuses WebAssembly SIMD, the page runs each program's module built without
  // it, which shows the host's frames too.
  async without_simd(page) {
    await expect_host_frame(page, 'rotox', 2 * SECOND_PS);
    await page.select('#program', 'roto13');
    await expect_host_frame(page, 'roto13', SECOND_PS);
    const asked = await modules_asked(page);
    if (asked.join() !== 'rotox-scalar.wasm,roto13-scalar.wasm') {
      fail(`the page loaded ${asked.join(', ')}`);
    }
  },

  // Escape ends rotox through its fades out (to white): then the text screen with its counters,
  // frames drawn and retrace ticks, equal within one on the default processor.
  async rotox_escape(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    await page.evaluate(() => {
      window.brightest = 0;
      document.getElementById('screen').addEventListener('frame', () => {
        const canvas = document.getElementById('screen');
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        let sum = 0;
        for (let i = 0; i < data.length; i += 4) sum += data[i] + data[i + 1] + data[i + 2];
        window.brightest = Math.max(window.brightest, sum / (data.length / 4) / 3);
      });
    });
    await page.focus('#screen');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.rotozoom.ended !== null);
    const { status, screen } = await page.evaluate(() => window.rotozoom.ended);
    if (status !== 0) fail(`rotox ended with status ${status}`);
    const top = screen.split('\n')[0];
    const frames = Number(top.slice(1, 6));
    const ticks = Number(top.slice(41, 46));
    if (!(frames > 0) || Math.abs(frames - ticks) > 1) {
      fail(`the counters are "${top.slice(1, 6)}" frames, "${top.slice(41, 46)}" ticks`);
    }
    const page_text = await page.$eval('#text-screen', (element) => element.textContent);
    if (!page_text.startsWith(top)) fail('the text screen is not shown on the page');
    const shown = await page.evaluate(() => window.rotozoom.shown);
    if (shown.width !== 720 || shown.height !== 400) {
      fail(`the canvas shows a ${shown.width} x ${shown.height} frame, not the text screen`);
    }
    const brightest = await page.evaluate(() => window.brightest);
    if (brightest < 250) fail(`no white frame in the fade out (brightest mean ${brightest})`);
  },

  // A click (a tap on a phone) on the canvas is the program's own key: Escape ends rotox.
  async tap_ends(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    await page.click('#screen');
    await page.waitForFunction(() => window.rotozoom.ended !== null);
    const { status, screen } = await page.evaluate(() => window.rotozoom.ended);
    if (status !== 0 || !(Number(screen.slice(1, 6)) > 0)) {
      fail(`rotox ended with status ${status} and "${screen.split('\n')[0]}"`);
    }
  },

  // roto13 chosen on the page shows the host's frame, pixel for pixel (its sines and cosines
  // are the x87's in WebAssembly too); a key (not its own) ends it.
  async roto13_key(page) {
    await page.select('#program', 'roto13');
    await expect_host_frame(page, 'roto13', SECOND_PS);
    await page.focus('#screen');
    await page.keyboard.press('KeyQ');
    await page.waitForFunction(() => window.rotozoom.ended !== null);
    const { status } = await page.evaluate(() => window.rotozoom.ended);
    if (status !== 0) fail(`roto13 ended with status ${status}`);
    await wait_frame(page, { program: 'roto13', width: 720 });
  },

  // A PNG is cut to its centre square, its colours kept (each one the DAC shows), entry 0
  // black; the program then shows it as the host does with the same file.
  async png_upload(page) {
    await wait_frame(page, { program: 'rotox' });
    const fixture = join(HERE, 'quadrants.png');
    await upload(page, fixture);
    await wait_frame(page, { program: 'rotox', runs: 2 });
    const picture = await page_picture(page);
    if (picture.length !== RAW_FILE_BYTES) fail(`the picture file has ${picture.length} bytes`);
    const palette = picture.subarray(HEADER_BYTES, HEADER_BYTES + PALETTE_BYTES);
    if (palette[0] || palette[1] || palette[2]) fail('palette entry 0 is not black');
    const png = decode_png(readFileSync(fixture));
    const texels = picture.subarray(HEADER_BYTES + PALETTE_BYTES);
    for (let v = 0; v < 256; ++v) {
      for (let u = 0; u < 256; ++u) {
        const at = (v * png.width + u + (png.width - 256) / 2) * 3;
        const entry = texels[v * 256 + u];
        if (palette.compare(png.rgb, at, at + 3, entry * 3, entry * 3 + 3) !== 0) {
          fail(`texel (${u}, ${v}) is entry ${entry}, ${[...palette.subarray(entry * 3, entry * 3 + 3)]}, ` +
               `where the picture has ${[...png.rgb.subarray(at, at + 3)]}`);
        }
      }
    }
    await expect_host_frame(page, 'rotox', SECOND_PS, { picture });
  },

  // A raw picture file reaches the program byte for byte, from the file button and dropped on
  // the page.
  async raw_upload(page) {
    await wait_frame(page, { program: 'rotox' });
    const work = mkdtempSync(join(tmpdir(), 'web-test-'));
    try {
      const raw = made_up_raw_file();
      const file = join(work, 'made-up.raw');
      writeFileSync(file, raw);
      await upload(page, file);
      await wait_frame(page, { program: 'rotox', runs: 2 });
      if (!raw.equals(await page_picture(page))) fail('the raw file was not taken as it is');
      await expect_host_frame(page, 'rotox', SECOND_PS, { picture: raw });

      const dropped = Buffer.from(raw).reverse();
      await page.evaluate((base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], 'dropped.raw'));
        document.getElementById('stage').dispatchEvent(
          new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, dropped.toString('base64'));
      await wait_frame(page, { program: 'rotox', runs: 3 });
      if (!dropped.equals(await page_picture(page))) fail('the dropped file was not taken as it is');
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },

  // The canvas fills the page's room at a whole multiple of the monitor's 320 x 240, pixelated;
  // the processor chosen on the page is the machine's; the screenshot button saves the frame
  // shown as a PNG at the machine's own resolution.
  async controls(page) {
    await page.setViewport({ width: 1000, height: 900 });
    await wait_frame(page, { program: 'rotox' });
    const look = await page.$eval('#screen', (canvas) => {
      const stage = document.getElementById('stage');
      return { width: canvas.clientWidth, height: canvas.clientHeight, room_width: stage.clientWidth,
               room_height: stage.clientHeight, rendering: getComputedStyle(canvas).imageRendering };
    });
    const scale = Math.floor(Math.min(look.room_width / 320, look.room_height / 240));
    if (scale < 2 || look.width !== 320 * scale || look.height !== 240 * scale) {
      fail(`the canvas is ${look.width} x ${look.height} in ${look.room_width} x ${look.room_height}`);
    }
    if (look.rendering !== 'pixelated') fail(`the canvas is drawn ${look.rendering}`);

    await page.select('#cpu', '386sx-16');
    await wait_frame(page, { program: 'rotox', runs: 2, at_ps: SECOND_PS });
    const work = mkdtempSync(join(tmpdir(), 'web-test-'));
    try {
      const { saved } = await catch_downloads(page, work, 'screenshot');
      const shown = await page.evaluate(() => {
        document.getElementById('screenshot').click();  // the picture is taken in this task
        return window.rotozoom.shown;
      });
      await saved;
      const file = join(work, 'rotox-001.png');
      const png = decode_png(readFileSync(file));
      await expect_host_frame_of({ ...shown, ...png }, 'rotox', { cpu: '386sx-16' });
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },

  // Pause holds the run: the canvas and its frame number stand still, and no key reaches the
  // machine (Escape and a tap, rotox's own key, do not end it, then or later). Going on, the frames
  // the machine hands over follow on from the one paused at, each the host's frame of its emulated
  // time, as in a run never paused.
  async pause(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    await page.focus('#screen');
    await page.keyboard.press('Pause');
    await wait_held(page);
    const paused = await canvas_frame(page);
    const status = await status_text(page);
    if (!status.includes('paused')) fail(`paused, the status line says "${status}"`);
    await page.evaluate(() => {
      window.numbers = [];
      // Every frame the machine hands over, whether or not the display had a refresh for it.
      document.getElementById('screen').addEventListener('made', (event) =>
        window.numbers.push(event.detail.number));
    });
    await page.keyboard.press('Escape');
    await page.click('#screen');
    await sleep(1500);
    const still = await canvas_frame(page);
    if (still.number !== paused.number || !still.rgb.equals(paused.rgb)) {
      fail(`paused at frame ${paused.number}, the canvas then showed frame ${still.number}` +
           `${still.rgb.equals(paused.rgb) ? '' : ', another picture'}`);
    }
    await expect_host_frame_of(paused, 'rotox');

    await page.focus('#screen');
    await page.keyboard.press('Pause');
    await expect_host_frame(page, 'rotox', paused.done_ps + SECOND_PS);
    const { ended, numbers } = await page.evaluate(() => ({ ended: window.rotozoom.ended,
                                                            numbers: window.numbers }));
    if (ended) fail('a key pressed while paused ended rotox');
    const skipped = numbers.findIndex((number, i) => number !== paused.number + 1 + i);
    if (skipped >= 0) {
      fail(`after frame ${paused.number} came frame ${numbers[skipped]}, not ` +
           `${paused.number + 1 + skipped}`);
    }
  },

  // While paused, a step (the button, → or .) lets exactly one more display refresh through: the
  // next frame, the host's frame of its emulated time, and the run stands paused again. The step
  // button works only while paused.
  async step(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    if (!(await page.$eval('#step', (button) => button.disabled))) {
      fail('the step button is enabled while the run plays');
    }
    await page.click('#pause');
    await wait_held(page);
    let before = await canvas_frame(page);
    for (const how of ['the button', 'ArrowRight', 'Period']) {
      if (how === 'the button') {
        await page.click('#step');
      } else {
        await page.focus('#screen');
        await page.keyboard.press(how);
      }
      await wait_held(page, before.number);
      const after = await canvas_frame(page);
      if (after.number !== before.number + 1) {
        fail(`a step by ${how} went from frame ${before.number} to frame ${after.number}`);
      }
      await expect_host_frame_of(after, 'rotox');
      before = after;
    }
  },

  // At 1/4 speed emulated time runs about a quarter as fast as the page's clock; Ctrl+F9 halves
  // the speed down to 1/16 and no further, and the status line says it. What the program shows is
  // the host's frame of the same emulated time all the while.
  async speed(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    await page.select('#speed', '1/4');
    await sleep(300);
    const quarter = await emulated_rate(page, 2500);
    if (!(quarter > 0.15 && quarter < 0.35)) fail(`at 1/4 speed emulated time ran at ${quarter}`);
    if (!(await status_text(page)).includes('1/4 speed')) {
      fail(`at 1/4 speed the status line says "${await status_text(page)}"`);
    }

    await page.focus('#screen');
    for (let i = 0; i < 3; ++i) {
      await page.keyboard.down('Control');
      await page.keyboard.press('F9');
      await page.keyboard.up('Control');
    }
    const chosen = await page.$eval('#speed', (choice) => choice.value);
    const status = await status_text(page);
    if (chosen !== '1/16' || !status.includes('1/16 speed')) {
      fail(`Ctrl+F9 three times from 1/4: the speed is ${chosen}, the status line "${status}"`);
    }
    await sleep(300);
    const sixteenth = await emulated_rate(page, 3000);
    if (!(sixteenth > 0.03 && sixteenth < 0.1)) {
      fail(`at 1/16 speed emulated time ran at ${sixteenth}`);
    }
    await expect_host_frame_of(await canvas_frame(page), 'rotox');
  },

  // The record button records the screen; pressed again, it saves rotox-001.webm, a WebM (VP8 or
  // VP9) that Chromium plays back at the canvas's size, a second or more of pictures, and the
  // status line names it.
  async record(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    const work = mkdtempSync(join(tmpdir(), 'web-test-'));
    try {
      const { saved } = await catch_downloads(page, work, 'recording');
      await page.click('#record');
      const recording = await status_text(page);
      if (!recording.includes('recording rotox-001.webm')) {
        fail(`recording, the status line says "${recording}"`);
      }
      const shown = await page.evaluate(() => window.rotozoom.frames_shown);
      await page.waitForFunction((shown) => window.rotozoom.frames_shown > shown + 70, {}, shown);
      await page.click('#record');
      await saved;
      const size = await page.evaluate(() => [window.rotozoom.shown.width,
                                              window.rotozoom.shown.height]);
      const status = await status_text(page);
      if (!status.includes('rotox-001.webm saved')) {
        fail(`stopped, the status line says "${status}"`);
      }
      const file = readFileSync(join(work, 'rotox-001.webm'));
      if (file.readUInt32BE(0) !== 0x1a45dfa3 || !file.includes('webm') ||
          !(file.includes('V_VP8') || file.includes('V_VP9'))) {
        fail('rotox-001.webm is not a WebM of VP8 or VP9');
      }
      const video = await page.evaluate(async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const video = document.createElement('video');
        video.muted = true;
        video.src = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
        const event = (name) => new Promise((resolve, reject) => {
          video.addEventListener(name, resolve, { once: true });
          video.addEventListener('error', () => reject(new Error(video.error?.message)));
        });
        await event('loadeddata');
        // A picture from half a second in, decoded.
        video.currentTime = 0.5;
        await event('seeked');
        const picture = document.createElement('canvas');
        picture.width = video.videoWidth;
        picture.height = video.videoHeight;
        const context = picture.getContext('2d');
        context.drawImage(video, 0, 0);
        const { data } = context.getImageData(0, 0, picture.width, picture.height);
        const colours = new Set();
        for (let i = 0; i < data.length; i += 4) {
          colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        }
        return { width: video.videoWidth, height: video.videoHeight,
                 duration: String(video.duration), colours: colours.size };
      }, file.toString('base64'));
      if (video.width !== size[0] || video.height !== size[1]) {
        fail(`the video is ${video.width} x ${video.height}, the canvas ${size[0]} x ${size[1]}`);
      }
      const duration = Number(video.duration);
      if (!(Number.isFinite(duration) && duration > 0.9)) {
        fail(`the video lasts ${video.duration} s, not a second`);
      }
      if (video.colours < 16) fail(`the video's frame at 0.5 s has ${video.colours} colours`);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },

  // A file that is no picture, an empty one and a huge picture each bring a message naming the
  // file and what is wrong; the effect goes on with the picture it had.
  async bad_files(page) {
    await wait_frame(page, { program: 'rotox' });
    const before = await page_picture(page);
    const work = mkdtempSync(join(tmpdir(), 'web-test-'));
    const files = [
      ['broken.png', Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.alloc(500, 7)]),
       'neither a picture this browser can decode nor a raw picture file'],
      ['empty.jpg', Buffer.alloc(0), 'the file is empty'],
      ['huge.png', huge_png(), '20,000 × 20,000 pixels; a picture may have at most 100 million'],
    ];
    try {
      for (const [name, bytes, why] of files) {
        writeFileSync(join(work, name), bytes);
        const shown = await page.evaluate(() => window.rotozoom.frames_shown);
        await upload(page, join(work, name));
        await page.waitForFunction((name) =>
          document.getElementById('message').textContent.startsWith(`${name}:`), {}, name);
        const said = await page.$eval('#message', (element) => element.textContent);
        if (!said.includes(why)) fail(`for ${name} the page says "${said}"`);
        await page.waitForFunction((shown) => window.rotozoom.frames_shown > shown + 10, {}, shown);
        const state = await page.evaluate(() => ({ runs: window.rotozoom.runs,
                                                   running: window.rotozoom.running }));
        if (state.runs !== 1 || !state.running) fail(`after ${name} the run did not go on`);
        if (!before.equals(await page_picture(page))) fail(`${name} changed the picture`);
      }
      // What was said goes when the next run starts: a restart, or another program.
      await page.click('#restart');
      await page.waitForFunction(() => window.rotozoom.runs === 2);
      if (await page.$eval('#message', (element) => element.textContent)) fail('a restart left the message');
      await upload(page, join(work, 'empty.jpg'));
      await page.waitForFunction(() => document.getElementById('message').textContent);
      await page.select('#program', 'roto13');
      await wait_frame(page, { program: 'roto13', runs: 3 });
      if (await page.$eval('#message', (element) => element.textContent)) fail('another program left the message');
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },

  // The page does not take the keyboard by itself; Tab reaches the screen first, and keys then
  // reach the machine (roto13 ends on any key) only while it has the focus. Tab and Shift+Tab
  // leave the screen and never reach the machine: roto13 goes on.
  async tab_leaves(page) {
    await wait_frame(page, { program: 'rotox' });
    if ((await active_id(page)) === 'screen') fail('the screen took the focus by itself');
    if (await tab_to(page, 'screen') !== 1) fail('the screen is not the first stop of Tab');
    await expect_focus_ring(page);
    await page.select('#program', 'roto13');
    await wait_frame(page, { program: 'roto13', at_ps: SECOND_PS / 2 });
    await page.focus('#restart');
    await page.keyboard.press('KeyQ');
    const hint = await page.$eval('#hint', (element) => element.textContent);
    if (!/Tab/.test(hint) || !/keyboard/.test(hint)) fail(`beside the screen: "${hint}"`);
    for (const keys of [['Tab'], ['Shift', 'Tab']]) {
      await page.focus('#screen');
      for (const key of keys) await page.keyboard.down(key);
      for (const key of keys.reverse()) await page.keyboard.up(key);
      if ((await active_id(page)) === 'screen') fail(`${keys.join('+')} left the focus on the screen`);
    }
    const shown = await page.evaluate(() => window.rotozoom.frames_shown);
    await page.waitForFunction((shown) => window.rotozoom.frames_shown > shown + 30, {}, shown);
    if (await page.evaluate(() => window.rotozoom.ended)) fail('a key away from the screen, or Tab, ended roto13');
    await page.focus('#screen');
    await page.keyboard.press('KeyQ');
    await page.waitForFunction(() => window.rotozoom.ended !== null);
  },

  // The picture button is reached by Tab, shows its focus ring and opens the file chooser with
  // Enter; the picture chosen there is taken. Every control on the way has a focus ring.
  async picture_keyboard(page) {
    await wait_frame(page, { program: 'rotox' });
    const stops = [];
    for (let i = 0; i < 30 && !stops.includes('choose-picture'); ++i) {
      await page.keyboard.press('Tab');
      stops.push(await active_id(page));
      await expect_focus_ring(page);
    }
    if (!stops.includes('choose-picture')) fail(`Tab went ${stops.join(', ')}`);
    // The chooser is watched for before the key is pressed (a round trip to the page later).
    const choosing = page.waitForFileChooser();
    await page.evaluate(() => new Promise(requestAnimationFrame));
    await page.keyboard.press('Enter');
    const chooser = await choosing;
    await chooser.accept([join(HERE, 'quadrants.png')]);
    await wait_frame(page, { program: 'rotox', runs: 2 });
    const picture = await page_picture(page);
    const png = decode_png(readFileSync(join(HERE, 'quadrants.png')));
    const at = (png.width - 256) / 2 * 3;  // texel (0, 0): the square's top left
    const entry = picture[HEADER_BYTES + PALETTE_BYTES];
    if (picture.compare(png.rgb, at, at + 3, HEADER_BYTES + entry * 3, HEADER_BYTES + entry * 3 + 3) !== 0) {
      fail('the picture chosen by keyboard is not the one the program got');
    }
  },

  // Full screen shows the screen alone at the largest whole multiple of 320 x 240 that fits, with
  // the keyboard; it says how the program ends there, and where the page keeps Escape, Escape
  // ends rotox there. Leaving it, the page is as it was.
  async fullscreen(page) {
    await page.setViewport({ width: 900, height: 700 });
    await wait_frame(page, { program: 'rotox' });
    const size = () => page.evaluate(() => {
      const canvas = document.getElementById('screen');
      return { width: canvas.getBoundingClientRect().width, height: canvas.getBoundingClientRect().height,
               ratio: devicePixelRatio, room_width: innerWidth, room_height: innerHeight };
    });
    const before = await size();
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement?.id === 'stage' && window.rotozoom.fullscreen_note);
    // The stage takes its full-screen size at a layout after the change, and the canvas is fitted
    // to it as the resize is seen: the size is waited for, a little.
    const fitted = (full) => {
      const scale = Math.floor(Math.min(full.room_width * full.ratio / 320, full.room_height * full.ratio / 240));
      return Math.abs(full.width * full.ratio - 320 * scale) <= 0.5 && Math.abs(full.height * full.ratio - 240 * scale) <= 0.5;
    };
    let full = await size();
    for (let tries = 0; !fitted(full) && tries < 50; ++tries) {
      await sleep(20);
      full = await size();
    }
    if (!fitted(full)) fail(`full screen, ${full.room_width} x ${full.room_height}: the canvas is ${full.width} x ${full.height}`);
    const alone = await page.evaluate(() => [...document.querySelectorAll('#stage canvas, #stage button, #stage select')]
      .filter((element) => element.getBoundingClientRect().width > 0).map((element) => element.id));
    if (alone.join() !== 'screen') fail(`full screen shows ${alone.join(', ')}`);
    const said = await page.$eval('#fullscreen-note', (note) => !note.hidden && note.textContent);
    if (!said || !said.includes(await page.evaluate(() => window.rotozoom.fullscreen_note.replace(/^full screen: /, '')))) {
      fail(`in full screen the screen says "${said}"`);
    }
    if ((await active_id(page)) !== 'screen') fail('in full screen the screen has not the keyboard');
    const { locked, note } = await page.evaluate(() => ({ locked: window.rotozoom.keyboard_locked,
                                                          note: window.rotozoom.fullscreen_note }));
    if (!(locked ? /Escape still goes to the program/ : /a tap or a click/).test(note)) {
      fail(`full screen (Escape ${locked ? '' : 'not '}kept): "${note}"`);
    }
    if (locked) {
      // Escape kept: it is rotox's, which ends, and the screen stays full.
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.rotozoom.ended !== null);
      if (!(await page.evaluate(() => document.fullscreenElement?.id === 'stage'))) {
        fail('Escape, kept by the page, left full screen');
      }
    }
    await page.evaluate(() => document.exitFullscreen());
    await page.waitForFunction(() => !document.fullscreenElement && !window.rotozoom.fullscreen);
    await page.waitForFunction((width) =>
      document.getElementById('screen').getBoundingClientRect().width === width, {}, before.width);
  },

  // A link with the program and processor starts that run (the host's frame of it); a change of
  // control writes the address without a reload; values the page does not know are ignored.
  async link(page, { url }) {
    await wait_frame(page, { program: 'roto13' });
    const chosen = await page.evaluate(() => [document.getElementById('program').value,
                                              document.getElementById('cpu').value, window.rotozoom.cpu]);
    if (chosen.join() !== 'roto13,386sx-16,386sx-16') fail(`the link chose ${chosen.join(', ')}`);
    await expect_host_frame(page, 'roto13', SECOND_PS / 2, { cpu: '386sx-16' });
    await page.evaluate(() => (window.still_here = true));
    await page.select('#speed', '1/2');
    await page.select('#program', 'rotox');
    await wait_frame(page, { program: 'rotox', runs: 2 });
    const address = await page.evaluate(() => window.still_here && location.search);
    if (address !== '?cpu=386sx-16&speed=1/2') fail(`the address says "${address}"`);
    await page.goto(`${url}?program=dos&cpu=8088&speed=3`);
    await wait_frame(page, { program: 'rotox' });
    const defaults = await page.evaluate(() => [window.rotozoom.program, window.rotozoom.speed,
      document.getElementById('cpu').selectedIndex]);
    if (defaults.join() !== 'rotox,1,0') fail(`unknown values gave ${defaults.join(', ')}`);
  },

  // Once the service worker is active, a reload with no network still runs rotox; the one cache
  // is the build's version.
  async offline(page, { allow }) {
    await wait_frame(page, { program: 'rotox' });
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      while (!navigator.serviceWorker.controller) await new Promise((resolve) => setTimeout(resolve, 50));
    });
    const version = /const VERSION = '([0-9a-f]+)'/.exec(readFileSync(join(SITE, 'sw.js'), 'utf8'))[1];
    allow(/sw\.js|ERR_INTERNET_DISCONNECTED/);
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: 'load' });
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    const caches = await page.evaluate(() => caches.keys());
    if (caches.join() !== `rotozoom-${version}`) fail(`the caches are ${caches.join(', ')}, the build ${version}`);
    if (await page.$eval('#message', (element) => element.textContent)) fail('offline, the page said something');
    await page.setOfflineMode(false);
  },

  // A JPEG cut short and a PNG without IEND are refused in the words of rawimage convert, which
  // refuses the same files; the effect goes on.
  async truncated(page) {
    await wait_frame(page, { program: 'rotox' });
    const work = mkdtempSync(join(tmpdir(), 'web-test-'));
    try {
      const jpeg = await browser_jpeg(page, 1200, 900);
      const cut = join(work, 'cut.jpg');
      writeFileSync(cut, jpeg.subarray(0, Math.floor(jpeg.length / 2)));
      const png = readFileSync(join(HERE, 'quadrants.png'));
      const no_end = join(work, 'no-end.png');
      writeFileSync(no_end, png.subarray(0, png.lastIndexOf('IEND') - 4));
      for (const file of [cut, no_end]) await expect_refused(page, file, await converter_refusal(file));
      const state = await page.evaluate(() => ({ runs: window.rotozoom.runs, running: window.rotozoom.running }));
      if (state.runs !== 1 || !state.running) fail('after the pictures refused the run did not go on');
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },

  // A picture whose header says it is over 100 million pixels is refused from the header alone:
  // these hold nearly nothing after it, so that no decoder could say their size.
  async over_limit(page) {
    await wait_frame(page, { program: 'rotox' });
    const work = mkdtempSync(join(tmpdir(), 'web-test-'));
    const header = Buffer.alloc(13);
    header.writeUInt32BE(20000, 0);
    header.writeUInt32BE(20000, 4);
    header[8] = 8;
    header[9] = 2;
    const gif = Buffer.from('GIF89a\x20\x4e\x20\x4e\x00\x00\x00;', 'latin1');
    const bmp = Buffer.alloc(64);
    bmp.write('BM', 0, 'latin1');
    bmp.writeUInt32LE(40, 14);
    bmp.writeInt32LE(20000, 18);
    bmp.writeInt32LE(-20000, 22);
    const webp = Buffer.alloc(40);
    webp.write('RIFF', 0, 'latin1');
    webp.writeUInt32LE(32, 4);
    webp.write('WEBPVP8X', 8, 'latin1');
    webp.writeUInt32LE(10, 16);
    webp.writeUIntLE(19999, 24, 3);
    webp.writeUIntLE(19999, 27, 3);
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, 0x4e, 0x20, 0x4e, 0x20, 3,
                              ...Array(9).fill(0x11), 0xff, 0xd9]);
    try {
      for (const [name, bytes] of [['huge.png', png_of([['IHDR', header], ['IDAT', Buffer.alloc(9)], ['IEND', Buffer.alloc(0)]])],
                                   ['huge.gif', gif], ['huge.bmp', bmp], ['huge.webp', webp], ['huge.jpg', jpeg]]) {
        writeFileSync(join(work, name), bytes);
        await expect_refused(page, join(work, name), '20,000 × 20,000 pixels; a picture may have at most 100 million');
      }
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },

  // On a phone upright (390 x 844, touch) the screen is at the top, as wide as the phone, and
  // nothing is cut off, running or ended (a tap ends rotox); on its side the screen takes the
  // height; at 320 px wide nothing is cut off either.
  async phone(page) {
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    await page.reload({ waitUntil: 'load' });
    await wait_frame(page, { program: 'rotox', at_ps: 2 * SECOND_PS });
    const box = await page.$eval('#screen', (canvas) => canvas.getBoundingClientRect().toJSON());
    if (box.top !== 0 || box.left !== 0 || box.width !== 390 || Math.abs(box.height - 292.5) > 0.5) {
      fail(`upright, the screen is ${box.width} x ${box.height} at (${box.left}, ${box.top})`);
    }
    await expect_nothing_cut_off(page, 'running');
    await keep_screenshot(page, 'web-phone.png');
    await page.tap('#screen');
    await page.waitForFunction(() => window.rotozoom.ended !== null);
    if (await page.$eval('#ended', (line) => line.hidden || !/Restart runs it again/.test(line.textContent))) {
      fail('after the end no line says that Restart runs it again');
    }
    await page.$eval('#text-box', (details) => (details.open = true));
    await expect_nothing_cut_off(page, 'ended');
    const counters = await page.$eval('#counters', (section) => section.textContent);
    if (!/frames drawn/.test(counters) || !/retrace ticks/.test(counters)) fail(`the counters: "${counters}"`);
    await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    await page.waitForFunction(() => {
      const box = document.getElementById('screen').getBoundingClientRect();
      return box.top === 0 && Math.abs(box.height - innerHeight) < 0.5;
    });
    // The narrowest phones.
    await page.setViewport({ width: 320, height: 568, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    await page.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().width === 320);
    await expect_nothing_cut_off(page, 'ended, 320 px wide');
  },

  // axe-core finds nothing serious or critical on the page, running and ended; the page has its
  // main landmark and one level-one heading.
  async accessible(page) {
    await page.setViewport({ width: 1100, height: 800 });
    await wait_frame(page, { program: 'rotox', at_ps: 2 * SECOND_PS });
    const landmarks = await page.evaluate(() => [document.querySelectorAll('main').length,
                                                 document.querySelectorAll('h1').length]);
    if (landmarks.join() !== '1,1') fail(`main and h1: ${landmarks.join(', ')}`);
    await expect_accessible(page, 'running');
    await keep_screenshot(page, 'web.png');
    await page.click('#screen');
    await page.waitForFunction(() => window.rotozoom.ended !== null);
    await expect_accessible(page, 'ended');
  },

  // While a 4000 x 3000 JPEG is prepared no task of the page's thread takes 150 ms (preparing the
  // picture on that thread takes several times that; on a loaded machine the page's own tasks
  // pass the browser's 50 ms mark now and then), the effect goes on and the page says it is busy;
  // then the picture is the program's.
  async busy_picture(page) {
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    await browser_jpeg(page, 4000, 3000, true);
    await sleep(300);
    const result = await page.evaluate(async () => {
      const long = [];
      const observer = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      observer.observe({ type: 'longtask' });
      const frames = window.rotozoom.frames_shown;
      const transfer = new DataTransfer();
      transfer.items.add(window.made_jpeg);
      const input = document.getElementById('picture');
      input.files = transfer.files;
      input.dispatchEvent(new Event('change'));
      const busy = !document.getElementById('busy').hidden;
      let shown_meanwhile = 0;
      while (window.rotozoom.runs < 2) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        if (window.rotozoom.preparing) shown_meanwhile = window.rotozoom.frames_shown - frames;
        if (document.getElementById('message').textContent) break;
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
      observer.disconnect();
      return { long, busy, shown_meanwhile, said: document.getElementById('message').textContent };
    });
    if (result.said) fail(`the page said "${result.said}"`);
    if (!result.busy) fail('no busy indicator while the picture was prepared');
    const too_long = result.long.filter((ms) => ms >= 150);
    if (too_long.length) fail(`tasks of ${too_long.map((ms) => ms.toFixed(0)).join(', ')} ms`);
    if (result.shown_meanwhile < 5) fail(`${result.shown_meanwhile} frames shown while the picture was prepared`);
    await wait_frame(page, { program: 'rotox', runs: 2 });
  },

  // Where the system asks for less motion the page starts paused, its first frame shown and a
  // Play button there; Play starts the effect.
  async reduced_motion(page) {
    await page.waitForFunction(() => window.rotozoom.held && window.rotozoom.shown);
    const first = await canvas_frame(page);
    const play = await page.$eval('#pause', (button) => [button.textContent, button.disabled,
                                                          button.getBoundingClientRect().width > 0]);
    if (play.join() !== 'Play,false,true') fail(`the pause button: ${play.join(', ')}`);
    await sleep(500);
    if ((await canvas_frame(page)).number !== first.number) fail('the paused start went on');
    await page.click('#pause');
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
  },

  // The module failing to load says what happened and what to do: no WebAssembly, a file the
  // server does not have, a damaged module; with JavaScript off the page says it needs it.
  async load_failures(page, { url }) {
    await wait_frame(page, { program: 'rotox' });
    const browser = page.browser();
    const cases = [
      ['no WebAssembly', (other) => other.evaluateOnNewDocument(() => delete window.WebAssembly),
       /cannot run WebAssembly.*Open the page in a current/],
      ['a missing file', null, /rotox\.wasm could not be loaded: the server answered "404 .*Reload the page/, 404],
      ['a damaged module', null, /rotox\.wasm is damaged.*Reload the page/, 200],
    ];
    for (const [what, prepare, expected, status] of cases) {
      const context = await browser.createBrowserContext();
      const other = await context.newPage();
      if (prepare) await prepare(other);
      if (status) {
        await other.setRequestInterception(true);
        other.on('request', (request) => {
          if (!request.url().endsWith('/rotox.wasm')) return request.continue();
          request.respond({ status, contentType: 'application/wasm', body: 'not a module' });
        });
      }
      await other.goto(url, { waitUntil: 'load' });
      await other.waitForFunction(() => document.getElementById('message').textContent);
      const said = await other.$eval('#message', (element) => element.textContent);
      if (!expected.test(said)) fail(`${what}: the page says "${said}"`);
      if (await other.$eval('#loading', (element) => !element.hidden)) fail(`${what}: still loading`);
      await context.close();
    }
    const context = await browser.createBrowserContext();
    const other = await context.newPage();
    await other.setJavaScriptEnabled(false);
    await other.goto(url, { waitUntil: 'load' });
    const shown = await other.evaluate(() => document.body.innerText);
    if (!/needs JavaScript/.test(shown) || /Processor/.test(shown)) fail(`with JavaScript off: "${shown}"`);
    await context.close();
  },

  // The timeline button shows the strip beside the screen, one that changes as the machine runs,
  // its displayed lines as tall as the screen; pressed again, the strip goes.
  async timeline(page) {
    await page.setViewport({ width: 1400, height: 900 });
    await wait_frame(page, { program: 'rotox', at_ps: SECOND_PS / 2 });
    await page.click('#timeline');
    await page.waitForFunction(() => document.getElementById('strip').width > 100);
    const strip = () => page.evaluate(() => {
      const strip = document.getElementById('strip');
      const { data } = strip.getContext('2d').getImageData(0, 0, strip.width, strip.height);
      let sum = 0;
      const colours = new Set();
      for (let i = 0; i < data.length; i += 4) {
        colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        sum = (sum * 31 + data[i] + data[i + 1] * 7 + data[i + 2] * 13) % 1000000007;
      }
      return { sum, colours: colours.size, shown: strip.getBoundingClientRect().height,
               screen: document.getElementById('screen').getBoundingClientRect().height };
    });
    const first = await strip();
    if (first.colours < 4) fail(`the strip has ${first.colours} colours`);
    if (!(first.shown >= first.screen)) fail(`the strip is ${first.shown} px tall beside ${first.screen}`);
    await page.waitForFunction((sum) => {
      const strip = document.getElementById('strip');
      const { data } = strip.getContext('2d').getImageData(0, 0, strip.width, strip.height);
      let s = 0;
      for (let i = 0; i < data.length; i += 4) s = (s * 31 + data[i] + data[i + 1] * 7 + data[i + 2] * 13) % 1000000007;
      return s !== sum;
    }, {}, first.sum);
    await page.click('#timeline');
    await page.waitForFunction(() => document.getElementById('strip').getBoundingClientRect().width === 0);
  },
};

// What a case's page needs before it loads.
const OPTIONS = {
  // Any static server will do: the plain one, which knows nothing of the site.
  rotox_frame: { plain: true },
  // A browser that refuses every module with SIMD refuses the page's probe too.
  without_simd: { before: (page) => page.evaluateOnNewDocument(() => {
    WebAssembly.validate = () => false;
  }) },
  link: { path: '?program=roto13&cpu=386sx-16' },
  reduced_motion: { before: (page) => page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]) },
};

const name = process.argv[2];
if (!CASES[name]) {
  console.error(`page_test: no case "${name}"; the cases: ${Object.keys(CASES).join(', ')}`);
  process.exit(2);
}
if (!NATIVE) {
  console.error('page_test: WEB_NATIVE must name the host build');
  process.exit(2);
}
await run_with_page(`page_test: ${name}`, CASES[name], OPTIONS[name]);
