// The user's picture, prepared by the worker (picture.js), which is made when the first one is
// chosen, so that the page loads nothing of it until then.

import { unreachable } from './loading.js';

// { choose_button, input, busy, busy_text, state, say, restart }: the page's picture button and
// file input, the note shown while the worker prepares one, and the page's state, messages and
// restart.
let page = null;

let worker = null;
let jobs = 0;
const asked = new Map();  // job -> { resolve, reject }
// The raw image file the programs open, made of `file` (an image the browser can read) by the
// worker; rejected with what went wrong.
function prepare(file) {
  if (!worker) {
    worker = new Worker('picture.js', { type: 'module' });
    worker.addEventListener('message', ({ data }) => {
      const job = asked.get(data.job);
      asked.delete(data.job);
      if (data.error) job?.reject(new Error(data.error));
      else job?.resolve(new Uint8Array(data.picture));
    });
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      worker = null;
      for (const job of asked.values()) job.reject(unreachable('picture.js'));
      asked.clear();
    });
  }
  const job = ++jobs;
  return new Promise((resolve, reject) => {
    asked.set(job, { resolve, reject });
    worker.postMessage({ job, file });
  });
}

function show_busy() {
  const { busy, busy_text, state } = page;
  busy.hidden = state.preparing === null;
  busy_text.textContent = state.preparing === null ? '' : `Preparing ${state.preparing}…`;
}

let latest_picture = 0;
// The picture made of `file` is the one the runs open from now on, starting with a new run.
async function take_picture(file) {
  const { state, say, restart } = page;
  if (!file) return;
  const mine = ++latest_picture;
  state.preparing = file.name || 'the picture';
  show_busy();
  let picture;
  try {
    picture = await prepare(file);
  } catch (error) {
    if (mine !== latest_picture) return;
    state.preparing = null;
    show_busy();
    say(`${error.message}. The effect goes on with the picture it had.`);
    return;
  }
  if (mine !== latest_picture) return;  // another picture was chosen meanwhile
  state.preparing = null;
  show_busy();
  state.picture = picture;
  restart();
}

// The picture button and drops on the page set going, for the page's `parts` (as above).
export function set_up_pictures(parts) {
  page = parts;
  const { choose_button, input } = page;
  choose_button.addEventListener('click', () => input.click());
  input.addEventListener('change', (event) => {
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
}
