// Closing the window lets the page finish what it must not lose.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { exited, windowStatesBecome } from './lib/desktop.mjs';
import { CHINESE_SRT, exportArgs } from './lib/export-args.mjs';
import { appBinary, launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip, probe, slowFfmpeg } from './lib/media.mjs';
import { paintedScreenshot } from './lib/page-ui.mjs';
import { startDesktopServices, startFileManager, startSessionBus } from './lib/session-bus.mjs';
import { clickEnabledButton } from './lib/studio-ui.mjs';
import { waitUntil } from './lib/wait.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SRT = '1\n00:00:01,000 --> 00:00:02,000\n关窗前的最后一改\n';

describe('closing the window', () => {
  it('waits for the page to write a pending save, then ends the application', async () => {
    const app = await launchApp();
    const file = path.join(app.home, 'Videos', 'late.srt');
    let ended = false;
    try {
      await app.session.run(
        (target, text) => {
          // Stands in for the page's autosave: the write starts only once the
          // host has asked, and takes a while.
          window.__KORVINTA__.window.onCloseRequested(
            () =>
              new Promise((resolve) => {
                setTimeout(() => {
                  window.__KORVINTA__.invoke('save_subtitle', { path: target, text }).then(resolve, resolve);
                }, 500);
              }),
          );
        },
        file,
        SRT,
      );
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
    assert.equal(fs.readFileSync(file, 'utf8'), SRT);
  });

  // The export is written under a temporary name that only the job puts in
  // place: the application ends once the job has, and the export is there.
  it('lets an export that runs when the window closes finish, then ends', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 4 });
    // The export still runs when the window closes.
    const app = await launchApp({ home, env: { PATH: slowFfmpeg(home) } });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    let ended = false;
    try {
      await app.session.run((args) => {
        window.__progress = [];
        window.__KORVINTA__.listen('job-progress', (e) => window.__progress.push(e.payload));
        window.__KORVINTA__.invoke('export_video', args);
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent === 0), {
        timeoutMs: 60000,
      });
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
    assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4']);
    assert.ok(Math.abs(Number(probe(output).format.duration) - 4) < 0.3, 'the whole video');
    // The export worked in a folder of this run's own (its subtitles, its
    // logo): a run that ends takes it along, and writes nothing down of it.
    const data = path.join(home, '.local/share', 'korvinta');
    assert.deepEqual(fs.readdirSync(path.join(data, 'work')), [], 'the work folder of the run is gone');
    assert.equal(fs.existsSync(path.join(data, 'temporary-outputs')), false, 'nothing of it is left written down');
  });

  // A paused job would never end, as nobody can resume it any more: it is
  // cancelled, and what it was replacing stays as it was.
  it('cancels a paused export when the window closes, leaving the earlier file', async () => {
    const home = makeHome();
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 4 });
    const folder = path.join(home, 'Videos', 'Korvinta');
    const output = path.join(folder, 'clip_subtitled.mp4');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(output, 'an earlier export');
    const app = await launchApp({ home });
    let ended = false;
    try {
      await app.session.run((args) => {
        window.__progress = [];
        window.__KORVINTA__.listen('job-progress', (e) => window.__progress.push(e.payload));
        window.__KORVINTA__.invoke('export_video', args).catch(() => {});
      }, exportArgs(clip, output, { srtText: CHINESE_SRT }));
      await app.session.waitFor(() => window.__progress.some((p) => p.phase === 'export' && p.percent === 0), {
        timeoutMs: 60000,
      });
      await app.session.run(() => window.__KORVINTA__.invoke('pause_job', {}));
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
    assert.deepEqual(fs.readdirSync(folder), ['clip_subtitled.mp4']);
    assert.equal(fs.readFileSync(output, 'utf8'), 'an earlier export');
  });

  it('closes after the time limit when the page never answers', async () => {
    const app = await launchApp();
    let ended = false;
    try {
      await app.session.run(() => {
        window.__KORVINTA__.window.onCloseRequested(() => new Promise(() => {}));
      });
      ended = await app.closeWindow();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended');
  });
});

