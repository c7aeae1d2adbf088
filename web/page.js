// The page: runs rotox or roto13 on the virtual PC (a WebAssembly module per program, see
// front_end.cpp) and shows its frames on the canvas, takes the keys while the canvas has focus
// and the user's picture from the file button or a drop.
//
// Pause, step and speed are the page's, as the desktop window's are: the module's front-end holds
// the run back, and the machine never learns of it. With the canvas's keyboard: Pause pauses and
// goes on, → or . steps one display refresh while paused, Ctrl+F9 halves the speed and Ctrl+F10
// doubles it (1/16 to 4 times real time). Those keys never reach the machine, and while paused no
// key does. The screen can be recorded as a WebM video, saved when the recording stops.
//
// Each run is a fresh instance of the program's module (the program's state starts as a DOS
// program's does); the module is compiled once. The instance runs on this thread and hands the
// event loop back at every frame while it waits for the browser's clock, so nothing runs when
// the page is gone.
import { picture_file } from './picture.js';

const PROGRAMS = {
  rotox: { factory: 'create_rotox', own_key: [0x01, false] },  // Escape
  roto13: { factory: 'create_roto13', own_key: [0x39, false] },  // space
};
// The monitor's 4:3 area that every mode fills, as in the host's window.
const MONITOR_WIDTH = 320;
const MONITOR_HEIGHT = 240;

// Scan code set 1 make codes by KeyboardEvent.code: [make, E0h-prefixed].
const KEYS = (() => {
  const keys = {};
  const row = (names, first) => names.forEach((name, i) => (keys[name] = [first + i, false]));
  row(['Escape', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8',
       'Digit9', 'Digit0', 'Minus', 'Equal', 'Backspace', 'Tab', 'KeyQ', 'KeyW', 'KeyE', 'KeyR',
       'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP', 'BracketLeft', 'BracketRight', 'Enter',
       'ControlLeft', 'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK', 'KeyL',
       'Semicolon', 'Quote', 'Backquote', 'ShiftLeft', 'Backslash', 'KeyZ', 'KeyX', 'KeyC', 'KeyV',
       'KeyB', 'KeyN', 'KeyM', 'Comma', 'Period', 'Slash', 'ShiftRight', 'NumpadMultiply',
       'AltLeft', 'Space', 'CapsLock', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10',
       'NumLock', 'ScrollLock', 'Numpad7', 'Numpad8', 'Numpad9', 'NumpadSubtract', 'Numpad4',
       'Numpad5', 'Numpad6', 'NumpadAdd', 'Numpad1', 'Numpad2', 'Numpad3', 'Numpad0',
       'NumpadDecimal'], 0x01);
  keys.IntlBackslash = [0x56, false];
  keys.F11 = [0x57, false];
  keys.F12 = [0x58, false];
  const extended = { NumpadEnter: 0x1c, ControlRight: 0x1d, NumpadDivide: 0x35, AltRight: 0x38,
                     Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4b, ArrowRight: 0x4d,
                     End: 0x4f, ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
                     MetaLeft: 0x5b, MetaRight: 0x5c, ContextMenu: 0x5d };
  for (const [name, make] of Object.entries(extended)) keys[name] = [make, true];
  return keys;
})();

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const context = canvas.getContext('2d');
const program_choice = $('program');
const cpu_choice = $('cpu');
const message = $('message');
const status_line = $('status');
const text_screen = $('text-screen');
const pause_button = $('pause');
const step_button = $('step');
const speed_choice = $('speed');
const record_button = $('record');

// What the page shows and holds, for the user's console and the browser tests.
const state = {
  program: program_choice.value,
  cpu: '',
  picture: null,          // the raw image file the program opens (Uint8Array, 66,336 bytes)
  shown: null,            // the frame on the canvas: { number, start_ps, done_ps, width, height }
  frames_shown: 0,        // in this run
  runs: 0,                // runs started since the page loaded
  first_frame_ms: null,   // performance.now() when the page's first frame was shown
  ended: null,            // { status, screen, messages } once the run has ended
  running: false,
  paused: false,          // the run is paused (the page's, never the program's)
  held: false,            // the paused run stands at a frame waiting for its turn
  speed: speed_choice.value,  // emulated against real time, as the chooser names it: '1/4'
  recording: null,        // the name of the video being recorded
  saved: null,            // the name of the last video saved
};
window.rotozoom = state;

