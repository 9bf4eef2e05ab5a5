// The studio's cue list in the real window: a subtitle long enough to scroll,
// its last cue typed into line after line at the list's lower edge. The list
// keeps the growing text box and its caret in view, and nothing else moves.
// Then a long subtitle, jumped far into (the list moved at once, the scroll
// bar's thumb dragged) while its rows still enter and once they all are in:
// the list shows the rows of the place it jumped to, in order. Last, a cue
// clicked far past the end of the clip stays in view while it is typed into,
// and keeps the keys when merged with the next cue or deleted. Then the
// timing tools on a small CRLF subtitle: a start typed into its field, a
// shift of every cue, a sync by two points and a band's edge dragged on the
// waveform strip, each changing the file's timing lines alone, and four
// undos bringing the file back to its own bytes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip } from './lib/media.mjs';
import { CTRL, fillField, paintedScreenshot, pressKeys, screenshotsAtBothSizes, useTheme } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles, openClipAndSubtitle } from './lib/studio-ui.mjs';

const CUES = 40;
const LAST = `textarea[aria-label="第 ${CUES} 条字幕"]`;
const ENTER = '\uE007';

const srtTime = (s) => `00:00:${String(Math.floor(s)).padStart(2, '0')},${String(Math.round((s % 1) * 1000)).padStart(3, '0')}`;
const SRT =
  Array.from({ length: CUES }, (_, i) => `${i + 1}\n${srtTime(i * 0.3)} --> ${srtTime(i * 0.3 + 0.25)}\n第${i + 1}句字幕`).join('\n\n') + '\n';

// The long subtitle's cues, each text naming its number.
const LONG_CUES = 3000;
const LONG_SRT =
  Array.from({ length: LONG_CUES }, (_, i) => {
    const t = (s) => `${String(Math.floor(s / 3600)).padStart(2, '0')}:${String(Math.floor(s / 60) % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')},000`;
    return `${i + 1}\n${t(i * 2)} --> ${t(i * 2 + 1)}\n${i % 9 === 0 ? `长列表第${i + 1}句，这一句比较长，\n换了一行` : `长列表第${i + 1}句`}`;
  }).join('\n\n') + '\n';

// A subtitle far longer than the 13 s clip: 1,100 cues of 1.8 s, one every
// 2 s, so that the clip's end lies inside cue 7.
const PAST_END_CUES = 1100;
const hms = (s) =>
  [Math.floor(s / 3600), Math.floor(s / 60) % 60, Math.floor(s) % 60].map((n) => String(n).padStart(2, '0')).join(':') +
  `,${String(Math.round((s % 1) * 1000)).padStart(3, '0')}`;
const PAST_END_SRT =
  Array.from({ length: PAST_END_CUES }, (_, i) => `${i + 1}\n${hms(i * 2)} --> ${hms(i * 2 + 1.8)}\n长字幕第${i + 1}句`).join('\n\n') + '\n';

// A subtitle as Windows writes it, with a position after one cue's times.
const TIMING_TEXTS = ['第一句', '第二句', '第三句话比较长一点', '第四句', '第五句', '第六句'];
const TIMING_START = TIMING_TEXTS.map((_, i) => [1000 + 2000 * i, 2000 + 2000 * i]);
const msTime = (ms) =>
  `${[Math.floor(ms / 3600000), Math.floor(ms / 60000) % 60, Math.floor(ms / 1000) % 60].map((n) => String(n).padStart(2, '0')).join(':')},${String(ms % 1000).padStart(3, '0')}`;
const timingSrt = (times) =>
  times.map(([start, end], i) => `${i + 1}\r\n${msTime(start)} --> ${msTime(end)}${i === 1 ? ' X1:10 X2:20' : ''}\r\n${TIMING_TEXTS[i]}\r\n`).join('\r\n');

const frames = (session) => session.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));

