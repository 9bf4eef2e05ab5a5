// The window's shell as a user meets it: the frame drawn by the page working
// on the real GTK window, the panels and their stored widths, the shortcuts,
// the theme and the system figures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { appBinary, launchApp, makeHome, saveScreenshot } from './lib/harness.mjs';
import { startSessionBus, startSettingsPortal } from './lib/session-bus.mjs';
import { CTRL, SHIFT, chooseTheme, paintedScreenshot, pressKeys, settled, useTheme } from './lib/page-ui.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LAYOUT_KEY = 'react-resizable-panels:korvinta:app-layout-v2';

function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
}

// The X window of the application (the only one titled 视频字幕).
function appWindowId() {
  const ids = xdotool('search', '--name', '^视频字幕$').split('\n').filter(Boolean);
  assert.equal(ids.length, 1, 'one application window');
  return ids[0];
}

function wmState(id) {
  return execFileSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' });
}

function panelWidths(session) {
  return session.run(() =>
    Object.fromEntries([...document.querySelectorAll('[data-panel]')].map((p) => [p.id, p.getBoundingClientRect().width])),
  );
}

// The window's place and size once the window manager has stopped changing
// them (the same for half a second); a loaded machine moves it late.
async function stableRect(session) {
  let last = await session.windowRect();
  let same = 0;
  const end = Date.now() + 15000;
  while (same < 3 && Date.now() < end) {
    await sleep(150);
    const now = await session.windowRect();
    same = JSON.stringify(now) === JSON.stringify(last) ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Drags with the real pointer from one screen point to another. With
// `session`, a drag that moves or resizes the window waits at each step on a
// loaded machine: the press must have reached the page, which starts the
// system's move or resize from it, and the window must follow the pointer
// before the button is let go; it answers the window's place and size once
// they have settled.
async function drag(from, to, session = null) {
  if (session) {
    // Either event: after a drag the window manager took, the page may never
    // have seen the button go up and then sends no pointerdown for the next press.
    await session.run(() => {
      window.__pressed = false;
      for (const type of ['pointerdown', 'mousedown']) {
        window.addEventListener(type, () => (window.__pressed = true), { capture: true, once: true });
      }
    });
  }
  const before = session ? await session.windowRect() : null;
  xdotool('mousemove', from.x, from.y);
  await sleep(150);
  xdotool('mousedown', 1);
  if (session) await session.waitFor(() => window.__pressed);
  await sleep(150);
  xdotool('mousemove', Math.round((from.x + to.x) / 2), Math.round((from.y + to.y) / 2));
  if (session) {
    const end = Date.now() + 15000;
    while (JSON.stringify(await session.windowRect()) === JSON.stringify(before) && Date.now() < end) await sleep(100);
  }
  await sleep(150);
  xdotool('mousemove', to.x, to.y);
  await sleep(200);
  xdotool('mouseup', 1);
  await sleep(500);
  return session ? stableRect(session) : null;
}

describe('the window shell', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await settled(app.session);
  });
  after(async () => {
    await app?.close();
  });

  it("starts in the system's style (light here) with the sidebar at 280 px and the cue list at 320 px", async () => {
    const { session } = app;
    const look = await session.run(() => ({
      classes: document.documentElement.className,
      scheme: document.documentElement.style.colorScheme,
      title: document.querySelector('header').textContent,
      storedTheme: localStorage.getItem('theme'),
    }));
    assert.equal(look.classes, 'light');
    assert.equal(look.scheme, 'light');
    assert.match(look.title, /文件编辑时间轴视图窗口视频字幕/);
    assert.equal(look.storedTheme, null);
    const widths = await panelWidths(session);
    assert.ok(Math.abs(widths.sidebar - 280) < 1, `sidebar ${widths.sidebar}`);
    assert.ok(Math.abs(widths.cues - 320) < 1, `cue list ${widths.cues}`);
    assert.ok(Math.abs(widths.main - (1200 - 280 - 320)) < 1.5, `page ${widths.main}`);
  });

  it('collapses and restores the sidebar with Ctrl+B, also while typing in a field', async () => {
    const { session } = app;
    await session.run(() => {
      const field = document.createElement('input');
      field.id = 'typing';
      document.querySelector('[data-page]').append(field);
    });
    try {
      await session.typeInto('#typing', 'abc');
      await pressKeys(session, CTRL, 'b');
      await session.waitFor(() => document.querySelector('#sidebar').getBoundingClientRect().width < 1);
      await session.waitFor(() => !!document.querySelector('button[aria-label="展开侧边栏"]'));
      const state = await session.run(() => ({
        value: document.querySelector('#typing').value,
        focused: document.activeElement?.id,
        label: !!document.querySelector('button[aria-label="展开侧边栏"]'),
        inert: document.querySelector('#sidebar [inert]') !== null,
      }));
      assert.deepEqual(state, { value: 'abc', focused: 'typing', label: true, inert: true });
      await pressKeys(session, CTRL, 'b');
      await session.waitFor(() => Math.abs(document.querySelector('#sidebar').getBoundingClientRect().width - 280) < 1);
      // Ctrl+Shift+B is the cue list's.
      await pressKeys(session, CTRL, SHIFT, 'b');
      await session.waitFor(() => document.querySelector('#cues').getBoundingClientRect().width < 1);
      await pressKeys(session, CTRL, SHIFT, 'b');
      await session.waitFor(() => Math.abs(document.querySelector('#cues').getBoundingClientRect().width - 320) < 1);
      assert.equal(await session.run(() => document.querySelector('#typing').value), 'abc');
    } finally {
      await session.run(() => document.querySelector('#typing')?.remove());
    }
  });

  // With the real pointer, as a user clicks: it passes over the title on its
  // way, as WebDriver's own clicks do not. Before the window is dragged: after
  // a drag the window manager took, the page may not have seen the button go
  // up and then gets no press for a click.
  it('switches from one open menu to another with a click, as a desktop menu bar does', async () => {
    const { session } = app;
    const frame = await stableRect(session);
    const clickTitle = async (name) => {
      const at = await session.run((n) => {
        const title = [...document.querySelectorAll('[role="menubar"] [role="menuitem"]')].find((e) => e.textContent.trim() === n);
        const rect = title.getBoundingClientRect();
        return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };
      }, name);
      xdotool('mousemove', frame.x + at.x, frame.y + at.y);
      await sleep(150);
      xdotool('click', 1);
    };
    // The titles of the menus shown, after a moment for one that would close late.
    const shown = async () => {
      await sleep(300);
      return session.run(() =>
        [...document.querySelectorAll('[role="menu"]')].map((menu) => document.getElementById(menu.getAttribute('aria-labelledby'))?.textContent),
      );
    };
    await clickTitle('文件');
    assert.deepEqual(await shown(), ['文件']);
    await clickTitle('视图');
    assert.deepEqual(await shown(), ['视图']);
    saveScreenshot('menu-switched-light.png', await paintedScreenshot(session));
    await useTheme(session, 'dark');
    await clickTitle('窗口');
    assert.deepEqual(await shown(), ['窗口']);
    saveScreenshot('menu-switched-dark.png', await paintedScreenshot(session));
    // A click on the open menu's title closes it.
    await clickTitle('窗口');
    assert.deepEqual(await shown(), []);
    await useTheme(session, 'light');
  });

  it('maximises and restores the real window from its button', async () => {
    const { session } = app;
    const id = appWindowId();
    assert.doesNotMatch(wmState(id), /MAXIMIZED/);
    await session.click('button[aria-label="最大化"]');
    await session.waitFor(() => !!document.querySelector('button[aria-label="向下还原"]'));
    assert.match(wmState(id), /_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.match(wmState(id), /_NET_WM_STATE_MAXIMIZED_HORZ/);
    assert.equal(await session.run(() => document.querySelector('[data-window-resize-edge]')), null);
    const maximized = await stableRect(session);
    assert.deepEqual([maximized.width, maximized.height], [1600, 1000]);

    await session.click('button[aria-label="向下还原"]');
    await session.waitFor(() => !!document.querySelector('button[aria-label="最大化"]'));
    assert.doesNotMatch(wmState(id), /MAXIMIZED/);
    assert.equal(await session.run(() => document.querySelectorAll('[data-window-resize-edge]').length), 8);
    const restored = await stableRect(session);
    assert.deepEqual([restored.width, restored.height], [1200, 840]);
  });

  it('moves with the title area, maximises on its double click and resizes from its edges', async () => {
    const { session } = app;
    const start = await session.windowRect();
    const title = { x: start.x + 600, y: start.y + 20 };

    let rect = await drag(title, { x: title.x - 120, y: title.y + 50 }, session);
    assert.deepEqual([rect.x, rect.y, rect.width, rect.height], [start.x - 120, start.y + 50, 1200, 840]);

    // A plain click on the title area does not leave the window stuck to the pointer.
    xdotool('mousemove', rect.x + 600, rect.y + 20);
    await sleep(150);
    xdotool('click', 1);
    await sleep(300);
    xdotool('mousemove', rect.x + 400, rect.y + 300);
    await sleep(400);
    assert.deepEqual(await session.windowRect(), rect);

    // A press on a menu trigger or a window button never moves the window.
    await drag({ x: rect.x + 60, y: rect.y + 20 }, { x: rect.x + 160, y: rect.y + 120 });
    await session.run(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    xdotool('key', 'Escape');
    await sleep(200);
    assert.deepEqual(await session.windowRect(), rect);

    xdotool('mousemove', rect.x + 600, rect.y + 20);
    await sleep(150);
    xdotool('click', '--repeat', 2, '--delay', 80, 1);
    await session.waitFor(() => !!document.querySelector('button[aria-label="向下还原"]'));
    assert.match(wmState(appWindowId()), /MAXIMIZED_VERT/);
    xdotool('mousemove', 700, 20);
    await sleep(150);
    xdotool('click', '--repeat', 2, '--delay', 80, 1);
    await session.waitFor(() => !!document.querySelector('button[aria-label="最大化"]'));
    assert.deepEqual(await stableRect(session), rect);

    // The south-east corner grows the window; the west edge cannot shrink it below 960 px.
    const grown = await drag(
      { x: rect.x + rect.width - 2, y: rect.y + rect.height - 2 },
      { x: rect.x + rect.width + 98, y: rect.y + rect.height + 18 },
      session,
    );
    assert.deepEqual([grown.x, grown.y], [rect.x, rect.y]);
    assert.ok(Math.abs(grown.width - (rect.width + 100)) <= 3, `width ${grown.width}`);
    assert.ok(Math.abs(grown.height - (rect.height + 20)) <= 3, `height ${grown.height}`);
    const narrowed = await drag({ x: grown.x + 1, y: grown.y + 300 }, { x: grown.x + 700, y: grown.y + 300 }, session);
    assert.equal(narrowed.width, 960);
    assert.equal(narrowed.x + narrowed.width, grown.x + grown.width);
  });

  it('shows the machine’s real CPU and memory figures', async () => {
    const { session } = app;
    await session.waitFor(() => !!document.querySelector('[data-testid="system-resources"]'));
    const text = await session.run(() => document.querySelector('[data-testid="system-resources"]').innerText);
    const totalKb = Number(/MemTotal:\s+(\d+) kB/.exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]);
    const totalGb = ((totalKb * 1024) / 1024 ** 3).toFixed(1);
    assert.match(text, new RegExp(`内存\\s+\\d+\\.\\d / ${totalGb.replace('.', '\\.')} GB`));
    assert.match(text, /CPU\s+\d{1,3}%/);
    const threads = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^processor\s*:/gm).length;
    assert.match(text, new RegExp(`\\d+C/${threads}T`));
  });

  it('draws Latin text in its own Inter font, whose file it serves byte for byte', async () => {
    const { session } = app;
    // The page's files as the build made them, beside the program.
    const assets = path.join(path.dirname(appBinary), 'page-dist', 'assets');
    const fontFile = fs.readdirSync(assets).find((f) => f.startsWith('inter-latin-wght-normal-'));
    const served = await session.run(async (url) => {
      const faces = await document.fonts.load("16px 'Inter Variable'", 'Korvinta 1080p');
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      return { faces: faces.map((f) => f.status), bytes: Array.from(bytes) };
    }, `/assets/${fontFile}`);
    assert.deepEqual(served.faces, ['loaded']);
    const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
    assert.equal(sha(Buffer.from(served.bytes)), sha(fs.readFileSync(path.join(assets, fontFile))));
  });

  it('switches to the dark theme and back from the title bar', async () => {
    const { session } = app;
    // From the system's style (a new user's), a first click makes light the
    // choice, which looks the same here.
    await chooseTheme(session, 'system');
    await session.click('button[aria-label="切换为浅色"]');
    assert.equal(await session.run(() => localStorage.getItem('theme')), 'light');
    await session.click('button[aria-label="切换为深色"]');
    const dark = await session.run(() => ({
      classes: document.documentElement.className,
      stored: localStorage.getItem('theme'),
      logo: document.querySelector('header img').getAttribute('src'),
      background: getComputedStyle(document.body).backgroundColor,
    }));
    assert.equal(dark.classes, 'dark');
    assert.equal(dark.stored, 'dark');
    assert.equal(dark.logo, '/logo-dark.svg');
    assert.notEqual(dark.background, 'rgb(255, 255, 255)');
    await session.click('button[aria-label="切换为跟随系统"]');
    assert.equal(await session.run(() => localStorage.getItem('theme')), 'system');
    await session.waitFor(() => document.documentElement.className === 'light');
  });
});

