// The page: runs rotox or roto13 on the virtual PC (a WebAssembly module per program, see
// front_end.cpp) and shows its frames on the canvas, takes the keys while the canvas has the
// keyboard and the user's picture from the picture button or a drop.
//
// The module hands each finished frame over a little before it is due, with the time it is due
// on the page's clock; the canvas is drawn on the display's own refresh (requestAnimationFrame),
// with the latest frame due by then. A frame rate just under the display's (rotox's 59.71 Hz on
// 60 Hz) so shows one frame twice at each beat of the two rates and skips none; a faster one
// (roto13's 70.09 Hz) skips only the frames the display has no refresh for.
//
// Pause, step and speed are the page's, as the desktop window's are: the module's front-end holds
// the run back, and the machine never learns of it. With the canvas's keyboard: Pause pauses and
// goes on, → or . steps one display refresh while paused, Ctrl+F9 halves the speed and Ctrl+F10
// doubles it (1/16 to 4 times real time). Those keys never reach the machine, and while paused no
// key does; nor does Tab, which always moves the focus on. The screen can be recorded as a WebM
// video, saved when the recording stops.
//
// The program, the processor and the speed are kept in the page's address (?program=roto13&
// cpu=386sx-16&speed=1/2), so that a link starts the same run; values the page does not know are
// ignored.
//
// Each run is a fresh instance of the program's module (the program's state starts as a DOS
// program's does); the module is compiled once. The instance runs on this thread and hands the
// event loop back at every frame while it waits for the browser's clock, so nothing runs when
// the page is gone. Pictures are prepared by a worker (picture.js), made when the first one is
// chosen, while the effect goes on.

import { saved_url, set_up_captures } from './captures.js';
import { fit_screen } from './fit.js';
import { release_keys, set_up_keyboard } from './keyboard.js';
import { LoadError, demo, is_loaded, module_of, set_loading_view, start_error } from './loading.js';
import { set_up_pictures } from './prepare.js';

const PROGRAMS = {
  rotox: { factory: 'create_rotox', own_key: [0x01, false] },  // Escape
  roto13: { factory: 'create_roto13', own_key: [0x39, false] },  // space
};
const DEFAULT_PROGRAM = 'rotox';
// The frames handed over and not yet shown that are kept; older ones are never shown.
const MOST_WAITING = 8;

const $ = (id) => document.getElementById(id);
const stage = $('stage');
const canvas = $('screen');
const context = canvas.getContext('2d');
const strip_canvas = $('strip');
const strip_context = strip_canvas.getContext('2d');
const program_choice = $('program');
const cpu_choice = $('cpu');
const message = $('message');
const status_line = $('status');
const hint = $('hint');
const ended_line = $('ended');
const loading = $('loading');
const loading_text = $('loading-text');
const text_box = $('text-box');
const text_screen = $('text-screen');
const pause_button = $('pause');
const step_button = $('step');
const speed_choice = $('speed');
const record_button = $('record');
const fullscreen_button = $('fullscreen');
const timeline_button = $('timeline');
const SPEEDS = [...speed_choice.options].map((option) => option.value);

// What the page shows and holds, for the user's console and the browser tests.
const state = {
  program: program_choice.value,
  cpu: '',
  picture: null,          // the raw image file the program opens (Uint8Array, 66,336 bytes)
  shown: null,            // the frame on the canvas: { number, start_ps, done_ps, width, height }
  made: null,             // the last frame handed over by the module: { number, done_ps }
  frames_shown: 0,        // in this run
  runs: 0,                // runs started since the page loaded
  first_frame_ms: null,   // performance.now() when the page's first frame was shown
  ended: null,            // { status, screen, messages } once the run has ended
  running: false,
  loading: null,          // the program whose module is being loaded
  paused: false,          // the run is paused (the page's, never the program's)
  held: false,            // the paused run stands at a frame waiting for its turn
  speed: speed_choice.value,  // emulated against real time, as the chooser names it: '1/4'
  recording: null,        // the name of the video being recorded
  saved: null,            // the name of the last video saved
  preparing: null,        // the name of the picture the worker is preparing
  fullscreen: false,
  keyboard_locked: false, // Escape reaches the program in full screen too
  fullscreen_note: '',
  timeline: false,        // the timeline's strip is shown beside the screen
  // The display's refreshes while a run plays, those that showed the frame before again and the
  // frames handed over that were never shown.
  pacing: { refreshes: 0, repeats: 0, skips: 0 },
};
window.rotozoom = state;

// ---- the page's address

