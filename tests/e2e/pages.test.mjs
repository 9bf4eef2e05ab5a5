// The captions, speech and settings pages as a user meets them in the real
// window: their controls, what they keep across a restart, speech
// recognition with the stand-in recogniser, and each page in both themes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { fakeBrowser, startAccountService } from './lib/account-service.mjs';
import { launchApp, makeHome, repoRoot, saveScreenshot } from './lib/harness.mjs';
import { makeClip, probe } from './lib/media.mjs';
import { buttonEnabled, clickButton, clickSidebar, fillField, pageText, paintedScreenshot, settled, useTheme, waitForText } from './lib/page-ui.mjs';
import { startVoiceServer, voiceEnvironment } from './lib/voice-server.mjs';

const header = 'main h1, [data-page] h1';

async function headerText(session) {
  return session.run((sel) => document.querySelector(sel)?.textContent ?? '', header);
}

// Waits until the start-up check of the components has answered in `card`:
// Debian's yt-dlp and ffmpeg (its first two rows) show as found. On a loaded
// machine yt-dlp alone takes seconds to tell its version. Until then the rows
// have no figures; when they come the components card grows and its buttons
// move (安装组件 goes), so a click sent meanwhile can land beside its button.
function waitForToolFigures(session, card) {
  return session.waitFor(
    (sel) => {
      const rows = [...document.querySelectorAll(`${sel} li [data-ready]`)].slice(0, 2);
      return rows.length === 2 && rows.every((row) => row.dataset.ready === 'true');
    },
    { timeoutMs: 60000 },
    card,
  );
}

async function openSettingsFromMenu(session, section) {
  await session.clickXPath('//*[@role="menubar"]//*[normalize-space(.)="视图"]');
  await session.clickXPath('//*[@role="menuitem"][normalize-space(.)="设置"]');
  await session.clickXPath(`//*[@role="menuitem"][normalize-space(.)="${section}"]`);
  await session.waitFor((sel, title) => document.querySelector(sel)?.textContent === title, {}, header, section);
  // While the menu closes the page ignores the pointer: a click then would be lost.
  await session.waitFor(() => !document.querySelector('[role="menu"]') && document.body.style.pointerEvents !== 'none');
}

