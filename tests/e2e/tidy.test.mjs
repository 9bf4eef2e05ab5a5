// The AI tidy through the window, against the loopback AI service: a signed-in
// user's English cues come back as the service's Chinese cues in an SRT file,
// and the same through the user's own OpenAI-compatible service, with what a
// model that answers in prose or in the source language, and a pause, do to
// it, and what the user is told when the program split a Chinese tidy's text
// itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startAccountService } from './lib/account-service.mjs';
import { launchApp, makeHome, outputDir, saveScreenshot } from './lib/harness.mjs';
import { fileIdentity, makeClip, probe, subtitleTexts } from './lib/media.mjs';
import { CTRL, clickButton, clickSidebar, fillField, paintedScreenshot, pressKeys, useTheme, waitForText } from './lib/page-ui.mjs';
import { clickEnabledButton, frameShown, launchWithFiles, overlayShows, videoTime, waitForButton } from './lib/studio-ui.mjs';
import { waitUntil } from './lib/wait.mjs';

const CHAT = '/api/korvinta/ai/chat/completions';

// A chat answer whose reply is `content`.
const chatAnswer = (content) => ({ json: { choices: [{ index: 0, finish_reason: 'stop', message: { content } }] } });

const CHINESE_CUES = [
  { time: '00:00:01,000 --> 00:00:06,000', text: '今天我们来聊一聊怎样给视频配上字幕，这件事其实没有大家想的那么难，只要跟着步骤一步一步地做，新手也可以很快学会' },
  { time: '00:00:06,000 --> 00:00:11,000', text: '首先要把视频里的声音识别成文字，然后再按照说话的节奏把文字切成一句一句的短句，每一句都不要太长，看起来才舒服' },
  { time: '00:00:11,000 --> 00:00:16,000', text: '最后检查一下每一句的时间有没有对齐，如果发现有偏差就手动调整一下，再从头到尾看一遍，确认没有问题，字幕就做好了' },
];

// Ten English cues of a talk, one a second with a gap after each.
const TALK_CUES = [
  'Welcome back to the channel.',
  'Today we look at subtitles.',
  'First we record the speech.',
  'Then we write down every line.',
  'Each line gets its own time.',
  'Short lines are easier to read.',
  'Long lines are split in two.',
  'We check the times at the end.',
  'That is all for today.',
  'Thanks for watching.',
].map((text, i) => ({ text, start: i * 1.2, end: i * 1.2 + 1 }));

// "HH:MM:SS,mmm" of seconds.
const srtTime = (seconds) => {
  const ms = Math.round(seconds * 1000);
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return `${pad(Math.floor(ms / 3600000))}:${pad(Math.floor(ms / 60000) % 60)}:${pad(Math.floor(ms / 1000) % 60)},${pad(ms % 1000, 3)}`;
};

const SPLIT_CUES = [
  { time: '00:00:00,200 --> 00:00:01,800', lines: ['we are testing the subtitle tool today', 'and this line is split in the middle'] },
  { time: '00:00:01,800 --> 00:00:03,000', lines: ['across two cues and the words', 'must stay apart from each other here'] },
  { time: '00:00:03,000 --> 00:00:04,500', lines: ['every word keeps its own place', 'in the written file at the end'] },
];

