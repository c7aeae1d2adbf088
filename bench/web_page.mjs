// The web page's numbers: the site's size (each file as stored and as its gzip and Brotli
// copies); what the first visit transfers, compressed by the site's server, until the effect
// runs, before any picture is chosen; the time from navigation to the first frame over 5 cold
// loads (each in a fresh browser context: no cache, no service worker) in headless Chromium;
// the page's main thread over 20 s of rotox (Chromium's TaskDuration) and each process's CPU
// time; how often the display showed a frame again or never showed one, over 30 s of rotox and of
// roto13, against what the beat of the two rates allows; and the speed of headless rotox runs of
// 10 and 300 emulated seconds in WebAssembly (under node, with the page's Asyncify) against the
// native build, the longer one once the engine's optimising tier has taken over: the median and
// the range of the ratios of native and WebAssembly runs taken in turns (31 pairs of the short
// runs, 11 of the long), for the run alone and for the whole process (node's start and the
// module's compile too).
//
//   WEB_SITE=build-web/site WEB_NATIVE=build-web/native WEB_NODE=build-web/web/rotox_node.js \
//     node bench/web_page.mjs
//
// With WEB_BENCH=speed only the speed is measured (no site, no browser). WEB_NODE may name several
// builds' rotox_node.js, separated by commas: each is measured against the same native runs.
// WEB_SPEED_SPANS=10 (or 300) takes only the runs of that many emulated seconds.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { run_with_page } from '../tests/web/browser.mjs';

const SITE = process.env.WEB_SITE;
const NATIVE = process.env.WEB_NATIVE;
// One rotox_node.js, or several separated by commas (builds compared in the same rounds).
const WEB_NODES = process.env.WEB_NODE?.split(',').filter((script) => script) ?? [];
const LOADS = 5;
const CPU_SECONDS = 20;
const PACING_SECONDS = 30;
// WEB_BENCH=speed: only WebAssembly's speed against the native build.
const ONLY_SPEED = process.env.WEB_BENCH === 'speed';
// The emulated seconds of the speed runs, and the rounds of each.
const SPEED_ROUNDS = new Map([[10, 31], [300, 11]]);
const SPEED_SPANS = (process.env.WEB_SPEED_SPANS ?? '10,300').split(',').map(Number);
for (const span of SPEED_SPANS) {
  if (!SPEED_ROUNDS.has(span)) {
    console.error(`WEB_SPEED_SPANS: ${span} is not one of the spans measured (10, 300)`);
    process.exit(2);
  }
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

function site_size() {
  const total = { bytes: 0, gz: 0, br: 0 };
  for (const file of readdirSync(SITE).sort()) {
    if (/\.(gz|br)$/.test(file)) continue;
    const size = (name) => (existsSync(join(SITE, name)) ? statSync(join(SITE, name)).size : NaN);
    const [bytes, gz, br] = [size(file), size(`${file}.gz`), size(`${file}.br`)];
    total.bytes += bytes;
    total.gz += gz;
    total.br += br;
    console.log(`site: ${file}: ${kib(bytes)}, ${kib(gz)} gzip, ${kib(br)} Brotli`);
  }
  console.log(`site: all of it ${kib(total.bytes)}, ${kib(total.gz)} gzip, ${kib(total.br)} Brotli`);
}

// A headless rotox run of `seconds`: its host seconds from the --stats line (the run alone) and
// the whole process's, from its start to its exit (for WebAssembly also node's start and the
// module's compile).
function headless_run(command, args, seconds) {
  const started = performance.now();
  const run = spawnSync(command, [...args, '--headless', '--dir', join(NATIVE, 'demo'), '--key',
                                  `esc@${seconds}s`, '--stats'],
                        { encoding: 'utf8', timeout: 600_000 });
  const whole = (performance.now() - started) / 1000;
  const found = /in ([0-9.]+) s on the host/.exec(run.stderr);
  if (!found) throw new Error(`${command} ${args.join(' ')}: ${run.error ?? run.stderr}`);
  return { run: Number(found[1]), whole };
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const range = (values) => `${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}`;

// WebAssembly's speed as a share of native's over `seconds` of rotox: `rounds` rounds, each a
// native run and one of each WebAssembly build one after the other (which goes first moves on
// each round), each round's ratios from its own runs, so that the host's drift touches all alike.
function speed(seconds, rounds) {
  const runners = [() => headless_run(join(NATIVE, 'rotox'), [], seconds),
                   ...WEB_NODES.map((script) => () =>
                     headless_run(process.execPath, ['--no-experimental-fetch', script], seconds))];
  const runs = runners.map(() => []);
  for (let round = 0; round < rounds; ++round) {
    for (let i = 0; i < runners.length; ++i) {
      const which = (round + i) % runners.length;
      runs[which].push(runners[which]());
    }
  }
  const [native, ...builds] = runs;
  builds.forEach((wasm, build) => {
    const which = WEB_NODES.length > 1 ? ` (${WEB_NODES[build]})` : '';
    for (const part of ['run', 'whole']) {
      const ratios = native.map((run, i) => run[part] / wasm[i][part]);
      const seconds_of = (runs) => median(runs.map((run) => run[part])).toFixed(3);
      const what = part === 'run' ? 'the run' : 'the whole process';
      console.log(`speed: ${seconds} emulated s of rotox, ${what}${which}: ` +
                  `${median(ratios).toFixed(2)} of native's speed (range ${range(ratios)} ` +
                  `over ${rounds} rounds in turns; medians: native ${seconds_of(native)} s, ` +
                  `WebAssembly ${seconds_of(wasm)} s on the host)`);
    }
  });
}

if (!ONLY_SPEED) site_size();
if (NATIVE && WEB_NODES.length) {
  // The short runs take a few milliseconds each, which the host's hiccups touch the most.
  for (const span of SPEED_SPANS) speed(span, SPEED_ROUNDS.get(span));
}
if (ONLY_SPEED) process.exit(0);

// A cold visit in a fresh context: the bytes transferred (as compressed on the way) by the page's
// requests until a second after its first frame, the files asked for, and the first frame's time.
async function cold_visit(browser, url) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    const session = await page.createCDPSession();
    await session.send('Network.enable');
    await session.send('Network.setCacheDisabled', { cacheDisabled: true });
    const urls = new Map();
    let transferred = 0;
    session.on('Network.requestWillBeSent', (event) => urls.set(event.requestId, event.request.url));
    session.on('Network.loadingFinished', (event) => (transferred += event.encodedDataLength));
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.rotozoom.first_frame_ms !== null, { timeout: 20_000 });
    const first = await page.evaluate(() => window.rotozoom.first_frame_ms);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const files = [...urls.values()].map((address) => new URL(address).pathname.slice(1) || '/');
    return { first, transferred, files };
  } finally {
    await context.close();
  }
}

