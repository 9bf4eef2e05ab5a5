// File names near the file system's limit of 255 bytes, through the window:
// a video whose name takes 250 bytes is exported under the name the page
// proposes, cut to fit; an output name too long is refused in Chinese before
// ffmpeg runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CHINESE_SRT, exportArgs } from './lib/export-args.mjs';
import { makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip } from './lib/media.mjs';
import { paintedScreenshot } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles, openClipAndSubtitle, waitForButton } from './lib/studio-ui.mjs';

const bytes = (name) => Buffer.byteLength(name);

describe('long file names', () => {
  let app;
  let home;
  let clip;
  before(async () => {
    home = makeHome();
    // 82 characters of 3 bytes and ".mp4": 250 bytes.
    clip = makeClip(path.join(home, 'Videos', `${'长'.repeat(82)}.mp4`));
    assert.equal(bytes(path.basename(clip)), 250);
    const srt = path.join(home, 'Videos', 'clip.srt');
    fs.writeFileSync(srt, CHINESE_SRT);
    app = await launchWithFiles(home, [clip, srt]);
    await openClipAndSubtitle(app.session, 2);
  });
  after(async () => {
    await app?.close();
  });

  it('exports a video with a 250-byte name under a proposed name that fits', async () => {
    const { session } = app;
    await clickEnabledButton(session, '导出视频');
    await waitForButton(session, '显示导出文件', { timeoutMs: 120000 });
    // 255 bytes less the 14 of "_subtitled.mp4" leave room for 80 of the 82 characters.
    const name = `${'长'.repeat(80)}_subtitled.mp4`;
    const made = fs.readdirSync(path.join(home, 'Videos')).filter((f) => f.endsWith('_subtitled.mp4'));
    assert.deepEqual(made, [name]);
    assert.ok(bytes(name) <= 255);
    assert.ok(fs.statSync(path.join(home, 'Videos', name)).size > 0);
    assert.equal(await session.run(() => document.querySelector('p[role="status"]')?.textContent), '导出完成');
    // The result line with the long name, for a person to look at.
    await session.run(() =>
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '显示导出文件').scrollIntoView({ block: 'center' }),
    );
    saveScreenshot('long-name-exported.png', await paintedScreenshot(session));
  });

  it('refuses an output name too long in Chinese, before ffmpeg runs', async () => {
    const { session } = app;
    const output = path.join(home, 'Videos', 'out', `${'名'.repeat(100)}.mp4`);
    const answer = await session.run(
      (args) =>
        window.__KORVINTA__.invoke('export_video', args).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error }),
        ),
      exportArgs(clip, output, { srtText: CHINESE_SRT }),
    );
    assert.deepEqual(answer, { ok: false, error: '文件名过长（超过 255 字节），请换一个较短的名称。' });
    assert.equal(fs.existsSync(path.dirname(output)), false, 'nothing was made');
  });
});