describe('the stored layout', () => {
  it('survives a restart of the application', async () => {
    const home = makeHome();
    const first = await launchApp({ home });
    try {
      await settled(first.session);
      await pressKeys(first.session, CTRL, 'b');
      await first.session.waitFor(() => document.querySelector('#sidebar').getBoundingClientRect().width < 1);
      await first.session.waitFor((key) => JSON.parse(localStorage.getItem(key) ?? '{}').sidebar === 0, {}, LAYOUT_KEY);
      await chooseTheme(first.session, 'dark');
      await first.closeWindow();
    } finally {
      await first.close();
    }
    const second = await launchApp({ home });
    try {
      await settled(second.session);
      const widths = await panelWidths(second.session);
      assert.ok(widths.sidebar < 1, `sidebar ${widths.sidebar}`);
      assert.ok(Math.abs(widths.cues - 320) < 1, `cue list ${widths.cues}`);
      assert.equal(await second.session.run(() => document.documentElement.className), 'dark');
      assert.equal(await second.session.run(() => !!document.querySelector('button[aria-label="展开侧边栏"]')), true);
      // Collapsed since the start, the sidebar opens at its default width.
      await pressKeys(second.session, CTRL, 'b');
      await second.session.waitFor(() => Math.abs(document.querySelector('#sidebar').getBoundingClientRect().width - 280) < 1);
    } finally {
      await second.close();
    }
  });
});

