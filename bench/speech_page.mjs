// Speech page benchmark in the real window: a text of 200,000 characters (by
// default Chinese without any mark, the shape that cost most) is pasted into
// 朗读文字, then 20 characters are typed at its end. Prints the time from the
// paste to the next frame and to the count ("… 字 · … 段") showing it, and from
// each keystroke to the next frame (worst and median), beside the baseline of
// a plain text area holding the same text, typed into by turns (what the web
// engine itself takes to edit and lay out such a text), and the same
// keystrokes in a short text. Goal: a keystroke reaches the next frame in
// under 50 ms. A screenshot of the page with the long text goes to
// tests/e2e/output/speech-long-text.png.
//
//   tests/e2e/with-display node bench/speech_page.mjs [characters, default 200000]
// KORVINTA_APP names the binary (default build/test/korvinta).
import { appBinary, launchApp, makeHome, saveScreenshot } from '../tests/e2e/lib/harness.mjs';
import { clickSidebar } from '../tests/e2e/lib/page-ui.mjs';

const size = Number(process.argv[2] ?? 200000);
const keys = 20;

const app = await launchApp({ home: makeHome('korvinta-bench-') });
try {
  const { session } = app;
  await session.setTimeouts({ script: 600000 });
  await session.run(() => document.fonts.ready.then(() => true));
  await clickSidebar(session, '文本转语音');
  await session.waitFor(() => !!document.querySelector('textarea[aria-label="朗读文字"]'));

  // Puts `text` into the page's box as a paste does and times it to the next
  // frame and to the count showing it; then types `count` characters at its
  // end, each as the editor inserts a typed character, timed to the frame
  // after it. With `bare`, a plain text area of the same size holding the same
  // text is typed into by turns: what this engine itself takes for such a text.
  const measure = (text, count, bare) =>
    session.run(
      (value, n, withBare) =>
        new Promise((resolve) => {
          const page = document.querySelector('textarea[aria-label="朗读文字"]');
          const shown = () => document.querySelector('[data-slot="speech-count"]')?.textContent ?? '';
          const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          const pause = (ms) => new Promise((r) => setTimeout(r, ms));
          const until = async (done, started) => {
            while (!done()) await nextFrame();
            return performance.now() - started;
          };
          const setValue = (box, v) => {
            Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, v);
            box.dispatchEvent(new Event('input', { bubbles: true }));
          };
          const visible = (t) => [...t].filter((c) => !/\s/.test(c)).length;
          const median = (t) => [...t].sort((a, b) => a - b)[Math.floor(t.length / 2)];
          (async () => {
            page.focus();
            let started = performance.now();
            setValue(page, value);
            await nextFrame();
            const pasteFrame = performance.now() - started;
            const pasteCount = await until(() => shown().startsWith(`${visible(value)} 字`), started);
            let plain = null;
            if (withBare) {
              plain = document.createElement('textarea');
              plain.className = page.className;
              plain.spellcheck = page.spellcheck;
              plain.style.height = `${page.offsetHeight}px`;
              page.after(plain);
              plain.value = value;
            }
            await pause(500);
            const times = { page: [], bare: [] };
            let typed = 0;
            for (let k = 0; k < n; k++) {
              for (const [name, box] of withBare ? [['page', page], ['bare', plain]] : [['page', page]]) {
                box.focus();
                box.setSelectionRange(box.value.length, box.value.length);
                await nextFrame();
                started = performance.now();
                if (document.execCommand('insertText', false, '字')) typed++;
                else setValue(box, `${box.value}字`);
                await nextFrame();
                times[name].push(performance.now() - started);
                await pause(30);
              }
            }
            const lastCount = await until(() => shown().startsWith(`${visible(value) + n} 字`), started);
            plain?.remove();
            resolve({
              pasteFrame,
              pasteCount,
              worst: Math.max(...times.page),
              median: median(times.page),
              bareWorst: withBare ? Math.max(...times.bare) : null,
              bareMedian: withBare ? median(times.bare) : null,
              lastCount,
              typed,
              summary: shown(),
            });
          })();
        }),
      text,
      count,
      bare,
    );

  const short = await measure('今天天气很好。', keys, false);
  const long = await measure('字'.repeat(size), keys, true);
  await session.run(() => document.querySelector('textarea[aria-label="朗读文字"]').scrollIntoView({ block: 'start' }));
  saveScreenshot('speech-long-text.png', await session.screenshot());

  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`binary: ${appBinary}`);
  console.log(`text of ${size} characters: ${long.summary}`);
  console.log(`  paste to the next frame ${ms(long.pasteFrame)}, to the count shown ${ms(long.pasteCount)}`);
  console.log(
    `  keystroke to the next frame (${keys} keys, ${long.typed} of ${2 * keys} through the editor): worst ${ms(long.worst)} (goal < 50 ms), ` +
      `median ${ms(long.median)}; the count shown ${ms(long.lastCount)} after the last key`,
  );
  console.log(
    `  baseline, a plain text area with the same text typed into by turns: worst ${ms(long.bareWorst)}, median ${ms(long.bareMedian)} ` +
      `(the page ${(long.median / long.bareMedian).toFixed(2)}× at the median)`,
  );
  console.log(`a short text: keystroke to the next frame worst ${ms(short.worst)}, median ${ms(short.median)}`);
  console.log('before the one-pass split: up to 1.8 s per keystroke at 50,000 characters; 200,000 froze the page about 14 s');
} finally {
  await app.close();
}