describe('tidying subtitles through the window', () => {
  let service;
  let app;
  before(async () => {
    service = await startAccountService();
    await service.addToken('tok-tidy');
    const home = makeHome();
    const accountFile = path.join(home, '.local/share/korvinta/account.json');
    fs.mkdirSync(path.dirname(accountFile), { recursive: true, mode: 0o700 });
    const stored = { token: 'tok-tidy', status: { user: { name: '测试用户' } }, checkedAtMs: Date.now(), checkFailed: false };
    fs.writeFileSync(accountFile, JSON.stringify(stored), { mode: 0o600 });
    app = await launchApp({ home, env: { KORVINTA_TEST_ACCOUNT_BASE_URL: service.baseUrl } });
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('writes the service’s Chinese cues and reports "tidy" progress to the page', async () => {
    const { session, home } = app;
    const reply = JSON.stringify({
      cues: [
        { text: '各位早上好。', start: 1.0, end: 2.5 },
        { text: '欢迎收看本节目。', start: 2.5, end: 4.0 },
      ],
    });
    await service.script(CHAT, [{ json: { choices: [{ index: 0, finish_reason: 'stop', message: { content: reply } }] } }]);
    const output = path.join(home, 'Videos', 'show.zh.srt');
    const answer = await session.run(async (outputPath) => {
      window.__tidyEvents = [];
      await window.__KORVINTA__.listen('job-progress', (e) => window.__tidyEvents.push(e.payload));
      try {
        const value = await window.__KORVINTA__.invoke('tidy_subtitles', {
          request: {
            outputPath,
            cues: [
              { text: 'Good morning, everyone.', start: 1.0, end: 2.5 },
              { text: 'Welcome to the show.', start: 2.5, end: 4.0 },
            ],
          },
        });
        return { ok: true, value };
      } catch (error) {
        return { ok: false, error };
      }
    }, output);
    assert.deepEqual(answer, {
      ok: true,
      value: {
        path: output,
        cueCount: 2,
        fallback: false,
        translated: true,
        untranslated: 0,
        splitLocally: 0,
        chunkCount: 1,
        fileId: fileIdentity(output),
      },
    });
    assert.equal(
      fs.readFileSync(output, 'utf8'),
      '1\n00:00:01,000 --> 00:00:02,500\n各位早上好。\n\n2\n00:00:02,500 --> 00:00:04,000\n欢迎收看本节目。\n\n',
    );
    const events = await session.run(() => window.__tidyEvents);
    assert.deepEqual(events, [{ phase: 'tidy', percent: 0, message: '正在翻译并整理整份字幕' }]);
    const sent = await service.requests(CHAT);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].headers.authorization, 'Bearer tok-tidy');
    assert.equal(sent[0].json.model, 'korvinta');
    saveScreenshot('tidy-done.png', await session.screenshot());
  });
});

