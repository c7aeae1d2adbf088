// The web page's numbers: the site's size (each file as stored and gzipped), the time from
// navigation to the first frame in headless Chromium, the CPU the page takes over 30 s of rotox
// (Chromium's own accounting: the main thread's task time, and each process's CPU time), and the
// speed of headless rotox runs of 10 and 300 emulated seconds in WebAssembly (under node, with the
// page's Asyncify) against the native build; the longer one once the engine's optimising tier has
// taken over.
//
//   WEB_SITE=build-web/site WEB_NATIVE=build-web/native WEB_NODE=build-web/web/rotox_node.js \
//     node bench/web_page.mjs
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { run_with_page } from '../tests/web/browser.mjs';

const SITE = process.env.WEB_SITE;
const NATIVE = process.env.WEB_NATIVE;
const WEB_NODE = process.env.WEB_NODE;
const LOADS = 5;
const CPU_SECONDS = 30;

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

function site_size() {
  let total = 0;
  for (const file of readdirSync(SITE).sort()) {
    const bytes = readFileSync(join(SITE, file));
    const gzipped = gzipSync(bytes, { level: 9 }).length;
    total += gzipped;
    console.log(`site: ${file}: ${kib(bytes.length)}, ${kib(gzipped)} gzipped`);
  }
  console.log(`site: all of it ${kib(total)} gzipped`);
}

// Host seconds of a headless rotox run of `seconds`, from its --stats line.
function host_seconds(command, args, seconds) {
  const run = spawnSync(command, [...args, '--headless', '--dir', join(NATIVE, 'demo'), '--key',
                                  `esc@${seconds}s`, '--stats'],
                        { encoding: 'utf8', timeout: 600_000 });
  const found = /in ([0-9.]+) s on the host/.exec(run.stderr);
  if (!found) throw new Error(`${command} ${args.join(' ')}: ${run.error ?? run.stderr}`);
  return Number(found[1]);
}

function speed(seconds) {
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  const runs = (command, args) => median([0, 1, 2].map(() => host_seconds(command, args, seconds)));
  const native = runs(join(NATIVE, 'rotox'), []);
  const wasm = runs(process.execPath, ['--no-experimental-fetch', WEB_NODE]);
  console.log(`speed: ${seconds} emulated s of rotox: native ${native.toFixed(3)} s, WebAssembly ` +
              `${wasm.toFixed(3)} s on the host: ${(native / wasm).toFixed(2)} of native's speed`);
}

site_size();
if (NATIVE && WEB_NODE) {
  speed(10);
  speed(300);
}
await run_with_page('web_page', async (page) => {
  const first = [];
  for (let i = 0; i < LOADS; ++i) {
    if (i) await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.rotozoom.first_frame_ms !== null);
    first.push(await page.evaluate(() => window.rotozoom.first_frame_ms));
  }
  first.sort((a, b) => a - b);
  console.log(`first frame: ${first.map((ms) => ms.toFixed(0)).join(', ')} ms after navigation ` +
              `(median ${first[LOADS >> 1].toFixed(0)} ms)`);

  const session = await page.browser().target().createCDPSession();
  const cpu = async () => {
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    const { metrics } = await page._client().send('Performance.getMetrics');
    const task = metrics.find((metric) => metric.name === 'TaskDuration').value;
    return { processes: processInfo, task };
  };
  await page._client().send('Performance.enable');
  const before = await cpu();
  const frames_before = await page.evaluate(() => window.rotozoom.frames_shown);
  await new Promise((resolve) => setTimeout(resolve, CPU_SECONDS * 1000));
  const after = await cpu();
  const frames = (await page.evaluate(() => window.rotozoom.frames_shown)) - frames_before;
  const percent = (seconds) => `${((100 * seconds) / CPU_SECONDS).toFixed(1)} %`;
  console.log(`cpu: ${CPU_SECONDS} s of rotox, ${frames} frames shown ` +
              `(${(frames / CPU_SECONDS).toFixed(2)} per s); the page's main thread ` +
              `${percent(after.task - before.task)} of a core`);
  for (const process of after.processes) {
    const was = before.processes.find((p) => p.id === process.id);
    if (was) console.log(`cpu: ${process.type} process: ${percent(process.cpuTime - was.cpuTime)} of a core`);
  }
});
