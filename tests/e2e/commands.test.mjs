// Commands through the window, and what the page keeps across a restart.
import assert from 'node:assert/strict';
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
    const first = await launchApp({ home });
    try {
      await first.session.run(() => {
        localStorage.setItem('korvinta:settings', JSON.stringify({ proxy: 'http://127.0.0.1:7890', quality: '720' }));
      });
      await first.closeWindow();
    } finally {
      await first.close();
    }
    const second = await launchApp({ home });
    try {
      // The page writes the whole record back, normalised, once it has read it.
      const stored = JSON.parse(await second.session.run(() => localStorage.getItem('korvinta:settings')));
      assert.equal(stored.proxy, 'http://127.0.0.1:7890');
      assert.equal(stored.quality, '720');
    } finally {
      await second.close();
    }
  });
});
