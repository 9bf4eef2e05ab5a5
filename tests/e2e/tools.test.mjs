// Tool status, tool paths and system figures through the window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchApp } from './lib/harness.mjs';

describe('tools and system figures', () => {
  let app;
  before(async () => {
    app = await launchApp({ env: { PATH: '/usr/local/bin:/usr/bin:/bin' } });
  });
  after(async () => {
    await app?.close();
  });

  it('finds Debian’s yt-dlp, ffmpeg and ffprobe and is ready', async () => {
    const answer = await app.session.invoke('tool_status', {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const status = answer.value;
    // WebDriver's own serialisation does not keep member order: read it in the page.
    const keys = await app.session.run(() => window.__KORVINTA__.invoke('tool_status', {}).then((s) => Object.keys(s)));
    assert.deepEqual(keys, [
      'ytdlpPath', 'ytdlpVersion', 'ffmpegPath', 'ffmpegVersion', 'ffprobePath',
      'outputDir', 'ready', 'systemProxy', 'systemProxyEnabled',
    ]);
    assert.equal(status.ytdlpPath, '/usr/bin/yt-dlp');
    assert.equal(status.ytdlpVersion, '2023.03.04');
    assert.match(status.ffmpegVersion, /^5\.1\.\d+$/);
    assert.equal(status.ffprobePath, '/usr/bin/ffprobe');
    assert.equal(status.ready, true);
    assert.equal(status.outputDir, path.join(app.home, 'Videos', 'Korvinta'));
    assert.ok(fs.statSync(status.outputDir).isDirectory());
  });

  it('refuses a text file as a tool and leaves config.json as it was', async () => {
    const config = path.join(app.home, '.local/share/korvinta/config.json');
    const before = fs.existsSync(config) ? fs.readFileSync(config, 'utf8') : null;
    const text = path.join(app.home, 'notes.txt');
    fs.writeFileSync(text, 'not a program\n');
    assert.deepEqual(await app.session.invoke('set_tool_path', { kind: 'ytdlp', path: text }), {
      ok: false,
      error: '请选择可执行文件',
    });
    assert.deepEqual(await app.session.invoke('set_tool_path', { kind: 'ytdlp', path: `${text}.missing` }), {
      ok: false,
      error: '文件不存在',
    });
    const after = fs.existsSync(config) ? fs.readFileSync(config, 'utf8') : null;
    assert.equal(after, before);

    const accepted = await app.session.invoke('set_tool_path', { kind: 'ytdlp', path: '/usr/bin/yt-dlp' });
    assert.equal(accepted.ok, true, JSON.stringify(accepted));
    assert.equal(accepted.value.ytdlpPath, '/usr/bin/yt-dlp');
    assert.equal(JSON.parse(fs.readFileSync(config, 'utf8')).ytdlp_path, '/usr/bin/yt-dlp');
  });

  it('answers real CPU and memory figures, and no GPU without nvidia-smi', async () => {
    await app.session.invoke('system_resources', {});
    const answer = await app.session.invoke('system_resources', {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const stats = answer.value;
    assert.ok(stats.cpuThreads >= 1 && stats.cpuCores >= 1, JSON.stringify(stats));
    assert.ok(stats.cpuPercent >= 0 && stats.cpuPercent <= 100);
    assert.ok(stats.memoryTotal > stats.memoryUsed && stats.memoryUsed > 0);
    assert.notEqual(stats.cpuName, '');
    assert.equal(stats.gpuName, null);
    assert.equal(stats.gpuPercent, null);
  });
});