// The 文件已存在 question a flow waits on is never left behind a hidden window,
// where nobody could answer it and the program would wait for good.
describe('closing the window while the 文件已存在 question waits', () => {
  const question = (session) =>
    session.run(() => {
      const dialog = document.querySelector('[data-slot="output-question"]');
      return dialog && { closes: !!dialog.querySelector('[data-testid="closes-after-answer"]'), text: dialog.textContent };
    });
  const answer = (session, choice) =>
    session.run((c) => [...document.querySelectorAll('[data-slot="output-question"] button')].find((b) => b.textContent.trim() === c).click(), choice);

  // A clip and its subtitle opened from the command line, ready to export.
  async function studioWithClip(seconds) {
    const home = makeHome();
    const videos = path.join(home, 'Videos');
    const clip = makeClip(path.join(videos, 'clip.mp4'), { seconds });
    const srt = path.join(videos, 'clip.srt');
    fs.writeFileSync(srt, CHINESE_SRT);
    const app = await launchApp({ home, env: { PATH: slowFfmpeg(home) }, args: [clip, srt] });
    await app.session.waitFor(() => document.querySelectorAll('[data-cue-index]').length > 0, { timeoutMs: 60000 });
    return { app, videos, output: path.join(videos, 'clip_subtitled.mp4') };
  }

  it('keeps the window with the question asked before the export, and closes once it is answered', async () => {
    const { app, videos, output } = await studioWithClip(4);
    const theirs = Buffer.from("the user's own film");
    fs.writeFileSync(output, theirs);
    let ended = false;
    try {
      const { session } = app;
      await clickEnabledButton(session, '导出视频');
      await session.waitFor(() => document.querySelector('[data-slot="output-question"]'), { timeoutMs: 30000 });
      await session.run(() => {
        setTimeout(() => window.__KORVINTA__.window.close(), 200);
      });
      await session.waitFor(() => document.querySelector('[data-testid="closes-after-answer"]'), { timeoutMs: 20000 });
      const asked = await question(session);
      assert.ok(asked.text.includes('窗口会在你选择后关闭。'), asked.text);
      saveScreenshot('close-question-waits.png', await paintedScreenshot(session));
      // Past the time a close waits for the page: the window is still there.
      await sleep(2500);
      assert.deepEqual(await windowStatesBecome(['Normal']), ['Normal'], 'the window stays with the question');
      assert.ok(fs.readFileSync(output).equals(theirs), 'nothing written while the question waits');

      // 另存为: the export runs behind the hidden window, and the program ends with it.
      await answer(session, '另存为');
      ended = await app.ended(120000);
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the application ended after the export');
    assert.ok(fs.readFileSync(output).equals(theirs), "the user's file, byte for byte");
    const saved = path.join(videos, 'clip_subtitled-2.mp4');
    assert.ok(Math.abs(Number(probe(saved).format.duration) - 4) < 0.3, 'the whole video beside it');
  });

  it('shows a hidden window again for the question after the export, and a termination answers it 取消', async () => {
    const { app, videos, output } = await studioWithClip(6);
    let ended = false;
    const theirs = Buffer.from("the user's own film, saved while the export ran");
    try {
      const { session } = app;
      await clickEnabledButton(session, '导出视频');
      await session.waitFor(() => document.body.innerText.includes('正在导出'), { timeoutMs: 60000 });
      await session.run(() => {
        setTimeout(() => window.__KORVINTA__.window.close(), 200);
      });
      assert.deepEqual(await windowStatesBecome([]), [], 'hidden while the export runs');
      // The user's own file takes the export's name meanwhile: the export goes beside it and asks.
      fs.writeFileSync(output, theirs);
      await session.waitFor(() => document.querySelector('[data-slot="output-question"]'), { timeoutMs: 120000 });
      assert.deepEqual(await windowStatesBecome(['Normal']), ['Normal'], 'shown again for the question');
      const asked = await question(session);
      assert.ok(asked.closes, asked.text);
      assert.ok(fs.existsSync(path.join(videos, 'clip_subtitled-2.mp4')), 'the export beside the user\'s file');

      // Closed again while it asks: it stays.
      await session.run(() => {
        setTimeout(() => window.__KORVINTA__.window.close(), 200);
      });
      await sleep(2500);
      assert.deepEqual(await windowStatesBecome(['Normal']), ['Normal'], 'the window stays with the question');
      assert.ok((await question(session))?.closes, 'still asking');

      // A logout ends the program: the question is answered 取消, which takes the export away.
      process.kill(app.programPid(), 'SIGTERM');
      ended = await app.ended();
    } finally {
      await app.close();
    }
    assert.equal(ended, true, 'the program ended within 20 s of SIGTERM');
    assert.ok(fs.readFileSync(output).equals(theirs), "the user's file, byte for byte");
    // Nothing of the export left beside the clip (the default output folder aside).
    assert.deepEqual(fs.readdirSync(videos).filter((n) => n.startsWith('clip')).sort(), ['clip.mp4', 'clip.srt', 'clip_subtitled.mp4']);
  });
});

// Waits up to `ms` for a record of the stand-in desktop services that `match` accepts.
async function serviceCall(services, match, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const found = services.calls().find(match);
    if (found) return found;
    if (Date.now() > end) throw new Error(`no ${what} within ${ms / 1000} s; the services saw ${JSON.stringify(services.calls())}`);
    await sleep(100);
  }
}

