// A failure reaches the user where they are: the banner stays in view at the
// top of the page's scrolling area while the page is scrolled down to the
// button that failed, at the window's smallest size.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CHINESE_SRT } from './lib/export-args.mjs';
import { makeHome, repoRoot, saveScreenshot } from './lib/harness.mjs';
import { makeClip, pngPixels, probe } from './lib/media.mjs';
import { clickButton, paintedScreenshot, screenshotsAtBothSizes, useTheme } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles, openClipAndSubtitle } from './lib/studio-ui.mjs';

// The 8 px gap between the top of the scrolling area and the banner held
// there: whether the cover of the messages' block is what lies in it, with
// the gap's place and the page's background colour.
const gapAbove = () => {
  const banner = document.querySelector('[data-slot="error-banner"]');
  const block = banner.closest('[data-slot="page-messages"]');
  const rect = banner.getBoundingClientRect();
  const x = rect.left + rect.width / 2;
  // The colour as drawn: the style may give it in any colour space.
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d');
  context.fillStyle = getComputedStyle(document.body).backgroundColor;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
  return {
    covered: [1, 4, 7].every((d) => document.elementFromPoint(x, rect.top - d) === block),
    crop: { x: Math.round(rect.left) + 16, y: Math.round(rect.top) - 7, width: Math.round(rect.width) - 32, height: 6 },
    background: [r, g, b],
  };
};
// Whether every pixel of the gap in the screenshot `png` is the page's background.
function gapIsBlank(png, gap) {
  const data = pngPixels(png, gap.crop);
  for (let i = 0; i < data.length; i += 3) {
    if (gap.background.some((c, k) => Math.abs(data[i + k] - c) > 6)) return false;
  }
  return true;
}

// Where the banner's text is, against the window's visible area and the page's scrolling area.
const bannerPlace = () => {
  const text = document.querySelector('[data-slot="error-banner"] [role="alert"] p');
  if (!text) return null;
  const rect = text.getBoundingClientRect();
  // The page's scrolling area: the nearest box around the banner that scrolls.
  let scroller = text.parentElement;
  while (scroller && !(/(auto|scroll)/.test(getComputedStyle(scroller).overflowY) && scroller.scrollHeight > scroller.clientHeight)) {
    scroller = scroller.parentElement;
  }
  scroller ??= document.scrollingElement;
  const area = scroller.getBoundingClientRect();
  // What is drawn at the middle of the text: the banner itself, not a block over it.
  const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + Math.min(rect.height, 20) / 2);
  return {
    text: text.textContent,
    top: rect.top,
    bottom: rect.bottom,
    areaTop: area.top,
    areaBottom: area.bottom,
    viewHeight: window.innerHeight,
    viewWidth: window.innerWidth,
    scrolled: scroller.scrollTop,
    onTop: !!hit && text.contains(hit),
  };
};

