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

// The server's response for `file`, refused unless it sends the file.
async function fetch_file(file) {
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
  return response;
}

// Reads the body of `response` (for `file`) chunk by chunk, handing each to `take` and saying how
// many bytes have come meanwhile.
async function read_body(response, file, progress, take) {
  // Compressed on the way, the length the server gives is not that of the bytes read.
  const total = response.headers.get('content-encoding')
    ? 0 : Number(response.headers.get('content-length')) || 0;
  const reader = response.body.getReader();
  let received = 0;
  for (;;) {
    let part;
    try {
      part = await reader.read();
    } catch {
      throw unreachable(file);
    }
    if (part.done) break;
    take(part.value);
    received += part.value.length;
    progress(received, total);
  }
}

// The bytes of `response` (for `file`), saying how many have come meanwhile.
async function bytes_of(response, file, progress) {
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const chunks = [];
  await read_body(response, file, progress, (chunk) => chunks.push(chunk));
  const bytes = new Uint8Array(chunks.reduce((length, chunk) => length + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

// The bytes of `file`, saying how many have come meanwhile.
export async function load_bytes(file, progress) {
  return bytes_of(await fetch_file(file), file, progress);
}

export function damaged(file) {
  return new LoadError(`${file} is damaged: the browser cannot read it as a WebAssembly module. ` +
                       'Reload the page; if that does not help, the site needs to be built and ' +
                       'copied to the server again.');
}

// The module in `file`, compiled while its bytes come (the browser may then also keep the
// compiled code beside its copy of the file for the next visit), saying meanwhile how many have
// come, counted on a copy of the response; `starting` once all have. From the bytes once all have
// come where the browser compiles no response or the server does not say the file is a module.
async function compile(file, progress, starting) {
  const response = await fetch_file(file);
  const type = response.headers.get('content-type') ?? '';
  if (typeof WebAssembly.compileStreaming !== 'function' || !response.body ||
      !/^application\/wasm\b/.test(type)) {
    const bytes = await bytes_of(response, file, progress);
    starting();
    try {
      return await WebAssembly.compile(bytes);
    } catch {
      throw damaged(file);
    }
  }
  const counted = read_body(response.clone(), file, progress, () => {}).then(starting);
  const compiling = WebAssembly.compileStreaming(response);
  const [read, module] = await Promise.allSettled([counted, compiling]);
  if (read.status === 'rejected') throw read.reason;
  if (module.status === 'rejected') throw damaged(file);
  return module.value;
}

// A module whose one function uses WebAssembly SIMD: a type section (one type, no parameters, a
// v128 result), a function section (one function of that type) and a code section whose body
// is i32.const 0, i8x16.splat, i8x16.popcnt, end.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
  0x03, 0x02, 0x01, 0x00,
  0x0a, 0x0a, 0x01, 0x08, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0xfd, 0x62, 0x0b,
]);

// The name of `program`'s module files (NAME.js, NAME.wasm): the build with WebAssembly SIMD
// where the browser takes it, the one without (PROGRAM-scalar) elsewhere.
export function module_name(program) {
  return WebAssembly.validate(SIMD_PROBE) ? program : `${program}-scalar`;
}

const compiled = {};
async function load_module(program, factory) {
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.compile !== 'function') {
    throw new LoadError('This browser cannot run WebAssembly, which the virtual PC is made of. ' +
                        'Open the page in a current Firefox, Chrome, Edge or Safari, or turn ' +
                        'WebAssembly back on if it was turned off.');
  }
  const name = module_name(program);
  const script = load_script(`${name}.js`);
  const module = compile(`${name}.wasm`, (received, total) => {
    show(total ? `Loading ${program}: ${kib(received)} of ${kib(total)}…`
                : `Loading ${program}: ${kib(received)}…`);
  }, () => show(`Starting ${program}…`));
  module.catch(() => {});  // a failure of the script is said first
  await script;
  if (typeof window[factory] !== 'function') {
    throw new LoadError(`${name}.js is damaged: it does not start the program. Reload the ` +
                        'page; if that does not help, the site needs to be built and copied ' +
                        'to the server again.');
  }
  return module;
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
    : damaged(`${module_name(program)}.wasm`);
}
