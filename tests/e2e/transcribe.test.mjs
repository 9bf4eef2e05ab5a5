// Speech recognition through the window on a machine without a recogniser:
// the first recognition fetches the publisher's Linux build (a gzip'd tar with
// the stand-in recogniser) and its release's listing from loopback, checks
// the archive against the listed digest, unpacks it and the model, and
// recognises.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeHome, repoRoot, saveScreenshot } from './lib/harness.mjs';
import { fileIdentity, invokeWithProgress, makeClip, recordProgress } from './lib/media.mjs';
import { paintedScreenshot, waitForText } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles } from './lib/studio-ui.mjs';

const ASSET = 'whisper-bin-ubuntu-x64.tar.gz';
const MODEL = 'a small stand-in model';

// The publisher's layout: one top folder with the program, the libraries with
// their version links, the CPU backends, and programs that are not wanted.
function makeReleaseArchive(workDir) {
  const top = path.join(workDir, 'whisper-bin-ubuntu-x64');
  fs.mkdirSync(top, { recursive: true });
  fs.copyFileSync(path.join(repoRoot, 'tests/fakes/whisper-cli'), path.join(top, 'whisper-cli'));
  fs.chmodSync(path.join(top, 'whisper-cli'), 0o755);
  for (const name of ['whisper-server', 'test-vad']) fs.writeFileSync(path.join(top, name), '\x7fELF unwanted', { mode: 0o755 });
  for (const [library, version] of [
    ['libwhisper.so', '1'],
    ['libggml.so', '0'],
    ['libggml-base.so', '0'],
  ]) {
    fs.writeFileSync(path.join(top, `${library}.${version}.9.3`), `\x7fELF ${library}`);
    fs.symlinkSync(`${library}.${version}.9.3`, path.join(top, `${library}.${version}`));
    fs.symlinkSync(`${library}.${version}`, path.join(top, library));
  }
  for (const cpu of ['x64', 'sse42', 'haswell', 'skylakex', 'zen4']) {
    fs.writeFileSync(path.join(top, `libggml-cpu-${cpu}.so`), `\x7fELF ${cpu}`);
  }
  fs.writeFileSync(path.join(top, 'README.md'), '# whisper.cpp');
  const archive = path.join(workDir, ASSET);
  execFileSync('tar', ['-czf', archive, '-C', workDir, 'whisper-bin-ubuntu-x64']);
  return fs.readFileSync(archive);
}

// The release on loopback: the archive, the listing with its digest, the model.
function serveRelease(archive) {
  const listing = JSON.stringify({
    tag_name: 'v1.9.3',
    assets: [
      { name: 'whisper-bin-x64.zip', digest: `sha256:${'e'.repeat(64)}` },
      { name: ASSET, digest: `sha256:${crypto.createHash('sha256').update(archive).digest('hex')}` },
    ],
  });
  const hits = [];
  const server = http.createServer((req, res) => {
    const bodies = {
      [`/download/v1.9.3/${ASSET}`]: archive,
      '/releases/tags/v1.9.3': listing,
      '/ggml-small.bin': MODEL,
    };
    const body = bodies[req.url];
    hits.push(req.url);
    res.writeHead(body === undefined ? 404 : 200, { 'content-type': 'application/octet-stream' });
    res.end(body ?? '');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, hits, base: `http://127.0.0.1:${server.address().port}` })));
}

