// The window, its page and the page's bridge.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchApp, repoRoot, saveScreenshot } from './lib/harness.mjs';
import { makeClip } from './lib/media.mjs';

const PNG_1PX = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function loadImage(session, url) {
  return session.run(
    (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = src;
      }),
    url,
  );
}

describe('the window', () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  it('mounts the page in a frameless 1200 × 840 window titled 视频字幕', async () => {
    const { session } = app;
    assert.equal(await session.url(), 'korvinta://localhost/index.html');
    const page = await session.run(() => ({
      title: document.title,
      shell: !!document.querySelector('.app-shell'),
      lang: document.documentElement.lang,
      inner: [window.innerWidth, window.innerHeight],
    }));
    assert.deepEqual(page, { title: '视频字幕', shell: true, lang: 'zh-CN', inner: [1200, 840] });
    const rect = await session.windowRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 840);
    // The window manager draws no frame around the window.
    const clients = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' }).match(/0x[0-9a-f]+/g);
    const ours = clients.filter((id) =>
      execFileSync('xprop', ['-id', id, '_NET_WM_NAME'], { encoding: 'utf8' }).includes('"视频字幕"'),
    );
    assert.equal(ours.length, 1, 'one window');
    const extents = execFileSync('xprop', ['-id', ours[0], '_NET_FRAME_EXTENTS'], { encoding: 'utf8' });
    assert.match(extents, /= 0, 0, 0, 0/);
    // The desktop finds the installed entry of the running window by these names.
    const entry = fs.readdirSync(path.join(repoRoot, 'packaging')).find((file) => file.endsWith('.desktop'));
    const appId = entry.slice(0, -'.desktop'.length);
    const names = execFileSync('xprop', ['-id', ours[0], 'WM_CLASS', '_GTK_APPLICATION_ID'], { encoding: 'utf8' });
    assert.ok(names.includes(`WM_CLASS(STRING) = "${appId}", "${appId}"`), names);
    assert.ok(names.includes(`_GTK_APPLICATION_ID(UTF8_STRING) = "${appId}"`), names);
    // The mark is the window's icon, as drawn when the program was built.
    const icon = execFileSync('xprop', ['-id', ours[0], '-notype', '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 1 << 26 });
    assert.match(icon, /Icon \(128 x 128\)/, icon.slice(0, 200));
    await session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);
    await session.run(() => document.fonts.ready.then(() => true));
    await new Promise((r) => setTimeout(r, 300));
    saveScreenshot('window.png', await session.screenshot());
  });

  it('rejects unknown commands and malformed calls, and keeps running', async () => {
    const { session } = app;
    assert.deepEqual(await session.invoke('nope', {}), { ok: false, error: 'Command nope not found' });
    const raw = await session.run(async () => {
      const channel = window.webkit.messageHandlers.korvinta;
      const answers = [];
      for (const message of ['not json', '{"kind":"invoke"}', '{"kind":"invoke","cmd":"tool_status","args":[1]}', '42']) {
        answers.push(JSON.parse(await channel.postMessage(message)));
      }
      return answers;
    });
    assert.deepEqual(
      raw.map((a) => a.ok),
      [false, false, false, false],
    );
    for (const answer of raw) assert.match(answer.error, /[\u4e00-\u9fff]/, 'a Chinese text');
    assert.deepEqual(await session.invoke('still-here', {}), { ok: false, error: 'Command still-here not found' });
  });

  it('answers hostile messages with a Chinese text and keeps running', async () => {
    const { session } = app;
    const raw = await session.run(async () => {
      const channel = window.webkit.messageHandlers.korvinta;
      const nested = '['.repeat(100000) + ']'.repeat(100000);
      const deep = `{"kind":"invoke","cmd":"probe_media","args":{"path":${nested}}}`;
      const answers = [];
      for (const message of ['{"kind":"invoke","cmd":"probe_media","bytes":"yes"}', deep]) {
        answers.push(JSON.parse(await channel.postMessage(message)));
      }
      return answers;
    });
    assert.deepEqual(raw, [
      { ok: false, error: '命令 probe_media 的 bytes 标记必须是 true 或 false' },
      { ok: false, error: '无法读取调用：嵌套超过 256 层' },
    ]);
    // A lone surrogate, which JSON.stringify escapes, reads as U+FFFD. Posted
    // raw past the bridge, the web view cuts the text there: no JSON.
    assert.deepEqual(await session.invoke('nope\ud800', {}), { ok: false, error: 'Command nope\ufffd not found' });
    const rawSurrogate = await session.run(async () => {
      const reply = await window.webkit.messageHandlers.korvinta.postMessage('{"kind":"invoke","cmd":"x\ud800y"}');
      return JSON.parse(reply);
    });
    assert.deepEqual(rawSurrogate, { ok: false, error: '无法读取调用：不是有效的 JSON' });
    assert.deepEqual(await session.invoke('still-here', {}), { ok: false, error: 'Command still-here not found' });
  });

  it('plays and seeks a video through its asset URL', async () => {
    const { session, home } = app;
    const clip = makeClip(path.join(home, 'Videos', 'clip 视频.mp4'), { seconds: 4 });
    const url = await session.run((file) => window.__KORVINTA__.convertFileSrc(file), clip);
    const played = await session.run(
      (src) =>
        new Promise((resolve) => {
          const video = document.createElement('video');
          video.muted = true;
          video.onerror = () => resolve({ error: video.error && video.error.code });
          video.onloadedmetadata = () => {
            video.currentTime = 3;
          };
          video.onseeked = () => resolve({ duration: Math.round(video.duration), at: Math.floor(video.currentTime) });
          video.src = src;
          document.body.appendChild(video);
        }),
      url,
    );
    assert.deepEqual(played, { duration: 4, at: 3 });
  });

  it('loads local files through asset URLs only inside the allowed folders', async () => {
    const { session, home } = app;
    const inside = path.join(home, 'Videos', 'a b 字幕.png');
    fs.writeFileSync(inside, PNG_1PX);
    const outsideDir = fs.mkdtempSync('/var/tmp/korvinta-e2e-');
    const outside = path.join(outsideDir, 'x.png');
    fs.writeFileSync(outside, PNG_1PX);
    // A link inside home that leads out of every allowed folder.
    fs.symlinkSync(outside, path.join(home, 'link.png'));
    try {
      const url = (p) => session.run((file) => window.__KORVINTA__.convertFileSrc(file), p);
      assert.match(await url(inside), /^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{43}\//);
      assert.equal(await loadImage(session, await url(inside)), 'loaded');
      assert.equal(await loadImage(session, await url(outside)), 'refused');
      assert.equal(await loadImage(session, await url(path.join(home, 'link.png'))), 'refused');
      assert.equal(await loadImage(session, await url(`${home}/Videos/../../../${outside}`)), 'refused');
    } finally {
      fs.rmSync(outsideDir, { recursive: true, force: true });
    }
  });

  it('never serves the stored sign-in or the web view\'s own data, which it keeps private', async () => {
    const { session, home } = app;
    const data = path.join(home, '.local/share');
    const sessionFile = path.join(data, 'korvinta', 'account.json');
    fs.mkdirSync(path.dirname(sessionFile), { recursive: true, mode: 0o700 });
    fs.writeFileSync(sessionFile, '{"token":"secret"}', { mode: 0o600 });
    const webview = path.join(data, 'com.korvinta.desktop', 'webview');
    const cache = path.join(home, '.cache', 'com.korvinta.desktop', 'webview');
    for (const folder of [webview, cache]) assert.equal(fs.statSync(folder).mode & 0o777, 0o700, folder);
    const stored = path.join(webview, 'stored.json');
    fs.writeFileSync(stored, '{"proxy":"http://user:password@proxy:3128"}');
    const neighbour = path.join(data, 'korvinta', 'sample.json');
    fs.writeFileSync(neighbour, '{}');
    const status = async (file) => {
      const url = await session.run((f) => window.__KORVINTA__.convertFileSrc(f), file);
      return (await fetch(url)).status;
    };
    assert.equal(await status(neighbour), 200);
    assert.equal(await status(sessionFile), 404);
    assert.equal(await status(stored), 404);
    assert.equal(await status(`${webview}/../webview/stored.json`), 404);
  });

  it('stays on its own page: other origins and new windows are refused', async () => {
    const { session } = app;
    await session.run(() => {
      window.open('http://127.0.0.1:9/');
      setTimeout(() => {
        location.href = 'http://127.0.0.1:9/elsewhere';
      }, 0);
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await session.url(), 'korvinta://localhost/index.html');
    assert.equal(await session.run(() => !!window.__KORVINTA__), true);
  });
});
