// Driving the page the way a user does: find controls by their visible name,
// click them with the real pointer (WebDriver), fill fields and wait for texts.
import assert from 'node:assert/strict';

import { pngPixels } from './media.mjs';

// Waits until the page has settled after start: first paint, fonts and the panels' first layout.
export async function settled(session) {
  await session.waitFor(() => performance.getEntriesByName('korvinta:first-paint').length > 0);
  await session.run(() => document.fonts.ready.then(() => true));
  await session.waitFor(() => !document.querySelector('[data-group][data-resizing]'));
}

// Marks the first visible element that matches `selector` and whose accessible
// text (aria-label, else its text) equals `name` (and, with `enabled`, that is
// not disabled); answers the mark's selector.
async function mark(session, selector, name, { within, enabled = false, timeoutMs = 20000 } = {}) {
  const found = await session.waitFor(
    (sel, wanted, scope, usable) => {
      const root = scope ? document.querySelector(scope) : document;
      if (!root) return null;
      for (const el of document.querySelectorAll('[data-e2e-target]')) el.removeAttribute('data-e2e-target');
      const hit = [...root.querySelectorAll(sel)].find((el) => {
        const text = (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
        return text === wanted && el.getClientRects().length > 0 && !(usable && el.disabled);
      });
      if (!hit) return null;
      hit.setAttribute('data-e2e-target', '');
      return true;
    },
    { timeoutMs },
    selector,
    name,
    within ?? null,
    enabled,
  );
  if (!found) throw new Error(`no ${selector} named ${name}`);
  return '[data-e2e-target]';
}

// Brings the element `selector` finds into view, out from under whatever is
// drawn over its middle (the messages kept in view at the top of a page's
// scrolling area), as a user scrolls to it before clicking: WebDriver scrolls
// an element out of view to the top edge of its scrolling area, under those
// messages, and refuses a click that something else would take.
export function uncover(session, selector) {
  return session.run((sel) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    const rect = el.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    if (!hit || !el.contains(hit)) el.scrollIntoView({ block: 'center' });
    return true;
  }, selector);
}

// Clicks the button named `name` (inside the element `within` selects, if given).
// With `enabled`, it first waits (up to `timeoutMs`) until the button can be
// used, as a user waits for a running job: WebDriver refuses to click a
// disabled button ("element not interactable"), since it takes no pointer.
export async function clickButton(session, name, { within, enabled = false, timeoutMs } = {}) {
  const target = await mark(session, 'button', name, { within, enabled, timeoutMs });
  await uncover(session, target);
  await session.click(target);
}

export async function clickSidebar(session, name) {
  await clickButton(session, name, { within: 'nav[aria-label="导航"]' });
}

// Whether the button named `name` is enabled now.
export function buttonEnabled(session, name) {
  return session.run((wanted) => {
    const hit = [...document.querySelectorAll('button')].find(
      (el) => (el.getAttribute('aria-label') ?? el.textContent ?? '').trim() === wanted,
    );
    return hit ? !hit.disabled : null;
  }, name);
}

// Fills a text box or text area (a CSS selector) as typing would, also with
// characters a keyboard cannot send through WebDriver.
export async function fillField(session, selector, text) {
  await session.run(
    (sel, value) => {
      const el = document.querySelector(sel);
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    },
    selector,
    text,
  );
}

// Waits until the page shows `text` (inside `within`, if given); answers the page's text.
export function waitForText(session, text, { within, timeoutMs = 20000 } = {}) {
  return session.waitFor(
    (wanted, scope) => {
      const root = scope ? document.querySelector(scope) : document.body;
      return root && root.innerText.includes(wanted) ? root.innerText : null;
    },
    { timeoutMs },
    text,
    within ?? null,
  );
}

// The page as one text (what the user reads).
export function pageText(session) {
  return session.run(() => document.body.innerText);
}

// WebDriver's values of the modifier keys.
export const CTRL = '\uE009';
export const SHIFT = '\uE008';