// Where the last cue's text box stands against the list's visible part, and
// what else could have moved (the page, the focus).
const layout = (session) =>
  session.run((selector) => {
    const list = document.querySelector('[data-slot="cue-list"]');
    const area = document.querySelector(selector);
    const outer = list.getBoundingClientRect();
    const box = area.getBoundingClientRect();
    // The row's split and merge buttons, shown under the box once the cue is long.
    const bar = area.closest('[data-cue-index]').querySelector('[data-slot="cue-actions"]');
    const viewTop = outer.top + list.clientTop;
    return {
      viewTop,
      viewBottom: viewTop + list.clientHeight,
      boxTop: box.top,
      boxBottom: box.bottom,
      barBottom: bar ? bar.getBoundingClientRect().bottom : null,
      scrollTop: list.scrollTop,
      pageScroll: document.scrollingElement.scrollTop,
      focused: document.activeElement === area,
      lines: area.value.split('\n').length,
    };
  }, LAST);

// The list scrolled to its very end (runs laid out late may lengthen it once more).
async function scrollToEnd(session) {
  await session.waitFor(async () => {
    const list = document.querySelector('[data-slot="cue-list"]');
    list.scrollTop = list.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));
    return list.scrollTop > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
  });
}

// Types `count` more lines at the end of the last cue; after each, its box's
// bottom edge is inside the list's visible part and the focus stayed in it.
// What the list's visible part shows, read at points 12 px apart down its
// middle: the number of the row under each point (null where no row is) and,
// for each row seen, whether its text box holds that row's own text.
const shownRows = (session) =>
  session.run(() => {
    const list = document.querySelector('[data-slot="cue-list"]');
    const box = list.getBoundingClientRect();
    const top = box.top + list.clientTop;
    const rows = [];
    const texts = {};
    for (let y = top + 2; y < top + list.clientHeight - 2; y += 12) {
      const row = document.elementFromPoint(box.left + box.width / 2, y)?.closest('[data-cue-index]');
      const n = row ? Number(row.dataset.cueIndex) + 1 : null;
      rows.push(n);
      if (row) {
        const text = row.querySelector('[data-slot="cue-text"], textarea');
        texts[n] = (text.value ?? text.textContent).replace(/\u200b$/u, '').split('\n')[0].replace(/，.*$/u, '');
      }
    }
    const middle = (list.scrollTop + list.clientHeight / 2) / list.scrollHeight;
    return { rows, texts, middle };
  });

// Waits until the list's visible part is full of rows, then checks them: in
// list order, with no gap, each with its own text, and around `fraction` of
// the list. Answers the row numbers seen.
async function expectRowsAt(session, fraction, what) {
  let seen = null;
  const end = Date.now() + 15000;
  for (;;) {
    seen = await shownRows(session);
    if (!seen.rows.includes(null) || Date.now() > end) break;
    await frames(session);
  }
  assert.ok(!seen.rows.includes(null), `${what}: rows under every point of the list, not empty room: ${JSON.stringify(seen.rows)}`);
  const numbers = [...new Set(seen.rows)];
  numbers.forEach((n, k) => {
    if (k > 0) assert.equal(n, numbers[k - 1] + 1, `${what}: rows in list order with none missing: ${numbers}`);
    assert.equal(seen.texts[n], `长列表第${n}句`, `${what}: row ${n} shows its own text`);
  });
  const middle = numbers[Math.floor(numbers.length / 2)] / LONG_CUES;
  assert.ok(Math.abs(middle - fraction) < 0.05, `${what}: rows ${numbers[0]}–${numbers[numbers.length - 1]} stand near ${fraction * 100} % of the list`);
  return numbers;
}

// Moves the list at the start of a frame so that `fraction` of it stands at its middle.
const jumpTo = (session, fraction) =>
  session.run(
    (f) =>
      new Promise((resolve) =>
        requestAnimationFrame(() => {
          const list = document.querySelector('[data-slot="cue-list"]');
          list.scrollTop = f * list.scrollHeight - list.clientHeight / 2;
          resolve(true);
        }),
      ),
    fraction,
  );

