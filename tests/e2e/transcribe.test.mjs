// Speech recognition through the window, with the stand-in recogniser.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchApp, makeHome, repoRoot } from './lib/harness.mjs';
import { invokeWithProgress, makeClip, recordProgress } from './lib/media.mjs';

describe('speech recognition', () => {
  let app;
  before(async () => {
    const home = makeHome();
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(path.join(repoRoot, 'tests/fakes/whisper-cli'), path.join(bin, 'whisper-cli'));
    const whisper = path.join(home, '.local/share/korvinta/whisper');
    fs.mkdirSync(whisper, { recursive: true });
    fs.writeFileSync(path.join(whisper, 'ggml-small.bin'), 'a small stand-in model');
    app = await launchApp({
      home,
      env: {
        PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
        KORVINTA_TEST_MODEL_SIZE: String('a small stand-in model'.length),
        KORVINTA_FAKE_WHISPER_MODE: 'srt',
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  it('recognises a clip into an SRT beside it, with progress on the page', async () => {
    const { session, home } = app;
    assert.deepEqual(await session.invoke('transcribe_status', {}), { ok: true, value: { ready: true } });
    const clip = makeClip(path.join(home, 'Videos', '讲话.mp4'));
    await recordProgress(session);
    const answer = await invokeWithProgress(session, 'transcribe_media', { mediaPath: clip, proxy: '' });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(answer.value, { path: path.join(home, 'Videos', '讲话.recognized.srt') });
    assert.match(fs.readFileSync(answer.value.path, 'utf8'), /-->/);
    const phases = new Set(answer.progress.map((p) => p.phase));
    assert.deepEqual([...phases], ['transcribe']);
    assert.ok(answer.progress.some((p) => p.message === '正在提取声音…'));
    assert.ok(answer.progress.some((p) => p.message === '字幕已识别' && p.percent === 100));
    assert.deepEqual(await session.invoke('resume_job', {}), { ok: true, value: null });
  });
});
