// The keys and taps on the screen: while the canvas has the keyboard, its keys go to the machine
// as scan codes, but for those the page keeps for itself; a tap or click is the program's own key.

import { KEYS } from './keys.js';

// { canvas, hint, key(make, extended, pressed), paused(), action(event), own_key() }: the page's
// canvas and hint line; how a key reaches the machine; whether the run is paused; what a key
// pressed means to the page itself (a function, or null where it is the program's); and the
// program's own key, [make, extended].
let page = null;
const held = new Map();  // code -> [make, extended]
const page_keys = new Set();  // the page's keys held down, whose repeats and release are its own
let tapped = null;  // the program's own key, held by a tap

// The keys held let go, as the machine sees it.
export function release_keys() {
  for (const code of held.values()) page.key(...code, false);
  held.clear();
  if (tapped) page.key(...tapped, false);
  tapped = null;
}

function set_up_keys(canvas, key) {
  canvas.addEventListener('keydown', (event) => {
    if (event.key === 'Tab') return;  // the browser moves the focus on
    const action = event.repeat ? null : page.action(event);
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
    if (page.paused()) return;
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
}

function set_up_focus(canvas, hint, key) {
  const HINT_AWAY = hint.textContent;
  const HINT_HERE = 'The screen has the keyboard: keys go to the program (Escape ends rotox, any ' +
                    'key roto13). Tab and Shift+Tab move on to the controls.';
  canvas.addEventListener('focus', () => {
    hint.textContent = HINT_HERE;
    hint.classList.add('has-keys');
  });
  canvas.addEventListener('blur', () => {
    hint.textContent = HINT_AWAY;
    hint.classList.remove('has-keys');
    for (const code of held.values()) key(...code, false);
    held.clear();
    page_keys.clear();
  });
}

// A tap or click is the program's own key, so that a phone can end it too.
function set_up_taps(canvas, key) {
  canvas.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    canvas.focus();
    if (page.paused()) return;
    tapped = page.own_key();
    key(...tapped, true);
  });
  for (const end of ['pointerup', 'pointercancel', 'pointerleave']) {
    canvas.addEventListener(end, () => {
      if (tapped) key(...tapped, false);
      tapped = null;
    });
  }
}

// The canvas's keys and taps set going, for the page's `parts` (as above).
export function set_up_keyboard(parts) {
  page = parts;
  set_up_keys(page.canvas, page.key);
  set_up_focus(page.canvas, page.hint, page.key);
  set_up_taps(page.canvas, page.key);
}