// ---- the picture on the canvas

function fit_canvas() {
  // The largest whole multiple of the monitor's area that fits, in device pixels.
  const stage = $('stage');
  const ratio = window.devicePixelRatio || 1;
  const room_width = stage.clientWidth * ratio;
  const room_height = stage.clientHeight * ratio;
  let scale = Math.floor(Math.min(room_width / MONITOR_WIDTH, room_height / MONITOR_HEIGHT));
  if (scale < 1) scale = Math.min(room_width / MONITOR_WIDTH, room_height / MONITOR_HEIGHT);
  canvas.style.width = `${(MONITOR_WIDTH * scale) / ratio}px`;
  canvas.style.height = `${(MONITOR_HEIGHT * scale) / ratio}px`;
}
new ResizeObserver(fit_canvas).observe($('stage'));
window.addEventListener('resize', fit_canvas);

let image = null;
function show_frame(rgba, width, height, number, start_ps, done_ps) {
  if (canvas.width !== width || canvas.height !== height || !image) {
    canvas.width = width;
    canvas.height = height;
    image = context.createImageData(width, height);
  }
  image.data.set(rgba);
  context.putImageData(image, 0, 0);
  state.shown = { number, start_ps, done_ps, width, height };
  state.frames_shown += 1;
  if (state.first_frame_ms === null) state.first_frame_ms = performance.now();
  canvas.dispatchEvent(new CustomEvent('frame', { detail: state.shown }));
}

// ---- the modules and the runs

const compiled = {};
function module_of(program) {
  compiled[program] ??= (async () => {
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = `${program}.js`;
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${program}.js: could not be loaded`));
      document.head.append(script);
    });
    const response = await fetch(`${program}.wasm`);
    if (!response.ok) throw new Error(`${program}.wasm: ${response.status} ${response.statusText}`);
    return WebAssembly.compile(await response.arrayBuffer());
  })();
  return compiled[program];
}

let demo_picture = null;
async function demo() {
  demo_picture ??= fetch('trel.raw').then(async (response) => {
    if (!response.ok) throw new Error(`trel.raw: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
  });
  return demo_picture;
}

let current = null;  // { instance, finished }

async function stop() {
  if (!current) return;
  const run = current;
  current = null;
  run.instance._web_stop();
  await run.finished;
}

function say(text) {
  message.textContent = text;
}

// The status line: the run, its pacing and the recording.
let run_text = '';
let saved_url = null;
function show_status() {
  const parts = [run_text];
  if (state.running && state.paused) parts.push('paused');
  if (state.running && state.speed !== '1') {
    parts.push(state.speed.includes('/') ? `${state.speed} speed` : `${state.speed}x speed`);
  }
  if (state.recording) parts.push(`recording ${state.recording}`);
  status_line.replaceChildren(parts.filter(Boolean).join(', '));
  if (!state.recording && state.saved) {
    const link = document.createElement('a');
    link.href = saved_url;
    link.download = state.saved;
    link.textContent = state.saved;
    status_line.append(status_line.textContent ? ', ' : '', link, ' saved');
  }
}