const wanted = new URLSearchParams(location.search);
const linked = location.search.length > 1;
if (Object.hasOwn(PROGRAMS, wanted.get('program') ?? '')) program_choice.value = wanted.get('program');
if (SPEEDS.includes(wanted.get('speed'))) state.speed = speed_choice.value = wanted.get('speed');

// The run's settings written into the address, without a reload (nothing where the defaults do).
function remember() {
  const params = new URLSearchParams();
  if (program_choice.value !== DEFAULT_PROGRAM) params.set('program', program_choice.value);
  if (cpu_choice.value && cpu_choice.selectedIndex !== 0) params.set('cpu', cpu_choice.value);
  if (state.speed !== '1') params.set('speed', state.speed);
  const query = params.toString().replaceAll('%2F', '/');
  history.replaceState(history.state, '', `${location.pathname}${query ? `?${query}` : ''}`);
}

// ---- the picture on the canvas

let strip_size = null;  // { width, height, display_lines } of the strip shown
function fit_canvas() {
  fit_screen({ stage, canvas, strip_canvas }, state.timeline ? strip_size : null, state.fullscreen);
}
new ResizeObserver(fit_canvas).observe(stage);
window.addEventListener('resize', fit_canvas);

// The frames handed over, oldest first: { image, number, start_ps, done_ps, due_ms, strip }.
let waiting = [];
const spare = [];
function recycle(frame) {
  if (spare.length < 4) spare.push(frame.image);
}

function take_frame(rgba, width, height, number, start_ps, done_ps, due_ms, strip) {
  let image = spare.pop();
  if (!image || image.width !== width || image.height !== height) image = new ImageData(width, height);
  image.data.set(rgba);
  waiting.push({ image, number, start_ps, done_ps, due_ms, strip });
  while (waiting.length > MOST_WAITING) {
    recycle(waiting.shift());
    state.pacing.skips += 1;
  }
  state.made = { number, done_ps };
  canvas.dispatchEvent(new CustomEvent('made', { detail: state.made }));
}

function show_frame(frame) {
  const { image, number, start_ps, done_ps } = frame;
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  context.putImageData(image, 0, 0);
  if (frame.strip) show_strip(frame.strip);
  state.shown = { number, start_ps, done_ps, width: image.width, height: image.height };
  state.frames_shown += 1;
  if (state.first_frame_ms === null) {
    state.first_frame_ms = performance.now();
    first_frame_shown();
  }
  recycle(frame);
  canvas.dispatchEvent(new CustomEvent('frame', { detail: state.shown }));
}

function show_strip(strip) {
  if (strip_canvas.width !== strip.image.width || strip_canvas.height !== strip.image.height) {
    strip_canvas.width = strip.image.width;
    strip_canvas.height = strip.image.height;
  }
  strip_context.putImageData(strip.image, 0, 0);
  const size = { width: strip.image.width, height: strip.image.height,
                 display_lines: strip.display_lines };
  if (!strip_size || size.width !== strip_size.width || size.height !== strip_size.height ||
      size.display_lines !== strip_size.display_lines) {
    strip_size = size;
    fit_canvas();
  }
}

// At each of the display's refreshes: the latest frame due by then. Paused, the frame the machine
// stands at at once, so that the canvas holds what a step goes on from.
let hold_asked = false;
function refresh(now) {
  requestAnimationFrame(refresh);
  let next = null;
  while (waiting.length && (state.paused || waiting[0].due_ms <= now)) {
    if (next) {
      recycle(next);
      if (!state.paused) state.pacing.skips += 1;
    }
    next = waiting.shift();
  }
  if (state.running && !state.paused && state.shown) {
    state.pacing.refreshes += 1;
    if (!next) state.pacing.repeats += 1;
  }
  if (next) show_frame(next);
  if (hold_asked && !waiting.length) state.held = true;
}
requestAnimationFrame(refresh);

// ---- loading, and saying what went wrong

function say(text) {
  message.textContent = text;
}

function show_loading(text) {
  loading.hidden = text === null;
  if (text !== null) loading_text.textContent = text;
}
set_loading_view(show_loading);

// ---- the runs

let current = null;  // { instance, finished }

async function stop() {
  if (!current) return;
  const run = current;
  current = null;
  state.running = false;
  run.instance._web_stop();
  await run.finished;
}

// The status line: the run, its pacing, the recording and the page's own news.
let run_text = '';
let news = '';
function show_status() {
  const parts = [run_text];
  if (state.running && state.paused) parts.push('paused');
  if (state.running && state.speed !== '1') {
    parts.push(state.speed.includes('/') ? `${state.speed} speed` : `${state.speed}x speed`);
  }
  if (state.recording) parts.push(`recording ${state.recording}`);
  if (news) parts.push(news);
  status_line.replaceChildren(parts.filter(Boolean).join(', '));
  if (!state.recording && state.saved) {
    const link = document.createElement('a');
    link.href = saved_url();
    link.download = state.saved;
    link.textContent = state.saved;
    status_line.append(status_line.textContent ? ', ' : '', link, ' saved');
  }
}