describe('a job the user does not watch', () => {
  // On a session bus with a notification server and a session manager, as a desktop has them.
  it('tells how it ended, keeps the machine awake meanwhile, and goes on behind a closed window until it ends', async () => {
    const home = makeHome();
    const videos = path.join(home, 'Videos');
    // Long enough to close the window and start the program again while it runs.
    const clip = makeClip(path.join(videos, 'clip.mp4'), { seconds: 10 });
    fs.writeFileSync(path.join(videos, 'clip.srt'), CHINESE_SRT);
    const output = path.join(videos, 'clip_subtitled.mp4');
    const bus = await startSessionBus(home);
    const services = await startDesktopServices(bus.address, path.join(home, 'desktop-services.log'));
    const files = await startFileManager(bus.address, path.join(home, 'file-manager.log'));
    let app;
    try {
      app = await launchApp({
        home,
        env: { PATH: slowFfmpeg(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
        args: [clip, path.join(videos, 'clip.srt')],
      });
      const { session } = app;
      await session.waitFor(() => document.querySelectorAll('[data-cue-index]').length > 0, { timeoutMs: 60000 });

      // Minimised while the export runs: its end is a notification, which shows the file when clicked.
      await clickEnabledButton(session, '导出视频');
      const awake = await serviceCall(services, (c) => c.method === 'Inhibit', 'inhibitor');
      assert.deepEqual(
        { appId: awake.appId, reason: awake.reason, flags: awake.flags },
        // GTK's flags: suspend (4) and idle (8).
        { appId: 'com.korvinta.desktop', reason: '正在导出视频', flags: 12 },
      );
      await session.run(() => window.__KORVINTA__.window.minimize());
      assert.deepEqual(await windowStatesBecome(['Iconic']), ['Iconic'], 'minimised');
      const done = await serviceCall(services, (c) => c.method === 'Notify' && c.summary === '导出完成', '导出完成');
      assert.equal(done.body, 'clip_subtitled.mp4');
      assert.ok(done.actions.includes('default'), JSON.stringify(done));
      // Released when the export ended, before the page heard of it.
      const calls = services.calls();
      const released = calls.findIndex((c) => c.method === 'Uninhibit' && c.cookie === awake.cookie);
      const told = calls.findIndex((c) => c.method === 'Notify' && c.summary === '导出完成');
      assert.ok(released >= 0 && released < told, JSON.stringify(calls));
      services.click(done.id);
      const shown = await waitUntil('the file manager to be asked to show the export', () => files.calls().length > 0 && files.calls());
      assert.deepEqual(shown.map((c) => [c.method, c.uris]), [['ShowItems', [`file://${output}`]]]);
      assert.deepEqual(await windowStatesBecome(['Normal']), ['Normal'], 'shown by the click');

      // Closed while the next export runs: it hides, says so once, comes back
      // with a second start, and once closed again ends with the export.
      fs.rmSync(output);
      const before = services.calls().length;
      await clickEnabledButton(session, '导出视频');
      await session.waitFor(() => document.body.innerText.includes('正在导出'), { timeoutMs: 60000 });
      const place = await session.windowRect();
      await session.run(() => {
        setTimeout(() => window.__KORVINTA__.window.close(), 200);
      });
      const goesOn = await serviceCall(services, (c) => c.method === 'Notify' && c.summary === '任务仍在进行', '任务仍在进行');
      assert.match(goesOn.body, new RegExp(`结果将保存到：${output}$`));
      assert.deepEqual(await windowStatesBecome([]), [], 'hidden');
      assert.notEqual(app.programPid(), null, 'still running');
      const second = spawn(appBinary, [], { env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: bus.address } });
      const code = await exited(second, 20000);
      if (code === null) second.kill('SIGKILL');
      assert.equal(code, 0, 'the second start handed over');
      assert.deepEqual(await windowStatesBecome(['Normal']), ['Normal'], 'shown by the second start');
      assert.deepEqual(await session.windowRect(), place, 'where it was');
      assert.equal(await session.run(() => document.body.innerText.includes('正在导出')), true, 'with the export\'s progress');
      const ended = await app.closeWindow();
      assert.equal(ended, true, 'the application ended with the export');
      const last = services.calls().slice(before).filter((c) => c.method === 'Notify').at(-1);
      assert.equal(last.summary, '导出完成');
      assert.ok(Math.abs(Number(probe(output).format.duration) - 10) < 0.3, 'the whole video');
    } finally {
      await app?.close();
      await files.stop();
      await services.stop();
      await bus.stop();
    }
  });
});
