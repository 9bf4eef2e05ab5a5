// Closing the window lets the page finish what it must not lose.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { CHINESE_SRT, exportArgs } from './lib/export-args.mjs';
import { launchApp, makeHome } from './lib/harness.mjs';
import { makeClip, probe } from './lib/media.mjs';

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

  // The export is written under a temporary name that only the job puts in
  // place: the application ends once the job has, and the export is there.
  it('lets an export that runs when the window closes finish, then ends', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 4 });
    // The system's ffmpeg, reading the video no faster than it plays, so the
    // export still runs when the window closes.
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(
      path.join(bin, 'ffmpeg'),
      '#!/bin/sh\ncase " $* " in *" -filter_complex "*) exec /usr/bin/ffmpeg -readrate 1 "$@" ;; esac\nexec /usr/bin/ffmpeg "$@"\n',
      { mode: 0o755 },
    );
    const app = await launchApp({ home, env: { PATH: `${bin}:/usr/bin:/bin` } });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    let ended = false;
    try {
      await app.session.run((args) => {
        window.__progress = [];
        window.__KORVINTA__.listen('job-progress', (e) => window.__progress.push(e.payload));
        window.__KORVINTA__.invoke('export_video', args);
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent === 0), {
        timeoutMs: 60000,
      });
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
    assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4']);
    assert.ok(Math.abs(Number(probe(output).format.duration) - 4) < 0.3, 'the whole video');
  });

  // A paused job would never end, as nobody can resume it any more: it is
  // cancelled, and what it was replacing stays as it was.
  it('cancels a paused export when the window closes, leaving the earlier file', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 4 });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(output, 'an earlier export');
    const app = await launchApp({ home });
    let ended = false;
    try {
      await app.session.run((args) => {
        window.__progress = [];
        window.__KORVINTA__.listen('job-progress', (e) => window.__progress.push(e.payload));
        window.__KORVINTA__.invoke('export_video', args).catch(() => {});
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent === 0), {
        timeoutMs: 60000,
      });
      await app.session.run(() => window.__KORVINTA__.invoke('pause_job', {}));
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
    assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4']);
    assert.equal(fs.readFileSync(output, 'utf8'), 'an earlier export');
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