async function start() {
  await stop();
  const program = program_choice.value;
  const module = await module_of(program);
  state.picture ??= await demo();
  const run = {};
  run.instance = await window[PROGRAMS[program].factory]({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    onFrame: (...frame) => {
      if (current === run) show_frame(...frame);
    },
    onHold: (held) => {
      if (current === run) state.held = held !== 0;
    },
    onEnd: (status, screen, messages) => {
      if (current !== run) return;
      state.running = false;
      state.held = false;
      state.ended = { status, screen, messages };
      text_screen.textContent = screen;
      text_screen.hidden = false;
      run_text = `${program} ended with status ${status}`;
      show_pacing();
      if (messages.trim()) say(messages.trim());
    },
    print: () => {},
    printErr: () => {},
  });
  if (!cpu_choice.options.length) {
    for (const name of run.instance.ccall('web_cpu_presets', 'string', [], []).split(',')) {
      cpu_choice.add(new Option(name, name));
    }
  }
  const bytes = run.instance._malloc(state.picture.length);
  run.instance.HEAPU8.set(state.picture, bytes);
  const written = run.instance._web_set_picture(bytes, state.picture.length);
  run.instance._free(bytes);
  if (written !== 0) throw new Error(`the picture could not be written (error ${written})`);
  state.program = program;
  state.cpu = cpu_choice.value;
  state.shown = null;
  state.frames_shown = 0;
  state.ended = null;
  state.running = true;
  state.runs += 1;
  // A new run plays, at the speed chosen.
  state.paused = false;
  state.held = false;
  run.instance._web_speed(...fraction(state.speed));
  text_screen.hidden = true;
  run_text = `${program} on a ${state.cpu}`;
  show_pacing();
  current = run;
  run.finished = run.instance.ccall('web_run', 'number', ['string'], [state.cpu], { async: true });
}

// One start at a time, in the order asked: each ends the run before it.
let starting = Promise.resolve();
function restart() {
  starting = starting.then(start).catch((error) => say(error.message));
}

program_choice.addEventListener('change', restart);
cpu_choice.addEventListener('change', restart);
$('restart').addEventListener('click', restart);
window.addEventListener('pagehide', () => current?.instance._web_stop());

// ---- keys and taps

const held = new Map();  // code -> [make, extended]
function key(make, extended, pressed) {
  if (state.paused) return;
  current?.instance._web_key(make, extended ? 1 : 0, pressed ? 1 : 0);
}
// The keys held let go, as the machine sees it.
function release_keys() {
  for (const code of held.values()) key(...code, false);
  held.clear();
  if (tapped) key(...tapped, false);
  tapped = null;
}

// What a key pressed means to the page itself (null: nothing, it is the program's).
function page_action(event) {
  switch (event.code) {
    case 'Pause':
      return () => set_paused(!state.paused);
    case 'ArrowRight':
    case 'Period':
      return state.paused && !event.ctrlKey && !event.altKey ? step : null;
    case 'F9':
    case 'F10':
      return event.ctrlKey ? () => change_speed(event.code === 'F10' ? 1 : -1) : null;
    default:
      return null;
  }
}
const page_keys = new Set();  // the page's keys held down, whose repeats and release are its own
canvas.addEventListener('keydown', (event) => {
  const action = event.repeat ? null : page_action(event);
  if (action) {
    page_keys.add(event.code);
    action();
  }
  if (page_keys.has(event.code)) {
    event.preventDefault();
    return;
  }
  const code = KEYS[event.code];
  if (!code) return;
  event.preventDefault();
  if (state.paused) return;
  held.set(event.code, code);
  key(...code, true);  // a held key repeats, as the keyboard's typematic does
});
canvas.addEventListener('keyup', (event) => {
  if (page_keys.delete(event.code)) {
    event.preventDefault();
    return;
  }
  const code = held.get(event.code);
  if (!code) return;
  event.preventDefault();
  held.delete(event.code);
  key(...code, false);
});
canvas.addEventListener('blur', () => {
  for (const code of held.values()) key(...code, false);
  held.clear();
  page_keys.clear();
});
// A tap or click is the program's own key, so that a phone can end it too.
let tapped = null;
canvas.addEventListener('pointerdown', (event) => {
  event.preventDefault();
  canvas.focus();
  if (state.paused) return;
  tapped = PROGRAMS[state.program].own_key;
  key(...tapped, true);
});
for (const end of ['pointerup', 'pointercancel', 'pointerleave']) {
  canvas.addEventListener(end, () => {
    if (tapped) key(...tapped, false);
    tapped = null;
  });
}

// ---- pause, step and speed

const SPEEDS = [...speed_choice.options].map((option) => option.value);
// '1/4' as [1, 4], '2' as [2, 1].
function fraction(speed) {
  const [num, den = 1] = speed.split('/').map(Number);
  return [num, den];
}

