// The site's server (web/serve.py, what ./run web runs) on a directory of its own making: each
// file sent as it is, or its Brotli or gzip copy where Accept-Encoding allows it (decoded here to
// the file's bytes); nothing outside the directory, by .., an encoded .. or a link; no directory
// listing; a query ignored.
//
//   node server_test.mjs
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, brotliDecompressSync, gunzipSync, gzipSync } from 'node:zlib';

const HERE = dirname(fileURLToPath(import.meta.url));
const WAIT_MS = 20_000;

function fail(text) {
  throw new Error(text);
}

// The raw request (the path as written, not normalised by a client) and its answer.
function get(port, path, headers = {}, method = 'GET') {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path, method, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                         body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.setTimeout(WAIT_MS, () => request.destroy(new Error(`${path}: no answer`)));
    request.end();
  });
}

const work = mkdtempSync(join(tmpdir(), 'web-server-test-'));
const site = join(work, 'site');
let server = null;
const limit = setTimeout(() => {
  console.error('server_test: not done in time');
  server?.kill('SIGKILL');
  process.exit(1);
}, 60_000);
try {
  mkdirSync(join(site, 'sub'), { recursive: true });
  const page = Buffer.from('<!doctype html><title>t</title>'.repeat(50));
  const module = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 31) & 0xff));
  writeFileSync(join(site, 'index.html'), page);
  writeFileSync(join(site, 'index.html.gz'), gzipSync(page));
  writeFileSync(join(site, 'index.html.br'), brotliCompressSync(page));
  writeFileSync(join(site, 'm.wasm'), module);
  writeFileSync(join(site, 'm.wasm.gz'), gzipSync(module));
  writeFileSync(join(site, 'plain.js'), 'let a = 1;');
  writeFileSync(join(work, 'secret.txt'), 'not for the web');
  symlinkSync(join(work, 'secret.txt'), join(site, 'link.txt'));

  server = spawn('python3', ['-u', join(HERE, '../../web/serve.py'), site, '0'],
                 { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let said = '';
    server.stdout.on('data', (data) => {
      said += data;
      const found = /port (\d+)/.exec(said);
      if (found) resolve(Number(found[1]));
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}): ${said}`)));
  });

  const checks = [
    ['/index.html', { 'accept-encoding': 'gzip, deflate, br' }, 'br', page, 'text/html'],
    ['/', { 'accept-encoding': 'gzip' }, 'gzip', page, 'text/html'],
    ['/?program=roto13', {}, undefined, page, 'text/html'],
    ['/index.html', { 'accept-encoding': 'br;q=0, gzip;q=0.5' }, 'gzip', page, 'text/html'],
    ['/index.html', { 'accept-encoding': 'identity' }, undefined, page, 'text/html'],
    ['/m.wasm', { 'accept-encoding': 'br, gzip' }, 'gzip', module, 'application/wasm'],
    ['/plain.js', { 'accept-encoding': 'br, gzip' }, undefined, Buffer.from('let a = 1;'), 'text/javascript'],
  ];
  for (const [path, headers, encoding, bytes, type] of checks) {
    const answer = await get(port, path, headers);
    const what = `${path} (${headers['accept-encoding'] ?? 'no Accept-Encoding'})`;
    if (answer.status !== 200) fail(`${what}: ${answer.status}`);
    if (answer.headers['content-encoding'] !== encoding) {
      fail(`${what}: Content-Encoding ${answer.headers['content-encoding']}, not ${encoding}`);
    }
    if (!answer.headers['content-type']?.startsWith(type)) fail(`${what}: ${answer.headers['content-type']}`);
    const decoded = encoding === 'br' ? brotliDecompressSync(answer.body)
      : encoding === 'gzip' ? gunzipSync(answer.body) : answer.body;
    if (!decoded.equals(bytes)) fail(`${what}: not the file's bytes`);
    if (Number(answer.headers['content-length']) !== answer.body.length) fail(`${what}: Content-Length`);
  }
  const head = await get(port, '/m.wasm', {}, 'HEAD');
  if (head.status !== 200 || head.body.length || Number(head.headers['content-length']) !== module.length) {
    fail(`HEAD /m.wasm: ${head.status}, ${head.body.length} bytes`);
  }
  for (const path of ['/../secret.txt', '/%2e%2e/secret.txt', '/sub/../../secret.txt', '/link.txt',
                      '/sub/', '/sub', '/missing.js', '/%00', '//etc/passwd', '/%ff']) {
    const answer = await get(port, path);
    if (answer.status !== 404 || answer.body.includes('not for the web')) fail(`${path}: ${answer.status}`);
  }
  console.log('server_test: done');
} catch (error) {
  console.error(`server_test: ${error.stack || error}`);
  process.exitCode = 1;
} finally {
  clearTimeout(limit);
  server?.kill();
  rmSync(work, { recursive: true, force: true });
}