describe('the banner of a failure far down the page', () => {
  let app;
  before(async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', '讲话.mp4'));
    // No speech recogniser anywhere, and no address to fetch one or its model from.
    app = await launchWithFiles(home, [clip], {
      PATH: '/usr/bin:/bin',
      KORVINTA_TEST_URL_WHISPER: '',
      KORVINTA_TEST_URL_MODEL: 'http://127.0.0.1:9/ggml-small.bin',
      KORVINTA_TEST_URL_MODEL_MIRROR: 'http://127.0.0.1:9/ggml-small.bin',
    });
  });
  after(async () => {
    await app?.close();
  });

  it('shows the failure of 识别字幕 inside the window at 960×640, over the page scrolled to the subtitle tab', async () => {
    const { session } = app;
    await session.setWindowRect({ width: 960, height: 640 });
    await session.waitFor(() => window.innerWidth === 960);
    await clickEnabledButton(session, '选择本地视频');
    await session.waitFor(() => document.querySelector('[data-slot="current-video"] h3')?.textContent === '讲话.mp4', {
      timeoutMs: 60000,
    });
    const buttonTop = () =>
      session.run(() => [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === '识别字幕').getBoundingClientRect().top);
    // The user scrolls down to the subtitle tab and clicks there.
    await session.run(() => document.querySelector('[role="tab"]').scrollIntoView({ block: 'start' }));
    const clickedAt = await buttonTop();
    await clickEnabledButton(session, '识别字幕');
    const place = await session.waitFor(bannerPlace, { timeoutMs: 60000 });
    assert.match(place.text, /语音识别程序/);
    assert.ok(place.scrolled > 0, `the page is scrolled down: ${JSON.stringify(place)}`);
    assert.ok(place.top >= place.areaTop && place.bottom <= place.areaBottom, `inside the scrolling area: ${JSON.stringify(place)}`);
    assert.ok(place.top >= 0 && place.bottom <= place.viewHeight, `inside the window: ${JSON.stringify(place)}`);
    assert.ok(place.onTop, `drawn over the page, not under it: ${JSON.stringify(place)}`);
    // The banner stands over the top of what the user saw, and the button
    // that failed, which it would have covered, came down just below it.
    const failedAt = await buttonTop();
    assert.ok(failedAt >= place.bottom && failedAt > clickedAt, `the button moved down below the banner: ${clickedAt} → ${failedAt}, ${JSON.stringify(place)}`);
    assert.ok(failedAt + 30 <= place.areaBottom, `the button is still in view: ${failedAt}, ${JSON.stringify(place)}`);

    // The page scrolls under the gap above the banner too, hidden there.
    for (const theme of ['dark', 'light']) {
      await useTheme(session, theme);
      const png = await paintedScreenshot(session);
      saveScreenshot(`banner-scrolled-960-${theme}.png`, png);
      const gap = await session.run(gapAbove);
      assert.ok(gap.covered && gapIsBlank(png, gap), `nothing of the page shows above the banner in the ${theme} theme: ${JSON.stringify(gap)}`);
    }
    await session.setWindowRect({ width: 1200, height: 840 });
    await session.waitFor(() => window.innerWidth === 1200);
    await session.run(() => document.querySelector('[role="tab"]').scrollIntoView({ block: 'start' }));
    const wide = await session.run(bannerPlace);
    assert.ok(wide.top >= wide.areaTop && wide.bottom <= wide.areaBottom, `inside the scrolling area: ${JSON.stringify(wide)}`);
    saveScreenshot('banner-scrolled-1200-light.png', await paintedScreenshot(session));

    // Closed, it goes.
    await clickButton(session, '关闭错误');
    await session.waitFor(() => !document.querySelector('[data-slot="error-banner"]'));
  });
});

