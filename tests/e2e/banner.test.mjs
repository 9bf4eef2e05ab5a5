// A failure reaches the user where they are: the banner stays in view at the
// top of the page's scrolling area while the page is scrolled down to the
// button that failed, at the window's smallest size.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip, pngPixels } from './lib/media.mjs';
import { clickButton, paintedScreenshot, useTheme } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles } from './lib/studio-ui.mjs';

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
