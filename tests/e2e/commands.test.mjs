// Commands through the window, and what the page keeps across a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchApp, makeHome } from './lib/harness.mjs';

describe('job controls and argument checks', () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  it('answers pause, resume and cancel with null', async () => {
    for (const cmd of ['pause_job', 'resume_job', 'cancel_job', 'resume_job']) {
      assert.deepEqual(await app.session.invoke(cmd, {}), { ok: true, value: null }, cmd);
    }
  });

  it('rejects a call whose key is missing or of the wrong type before its body runs', async () => {
    assert.deepEqual(await app.session.invoke('transcribe_media', { proxy: '' }), {
      ok: false,
      error: 'invalid args `mediaPath` for command `transcribe_media`: command transcribe_media missing required key mediaPath',
    });
    const wrongType = await app.session.invoke('transcribe_media', { mediaPath: 5, proxy: '' });
    assert.equal(wrongType.ok, false);
    assert.match(wrongType.error, /^invalid args `mediaPath` for command `transcribe_media`: invalid type: integer `5`, expected a string/);
    assert.deepEqual(await app.session.invoke('Pause_job', {}), { ok: false, error: 'Command Pause_job not found' });
  });
});

describe('the page’s stored settings', () => {
  it('survive a restart of the application', async () => {
    const home = makeHome();
    const logo = path.join(home, 'Videos', 'brand.svg');
    fs.writeFileSync(logo, '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#c00"/></svg>');
    const answers = path.join(home, 'dialog-answers');
    fs.writeFileSync(answers, `${logo}\n`);
    const first = await launchApp({ home, env: { KORVINTA_TEST_DIALOG_ANSWERS: answers } });
    try {
      // The user picks a logo through the file menu.
      await first.session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="文件"]');
      await first.session.clickXPath('//*[@role="menuitem"][contains(normalize-space(.), "选择 Logo")]');
      await first.session.waitFor(
        (file) => JSON.parse(localStorage.getItem('korvinta:settings') ?? '{}').svgPath === file,
        {},
        logo,
      );
      assert.equal(await first.closeWindow(), true, 'the application ended');
    } finally {
      await first.close();
    }
    const second = await launchApp({ home });
    try {
      const stored = JSON.parse(await second.session.run(() => localStorage.getItem('korvinta:settings')));
      assert.equal(stored.svgPath, logo);
      assert.equal(stored.logoEnabled, true);
      assert.equal(Object.keys(stored).length, 33);
    } finally {
      await second.close();
    }
  });
});

describe('a large answer', () => {
  it('reaches the page with every character as the command wrote it', async () => {
    const app = await launchApp();
    try {
      // Large enough to go its own way to the page, with characters of every
      // UTF-8 length, JSON's own escapes and a line break inside each text.
      const texts = [];
      let srt = '';
      for (let i = 0; srt.length < 400_000; i++) {
        const text = `第 ${i} 行 é "引号" \\ 🎬${i % 7 === 0 ? '\tend' : ''}\nline ${i}`;
        texts.push(text);
        srt += `${i + 1}\n00:00:01,000 --> 00:00:02,500\n${text}\n\n`;
      }
      const file = path.join(app.home, 'large.srt');
      fs.writeFileSync(file, srt);
      const answer = await app.session.invoke('preview_subtitle', { path: file });
      assert.equal(answer.ok, true);
      assert.equal(answer.value.cueCount, texts.length);
      assert.deepEqual(
        answer.value.cues.map((cue) => cue.text),
        texts,
      );
      assert.deepEqual(answer.value.cues.at(-1), {
        time: '00:00:01,000 --> 00:00:02,500',
        text: texts.at(-1),
        start: 1,
        end: 2.5,
      });
    } finally {
      await app.close();
    }
  });
});