describe('the window as the user left it', () => {
  const RECT = { x: 150, y: 90, width: 1000, height: 700 };
  const storedPlace = (home) => JSON.parse(fs.readFileSync(path.join(home, '.local/share/korvinta/window.json'), 'utf8'));

  it('opens at the size and place it was closed at, and maximised when it was', async () => {
    const home = makeHome();
    const first = await launchApp({ home });
    try {
      await settled(first.session);
      await first.session.setWindowRect(RECT);
      assert.deepEqual(await stableRect(first.session), RECT);
      assert.equal(await first.closeWindow(), true);
    } finally {
      await first.close();
    }
    assert.deepEqual(storedPlace(home), { ...RECT, maximized: false });

    const second = await launchApp({ home });
    try {
      await settled(second.session);
      assert.deepEqual(await stableRect(second.session), RECT);
      await second.session.click('button[aria-label="最大化"]');
      await second.session.waitFor(() => !!document.querySelector('button[aria-label="向下还原"]'));
      assert.equal(await second.closeWindow(), true);
    } finally {
      await second.close();
    }
    assert.deepEqual(storedPlace(home), { ...RECT, maximized: true });

    const third = await launchApp({ home });
    try {
      await settled(third.session);
      await third.session.waitFor(() => !!document.querySelector('button[aria-label="向下还原"]'));
      assert.match(wmState(appWindowId()), /_NET_WM_STATE_MAXIMIZED_VERT/);
      // Restored, it is the window the user had.
      await third.session.click('button[aria-label="向下还原"]');
      await third.session.waitFor(() => !!document.querySelector('button[aria-label="最大化"]'));
      assert.deepEqual(await stableRect(third.session), RECT);
    } finally {
      await third.close();
    }
  });

  it('opens maximised, not past the screen, when it was left larger than the screen is now', async () => {
    const home = makeHome();
    const file = path.join(home, '.local/share/korvinta/window.json');
    fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
    fs.writeFileSync(file, JSON.stringify({ x: -300, y: 40, width: 2400, height: 1300, maximized: false }));
    const app = await launchApp({ home });
    try {
      await settled(app.session);
      await app.session.waitFor(() => !!document.querySelector('button[aria-label="向下还原"]'));
      assert.deepEqual(await stableRect(app.session), { x: 0, y: 0, width: 1600, height: 1000 });
      await app.session.click('button[aria-label="向下还原"]');
      await app.session.waitFor(() => !!document.querySelector('button[aria-label="最大化"]'));
      // Restored, it fits the screen.
      assert.deepEqual(await stableRect(app.session), { x: 0, y: 0, width: 1600, height: 1000 });
    } finally {
      await app.close();
    }
  });
});

