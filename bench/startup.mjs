// Start-up benchmark: the application beside two bare WebKitGTK windows
// (bench/bare_window.cpp: the application's web-view settings and none of its
// work), started in turn through WebKitWebDriver in one run:
//   bare       shows a minimal page: the baseline of the first paint;
//   bare page  shows the application's own built page (read from its build's
//              page-dist folder, without the host's bridge): the baseline of
//              the rendered page and of the memory.
// For each it prints the median first contentful paint (from navigation start
// and from process start) and the time before navigation starts; for the
// application and the bare page, when the rendered page is painted (the mark
// "korvinta:first-paint") and the memory 2 s after the page shows: resident
// (Rss) and proportional (Pss, shared pages split between the processes that
// map them) of the program alone and of the program with its web processes,
// as medians over the runs; and the CPU time the page's process spent from
// navigation to those paints (its main thread and all its threads), which a
// loaded machine changes far less than the wall-clock times. Then the ratios,
// the program's mappings that hold the most beside the bare page's, and the
// round-trip time of a trivial command from the application's page.
// The application's first paint is its static frame; the rendered page
// replaces it.
//
//   tests/e2e/with-display node bench/startup.mjs [runs]
// KORVINTA_APP names the application (default build/test/korvinta; use a
// release build for figures), KORVINTA_BARE_WINDOW the baseline (default
// bare_window beside the application, else in build/release/bench) and
// KORVINTA_PAGE_DIST the built page (default page-dist beside the application).
// Wall-clock figures need a quiet machine: the load average is printed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';

import { exited } from '../tests/e2e/lib/desktop.mjs';
import { appBinary, comm, descendants, launchApp, makeHome, median, repoRoot } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 7);
const settleMs = 2000;
const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const bootMs = Number(fs.readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]) * 1000;

function bareBinary() {
  if (process.env.KORVINTA_BARE_WINDOW) return process.env.KORVINTA_BARE_WINDOW;
  const beside = path.join(path.dirname(appBinary), 'bench', 'bare_window');
  return fs.existsSync(beside) ? beside : path.join(repoRoot, 'build', 'release', 'bench', 'bare_window');
}
const pageDist = process.env.KORVINTA_PAGE_DIST ?? path.join(path.dirname(appBinary), 'page-dist');
if (!fs.existsSync(path.join(pageDist, 'index.html'))) throw new Error(`no built page in ${pageDist}`);

function startEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) * 1000) / ticks;
}

// Rss and Pss in KiB of one process, whole or mapping by mapping.
function rollup(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return { rss: field('Rss'), pss: field('Pss') };
}
const X_SHM = '[X shared memory]';
function mappings(pid) {
  const byName = new Map();
  let name = null;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      // One name for all mappings of a kind (each X shared-memory segment has its own key).
      name = (head[1] || '[anonymous]').replace(/^\/SYSV[0-9a-f]+.*/, X_SHM).replace(/ \(deleted\)$/, '');
      continue;
    }
    const figure = line.match(/^(Rss|Pss):\s+(\d+) kB/);
    if (figure && name !== null) {
      const entry = byName.get(name) ?? { rss: 0, pss: 0 };
      entry[figure[1].toLowerCase()] += Number(figure[2]);
      byName.set(name, entry);
    }
  }
  return byName;
}

// The program and every process below it (the web and network processes).
function memoryOf(pid) {
  const processes = [pid, ...descendants(pid)].map((p) => ({ pid: p, name: comm(p), ...rollup(p) }));
  const sum = (key) => processes.reduce((s, p) => s + p[key], 0);
  const byName = mappings(pid);
  const shm = byName.get(X_SHM) ?? { rss: 0, pss: 0 };
  return {
    processes,
    program: processes[0],
    // What GTK's uploads of the window's frames to the X server hold: it
    // follows how many frames were in flight at once, which a loaded machine
    // raises.
    shm,
    withoutShm: { rss: processes[0].rss - shm.rss, pss: processes[0].pss - shm.pss },
    tree: { rss: sum('rss'), pss: sum('pss') },
    mappings: byName,
  };
}

