// Cue list benchmark in the real window: a 10,000-cue SRT is picked through
// the open dialog, and the list is scrolled from end to end. Prints the time
// from the pick to the first paint of the list, the frames while scrolling
// (worst and 95th percentile), and the time from a keystroke in a cue to the
// next frame, in a cue in the middle and as new lines in the last cue at the
// list's lower edge (with how often its text box stayed in view). Goals: first
// paint under 300 ms, no frame over 50 ms. Beside the scroll it prints where
// its slowest frames fell and the CPU time the web process, the program and
// the X server spent meanwhile: a slow frame while the web process idles and
// the X server is busy was spent showing frames, not making them.
//
// Last it prints the time from an undo (Ctrl+Z) or a redo (Ctrl+Shift+Z) to
// the next frame: of the typing in the middle and last cues, and of a split,
// a delete and a merge near the top of the list, which move every row after
// them. Goal: within one frame (16 ms). The rows those move out of view catch
// up over the next frames: it prints how long the split's took and the
// longest frame meanwhile, and checks once all is still that every row's
// number, accessible name and data-cue-index match its place.
//
// Beside the scroll it prints jumps into rows never shown (as the scroll bar
// dragged far, or a key, moves the list): to 50 % and to 90 % of the list
// right after the pick, while the rows still enter, and to 30 % and 70 % once
// every row is in. For each: the time from the jump to the frame that shows
// rows there, and the longest frame until ten frames after it. Goals: rows
// within 300 ms, no frame over 150 ms.
//
//   tests/e2e/with-display node bench/cue_list.mjs [cues, default 10000]
// KORVINTA_APP names the binary (default build/test/korvinta). It must be a
// test build (the test preset, KORVINTA_TEST_HOOKS=ON): the file is picked
// through the open dialog's answers file, which only a test build reads.
import fs from 'node:fs';
import path from 'node:path';

import { appBinary, comm, cpuMs, descendants, launchApp, loadAverage, makeHome, xServerPid } from '../tests/e2e/lib/harness.mjs';

const count = Number(process.argv[2] ?? 10000);

// A build without the test hooks would open the real dialog and wait for a
// pick that never comes: refuse it at once instead.
const dialogVariable = 'KORVINTA_TEST_DIALOG_ANSWERS';
if (!fs.readFileSync(appBinary).includes(dialogVariable)) {
  console.error(
    `${appBinary} is not a test build: this benchmark picks its file through ${dialogVariable}, which only a ` +
      'test build (cmake --preset test, KORVINTA_TEST_HOOKS=ON) reads. Build the test preset and point KORVINTA_APP at it.',
  );
  process.exit(2);
}

function srtTime(seconds) {
  const ms = Math.round(seconds * 1000);
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return `${pad(Math.floor(ms / 3600000))}:${pad(Math.floor(ms / 60000) % 60)}:${pad(Math.floor(ms / 1000) % 60)},${pad(ms % 1000, 3)}`;
}

const home = makeHome('korvinta-bench-');
const srt = path.join(home, 'Videos', 'long.srt');
const lines = [];
for (let i = 0; i < count; i++) {
  const text = i % 7 === 0 ? `第 ${i + 1} 句：今天的天气非常好，我们一起去公园散步吧。公园里有很多人在跑步！` : `第 ${i + 1} 句字幕`;
  lines.push(`${i + 1}\n${srtTime(i * 2)} --> ${srtTime(i * 2 + 1.5)}\n${text}\n`);
}
fs.writeFileSync(srt, lines.join('\n'));
const answers = path.join(home, 'dialog-answers.txt');
fs.writeFileSync(answers, `${srt}\n`);

