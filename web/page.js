// The page: runs rotox or roto13 on the virtual PC (a WebAssembly module per program, see
// front_end.cpp) and shows its frames on the canvas, takes the keys while the canvas has focus
// and the user's picture from the file button or a drop.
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
    onEnd: (status, screen, messages) => {
      if (current !== run) return;
      state.running = false;
      state.ended = { status, screen, messages };
      text_screen.textContent = screen;
      text_screen.hidden = false;
      status_line.textContent = `${program} ended with status ${status}`;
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
  text_screen.hidden = true;
  status_line.textContent = `${program} on a ${state.cpu}`;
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
  current?.instance._web_key(make, extended ? 1 : 0, pressed ? 1 : 0);
}
canvas.addEventListener('keydown', (event) => {
  const code = KEYS[event.code];
  if (!code) return;
  event.preventDefault();
  held.set(event.code, code);
  key(...code, true);  // a held key repeats, as the keyboard's typematic does
});
canvas.addEventListener('keyup', (event) => {
  const code = held.get(event.code);
  if (!code) return;
  event.preventDefault();
  held.delete(event.code);
  key(...code, false);
});
canvas.addEventListener('blur', () => {
  for (const code of held.values()) key(...code, false);
  held.clear();
});
// A tap or click is the program's own key, so that a phone can end it too.
let tapped = null;
canvas.addEventListener('pointerdown', (event) => {
  event.preventDefault();
  canvas.focus();
  tapped = PROGRAMS[state.program].own_key;
  key(...tapped, true);
});
for (const end of ['pointerup', 'pointercancel', 'pointerleave']) {
  canvas.addEventListener(end, () => {
    if (tapped) key(...tapped, false);
    tapped = null;
  });
}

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

fit_canvas();
canvas.focus();
restart();
