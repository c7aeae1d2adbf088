// The site in headless Chromium for the browser tests and the page's benchmark: a plain static
// file server (the site's own, web/serve.py, or Python's http.server, on 127.0.0.1, a free port)
// and the browser driven by puppeteer-core, both ended however the run ends.
//
// Environment: WEB_SITE (the site directory), WEB_NODE_MODULES (where puppeteer-core is; by
// default web/node_modules), CHROMIUM (the browser, /usr/bin/chromium by default).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const SITE = process.env.WEB_SITE;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const NODE_MODULES = process.env.WEB_NODE_MODULES || join(HERE, '../../web/node_modules');
const SITE_SERVER = join(HERE, '../../web/serve.py');
// Every wait is bounded; the whole run too (ctest has its own limit beyond it).
export const WAIT_MS = 20_000;
const RUN_MS = 120_000;
// The exit status ctest takes for a skip.
const SKIPPED = 77;

export function fail(text) {
  throw new Error(text);
}

// The site's own server (web/serve.py, as ./run web serves it, with the compressed copies), or,
// `plain`, Python's http.server, which knows nothing of the site.
async function start_server(dir, plain) {
  const args = plain ? ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0', '--directory', dir]
                     : ['-u', SITE_SERVER, dir, '0'];
  const server = spawn('python3', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  started.server = server;
  const port = await new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`the server said no port: ${said}`)), WAIT_MS);
    server.stdout.on('data', (data) => {
      said += data;
      const found = /port (\d+)/.exec(said);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}): ${said}`)));
  });
  server.stderr.resume();
  return `http://127.0.0.1:${port}/`;
}

// What the run started, ended by it or, when its time is up or it fails, by run_with_page.
const started = { server: null, browser: null };
function end_started() {
  started.server?.kill('SIGKILL');
  started.browser?.process()?.kill('SIGKILL');
}

// Loads the page and gives it to `body` with { url, allow }: any error the page reports (on its
// console, uncaught, a request that failed) fails the run, but for those matching a pattern
// given to allow(). Options: `plain` (Python's http.server), `path` (what is loaded, with its
// query), `before` (called with the page before it loads).
async function with_page(body, { plain = false, path = '', before = null } = {}) {
  const puppeteer = createRequire(join(NODE_MODULES, 'index.js'))('puppeteer-core');
  const url = await start_server(SITE, plain);
  try {
    started.browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu'],
      timeout: WAIT_MS,
    });
    const page = await started.browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const errors = [];
    const allowed = [];
    const note = (text) => {
      if (!allowed.some((pattern) => pattern.test(text))) errors.push(text);
    };
    page.on('console', (message) => {
      if (message.type() === 'error') note(`console: ${message.text()} (${message.location()?.url ?? ''})`);
    });
    page.on('pageerror', (error) => note(`page: ${error.message}`));
    page.on('requestfailed', (request) => note(`request: ${request.url()}`));
    if (before) await before(page);
    await page.goto(url + path, { waitUntil: 'load' });
    await body(page, { url, allow: (pattern) => allowed.push(pattern) });
    if (errors.length) fail(`the page reported errors:\n${errors.join('\n')}`);
  } finally {
    await started.browser?.close();
    started.server.kill();
  }
}

// Runs `body` on the page and ends the process: 0 when it passed, 1 when it failed or ran out
// of time, 77 where there is no Chromium. `what` names the run in what is printed.
export async function run_with_page(what, body, options = {}) {
  if (!existsSync(CHROMIUM)) {
    console.log(`${what}: ${CHROMIUM} is missing (Debian's chromium): skipped`);
    process.exit(SKIPPED);
  }
  if (!SITE) {
    console.error(`${what}: WEB_SITE must name the site`);
    process.exit(2);
  }
  const limit = setTimeout(() => {
    console.error(`${what}: not done in ${RUN_MS / 1000} s`);
    end_started();
    process.exit(1);
  }, RUN_MS);
  try {
    await with_page(body, options);
    clearTimeout(limit);
    console.log(`${what}: done`);
  } catch (error) {
    console.error(`${what}: ${error.stack || error}`);
    end_started();
    process.exit(1);
  }
}
