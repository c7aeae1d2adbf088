// Loading the programs' modules and the site's files, and saying what went wrong in words the
// user can act on. What is said while loading goes to the page's `show` (set_loading_view).

export class LoadError extends Error {}

let show = () => {};
// The page's way of saying how the loading goes: show(text), show(null) when it is done.
export function set_loading_view(view) {
  show = view;
}

export const kib = (bytes) => `${Math.round(bytes / 1024).toLocaleString('en-US')} KB`;

const AGAIN = 'Check the connection and reload the page.';
export function unreachable(file) {
  return new LoadError(navigator.onLine === false
    ? `${file} could not be loaded: the browser is offline. ${AGAIN}`
    : `${file} could not be loaded: the server did not answer. ${AGAIN}`);
}

function load_script(file) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = file;
    script.onload = resolve;
    script.onerror = () => reject(unreachable(file));
    document.head.append(script);
  });
}

// The bytes of `file`, saying how many have come meanwhile.
export async function load_bytes(file, progress) {
  let response;
  try {
    response = await fetch(file);
  } catch {
    throw unreachable(file);
  }
  if (!response.ok) {
    throw new LoadError(`${file} could not be loaded: the server answered ` +
                        `"${response.status} ${response.statusText}". Reload the page; if that ` +
                        'does not help, the site is missing the file.');
  }
  // Compressed on the way, the length the server gives is not that of the bytes read.
  const total = response.headers.get('content-encoding')
    ? 0 : Number(response.headers.get('content-length')) || 0;
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const chunks = [];
  let received = 0;
  for (;;) {
    let part;
    try {
      part = await reader.read();
    } catch {
      throw unreachable(file);
    }
    if (part.done) break;
    chunks.push(part.value);
    received += part.value.length;
    progress(received, total);
  }
  const bytes = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

export function damaged(file) {
  return new LoadError(`${file} is damaged: the browser cannot read it as a WebAssembly module. ` +
                       'Reload the page; if that does not help, the site needs to be built and ' +
                       'copied to the server again.');
}

const compiled = {};
async function load_module(program, factory) {
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.compile !== 'function') {
    throw new LoadError('This browser cannot run WebAssembly, which the virtual PC is made of. ' +
                        'Open the page in a current Firefox, Chrome, Edge or Safari, or turn ' +
                        'WebAssembly back on if it was turned off.');
  }
  const script = load_script(`${program}.js`);
  const bytes = load_bytes(`${program}.wasm`, (received, total) => {
    show(total ? `Loading ${program}: ${kib(received)} of ${kib(total)}…`
                : `Loading ${program}: ${kib(received)}…`);
  });
  await script;
  if (typeof window[factory] !== 'function') {
    throw new LoadError(`${program}.js is damaged: it does not start the program. Reload the ` +
                        'page; if that does not help, the site needs to be built and copied ' +
                        'to the server again.');
  }
  const code = await bytes;
  show(`Starting ${program}…`);
  try {
    return await WebAssembly.compile(code);
  } catch {
    throw damaged(`${program}.wasm`);
  }
}

// The compiled module of `program`, whose script defines `factory`; loaded once.
export function module_of(program, factory) {
  compiled[program] ??= load_module(program, factory).catch((error) => {
    delete compiled[program];  // tried again at the next start
    throw error;
  });
  return compiled[program];
}

// The demo picture, the program's own (trel.raw); loaded once.
let demo_picture = null;
export async function demo() {
  demo_picture ??= load_bytes('trel.raw', () => {}).catch((error) => {
    demo_picture = null;
    throw error;
  });
  return demo_picture;
}

// Whether `program`'s module has been asked for already (and so needs no word of loading).
export function is_loaded(program) {
  return Object.hasOwn(compiled, program);
}

// What a failed instantiation of `program` means to the user.
export function start_error(error, program) {
  return error instanceof RangeError
    ? new LoadError('The virtual PC could not start: the browser would not give it the 64 MiB ' +
                    'of memory it needs. Close other tabs or programs and press Restart.')
    : damaged(`${program}.wasm`);
}
