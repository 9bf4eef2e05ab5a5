// A crash of the page's process (the web view's own process) does not leave
// the window blank: the page is loaded again. The driver's session ends with
// the process it drove, so the window is looked at from the display itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';

import { comm, descendants, launchApp } from './lib/harness.mjs';
import { settled } from './lib/page-ui.mjs';
import { waitUntil } from './lib/wait.mjs';

const pageProcesses = (app) => descendants(app.programPid()).filter((pid) => comm(pid) === 'WebKitWebProces');

// The share of dark pixels (text, icons) in the window's area of the display.
function inkOf({ x, y, width, height }) {
  const raw = execFileSync('ffmpeg', [
    '-loglevel', 'error', '-f', 'x11grab', '-video_size', `${width}x${height}`, '-i', `${process.env.DISPLAY}+${x},${y}`,
    '-frames:v', '1', '-pix_fmt', 'gray', '-f', 'rawvideo', '-',
  ], { maxBuffer: 64 * 1024 * 1024 });
  let dark = 0;
  for (const v of raw) if (v < 96) dark++;
  return dark / raw.length;
}

const until = (what, test) => waitUntil(what, test, { timeoutMs: 60000, intervalMs: 200 });

describe('a crash of the page', () => {
  it('loads the page again, and not in a loop when it crashes again at once', async () => {
    const app = await launchApp();
    try {
      await settled(app.session);
      const rect = await app.session.windowRect();
      const before = inkOf(rect);
      assert.ok(before > 0.002, `the page is drawn: ${before}`);
      const [first] = pageProcesses(app);
      assert.ok(first, 'a page process below the application');

      process.kill(first, 'SIGKILL');
      const second = await until('a new page process', () => pageProcesses(app).find((pid) => pid !== first));
      await until('the reload in the log', () => app.driverLog().includes("the page's process ended (crashed); loading the page again"));
      // Drawn again: about as much ink as before the crash, where a blank view has none.
      await until(`the page drawn again (before: ${before})`, () => inkOf(rect) > before / 2);

      process.kill(second, 'SIGKILL');
      await until('the second crash in the log', () => app.driverLog().includes('again right after its reload: not loaded again'));
      assert.ok(app.programPid() !== null, 'the application still runs');
    } finally {
      await app.close();
    }
  });
});
