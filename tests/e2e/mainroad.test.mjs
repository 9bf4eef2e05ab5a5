// The main road through the window: a link on a (loopback) video site becomes
// a downloaded video, then an exported one with burned-in subtitles.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CHINESE_SRT, exportArgs } from './lib/export-args.mjs';
import { launchApp, makeHome } from './lib/harness.mjs';
import { invokeWithProgress, makeClip, probe, recordProgress } from './lib/media.mjs';
import { serveVideoSite } from './lib/video-site.mjs';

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
