// The AI tidy through the window, against the loopback AI service: a signed-in
// user's English cues come back as the service's Chinese cues in an SRT file,
// and the same through the user's own OpenAI-compatible service.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startAccountService } from './lib/account-service.mjs';
import { launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';
import { fileIdentity } from './lib/media.mjs';
import { clickButton, clickSidebar, fillField, paintedScreenshot, useTheme, waitForText } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles } from './lib/studio-ui.mjs';

const CHAT = '/api/korvinta/ai/chat/completions';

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
      value: { path: output, cueCount: 2, fallback: false, translated: true, fileId: fileIdentity(output) },
    });
    assert.equal(
      fs.readFileSync(output, 'utf8'),
      '1\n00:00:01,000 --> 00:00:02,500\n各位早上好。\n\n\n2\n00:00:02,500 --> 00:00:04,000\n欢迎收看本节目。\n\n',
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
    app = await launchWithFiles(home, [subtitle]);
    await app.session.setWindowRect({ width: 960, height: 640 });
    await app.session.waitFor(() => window.innerWidth === 960);
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  const CARD = 'section[aria-label="AI 服务"]';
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
      '1\n00:00:01,000 --> 00:00:02,500\n各位早上好。\n\n\n' +
        '2\n00:00:02,500 --> 00:00:04,000\n欢迎收看本节目。\n\n\n' +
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
});
