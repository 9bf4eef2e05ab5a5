// The studio's dub and reveal steps in the real window: the subtitle dubbed
// with the chosen voice (the stand-in voice environment) over the clip's own
// sound, ducked, its progress in the status bar, the player switching
// between the original sound and the dub, the export with the dub's sound,
// and "show in folder" reaching the file manager over the session bus (a
// stand-in that only writes down the call), or the folder opened when no file
// manager answers.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { launchApp, makeHome, repoRoot, saveScreenshot } from './lib/harness.mjs';
import { invokeWithProgress, probe } from './lib/media.mjs';
import { paintedScreenshot, screenshotsAtBothSizes } from './lib/page-ui.mjs';
import { startFileManager, startSessionBus } from './lib/session-bus.mjs';
import { clickEnabledButton, launchWithFiles, openClipAndSubtitle, waitForButton } from './lib/studio-ui.mjs';
import { startVoiceServer, voiceEnvironment } from './lib/voice-server.mjs';

// The last cue comes late, so that the dub (which ends with it) and the picture
// still play while a loaded machine takes seconds to switch between the sounds.
const SRT =
  [
    '1\n00:00:00,500 --> 00:00:02,500\n第一句配音',
    '2\n00:00:03,500 --> 00:00:05,500\n第二句配音',
    '3\n00:00:17,000 --> 00:00:19,000\n第三句配音',
  ].join('\n\n') + '\n';

