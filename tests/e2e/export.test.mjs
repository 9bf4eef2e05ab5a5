// The export through the window: subtitles and the built-in logo burned in,
// or the subtitles as a track beside a picture left as it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CHINESE_SRT, exportArgs } from './lib/export-args.mjs';
import { comm, descendants, launchApp, makeHome, repoRoot, saveScreenshot } from './lib/harness.mjs';
import {
  fileIdentity,
  invokeWithProgress,
  makeClip,
  probe,
  recordProgress,
  slowFfmpeg,
  subtitleTexts,
  videoPackets,
} from './lib/media.mjs';
import { screenshotsAtBothSizes } from './lib/page-ui.mjs';
import { startSessionBus } from './lib/session-bus.mjs';
import { clickEnabledButton, launchWithFiles, openClipAndSubtitle, waitForButton } from './lib/studio-ui.mjs';
import { waitUntil } from './lib/wait.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ffmpeg writes an export under a temporary name in the output's folder.
function ffmpegWritingInto(folder) {
  try {
    return execFileSync('pgrep', ['-f', `ffmpeg.*${folder}/`], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}

// The application's process and the web engine's processes below it, by id and name.
function appProcesses(app) {
  const pid = app.programPid();
  if (pid === null) return 'no application process';
  return JSON.stringify([pid, ...descendants(pid)].map((p) => `${p}:${comm(p)}`));
}

describe('export', () => {
  let app;
  let long;
  before(async () => {
    const home = makeHome();
    // Made before the window starts: encoding it takes both cores of a small machine for seconds.
    long = makeClip(path.join(home, 'Videos', 'long.mp4'), { seconds: 90, size: '640x360' });
    app = await launchApp({ home, env: { PATH: '/usr/local/bin:/usr/bin:/bin' } });
    // Should WebKitWebDriver lose the window, say whether the application or
    // one of the engine's processes ended (a new id) since the start.
    const atStart = appProcesses(app);
    const driverSaid = app.session.lostContext;
    app.session.lostContext = () => `${driverSaid()}\nprocesses at start: ${atStart}\nprocesses now: ${appProcesses(app)}`;
  });
  after(async () => {
    await app?.close();
  });

  it('burns a Chinese subtitle file and the built-in logo into an MP4', async () => {
    const { session, home } = app;
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'));
    const srt = path.join(home, 'Videos', 'clip.srt');
    fs.writeFileSync(srt, CHINESE_SRT);
    const output = path.join(home, 'Videos', 'Korvinta', '导出.mp4');
    await recordProgress(session);
    const answer = await invokeWithProgress(session, 'export_video', exportArgs(clip, output, { srtPath: srt }));
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual(answer.value, { path: output, bytes: fs.statSync(output).size, fileId: fileIdentity(output) });
    const exportEvents = answer.progress.filter((p) => p.phase === 'export');
    assert.ok(exportEvents.length >= 2, JSON.stringify(answer.progress));
    assert.equal(exportEvents.at(-1).message, '导出完成');
    assert.equal(exportEvents.at(-1).percent, 100);
    const video = probe(output).streams.find((s) => s.codec_type === 'video');
    assert.equal(video.codec_name, 'h264');
    assert.equal(video.pix_fmt, 'yuv420p');
    await session.invoke('resume_job', {});
  });

  // A track leaves the picture alone: the video packets are copied, not
  // encoded again. (How long that takes against a burn is export_bench's
  // "track" figure.)
  it('puts the cues of a 20 s 720p clip in as a track, the video packets untouched', async () => {
    const { session, home } = app;
    const clip = makeClip(path.join(home, 'Videos', 'clip720.mp4'), { seconds: 20, size: '1280x720' });
    // Beside the other tests' folder, which they count the files of.
    const output = path.join(home, 'Videos', 'tracks', 'clip720_track.mp4');
    await recordProgress(session);
    const answer = await invokeWithProgress(
      session,
      'export_video',
      exportArgs(clip, output, { srtText: CHINESE_SRT, bundledLogo: false, subtitleMode: 'track' }),
    );
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.progress.at(-1).message, '导出完成');
    await session.invoke('resume_job', {});

    const streams = probe(output).streams;
    const subtitles = streams.filter((s) => s.codec_type === 'subtitle');
    assert.equal(subtitles.length, 1, JSON.stringify(streams));
    assert.equal(subtitles[0].codec_name, 'mov_text');
    assert.ok(['chi', 'zho'].includes(subtitles[0].tags?.language), JSON.stringify(subtitles[0].tags));
    assert.equal(subtitles[0].tags?.handler_name, '中文');
    assert.deepEqual(subtitleTexts(output), ['你好，世界', '第二行字幕']);
    assert.equal(videoPackets(output), videoPackets(clip), 'the video packets, byte for byte');
  });

  it('refuses a second job meanwhile, and a cancel ends the export with no ffmpeg left and the earlier export whole', async () => {
    const { session, home } = app;
    // The page names every export of a video alike: this one lands on the first test's.
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, '导出.mp4');
    const earlier = fs.readFileSync(output);
    await recordProgress(session);
    await session.run(
      (args) => {
        window.__exportAnswer = window.__KORVINTA__.invoke('export_video', args).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error }),
        );
      },
      exportArgs(long, output, { srtText: CHINESE_SRT }),
    );
    // "正在导出 0%" is said before ffmpeg starts; a percent above 0 comes from ffmpeg's own progress.
    await session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent > 0 && /^正在导出/.test(p.message)), {
      timeoutMs: 60000,
    });
    assert.equal(ffmpegWritingInto(folder), true);
    assert.deepEqual(await session.invoke('transcribe_media', { mediaPath: long, proxy: '' }), {
      ok: false,
      error: '已有任务正在进行，请等待结束或取消。',
    });
    assert.deepEqual(await session.invoke('cancel_job', {}), { ok: true, value: null });
    const answer = await session.run(() => window.__exportAnswer);
    assert.deepEqual(answer, { ok: false, error: '已取消' });
    assert.equal(ffmpegWritingInto(folder), false);
    assert.deepEqual(fs.readdirSync(folder), ['导出.mp4']);
    assert.ok(fs.readFileSync(output).equals(earlier), 'the earlier export, byte for byte');
    await session.invoke('resume_job', {});
  });
});

