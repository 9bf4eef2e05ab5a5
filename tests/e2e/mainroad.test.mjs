// The main road through the window: a link on a (loopback) video site becomes
// a downloaded video, then an exported one with burned-in subtitles; and the
// same road for a batch of links and a folder of videos.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CHINESE_SRT, exportArgs } from './lib/export-args.mjs';
import { launchApp, makeHome, outputDir, repoRoot } from './lib/harness.mjs';
import { invokeWithProgress, makeClip, probe, recordProgress, subtitleTexts } from './lib/media.mjs';
import {
  clickButton,
  clickSidebar,
  fillField,
  paintedScreenshot,
  screenshotsAtBothSizes,
  settled,
  waitForText,
} from './lib/page-ui.mjs';
import { launchWithFiles, outputFolderKnown } from './lib/studio-ui.mjs';
import { serveVideoSite } from './lib/video-site.mjs';

// Where the batch page's pictures go.
const SCREENS = process.env.KORVINTA_BATCH_SCREENS ?? path.join(outputDir, 'batch');

const EN_VTT = 'WEBVTT\n\n00:00:00.500 --> 00:00:02.000\nHello there\n';

describe('the main road', () => {
  let app;
  let server;
  let link;
  before(async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'site-clip.mp4'));
    ({ server, link } = await serveVideoSite(clip, {
      title: 'Loopback Clip',
      tracks: [{ lang: 'en', label: 'English', vtt: EN_VTT }],
    }));
    app = await launchApp({ home, env: { PATH: '/usr/local/bin:/usr/bin:/bin', KORVINTA_TEST_SITE_HOSTS: '127.0.0.1' } });
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  it('downloads a video from a link, then exports it with a subtitle file', async () => {
    const { session, home } = app;
    await recordProgress(session);
    const info = await invokeWithProgress(session, 'fetch_video_info', { url: link, proxy: '' });
    assert.equal(info.ok, true, JSON.stringify(info));
    assert.match(info.value.title, /^Loopback Clip/);

    const folder = path.join(home, 'Videos', 'Korvinta');
    const download = await invokeWithProgress(session, 'download_video', {
      url: link,
      outputDir: folder,
      quality: 'best',
      proxy: '',
    });
    assert.equal(download.ok, true, JSON.stringify(download));
    assert.ok(download.value.path.startsWith(folder), download.value.path);
    assert.equal(download.value.bytes, fs.statSync(download.value.path).size);
    assert.ok(Math.abs(download.value.duration - 3) < 0.5, JSON.stringify(download.value));
    assert.ok(download.progress.some((p) => p.phase === 'download'));

    const srt = path.join(home, 'subs.srt');
    fs.writeFileSync(srt, CHINESE_SRT);
    const output = path.join(folder, 'final.mp4');
    const exported = await invokeWithProgress(
      session,
      'export_video',
      exportArgs(download.value.path, output, { srtPath: srt, logoPosition: 'bottom-left' }),
    );
    assert.equal(exported.ok, true, JSON.stringify(exported));
    assert.equal(exported.value.path, output);
    assert.ok(exported.progress.some((p) => p.phase === 'export' && p.message === '导出完成'));
    const streams = probe(output).streams;
    assert.equal(streams.find((s) => s.codec_type === 'video').codec_name, 'h264');
    assert.ok(streams.some((s) => s.codec_type === 'audio'));
    await session.invoke('resume_job', {});
  });
});