// What the program left, once it has ended: its counters and text screen, and how to go on.
function show_end(program, status, screen) {
  const rows = screen.split('\n');
  const blank = !screen.trim();
  text_screen.textContent = screen;
  text_box.hidden = blank;
  const counters = program === 'rotox' && rows[0] ? [rows[0].slice(0, 40).trim(),
                                                     rows[0].slice(40).trim()] : null;
  $('counters').hidden = !counters;
  if (counters) [$('frames-drawn').textContent, $('retrace-ticks').textContent] = counters;
  ended_line.textContent = `${program} has ended${status ? ` (status ${status})` : ''}. ` +
                           'Restart runs it again.';
  ended_line.hidden = false;
}

function clear_end() {
  ended_line.hidden = true;
  text_box.hidden = true;
  $('counters').hidden = true;
}

function fill_processors(instance) {
  if (cpu_choice.options.length > 1 || cpu_choice.value) return;
  cpu_choice.replaceChildren();
  for (const name of instance.ccall('web_cpu_presets', 'string', [], []).split(',')) {
    cpu_choice.add(new Option(name, name));
  }
  const cpu = wanted.get('cpu');
  if (cpu && [...cpu_choice.options].some((option) => option.value === cpu)) cpu_choice.value = cpu;
  cpu_choice.disabled = false;
}

// The screen the program left, at once, and what it left besides.
function end_run(program, status, screen, messages) {
  const last = waiting.pop();
  waiting.forEach(recycle);
  waiting = [];
  if (last) show_frame(last);
  state.running = false;
  state.held = false;
  hold_asked = false;
  state.ended = { status, screen, messages };
  show_end(program, status, screen);
  run_text = `${program} ended with status ${status}`;
  show_pacing();
  if (messages.trim()) say(messages.trim());
}

// A fresh instance of `program`'s compiled `module` for `run`, whose callbacks count only while
// `run` is the current one.
async function instantiate(run, program, module) {
  try {
    return await window[PROGRAMS[program].factory]({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
        return {};
      },
      onFrame: (rgba, width, height, number, start_ps, done_ps, due_ms, strip, strip_width,
                strip_height, display_lines) => {
        if (current !== run) return;
        let shown_strip = null;
        if (strip && state.timeline) {
          const image = new ImageData(strip_width, strip_height);
          image.data.set(strip);
          shown_strip = { image, display_lines };
        }
        take_frame(rgba, width, height, number, start_ps, done_ps, due_ms, shown_strip);
      },
      onHold: (held) => {
        if (current !== run) return;
        hold_asked = held !== 0;
        if (!hold_asked) state.held = false;
      },
      onEnd: (status, screen, messages) => {
        if (current === run) end_run(program, status, screen, messages);
      },
      print: () => {},
      printErr: () => {},
    });
  } catch (error) {
    throw start_error(error, program);
  }
}

async function start() {
  await stop();
  say('');
  clear_end();
  const program = program_choice.value;
  state.loading = program;
  if (!is_loaded(program)) show_loading(`Loading ${program}…`);
  let module;
  try {
    module = await module_of(program, PROGRAMS[program].factory);
    state.picture ??= await demo();
  } finally {
    state.loading = null;
  }
  const run = {};
  run.instance = await instantiate(run, program, module);
  fill_processors(run.instance);
  const bytes = run.instance._malloc(state.picture.length);
  run.instance.HEAPU8.set(state.picture, bytes);
  const written = run.instance._web_set_picture(bytes, state.picture.length);
  run.instance._free(bytes);
  if (written !== 0) throw new LoadError(`The picture could not be given to ${program} (error ${written}).`);
  show_loading(null);
  state.program = program;
  state.cpu = cpu_choice.value;
  state.shown = null;
  state.made = null;
  state.frames_shown = 0;
  state.ended = null;
  state.running = true;
  state.runs += 1;
  waiting = [];
  hold_asked = false;
  // A new run plays, at the speed chosen; the first paused where the user asks for less motion.
  state.paused = false;
  state.held = false;
  run.instance._web_speed(...fraction(state.speed));
  run.instance._web_timeline(state.timeline ? 1 : 0);
  if (start_paused) {
    start_paused = false;
    state.paused = true;
    run.instance._web_pause(1);
    run.instance._web_step();  // the first frame is shown
    news = 'paused because your system asks for less motion: Play starts it';
  }
  run_text = `${program} on a ${state.cpu}`;
  show_pacing();
  if (linked || remembering) remember();
  current = run;
  run.finished = run.instance.ccall('web_run', 'number', ['string'], [state.cpu], { async: true });
}

