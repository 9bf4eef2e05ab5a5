// Start-up benchmark: the application beside a bare WebKitGTK window (bench/
// bare_window.cpp: the same web-view settings and a minimal page, none of the
// application's work), started alternately through WebKitWebDriver in one run.
// For each it prints the median first contentful paint (from navigation start
// and from process start), the time before navigation starts, and the resident
// memory of the program and its web-view processes when idle; then the ratios,
// and the round-trip time of a trivial command from the application's page.
// The application's first paint is its static frame; the paint of the
// rendered page that replaces it is printed beside it.
//
//   tests/e2e/with-display node bench/startup.mjs [runs]
// KORVINTA_APP names the application (default build/test/korvinta; use a
// release build for figures), KORVINTA_BARE_WINDOW the baseline (default
// bare_window beside the application, else in build/release/bench).
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { appBinary, comm, descendants, launchApp, repoRoot } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 7);
const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const bootMs = Number(fs.readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]) * 1000;

function bareBinary() {
  if (process.env.KORVINTA_BARE_WINDOW) return process.env.KORVINTA_BARE_WINDOW;
  const beside = path.join(path.dirname(appBinary), 'bench', 'bare_window');
  return fs.existsSync(beside) ? beside : path.join(repoRoot, 'build', 'release', 'bench', 'bare_window');
}

function startEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) * 1000) / ticks;
}

function rssKb(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return m ? Number(m[1]) : 0;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The program and every process below it (the web and network processes).
function memoryOf(pid) {
  return [pid, ...descendants(pid)].map((p) => ({ pid: p, name: comm(p), kb: rssKb(p) }));
}

const programs = {
  app: { binary: appBinary, fcp: [], start: [], navigation: [], rendered: [], memory: null },
  bare: {
    binary: bareBinary(),
    ready: () => document.readyState === 'complete' && !!document.querySelector('#root > *'),
    fcp: [],
    start: [],
    navigation: [],
    memory: null,
  },
};

let roundTrip = null;
for (let i = 0; i < runs; i++) {
  // Alternate which goes first, so that neither always meets a warmer cache.
  const order = i % 2 === 0 ? ['bare', 'app'] : ['app', 'bare'];
  for (const name of order) {
    const program = programs[name];
    const run = await launchApp({ binary: program.binary, ...(program.ready ? { ready: program.ready } : {}) });
    try {
      const pid = run.programPid();
      if (pid === null) throw new Error(`${program.binary} did not start under the driver`);
      await run.session.waitFor(() => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint'));
      const { origin, paint } = await run.session.run(() => ({
        origin: performance.timeOrigin,
        paint: performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint').startTime,
      }));
      if (name === 'app') {
        await run.session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);
        program.rendered.push(await run.session.run(() => performance.getEntriesByName('korvinta:first-paint')[0].startTime));
      }
      // WebDriver's clock and ours are the same machine's.
      const started = startEpochMs(pid);
      program.fcp.push(paint);
      program.navigation.push(origin - started);
      program.start.push(origin + paint - started);
      if (i === runs - 1) {
        await new Promise((r) => setTimeout(r, 2000));
        program.memory = memoryOf(pid);
        if (name === 'app') {
          roundTrip = await run.session.run(async () => {
            // The page's clock is coarsened to whole milliseconds: the mean over
            // the run is the precise figure, the median is at that resolution.
            const times = [];
            const start = performance.now();
            for (let n = 0; n < 1000; n++) {
              const t0 = performance.now();
              await window.__KORVINTA__.invoke('resume_job', {}).catch(() => null);
              times.push(performance.now() - t0);
            }
            const mean = (performance.now() - start) / 1000;
            times.sort((a, b) => a - b);
            return { mean, median: times[500], p95: times[950] };
          });
        }
      }
    } finally {
      await run.close();
    }
  }
}

const list = (values) => values.map((v) => v.toFixed(0)).join(', ');
const totalMiB = (memory) => memory.reduce((s, m) => s + m.kb, 0) / 1024;
for (const [name, program] of Object.entries(programs)) {
  console.log(`${name}: ${program.binary}`);
  console.log(`  first contentful paint after navigation start: median ${median(program.fcp).toFixed(0)} ms (${list(program.fcp)})`);
  console.log(`  process start to navigation start:           median ${median(program.navigation).toFixed(0)} ms (${list(program.navigation)})`);
  console.log(`  process start to first contentful paint:     median ${median(program.start).toFixed(0)} ms (${list(program.start)})`);
  if (program.rendered) {
    console.log(`  rendered page painted after navigation start: median ${median(program.rendered).toFixed(0)} ms (${list(program.rendered)})`);
  }
  console.log('  resident memory when idle:');
  for (const m of program.memory) console.log(`    ${m.name.padEnd(22)} ${(m.kb / 1024).toFixed(1)} MiB`);
  console.log(`    total                  ${totalMiB(program.memory).toFixed(1)} MiB`);
}
const ratio = (key) => median(programs.app[key]) / median(programs.bare[key]);
console.log(`over ${runs} runs each, application / bare window:`);
console.log(`  first contentful paint after navigation start  ${ratio('fcp').toFixed(2)}x`);
console.log(`  process start to first contentful paint        ${ratio('start').toFixed(2)}x`);
console.log(`  idle memory (program and web processes)        ${(totalMiB(programs.app.memory) / totalMiB(programs.bare.memory)).toFixed(2)}x`);
console.log(
  `command round trip (resume_job, 1000 calls): mean ${roundTrip.mean.toFixed(3)} ms, ` +
    `median ${Math.round(roundTrip.median)} ms and p95 ${Math.round(roundTrip.p95)} ms at the page clock's resolution`,
);