describe("the system's style", () => {
  it('starts dark under a dark GTK theme while no theme was chosen', async () => {
    const app = await launchApp({ env: { GTK_THEME: 'Adwaita:dark' } });
    try {
      const { session } = app;
      await settled(session);
      const look = await session.run(() => ({
        classes: document.documentElement.className,
        stored: localStorage.getItem('theme'),
        switch: document.querySelector('header button[aria-label^="切换为"]').getAttribute('aria-label'),
      }));
      assert.deepEqual(look, { classes: 'dark', stored: null, switch: '切换为浅色' });
      saveScreenshot('shell-system-dark.png', await paintedScreenshot(session));
    } finally {
      await app.close();
    }
  });

  it("follows the desktop's style as it changes while the window is open, until a theme is chosen", async () => {
    const home = makeHome();
    const bus = await startSessionBus(home);
    let portal = null;
    let app = null;
    try {
      portal = await startSettingsPortal(bus.address, 'dark');
      app = await launchApp({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
      const { session } = app;
      await settled(session);
      const themeIs = (theme) => session.waitFor((t) => document.documentElement.className === t, { timeoutMs: 10000 }, theme);
      await themeIs('dark');
      await portal.setStyle('default');
      await themeIs('light');
      saveScreenshot('shell-system-light.png', await paintedScreenshot(session));
      await portal.setStyle('dark');
      await themeIs('dark');
      saveScreenshot('shell-system-followed-dark.png', await paintedScreenshot(session));
      // A theme chosen holds, whatever the desktop does.
      await chooseTheme(session, 'light');
      await themeIs('light');
      await portal.setStyle('light');
      await portal.setStyle('dark');
      await sleep(500);
      assert.equal(await session.run(() => document.documentElement.className), 'light');
      await chooseTheme(session, 'system');
      await themeIs('dark');
    } finally {
      await app?.close();
      await portal?.stop();
      await bus.stop();
    }
  });
});

describe('the window in both themes', () => {
  for (const theme of ['light', 'dark']) {
    it(`is drawn in the ${theme} theme at 1280 × 800 and at the minimum size`, async () => {
      const home = makeHome();
      const app = await launchApp({ home });
      try {
        const { session } = app;
        await settled(session);
        // Switched by script: a pointer left on the switch would show its hover colour.
        if (theme === 'dark') await chooseTheme(session, 'dark');
        await session.waitFor(() => !!document.querySelector('[data-testid="system-resources"]'));
        for (const [width, height, name] of [
          [1280, 800, '1280x800'],
          [960, 640, 'min'],
        ]) {
          await session.setWindowRect({ width, height });
          await session.waitFor((w) => window.innerWidth === w, {}, width);
          await sleep(500);
          const overflow = await session.run(() =>
            [...document.querySelectorAll('header, [data-panel], footer')].filter((e) => e.scrollWidth > e.clientWidth + 1).length,
          );
          assert.equal(overflow, 0, 'nothing overflows the frame');
          saveScreenshot(`shell-${theme}-${name}.png`, await session.screenshot());
        }
      } finally {
        await app.close();
      }
    });
  }
});

// Where the frame's fixed parts stand and how they are coloured: the title
// bar, the mark, the status bar and its text.
function measureFrame() {
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 10) / 10);
  };
  const paint = (e) => {
    const s = getComputedStyle(e);
    return { background: s.backgroundColor, border: s.borderColor, color: s.color, font: `${s.fontSize} ${s.fontFamily}` };
  };
  const header = document.querySelector('#root header');
  const footer = document.querySelector('#root footer[role="status"]');
  const logo = [...header.querySelectorAll('img')].find((img) => img.getBoundingClientRect().width > 0);
  const status = footer.querySelector('span');
  return {
    theme: document.documentElement.className,
    scheme: document.documentElement.style.colorScheme,
    body: getComputedStyle(document.body).backgroundColor,
    header: [box(header), paint(header)],
    logo: [box(logo), new URL(logo.src).pathname],
    footer: [box(footer), paint(footer)],
    status: [box(status), paint(status), status.textContent],
  };
}