// The batch through the window: two links of the site and a folder of two
// videos, through the subtitles (the site's captions, else recognition) and
// a track export. The program is killed while it recognises a video of the
// folder; started again, it shows the queue as it stood, goes on from that
// video's cut-off step without redoing a finished one, and leaves nothing
// half-written.
describe('the batch of videos', () => {
  let app;
  let server;
  let link;
  let home;
  const screens = [];
  before(async () => {
    home = makeHome();
    const clip = makeClip(path.join(home, 'site-clip.mp4'));
    ({ server, link } = await serveVideoSite(clip, {
      title: 'Loopback Clip',
      tracks: [{ lang: 'en', label: 'English', vtt: EN_VTT }],
    }));
    // The test recogniser and its model in the data folder.
    const whisper = path.join(home, '.local/share/korvinta/whisper');
    fs.mkdirSync(whisper, { recursive: true, mode: 0o700 });
    fs.chmodSync(path.join(home, '.local/share/korvinta'), 0o700);
    fs.copyFileSync(path.join(repoRoot, 'tests/fakes/whisper-cli'), path.join(whisper, 'whisper-cli'));
    fs.chmodSync(path.join(whisper, 'whisper-cli'), 0o755);
    fs.writeFileSync(path.join(whisper, 'ggml-small.bin'), 'a stand-in model');
    const lessons = path.join(home, 'lessons');
    fs.mkdirSync(lessons);
    makeClip(path.join(lessons, 'lesson 1.mp4'));
    makeClip(path.join(lessons, 'lesson 2.mp4'));
  });
  after(async () => {
    await app?.close();
    server?.close();
    for (const [name, png] of screens) {
      fs.mkdirSync(SCREENS, { recursive: true });
      fs.writeFileSync(path.join(SCREENS, name), png);
    }
  });

  const env = (extra = {}) => ({
    PATH: '/usr/local/bin:/usr/bin:/bin',
    KORVINTA_TEST_SITE_HOSTS: '127.0.0.1',
    KORVINTA_TEST_MODEL_SIZE: String('a stand-in model'.length),
    ...extra,
  });
  const statuses = (session) =>
    session.run(() => [...document.querySelectorAll('[data-slot="batch-item"]')].map((row) => row.dataset.status));
  const batchState = async (session) => (await session.invoke('batch_state', {})).value;

  it('adds links and a folder, runs two steps, and after a kill mid-batch goes on without redoing a step', async () => {
    // The recogniser waits for good: the program is killed while it waits.
    app = await launchWithFiles(home, [path.join(home, 'lessons')], env({ KORVINTA_FAKE_WHISPER_MODE: 'hang' }));
    let { session } = app;
    const folder = await outputFolderKnown(session);
    await clickSidebar(session, '批量处理');
    await waitForText(session, '队列是空的');
    // Two steps after a link's download: the subtitles and a track export.
    await session.run(() => [...document.querySelectorAll('label')].find((l) => l.textContent === '翻译整理为中文').click());
    await clickButton(session, '作为字幕轨（播放时可关闭）');
    const second = link.replace('abcdefghijk', 'bcdefghijkl');
    await fillField(session, 'textarea', `${link}\n${second}\nnot a link`);
    await clickButton(session, '添加', { enabled: true });
    await waitForText(session, '有 1 项没有加入');
    await clickButton(session, '添加文件夹…');
    await session.waitFor(() => document.querySelectorAll('[data-slot="batch-item"]').length === 4, { timeoutMs: 60000 });

    await clickButton(session, '开始');
    await clickButton(session, '开始', { within: '[data-slot="batch-existing"]' });
    // The links go first; the first video of the folder then hangs in its recognition.
    await session.waitFor(
      () => {
        const rows = [...document.querySelectorAll('[data-slot="batch-item"]')].map((r) => r.dataset.status);
        return rows.join() === 'done,done,running,waiting';
      },
      { timeoutMs: 180000 },
    );
    const running = await batchState(session);
    assert.equal(running.items[2].step, 'subtitles');
    const linked = running.items.slice(0, 2).map((item) => item.outputs.video);
    for (const video of linked) {
      assert.ok(video.startsWith(folder), video);
      assert.deepEqual(subtitleTexts(video), ['Hello there']);
    }
    const madeAt = linked.map((video) => fs.statSync(video).mtimeMs);
    await session.run(() => document.querySelector('#main .page-scroll').scrollTo(0, 0) ?? true);
    screens.push(['batch-running-light-1200.png', await paintedScreenshot(session)]);

    // The program is killed mid-batch; its recogniser goes with it.
    const pid = app.programPid();
    process.kill(pid, 'SIGKILL');
    await app.close();
    app = null;

    app = await launchApp({ home, env: env() });
    session = app.session;
    await settled(session);
    await clickSidebar(session, '批量处理');
    await session.waitFor((s) => [...document.querySelectorAll('[data-slot="batch-item"]')].length === 4, { timeoutMs: 60000 });
    assert.deepEqual(await statuses(session), ['done', 'done', 'waiting', 'waiting']);
    const kept = await batchState(session);
    assert.equal(kept.items[2].step, 'subtitles', 'the cut-off step waits');
    assert.equal(kept.running, false);
    await clickButton(session, '开始', { enabled: true });
    await clickButton(session, '开始', { within: '[data-slot="batch-existing"]' });
    await waitForText(session, '批量处理完成：完成 4 个', { timeoutMs: 180000 });
    const done = await batchState(session);
    assert.deepEqual(
      done.items.map((item) => item.status),
      ['done', 'done', 'done', 'done'],
    );
    // Nothing finished was done again, and nothing half-written is left.
    assert.deepEqual(
      linked.map((video) => fs.statSync(video).mtimeMs),
      madeAt,
    );
    for (const item of done.items.slice(2)) {
      assert.ok(fs.existsSync(item.outputs.video), item.outputs.video);
      assert.match(item.outputs.subtitle, /lesson \d\.recognized\.srt$/);
    }
    assert.deepEqual(
      fs.readdirSync(folder).filter((name) => name.startsWith('.')),
      [],
    );
    // The page from its top: what was added, the steps folded, the queue.
    const top = () => session.run(() => document.querySelector('#main .page-scroll').scrollTo(0, 0) ?? true);
    await screenshotsAtBothSizes(session, 'batch', (name, png) => screens.push([name, png]), { atSize: top });
  });
});