// The CPU time the page's process spends, sampled every few milliseconds from
// the moment it exists: on a loaded machine the wall-clock figures mostly
// measure waiting for a CPU, while the time the page's main thread (and all
// its threads: painting, compositing) ran until a moment of the page stays
// close to what a quiet machine needs.
function pageProcessOf(home) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || comm(entry) !== 'WebKitWebProces') continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}
function threadTimes(pid) {
  let main = 0;
  let all = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      all += ns;
      if (Number(tid) === pid) main = ns;
    } catch {
      // the thread ended
    }
  }
  return { main: main / 1e6, all: all / 1e6 };
}
function trackPageCpu(home) {
  const samples = [];
  let pid = null;
  let stopped = false;
  const done = (async () => {
    while (!stopped) {
      try {
        if (pid === null) pid = pageProcessOf(home);
        else samples.push({ at: performance.timeOrigin + performance.now(), ...threadTimes(pid) });
      } catch {
        stopped = true;
      }
      await new Promise((r) => setTimeout(r, pid === null ? 10 : 3));
    }
  })();
  return {
    async stop() {
      stopped = true;
      await done;
    },
    // CPU milliseconds between two moments (epoch ms) of the page.
    between(from, to) {
      const at = (t) => samples.findLast((s) => s.at <= t);
      const a = at(from);
      const b = at(to);
      return a && b ? { main: b.main - a.main, all: b.all - a.all } : null;
    },
  };
}

const programs = {
  app: { binary: appBinary, args: [], rendered: true },
  bare: {
    binary: bareBinary(),
    args: [],
    ready: () => document.readyState === 'complete' && !!document.querySelector('#root > *'),
  },
  barePage: {
    binary: bareBinary(),
    args: ['--page', pageDist],
    rendered: true,
    ready: () => document.readyState === 'complete' && performance.getEntriesByName('korvinta:first-paint').length > 0,
  },
};
for (const program of Object.values(programs)) {
  Object.assign(program, { fcp: [], start: [], navigation: [], painted: [], memory: [], cpuToFcp: [], cpuToPainted: [] });
}
const names = Object.keys(programs);

const loadBefore = os.loadavg();
let roundTrip = null;
// How long a second start on the running one's session bus takes to hand over and end.
const handOver = [];
for (let i = 0; i < runs; i++) {
  // Each run starts with another program, so that none always meets a warmer cache.
  const order = names.map((_, k) => names[(i + k) % names.length]);
  for (const name of order) {
    const program = programs[name];
    const home = makeHome();
    const cpu = trackPageCpu(home);
    const run = await launchApp({
      home,
      binary: program.binary,
      args: program.args,
      ...(program.ready ? { ready: program.ready } : {}),
    });
    try {
      const pid = run.programPid();
      if (pid === null) throw new Error(`${program.binary} did not start under the driver`);
      await run.session.waitFor(() => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint'));
      const { origin, paint } = await run.session.run(() => ({
        origin: performance.timeOrigin,
        paint: performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint').startTime,
      }));
      if (program.rendered) {
        await run.session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);
        program.painted.push(await run.session.run(() => performance.getEntriesByName('korvinta:first-paint')[0].startTime));
      }
      await cpu.stop();
      const toFcp = cpu.between(origin, origin + paint);
      if (toFcp) program.cpuToFcp.push(toFcp);
      const toPainted = program.rendered ? cpu.between(origin, origin + program.painted.at(-1)) : null;
      if (toPainted) program.cpuToPainted.push(toPainted);
      // WebDriver's clock and ours are the same machine's.
      const started = startEpochMs(pid);
      program.fcp.push(paint);
      program.navigation.push(origin - started);
      program.start.push(origin + paint - started);
      if (name !== 'bare') {
        await new Promise((r) => setTimeout(r, settleMs));
        program.memory.push(memoryOf(pid));
      }
      if (name === 'app' && i === runs - 1) {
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
        for (let n = 0; n < 5; n++) {
          const t0 = performance.now();
          const second = spawn(program.binary, [], {
            env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: run.busAddress },
            stdio: 'ignore',
          });
          const code = await exited(second, 20000);
          if (code !== 0) {
            second.kill('SIGKILL');
            throw new Error(`a second start ended with ${code} (null: still running after 20 s)`);
          }
          handOver.push(performance.now() - t0);
        }
      }
    } finally {
      await cpu.stop();
      await run.close();
    }
  }
}
const loadAfter = os.loadavg();