describe('the settings page', () => {
  it('is reached from the sidebar and the menus, and keeps its settings across a restart', async () => {
    const home = makeHome();
    const answers = path.join(home, 'dialog-answers');
    const notes = path.join(home, 'notes.txt');
    fs.writeFileSync(notes, 'not a program\n');
    fs.writeFileSync(answers, `${notes}\n/usr/bin/ffmpeg\n`);
    const first = await launchApp({ home, env: { KORVINTA_TEST_DIALOG_ANSWERS: answers } });
    try {
      const { session } = first;
      await clickSidebar(session, '通用');
      assert.equal(await headerText(session), '通用');
      await waitForText(session, '一键安装');
      await waitForToolFigures(session, 'section[aria-label="一键安装"]');

      // The proxy: typed, switched off, and tested anyway; a closed port answers with its failure.
      await fillField(session, 'input[placeholder="http://127.0.0.1:7890"]', 'http://127.0.0.1:9');
      await session.click('button[role="switch"]');
      await session.waitFor(() => document.querySelector('button[role="switch"]').getAttribute('aria-checked') === 'false');
      await clickButton(session, '测试');
      const failed = await session.waitFor(
        () => {
          const line = document.querySelector('[data-slot="proxy-test"]');
          return line && line.dataset.ok === 'false' ? line.textContent : null;
        },
        { timeoutMs: 30000 },
      );
      assert.ok(failed.trim().length > 0);

      // Components through the menu: a text file refused in the card itself, then a program picked with the dialog.
      await openSettingsFromMenu(session, '组件');
      const toolsCard = 'section[aria-label="组件"]';
      const tools = await waitForText(session, '指定 ffmpeg');
      assert.ok(!tools.includes('.exe'), 'no Windows names');
      await waitForToolFigures(session, toolsCard);
      await clickButton(session, '指定 ffmpeg');
      await waitForText(session, '请选择可执行文件', { within: `${toolsCard} [role="alert"]` });
      assert.equal(await buttonEnabled(session, '关闭错误'), true);
      await clickButton(session, '指定 ffmpeg');
      await waitForText(session, '/usr/bin/ffmpeg');
      await session.waitFor((sel) => !document.querySelector(`${sel} [role="alert"]`), {}, toolsCard);

      // Two voices; the first renamed.
      await openSettingsFromMenu(session, '语音模型');
      await clickButton(session, '添加音色');
      await clickButton(session, '添加音色');
      await waitForText(session, '为「我的声音 2」录音');
      await fillField(session, 'input[aria-label="音色名称"]', '播音腔');
      await waitForText(session, '我的声音 2');
      assert.equal(await first.closeWindow(), true, 'the application ended');
    } finally {
      await first.close();
    }

    const second = await launchApp({ home });
    try {
      const { session } = second;
      await clickSidebar(session, '通用');
      const general = await session.waitFor(() => {
        const proxy = document.querySelector('input[placeholder="http://127.0.0.1:7890"]');
        const switched = document.querySelector('button[role="switch"]');
        return proxy && switched ? { proxy: proxy.value, switched: switched.getAttribute('aria-checked') } : null;
      });
      assert.deepEqual(general, { proxy: 'http://127.0.0.1:9', switched: 'false' });
      await clickSidebar(session, '语音模型');
      await waitForText(session, '用户音色');
      const names = await session.run(() => [...document.querySelectorAll('input[aria-label="音色名称"]')].map((e) => e.value));
      assert.deepEqual(names, ['播音腔', '我的声音 2']);
      // The voice being edited was stored too.
      await waitForText(session, '为「我的声音 2」录音');
    } finally {
      await second.close();
    }
  });
});

