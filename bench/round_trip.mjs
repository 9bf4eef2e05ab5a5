// Command round trip from the page: the application beside a bare window that
// shows the same page and answers every call at once inside its message
// handler (bench/round_trip_window.cpp), started alternately through
// WebKitWebDriver in one run. For each start it times, from the page:
//  - resume_job called back to back from the moment the page is up until ten
//    seconds after navigation: the slowest call, and how many took over 50 ms;
//  - then, with both windows open, 2,000 calls of resume_job and 2,000 of
//    account_status in each, in batches of 50 that take turns between the
//    two, so that both meet the same load: the mean;
// and the CPU time the X server spent in those first ten seconds (every frame
// the window shows is copied through it, so it counts the window's repaints
// whatever the machine's load), and how often the threads of the program
// (not its web process) went to sleep and were woken again per call: each
// hand-over of a call between threads is one such wake-up, a figure that a
// loaded machine leaves alone where it stretches every time. Prints each
// start, then the medians of the means, the application's ratio to the bare
// window in each start and their median, the same ratio over all calls of
// all starts, and the load average before and after. One start's mean moves
// by a fifth or more with the machine, and whichever window opened last lies
// on top with the focus: keep the number of starts even, so each is on top
// as often as the other.
//
//   tests/e2e/with-display node bench/round_trip.mjs [starts of each, default 10]
// KORVINTA_APP names the application (default build/test/korvinta; use a
// release build for figures), KORVINTA_ROUND_TRIP_WINDOW the baseline (default
// round_trip_window beside the application, else in build/release/bench).
// The bare window answers the page's own start-up calls with the answers this
// script records from the application first, so both show the same screen,
// and moves its system figures as the application's move.
import fs from 'node:fs';
import path from 'node:path';

import { appBinary, cpuMs, launchApp, loadAverage, makeHome, median, repoRoot, xServerPid } from '../tests/e2e/lib/harness.mjs';

const starts = Number(process.argv[2] ?? 10);
const CALLS = 2000;
const FIRST_MS = 10000;
const SLOW_MS = 50;

function bareBinary() {
  if (process.env.KORVINTA_ROUND_TRIP_WINDOW) return process.env.KORVINTA_ROUND_TRIP_WINDOW;
  const beside = path.join(path.dirname(appBinary), 'bench', 'round_trip_window');
  return fs.existsSync(beside) ? beside : path.join(repoRoot, 'build', 'release', 'bench', 'round_trip_window');
}

const xServer = xServerPid();

// How many times the program's threads have gone to sleep so far.
function sleeps(pid) {
  let total = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      total += Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)?.[1] ?? 0);
    } catch {
      // the thread ended
    }
  }
  return total;
}

// The answers of the commands the page calls while it starts, from the
// application: one each, but the system figures, which the page asks for
// again every 2 s and redraws when they move, are recorded several times
// apart, and the bare window gives them in turn, so that its page redraws
// the figures as often as the application's does.
const STARTUP_CALLS = [
  ['account_status', {}, 1],
  ['tool_status', {}, 1],
  ['omnivoice_status', {}, 1],
  ['transcribe_status', {}, 1],
  ['system_resources', {}, 5],
  ['preview_logo', { path: '' }, 1],
];
async function recordAnswers(file) {
  const app = await launchApp();
  try {
    const answers = {};
    for (const [cmd, args, times] of STARTUP_CALLS) {
      for (let k = 0; k < times; k++) {
        if (k > 0) await new Promise((resolve) => setTimeout(resolve, 500));
        const answer = await app.session.invoke(cmd, args);
        if (answer.ok) (answers[cmd] ??= []).push(answer.value);
      }
    }
    fs.writeFileSync(file, JSON.stringify(answers));
  } finally {
    await app.close();
  }
}

// Calls resume_job back to back until `untilMs` after navigation; answers the
// slowest call, when it started, how many took over `slowMs` and from when the
// calls ran.
function firstSeconds(session) {
  return session.run(
    async (untilMs, slowMs) => {
      const from = performance.now();
      let calls = 0;
      let slow = 0;
      let worst = 0;
      let worstAt = 0;
      while (performance.now() < untilMs) {
        const t0 = performance.now();
        await window.__KORVINTA__.invoke('resume_job', {});
        const took = performance.now() - t0;
        calls += 1;
        if (took > slowMs) slow += 1;
        if (took > worst) {
          worst = took;
          worstAt = t0;
        }
      }
      return { from, calls, slow, worst, worstAt };
    },
    FIRST_MS,
    SLOW_MS,
  );
}

// `count` calls of `cmd` back to back: their total time (the page's clock is
// coarsened to whole milliseconds, so means come from totals) and the slowest
// at that resolution.
function callsOf(session, cmd, count) {
  return session.run(
    async (command, n) => {
      let worst = 0;
      const start = performance.now();
      for (let k = 0; k < n; k++) {
        const t0 = performance.now();
        await window.__KORVINTA__.invoke(command, {});
        worst = Math.max(worst, performance.now() - t0);
      }
      return { total: performance.now() - start, worst };
    },
    cmd,
    count,
  );
}

const home = makeHome('korvinta-round-trip-');
const answersFile = path.join(home, 'answers.json');
const programs = {
  app: { binary: appBinary, env: {}, runs: [] },
  bare: { binary: bareBinary(), env: { KORVINTA_ROUND_TRIP_ANSWERS: answersFile }, runs: [] },
};
if (!fs.existsSync(programs.bare.binary)) {
  throw new Error(`no baseline window at ${programs.bare.binary}: build the bench target round_trip_window`);
}
const COMMANDS = ['resume_job', 'account_status'];
const BATCH = 50;

