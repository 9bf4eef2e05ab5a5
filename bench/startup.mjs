// Start-up benchmark: time from process start to the page's first paint, the
// resident memory of the application and its web-view processes when idle,
// and the round-trip time of a trivial command from the page.
//
//   tests/e2e/with-display node bench/startup.mjs [runs]
// KORVINTA_APP names the binary (default build/test/korvinta; use a release build for figures).
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

import { appBinary, launchApp } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const bootMs = Number(fs.readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]) * 1000;

function startEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) * 1000) / ticks;
}

function children(pid) {
  try {
    return fs
      .readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
      .trim()
      .split(/\s+/)
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

function rssKb(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return m ? Number(m[1]) : 0;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const paints = [];
let memory = null;
let roundTrip = null;
for (let i = 0; i < runs; i++) {
  const app = await launchApp();
  try {
    const pid = Number(execFileSync('pgrep', ['-n', '-x', 'korvinta'], { encoding: 'utf8' }).trim());
    await app.session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);
    const paintEpoch = await app.session.run(() => {
      const paint =
        performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint') ??
        performance.getEntriesByName('korvinta:first-paint')[0];
      return performance.timeOrigin + paint.startTime;
    });
    // WebDriver's clock and ours are the same machine's.
    paints.push(paintEpoch - startEpochMs(pid));
    const origin = await app.session.run(() => performance.timeOrigin);
    console.log(`run ${i + 1}: navigation starts ${(origin - startEpochMs(pid)).toFixed(0)} ms after the process, first paint ${(paintEpoch - origin).toFixed(0)} ms after that`);
    if (i === runs - 1) {
      await new Promise((r) => setTimeout(r, 2000));
      const all = [pid];
      for (let k = 0; k < all.length; k++) all.push(...children(all[k]));
      memory = all.map((p) => ({ pid: p, name: fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim(), kb: rssKb(p) }));
      roundTrip = await app.session.run(async () => {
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
  } finally {
    await app.close();
  }
}

console.log(`binary: ${appBinary}`);
console.log(`start to first paint: median ${median(paints).toFixed(0)} ms over ${runs} runs (${paints.map((p) => p.toFixed(0)).join(', ')})`);
console.log('resident memory when idle:');
for (const m of memory) console.log(`  ${m.name.padEnd(22)} ${(m.kb / 1024).toFixed(1)} MiB`);
console.log(`  total                  ${(memory.reduce((s, m) => s + m.kb, 0) / 1024).toFixed(1)} MiB`);
console.log(
  `command round trip (resume_job, 1000 calls): mean ${roundTrip.mean.toFixed(3)} ms, ` +
    `median ${Math.round(roundTrip.median)} ms and p95 ${Math.round(roundTrip.p95)} ms at the page clock's resolution`,
);
