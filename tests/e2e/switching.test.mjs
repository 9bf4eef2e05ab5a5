// What the studio and captions pages show once the user turns from one video
// or subtitle to another: the caption languages of a link go with the link,
// and a banner about the earlier video goes when another subtitle is loaded.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip } from './lib/media.mjs';
import { clickButton, clickSidebar, paintedScreenshot, waitForText } from './lib/page-ui.mjs';
import { launchWithFiles, outputFolderKnown } from './lib/studio-ui.mjs';
import { serveVideoSite } from './lib/video-site.mjs';

const TRACKS = [
  { lang: 'en', label: 'English', vtt: 'WEBVTT\n\n00:00:00.500 --> 00:00:02.000\nHello there\n' },
  { lang: 'zh-Hans', label: '中文', vtt: 'WEBVTT\n\n00:00:00.500 --> 00:00:02.000\n你好\n' },
];

const SRT = '1\n00:00:00,500 --> 00:00:02,000\n第一句\n\n2\n00:00:02,500 --> 00:00:04,000\n第二句\n\n3\n00:00:04,500 --> 00:00:06,000\n第三句\n';

const languageSelect = (session) => session.run(() => document.querySelector('select[aria-label="字幕语言"]') !== null);
const bannerText = (session) => session.run(() => document.querySelector('[role="alert"]')?.textContent ?? null);

describe('turning to another video or subtitle', () => {
  let app;
  let server;
  let link;
  let local;
  before(async () => {
    const home = makeHome();
    const siteClip = makeClip(path.join(home, 'site-clip.mp4'));
    ({ server, link } = await serveVideoSite(siteClip, { title: 'Two Languages', tracks: TRACKS }));
    local = makeClip(path.join(home, 'Videos', 'local.mp4'), { seconds: 6, size: '640x360' });
    const srt = path.join(home, 'Videos', 'local.srt');
    fs.writeFileSync(srt, SRT);
    app = await launchWithFiles(home, [local, srt], {
      PATH: '/usr/local/bin:/usr/bin:/bin',
      KORVINTA_TEST_SITE_HOSTS: '127.0.0.1',
    });
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  it('drops the caption languages of a link when a local video is chosen', async () => {
    const { session } = app;
    // The link is pasted once the page holds its output folder, where the captions go.
    await outputFolderKnown(session);
    await session.typeInto('input[placeholder*="watch"]', link);
    await clickButton(session, '获取字幕', { enabled: true, timeoutMs: 60000 });
    // Two runs of yt-dlp (the list of tracks, then the file), each slow on a loaded machine.
    await waitForText(session, '已保存字幕：', { timeoutMs: 120000 }).catch(async (e) => {
      saveScreenshot('caption-tracks-not-saved.png', await session.screenshot());
      throw e;
    });
    assert.equal(await languageSelect(session), true, 'two languages offer the select');
    const options = await session.run(() => [...document.querySelectorAll('select[aria-label="字幕语言"] option:not([hidden])')].length);
    assert.equal(options, 2);

    // The caption job's end enables the button; reading the video is a job of its own (ffprobe), slow on a loaded machine.
    await clickButton(session, '选择本地视频', { enabled: true, timeoutMs: 60000 });
    await session.waitFor(() => document.querySelector('[data-slot="current-video"] h3')?.textContent === 'local.mp4', { timeoutMs: 60000 });
    // The case ends once that job is over and the buttons are back.
    await session.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '选择本地视频' && !b.disabled), {
      timeoutMs: 60000,
    });
    assert.equal(await languageSelect(session), false, 'the link\'s languages are gone');
    assert.equal(
      await session.run(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '保存所选语言')),
      false,
    );
    await session.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '获取字幕').scrollIntoView({ block: 'center' }));
    saveScreenshot('caption-tracks-local-video.png', await paintedScreenshot(session));
  });

  it('drops a banner about the video when a subtitle is picked afterwards', async () => {
    const { session } = app;
    await clickButton(session, '从视频提取', { enabled: true, timeoutMs: 60000 });
    await session.waitFor(() => document.querySelector('[role="alert"]')?.textContent.startsWith('这个视频没有内嵌字幕'), { timeoutMs: 60000 });
    await clickButton(session, '选择', { enabled: true, timeoutMs: 60000 });
    await session.waitFor(() => document.querySelectorAll('[data-cue-index]').length === 3);
    assert.equal(await bannerText(session), null);
    saveScreenshot('caption-tracks-studio-after-pick.png', await paintedScreenshot(session));

    await clickSidebar(session, '视频提取字幕');
    await waitForText(session, 'local.srt · 3 条');
    assert.equal(await bannerText(session), null);
    assert.equal(await session.run(() => document.querySelector('select[aria-label="内嵌字幕"]')), null);
    saveScreenshot('caption-tracks-captions-page.png', await paintedScreenshot(session));
  });
});