function show_pacing() {
  pause_button.disabled = !state.running;
  pause_button.textContent = state.paused ? 'Play' : 'Pause';
  pause_button.setAttribute('aria-pressed', String(state.paused));
  step_button.disabled = !(state.running && state.paused);
  speed_choice.value = state.speed;
  show_status();
}

function set_paused(paused) {
  if (!state.running || paused === state.paused) return;
  // The keys held are let go first: no key reaches a paused machine, not even a release.
  if (paused) release_keys();
  state.paused = paused;
  current?.instance._web_pause(paused ? 1 : 0);
  show_pacing();
}

function step() {
  if (state.running && state.paused) current?.instance._web_step();
}

function set_speed(speed) {
  state.speed = speed;
  if (state.running) current?.instance._web_speed(...fraction(speed));
  show_pacing();
}

// Halves (-1) or doubles (+1) the speed, within the chooser's range.
function change_speed(steps) {
  const at = SPEEDS.indexOf(state.speed) + steps;
  set_speed(SPEEDS[Math.max(0, Math.min(SPEEDS.length - 1, at))]);
}

pause_button.addEventListener('click', () => set_paused(!state.paused));
step_button.addEventListener('click', step);
speed_choice.addEventListener('change', () => set_speed(speed_choice.value));

// ---- the user's picture

async function take_picture(file) {
  if (!file) return;
  let picture;
  try {
    picture = await picture_file(file);
  } catch (error) {
    say(`${error.message}. The effect goes on with the picture it had.`);
    return;
  }
  say('');
  state.picture = picture;
  restart();
}
$('picture').addEventListener('change', (event) => {
  take_picture(event.target.files[0]);
  event.target.value = '';
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  take_picture(event.dataTransfer.files[0]);
});

// ---- captures

let screenshots = 0;
$('screenshot').addEventListener('click', () => {
  // The canvas holds the frame at the machine's own resolution; only its display is scaled.
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `${state.program}-${String(++screenshots).padStart(3, '0')}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }, 'image/png');
});

// The screen as a WebM video (VP9, or VP8 where that is what the browser offers), recorded from
// the canvas from one press of the record button to the next, then saved as PROGRAM-001.webm,
// PROGRAM-002.webm, ... (numbered in the page's session) and linked from the status line.
let recorder = null;
let recordings = 0;
function video_type() {
  if (typeof MediaRecorder === 'undefined' || !canvas.captureStream) return null;
  return ['video/webm;codecs=vp9', 'video/webm;codecs=vp8'].find((type) =>
    MediaRecorder.isTypeSupported(type)) ?? null;
}
function show_recording() {
  record_button.textContent = state.recording ? 'Stop recording' : 'Record';
  record_button.setAttribute('aria-pressed', String(state.recording !== null));
  show_status();
}
function save_video(blob, name) {
  if (saved_url) URL.revokeObjectURL(saved_url);
  saved_url = URL.createObjectURL(blob);
  state.saved = name;
  show_recording();
  const link = document.createElement('a');
  link.href = saved_url;
  link.download = name;
  link.click();
}
record_button.addEventListener('click', () => {
  if (recorder) {
    recorder.stop();
    return;
  }
  const type = video_type();
  if (!type) {
    say('This browser cannot record the screen as a WebM video.');
    return;
  }
  const name = `${state.program}-${String(++recordings).padStart(3, '0')}.webm`;
  const stream = canvas.captureStream();
  const chunks = [];
  const video = new MediaRecorder(stream, { mimeType: type });
  video.addEventListener('dataavailable', (event) => {
    if (event.data.size) chunks.push(event.data);
  });
  video.addEventListener('error', (event) =>
    say(`${name}: ${event.error?.message ?? 'the recording failed'}`));
  video.addEventListener('stop', () => {
    for (const track of stream.getTracks()) track.stop();
    recorder = null;
    state.recording = null;
    save_video(new Blob(chunks, { type: video.mimeType || 'video/webm' }), name);
  });
  video.start();
  recorder = video;
  state.recording = name;
  show_recording();
});

fit_canvas();
show_pacing();
canvas.focus();
restart();