describe('the program asked to end during an export', () => {
  // A logout or a service manager ends the program with SIGTERM: the export
  // is cancelled as the page's cancel does, its ffmpeg goes, the earlier
  // export of the name stays as it was, and the program ends.
  it('cancels the export on SIGTERM and ends with nothing of it left', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 30 });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(output, 'an earlier export');
    // The system's ffmpeg, reading the video no faster than it plays.
    const app = await launchApp({ home, env: { PATH: slowFfmpeg(home) } });
    let ended = false;
    try {
      const pid = app.programPid();
      const name = comm(pid);
      await recordProgress(app.session);
      await app.session.run((args) => {
        window.__KORVINTA__.invoke('export_video', args).catch(() => {});
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent > 0), {
        timeoutMs: 60000,
      });
      assert.equal(ffmpegWritingInto(folder), true);
      process.kill(pid, 'SIGTERM');
      const end = Date.now() + 20000;
      while (comm(pid) === name && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      ended = comm(pid) !== name;
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the program ended within 20 s of SIGTERM');
    assert.equal(ffmpegWritingInto(folder), false);
    assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4']);
    assert.equal(fs.readFileSync(output, 'utf8'), 'an earlier export');
  });

  // Killed outright (kill -9, an out-of-memory kill) it can clear up
  // nothing: its ffmpeg dies with it, and the next start removes the
  // temporary file the export left and its work files. So too for a
  // recognition killed halfway: the sound of the user's video it extracted
  // into the work folder goes with the next start.
  it('takes its ffmpeg along when killed, and the next start clears what the export or a recognition left', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 30 });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(output, 'an earlier export');
    const searchPath = slowFfmpeg(home);
    const bin = path.join(home, 'bin');
    // The stand-in recogniser, which stops at 5 %, and a model it takes as whole.
    fs.copyFileSync(path.join(repoRoot, 'tests/fakes/whisper-cli'), path.join(bin, 'whisper-cli'));
    fs.chmodSync(path.join(bin, 'whisper-cli'), 0o755);
    const data = path.join(home, '.local/share/korvinta');
    fs.mkdirSync(path.join(data, 'whisper'), { recursive: true });
    fs.writeFileSync(path.join(data, 'whisper', 'ggml-small.bin'), 'a stand-in model');
    const env = {
      PATH: searchPath,
      KORVINTA_FAKE_WHISPER_MODE: 'hang',
      KORVINTA_TEST_MODEL_SIZE: String('a stand-in model'.length),
    };
    const partial = () => fs.readdirSync(folder).filter((n) => n.startsWith('.kv-'));
    // Every file in the work folder, whichever run's folder holds it.
    const workFiles = () => {
      const work = path.join(data, 'work');
      if (!fs.existsSync(work)) return [];
      return fs.readdirSync(work, { recursive: true }).filter((n) => fs.statSync(path.join(work, n)).isFile());
    };
    let app = await launchApp({ home, env });
    try {
      const pid = app.programPid();
      await recordProgress(app.session);
      await app.session.run((args) => {
        window.__KORVINTA__.invoke('export_video', args).catch(() => {});
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent > 0), {
        timeoutMs: 60000,
      });
      assert.equal(ffmpegWritingInto(folder), true);
      process.kill(pid, 'SIGKILL');
      // The clip plays for half a minute: an ffmpeg left behind would still write long after this.
      const end = Date.now() + 10000;
      while (ffmpegWritingInto(folder) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.equal(ffmpegWritingInto(folder), false, 'no ffmpeg of the export runs 10 s after the kill');
    } finally {
      await app.close();
    }
    assert.equal(partial().length, 1, 'the killed program left its temporary file');
    assert.ok(workFiles().some((n) => path.basename(n) === 'subs.srt'), `the export's subtitles in ${workFiles()}`);

    app = await launchApp({ home, env });
    try {
      const end = Date.now() + 20000;
      while ((partial().length > 0 || workFiles().length > 0) && Date.now() < end) await sleep(100);
      assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4'], 'the next start cleared the temporary file');
      assert.deepEqual(workFiles(), [], 'and the work files of the export');
      assert.equal(fs.readFileSync(output, 'utf8'), 'an earlier export');

      // A recognition killed at 5 %: the recogniser dies with the program.
      const pid = app.programPid();
      await recordProgress(app.session);
      await app.session.run((mediaPath) => {
        window.__KORVINTA__.invoke('transcribe_media', { mediaPath, proxy: '' }).catch(() => {});
      }, clip);
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'transcribe' && p.percent === 5), {
        timeoutMs: 60000,
      });
      process.kill(pid, 'SIGKILL');
    } finally {
      await app.close();
    }
    assert.ok(
      workFiles().some((n) => n.endsWith('.wav')),
      `the killed recognition left the extracted sound: ${workFiles()}`,
    );

    app = await launchApp({ home, env });
    try {
      const end = Date.now() + 20000;
      while (workFiles().length > 0 && Date.now() < end) await sleep(100);
    } finally {
      await app.close();
    }
    assert.deepEqual(
      workFiles().filter((n) => /\.(wav|srt)$/.test(n)),
      [],
      'the next start cleared what the recognition left',
    );
  });
});