// One start at a time, in the order asked: each ends the run before it.
let starting = Promise.resolve();
function restart() {
  starting = starting.then(start).catch((error) => {
    show_loading(null);
    if (error instanceof LoadError) {
      say(error.message);
    } else {
      say(`${program_choice.value} could not start: ${error.message}. Press Restart to try again.`);
    }
  });
}

let remembering = false;  // a control has been changed: the address follows the controls
function changed() {
  remembering = true;
  restart();
}
program_choice.addEventListener('change', changed);
cpu_choice.addEventListener('change', changed);
$('restart').addEventListener('click', restart);
window.addEventListener('pagehide', () => current?.instance._web_stop());

// ---- keys and taps

function key(make, extended, pressed) {
  if (state.paused) return;
  current?.instance._web_key(make, extended ? 1 : 0, pressed ? 1 : 0);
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
set_up_keyboard({
  canvas, hint, key, action: page_action,
  paused: () => state.paused,
  own_key: () => PROGRAMS[state.program].own_key,
});

// ---- pause, step and speed

// Where the user asks for less motion, the page starts paused, its Play button showing.
let start_paused = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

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
  if (!paused) news = '';
  current?.instance._web_pause(paused ? 1 : 0);
  show_pacing();
}

function step() {
  if (state.running && state.paused) current?.instance._web_step();
}

function set_speed(speed) {
  state.speed = speed;
  if (state.running) current?.instance._web_speed(...fraction(speed));
  remembering = true;
  remember();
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

// ---- the user's picture, prepared by the worker

set_up_pictures({ choose_button: $('choose-picture'), input: $('picture'), busy: $('busy'),
                  busy_text: $('busy-text'), state, say, restart });

// ---- full screen and the timeline

// What full screen means for the keyboard, said on the screen itself for a few seconds and on the
// status line while it lasts.
let note_timer = null;
function fullscreen_note(text) {
  state.fullscreen_note = text;
  news = text;
  show_status();
  const note = $('fullscreen-note');
  note.textContent = text ? `Full screen: ${text.replace(/^full screen: /, '')}.` : '';
  note.hidden = !text;
  clearTimeout(note_timer);
  if (text) note_timer = setTimeout(() => (note.hidden = true), 6000);
}

fullscreen_button.disabled = !document.fullscreenEnabled;
if (!document.fullscreenEnabled) fullscreen_button.title = 'This browser cannot show the screen alone';
fullscreen_button.addEventListener('click', async () => {
  try {
    await stage.requestFullscreen({ navigationUI: 'hide' });
  } catch {
    say('The browser would not show the screen full screen.');
    return;
  }
  canvas.focus();
  state.keyboard_locked = false;
  try {
    // Where the browser lets the page keep it, Escape still reaches the program.
    await navigator.keyboard?.lock?.(['Escape']);
    state.keyboard_locked = !!navigator.keyboard?.lock;
  } catch {
    state.keyboard_locked = false;
  }
  fullscreen_note(state.keyboard_locked
    ? 'full screen: Escape still goes to the program; hold Escape to leave full screen'
    : 'full screen: Escape leaves it, so a tap or a click on the screen ends the program');
});
document.addEventListener('fullscreenchange', () => {
  state.fullscreen = document.fullscreenElement === stage;
  if (!state.fullscreen) {
    navigator.keyboard?.unlock?.();
    state.keyboard_locked = false;
    if (news.startsWith('full screen')) fullscreen_note('');
  }
  fit_canvas();
});

timeline_button.addEventListener('click', () => {
  state.timeline = !state.timeline;
  timeline_button.setAttribute('aria-pressed', String(state.timeline));
  strip_canvas.hidden = !state.timeline;
  if (!state.timeline) strip_size = null;
  current?.instance._web_timeline(state.timeline ? 1 : 0);
  fit_canvas();
});

// ---- captures

set_up_captures({ canvas, screenshot_button: $('screenshot'), record_button, state, say,
                  show_status });

// ---- working offline

// The service worker (sw.js) keeps the site for visits without a network; it is asked for once
// the effect is on the screen, so that it takes nothing from the first frame.
function first_frame_shown() {
  if (!('serviceWorker' in navigator) || location.protocol === 'file:') return;
  const had_one = !!navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (!had_one) return;
    news = 'a new version of this page is ready: reload to use it';
    show_status();
  });
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

fit_canvas();
show_pacing();
restart();