// Puts the page's own static frame (index.html as served, before any script
// ran) in place of the rendered page, and lets theme-start.js set the theme
// from local storage as it does when the page starts.
async function showStaticFrame() {
  const html = await (await fetch('/index.html', { cache: 'no-store' })).text();
  const body = new DOMParser().parseFromString(html, 'text/html').body;
  document.documentElement.className = '';
  document.documentElement.style.colorScheme = '';
  document.body.replaceChildren(...[...body.childNodes].map((n) => document.importNode(n, true)));
  await new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = '/theme-start.js';
    script.onload = resolve;
    script.onerror = reject;
    document.head.appendChild(script);
  });
  await Promise.all([...document.images].map((img) => img.decode().catch(() => null)));
  return !!document.querySelector('[data-static-shell]');
}

describe('the first frame', () => {
  for (const theme of ['light', 'dark']) {
    it(`draws the frame's fixed parts where the page then keeps them, in the ${theme} theme`, async () => {
      const app = await launchApp();
      try {
        const { session } = app;
        if (theme === 'dark') {
          await session.run(() => localStorage.setItem('theme', 'dark'));
          await session.run(() => location.reload());
          await session.waitFor(
            () =>
              document.readyState === 'complete' &&
              !!document.querySelector('#root header') &&
              !document.querySelector('[data-static-shell]'),
          );
        }
        await settled(session);
        // The page has replaced the static frame, and painted content at once.
        assert.equal(await session.run(() => document.querySelectorAll('[data-static-shell]').length), 0);
        assert.ok(await session.run(() => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint')));
        const rendered = await session.run(measureFrame);
        assert.equal(rendered.theme, theme);
        saveScreenshot(`first-frame-${theme}-settled.png`, await session.screenshot());

        assert.equal(await session.run(showStaticFrame), true);
        await sleep(300);
        const first = await session.run(measureFrame);
        saveScreenshot(`first-frame-${theme}.png`, await session.screenshot());
        assert.deepEqual(first, rendered);
      } finally {
        await app.close();
      }
    });
  }
});