describe('the captions page', () => {
  let app;
  let clip;
  before(async () => {
    const home = makeHome();
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(path.join(repoRoot, 'tests/fakes/whisper-cli'), path.join(bin, 'whisper-cli'));
    const whisper = path.join(home, '.local/share/korvinta/whisper');
    fs.mkdirSync(whisper, { recursive: true });
    fs.writeFileSync(path.join(whisper, 'ggml-small.bin'), 'a small stand-in model');
    clip = makeClip(path.join(home, 'Videos', '讲话.mp4'));
    const answers = path.join(home, 'dialog-answers');
    fs.writeFileSync(answers, `${clip}\n`);
    app = await launchApp({
      home,
      env: {
        PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
        KORVINTA_TEST_MODEL_SIZE: String('a small stand-in model'.length),
        KORVINTA_FAKE_WHISPER_MODE: 'srt',
        KORVINTA_TEST_DIALOG_ANSWERS: answers,
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  it('recognises the speech of a chosen video and lists its cues', async () => {
    const { session } = app;
    await clickSidebar(session, '视频提取字幕');
    assert.equal(await headerText(session), '视频提取字幕');
    assert.equal(await buttonEnabled(session, '识别视频声音'), false);
    assert.equal(await buttonEnabled(session, '翻译整理字幕'), false);
    await waitForText(session, '还没有字幕。');

    await clickButton(session, '选择', { within: 'section[aria-label="从视频得到字幕"]' });
    await session.waitFor((file) => !!document.querySelector(`[title="${file}"]`), {}, clip);
    // Usable once a video is chosen and the start-up check has found ffmpeg.
    await clickButton(session, '识别视频声音', { enabled: true, timeoutMs: 60000 });
    const text = await waitForText(session, '已识别 2 条字幕。需要中文时，再点「翻译整理字幕」。', { timeoutMs: 60000 });
    assert.match(text, /讲话\.recognized\.srt · 2 条/);
    const rows = await session.run(() => [...document.querySelectorAll('[data-slot="cue-preview"] li')].map((li) => li.innerText));
    assert.equal(rows.length, 2);
    assert.match(rows[0], /你好，世界/);
    assert.equal(await buttonEnabled(session, '翻译整理字幕'), true);
    // The recogniser is in place now: the first-run hint is gone.
    assert.ok(!(await pageText(session)).includes('第一次识别会下载'));
    saveScreenshot('captions-recognised.png', await paintedScreenshot(session));

    // At the smallest window each time still reads on one line (one line box for its text).
    await session.setWindowRect({ width: 960, height: 640 });
    await session.waitFor(() => window.innerWidth === 960);
    await session.run(() => document.querySelector('[data-slot="cue-preview"]').scrollIntoView());
    const lines = await session.run(() =>
      [...document.querySelectorAll('[data-slot="cue-preview"] li > :first-child')].map((time) => {
        const range = document.createRange();
        range.selectNodeContents(time);
        return [time.textContent, range.getClientRects().length];
      }),
    );
    assert.deepEqual(
      lines.map(([, count]) => count),
      [1, 1],
      JSON.stringify(lines),
    );
    saveScreenshot('captions-recognised-min.png', await paintedScreenshot(session));
  });
});

// A long path keeps its file name in view behind a clean ellipsis: the text
// drawn starts inside the box, fits it, and leaves no gap wider than a
// character; the whole path stays the tooltip and what a screen reader reads.
describe('a long path in a path field', () => {
  it('shows its end behind an ellipsis at both window sizes and in both themes', async () => {
    const home = makeHome();
    const folder = path.join(home, 'Videos', '一个很长的文件夹名字', 'another rather long folder name');
    fs.mkdirSync(folder, { recursive: true });
    const clip = makeClip(path.join(folder, 'Loopback Clip With A Rather Long Title For Wrapping Checks (1) [watch？v=abcdefghijk-1].mp4'));
    const answers = path.join(home, 'dialog-answers');
    fs.writeFileSync(answers, `${clip}\n`);
    const app = await launchApp({ home, env: { KORVINTA_TEST_DIALOG_ANSWERS: answers } });
    try {
      const { session } = app;
      await settled(session);
      await clickSidebar(session, '视频提取字幕');
      await clickButton(session, '选择', { within: 'section[aria-label="从视频得到字幕"]' });
      await session.waitFor((file) => !!document.querySelector(`[title="${file}"]`), {}, clip);
      for (const [width, height, theme] of [
        [1200, 840, 'light'],
        [960, 640, 'dark'],
      ]) {
        await session.setWindowRect({ width, height });
        await session.waitFor((w) => window.innerWidth === w, {}, width);
        await useTheme(session, theme);
        // The field picks its cut after the resize, in a later render: wait
        // for the cut of the new width, and on a time-out take what is drawn
        // so that the checks below say what is wrong.
        const measure = (file, drawnOnly) => {
          const field = document.querySelector(`[data-slot="path-field-value"][title="${file}"]`);
          const shown = field.querySelector('[aria-hidden="true"]:not(.invisible)');
          const range = document.createRange();
          range.selectNodeContents(shown);
          const text = range.getBoundingClientRect();
          const box = shown.getBoundingClientRect();
          const drawn = {
            text: shown.textContent,
            spoken: field.querySelector('.sr-only').textContent,
            startsInside: text.left >= box.left - 0.5,
            fits: text.right <= box.right + 0.5,
            gap: box.right - text.right,
          };
          const ready = drawn.text.startsWith('…') && drawn.startsInside && drawn.fits && drawn.gap < 16;
          return ready || drawnOnly ? drawn : null;
        };
        const drawn = await session.waitFor(measure, {}, clip, false).catch(() => session.run(measure, clip, true));
        const where = `${width}x${height} ${JSON.stringify(drawn)}`;
        assert.ok(drawn.text.startsWith('…'), where);
        assert.ok(clip.endsWith(drawn.text.slice(1)), where);
        assert.ok(drawn.text.endsWith('[watch？v=abcdefghijk-1].mp4'), where);
        assert.ok(drawn.startsInside && drawn.fits, where);
        assert.ok(drawn.gap < 16, where);
        assert.equal(drawn.spoken, clip);
        saveScreenshot(`path-field-${width}-${theme}.png`, await paintedScreenshot(session));
      }
      // Ctrl+C on a selection of the drawn, cut text copies the whole path.
      await session.run((file) => {
        const field = document.querySelector(`[data-slot="path-field-value"][title="${file}"]`);
        window.getSelection().selectAllChildren(field.querySelector('[aria-hidden="true"]:not(.invisible)'));
        window.__copied = null;
        window.addEventListener('copy', (e) => (window.__copied = e.clipboardData.getData('text/plain')), { once: true });
      }, clip);
      await session.perform([
        { type: 'key', id: 'k', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'c' }, { type: 'keyUp', value: 'c' }, { type: 'keyUp', value: '\uE009' }] },
      ]);
      assert.equal(await session.waitFor(() => window.__copied), clip);
    } finally {
      await app.close();
    }
  });
});

// Reads the header of a WAV file: format, channels, rate, bits and the data's length.
function wavHeader(bytes) {
  return {
    riff: bytes.toString('ascii', 0, 4),
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    dataBytes: bytes.readUInt32LE(40),
    size: bytes.length,
  };
}

describe('voices through the pages', () => {
  let app;
  let voice;
  let home;
  let voiceLog;
  let picked;
  before(async () => {
    home = makeHome();
    voiceLog = path.join(home, 'omnivoice-calls.jsonl');
    voice = await startVoiceServer(path.join(home, 'voice-server.json'));
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    // Another person's sample, picked later with the file dialog.
    picked = path.join(home, 'Music', '别人的声音.wav');
    fs.mkdirSync(path.dirname(picked));
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=4', '-ac', '1', '-ar', '24000', picked]);
    const answers = path.join(home, 'dialog-answers');
    fs.writeFileSync(answers, `${picked}\n`);
    app = await launchApp({
      home,
      env: {
        PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
        ...voiceEnvironment(voice.base),
        KORVINTA_TEST_FAKE_MICROPHONE: '1',
        KORVINTA_FAKE_OMNIVOICE_LOG: voiceLog,
        KORVINTA_TEST_DIALOG_ANSWERS: answers,
      },
    });
    // Keeps every blob the page reads as a data URL: the recorder's WAV, exactly as it goes to the back end.
    await app.session.run(() => {
      const read = FileReader.prototype.readAsDataURL;
      window.__wavs = [];
      FileReader.prototype.readAsDataURL = function (blob) {
        window.__wavs.push(blob);
        return read.call(this, blob);
      };
    });
  });
  after(async () => {
    await app?.close();
    voice?.server.kill('SIGKILL');
  });

  it('finishes the set-up with its progress in the status bar', async () => {
    const { session } = app;
    await clickSidebar(session, '通用');
    // yt-dlp and ffmpeg are Debian's: only the voice environment is missing.
    await waitForText(session, '未完成', { within: 'section[aria-label="一键安装"]' });
    await clickButton(session, '继续安装');
    const seen = new Set();
    const end = Date.now() + 120000;
    for (;;) {
      const now = await session.run(() => ({
        status: document.querySelector('[data-testid="status-text"]')?.textContent ?? '',
        card: document.querySelector('section[aria-label="一键安装"]').innerText,
      }));
      seen.add(now.status);
      if (now.card.includes('已就绪')) break;
      assert.ok(Date.now() < end, `still installing: ${[...seen].join(' | ')}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok([...seen].some((t) => t.includes('正在')), `progress in the status bar: ${[...seen].join(' | ')}`);
    const card = await waitForText(session, '已安装 · CPU', { within: 'section[aria-label="一键安装"]' });
    assert.ok(!card.includes('继续安装'));
  });

  it('records a voice from the microphone, saves it and offers it on the speech page', async () => {
    const { session } = app;
    await clickSidebar(session, '语音模型');
    await clickButton(session, '添加音色');
    await clickButton(session, '开始录音');
    // The label shows tenths, rounded: "2.0" can stand for 1.95 s. Wait for "2.1", which is past two seconds.
    await session.waitFor(() => {
      const label = document.querySelector('[data-slot="recorder-elapsed"]');
      return label && Number.parseFloat(label.textContent) >= 2.1;
    });
    await clickButton(session, '停止');
    const name = await session.waitFor(
      () => {
        const line = [...document.querySelectorAll('[data-slot="user-voice"] span[title]')].find((e) =>
          /voice-sample-\d+\.wav$/.test(e.textContent),
        );
        return line ? line.getAttribute('title') : null;
      },
      { timeoutMs: 60000 },
    );
    assert.ok(fs.existsSync(name), name);
    assert.ok(name.startsWith(path.join(home, '.local/share/korvinta/omnivoice')), name);
    const refText = await session.run(() => document.querySelectorAll('[data-slot="user-voice"] input')[1].value);
    assert.equal(refText, '大家好。今天我用平稳清楚的声音，把这段话完整地读出来。');

    // The page's own WAV: 16-bit mono PCM at the 48 kHz of its audio context, about two seconds long.
    const sent = await session.run(async () => {
      const wavs = window.__wavs.filter((b) => b.type === 'audio/wav');
      const bytes = new Uint8Array(await wavs[0].arrayBuffer());
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      return { count: wavs.length, base64: btoa(text) };
    });
    assert.equal(sent.count, 1);
    const header = wavHeader(Buffer.from(sent.base64, 'base64'));
    assert.deepEqual(
      { riff: header.riff, format: header.format, channels: header.channels, rate: header.rate, bits: header.bits },
      { riff: 'RIFF', format: 1, channels: 1, rate: 48000, bits: 16 },
    );
    assert.equal(header.size, 44 + header.dataBytes);
    assert.ok(header.dataBytes >= 2 * 48000 * 2 && header.dataBytes <= 2 * 48000 * 10, String(header.dataBytes));
    saveScreenshot('settings-voice-recorded.png', await paintedScreenshot(session));

    await clickSidebar(session, '文本转语音');
    const selected = await session.waitFor(() => {
      const label = [...document.querySelectorAll('label')].find((l) => l.textContent === '音色');
      const select = label && document.getElementById(label.htmlFor);
      return select ? { value: select.value, label: select.selectedOptions[0]?.textContent } : null;
    });
    assert.match(selected.value, /^user:/);
    assert.equal(selected.label, '我的声音');
  });

  it('speaks two lines of text into an MP3 with the recorded voice', async () => {
    const { session } = app;
    await fillField(session, 'textarea', '第一行文字。\n第二行文字。');
    await waitForText(session, '12 字 · 2 段');
    await clickButton(session, '生成 MP3');
    const text = await waitForText(session, 'MP3 已生成：', { timeoutMs: 120000 });
    const file = await session.run(() => document.querySelector('section[aria-label="生成结果"] h2').getAttribute('title'));
    assert.match(text, /MP3 已生成：\d{8}-\d{6}\.mp3/);
    assert.equal(path.dirname(file), path.join(home, 'Videos', 'Korvinta'));
    assert.equal(probe(file).streams[0].codec_name, 'mp3');
    // The voice script spoke both lines with the recorded voice, read with its reference sentence.
    const calls = fs.readFileSync(voiceLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const prompt = calls.find((c) => c.call === 'create_voice_clone_prompt');
    assert.equal(prompt.ref_text, '大家好。今天我用平稳清楚的声音，把这段话完整地读出来。');
    assert.deepEqual(
      calls.filter((c) => c.call === 'generate').map((c) => [c.text, c.cloned]),
      [
        ['第一行文字。', true],
        ['第二行文字。', true],
      ],
    );
    await session.waitFor(() => !!document.querySelector('section[aria-label="生成结果"] audio'));
    saveScreenshot('speech-made.png', await paintedScreenshot(session));
  });

  it('drops the reference text with the audio it belonged to, and shows a clone voice without audio as such until another voice is chosen', async () => {
    const { session } = app;
    const voiceCards = () =>
      session.run(() =>
        [...document.querySelectorAll('[data-slot="user-voice"]')].map((card) => ({
          file: card.querySelector('span[title]')?.getAttribute('title') ?? null,
          refText: card.querySelectorAll('input')[1].value,
        })),
      );
    const voiceSelect = (label) =>
      session.waitFor((wanted) => {
        const found = [...document.querySelectorAll('label')].find((l) => l.textContent === wanted);
        const select = found && document.getElementById(found.htmlFor);
        return select ? { value: select.value, shown: select.selectedOptions[0]?.textContent } : null;
      }, {}, label);

    // Another file for the recorded voice: the sentence read into the recording goes with it.
    await clickSidebar(session, '语音模型');
    await clickButton(session, '选择', { within: '[data-slot="user-voice"]' });
    await session.waitFor((file) => !!document.querySelector(`[data-slot="user-voice"] span[title="${file}"]`), {}, picked);
    assert.deepEqual(await voiceCards(), [{ file: picked, refText: '' }]);
    saveScreenshot('settings-voice-file-replaced.png', await paintedScreenshot(session));

    // A voice added but not recorded yet becomes the chosen one: the page says it
    // has no recording and speaks only once the recorded voice is chosen again.
    await clickButton(session, '添加音色');
    await waitForText(session, '为「我的声音 2」录音');
    await clickSidebar(session, '文本转语音');
    const added = await voiceSelect('音色');
    assert.match(added.value, /^user:/);
    assert.equal(added.shown, '我的声音 2（未配置录音）');
    assert.equal(await buttonEnabled(session, '生成 MP3'), false);
    assert.equal(await buttonEnabled(session, '前往设置准备声音'), true);
    const recorded = await session.run(() => {
      const found = [...document.querySelectorAll('label')].find((l) => l.textContent === '音色');
      const select = document.getElementById(found.htmlFor);
      const option = [...select.options].find((o) => o.textContent === '我的声音');
      select.value = option.value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return option.value;
    });
    assert.deepEqual(await voiceSelect('音色'), { value: recorded, shown: '我的声音' });
    fs.writeFileSync(voiceLog, '');
    await clickButton(session, '生成 MP3');
    await waitForText(session, 'MP3 已生成：', { timeoutMs: 120000 });
    // Without a reference text the voice environment transcribes the new sample itself.
    const calls = fs.readFileSync(voiceLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const prompt = calls.find((c) => c.call === 'create_voice_clone_prompt');
    assert.equal(prompt.ref_text, null, JSON.stringify(prompt));

    // With every voice deleted cloning stays chosen with nothing to clone: the
    // picker shows 女声 with the hint and the ways to the voice settings, and
    // nothing can be spoken until a voice is picked; picking 男声 takes effect.
    await clickSidebar(session, '语音模型');
    for (const count of [1, 0]) {
      await clickButton(session, '删除音色');
      await session.waitFor((n) => document.querySelectorAll('[data-slot="user-voice"]').length === n, {}, count);
    }
    await clickSidebar(session, '文本转语音');
    assert.deepEqual(await voiceSelect('音色'), { value: 'female', shown: '女声' });
    await waitForText(session, '还没有保存的用户音色。可到设置里录音或选择参考音频。');
    assert.equal(await buttonEnabled(session, '前往语音设置'), true);
    assert.equal(await buttonEnabled(session, '前往设置准备声音'), true);
    assert.equal(await buttonEnabled(session, '生成 MP3'), false);
    saveScreenshot('speech-voice-after-delete.png', await paintedScreenshot(session));
    await session.run(() => {
      const found = [...document.querySelectorAll('label')].find((l) => l.textContent === '音色');
      const select = document.getElementById(found.htmlFor);
      select.value = 'male';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.deepEqual(await voiceSelect('音色'), { value: 'male', shown: '男声' });
    assert.equal(await buttonEnabled(session, '生成 MP3'), true);
    assert.ok(!(await pageText(session)).includes('前往设置准备声音'));

    // The studio's dub section shares the choice.
    await clickSidebar(session, '视频配音');
    await clickButton(session, '根据字幕配音', { within: 'section[aria-label="配音"]' });
    assert.deepEqual(await voiceSelect('配音音色'), { value: 'male', shown: '男声' });
    await session.run(() => document.querySelector('section[aria-label="配音"]').scrollIntoView({ block: 'center' }));
    saveScreenshot('studio-dub-voice-shared.png', await paintedScreenshot(session));
  });
});

describe('the account section', () => {
  let service;
  let app;
  before(async () => {
    service = await startAccountService();
    const home = makeHome();
    app = await launchApp({
      home,
      env: { KORVINTA_TEST_ACCOUNT_BASE_URL: service.baseUrl, KORVINTA_TEST_OPENER: fakeBrowser },
    });
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('signs in through the browser, shows the account and this month\'s usage, and signs out', async () => {
    const { session } = app;
    await clickSidebar(session, '账户');
    await waitForText(session, '登录后可查看本月用量。');
    await clickButton(session, '登录');
    // The stand-in browser is a Python program: its start alone can take seconds on a loaded machine.
    const card = await waitForText(session, 'tester@example.com', { timeoutMs: 60000 });
    assert.match(card, /测试用户/);
    const usage = await waitForText(session, 'AI 用量 · 2025-06');
    assert.match(usage, /本月已用\s*12 \/ 100（12%）/);
    assert.match(usage, /月度包含 100 · 共用加油包余额 0/);
    saveScreenshot('settings-account-signed-in.png', await paintedScreenshot(session));
    await clickButton(session, '退出登录');
    await waitForText(session, '登录后可查看本月用量。');
    assert.equal(await buttonEnabled(session, '登录'), true);
  });
});

describe('the pages in both themes', () => {
  for (const theme of ['light', 'dark']) {
    it(`draws every page and settings section in the ${theme} theme`, async () => {
      const app = await launchApp();
      try {
        const { session } = app;
        await settled(session);
        await useTheme(session, theme);
        // With the card whose figures the start-up check of the components fills in, where there is one.
        const shots = [
          ['视频提取字幕', 'captions'],
          ['文本转语音', 'speech'],
          ['批量处理', 'batch'],
          ['通用', 'settings-general', 'section[aria-label="一键安装"]'],
          ['组件', 'settings-tools', 'section[aria-label="组件"]'],
          ['语音模型', 'settings-voice'],
          ['账户', 'settings-account'],
        ];
        for (const [entry, name, toolCard] of shots) {
          await clickSidebar(session, entry);
          await session.waitFor((sel, title) => document.querySelector(sel)?.textContent === title, {}, header, entry);
          if (toolCard) await waitForToolFigures(session, toolCard);
          if (name === 'settings-voice') {
            await clickButton(session, '添加音色');
            await waitForText(session, '开始录音');
          }
          await session.run(() => document.fonts.ready.then(() => true));
          await new Promise((r) => setTimeout(r, 400));
          const overflow = await session.run(() =>
            [...document.querySelectorAll('[data-page] section')].filter((e) => e.scrollWidth > e.clientWidth + 1).length,
          );
          assert.equal(overflow, 0, `nothing overflows on ${name}`);
          saveScreenshot(`page-${name}-${theme}.png`, await paintedScreenshot(session));
        }
      } finally {
        await app.close();
      }
    });
  }
});
