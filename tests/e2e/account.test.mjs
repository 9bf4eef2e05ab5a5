// The account through the window, against the loopback account service and
// a stand-in browser in which the user confirms the sign-in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { fakeBrowser, startAccountService } from './lib/account-service.mjs';
import { launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';
import { buttonEnabled, clickButton, clickSidebar, paintedScreenshot, settled, waitForText } from './lib/page-ui.mjs';

const STATUS = '/api/korvinta/app/status';
const LOGOUT = '/api/korvinta/app/logout';

function accountFile(home) {
  return path.join(home, '.local/share/korvinta/account.json');
}

async function launchWithService(service, home) {
  const browserLog = path.join(home, 'browser.log');
  const app = await launchApp({
    home,
    env: {
      KORVINTA_TEST_ACCOUNT_BASE_URL: service.baseUrl,
      KORVINTA_TEST_OPENER: fakeBrowser,
      KORVINTA_FAKE_BROWSER_LOG: browserLog,
    },
  });
  const opened = () => (fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8').split('\n').filter(Boolean) : []);
  return { app, opened };
}

describe('signing in through the window', () => {
  let service;
  let app;
  let opened;
  before(async () => {
    service = await startAccountService();
    ({ app, opened } = await launchWithService(service, makeHome()));
    await app.session.run(() => {
      window.__accountEvents = [];
      window.__KORVINTA__.listen('account-changed', (e) => window.__accountEvents.push(e.payload));
    });
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('signs in in the browser, reads the usage and signs out, never showing the token', async () => {
    const { session, home } = app;
    const first = await session.invoke('account_status', {});
    assert.equal(first.ok, true);
    assert.equal(first.value.state, 'signed_out');
    assert.equal(first.value.deviceName, os.hostname());
    assert.equal(first.value.appVersion, '0.1.0');

    const started = await session.invoke('account_login_start', {});
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.value.signingIn, true);
    // The stand-in browser is a Python program that confirms through the
    // service: on a loaded machine its start alone can take seconds.
    const events = await session.waitFor(
      () => {
        const seen = window.__accountEvents;
        return seen.length >= 3 && seen[seen.length - 1].state === 'active' ? seen : null;
      },
      { timeoutMs: 60000 },
    );
    assert.deepEqual(
      events.map((e) => [e.signingIn, e.signInConnecting, e.state, e.error]),
      [
        [true, true, 'signed_out', null],
        [true, false, 'signed_out', null],
        [false, false, 'active', null],
      ],
    );
    assert.deepEqual(events[2].user, { name: '测试用户', email: 'tester@example.com', image: 'https://example.com/avatar.png' });
    const code = (await service.requests('/api/korvinta/app/auth/start'))[0].json.code;
    assert.deepEqual(opened(), [`${service.baseUrl}/korvinta/app-login?code=${code}`]);
    const stat = fs.statSync(accountFile(home));
    assert.equal(stat.mode & 0o777, 0o600);

    const usage = await session.invoke('account_usage', {});
    assert.deepEqual(usage, { ok: true, value: { month: '2025-06', used: 12, limit: 100, included: 100, topUp: 0 } });

    const token = (await service.requests(STATUS))[0].headers.authorization.slice('Bearer '.length);
    assert.ok(token.length > 10);
    const out = await session.invoke('account_logout', {});
    assert.equal(out.ok, true);
    assert.equal(out.value.state, 'signed_out');
    assert.equal(fs.existsSync(accountFile(home)), false);
    assert.equal((await service.requests(LOGOUT))[0].headers.authorization, `Bearer ${token}`);

    const shown = await session.run(() => JSON.stringify(window.__accountEvents) + document.body.innerText);
    assert.equal(shown.includes(token), false);
    assert.equal(app.driverLog().includes(token), false);
    saveScreenshot('account-signed-out.png', await session.screenshot());
  });

  it('rejects with the account error record and opens only its own pages', async () => {
    const { session } = app;
    assert.deepEqual(await session.invoke('account_usage', {}), {
      ok: false,
      error: { code: 'SESSION_EXPIRED', message: '请先登录后查看用量。' },
    });
    assert.deepEqual(await session.invoke('account_login_reopen', {}), { ok: false, error: '当前没有进行中的登录。' });
    assert.deepEqual(await session.invoke('account_open_page', { page: 'ACCOUNT' }), {
      ok: false,
      error: '未知页面：ACCOUNT。',
    });
    assert.deepEqual(await session.invoke('account_open_page', { page: 'ai-usage' }), { ok: true, value: null });
    const end = Date.now() + 30000;
    while (!opened().includes(`${service.baseUrl}/account/ai`) && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(opened().includes(`${service.baseUrl}/account/ai`), opened().join('\n'));
  });
});

describe('a sign-in stored from an earlier run', () => {
  let service;
  let app;
  before(async () => {
    service = await startAccountService();
    await service.addToken('tok-earlier-run');
    // The service is slow: the refresh started at set-up waits for it.
    await service.script(STATUS, [{ hold: 'status', json: { ok: true, data: { user: { name: '新名字' } } } }]);
    const home = makeHome();
    fs.mkdirSync(path.dirname(accountFile(home)), { recursive: true, mode: 0o700 });
    const stored = { token: 'tok-earlier-run', status: { user: { name: '旧名字' } }, checkedAtMs: Date.now(), checkFailed: false };
    fs.writeFileSync(accountFile(home), JSON.stringify(stored), { mode: 0o600 });
    ({ app } = await launchWithService(service, home));
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('shows the window and answers while the first refresh still waits for the service', async () => {
    const { session } = app;
    const end = Date.now() + 20000;
    while ((await service.requests(STATUS)).length === 0 && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const sent = await service.requests(STATUS);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].headers.authorization, 'Bearer tok-earlier-run');
    // The page is up and the account answers from what is stored.
    const status = await session.invoke('account_status', {});
    assert.equal(status.ok, true);
    assert.equal(status.value.state, 'active');
    assert.equal(status.value.user.name, '旧名字');
    assert.ok(await session.run(() => !!document.querySelector('#root > *')));
    saveScreenshot('account-refresh-pending.png', await session.screenshot());
  });
});

describe('a sign-in given up while the service does not answer', () => {
  let service;
  let app;
  before(async () => {
    service = await startAccountService();
    // The first start request hangs until released, then loses its connection,
    // as a service that never answers does at the request's time limit.
    await service.script('/api/korvinta/app/auth/start', [{ hold: 'first-start', close: true }]);
    // The browser opens the sign-in page, but the user does not confirm there.
    await service.script('/korvinta/app-login', [
      { repeat: true, body: '<!doctype html><p>请确认</p>', headers: { 'Content-Type': 'text/html; charset=utf-8' } },
    ]);
    ({ app } = await launchWithService(service, makeHome()));
    await settled(app.session);
  });
  after(async () => {
    await service?.release('first-start');
    await app?.close();
    await service?.close();
  });

  it('shows only the new attempt after 登录, 取消, 登录, also when the first start request fails late', async () => {
    const { session } = app;
    const alertText = () => session.run(() => [...document.querySelectorAll('[role="alert"]')].map((e) => e.innerText).join('\n'));
    await clickSidebar(session, '账户');
    await clickButton(session, '登录', { enabled: true, timeoutMs: 60000 });
    await waitForText(session, '正在连接 ');
    await clickButton(session, '取消');
    await clickButton(session, '登录', { enabled: true });
    await waitForText(session, '请在浏览器中确认登录…', { timeoutMs: 60000 });

    await service.release('first-start');
    const end = Date.now() + 30000;
    while (!(await service.requests('/api/korvinta/app/auth/start'))[0].answered && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok((await service.requests('/api/korvinta/app/auth/start'))[0].answered, 'the first start request ended');
    // The failure reaches the page a moment after the connection is lost: watch for a while.
    for (const stop = Date.now() + 3000; Date.now() < stop; ) {
      assert.equal(await alertText(), '');
      await new Promise((r) => setTimeout(r, 100));
    }
    await waitForText(session, '请在浏览器中确认登录…');
    saveScreenshot('account-second-attempt-after-late-failure.png', await paintedScreenshot(session));

    await clickButton(session, '取消');
    await session.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '登录'));
    assert.equal(await alertText(), '');
  });
});

describe('a browser that cannot be opened', () => {
  let service;
  let app;
  before(async () => {
    service = await startAccountService();
    // The desktop's opener fails at once, as xdg-open does where no browser is set.
    app = await launchApp({
      home: makeHome(),
      env: { KORVINTA_TEST_ACCOUNT_BASE_URL: service.baseUrl, KORVINTA_TEST_OPENER: '/usr/bin/false' },
    });
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('ends the sign-in at once and shows why in the account card', async () => {
    const { session } = app;
    await clickSidebar(session, '账户');
    await waitForText(session, '登录后可查看本月用量。');
    await clickButton(session, '登录');
    const card = await waitForText(session, '无法打开浏览器（错误 1）');
    assert.doesNotMatch(card, /请在浏览器中确认登录/);
    assert.equal(await buttonEnabled(session, '登录'), true);
    const status = await session.invoke('account_status', {});
    assert.equal(status.value.signingIn, false);
    assert.equal(status.value.error, '无法打开浏览器（错误 1）');
    assert.deepEqual(await session.invoke('account_open_page', { page: 'account' }), {
      ok: false,
      error: '无法打开浏览器（错误 1）',
    });
    await new Promise((r) => setTimeout(r, 2500));
    assert.deepEqual(await service.requests('/api/korvinta/app/auth/poll'), []);
    saveScreenshot('account-browser-failed.png', await session.screenshot());
  });
});