const app = await launchApp({ home, env: { [dialogVariable]: answers } });
try {
  const { session } = app;
  // Slow machines take longer than WebDriver's 30 s default for one script.
  await session.setTimeouts({ script: 600000 });
  await session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);
  await session.run(() => document.fonts.ready.then(() => true));

  // The pick, through the page as the user clicks: timed from the click to
  // the frame after the first rows are in the document.
  const load = await session.run(
    () =>
      new Promise((resolve) => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '选择');
        const started = performance.now();
        const observer = new MutationObserver(() => {
          if (!document.querySelector('[data-cue-index]')) return;
          observer.disconnect();
          const inserted = performance.now();
          requestAnimationFrame(() =>
            setTimeout(() => {
              const painted = performance.now();
              resolve({
                paintedAt: painted,
                clickToPaint: painted - started,
                clickToDom: inserted - started,
                rows: document.querySelectorAll('[data-cue-index]').length,
                fieldSizing: CSS.supports('field-sizing', 'content'),
              });
            }, 0),
          );
        });
        observer.observe(document.body, { childList: true, subtree: true });
        button.click();
      }),
  );
  const ms = (v) => `${v.toFixed(0)} ms`;
  // A jump: at the start of a frame the list is moved so that `fraction` of it
  // stands at its middle, as a drag of the scroll bar's thumb moves it. Rows
  // are shown once the row under the list's middle is one near that place in
  // the list, with a frame drawn after it; the longest frame counts until ten
  // frames after that (or 5 s without rows).
  const jump = (fraction) =>
    session.run(
      (f, n) =>
        new Promise((resolve) => {
          const list = document.querySelector('[data-slot="cue-list"]');
          const box = list.getBoundingClientRect();
          const rowAtMiddle = () => {
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            const row = hit?.closest('[data-cue-index]');
            return row ? Number(row.dataset.cueIndex) : null;
          };
          let started = 0;
          let last = 0;
          let worst = 0;
          let found = null;
          let shown = null;
          let after = 0;
          requestAnimationFrame(function tick(now) {
            if (started === 0) {
              started = now;
              list.scrollTop = f * list.scrollHeight - list.clientHeight / 2;
            } else {
              worst = Math.max(worst, now - last);
              if (shown !== null) after += 1;
              else if (found !== null) shown = now - started;
              else {
                const row = rowAtMiddle();
                // Near the place asked for: the rows above it may not all have their real heights yet.
                if (row !== null && Math.abs(row - f * n) < n * 0.05) found = row;
              }
            }
            last = now;
            if (after >= 10 || now - started > 5000) resolve({ shown, worst, row: found });
            else requestAnimationFrame(tick);
          });
        }),
      fraction,
      count,
    );
  const jumps = async (fractions) => {
    const out = [];
    for (const fraction of fractions) out.push({ fraction, ...(await jump(fraction)) });
    return out;
  };
  const jumpLine = (j) =>
    `to ${j.fraction * 100} %: ${j.shown === null ? 'no rows within 5 s' : `rows after ${ms(j.shown)} (row ${j.row + 1})`}, longest frame ${ms(j.worst)}`;
  // Right after the pick, while the rows still enter, as a user who drags the
  // scroll bar at once.
  const enteringJumps = await jumps([0.5, 0.9]);

  // The back end's share: the same file read again through the command alone.
  const backEnd = await session.run((file) => {
    const started = performance.now();
    return window.__KORVINTA__.invoke('preview_subtitle', { path: file }).then(() => performance.now() - started);
  }, srt);

  console.log(`binary: ${appBinary}`);
  console.log(`cues: ${count} (rows at the first paint: ${load.rows}; the engine sizes text boxes itself: ${load.fieldSizing})`);
  console.log(`first list paint: ${ms(load.clickToPaint)} from the click (goal < 300 ms); rows in the document after ${ms(load.clickToDom)}`);
  console.log(`  preview_subtitle alone (dialog left out) answers in ${ms(backEnd)}`);

  // How long until every row is in the document, and the worst frame from
  // the end of the jumps on (theirs are printed with them).
  const fill = await session.run(
    (n, paintedAt) =>
      new Promise((resolve) => {
        let last = performance.now();
        let worst = 0;
        let frames = 0;
        requestAnimationFrame(function tick(now) {
          worst = Math.max(worst, now - last);
          last = now;
          frames += 1;
          if (document.querySelectorAll('[data-cue-index]').length >= n) {
            resolve({ allRowsMs: now - paintedAt, worst, frames });
            return;
          }
          requestAnimationFrame(tick);
        });
      }),
    count,
    load.paintedAt,
  );
  console.log(
    `all ${count} rows in the list ${fill.frames > 1 ? `${ms(fill.allRowsMs)} after the first paint; worst frame after the jumps ${ms(fill.worst)}` : 'before the jumps ended'}`,
  );

  // Once every row is in, into other parts never shown.
  const settledJumps = await jumps([0.3, 0.7]);

  // The processes whose CPU time is shown beside the scroll: the X server of
  // this display (tests/e2e/with-display starts it beside this script), the
  // program and its web process.
  const programPid = app.programPid();
  const cpuOf = {
    'web process': descendants(programPid).find((pid) => comm(pid) === 'WebKitWebProces'),
    program: programPid,
    'X server': xServerPid(),
  };
  const cpuBefore = Object.fromEntries(Object.entries(cpuOf).map(([name, pid]) => [name, cpuMs(pid)]));

  // Scrolls from the top to the end at a steady pace, one step a frame, and
  // records the time between frames.
  const scroll = await session.run(
    () =>
      new Promise((resolve) => {
        const list = document.querySelector('[data-slot="cue-list"]');
        const step = list.clientHeight * 2;
        const frames = [];
        let last = performance.now();
        list.scrollTop = 0;
        const started = last;
        requestAnimationFrame(function tick(now) {
          frames.push(now - last);
          last = now;
          const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
          // A list too slow to scroll is measured over its first 90 s (one WebDriver call lasts at most 120 s).
          if (atEnd || now - started > 90000) {
            const slowest = frames
              .map((ms, n) => ({ ms, n }))
              .sort((a, b) => b.ms - a.ms)
              .slice(0, 5);
            frames.sort((a, b) => a - b);
            resolve({
              slowest,
              over100: frames.filter((ms) => ms > 100).length,
              frames: frames.length,
              worst: frames[frames.length - 1],
              p95: frames[Math.floor(frames.length * 0.95)],
              median: frames[Math.floor(frames.length / 2)],
              totalMs: now - started,
              reached: (list.scrollTop + list.clientHeight) / list.scrollHeight,
              height: list.scrollHeight,
            });
            return;
          }
          list.scrollTop += step;
          requestAnimationFrame(tick);
        });
      }),
  );

  const cpuDuringScroll = Object.entries(cpuOf)
    .map(([name, pid]) => `${name} ${(cpuMs(pid) - cpuBefore[name]).toFixed(0)} ms`)
    .join(', ');

  // Keystrokes in a cue: from the input event to the next frame. `place`
  // 'middle' types into a cue near the middle, centred in the list; 'bottom'
  // types a new line each time into the last cue, with the list scrolled to its
  // end, so the box grows past the list's lower edge and the list follows it.
  const typeKeys = (place) =>
    session.run(
      (n, where) =>
        new Promise((resolve) => {
          const list = document.querySelector('[data-slot="cue-list"]');
          const index = where === 'bottom' ? n - 1 : Math.floor(n / 2);
          const added = where === 'bottom' ? '\n字' : '字';
          const row = document.querySelector(`[data-cue-index="${index}"]`);
          if (where === 'bottom') list.scrollTop = list.scrollHeight;
          else row.scrollIntoView({ block: 'center' });
          // The row's text box, focused as a click does (the plain box turns into the text area).
          row.querySelector('[data-slot="cue-text"]')?.focus();
          let box = null;
          const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
          const times = [];
          let shown = 0;
          let k = 0;
          const next = () => {
            if (k === 20) {
              times.sort((a, b) => a - b);
              resolve({ keystrokes: times.length, worst: times[times.length - 1], median: times[10], shown });
              return;
            }
            k += 1;
            const start = performance.now();
            setValue.call(box, `${box.value}${added}`);
            box.dispatchEvent(new Event('input', { bubbles: true }));
            requestAnimationFrame(() =>
              setTimeout(() => {
                times.push(performance.now() - start);
                const view = list.getBoundingClientRect();
                if (box.getBoundingClientRect().bottom <= view.top + list.clientTop + list.clientHeight + 0.5) shown += 1;
                setTimeout(next, 30);
              }, 0),
            );
          };
          setTimeout(() => {
            box = row.querySelector('textarea');
            box.focus();
            next();
          }, 500);
        }),
      count,
      place,
    );
  const typing = await typeKeys('middle');
  const growing = await typeKeys('bottom');

  // Undo and redo from the keys, as the user presses them with no text field
  // focused: each timed from the key to the next frame, with the cue it
  // changed brought into view and focused. The typing above made two steps
  // (one in the middle cue, one in the last); a split of the first cue and a
  // delete of the second are made here, each timed too.
  const undoRedo = await session.run(
    () =>
      new Promise((resolve) => {
        const nextFrame = (start) =>
          new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0)));
        const key = (shift) => {
          document.activeElement?.blur();
          const start = performance.now();
          document.body.dispatchEvent(new KeyboardEvent('keydown', { key: shift ? 'Z' : 'z', ctrlKey: true, shiftKey: shift, bubbles: true }));
          return nextFrame(start);
        };
        const button = async (index, text) => {
          const row = document.querySelector(`[data-cue-index="${index}"]`);
          row.scrollIntoView({ block: 'center' });
          row.querySelector('[data-slot="cue-text"]')?.focus();
          await new Promise((r) => setTimeout(r, 300));
          const target = [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
          const start = performance.now();
          target.click();
          return nextFrame(start);
        };
        // From the frame after a change until no row of the list has changed
        // for half a second: when the last row changed, and the longest frame.
        const catchUp = () =>
          new Promise((done) => {
            const list = document.querySelector('[data-slot="cue-list"]');
            const started = performance.now();
            let changed = started;
            const observer = new MutationObserver(() => {
              changed = performance.now();
            });
            observer.observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
            let last = started;
            let worst = 0;
            requestAnimationFrame(function tick(now) {
              worst = Math.max(worst, now - last);
              last = now;
              if (now - changed < 500 && now - started < 20000) {
                requestAnimationFrame(tick);
                return;
              }
              observer.disconnect();
              done({ ms: changed - started, worst });
            });
          });
        const run = async () => {
          const out = [];
          out.push(['undo of the typing in the last cue', await key(false)]);
          out.push(['undo of the typing in the middle cue', await key(false)]);
          out.push(['redo of the typing in the middle cue', await key(true)]);
          out.push(['redo of the typing in the last cue', await key(true)]);
          out.push(['split of the first cue (按句拆开)', await button(0, '按句拆开')]);
          const splitCatchUp = await catchUp();
          out.push(['undo of that split', await key(false)]);
          out.push(['redo of that split', await key(true)]);
          out.push(['delete of the third cue', await button(2, '删除这条')]);
          out.push(['undo of that delete', await key(false)]);
          out.push(['redo of that delete', await key(true)]);
          out.push(['merge of the second cue with the third (并入下一条)', await button(1, '并入下一条')]);
          out.push(['undo of that merge', await key(false)]);
          out.push(['redo of that merge', await key(true)]);
          await catchUp();
          // Every row in list order, numbered by its place.
          const rows = [...document.querySelectorAll('[data-cue-index]')];
          const wrong = rows.filter((row, k) => {
            const label = row.querySelector('[data-slot="cue-text"], textarea')?.getAttribute('aria-label');
            return (
              row.dataset.cueIndex !== String(k) ||
              !row.firstElementChild.textContent.startsWith(`${k + 1}.`) ||
              label !== `第 ${k + 1} 条字幕`
            );
          });
          resolve({ out, splitCatchUp, rows: rows.length, wrong: wrong.length });
        };
        void run();
      }),
  );

  console.log(
    `scroll end to end (${scroll.height} px in ${scroll.frames} frames, ${ms(scroll.totalMs)}; reached ${(scroll.reached * 100).toFixed(0)}% of the list):`,
  );
  console.log(`  worst frame ${ms(scroll.worst)} (goal ≤ 50 ms), 95th percentile ${ms(scroll.p95)}, median ${ms(scroll.median)}`);
  console.log(
    `  ${scroll.over100} frames over 100 ms; slowest at frame ${scroll.slowest.map((f) => `${f.n} (${ms(f.ms)})`).join(', ')}; ` +
      `CPU meanwhile: ${cpuDuringScroll}`,
  );
  console.log(`keystroke to next frame (${typing.keystrokes} keys): worst ${ms(typing.worst)}, median ${ms(typing.median)}`);
  console.log(
    `new line in the last cue at the list's lower edge, to the next frame (${growing.keystrokes} keys): worst ${ms(growing.worst)}, median ${ms(growing.median)}; box shown after ${growing.shown} of ${growing.keystrokes}`,
  );

  console.log('undo and redo, from the key to the next frame (goal: within one frame, 16 ms):');
  for (const [what, time] of undoRedo.out) console.log(`  ${what}: ${ms(time)}`);
  console.log(
    `  the rows the split moved out of view caught up ${ms(undoRedo.splitCatchUp.ms)} after its frame, longest frame meanwhile ${ms(undoRedo.splitCatchUp.worst)}`,
  );
  console.log(
    `  at the end, rows whose number, accessible name or data-cue-index is not their place: ${undoRedo.wrong} of ${undoRedo.rows}`,
  );
  console.log(`jump into rows never shown (goal: rows within 300 ms, no frame over 150 ms):`);
  console.log(`  right after the pick, while the rows enter: ${enteringJumps.map(jumpLine).join('; ')}`);
  console.log(`  once every row is in: ${settledJumps.map(jumpLine).join('; ')}`);
  console.log(`load average ${loadAverage()}`);
} finally {
  await app.close();
}
