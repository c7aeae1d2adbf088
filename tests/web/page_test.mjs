// The web page in a real browser: Debian's Chromium, headless, driven by puppeteer-core, against
// the site served by a plain static file server (Python's http.server) that the test starts.
// What the canvas shows is compared with what the host build's headless run of the same program
// gives at the same emulated time (its --screenshot PNG, decoded here), never with the page.
//
//   node page_test.mjs CASE     (the cases are the keys of CASES below)
//
// Environment: as browser.mjs says, and WEB_NATIVE, the host build with rotox, roto13 and
// demo/trel.raw. Exit status 77 (a skip) where Chromium is missing.
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';

import { fail, run_with_page, WAIT_MS } from './browser.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const NATIVE = process.env.WEB_NATIVE;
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

// ---- the cases

const CASES = {
  // The page loads without an error, and two seconds into rotox the canvas shows the host's frame.
  async rotox_frame(page) {
    await expect_host_frame(page, 'rotox', 2 * SECOND_PS);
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
  // follow on from the one paused at, each the host's frame of its emulated time, as in a run
  // never paused.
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
      document.getElementById('screen').addEventListener('frame', (event) =>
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
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  },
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
await run_with_page(`page_test: ${name}`, CASES[name]);