async function typeLines(session, count, tag) {
  for (let n = 1; n <= count; n++) {
    const before = await layout(session);
    await session.typeInto(LAST, `${ENTER}${tag}第${n}行`);
    await session.waitFor((lines, selector) => document.querySelector(selector).value.split('\n').length === lines, {}, before.lines + 1, LAST);
    await frames(session);
    const now = await layout(session);
    assert.ok(now.focused, 'the text box keeps the focus');
    assert.equal(now.pageScroll, 0, 'the page itself does not scroll');
    // The box's bottom edge and its focus ring (3 px) show, with the row's
    // buttons under it when it has them, and the list moved no further than a small margin.
    const lowest = Math.max(now.boxBottom, now.barBottom ?? -Infinity);
    assert.ok(now.boxBottom + 3 <= now.viewBottom + 0.5, `line ${n}: box bottom ${now.boxBottom} inside the list's ${now.viewBottom}`);
    assert.ok(lowest <= now.viewBottom + 0.5, `line ${n}: the buttons' bottom ${lowest} inside the list's ${now.viewBottom}`);
    assert.ok(lowest >= now.viewBottom - 12, `line ${n}: the list moved just enough (${lowest} vs ${now.viewBottom})`);
  }
}

describe('typing into the cue at the bottom of the list', () => {
  let app;
  let timingFile;
  before(async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 13, size: '320x180' });
    const srt = path.join(home, 'Videos', 'clip.srt');
    fs.writeFileSync(srt, SRT);
    const long = path.join(home, 'Videos', 'long.srt');
    fs.writeFileSync(long, LONG_SRT);
    const pastEnd = path.join(home, 'Videos', 'past-end.srt');
    fs.writeFileSync(pastEnd, PAST_END_SRT);
    timingFile = path.join(home, 'Videos', 'timing.srt');
    fs.writeFileSync(timingFile, timingSrt(TIMING_START));
    app = await launchWithFiles(home, [clip, srt, long, pastEnd, timingFile]);
    await app.session.setWindowRect({ width: 1200, height: 840 });
    await app.session.waitFor(() => window.innerWidth === 1200);
    await openClipAndSubtitle(app.session, CUES);
  });
  after(async () => {
    await app?.close();
  });

  it('keeps the growing last cue inside the list at 1200×840 in both themes', async () => {
    const { session } = app;
    await useTheme(session, 'light');
    await scrollToEnd(session);
    saveScreenshot('cuelist-light-end-before.png', await paintedScreenshot(session));
    await session.click(`[aria-label="第 ${CUES} 条字幕"]`);
    await session.waitFor((s) => document.activeElement?.matches(s), {}, LAST);
    await typeLines(session, 4, '');
    saveScreenshot('cuelist-light-end-after.png', await paintedScreenshot(session));
    await useTheme(session, 'dark');
    await session.run((s) => document.querySelector(s).focus(), LAST);
    await typeLines(session, 2, '暗');
    saveScreenshot('cuelist-dark-end-after.png', await paintedScreenshot(session));
  });

  it('leaves a list the user scrolled alone until a key moves the caret', async () => {
    const { session } = app;
    const start = await layout(session);
    // Scrolled up, as by the wheel: the box's lower lines go below the edge and stay there.
    await session.run(() => {
      const list = document.querySelector('[data-slot="cue-list"]');
      list.scrollTop -= 60;
      list.dispatchEvent(new WheelEvent('wheel', { deltaY: -60, bubbles: true }));
    });
    await frames(session);
    await frames(session);
    const scrolled = await layout(session);
    assert.equal(scrolled.scrollTop, start.scrollTop - 60, 'no jump back while the user scrolls');
    assert.ok(scrolled.boxBottom > scrolled.viewBottom);
    assert.ok(scrolled.focused);
    // The caret moves along its last line: the line comes back into view.
    await session.perform([{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: '\uE012' }, { type: 'keyUp', value: '\uE012' }] }]);
    await frames(session);
    await frames(session);
    const shown = await layout(session);
    assert.ok(shown.boxBottom + 3 <= shown.viewBottom + 0.5, `box bottom ${shown.boxBottom} inside ${shown.viewBottom}`);
    assert.ok(shown.focused);
    assert.equal(shown.pageScroll, 0);
  });

  it('keeps the growing last cue inside the list at the minimum 960×640 in both themes', async () => {
    const { session } = app;
    await session.setWindowRect({ width: 960, height: 640 });
    await session.waitFor(() => window.innerWidth === 960);
    await frames(session);
    await scrollToEnd(session);
    saveScreenshot('cuelist-dark-min-before.png', await paintedScreenshot(session));
    // Typed one character before the end: the caret's line is found by measuring, not by its offset.
    await session.run((s) => {
      const area = document.querySelector(s);
      area.focus();
      area.setSelectionRange(area.value.length - 1, area.value.length - 1);
    }, LAST);
    await typeLines(session, 3, '小');
    saveScreenshot('cuelist-dark-min-after.png', await paintedScreenshot(session));
    await useTheme(session, 'light');
    await session.run((s) => document.querySelector(s).focus(), LAST);
    await typeLines(session, 2, '亮');
    saveScreenshot('cuelist-light-min-after.png', await paintedScreenshot(session));
  });

  it('brings the buttons of a cue opened at the list\'s lower edge into view at 960×640', async () => {
    const { session } = app;
    const label = `第 ${CUES - 1} 条字幕`;
    // The cue before the last stands with its text box just above the list's lower edge.
    await session.run((index) => {
      const list = document.querySelector('[data-slot="cue-list"]');
      const box = document.querySelector(`[data-cue-index="${index}"] [data-slot="cue-text"]`);
      const viewBottom = list.getBoundingClientRect().top + list.clientTop + list.clientHeight;
      list.scrollTop += box.getBoundingClientRect().bottom - (viewBottom - 4);
    }, CUES - 2);
    await frames(session);
    const barPlace = () =>
      session.run((index) => {
        const list = document.querySelector('[data-slot="cue-list"]');
        const bar = document.querySelector(`[data-cue-index="${index}"] [data-slot="cue-actions"]`);
        const area = document.querySelector(`[data-cue-index="${index}"] textarea`);
        if (!bar || !area) return null;
        const viewTop = list.getBoundingClientRect().top + list.clientTop;
        return {
          viewTop,
          viewBottom: viewTop + list.clientHeight,
          barTop: bar.getBoundingClientRect().top,
          barBottom: bar.getBoundingClientRect().bottom,
          boxTop: area.getBoundingClientRect().top,
          buttons: [...bar.querySelectorAll('button')].map((b) => b.textContent.trim()),
          focused: document.activeElement === area,
        };
      }, CUES - 2);
    const before = await session.run(() => document.querySelector('[data-slot="cue-list"]').scrollTop);
    await session.click(`[aria-label="${label}"]`);
    await session.waitFor((l) => document.activeElement?.matches(`textarea[aria-label="${l}"]`), {}, label);
    await frames(session);
    const opened = await barPlace();
    assert.deepEqual(opened.buttons, ['并入下一条', '删除这条']);
    assert.ok(opened.focused);
    assert.ok(opened.barBottom <= opened.viewBottom + 0.5, `the buttons show: ${JSON.stringify(opened)}`);
    assert.ok(opened.boxTop >= opened.viewTop, `the box shows too: ${JSON.stringify(opened)}`);
    const after = await session.run(() => document.querySelector('[data-slot="cue-list"]').scrollTop);
    assert.ok(after > before && after - before < 60, `the list moved just enough: ${before} → ${after}`);
    for (const theme of ['dark', 'light']) {
      await useTheme(session, theme);
      await session.run((l) => document.querySelector(`textarea[aria-label="${l}"]`).focus(), label);
      saveScreenshot(`cuelist-${theme}-min-buttons.png`, await paintedScreenshot(session));
    }

    // A line added keeps them in view under the growing box.
    await session.typeInto(`textarea[aria-label="${label}"]`, `${ENTER}加一行`);
    await session.waitFor((l) => document.querySelector(`textarea[aria-label="${l}"]`).value.includes('\n'), {}, label);
    await frames(session);
    const grown = await barPlace();
    assert.ok(grown.focused);
    assert.ok(grown.barBottom <= grown.viewBottom + 0.5, `the buttons still show: ${JSON.stringify(grown)}`);
  });

  it('shows the right rows after a jump far into a long list, while its rows enter and once they are all in', async () => {
    const { session } = app;
    await session.setWindowRect({ width: 1200, height: 840 });
    await session.waitFor(() => window.innerWidth === 1200);
    await useTheme(session, 'light');
    await clickEnabledButton(session, '选择');
    // The long subtitle's first rows are in; the list jumps to its middle at once.
    await session.waitFor(() => document.querySelector('[data-slot="cue-text"]')?.textContent.startsWith('长列表'), { timeoutMs: 60000 });
    const entering = await session.run(() => document.querySelectorAll('[data-cue-index]').length);
    await jumpTo(session, 0.5);
    await expectRowsAt(session, 0.5, `a jump to the middle with ${entering} of ${LONG_CUES} rows in`);
    saveScreenshot('cuelist-light-jump-middle.png', await paintedScreenshot(session));

    // The scroll bar's thumb dragged to 90 % of its track, as the user drags it.
    const bar = await session.run(() => {
      const list = document.querySelector('[data-slot="cue-list"]');
      const box = list.getBoundingClientRect();
      const track = list.clientHeight;
      const thumb = Math.max(32, (track * track) / list.scrollHeight);
      const at = (scroll) => box.top + list.clientTop + (scroll / (list.scrollHeight - list.clientHeight)) * (track - thumb) + thumb / 2;
      return { x: Math.round(box.right - 5), from: Math.round(at(list.scrollTop)), to: Math.round(box.top + list.clientTop + 0.9 * (track - thumb) + thumb / 2) };
    });
    await session.perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: bar.x, y: bar.from, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', x: bar.x, y: bar.to, duration: 200 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    const dragged = await session.run(() => {
      const list = document.querySelector('[data-slot="cue-list"]');
      return list.scrollTop / (list.scrollHeight - list.clientHeight);
    });
    assert.ok(Math.abs(dragged - 0.9) < 0.05, `the thumb dragged the list to ${dragged}`);
    await expectRowsAt(session, 0.9, 'the thumb dragged to 90 %');

    // Every row in, into a part not shown yet, in the dark theme too.
    await session.waitFor((n) => document.querySelectorAll('[data-cue-index]').length === n, { timeoutMs: 60000 }, LONG_CUES);
    await useTheme(session, 'dark');
    await jumpTo(session, 0.3);
    const rows = await expectRowsAt(session, 0.3, 'a jump to 30 % with every row in');
    saveScreenshot('cuelist-dark-jump-30.png', await paintedScreenshot(session));
    // A row there is edited as any other: its box opens with its text and grows
    // with a new line. Focused from the keyboard: a click would also seek the
    // short clip, whose end lies far before this cue.
    const label = `第 ${rows[1]} 条字幕`;
    await session.run((l) => document.querySelector(`[aria-label="${l}"]`).focus(), label);
    await session.waitFor((l) => document.activeElement?.matches(`textarea[aria-label="${l}"]`), {}, label);
    const before = await session.run((l) => document.querySelector(`textarea[aria-label="${l}"]`).offsetHeight, label);
    await session.typeInto(`textarea[aria-label="${label}"]`, `${ENTER}跳转后加一行`);
    await session.waitFor(
      (l, h) => {
        const area = document.querySelector(`textarea[aria-label="${l}"]`);
        return area.value.endsWith('\n跳转后加一行') && area.offsetHeight > h;
      },
      {},
      label,
      before,
    );
    await useTheme(session, 'light');
  });

  it('keeps a cue clicked past the video\'s end in view while the user types into it, at 960×640 in both themes', async () => {
    const { session } = app;
    await session.setWindowRect({ width: 960, height: 640 });
    await session.waitFor(() => window.innerWidth === 960);
    await clickEnabledButton(session, '选择');
    await session.waitFor((n) => document.querySelector('[data-slot="cue-count"]')?.textContent === `${n} 条`, { timeoutMs: 60000 }, PAST_END_CUES);
    // Cue 1066 starts at 35:30, long after the clip's end at 0:13. The user
    // scrolls the list to it (its rows enter over a few frames).
    const index = 1065;
    await session.waitFor(
      async (i) => {
        const list = document.querySelector('[data-slot="cue-list"]');
        const row = list.querySelector(`[data-cue-index="${i}"]`);
        if (!row) return false;
        const view = list.getBoundingClientRect();
        list.scrollTop += row.getBoundingClientRect().top - (view.top + list.clientHeight / 2);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));
        const box = row.getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.top + list.clientHeight;
      },
      { timeoutMs: 30000 },
      index,
    );
    const label = `第 ${index + 1} 条字幕`;
    await session.click(`[aria-label="${label}"]`);
    await session.waitFor((l) => document.activeElement?.matches(`textarea[aria-label="${l}"]`), {}, label);
    // The click seeks there; the video stops at its end, in cue 7 (0:12 to 0:13.8).
    await session.waitFor(
      () => {
        const video = document.querySelector('[data-slot="video-preview"] video');
        return !video.seeking && video.currentTime > 12.5 && document.querySelector('[data-active]')?.dataset.cueIndex === '6';
      },
      { timeoutMs: 30000 },
    );
    await frames(session);
    await frames(session);
    const rowPlace = () =>
      session.run((l) => {
        const list = document.querySelector('[data-slot="cue-list"]');
        const area = document.querySelector(`textarea[aria-label="${l}"]`);
        const view = list.getBoundingClientRect();
        const box = area?.getBoundingClientRect();
        return {
          viewTop: view.top + list.clientTop,
          viewBottom: view.top + list.clientTop + list.clientHeight,
          boxTop: box?.top ?? null,
          boxBottom: box?.bottom ?? null,
          focused: !!area && document.activeElement === area,
          text: area?.value ?? null,
          scrollTop: list.scrollTop,
        };
      }, label);
    const clicked = await rowPlace();
    assert.ok(clicked.focused, `the clicked cue keeps the keys: ${JSON.stringify(clicked)}`);
    assert.ok(clicked.boxTop >= clicked.viewTop && clicked.boxBottom <= clicked.viewBottom, `the clicked cue stays in view: ${JSON.stringify(clicked)}`);
    // Typed as the keyboard does, into the focused box: no scroll of WebDriver's own.
    await session.perform([{ type: 'key', id: 'k', actions: [...'ok'].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }]);
    await session.waitFor((l) => document.querySelector(`textarea[aria-label="${l}"]`)?.value.endsWith('ok'), {}, label);
    await frames(session);
    const typed = await rowPlace();
    assert.equal(typed.text, `长字幕第${index + 1}句ok`);
    assert.ok(typed.focused);
    assert.ok(typed.boxTop >= typed.viewTop && typed.boxBottom <= typed.viewBottom, `typed where the user sees: ${JSON.stringify(typed)}`);
    for (const theme of ['dark', 'light']) {
      await useTheme(session, theme);
      await session.run((l) => document.querySelector(`textarea[aria-label="${l}"]`).focus(), label);
      saveScreenshot(`cuelist-${theme}-min-past-end.png`, await paintedScreenshot(session));
    }
  });

  // The row the buttons belong to is drawn anew by a merge or delete: the keys
  // stay with the cue acted on, so the next key goes on with the editing.
  it('keeps the keys on the cue after 并入下一条 and 删除这条', async () => {
    const { session } = app;
    const index = 1065;
    const label = `第 ${index + 1} 条字幕`;
    const focused = () => session.run(() => ({ label: document.activeElement?.getAttribute('aria-label'), caret: document.activeElement?.selectionStart ?? null, text: document.activeElement?.value ?? null }));
    const typeKey = (c) => session.perform([{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }] }]);
    await session.run((l) => document.querySelector(`textarea[aria-label="${l}"]`).focus(), label);
    const before = await focused();
    await clickEnabledButton(session, '并入下一条', `[data-cue-index="${index}"]`);
    await session.waitFor((l, t) => document.activeElement?.matches(`textarea[aria-label="${l}"]`) && document.activeElement.value !== t, {}, label, before.text);
    const merged = await focused();
    assert.equal(merged.text, `${before.text}长字幕第${index + 2}句`);
    assert.equal(merged.caret, before.text.length, 'the caret where the two texts meet');
    await typeKey('和');
    await session.waitFor((l) => document.querySelector(`textarea[aria-label="${l}"]`)?.value.includes('ok和长字幕'), {}, label);

    // The cue after the merged one takes its place, and the keys.
    await clickEnabledButton(session, '删除这条', `[data-cue-index="${index}"]`);
    const next = `长字幕第${index + 3}句`;
    await session.waitFor((l, t) => document.activeElement?.matches(`textarea[aria-label="${l}"]`) && document.activeElement.value === t, {}, label, next);
    await typeKey('!');
    await session.waitFor((l, t) => document.querySelector(`textarea[aria-label="${l}"]`)?.value === t, {}, label, `${next}!`);
  });

  it('changes only the timing lines through the row fields, the 时间轴 dialogs and the waveform, and undoes to the bytes', async () => {
    const { session } = app;
    await session.setWindowRect({ width: 1200, height: 840 });
    await session.waitFor(() => window.innerWidth === 1200);
    await clickEnabledButton(session, '选择');
    await session.waitFor((n) => document.querySelector('[data-slot="cue-count"]')?.textContent === `${n} 条`, { timeoutMs: 60000 }, TIMING_TEXTS.length);
    const original = fs.readFileSync(timingFile, 'utf8');
    // The autosave writes within a moment: the file is looked at for up to 15 s.
    const onDisk = async (expected, what) => {
      const end = Date.now() + 15000;
      while (fs.readFileSync(timingFile, 'utf8') !== expected && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.equal(fs.readFileSync(timingFile, 'utf8'), expected, `${what}: the file holds the new times and every other byte as it was`);
    };
    // The preview at the first cue: the waveform shows the clip's first seconds.
    await session.click('[data-cue-index="0"] [data-slot="cue-times"] > span');
    let times = TIMING_START.map((t) => [...t]);

    // A start typed as seconds, Enter commits it.
    await session.click('[aria-label="第 2 条开始时间"]');
    await session.waitFor(() => document.activeElement?.matches('input[aria-label="第 2 条开始时间"]'));
    await fillField(session, 'input[aria-label="第 2 条开始时间"]', '2.5');
    await pressKeys(session, ENTER);
    times[1][0] = 2500;
    await onDisk(timingSrt(times), 'a start typed');
    await screenshotsAtBothSizes(session, 'timing-row-fields', saveScreenshot);

    // Every cue half a second later.
    await session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="时间轴"]');
    await session.clickXPath('//*[@role="menuitem"][contains(normalize-space(.), "整体平移")]');
    await session.waitFor(() => document.activeElement?.closest('[data-slot="timing-shift"]'));
    await fillField(session, '[data-slot="timing-shift"] input[inputmode="decimal"]', '0.5');
    await screenshotsAtBothSizes(session, 'timing-shift-dialog', saveScreenshot);
    await session.run(() => document.querySelector('[data-slot="timing-shift"] input[inputmode="decimal"]').focus());
    await pressKeys(session, ENTER);
    times = times.map(([a, b]) => [a + 500, b + 500]);
    await onDisk(timingSrt(times), 'a shift of every cue');

    // Two sync points: cue 1 at 1 s, cue 6 at 12.6 s.
    await session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="时间轴"]');
    await session.clickXPath('//*[@role="menuitem"][contains(normalize-space(.), "两点同步")]');
    await session.waitFor(() => document.querySelector('[data-slot="timing-sync"]'));
    // Each field by its label, as the user finds it.
    const fieldOf = async (label) =>
      `[id="${await session.run((l) => [...document.querySelectorAll('[data-slot="timing-sync"] label')].find((e) => e.textContent === l).htmlFor, label)}"]`;
    await fillField(session, await fieldOf('第一个同步点的正确时间'), '1');
    await fillField(session, await fieldOf('第二个同步点的正确时间'), '12.6');
    await screenshotsAtBothSizes(session, 'timing-sync-dialog', saveScreenshot);
    await session.clickXPath('//*[@data-slot="timing-sync"]//button[normalize-space(.)="同步"]');
    const rate = (12600 - 1000) / (times[5][0] - times[0][0]);
    const from = times[0][0];
    times = times.map(([a, b]) => [Math.round(1000 + (a - from) * rate), Math.round(1000 + (b - from) * rate)]);
    await onDisk(timingSrt(times), 'a sync by two points');

    // The fix's dialog, seen and closed without a change.
    await session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="时间轴"]');
    await session.clickXPath('//*[@role="menuitem"][contains(normalize-space(.), "修正时间轴")]');
    await session.waitFor(() => document.querySelector('[data-slot="timing-fix"]'));
    await screenshotsAtBothSizes(session, 'timing-fix-dialog', saveScreenshot);
    await session.clickXPath('//*[@data-slot="timing-fix"]//button[normalize-space(.)="取消"]');
    await session.waitFor(() => !document.querySelector('[data-slot="timing-fix"]'));

    // Cue 3's end edge dragged a second to the right on the strip.
    await session.run(() => document.querySelector('[data-slot="waveform"]').scrollIntoView({ block: 'center' }));
    await session.waitFor(() => !document.querySelector('[data-slot="waveform-status"]'), { timeoutMs: 30000 });
    const edge = await session.run(() => {
      const strip = document.querySelector('[data-slot="waveform-strip"]');
      const box = document.querySelector('[aria-label="第 3 条字幕的结束"]').getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2), perSecond: strip.clientWidth / 30 };
    });
    const dx = Math.round(edge.perSecond);
    await session.perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: edge.x, y: edge.y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', x: edge.x + Math.round(dx / 2), y: edge.y, duration: 100 },
          { type: 'pointerMove', x: edge.x + dx, y: edge.y, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    const dragged = await session.waitFor((t) => {
      const end = document.querySelector('[aria-label="第 3 条结束时间"]').textContent;
      return end !== t ? end : null;
    }, {}, msTime(times[2][1]));
    const [h, m, rest] = dragged.split(':');
    const endMs = (Number(h) * 3600 + Number(m) * 60) * 1000 + Math.round(Number(rest.replace(',', '.')) * 1000);
    assert.ok(Math.abs(endMs - times[2][1] - 1000) <= 60, `the end moved by about a second: ${msTime(times[2][1])} → ${dragged}`);
    times[2][1] = endMs;
    await onDisk(timingSrt(times), 'an edge dragged');
    await screenshotsAtBothSizes(session, 'timing-waveform', saveScreenshot, {
      atSize: () => session.run(() => document.querySelector('[data-slot="waveform"]').scrollIntoView({ block: 'center' })),
    });

    // Four undos from the keys: the file's own bytes again.
    for (let k = 0; k < 4; k++) {
      await session.run(() => document.activeElement?.blur());
      await pressKeys(session, CTRL, 'z');
    }
    await onDisk(original, 'four undos');
  });
});
