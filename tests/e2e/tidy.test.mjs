// The AI tidy through the window, against the loopback AI service: a signed-in
// user's English cues come back as the service's Chinese cues in an SRT file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startAccountService } from './lib/account-service.mjs';
import { launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';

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
    assert.deepEqual(answer, { ok: true, value: { path: output, cueCount: 2, fallback: false, translated: true } });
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