describe('the session bus going away during an export', () => {
  // A dbus-daemon that dies, or a session that ends its bus and leaves the
  // program: the one-instance rule and the desktop's notifications go with
  // the bus, not the program or its export. The web engine's processes and
  // the driver are clients of the bus too and end with it, so what follows
  // is seen from outside: the program, its log and the export's file.
  it('leaves the program and its export running to the end', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 8 });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    const bus = await startSessionBus(home);
    const app = await launchApp({ home, env: { PATH: slowFfmpeg(home), DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const pid = app.programPid();
    const name = comm(pid);
    const running = () => comm(pid) === name;
    try {
      await recordProgress(app.session);
      await app.session.run((args) => {
        window.__KORVINTA__.invoke('export_video', args).catch(() => {});
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent > 0), {
        timeoutMs: 60000,
      });
      await bus.stop();
      // The export reads the clip at its pace, seconds after the bus went, and
      // is put in place only when it has ended well.
      await waitUntil(
        'the export in place',
        () => {
          if (!running()) throw new Error(`the program ended with its bus: ${app.driverLog().slice(-2000)}`);
          return fs.existsSync(output);
        },
        { timeoutMs: 120000 },
      );
      assert.ok(Math.abs(Number(probe(output).format.duration) - 8) < 0.3, 'the whole video');
      assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4']);
      assert.ok(running(), 'the program still runs');
      assert.match(app.driverLog(), /lost the session bus/);
    } finally {
      // Below nobody's driver any more: ended here.
      for (const child of [...descendants(pid), pid]) {
        try {
          process.kill(child, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await app.close();
      await bus.stop();
    }
  });
});

describe('an export to the name of an earlier run\'s export', () => {
  let app;
  let home;
  let output;
  before(async () => {
    home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'));
    const srt = path.join(home, 'Videos', 'clip.srt');
    fs.writeFileSync(srt, CHINESE_SRT);
    output = path.join(home, 'Videos', 'clip_subtitled.mp4');
    // An earlier run of the program exports the clip under its default name.
    const earlier = await launchWithFiles(home, [clip, srt]);
    try {
      await openClipAndSubtitle(earlier.session, 2);
      await clickEnabledButton(earlier.session, '导出视频');
      await waitForButton(earlier.session, '显示导出文件', { timeoutMs: 120000 });
    } finally {
      await earlier.close();
    }
    assert.ok(fs.existsSync(output), 'the earlier run exported');
    app = await launchWithFiles(home, [clip, srt]);
    await openClipAndSubtitle(app.session, 2);
  });
  after(async () => {
    await app?.close();
  });

  it('asks first in its own dialog and leaves the earlier file byte for byte until 覆盖 is chosen', async () => {
    const { session } = app;
    const earlier = fs.readFileSync(output);
    const earlierInode = fs.statSync(output).ino;
    const folder = path.dirname(output);
    const listed = fs.readdirSync(folder).sort();
    const question = () =>
      session.run(() => {
        const dialog = document.querySelector('[data-slot="output-question"]');
        return dialog && { text: dialog.textContent, buttons: [...dialog.querySelectorAll('button')].map((b) => b.textContent.trim()) };
      });

    // 取消 ends the export with nothing written, said as a neutral notice.
    await clickEnabledButton(session, '导出视频');
    await session.waitFor(() => document.querySelector('[data-slot="output-question"]'), { timeoutMs: 30000 });
    const asked = await question();
    assert.deepEqual(asked.buttons, ['取消', '另存为', '覆盖']);
    assert.ok(asked.text.includes('clip_subtitled.mp4 已在这个文件夹里'), asked.text);
    assert.ok(asked.text.includes('另存为会写成 clip_subtitled-2.mp4'), asked.text);
    await session.click('[data-slot="output-question"] button:first-child');
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '已取消', { timeoutMs: 30000 });
    assert.equal(await session.run(() => document.querySelector('[data-tone]')?.dataset.tone), 'neutral');
    assert.ok(fs.readFileSync(output).equals(earlier), 'the earlier export, byte for byte');

    // Asked again: nothing is written while the question stands.
    await clickEnabledButton(session, '导出视频');
    await session.waitFor(() => document.querySelector('[data-slot="output-question"]'), { timeoutMs: 30000 });
    await screenshotsAtBothSizes(session, 'export-overwrite-question', saveScreenshot);
    await sleep(1000);
    assert.ok(fs.readFileSync(output).equals(earlier), 'untouched while the user is asked');
    assert.equal(fs.statSync(output).ino, earlierInode);
    assert.deepEqual(fs.readdirSync(folder).sort(), listed, 'no export runs while the user is asked');

    // 覆盖: the export replaces it.
    await session.run(() => [...document.querySelectorAll('[data-slot="output-question"] button')].find((b) => b.textContent.trim() === '覆盖').click());
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '导出完成', { timeoutMs: 120000 });
    assert.notEqual(fs.statSync(output).ino, earlierInode, 'a new export in its place');
    assert.deepEqual(fs.readdirSync(folder).sort(), listed);

    // A file this window wrote is replaced without a question.
    const replaced = fs.statSync(output).ino;
    await clickEnabledButton(session, '导出视频');
    const end = Date.now() + 120000;
    while (fs.statSync(output).ino === replaced) {
      assert.equal(await session.run(() => document.querySelector('[data-slot="output-question"]')), null, 'no question');
      assert.ok(Date.now() < end, 'the re-export replaced the file within 120 s');
      await sleep(200);
    }
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '导出完成', { timeoutMs: 30000 });

    // The user's own file at that name since: the window no longer counts it
    // as its own, asks, and 取消 leaves it as it was.
    const theirs = Buffer.from('the user\'s own film, put here by hand');
    fs.rmSync(output);
    fs.writeFileSync(output, theirs);
    await clickEnabledButton(session, '导出视频');
    await session.waitFor(() => document.querySelector('[data-slot="output-question"]'), { timeoutMs: 30000 });
    assert.ok((await question()).buttons.includes('覆盖'));
    // Behind the question the status bar asks too, with no bar of progress.
    assert.deepEqual(
      await session.run(() => [document.querySelector('[data-testid="status-text"]')?.textContent, document.querySelector('[role="progressbar"]')]),
      ['文件已存在，等你选择：覆盖、另存为或取消', null],
    );
    await session.click('[data-slot="output-question"] button:first-child');
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '已取消', { timeoutMs: 30000 });
    assert.ok(fs.readFileSync(output).equals(theirs), "the user's file, byte for byte");
    assert.deepEqual(fs.readdirSync(folder).sort(), listed);

    // A link at that name: 覆盖 would replace the file it points to, in
    // another folder, and the question names that file.
    const elsewhere = fs.mkdtempSync(path.join(path.dirname(folder), 'elsewhere-'));
    const pointed = path.join(elsewhere, 'film.mp4');
    fs.renameSync(output, pointed);
    fs.symlinkSync(pointed, output);
    await clickEnabledButton(session, '导出视频');
    await session.waitFor(() => document.querySelector('[data-slot="output-question"]'), { timeoutMs: 30000 });
    const linkAsked = await question();
    assert.ok(linkAsked.text.includes('它是一个链接，指向的文件是：'), linkAsked.text);
    assert.ok(linkAsked.text.includes(fs.realpathSync(pointed)), linkAsked.text);
    assert.ok(linkAsked.text.includes('覆盖会替换链接指向的这个文件'), linkAsked.text);
    await screenshotsAtBothSizes(session, 'export-link-question', saveScreenshot);
    await session.click('[data-slot="output-question"] button:first-child');
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '已取消', { timeoutMs: 30000 });
    assert.ok(fs.readFileSync(pointed).equals(theirs), 'the file the link points to, byte for byte');
    assert.ok(fs.lstatSync(output).isSymbolicLink());
    fs.rmSync(output);
    fs.renameSync(pointed, output);
    fs.rmSync(elsewhere, { recursive: true });
  });

  // The tidy and the recognition write beside the clip too: the user's own
  // files there are asked about before anything runs.
  it('asks before 翻译整理字幕 and 识别字幕 replace the user\'s subtitles beside the clip', async () => {
    const { session } = app;
    const folder = path.dirname(output);
    const mine = {
      [path.join(folder, 'clip.zh.srt')]: Buffer.from('1\n00:00:00,000 --> 00:00:01,000\n我自己改的中文\n'),
      [path.join(folder, 'clip.recognized.srt')]: Buffer.from('1\n00:00:00,000 --> 00:00:01,000\nmy own corrections\n'),
    };
    for (const [file, bytes] of Object.entries(mine)) fs.writeFileSync(file, bytes);
    for (const [button, file] of [
      ['翻译整理字幕', 'clip.zh.srt'],
      ['识别字幕', 'clip.recognized.srt'],
    ]) {
      await clickEnabledButton(session, button);
      const asked = await session.waitFor(
        () => {
          const dialog = document.querySelector('[data-slot="output-question"]');
          return dialog && { text: dialog.textContent, buttons: [...dialog.querySelectorAll('button')].map((b) => b.textContent.trim()) };
        },
        { timeoutMs: 30000 },
      );
      assert.deepEqual(asked.buttons, ['取消', '另存为', '覆盖'], button);
      assert.ok(asked.text.includes(`${file} 已在这个文件夹里`), asked.text);
      await session.click('[data-slot="output-question"] button:first-child');
      await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '已取消', { timeoutMs: 30000 });
    }
    for (const [file, bytes] of Object.entries(mine)) assert.ok(fs.readFileSync(file).equals(bytes), `${file}, byte for byte`);
  });

  // 字幕方式 in the export settings: the choice of a track reaches the export,
  // which asks about the earlier file as every export does.
  it('exports the subtitles as a track when 作为字幕轨 is chosen under 字幕方式', async () => {
    const { session } = app;
    const exportSection = 'section[aria-label="导出"]';
    await session.waitFor((s) => document.querySelector(s)?.textContent.includes('字幕方式'), { timeoutMs: 30000 }, exportSection);
    await clickEnabledButton(session, '作为字幕轨（播放时可关闭）', exportSection);
    await session.waitFor(
      () => JSON.parse(localStorage.getItem('korvinta:settings') ?? '{}').subtitleMode === 'track',
      { timeoutMs: 10000 },
    );
    await screenshotsAtBothSizes(session, 'export-subtitle-track', saveScreenshot);
    await clickEnabledButton(session, '导出视频');
    const asked = await session.waitFor(
      () => document.querySelector('[data-slot="output-question"]') !== null || document.querySelector('p[role="status"]')?.textContent === '导出完成',
      { timeoutMs: 60000 },
    );
    assert.ok(asked);
    if (await session.run(() => document.querySelector('[data-slot="output-question"]') !== null)) {
      await session.run(() => [...document.querySelectorAll('[data-slot="output-question"] button')].find((b) => b.textContent.trim() === '覆盖').click());
    }
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '导出完成', { timeoutMs: 120000 });
    const subtitles = probe(output).streams.filter((s) => s.codec_type === 'subtitle');
    assert.deepEqual(
      subtitles.map((s) => [s.codec_name, s.tags?.handler_name]),
      [['mov_text', '中文']],
    );
    assert.equal(subtitleTexts(output).length, 2);
  });
});