const list = (values) => values.map((v) => v.toFixed(0)).join(', ');
const mib = (kb) => (kb / 1024).toFixed(1);
const medianOf = (memory, pick) => median(memory.map(pick));
const labels = { app: 'application', bare: 'bare window (minimal page)', barePage: 'bare window (the built page)' };
for (const [name, program] of Object.entries(programs)) {
  console.log(`${labels[name]}: ${program.binary} ${program.args.join(' ')}`);
  console.log(`  first contentful paint after navigation start: median ${median(program.fcp).toFixed(0)} ms (${list(program.fcp)})`);
  console.log(`  process start to navigation start:           median ${median(program.navigation).toFixed(0)} ms (${list(program.navigation)})`);
  console.log(`  process start to first contentful paint:     median ${median(program.start).toFixed(0)} ms (${list(program.start)})`);
  if (program.rendered) {
    console.log(`  rendered page painted after navigation start: median ${median(program.painted).toFixed(0)} ms (${list(program.painted)})`);
  }
  const cpuLine = (label, values) => {
    if (values.length === 0) return;
    const main = values.map((v) => v.main);
    const all = values.map((v) => v.all);
    console.log(`  ${label} median ${median(main).toFixed(0)} ms main thread (${list(main)}), ${median(all).toFixed(0)} ms all threads`);
  };
  cpuLine('page process CPU, navigation to first paint:', program.cpuToFcp);
  cpuLine('page process CPU, navigation to rendered page:', program.cpuToPainted);
  if (program.memory.length > 0) {
    const m = program.memory;
    console.log(`  memory ${settleMs / 1000} s after the page shows (medians; Rss / Pss):`);
    console.log(`    program alone                ${mib(medianOf(m, (x) => x.program.rss))} / ${mib(medianOf(m, (x) => x.program.pss))} MiB`);
    console.log(`      of which X shared memory   ${mib(medianOf(m, (x) => x.shm.rss))} / ${mib(medianOf(m, (x) => x.shm.pss))} MiB`);
    console.log(`    with its web processes       ${mib(medianOf(m, (x) => x.tree.rss))} / ${mib(medianOf(m, (x) => x.tree.pss))} MiB`);
    for (const p of m.at(-1).processes) {
      console.log(`    (last run) ${p.name.padEnd(17)} ${mib(p.rss)} / ${mib(p.pss)} MiB`);
    }
  }
}

const ratio = (a, b) => (a / b).toFixed(2);
const timeRatio = (key, baseline) => ratio(median(programs.app[key]), median(programs[baseline][key]));
const memRatio = (pick) => ratio(medianOf(programs.app.memory, pick), medianOf(programs.barePage.memory, pick));
console.log(`over ${runs} runs each; load average ${loadBefore.map((l) => l.toFixed(1)).join(' ')} before, ${loadAfter.map((l) => l.toFixed(1)).join(' ')} after`);
console.log('application / bare window (minimal page):');
console.log(`  first contentful paint after navigation start  ${timeRatio('fcp', 'bare')}x`);
console.log(`  process start to first contentful paint        ${timeRatio('start', 'bare')}x`);
console.log('application / bare window (the built page):');
console.log(`  rendered page painted after navigation start   ${timeRatio('painted', 'barePage')}x   (goal: 1.0x at most)`);
const cpuRatio = (pick) =>
  ratio(median(programs.app.cpuToPainted.map(pick)), median(programs.barePage.cpuToPainted.map(pick)));
console.log(`  page process CPU to the rendered page, main     ${cpuRatio((v) => v.main)}x   (the same, robust to load)`);
console.log(`  page process CPU to the rendered page, all      ${cpuRatio((v) => v.all)}x`);
console.log(`  program alone, Rss                             ${memRatio((x) => x.program.rss)}x   (goal: 1.1x at most)`);
console.log(`  program alone, Pss                             ${memRatio((x) => x.program.pss)}x`);
console.log(`  program alone without X shared memory, Rss     ${memRatio((x) => x.withoutShm.rss)}x`);
console.log(`  with its web processes, Rss                    ${memRatio((x) => x.tree.rss)}x`);
console.log(`  with its web processes, Pss                    ${memRatio((x) => x.tree.pss)}x   (goal: 1.05x at most)`);

// Where the program holds more than the bare window with the same page, from
// the last run of each: the mappings that differ most.
const appMaps = programs.app.memory.at(-1).mappings;
const bareMaps = programs.barePage.memory.at(-1).mappings;
const differences = [...new Set([...appMaps.keys(), ...bareMaps.keys()])]
  .map((key) => {
    const a = appMaps.get(key) ?? { rss: 0, pss: 0 };
    const b = bareMaps.get(key) ?? { rss: 0, pss: 0 };
    return { key, a, b, rss: a.rss - b.rss };
  })
  .filter((d) => Math.abs(d.rss) >= 256)
  .sort((x, y) => Math.abs(y.rss) - Math.abs(x.rss))
  .slice(0, 12);
console.log('program alone, mapping by mapping beside the bare page (last run, Rss / Pss in MiB):');
for (const d of differences) {
  const sign = d.rss >= 0 ? '+' : '';
  console.log(
    `  ${(sign + mib(d.rss)).padStart(6)}  ${mib(d.b.rss)}/${mib(d.b.pss)} -> ${mib(d.a.rss)}/${mib(d.a.pss)}  ${d.key}`,
  );
}
console.log(`a second start hands over to the running one and ends: median ${median(handOver).toFixed(0)} ms (${list(handOver)})   (goal: 3 s at most)`);
console.log(
  `command round trip (resume_job, 1000 calls): mean ${roundTrip.mean.toFixed(3)} ms, ` +
    `median ${Math.round(roundTrip.median)} ms and p95 ${Math.round(roundTrip.p95)} ms at the page clock's resolution`,
);