// Over `seconds` of `program`: the display's refreshes while it played, those that showed the
// frame before again and the frames never shown, with the display's rate (from its refreshes)
// and the program's (from the emulated times of its frames).
async function pacing(page, program, seconds) {
  if (program !== 'rotox') await page.select('#program', program);
  await page.waitForFunction((program) => window.rotozoom.program === program &&
    window.rotozoom.shown?.done_ps > 2e12, { timeout: 20_000 }, program);
  return page.evaluate((seconds) => new Promise((resolve) => {
    const state = window.rotozoom;
    const before = { ...state.pacing };
    const first = { ...state.shown, at: performance.now() };
    const stamps = [];
    const note = (now) => {
      stamps.push(now);
      if (now - stamps[0] < seconds * 1000) {
        requestAnimationFrame(note);
        return;
      }
      const display_hz = ((stamps.length - 1) * 1000) / (stamps[stamps.length - 1] - stamps[0]);
      const frame_hz = (state.shown.number - first.number) /
                       ((state.shown.done_ps - first.done_ps) / 1e12);
      resolve({ display_hz, frame_hz, refreshes: state.pacing.refreshes - before.refreshes,
                repeats: state.pacing.repeats - before.repeats, skips: state.pacing.skips - before.skips });
    };
    requestAnimationFrame(note);
  }), seconds);
}

await run_with_page('web_page', async (page, { url }) => {
  const visits = [];
  for (let i = 0; i < LOADS; ++i) visits.push(await cold_visit(page.browser(), url));
  const { transferred, files } = visits[0];
  console.log(`first load: ${kib(transferred)} transferred until the effect runs (${files.join(', ')})` +
              `${files.some((file) => /image-q|picture\.js/.test(file)) ? ', the quantiser among them' : ''}`);
  const first = visits.map((visit) => visit.first);
  console.log(`first frame: ${first.map((ms) => ms.toFixed(0)).join(', ')} ms after navigation, ` +
              `${LOADS} cold loads (median ${median(first).toFixed(0)} ms)`);

  await page.waitForFunction(() => window.rotozoom.shown?.done_ps > 1e12);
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

  for (const program of ['rotox', 'roto13']) {
    const seen = await pacing(page, program, PACING_SECONDS);
    // The beat: a slower program shows one frame twice per beat, a faster one skips one.
    const beat = Math.abs(seen.display_hz - seen.frame_hz);
    const allowed = PACING_SECONDS * beat;
    const slower = seen.frame_hz < seen.display_hz;
    console.log(`pacing: ${PACING_SECONDS} s of ${program} at ${seen.frame_hz.toFixed(2)} Hz on a ` +
                `${seen.display_hz.toFixed(2)} Hz display: ${seen.refreshes} refreshes, ` +
                `${seen.repeats} repeats, ${seen.skips} skips; the beat allows ` +
                `${slower ? `${allowed.toFixed(1)} repeats and no skip` : `${allowed.toFixed(1)} skips and no repeat`}` +
                ` (one every ${(1 / beat).toFixed(2)} s)`);
  }
});