// The output's folder refuses the finished export (a stick's lock, a disk
// remounted read-only while ffmpeg wrote): the export is kept in the
// application's folder, and nothing in the program loses sight of it: the
// question, the banner after 取消, and 文件 → 未保存的输出… all lead to it.
describe('an export whose folder refuses the finished file', () => {
  it('keeps it and leads back to it from the banner and from 文件 → 未保存的输出…', async () => {
    const home = makeHome();
    const locked = path.join(home, 'Videos', 'locked');
    fs.mkdirSync(locked, { recursive: true });
    const clip = makeClip(path.join(locked, 'clip.mp4'));
    const srt = path.join(locked, 'clip.srt');
    fs.writeFileSync(srt, CHINESE_SRT);
    const saved = path.join(home, 'Videos', 'saved');
    fs.mkdirSync(saved);
    const kept = path.join(home, '.local/share/korvinta/kept');
    // The program (not ffmpeg, which writes on) can no longer rename or
    // remove anything in the folder, as on a disk remounted read-only.
    const app = await launchWithFiles(home, [clip, srt, saved], {
      LD_PRELOAD: path.join(repoRoot, 'build', 'test', 'tests', 'support', 'fs_shim.so'),
      KORVINTA_FS_SHIM_READ_ONLY: locked,
    });
    const { session } = app;
    const keptAsked = () =>
      session.waitFor(() => document.querySelector('[data-slot="output-question"]')?.textContent.includes('无法保存到这个位置'), {
        timeoutMs: 120000,
      });
    const cancelQuestion = () =>
      session.run(() => [...document.querySelectorAll('[data-slot="output-question"] button')].find((b) => b.textContent.trim() === '取消').click());
    const bannerButton = (text) =>
      session.run((t) => [...document.querySelectorAll('[data-slot="kept-file"] button')].find((b) => b.textContent.trim() === t).click(), text);
    try {
      await openClipAndSubtitle(session, 2);
      await clickEnabledButton(session, '导出视频');
      await keptAsked();
      assert.equal(
        await session.run(() => document.querySelector('[data-testid="status-text"]')?.textContent),
        '文件没能保存到这个位置，等你选择：另存为或取消',
        'the status bar says what the dialog asks',
      );
      await cancelQuestion();
      const banner = await session.waitFor(() => document.querySelector('[data-slot="kept-file"]')?.closest('[role="alert"]')?.textContent, {
        timeoutMs: 30000,
      });
      assert.ok(banner.includes(`${locked} 所在的磁盘是只读的`), banner);
      assert.ok(banner.includes(`已完成的文件没有丢失，暂存在：${kept}/clip_subtitled.mp4`), banner);
      assert.ok(banner.includes('另存为…') && banner.includes('在文件夹中显示'), banner);
      assert.ok(fs.existsSync(path.join(kept, 'clip_subtitled.mp4')));
      await screenshotsAtBothSizes(session, 'export-kept-banner', saveScreenshot);

      // 另存为… in the banner: the export goes to the folder picked, and the banner with it.
      await bannerButton('另存为…');
      await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '已保存：clip_subtitled.mp4', { timeoutMs: 30000 });
      assert.equal(await session.run(() => document.querySelector('[data-slot="kept-file"]')), null);
      const exported = Number(probe(path.join(saved, 'clip_subtitled.mp4')).format.duration);
      assert.ok(Math.abs(exported - Number(probe(clip).format.duration)) < 0.5, `the whole export: ${exported} s`);
      assert.equal(fs.existsSync(path.join(kept, 'clip_subtitled.mp4')), false);

      // Kept once more, and the banner closed: 文件 → 未保存的输出… lists it until it is deleted.
      await clickEnabledButton(session, '导出视频');
      await keptAsked();
      await cancelQuestion();
      await session.waitFor(() => document.querySelector('[data-slot="kept-file"]'), { timeoutMs: 30000 });
      await session.click('[data-slot="error-banner"] button[aria-label="关闭错误"]');
      await session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="文件"]');
      await session.clickXPath('//*[@role="menuitem"][normalize-space(.)="未保存的输出…"]');
      const row = await session.waitFor(() => document.querySelector('[data-testid="kept-output"]')?.textContent, { timeoutMs: 30000 });
      assert.ok(row.startsWith('clip_subtitled.mp4导出视频 · '), row);
      assert.ok(row.includes(`原本要保存到：${locked}/clip_subtitled.mp4`), row);
      await screenshotsAtBothSizes(session, 'kept-outputs-list', saveScreenshot);
      await session.run(() => [...document.querySelectorAll('[data-testid="kept-output"] button')].find((b) => b.textContent.trim() === '删除').click());
      await session.waitFor(() => document.querySelector('[data-slot="kept-outputs"]')?.textContent.includes('没有未保存的输出。'), { timeoutMs: 30000 });
      assert.deepEqual(
        fs.readdirSync(kept).filter((name) => !name.startsWith('.')),
        [],
        'deleted',
      );
      // The folder would not let the temporary copies go either: they stay
      // written down for a start that can remove them, and are all it holds.
      assert.deepEqual(
        fs.readdirSync(locked).filter((name) => !name.startsWith('.kv-')).sort(),
        ['clip.mp4', 'clip.srt'],
      );
    } finally {
      await app.close();
    }
  });
});
