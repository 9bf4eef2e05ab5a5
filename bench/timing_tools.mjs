// The timing tools in the real window with a 10,000-cue SRT and a video:
//
// - a shift of every cue (时间轴 → 整体平移…, Enter in its field): from the key
//   to the file written (watched from the benchmark), with the page's share
//   (the shift and the frame after it); the file on disk is checked to hold
//   the shifted times. Goal: under 300 ms.
// - a drag of a cue band's edge across the waveform strip, pointer moves every
//   16 ms for a second, and the release that makes it a change of the cue:
//   the longest frame and the 95th percentile meanwhile. Goal: no frame over
//   50 ms.
// - the strip's first screen: from the pick of the video to the frame that
//   shows its peaks. Goal: within 1 s.
//
//   tests/e2e/with-display node bench/timing_tools.mjs [cues, default 10000] [video]
// The video defaults to a ten-minute one made once in the temporary folder;
// give peaks_bench's two-hour video to open that instead. KORVINTA_APP names
// the binary (default build/test/korvinta); it must be a test build (the
// files are picked through the open dialog's answers file).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { appBinary, launchApp, loadAverage, makeHome } from '../tests/e2e/lib/harness.mjs';

const count = Number(process.argv[2] ?? 10000);
const dialogVariable = 'KORVINTA_TEST_DIALOG_ANSWERS';
if (!fs.readFileSync(appBinary).includes(dialogVariable)) {
  console.error(`${appBinary} is not a test build: this benchmark picks its files through ${dialogVariable}.`);
  process.exit(2);
}

let video = process.argv[3];
if (!video) {
  video = path.join(os.tmpdir(), 'korvinta-timing-10min.mp4');
  if (!fs.existsSync(video)) {
    execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', 'color=c=gray:size=320x180:rate=5:duration=600',
      '-f', 'lavfi', '-i', 'sine=frequency=220:beep_factor=4:sample_rate=48000:duration=600',
      '-ac', '2', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', `${video}.part.mp4`,
    ]);
    fs.renameSync(`${video}.part.mp4`, video);
  }
}

const srtTime = (seconds) => {
  const ms = Math.round(seconds * 1000);
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return `${pad(Math.floor(ms / 3600000))}:${pad(Math.floor(ms / 60000) % 60)}:${pad(Math.floor(ms / 1000) % 60)},${pad(ms % 1000, 3)}`;
};
const home = makeHome('korvinta-bench-');
const srt = path.join(home, 'Videos', 'long.srt');
const lines = [];
for (let i = 0; i < count; i++) lines.push(`${i + 1}\n${srtTime(5 + i * 2)} --> ${srtTime(5 + i * 2 + 1.5)}\n第 ${i + 1} 句字幕\n`);
fs.writeFileSync(srt, lines.join('\n'));
const answers = path.join(home, 'dialog-answers.txt');
fs.writeFileSync(answers, `${video}\n${srt}\n`);