// Presses the keys together (a modifier first), then lets them go.
export async function pressKeys(session, ...keys) {
  await session.perform([
    {
      type: 'key',
      id: 'keyboard',
      actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))],
    },
  ]);
}

// Chooses a theme ('light', 'dark' or 'system') with the title bar's switch,
// which goes round the three: clicked until the stored choice is the one asked.
// Clicked from the page: the pointer stays off the switch, so no hover look is in the picture.
export async function chooseTheme(session, choice) {
  const stored = () => session.run(() => localStorage.getItem('theme') ?? 'system');
  for (let i = 0; i < 3; i++) {
    const now = await stored();
    if (now === choice) return;
    await session.run(() => document.querySelector('header button[aria-label^="切换为"]').click());
    await session.waitFor((was) => (localStorage.getItem('theme') ?? 'system') !== was, {}, now);
  }
  assert.equal(await stored(), choice, 'the theme switch came round to the choice');
}

// Puts the window into the light or dark theme with the title bar's switch.
export async function useTheme(session, theme) {
  const now = await session.run(() => document.documentElement.className);
  if (now.includes(theme)) return;
  await chooseTheme(session, theme);
  await session.waitFor((t) => document.documentElement.classList.contains(t), {}, theme);
}

// A screenshot of what the page shows now: the view is drawn afresh (two
// animation frames) first, since a loaded machine may still show an older frame.
export async function paintedScreenshot(session) {
  await session.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
  return session.screenshot();
}

// Screenshots of what the page shows at the usual window size and at the
// smallest, each in both themes, named `${name}-${theme}-${width}.png`; the
// window is left at 1200×840 in the light theme. `atSize` runs after each
// resize, before its screenshots (to bring a part of the page into view).
export async function screenshotsAtBothSizes(session, name, save, { atSize = async () => {} } = {}) {
  for (const [width, height] of [
    [1200, 840],
    [960, 640],
  ]) {
    await session.setWindowRect({ width, height });
    await session.waitFor((w) => window.innerWidth === w, {}, width);
    await atSize();
    for (const theme of ['light', 'dark']) {
      await useTheme(session, theme);
      save(`${name}-${theme}-${width}.png`, await paintedScreenshot(session));
    }
  }
  await useTheme(session, 'light');
  await session.setWindowRect({ width: 1200, height: 840 });
  await session.waitFor(() => window.innerWidth === 1200);
}

// The thumb of the vertical scroll bar of the page's scrolling area (the
// working pages' column) as the screenshot `png` shows it: the rows of the
// bar's strip whose middle differs from the page's background beside the
// bar, with where the page says the thumb stands. The scroll bars are the
// page's own (10 px wide, the thumb 2 px in from either side).
export async function scrollThumb(session, png) {
  const area = await session.run(() => {
    const scroller = document.querySelector('#main .page-scroll');
    const rect = scroller.getBoundingClientRect();
    return {
      x: Math.round(rect.right) - 10,
      y: Math.round(rect.top),
      height: Math.round(rect.height),
      scrollTop: scroller.scrollTop,
      scrollHeight: scroller.scrollHeight,
      clientHeight: scroller.clientHeight,
    };
  });
  // The strip, and 8 px of the column's padding to its left as the background.
  const width = 18;
  const data = pngPixels(png, { x: area.x - 8, y: area.y, width, height: area.height });
  const at = (x, y) => data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3);
  const rows = [];
  for (let y = 0; y < area.height; y++) {
    const background = at(2, y);
    const middle = [11, 12, 13, 14].map((x) => at(x, y));
    if (middle.every((p) => Math.abs(p[0] - background[0]) + Math.abs(p[1] - background[1]) + Math.abs(p[2] - background[2]) > 24)) rows.push(y);
  }
  const { scrollTop, scrollHeight, clientHeight } = area;
  const length = Math.max(32, (clientHeight * clientHeight) / scrollHeight);
  return {
    drawn: rows.length,
    top: rows[0] ?? null,
    // Where the thumb stands by the area's scroll position and sizes.
    length,
    expectedTop: (scrollTop / (scrollHeight - clientHeight)) * (clientHeight - length),
    area,
  };
}
