// Closing the window lets the page finish what it must not lose.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { launchApp } from './lib/harness.mjs';

const SRT = '1\n00:00:01,000 --> 00:00:02,000\n关窗前的最后一改\n';

describe('closing the window', () => {
  it('waits for the page to write a pending save, then ends the application', async () => {
    const app = await launchApp();
    const file = path.join(app.home, 'Videos', 'late.srt');
    let ended = false;
    try {
      await app.session.run(
        (target, text) => {
          // Stands in for the page's autosave: the write starts only once the
          // host has asked, and takes a while.
          window.__KORVINTA__.window.onCloseRequested(
            () =>
              new Promise((resolve) => {
                setTimeout(() => {
                  window.__KORVINTA__.invoke('save_subtitle', { path: target, text }).then(resolve, resolve);
                }, 500);
              }),
          );
        },
        file,
        SRT,
      );
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
    assert.equal(fs.readFileSync(file, 'utf8'), SRT);
  });

  it('closes after the time limit when the page never answers', async () => {
    const app = await launchApp();
    let ended = false;
    try {
      await app.session.run(() => {
        window.__KORVINTA__.window.onCloseRequested(() => new Promise(() => {}));
      });
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
  });
});