const ms = (v) => `${v.toFixed(0)} ms`;
const loadAtStart = loadAverage();
// GStreamer keeps the list of its plugins in the user's cache once it has
// looked them over, which takes seconds of the web process on a first start:
// a user pays that once. Every run here has a new home, so the list is kept
// in the temporary folder instead (GST_REGISTRY, as the end-to-end runs
// share one), made by a first window that opens the video before any run
// measures; the peaks it reads stay in that window's own home.
const gstRegistry = process.env.GST_REGISTRY ?? path.join(os.tmpdir(), 'korvinta-bench-gstreamer-registry.bin');
if (!fs.existsSync(gstRegistry)) {
  const warmHome = makeHome('korvinta-bench-warm-');
  const warmAnswers = path.join(warmHome, 'dialog-answers.txt');
  fs.writeFileSync(warmAnswers, `${video}\n`);
  const warm = await launchApp({ home: warmHome, env: { [dialogVariable]: warmAnswers, GST_REGISTRY: gstRegistry } });
  try {
    await warm.session.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '选择本地视频').click());
    await warm.session.waitFor(() => (document.querySelector('video')?.readyState ?? 0) >= 1, { timeoutMs: 120000 });
  } finally {
    await warm.close();
  }
}
const app = await launchApp({ home, env: { [dialogVariable]: answers, GST_REGISTRY: gstRegistry } });
try {
  const { session } = app;
  await session.setTimeouts({ script: 600000 });
  await session.setWindowRect({ width: 1200, height: 840 });
  await session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);

  // The video picked as the user clicks; timed to the frame that shows peaks in the strip.
  const firstScreen = await session.run(
    () =>
      new Promise((resolve) => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '选择本地视频');
        const started = performance.now();
        let stripAt = null;
        const check = () => {
          const strip = document.querySelector('[data-slot="waveform-strip"]');
          if (strip && stripAt === null) stripAt = performance.now() - started;
          const drawn = strip && !strip.querySelector('[data-slot="waveform-status"]') && strip.querySelector('path')?.getAttribute('d');
          if (drawn) {
            requestAnimationFrame(() => setTimeout(() => resolve({ drawn: performance.now() - started, stripAt }), 0));
            return;
          }
          if (performance.now() - started > 60000) resolve({ drawn: null, stripAt });
          else requestAnimationFrame(check);
        };
        button.click();
        requestAnimationFrame(check);
      }),
  );

  // The subtitle, and every row in the list.
  await session.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '选择').click());
  await session.waitFor((n) => document.querySelectorAll('[data-cue-index]').length >= n, { timeoutMs: 120000 }, count);

  // The shift: the dialog opened from the menu, the seconds typed, then Enter
  // timed in the page up to the save's answer.
  await session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="时间轴"]');
  await session.clickXPath('//*[@role="menuitem"][contains(normalize-space(.), "整体平移")]');
  await session.waitFor(() => document.activeElement?.matches('input'));
  // The key is sent from here and the file watched from here: the page's
  // share (the shift and the frame after it) is noted by the page itself.
  await session.run(() => {
    const field = document.activeElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setValue.call(field, '1.5');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  });
  await new Promise((r) => setTimeout(r, 100));
  const fileState = () => {
    const st = fs.statSync(srt);
    return `${st.ino}:${st.mtimeMs}:${st.size}`;
  };
  const unchanged = fileState();
  const keyAt = performance.now();
  await session.run(() => {
    const started = performance.now();
    window.__shiftFrame = null;
    requestAnimationFrame(() => setTimeout(() => (window.__shiftFrame = performance.now() - started), 0));
    document.activeElement.form.requestSubmit();
    return true;
  });
  while (fileState() === unchanged && performance.now() - keyAt < 30000) await new Promise((r) => setTimeout(r, 1));
  const shift = { saved: performance.now() - keyAt };
  shift.frame = await session.waitFor(() => window.__shiftFrame);
  const onDisk = fs.readFileSync(srt, 'utf8');
  const shifted = onDisk.includes(`${count}\n${srtTime(5 + (count - 1) * 2 + 1.5)} --> `) && onDisk.startsWith(`1\n${srtTime(6.5)} --> ${srtTime(8)}`);

  // The drag: the band of the cue at the play position, its end edge pulled
  // right by 120 px over a second, frames timed in the page meanwhile.
  await session.run(() => document.querySelector('[data-slot="waveform"]').scrollIntoView({ block: 'center' }));
  await session.waitFor(() => document.querySelector('[data-edge="end"]'));
  const edge = await session.run(() => {
    const handle = document.querySelector('[data-edge="end"]');
    const box = handle.getBoundingClientRect();
    handle.closest('[data-cue-band]').dataset.bench = 'dragged';
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2), index: Number(handle.closest('[data-cue-band]').dataset.cueBand) };
  });
  await session.run(() => {
    window.__frames = [];
    let last = performance.now();
    window.__framing = true;
    window.__pressedAt = null;
    window.__releasedAt = null;
    window.addEventListener('pointerdown', () => (window.__pressedAt = performance.now()), { capture: true, once: true });
    window.addEventListener('pointerup', () => (window.__releasedAt = performance.now()), { capture: true, once: true });
    requestAnimationFrame(function tick(now) {
      window.__frames.push({ at: now, length: now - last });
      last = now;
      if (window.__framing) requestAnimationFrame(tick);
    });
    return true;
  });
  const moves = [];
  for (let k = 1; k <= 60; k++) moves.push({ type: 'pointerMove', x: edge.x + k * 2, y: edge.y, duration: 16 });
  await session.perform([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: edge.x, y: edge.y, duration: 0 }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }],
    },
  ]);
  const drag = await session.run(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            window.__framing = false;
            const timed = window.__frames.slice(1);
            const frames = timed.map((f) => f.length).sort((a, b) => a - b);
            // The longest frames, and where each ended beside the press and the release.
            const pressed = window.__pressedAt;
            const released = window.__releasedAt;
            const longest = [...timed]
              .sort((a, b) => b.length - a.length)
              .slice(0, 3)
              .map((f) => ({
                length: f.length,
                beforePress: pressed !== null && f.at < pressed ? pressed - f.at : null,
                fromRelease: released === null ? null : f.at - released,
              }));
            resolve({ frames: frames.length, worst: frames[frames.length - 1], p95: frames[Math.floor(frames.length * 0.95)], median: frames[Math.floor(frames.length / 2)], longest });
          }),
        ),
      ),
  );
  const dragged = await session.run((i) => document.querySelector(`[aria-label="第 ${i + 1} 条结束时间"]`)?.textContent, edge.index);

  console.log(`binary: ${appBinary}`);
  console.log(`video: ${video}; cues: ${count}; load average at the start ${loadAtStart}, at the end ${loadAverage()}`);
  console.log(`strip's first screen: shown ${firstScreen.stripAt === null ? '—' : ms(firstScreen.stripAt)} after the pick, peaks drawn ${firstScreen.drawn === null ? 'not within 60 s' : ms(firstScreen.drawn)} after it (goal < 1000 ms)`);
  console.log(`shift of ${count} cues: key to the file written ${ms(shift.saved)} (goal < 300 ms); the frame after the key ${ms(shift.frame)}; file shifted on disk: ${shifted}`);
  console.log(`drag of cue ${edge.index + 1}'s end edge by 120 px over 1 s: ${drag.frames} frames, longest ${ms(drag.worst)}, 95th percentile ${ms(drag.p95)}, median ${ms(drag.median)} (goal: none over 50 ms); its end now ${dragged}`);
  const place = (f) =>
    f.beforePress !== null
      ? `ended ${ms(f.beforePress)} before the press`
      : f.fromRelease === null
        ? 'no release seen'
        : f.fromRelease < 0
          ? `ended ${ms(-f.fromRelease)} before the release`
          : `ended ${ms(f.fromRelease)} after the release`;
  console.log(`  the longest frames of the drag: ${drag.longest.map((f) => `${ms(f.length)} (${place(f)})`).join(', ')}`);
} finally {
  await app.close();
}