describe('speech recognition', () => {
  let app;
  let release;
  let clip;
  let whisper;
  before(async () => {
    const home = makeHome();
    release = await serveRelease(makeReleaseArchive(path.join(home, 'release')));
    clip = makeClip(path.join(home, 'Videos', '讲话.mp4'));
    whisper = path.join(home, '.local/share/korvinta/whisper');
    app = await launchWithFiles(home, [clip], {
      // No whisper-cli on the search path.
      PATH: '/usr/bin:/bin',
      KORVINTA_TEST_URL_WHISPER: `${release.base}/download/v1.9.3/${ASSET}`,
      KORVINTA_TEST_URL_WHISPER_RELEASE: `${release.base}/releases/tags/v1.9.3`,
      KORVINTA_TEST_SHA256_WHISPER: '',
      KORVINTA_TEST_URL_MODEL: `${release.base}/ggml-small.bin`,
      KORVINTA_TEST_URL_MODEL_MIRROR: '',
      KORVINTA_TEST_MODEL_SIZE: String(MODEL.length),
      KORVINTA_FAKE_WHISPER_MODE: 'srt',
    });
  });
  after(async () => {
    await app?.close();
    release?.server.close();
  });

  it('fetches and checks the recogniser on the first 识别字幕, then recognises the clip beside it', async () => {
    const { session, home } = app;
    assert.deepEqual(await session.invoke('transcribe_status', {}), { ok: true, value: { ready: false } });
    await recordProgress(session);
    await clickEnabledButton(session, '选择本地视频');
    await session.waitFor(() => document.querySelector('[data-slot="current-video"] h3')?.textContent === '讲话.mp4', {
      timeoutMs: 60000,
    });
    await clickEnabledButton(session, '识别字幕');
    await waitForText(session, '已识别 2 条字幕', { timeoutMs: 120000 });
    saveScreenshot('transcribe-first-recognition.png', await paintedScreenshot(session));

    const srt = path.join(home, 'Videos', '讲话.recognized.srt');
    assert.match(fs.readFileSync(srt, 'utf8'), /你好，世界/);
    assert.deepEqual(await session.invoke('transcribe_status', {}), { ok: true, value: { ready: true } });
    assert.deepEqual(release.hits.slice().sort(), [`/download/v1.9.3/${ASSET}`, '/ggml-small.bin', '/releases/tags/v1.9.3']);
    // The program and every library flat in the folder, with the version
    // links, and nothing else of the archive.
    assert.deepEqual(fs.readdirSync(whisper).sort(), [
      'ggml-small.bin',
      'libggml-base.so',
      'libggml-base.so.0',
      'libggml-base.so.0.9.3',
      'libggml-cpu-haswell.so',
      'libggml-cpu-skylakex.so',
      'libggml-cpu-sse42.so',
      'libggml-cpu-x64.so',
      'libggml-cpu-zen4.so',
      'libggml.so',
      'libggml.so.0',
      'libggml.so.0.9.3',
      'libwhisper.so',
      'libwhisper.so.1',
      'libwhisper.so.1.9.3',
      'whisper-cli',
    ]);
    assert.equal(fs.readlinkSync(path.join(whisper, 'libwhisper.so.1')), 'libwhisper.so.1.9.3');
    const messages = (await session.run(() => window.__progress)).map((p) => p.message);
    for (const said of ['正在下载语音识别程序…', '正在解压语音识别程序…', '正在下载语音识别模型（约 466 MB）…', '字幕已识别']) {
      assert.ok(messages.includes(said), `${said} in ${JSON.stringify(messages)}`);
    }
  });

  it('recognises again with what it fetched, downloading nothing, beside the file it wrote unless told to replace it', async () => {
    const { session, home } = app;
    const fetched = release.hits.length;
    await recordProgress(session);
    const first = path.join(home, 'Videos', '讲话.recognized.srt');
    const earlier = fs.readFileSync(first);
    const answer = await invokeWithProgress(session, 'transcribe_media', { mediaPath: clip, proxy: '' });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const beside = path.join(home, 'Videos', '讲话.recognized-2.srt');
    assert.deepEqual(answer.value, { path: beside, fileId: fileIdentity(beside), takenPath: first });
    assert.ok(fs.readFileSync(first).equals(earlier), 'the file at the name, byte for byte');
    const phases = new Set(answer.progress.map((p) => p.phase));
    assert.deepEqual([...phases], ['transcribe']);
    assert.ok(answer.progress.some((p) => p.message === '正在提取声音…'));
    assert.ok(answer.progress.some((p) => p.message === '字幕已识别' && p.percent === 100));
    assert.ok(!answer.progress.some((p) => p.message.startsWith('正在下载')), JSON.stringify(answer.progress));
    assert.equal(release.hits.length, fetched);
    assert.deepEqual(await session.invoke('resume_job', {}), { ok: true, value: null });
    fs.rmSync(beside);
  });
});
