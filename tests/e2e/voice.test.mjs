// The voice environment through the window: the installer with the fake uv
// (a real venv of Debian's python3 with stub packages), the loopback voice
// server for uv's release, the model hub and the separator's model, then the
// status, the model check and the voice separator installed from its card.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';
import { fileIdentity, invokeWithProgress, probe, recordProgress } from './lib/media.mjs';
import { clickButton, clickSidebar, paintedScreenshot, useTheme, waitForText } from './lib/page-ui.mjs';
import { SEPARATOR_MODEL, startVoiceServer, voiceEnvironment } from './lib/voice-server.mjs';


describe('voice environment', () => {
  let app;
  let voice;
  let home;
  before(async () => {
    home = makeHome();
    voice = await startVoiceServer(path.join(home, 'voice-server.json'));
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    app = await launchApp({
      home,
      env: {
        PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
        ...voiceEnvironment(voice.base),
      },
    });
  });
  after(async () => {
    await app?.close();
    voice?.server.kill('SIGKILL');
  });

  it('installs with progress, then reports the installation and checks the model', async () => {
    const { session } = app;
    const voiceHome = path.join(home, '.local/share/korvinta/omnivoice');
    const separatorBytes = SEPARATOR_MODEL.length;
    assert.deepEqual(await session.invoke('omnivoice_status', {}), {
      ok: true,
      value: { installed: false, device: '', home: voiceHome, separator: false, separatorBytes },
    });

    await recordProgress(session);
    const installed = await invokeWithProgress(session, 'install_omnivoice', { proxy: '' });
    assert.equal(installed.ok, true, JSON.stringify(installed));
    assert.deepEqual(installed.value, { installed: true, device: 'cpu', home: voiceHome, separator: false, separatorBytes });
    const messages = installed.progress.map((p) => p.message);
    for (const step of ['正在下载安装工具…', '正在安装 Python…', '正在创建 Python 环境…', '正在安装 OmniVoice…', '正在下载语音模型 2/2 model.bin']) {
      assert.ok(messages.includes(step), `${step} in ${messages.join(' | ')}`);
    }
    assert.deepEqual(installed.progress.at(-1), { phase: 'omnivoice', percent: 100, message: 'OmniVoice 已安装，使用 CPU' });
    assert.ok(installed.progress.every((p) => p.phase === 'omnivoice'));
    assert.deepEqual(await session.invoke('resume_job', {}), { ok: true, value: null });

    assert.deepEqual(await session.invoke('omnivoice_status', {}), {
      ok: true,
      value: { installed: true, device: 'cpu', home: voiceHome, separator: false, separatorBytes },
    });

    // A newer revision on the hub: the check fetches it.
    const config = path.join(home, 'voice-server.json');
    const settings = JSON.parse(fs.readFileSync(config, 'utf8'));
    settings.official.revision = 'r2';
    fs.writeFileSync(config, JSON.stringify(settings));
    await recordProgress(session);
    const checked = await invokeWithProgress(session, 'check_omnivoice_model', { proxy: '' });
    assert.equal(checked.ok, true, JSON.stringify(checked));
    assert.deepEqual(checked.value, { updated: true });
    assert.deepEqual(checked.progress.at(-1), { phase: 'omnivoice', percent: 100, message: '语音模型已更新' });
    assert.deepEqual(await session.invoke('resume_job', {}), { ok: true, value: null });
    assert.equal(fs.readFileSync(path.join(voiceHome, 'installed.json'), 'utf8'), '{"device":"cpu","endpoint":""}');
  });

  it('saves a recorded sample and dubs five cues into an MP3 with progress', async () => {
    const { session } = app;
    const recording = path.join(home, 'recording.wav');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=220:duration=3', '-ac', '1', '-ar', '48000', '-c:a', 'pcm_s16le', recording]);
    const saved = await session.invoke('save_voice_sample', { wavBase64: fs.readFileSync(recording).toString('base64') });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.match(saved.value, /\/omnivoice\/samples\/voice-sample-\d+\.wav$/);
    assert.ok(fs.existsSync(saved.value));
    assert.deepEqual(await session.invoke('save_voice_sample', { wavBase64: 'bm90IGEgd2F2' }), { ok: false, error: '录音数据无效' });

    await recordProgress(session);
    const output = path.join(home, 'Videos', '配音.mp3');
    const cues = ['第一句', '第二句', '第三句', '第四句', '第五句'].map((text, i) => ({ text, start: i * 3, end: i * 3 + 1 }));
    const dubbed = await invokeWithProgress(session, 'dub_video', {
      request: { videoPath: '', outputPath: output, voice: 'clone', refAudio: saved.value, refText: '', audioOnly: true, proxy: '', cues },
    });
    assert.equal(dubbed.ok, true, JSON.stringify(dubbed));
    assert.deepEqual(dubbed.value, { path: output, fileId: fileIdentity(output) });
    const percents = dubbed.progress.filter((p) => p.percent !== null).map((p) => Math.round(p.percent));
    assert.deepEqual([...new Set(percents)], [1, 22, 36, 50, 64, 78, 82, 94, 100]);
    assert.deepEqual(dubbed.progress.at(-1), { phase: 'omnivoice', percent: 100, message: '配音完成（新生成 5 段，沿用 0 段）' });
    assert.deepEqual(await session.invoke('resume_job', {}), { ok: true, value: null });
    const info = probe(output);
    assert.equal(info.streams[0].codec_name, 'mp3');
    const seconds = Number(info.format.duration);
    assert.ok(seconds > 12.9 && seconds < 14.5, info.format.duration);

    // Again with one line changed: that line alone is spoken, the others come from the cache.
    cues[2].text = '改过的第三句';
    const again = await invokeWithProgress(session, 'dub_video', {
      request: { videoPath: '', outputPath: output, voice: 'clone', refAudio: saved.value, refText: '', audioOnly: true, proxy: '', cues },
      overwriteId: fileIdentity(output),
    });
    assert.equal(again.ok, true, JSON.stringify(again));
    assert.equal(again.progress.at(-1).message, '配音完成（新生成 1 段，沿用 4 段）');
    assert.deepEqual(await session.invoke('resume_job', {}), { ok: true, value: null });
  });

  it('installs the voice separator from its card in 设置 → 语音模型', async () => {
    const { session } = app;
    await clickSidebar(session, '语音模型');
    const card = 'section[aria-label="人声分离"]';
    await waitForText(session, '未安装', { within: card });
    // The page learns of the environment installed above from its own install, which answers at once.
    await clickButton(session, '安装 OmniVoice', { enabled: true });
    await session.waitFor((sel) => !document.querySelector(`${sel} button`)?.disabled, { timeoutMs: 30000 }, card);
    await session.run((sel) => document.querySelector(sel).scrollIntoView({ block: 'center' }), card);
    saveScreenshot('settings-voice-separator-offered.png', await paintedScreenshot(session));
    await clickButton(session, '安装人声分离', { within: card, enabled: true, timeoutMs: 30000 });
    await waitForText(session, '已安装', { within: card, timeoutMs: 120000 });
    const voiceHome = path.join(home, '.local/share/korvinta/omnivoice');
    assert.equal(fs.readFileSync(path.join(voiceHome, 'separator/955717e8-8726e21a.th'), 'utf8'), SEPARATOR_MODEL);
    const status = await session.invoke('omnivoice_status', {});
    assert.equal(status.value.separator, true, JSON.stringify(status));
    await session.run((sel) => document.querySelector(sel).scrollIntoView({ block: 'center' }), card);
    for (const theme of ['light', 'dark']) {
      await useTheme(session, theme);
      saveScreenshot(`settings-voice-separator-${theme}.png`, await paintedScreenshot(session));
    }
    await useTheme(session, 'light');
  });

  it('shows what the dubs\' cache holds and empties it on 清除缓存', async () => {
    const { session } = app;
    const card = 'section[aria-label="配音缓存"]';
    const cache = path.join(home, '.local/share/korvinta/dub-cache');
    assert.ok(fs.readdirSync(cache).length > 0, 'the dubs above kept their clips');
    // Shown again, so the card asks what the cache holds now.
    await clickSidebar(session, '通用');
    await clickSidebar(session, '语音模型');
    await waitForText(session, '已占用', { within: card, timeoutMs: 30000 });
    await session.run((sel) => document.querySelector(sel).scrollIntoView({ block: 'center' }), card);
    saveScreenshot('settings-voice-dub-cache.png', await paintedScreenshot(session));
    await clickButton(session, '清除缓存', { within: card, enabled: true });
    await waitForText(session, '已清除', { within: card, timeoutMs: 30000 });
    await session.waitFor((sel) => document.querySelector(`${sel} [data-slot="card-status"]`)?.textContent === '空', {}, card);
    assert.deepEqual(fs.readdirSync(cache), []);
    saveScreenshot('settings-voice-dub-cache-cleared.png', await paintedScreenshot(session));
  });
});
