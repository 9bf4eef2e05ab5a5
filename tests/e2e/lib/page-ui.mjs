// Driving the page the way a user does: find controls by their visible name,
// click them with the real pointer (WebDriver), fill fields and wait for texts.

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

// Clicks the button named `name` (inside the element `within` selects, if given).
// With `enabled`, it first waits (up to `timeoutMs`) until the button can be
// used, as a user waits for a running job: WebDriver refuses to click a
// disabled button ("element not interactable"), since it takes no pointer.
export async function clickButton(session, name, { within, enabled = false, timeoutMs } = {}) {
  await session.click(await mark(session, 'button', name, { within, enabled, timeoutMs }));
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

// Puts the window into the light or dark theme with the title bar's switch.
export async function useTheme(session, theme) {
  const now = await session.run(() => document.documentElement.className);
  if (now.includes(theme)) return;
  // Clicked from the page: the pointer stays off the switch, so no hover look is in the picture.
  await session.run((label) => document.querySelector(`button[aria-label="${label}"]`).click(), theme === 'dark' ? '切换为深色' : '切换为浅色');
  await session.waitFor((t) => document.documentElement.classList.contains(t), {}, theme);
}

// A screenshot of what the page shows now: the view is drawn afresh (two
// animation frames) first, since a loaded machine may still show an older frame.
export async function paintedScreenshot(session) {
  await session.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
  return session.screenshot();
}
