// Speech page benchmark in the real window: a text of 200,000 characters (by
// default Chinese without any mark, the shape that cost most) is pasted into
// 朗读文字, then 20 characters are typed at its end. Prints the time from the
// paste to the next frame and to the count ("… 字 · … 段") showing it, and from
// each keystroke to the next frame (worst and median), beside the same
// keystrokes in a short text as the baseline. Goal: a keystroke reaches the
// next frame in under 50 ms. A screenshot of the page with the long text goes
// to tests/e2e/output/speech-long-text.png.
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
  await fetch(`${session.base}/session/${session.id}/timeouts`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ script: 600000 }),
  });
  await session.run(() => document.fonts.ready.then(() => true));
  await clickSidebar(session, '文本转语音');
  await session.waitFor(() => !!document.querySelector('textarea[aria-label="朗读文字"]'));

  // Puts `text` into the box as a paste does, then types `count` characters at
  // its end, each as the editor inserts a typed character; every step is timed
  // to the frame after it, and to the count showing the text.
  const measure = (text, count) =>
    session.run(
      (value, n) =>
        new Promise((resolve) => {
          const box = document.querySelector('textarea[aria-label="朗读文字"]');
          const shown = () => document.querySelector('[data-slot="speech-count"]')?.textContent ?? '';
          const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          const until = async (done, started) => {
            while (!done()) await nextFrame();
            return performance.now() - started;
          };
          const visible = (t) => [...t].filter((c) => !/\s/.test(c)).length;
          (async () => {
            box.focus();
            let started = performance.now();
            Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, value);
            box.dispatchEvent(new Event('input', { bubbles: true }));
            await nextFrame();
            const pasteFrame = performance.now() - started;
            const pasteCount = await until(() => shown().startsWith(`${visible(value)} 字`), started);
            await new Promise((r) => setTimeout(r, 300));
            const times = [];
            let typed = 0;
            for (let k = 0; k < n; k++) {
              box.setSelectionRange(box.value.length, box.value.length);
              started = performance.now();
              if (!document.execCommand('insertText', false, '字')) {
                Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, `${box.value}字`);
                box.dispatchEvent(new Event('input', { bubbles: true }));
              } else typed++;
              await nextFrame();
              times.push(performance.now() - started);
              await new Promise((r) => setTimeout(r, 30));
            }
            const lastCount = await until(() => shown().startsWith(`${visible(value) + n} 字`), started);
            times.sort((a, b) => a - b);
            resolve({
              pasteFrame,
              pasteCount,
              worst: times[times.length - 1],
              median: times[Math.floor(times.length / 2)],
              lastCount,
              typed,
              summary: shown(),
            });
          })();
        }),
      text,
      count,
    );

  const short = await measure('今天天气很好。', keys);
  const long = await measure('字'.repeat(size), keys);
  saveScreenshot('speech-long-text.png', await session.screenshot());

  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`binary: ${appBinary}`);
  console.log(`text of ${size} characters: ${long.summary}`);
  console.log(`  paste to the next frame ${ms(long.pasteFrame)}, to the count shown ${ms(long.pasteCount)}`);
  console.log(
    `  keystroke to the next frame (${keys} keys, ${long.typed} through the editor): worst ${ms(long.worst)} (goal < 50 ms), median ${ms(long.median)}; ` +
      `count shown ${ms(long.lastCount)} after the last key`,
  );
  console.log(
    `baseline, a short text: keystroke to the next frame worst ${ms(short.worst)}, median ${ms(short.median)} ` +
      `(long text ${(long.median / short.median).toFixed(1)}× at the median)`,
  );
  console.log('before the one-pass split: up to 1.8 s per keystroke at 50,000 characters; 200,000 froze the page about 14 s');
} finally {
  await app.close();
}