const loadBefore = loadAverage();
await recordAnswers(answersFile);
for (let i = 0; i < starts; i++) {
  // Alternate which goes first, so that neither always meets a warmer cache.
  const order = i % 2 === 0 ? ['bare', 'app'] : ['app', 'bare'];
  const run = {};
  // The first seconds of each, alone on the display.
  for (const name of order) {
    const program = programs[name];
    const xBefore = cpuMs(xServer);
    const launched = await launchApp({ binary: program.binary, env: program.env });
    try {
      run[name] = { first: await firstSeconds(launched.session), xFirst: cpuMs(xServer) - xBefore };
    } finally {
      await launched.close();
    }
  }
  // Then both open at once, the calls made in small batches taking turns, so
  // that both meet the same load.
  const open = {};
  try {
    for (const name of order) open[name] = await launchApp({ binary: programs[name].binary, env: programs[name].env });
    for (const name of order) {
      for (const cmd of COMMANDS) run[name][cmd] = { total: 0, worst: 0, sleeps: 0 };
    }
    for (let b = 0; b < CALLS / BATCH; b++) {
      for (const name of b % 2 === 0 ? order : [...order].reverse()) {
        const pid = open[name].programPid();
        for (const cmd of COMMANDS) {
          const before = sleeps(pid);
          const batch = await callsOf(open[name].session, cmd, BATCH);
          const figures = run[name][cmd];
          figures.sleeps += sleeps(pid) - before;
          figures.total += batch.total;
          figures.worst = Math.max(figures.worst, batch.worst);
        }
      }
    }
  } finally {
    for (const launched of Object.values(open)) await launched.close();
  }
  for (const name of order) {
    const r = run[name];
    const figures = (cmd) => ({ mean: r[cmd].total / CALLS, worst: r[cmd].worst, wakeups: r[cmd].sleeps / CALLS });
    programs[name].runs.push({
      first: r.first,
      xFirst: r.xFirst,
      resume: figures('resume_job'),
      status: figures('account_status'),
      load: loadAverage().split(' ')[0],
    });
  }
}

const ms = (v, digits = 0) => `${v.toFixed(digits)} ms`;
for (const [name, program] of Object.entries(programs)) {
  console.log(`${name}: ${program.binary}`);
  for (const r of program.runs) {
    const covered = r.first.calls > 0 ? `${(r.first.from / 1000).toFixed(1)}–${FIRST_MS / 1000} s` : 'none of it';
    console.log(
      `  first ${FIRST_MS / 1000} s after navigation (calls from ${covered}): ${r.first.calls} calls, slowest ${ms(r.first.worst)} ` +
        `at ${(r.first.worstAt / 1000).toFixed(1)} s, ${r.first.slow} over ${SLOW_MS} ms; X server CPU since start ${ms(r.xFirst)}; ` +
        `then resume_job mean ${ms(r.resume.mean, 3)} (slowest ${ms(r.resume.worst)}, ${r.resume.wakeups.toFixed(2)} wake-ups a call), ` +
        `account_status mean ${ms(r.status.mean, 3)} (slowest ${ms(r.status.worst)}, ${r.status.wakeups.toFixed(2)} wake-ups a call); load ${r.load}`,
    );
  }
}
const summary = (key, figure = 'mean') => ({
  app: median(programs.app.runs.map((r) => r[key][figure])),
  bare: median(programs.bare.runs.map((r) => r[key][figure])),
});
console.log(`medians over ${starts} starts each, application / bare window:`);
for (const [label, key] of [
  ['resume_job', 'resume'],
  ['account_status', 'status'],
]) {
  const { app, bare } = summary(key);
  const wakeups = summary(key, 'wakeups');
  const pooled = (program) => program.runs.reduce((sum, r) => sum + r[key].mean, 0) / program.runs.length;
  const [appAll, bareAll] = [pooled(programs.app), pooled(programs.bare)];
  // Both windows of a start meet the same machine, so each start's own ratio
  // leaves out what moves between starts.
  const ratios = programs.app.runs.map((r, i) => r[key].mean / programs.bare.runs[i][key].mean);
  console.log(
    `  ${label.padEnd(15)} mean ${ms(app, 3)} / ${ms(bare, 3)} = ${(app / bare).toFixed(2)}x; ` +
      `each start's ratio ${ratios.map((r) => r.toFixed(2)).join(' ')}, median ${median(ratios).toFixed(2)}x ` +
      `(goal ≤ 1.10x); over all calls ${ms(appAll, 3)} / ${ms(bareAll, 3)} = ${(appAll / bareAll).toFixed(2)}x; ` +
      `program's threads woken per call ${wakeups.app.toFixed(2)} / ${wakeups.bare.toFixed(2)}`,
  );
}
const worstFirst = (program) => Math.max(...program.runs.map((r) => r.first.worst));
const slowFirst = (program) => program.runs.reduce((s, r) => s + r.first.slow, 0);
console.log(
  `  slowest call in the first ${FIRST_MS / 1000} s: ${ms(worstFirst(programs.app))} / ${ms(worstFirst(programs.bare))}; ` +
    `calls over ${SLOW_MS} ms: ${slowFirst(programs.app)} / ${slowFirst(programs.bare)} (goal: none over ${SLOW_MS} ms)`,
);
const xMedian = (program) => median(program.runs.map((r) => r.xFirst));
console.log(
  `  X server CPU over the start and first ${FIRST_MS / 1000} s: ${ms(xMedian(programs.app))} / ${ms(xMedian(programs.bare))}`,
);
console.log(`load average before ${loadBefore}, after ${loadAverage()}`);
