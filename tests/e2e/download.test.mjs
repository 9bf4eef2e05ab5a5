// The download flow as the user drives it: a link on a (loopback) video site
// that serves its file slowly, the progress in the status bar, pause, resume
// and stop from the status bar, and no program of the job left running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip } from './lib/media.mjs';
import { clickButton } from './lib/page-ui.mjs';
import { processes, readProcFile } from './lib/procfs.mjs';
import { outputFolderKnown } from './lib/studio-ui.mjs';

const PAGE = `<!DOCTYPE html>
<html><head><title>Slow Clip</title></head><body>
<video controls><source src="/media/clip.mp4" type="video/mp4"></video>
</body></html>`;

// Bytes of the clip sent per tick: slow enough that the job is still running
// while the test pauses, resumes and stops it, even after what the socket
// buffered during the pause is read at once on resuming. Nothing more is
// queued while the reader is held (the socket does not drain), so a long
// pause on a loaded machine does not bring the end of the file nearer.
const CHUNK = 2048;
const TICK_MS = 50;

// A site whose page names one MP4, served with Range answers a little at a time.
function serveSlowSite(clip) {
  const body = fs.readFileSync(clip);
  const open = new Set();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/watch') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(PAGE);
      return;
    }
    if (url.pathname !== '/media/clip.mp4') {
      res.writeHead(404);
      res.end();
      return;
    }
    const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range ?? '');
    const start = range ? Number(range[1]) : 0;
    const end = range && range[2] ? Number(range[2]) : body.length - 1;
    const headers = { 'content-type': 'video/mp4', 'content-length': end - start + 1, 'accept-ranges': 'bytes' };
    if (range) headers['content-range'] = `bytes ${start}-${end}/${body.length}`;
    res.writeHead(range ? 206 : 200, headers);
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    let at = start;
    const timer = setInterval(() => {
      if (res.destroyed) {
        clearInterval(timer);
        return;
      }
      if (res.writableNeedDrain) return;
      const next = Math.min(at + CHUNK, end + 1);
      res.write(body.subarray(at, next));
      at = next;
      if (at > end) {
        clearInterval(timer);
        res.end();
      }
    }, TICK_MS);
    open.add(timer);
    res.on('close', () => {
      clearInterval(timer);
      open.delete(timer);
    });
  });
  return server;
}

// The application's process for this home folder, found by its environment.
function appPid(home) {
  for (const p of processes()) {
    if (p.comm !== 'korvinta') continue;
    if ((readProcFile(p.pid, 'environ') ?? '').split('\0').includes(`HOME=${home}`)) return p.pid;
  }
  return null;
}

// The programs a job started under the application (not the web engine's own
// processes), zombies included.
function jobPrograms(root) {
  const all = processes();
  const below = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) {
      if (!below.has(p.pid) && below.has(p.ppid)) {
        below.add(p.pid);
        grew = true;
      }
    }
  }
  return all.filter((p) => p.pid !== root && below.has(p.pid) && !p.comm.startsWith('WebKit'));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads `read()` until `done` holds of it or `ms` have passed; answers the last reading.
async function until(read, done, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() > end) return value;
    await sleep(100);
  }
}

// The percent the status bar shows once it has stood still for half a second
// (a progress line already on its way when the job was held may still arrive).
async function settledPercent(session) {
  let last = await percentShown(session);
  for (const end = Date.now() + 10000; Date.now() < end; ) {
    await sleep(500);
    const now = await percentShown(session);
    if (Object.is(now, last)) return now;
    last = now;
  }
  return last;
}

const statusText = (session) => session.run(() => document.querySelector('[data-testid="status-text"]').textContent);
const percentShown = (session) =>
  session.run(() => Number(document.querySelector('footer[role="status"] [role="progressbar"]')?.getAttribute('aria-valuenow') ?? NaN));