// The user's own OpenAI-compatible service, in a build without an account
// service: set up on the settings page as a user does, tried with 测试连接,
// then the AI button of the captions page tidies through it with no sign-in.
describe('the own AI service through the window', () => {
  const KEY = 'sk-e2e-own-key-0123-ab12';
  const OWN_CHAT = '/v1/chat/completions';
  let service;
  let app;
  let subtitle;
  let split;
  let chinese;
  let talk;
  let clip;
  before(async () => {
    service = await startAccountService();
    await service.config({ ownKey: KEY });
    const home = makeHome();
    subtitle = path.join(home, 'Videos', 'talk.srt');
    fs.writeFileSync(
      subtitle,
      '1\n00:00:01,000 --> 00:00:02,500\nGood morning, everyone.\n\n' +
        '2\n00:00:02,500 --> 00:00:04,000\nWelcome to the show.\n\n' +
        '3\n00:00:04,000 --> 00:00:05,000\nLet\'s begin.\n',
    );
    // Lines that break sentences mid-way, about 50 letters a cue.
    split = path.join(home, 'Videos', 'split.srt');
    fs.writeFileSync(split, SPLIT_CUES.map((c, i) => `${i + 1}\n${c.time}\n${c.lines.join('\n')}\n`).join('\n'));
    // Chinese lines of about 55 characters: each a chunk of its own at 每段字数 100.
    chinese = path.join(home, 'Videos', 'chinese.srt');
    fs.writeFileSync(
      chinese,
      CHINESE_CUES.map((c, i) => `${i + 1}\n${c.time}\n${c.text}\n`).join('\n'),
    );
    talk = path.join(home, 'Videos', 'talk-en.srt');
    fs.writeFileSync(talk, TALK_CUES.map((c, i) => `${i + 1}\n${srtTime(c.start)} --> ${srtTime(c.end)}\n${c.text}\n`).join('\n'));
    clip = makeClip(path.join(home, 'Videos', 'talk-en.mp4'), { seconds: 12, size: '640x360' });
    // The files 选择 picks in turn: a finished tidy shows its result, so a
    // test that tidies the original again picks it again.
    app = await launchWithFiles(home, [
      subtitle,
      split,
      split,
      chinese,
      chinese,
      chinese,
      talk,
      clip,
      path.join(home, 'Videos', 'talk-en.bilingual.srt'),
    ]);
    await app.session.setWindowRect({ width: 960, height: 640 });
    await app.session.waitFor(() => window.innerWidth === 960);
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  const CARD = 'section[aria-label="AI 服务"]';
  const STATUS_BAR = 'footer[role="status"]';
  // The CSS selector of the control a label of the AI card names.
  const control = (session, label) =>
    session.waitFor(
      (card, text) => {
        const found = [...(document.querySelector(card)?.querySelectorAll('label') ?? [])].find((l) => l.textContent.trim() === text);
        return found ? `#${CSS.escape(found.htmlFor)}` : null;
      },
      {},
      CARD,
      label,
    );

  it('is offered first, saves the address, key and model, and answers 测试连接', async () => {
    const { session, home } = app;
    await clickSidebar(session, '账户');
    await waitForText(session, 'AI 整理和翻译使用', { within: CARD });
    const pressed = await session.run((card) => [...document.querySelector(card).querySelectorAll('button[aria-pressed]')].map((b) => [b.textContent, b.getAttribute('aria-pressed')]), CARD);
    assert.deepEqual(pressed, [
      ['自己的服务（OpenAI 兼容）', 'true'],
      ['账号服务', 'false'],
    ]);
    await waitForText(session, 'AI 整理使用：自己的服务（尚未填写地址和模型）');

    await fillField(session, await control(session, '服务地址'), `${service.ownBaseUrl}/chat/completions`);
    await fillField(session, await control(session, 'API Key'), KEY);
    await fillField(session, await control(session, '模型'), 'own-model');
    await clickButton(session, '保存', { within: CARD, enabled: true });
    await waitForText(session, '已保存', { within: CARD });
    const keyField = await control(session, 'API Key');
    assert.deepEqual(
      await session.run((sel) => [document.querySelector(sel).value, document.querySelector(sel).placeholder, document.querySelector(sel).type], keyField),
      ['', '已保存 ••••ab12', 'password'],
    );
    assert.equal(await session.run((sel) => document.querySelector(sel).value, await control(session, '服务地址')), service.ownBaseUrl);
    await waitForText(session, 'AI 整理使用：自己的服务 · own-model');
    // The saved service's models are offered.
    await session.waitFor(() => [...document.querySelectorAll('select[aria-label="可用模型"] option')].some((o) => o.value === 'other-model'));

    // The key stays with the back end: an owner-only file, never in an answer.
    const stored = path.join(home, '.local/share/korvinta/ai-service.json');
    assert.equal(fs.statSync(stored).mode & 0o777, 0o600);
    const status = await session.invoke('ai_service_status', {});
    assert.equal(status.ok, true);
    assert.doesNotMatch(JSON.stringify(status), /sk-e2e/);
    assert.equal(await session.run(() => document.body.innerHTML.includes('sk-e2e')), false);

    for (const theme of ['light', 'dark']) {
      await useTheme(session, theme);
      saveScreenshot(`ai-service-saved-${theme}.png`, await paintedScreenshot(session));
    }
    await useTheme(session, 'light');

    await service.config({ chatReply: JSON.stringify({ cues: [{ text: '各位早上好。', start: 0, end: 1.5 }] }) });
    await clickButton(session, '测试连接', { within: CARD, enabled: true });
    await waitForText(session, '连接成功：模型 own-model 回复「各位早上好。」', { within: CARD });
    saveScreenshot('ai-service-tested.png', await paintedScreenshot(session));
  });

  it('keeps 测试连接’s wait and then its result when the user leaves the page and comes back', async () => {
    const { session } = app;
    const wait = '正在等待 AI 服务回复，最多 30 秒';
    await service.script(OWN_CHAT, [
      { ...chatAnswer(JSON.stringify({ cues: [{ text: '大家好。', start: 0, end: 1.5 }] })), hold: 'test' },
    ]);
    await clickButton(session, '测试连接', { within: CARD, enabled: true });
    await waitForText(session, wait, { within: CARD });
    await clickSidebar(session, '通用');
    await clickSidebar(session, '账户');
    await waitForText(session, wait, { within: CARD });
    saveScreenshot('ai-service-test-waiting-again.png', await paintedScreenshot(session));
    // The answer comes while the user is elsewhere.
    await clickSidebar(session, '通用');
    await service.release('test');
    await waitUntil('the test to be answered', async () => (await service.requests(OWN_CHAT)).at(-1).answered);
    await clickSidebar(session, '账户');
    await waitForText(session, '连接成功：模型 own-model 回复「大家好。」', { within: CARD });
    assert.equal(await session.run((card, text) => document.querySelector(card).innerText.includes(text), CARD, wait), false);
  });

  it('tidies through it from the AI button, with the key and model on every request', async () => {
    const { session } = app;
    await service.config({
      chatReply: JSON.stringify({
        cues: [
          { text: '各位早上好。', start: 1.0, end: 2.5 },
          { text: '欢迎收看本节目。', start: 2.5, end: 4.0 },
          { text: '我们开始吧。', start: 4.0, end: 5.0 },
        ],
      }),
    });
    const before = (await service.requests(OWN_CHAT)).length;
    await clickSidebar(session, '视频提取字幕');
    await clickEnabledButton(session, '选择', 'section[aria-label="字幕结果"]');
    await waitForText(session, 'Welcome to the show.');
    await clickEnabledButton(session, '翻译整理字幕');
    await waitForText(session, '字幕已翻译并整理为 3 条', { timeoutMs: 60000 });
    assert.equal(
      fs.readFileSync(subtitle.replace(/\.srt$/, '.zh.srt'), 'utf8'),
      '1\n00:00:01,000 --> 00:00:02,500\n各位早上好。\n\n' +
        '2\n00:00:02,500 --> 00:00:04,000\n欢迎收看本节目。\n\n' +
        '3\n00:00:04,000 --> 00:00:05,000\n我们开始吧。\n\n',
    );
    const sent = await service.requests(OWN_CHAT);
    assert.equal(sent.length, before + 1);
    for (const request of sent) {
      assert.equal(request.headers.authorization, `Bearer ${KEY}`);
      assert.equal(request.json.model, 'own-model');
      assert.equal('thinking' in request.json, false);
    }
    assert.deepEqual(await service.requests('/api/korvinta/app/status'), []);
    saveScreenshot('ai-service-tidy-done.png', await paintedScreenshot(session));

    // A key the service no longer takes is said as the key's fault, not the account's.
    await service.config({ ownKey: 'sk-rotated-key-9999' });
    await clickEnabledButton(session, '翻译整理字幕');
    const text = await waitForText(session, 'API Key 不正确或没有权限（401）', { timeoutMs: 60000 });
    assert.doesNotMatch(text, /登录已失效|sk-e2e/);
    saveScreenshot('ai-service-wrong-key.png', await paintedScreenshot(session));
  });

  it('keeps what the service did not translate as it came, says so as a warning, and writes nothing when it translated nothing', async () => {
    const { session } = app;
    const refusal = '抱歉，我无法处理这个请求。';
    await service.config({ ownKey: KEY, chatReply: refusal });
    // Each cue a chunk of its own.
    await clickSidebar(session, '账户');
    await fillField(session, await control(session, '每段字数'), '100');
    await clickButton(session, '保存', { within: CARD, enabled: true });
    await waitForText(session, '已保存', { within: CARD });
    await clickSidebar(session, '视频提取字幕');
    await clickEnabledButton(session, '选择', 'section[aria-label="字幕结果"]');
    await waitForText(session, 'must stay apart from each other here');
    const output = split.replace(/\.srt$/, '.zh.srt');

    // Not one reply the tidy could read: a failure that quotes it, and no file.
    await clickEnabledButton(session, '翻译整理字幕');
    const failed = await waitForText(session, 'AI 服务的回复无法读取', { timeoutMs: 60000 });
    assert.ok(failed.includes(`「${refusal}」`), failed);
    assert.doesNotMatch(failed, /字幕已翻译/);
    assert.equal(fs.existsSync(output), false);
    saveScreenshot('tidy-nothing-translated.png', await paintedScreenshot(session));

    // The first chunk translated, the others not: a warning, and their English as it came.
    await service.script(OWN_CHAT, [
      chatAnswer(JSON.stringify({ cues: [{ text: '我们在测试字幕工具，这一行从中间断开了', start: 0.2, end: 1.8 }] })),
    ]);
    await clickEnabledButton(session, '翻译整理字幕');
    await waitForText(session, '有 2 段的 AI 回复无法读取，没有翻译，保留了原文', { timeoutMs: 60000 });
    assert.equal(await session.run(() => document.querySelector('[data-slot="notice"] [data-tone]')?.dataset.tone), 'warning');
    const written = fs.readFileSync(output, 'utf8');
    assert.match(written, /我们在测试字幕工具/);
    for (const cue of SPLIT_CUES.slice(1)) assert.ok(written.includes(cue.lines.join(' ')), written);
    // No two words of the cues run together anywhere in the file.
    const words = SPLIT_CUES.flatMap((c) => c.lines.join(' ').split(' '));
    for (let i = 1; i < words.length; i++) assert.equal(written.includes(words[i - 1] + words[i]), false, `${words[i - 1]}${words[i]}`);
    saveScreenshot('tidy-partly-translated.png', await paintedScreenshot(session));

    // Taking the tidy back (Ctrl+Z in the studio) takes its notice with it.
    await clickSidebar(session, '视频配音');
    await session.run(() => document.activeElement?.blur());
    await pressKeys(session, CTRL, 'z');
    await clickSidebar(session, '视频提取字幕');
    await waitForText(session, 'must stay apart from each other here');
    await session.waitFor(() => !document.querySelector('[data-slot="notice"]'));
  });


  it('holds a paused tidy: nothing is written until 继续, and closing the window asks first', async () => {
    const { session } = app;
    // The fake translates each chunk's cues; the first answer waits until released.
    await service.config({ ownKey: KEY, chatReply: null });
    await service.script(OWN_CHAT, [{ ...chatAnswer(JSON.stringify({ cues: [{ text: '我们在测试字幕工具', start: 0.2, end: 1.8 }] })), hold: 'paused' }]);
    const output = split.replace(/\.srt$/, '.zh.srt');
    fs.rmSync(output, { force: true });
    const before = (await service.requests(OWN_CHAT)).length;
    await clickEnabledButton(session, '翻译整理字幕');
    await waitUntil('the tidy’s first request', async () => (await service.requests(OWN_CHAT)).length === before + 1, { timeoutMs: 60000 });
    await clickButton(session, '暂停', { within: STATUS_BAR });
    await waitForText(session, '已暂停', { within: STATUS_BAR });
    await service.release('paused');
    await waitUntil('the request to be answered', async () => (await service.requests(OWN_CHAT)).at(-1).answered);
    // The answer is in; the paused job holds it: no further request, nothing written.
    const heldUntil = Date.now() + 3000;
    while (Date.now() < heldUntil) {
      assert.equal(fs.existsSync(output), false, 'nothing is written while paused');
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal((await service.requests(OWN_CHAT)).length, before + 1, 'no request while paused');
    await waitForText(session, '已暂停', { within: STATUS_BAR });

    // Closing the window would lose the paused job: it asks, and 返回 keeps both.
    await session.run(() => void window.__KORVINTA__.window.close());
    await waitForText(session, '关闭窗口会取消这个任务', { within: '[data-slot="close-question"]' });
    saveScreenshot('tidy-paused-close-question.png', await paintedScreenshot(session));
    await clickButton(session, '返回', { within: '[data-slot="close-question"]' });
    await session.waitFor(() => !document.querySelector('[data-slot="close-question"]'));
    assert.equal(fs.existsSync(output), false);

    // The job holds the cue list: typing into it says why instead of nothing.
    await clickSidebar(session, '视频配音');
    await session.click('[aria-label="第 2 条字幕"]');
    await pressKeys(session, 'a');
    await waitForText(session, '正在进行任务，字幕暂时不能修改', { within: '[data-slot="cues-locked"]' });
    saveScreenshot('tidy-paused-cues-locked.png', await paintedScreenshot(session));
    await clickSidebar(session, '视频提取字幕');

    await clickButton(session, '继续', { within: STATUS_BAR });
    await waitForText(session, '字幕已翻译并整理为 3 条', { timeoutMs: 60000 });
    assert.match(fs.readFileSync(output, 'utf8'), /我们在测试字幕工具/);
    assert.equal((await service.requests(OWN_CHAT)).length, before + 3);
  });

  it('does not call English answered in English a translation', async () => {
    const { session } = app;
    const output = split.replace(/\.srt$/, '.zh.srt');
    const before = fs.readFileSync(output, 'utf8');
    // A model that answers every chunk with the cues as they came.
    await service.config({ ownKey: KEY, chatReply: null, chatEcho: true });
    await clickEnabledButton(session, '选择', 'section[aria-label="字幕结果"]');
    await waitForText(session, 'must stay apart from each other here');
    await clickEnabledButton(session, '翻译整理字幕');
    const failed = await waitForText(session, 'AI 服务的回复无法读取（不是中文译文）', { timeoutMs: 60000 });
    assert.doesNotMatch(failed, /字幕已翻译/);
    assert.equal(fs.readFileSync(output, 'utf8'), before, 'the earlier translation stays as it was');
    saveScreenshot('tidy-echoed.png', await paintedScreenshot(session));
    await service.config({ chatEcho: false });
  });

  // A Chinese tidy is no translation: replies that cannot be used leave the
  // program to split the text by punctuation itself, and the notice says so
  // in amber, whole or in part, never as the AI's success.
  it('says in amber when the program split a Chinese tidy by punctuation itself', async () => {
    const { session } = app;
    const tone = () => session.run(() => document.querySelector('[data-slot="notice"] [data-tone]')?.dataset.tone);
    await service.config({ ownKey: KEY, chatReply: '抱歉，我无法处理这个请求。' });
    await clickEnabledButton(session, '选择', 'section[aria-label="字幕结果"]');
    await waitForText(session, '首先要把视频里的声音识别成文字');
    const output = chinese.replace(/\.srt$/, '.zh.srt');

    // Not one reply could be used: every chunk split by the program.
    await clickEnabledButton(session, '翻译整理字幕');
    const all = await waitForText(session, 'AI 服务的回复无法读取，字幕没有经过 AI 整理，由程序按标点自行拆分为', { timeoutMs: 60000 });
    assert.doesNotMatch(all, /字幕已整理为/);
    assert.equal(await tone(), 'warning');
    assert.match(fs.readFileSync(output, 'utf8'), /首先要把视频里的声音识别成文字/);
    saveScreenshot('tidy-split-by-program.png', await paintedScreenshot(session));

    // The first chunk tidied by the model, the other two split by the program.
    const pickOriginal = async () => {
      await clickEnabledButton(session, '选择', 'section[aria-label="字幕结果"]');
      await waitForText(session, 'chinese.srt · 3 条');
    };
    await pickOriginal();
    await service.script(OWN_CHAT, [
      chatAnswer(JSON.stringify({ cues: [{ text: '今天我们聊聊怎样给视频配字幕。', start: 1, end: 6 }] })),
    ]);
    await clickEnabledButton(session, '翻译整理字幕');
    await waitForText(session, '有 2 段的 AI 回复无法读取，由程序按标点自行拆分', { timeoutMs: 60000 });
    assert.equal(await tone(), 'warning');
    assert.match(fs.readFileSync(output, 'utf8'), /今天我们聊聊怎样给视频配字幕。/);
    saveScreenshot('tidy-partly-split-by-program.png', await paintedScreenshot(session));

    // Every reply used: the usual green notice.
    await service.config({ chatReply: null });
    await pickOriginal();
    await clickEnabledButton(session, '翻译整理字幕');
    await waitForText(session, '字幕已整理为 3 条', { timeoutMs: 60000 });
    assert.equal(await tone(), 'success');
  });
  // 同时生成双语字幕: the translation's file as before, and beside it the
  // bilingual one, each cue's Chinese over its English, which the studio
  // then loads, previews with the original smaller, and exports.
  it('writes the bilingual file beside the Chinese one, and the studio previews and exports it', async () => {
    const { session, home } = app;
    // One chunk for the ten cues, as the service is usually set.
    await clickSidebar(session, '账户');
    await fillField(session, await control(session, '每段字数'), '3500');
    await clickButton(session, '保存', { within: CARD, enabled: true });
    await waitForText(session, '已保存', { within: CARD });
    await service.config({ ownKey: KEY, chatReply: null, chatEcho: false });

    await clickSidebar(session, '视频提取字幕');
    await clickEnabledButton(session, '选择', 'section[aria-label="字幕结果"]');
    await waitForText(session, 'talk-en.srt · 10 条');
    const label = '同时生成双语字幕（中文 + 原文）';
    const box = () => session.run((text) => {
      const found = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text);
      return found ? document.getElementById(found.htmlFor).checked : null;
    }, label);
    assert.equal(await box(), false);
    await session.run((text) => {
      const found = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text);
      found.dataset.e2eTarget = '';
      return true;
    }, label);
    await session.click('label[data-e2e-target]');
    assert.equal(await box(), true);
    assert.equal(await session.run(() => JSON.parse(localStorage.getItem('korvinta:settings')).tidyBilingual), true);

    await clickEnabledButton(session, '翻译整理字幕');
    await waitForText(session, '字幕已翻译并整理为 10 条；双语字幕：talk-en.bilingual.srt', { timeoutMs: 60000 });
    for (const theme of ['light', 'dark']) {
      await useTheme(session, theme);
      saveScreenshot(`tidy-bilingual-done-${theme}.png`, await paintedScreenshot(session));
    }
    await useTheme(session, 'light');
    const cueBlock = (c, i, text) => `${i + 1}\n${srtTime(c.start)} --> ${srtTime(c.end)}\n${text}\n\n`;
    const zh = path.join(home, 'Videos', 'talk-en.zh.srt');
    const bilingual = path.join(home, 'Videos', 'talk-en.bilingual.srt');
    assert.equal(fs.readFileSync(zh, 'utf8'), TALK_CUES.map((c, i) => cueBlock(c, i, `第 ${i + 1} 句的中文译文。`)).join(''));
    assert.equal(
      fs.readFileSync(bilingual, 'utf8'),
      TALK_CUES.map((c, i) => cueBlock(c, i, `第 ${i + 1} 句的中文译文。\n${c.text}`)).join(''),
    );

    // The studio loads it like any SRT, with the video it belongs to.
    await clickSidebar(session, '视频配音');
    await clickEnabledButton(session, '选择本地视频');
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video')?.readyState >= 1, { timeoutMs: 60000 });
    await clickEnabledButton(session, '选择');
    await waitForText(session, 'talk-en.bilingual.srt');
    await session.run(() => {
      document.querySelector('[data-slot="video-preview"] video').currentTime = 3.9;
      return true;
    });
    await overlayShows(session, `第 4 句的中文译文。\n${TALK_CUES[3].text}`, { timeoutMs: 60000 });
    const time = await videoTime(session);
    // The original line at three quarters of the Chinese size, as the export burns it.
    const sizes = await session.run(() =>
      [...document.querySelectorAll('[data-slot="subtitle-overlay"] span')].map((s) => parseFloat(getComputedStyle(s).fontSize)),
    );
    assert.equal(sizes.length, 2);
    assert.ok(Math.abs(sizes[1] / sizes[0] - 0.75) < 0.01, `sizes ${sizes}`);
    await session.run(() => {
      document.querySelector('[data-slot="video-preview"]').scrollIntoView({ block: 'start' });
      return true;
    });
    await frameShown(session);
    saveScreenshot('tidy-bilingual-preview.png', await paintedScreenshot(session));

    // Burned: the export writes the frame the preview showed.
    await clickEnabledButton(session, '导出视频');
    await waitForButton(session, '显示导出文件', { timeoutMs: 120000 });
    const out = path.join(home, 'Videos', 'talk-en_subtitled.mp4');
    assert.ok(probe(out).streams.some((s) => s.codec_type === 'video'));
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', String(time), '-i', out, '-frames:v', '1', path.join(outputDir, 'tidy-bilingual-export.png')]);

    // As a track: titled as a bilingual one, each cue's two lines kept.
    await session.run(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '作为字幕轨（播放时可关闭）');
      button.click();
      return true;
    });
    const before = fs.statSync(out).ino;
    await clickEnabledButton(session, '导出视频');
    await waitUntil('the track export in place', () => fs.statSync(out).ino !== before, { timeoutMs: 120000 });
    const track = probe(out).streams.find((s) => s.codec_type === 'subtitle');
    // MP4 keeps a track's title as its handler name.
    assert.equal(track?.tags?.handler_name, '中英双语', JSON.stringify(track?.tags));
    // (ffmpeg writes a track's line breaks back as CR LF.)
    assert.equal(subtitleTexts(out)[3].replace(/\r\n/g, '\n'), `第 4 句的中文译文。\n${TALK_CUES[3].text}`);
  });
});