// The loudest moment of a file's sound, in dB (ffmpeg's volumedetect).
function maxVolume(file) {
  const run = spawnSync('ffmpeg', ['-nostats', '-i', file, '-map', '0:a:0', '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
  const found = /max_volume: (-?[\d.]+|-inf) dB/.exec(run.stderr);
  assert.ok(found, run.stderr);
  return found[1] === '-inf' ? -Infinity : Number(found[1]);
}

// The player's two media elements, as the user would hear them.
const player = (session) =>
  session.run(() => {
    const video = document.querySelector('[data-slot="video-preview"] video');
    const audio = document.querySelector('[data-slot="video-preview"] audio');
    return {
      videoMuted: video.muted,
      videoPaused: video.paused,
      videoTime: video.currentTime,
      audioSrc: audio?.currentSrc ?? null,
      audioPaused: audio?.paused ?? null,
      audioTime: audio?.currentTime ?? null,
    };
  });

describe('dubbing and revealing in the studio', () => {
  let app;
  let home;
  let voice;
  let bus;
  let fileManager;
  let clip;
  let openerLog;
  let voiceLog;
  before(async () => {
    home = makeHome();
    voice = await startVoiceServer(path.join(home, 'voice-server.json'));
    // xdg-open is the stand-in that writes down what it was asked to open.
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(path.join(repoRoot, 'tests/fakes/browser'), path.join(bin, 'xdg-open'));
    openerLog = path.join(home, 'opened.txt');
    voiceLog = path.join(home, 'omnivoice-calls.jsonl');
    bus = await startSessionBus(home);
    fileManager = await startFileManager(bus.address, path.join(home, 'file-manager.jsonl'));
    const env = {
      PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
      ...voiceEnvironment(voice.base),
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      KORVINTA_FAKE_BROWSER_LOG: openerLog,
      KORVINTA_FAKE_OMNIVOICE_LOG: voiceLog,
    };

    // The voice environment is in place before the window that dubs starts, as after a set-up.
    const setUp = await launchApp({ home, env });
    try {
      // Longer than one WebDriver script may wait on a loaded machine.
      const installed = await invokeWithProgress(setUp.session, 'install_omnivoice', { proxy: '' });
      assert.equal(installed.ok, true, JSON.stringify(installed));
    } finally {
      await setUp.close();
    }

    // A clip whose own sound is silence, so that the dub's speech is told apart from it.
    clip = path.join(home, 'Videos', 'clip.mp4');
    execFileSync('ffmpeg', [
      '-v', 'error', '-y',
      '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25:duration=20',
      '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=stereo',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip,
    ]);
    const srt = path.join(home, 'Videos', 'clip.srt');
    fs.writeFileSync(srt, SRT);
    app = await launchWithFiles(home, [clip, srt], env);
    await openClipAndSubtitle(app.session, 3);
  });
  after(async () => {
    await app?.close();
    await fileManager?.stop();
    await bus?.stop();
    voice?.server.kill('SIGKILL');
  });

  it('dubs the subtitle with the voice chosen in the dub section, with its progress in the status bar', async () => {
    const { session } = app;
    await clickEnabledButton(session, '根据字幕配音', 'section[aria-label="配音"]');
    // The shared voice select, under its studio label.
    const chosen = await session.waitFor(() => {
      const label = [...document.querySelectorAll('section[aria-label="配音"] label')].find((l) => l.textContent === '配音音色');
      const select = label && document.getElementById(label.htmlFor);
      if (!select) return null;
      select.value = 'male';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return [...select.options].map((o) => o.textContent);
    });
    assert.deepEqual(chosen.slice(0, 2), ['女声', '男声']);

    // 背景声: three choices, the sound replaced until another is chosen.
    const backgroundChoices = () =>
      session.run(() => {
        const label = [...document.querySelectorAll('section[aria-label="配音"] label')].find((l) => l.textContent === '背景声');
        const group = label && document.querySelector(`[aria-labelledby="${label.id}"]`);
        return group ? [...group.querySelectorAll('button')].map((b) => [b.textContent.trim(), b.getAttribute('aria-pressed')]) : null;
      });
    assert.deepEqual(await backgroundChoices(), [
      ['替换为配音', 'true'],
      ['保留背景声（压低原声）', 'false'],
      ['保留背景声（去掉原人声）', 'false'],
    ]);
    await clickEnabledButton(session, '保留背景声（压低原声）', 'section[aria-label="配音"]');
    assert.deepEqual((await backgroundChoices()).map(([, pressed]) => pressed), ['false', 'true', 'false']);

    // Everything the status bar shows from the click to the end, caught as it changes.
    await session.run(() => {
      window.__statusSeen = [];
      const bar = document.querySelector('footer[role="status"]');
      const note = () => {
        const text = bar.querySelector('[data-testid="status-text"]')?.textContent ?? '';
        const percent = bar.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow') ?? null;
        const last = window.__statusSeen.at(-1);
        if (!last || last.text !== text || last.percent !== percent) window.__statusSeen.push({ text, percent });
      };
      new MutationObserver(note).observe(bar, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await clickEnabledButton(session, '生成配音');
    await waitForButton(session, '显示配音文件', { timeoutMs: 120000 });

    const dub = path.join(home, 'Videos', 'clip_zh_dub.mp3');
    const dubbed = probe(dub);
    assert.equal(dubbed.streams[0].codec_name, 'mp3');
    // Mixed over the clip's own sound: its rate, its channels, its length.
    assert.deepEqual([dubbed.streams[0].sample_rate, dubbed.streams[0].channels], ['48000', 2]);
    assert.ok(Math.abs(Number(dubbed.format.duration) - 20) < 0.1, `as long as the clip: ${dubbed.format.duration}`);
    assert.equal(await session.run(() => document.querySelector('section[aria-label="配音"] span[title]')?.title), dub);
    const seen = await session.run(() => window.__statusSeen);
    const percents = seen.map((s) => s.percent).filter((p) => p !== null).map(Number);
    assert.ok(new Set(percents).size >= 3, `the bar moved: ${JSON.stringify(seen)}`);
    assert.ok(percents.every((p, i) => i === 0 || p >= percents[i - 1]), `the bar never went back: ${percents}`);
    assert.ok(seen.some((s) => s.percent !== null && s.text.trim() !== ''), `a text beside the bar: ${JSON.stringify(seen)}`);

    await screenshotsAtBothSizes(session, 'studio-dub-section', saveScreenshot, {
      atSize: () => session.run(() => document.querySelector('section[aria-label="配音"]').scrollIntoView({ block: 'center' })),
    });

    // The voice was prepared from the male instruction, then both cues were spoken in it.
    const calls = fs.readFileSync(voiceLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    const generated = calls.filter((c) => c.call === 'generate');
    assert.equal(generated[0]?.instruct, 'male', JSON.stringify(calls));
    const spoken = generated.slice(1);
    assert.ok(spoken.length > 0 && spoken.every((c) => c.cloned), JSON.stringify(spoken));
    assert.match(spoken.map((c) => c.text).join('|'), /第一句配音.*第二句配音.*第三句配音/);
  });

  it('plays the dub beside the muted picture and switches back to the original sound', async () => {
    const { session } = app;
    const mode = '[data-slot="listening-mode"]';
    const row = await session.waitFor((sel) => document.querySelector(sel)?.innerText, {}, mode);
    assert.match(row, /配音文件：clip_zh_dub\.mp3/);
    // A fresh dub is heard at once: the picture is muted, the dub is the hidden sound beside it.
    let now = await player(session);
    assert.equal(now.videoMuted, true);
    assert.match(now.audioSrc, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/.*clip_zh_dub\.mp3$/);

    await session.click('button[aria-label="播放"]');
    // The dub follows the picture: both play, at most half a second apart. A
    // loaded machine may start one a moment before the other; the player
    // moves the dub back to the picture when they drift apart.
    now = await session
      .waitFor(() => {
        const video = document.querySelector('[data-slot="video-preview"] video');
        const audio = document.querySelector('[data-slot="video-preview"] audio');
        const both = { videoTime: video.currentTime, audioPaused: audio.paused, audioTime: audio.currentTime };
        return video.currentTime > 1 && !audio.paused && Math.abs(audio.currentTime - video.currentTime) < 0.5 ? both : null;
      })
      .catch(() => player(session));
    assert.ok(now.videoTime > 1 && now.audioPaused === false, `both play: ${JSON.stringify(now)}`);
    assert.ok(Math.abs(now.audioTime - now.videoTime) < 0.5, `the dub follows the picture: ${JSON.stringify(now)}`);
    saveScreenshot('studio-dub-playing.png', await paintedScreenshot(session));

    await clickEnabledButton(session, '原声', mode);
    await session.waitFor(() => {
      const video = document.querySelector('[data-slot="video-preview"] video');
      const audio = document.querySelector('[data-slot="video-preview"] audio');
      return !video.muted && audio.paused;
    });
    assert.equal((await player(session)).videoPaused, false, 'the picture plays on');

    await clickEnabledButton(session, '配音', mode);
    await session.waitFor(() => {
      const video = document.querySelector('[data-slot="video-preview"] video');
      const audio = document.querySelector('[data-slot="video-preview"] audio');
      return video.muted && !audio.paused && Math.abs(audio.currentTime - video.currentTime) < 0.5;
    });
    await session.click('button[aria-label="暂停"]');
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] audio').paused);
  });

  it('exports with the dub\'s sound and shows each file in the file manager', async () => {
    const { session } = app;
    // Dubbing chose the dub as the export's sound.
    const exportSound = await session.run(() => {
      const label = [...document.querySelectorAll('section[aria-label="导出"] label')].find((l) => l.textContent === '导出音轨');
      const group = label && document.querySelector(`[aria-labelledby="${label.id}"]`);
      return group ? [...group.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent.trim()) : null;
    });
    assert.deepEqual(exportSound, ['配音']);
    await clickEnabledButton(session, '导出视频');
    await waitForButton(session, '显示导出文件', { timeoutMs: 120000 });
    const out = path.join(home, 'Videos', 'clip_dub_subtitled.mp4');
    const info = probe(out);
    assert.ok(info.streams.some((s) => s.codec_type === 'audio'), 'the export has sound');
    // The clip is silent; the export speaks.
    assert.ok(maxVolume(clip) < -80, `the clip is silent: ${maxVolume(clip)} dB`);
    assert.ok(maxVolume(out) > -40, `the export carries the dub: ${maxVolume(out)} dB`);

    const shown = async (button, file) => {
      const before = fileManager.calls().length;
      await clickEnabledButton(session, button);
      const end = Date.now() + 20000;
      while (fileManager.calls().length === before) {
        assert.ok(Date.now() < end, `the file manager was asked to show ${file}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(fileManager.calls().slice(before), [{ method: 'ShowItems', uris: [pathToFileURL(file).href], startupId: '' }]);
    };
    await shown('显示导出文件', out);
    await shown('显示配音文件', path.join(home, 'Videos', 'clip_zh_dub.mp3'));
    await shown('在文件夹中显示', clip);
    assert.ok(!fs.existsSync(openerLog), 'nothing was opened while the file manager answered');

    // Without a file manager on the bus, the folder that holds the file is opened instead.
    await fileManager.stop();
    await clickEnabledButton(session, '显示导出文件');
    const end = Date.now() + 20000;
    // The stand-in creates its log first and writes the line when it closes it.
    while (!(fs.existsSync(openerLog) && fs.readFileSync(openerLog, 'utf8').endsWith('\n'))) {
      assert.ok(Date.now() < end, 'the folder was opened');
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(fs.readFileSync(openerLog, 'utf8'), `${path.join(home, 'Videos')}\n`);
    assert.equal(await session.run(() => document.querySelector('[role="alert"]')?.textContent ?? ''), '', 'no error shown');
  });
});