describe('the download flow in the window', () => {
  let app;
  let server;
  let link;
  let home;
  before(async () => {
    home = makeHome();
    const clip = makeClip(path.join(home, 'site-clip.mp4'), { seconds: 60, size: '640x360' });
    server = serveSlowSite(clip);
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    link = `http://127.0.0.1:${server.address().port}/watch?v=abcdefghijk`;
    app = await launchApp({ home, env: { PATH: '/usr/local/bin:/usr/bin:/bin', KORVINTA_TEST_SITE_HOSTS: '127.0.0.1' } });
  });
  after(async () => {
    await app?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('shows the progress, pauses, resumes and stops the download from the status bar', async () => {
    const { session } = app;
    const root = appPid(home);
    assert.ok(root, 'the application process');

    // The link is pasted once the page holds its download folder.
    await outputFolderKnown(session).catch(async (e) => {
        saveScreenshot('download-no-folder.png', await session.screenshot());
        throw e;
      });
    await session.typeInto('input[placeholder*="watch"]', link);
    await clickButton(session, '下载高清视频', { enabled: true });

    // The download runs: the status bar shows its percent and its controls.
    await session.waitFor(
      () => {
        const bar = document.querySelector('footer[role="status"] [role="progressbar"]');
        return Number(bar?.getAttribute('aria-valuenow')) > 0;
      },
      { timeoutMs: 60000 },
    ).catch(async (e) => {
      saveScreenshot('download-not-started.png', await session.screenshot());
      throw e;
    });
    const downloader = jobPrograms(root).filter((p) => p.comm === 'yt-dlp');
    assert.ok(downloader.length > 0, `yt-dlp runs under the application: ${JSON.stringify(jobPrograms(root))}`);
    saveScreenshot('download-running.png', await session.screenshot());

    await session.click('footer[role="status"] button[aria-label="暂停"]');
    await session.waitFor(() => document.querySelector('[data-testid="status-text"]').textContent.startsWith('已暂停'));
    // Paused means stopped: every program of the job is held, and the percent stands still.
    // A loaded machine may take a moment to let a stopped program show as stopped,
    // and to bring the page a progress line the downloader wrote before it stopped.
    const held = await until(() => jobPrograms(root), (all) => all.length > 0 && all.every((p) => p.state === 'T'), 10000);
    assert.ok(held.length > 0 && held.every((p) => p.state === 'T'), JSON.stringify(held));
    const pausedAt = await settledPercent(session);
    await sleep(1500);
    assert.equal(await percentShown(session), pausedAt);
    saveScreenshot('download-paused.png', await session.screenshot());

    await session.click('footer[role="status"] button[aria-label="继续"]');
    await session.waitFor(() => !document.querySelector('[data-testid="status-text"]').textContent.startsWith('已暂停'));
    await session.waitFor((p) => Number(document.querySelector('footer[role="status"] [role="progressbar"]')?.getAttribute('aria-valuenow')) > p, { timeoutMs: 30000 }, pausedAt);
    assert.ok(jobPrograms(root).every((p) => p.state !== 'T'), 'running again');
    assert.ok((await percentShown(session)) < 100, 'still downloading when stopped');

    await session.click('footer[role="status"] button[aria-label="停止"]');
    await session
      .waitFor(() => document.querySelector('[data-testid="status-text"]').textContent === '已取消', { timeoutMs: 30000 })
      .catch(async (e) => {
        saveScreenshot('download-not-stopped.png', await session.screenshot());
        e.message += ` (status bar: ${await statusText(session)}; job programs: ${JSON.stringify(jobPrograms(root))})`;
        throw e;
      });
    assert.equal(await session.run(() => document.querySelector('footer[role="status"] [role="progressbar"]')), null);
    // The download button is usable again, and nothing of the job is left, not even a zombie.
    await session.waitFor(() =>
      [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '下载高清视频' && !b.disabled),
    );
    assert.deepEqual(await until(() => jobPrograms(root), (all) => all.length === 0, 30000), []);
    assert.equal(await statusText(session), '已取消');
  });
});
