// The window, its page and the page's bridge.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dragOnto, exited, ourWindows, windowStatesBecome } from './lib/desktop.mjs';
import { appBinary, launchApp, makeHome, repoRoot, saveScreenshot } from './lib/harness.mjs';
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dropZone = (session) => session.run(() => document.querySelector('[data-drop-zone]')?.innerText.trim() ?? null);
const linkField = (session) => session.run(() => document.querySelector('input[placeholder*="youtube.com"]').value);
const cueCount = (session) => session.run(() => document.querySelectorAll('[data-cue-index]').length);
const banner = (session) => session.run(() => document.querySelector('[role="alert"]')?.innerText.trim() ?? '');
const videoShown = (session, name) =>
  session.waitFor(
    (n) => {
      const video = document.querySelector('[data-slot="video-preview"] video');
      return !!video && video.readyState >= 1 && document.body.innerText.includes(n);
    },
    { timeoutMs: 60000 },
    name,
  );

const SRT = '1\n00:00:00,000 --> 00:00:01,000\n你好\n\n2\n00:00:01,000 --> 00:00:02,000\n世界\n';

describe('files from outside the window', () => {
  let app;
  let home;
  let outside;
  before(async () => {
    home = makeHome();
    // Outside every folder the page may load from: the video plays only as a file handed over.
    outside = fs.mkdtempSync('/var/tmp/korvinta-e2e-');
    const talk = makeClip(path.join(outside, 'talk.mp4'));
    fs.writeFileSync(path.join(outside, 'talk.srt'), SRT);
    app = await launchApp({ home, args: [talk, path.join(outside, 'talk.srt'), path.join(outside, '没有这个.mp4')] });
  });
  after(async () => {
    await app?.close();
    fs.rmSync(outside, { recursive: true, force: true });
  });

  it('opens the files of its command line: the video in the preview, the cues in the list, a missing one named in the banner', async () => {
    const { session } = app;
    await videoShown(session, 'talk.mp4');
    await session.waitFor(() => document.querySelectorAll('[data-cue-index]').length === 2, { timeoutMs: 60000 });
    assert.equal(await banner(session), `找不到文件：${path.join(outside, '没有这个.mp4')}`);
  });

  it('opens what is dragged onto it from another window, and never puts a file into the link field', async () => {
    const { session } = app;
    const videos = path.join(home, 'Videos');
    const clip = makeClip(path.join(videos, '拖入.mp4'), { seconds: 2 });
    fs.writeFileSync(path.join(videos, '拖入.srt'), `${SRT}\n3\n00:00:02,000 --> 00:00:03,000\n再见\n`);
    const pdf = path.join(videos, '说明.pdf');
    fs.writeFileSync(pdf, '%PDF-1.4');
    const middle = [600, 420];

    const zone = await dragOnto(session, [`file://${encodeURI(clip)}`], 'uris', middle, async () => {
      const text = await dropZone(session);
      saveScreenshot('drop-zone.png', await session.screenshot());
      return text;
    });
    assert.equal(zone, '松开即可打开视频\n拖入.mp4');
    await videoShown(session, '拖入.mp4');
    assert.equal(await dropZone(session), null);

    await dragOnto(session, [`file://${encodeURI(path.join(videos, '拖入.srt'))}`], 'uris', middle);
    await session.waitFor(() => document.querySelectorAll('[data-cue-index]').length === 3, { timeoutMs: 60000 });

    // Onto the link field: the file opens (here: the same video again), and the field stays empty.
    const field = await session.run(() => {
      const r = document.querySelector('input[placeholder*="youtube.com"]').getBoundingClientRect();
      return [Math.round(r.x + 60), Math.round(r.y + r.height / 2)];
    });
    await dragOnto(session, [`file://${encodeURI(clip)}`], 'uris', field);
    await sleep(500);
    assert.equal(await linkField(session), '');
    assert.equal(await session.url(), 'korvinta://localhost/index.html');

    // A browser's link fills the field, wherever it is dropped.
    const link = 'https://www.youtube.com/watch?v=dropped';
    const linkZone = await dragOnto(session, [link], 'text', middle, () => dropZone(session));
    assert.equal(linkZone, '松开即可填入视频链接');
    await session.waitFor((l) => document.querySelector('input[placeholder*="youtube.com"]').value === l, {}, link);

    // What the studio cannot open is refused while dragged, and named when dropped.
    const refused = await dragOnto(session, [`file://${encodeURI(pdf)}`], 'uris', middle, async () => {
      const text = await dropZone(session);
      saveScreenshot('drop-zone-refused.png', await session.screenshot());
      return text;
    });
    assert.match(refused, /^不能打开这种文件\n/);
    await session.waitFor(() => document.querySelector('[role="alert"]')?.innerText.includes('说明.pdf'));
    assert.equal(await cueCount(session), 3);
    assert.equal(await session.url(), 'korvinta://localhost/index.html');
  });

  // Starts the program a second time on the window's session bus, as `program`
  // with `args`; answers once it has handed over and ended.
  async function secondStart(program, args) {
    const started = Date.now();
    const second = spawn(program, args, {
      cwd: home,
      env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: app.busAddress },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let said = '';
    second.stderr.on('data', (d) => {
      said += d;
    });
    const code = await exited(second, 20000);
    if (code === null) second.kill('SIGKILL');
    assert.equal(code, 0, `the second start handed over and ended (${Date.now() - started} ms): ${said}`);
  }

  it('takes the files of a second start on its session bus, shown again from minimised, and stays one window', async () => {
    const { session } = app;
    const other = makeClip(path.join(home, 'Videos', 'other.mp4'), { seconds: 2 });
    const [ours] = ourWindows();
    await session.run(() => window.__KORVINTA__.window.minimize());
    assert.deepEqual(await windowStatesBecome(['Iconic']), ['Iconic'], 'minimised first');

    // Named as a shell in the home folder would: relative to the second start's own working folder.
    await secondStart(appBinary, [path.relative(home, other)]);
    await videoShown(session, 'other.mp4');
    assert.deepEqual(ourWindows(), [ours], 'one window');
    assert.deepEqual(await windowStatesBecome(['Normal']), ['Normal'], 'shown again');
  });

  it('opens a file of a second start by the very bytes of its name, which is no UTF-8, and shows them escaped', async () => {
    const { session } = app;
    const videos = path.join(home, 'Videos');
    // "café.mp4" as an old Latin-1 disk names it: the byte E9, which is no UTF-8.
    const made = makeClip(path.join(videos, 'latin.mp4'), { seconds: 2 });
    fs.renameSync(made, Buffer.concat([Buffer.from(path.join(videos, 'caf')), Buffer.from([0xe9]), Buffer.from('.mp4')]));
    // Node hands arguments over as UTF-8 text; the shell passes the byte itself.
    await secondStart('/bin/sh', ['-c', 'exec "$0" "$(printf "%s\\351.mp4" "$1")"', appBinary, path.join(videos, 'caf')]);
    // Opened (probed and playing through its asset address), not "missing".
    await videoShown(session, 'caf\\xE9.mp4');
    assert.equal(await session.run(() => document.querySelector('[role="alert"]')?.innerText ?? null), null);
  });
});
