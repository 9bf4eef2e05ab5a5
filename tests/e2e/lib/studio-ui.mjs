// The studio page in the real window: starting it with files for the open
// dialog, picking the video and the subtitle, and reading the player.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchApp } from './harness.mjs';
import { settled, uncover } from './page-ui.mjs';

// Starts the window with `files` as the next answers of the open dialog.
export async function launchWithFiles(home, files, env = {}) {
  const answers = path.join(home, 'dialog-answers.txt');
  fs.writeFileSync(answers, files.map((f) => `${f}\n`).join(''));
  const app = await launchApp({ home, env: { KORVINTA_TEST_DIALOG_ANSWERS: answers, ...env } });
  await settled(app.session);
  return app;
}

// Clicks the button whose text is exactly `text` (inside `scope`), as the user
// does: once it is enabled, waiting up to `timeoutMs` for that as a user waits
// for a running job (on a loaded machine the job before may still be ending).
// WebDriver takes no click on a disabled button. A button the page drew anew
// between the find and the click is found again.
export async function clickEnabledButton(session, text, scope = 'body', { timeoutMs = 60000 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const found = await session
      .waitFor(
        (t, s) => {
          const root = document.querySelector(s);
          const button = root && [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === t && !b.disabled);
          if (!button) return false;
          document.querySelectorAll('[data-e2e]').forEach((e) => delete e.dataset.e2e);
          button.dataset.e2e = 'target';
          return true;
        },
        { timeoutMs: Math.max(0, end - Date.now()) },
        text,
        scope,
      )
      .catch(() => false);
    if (!found) {
      const shown = await session
        .run((t) => [...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === t).map((b) => (b.disabled ? 'disabled' : 'enabled')), text)
        .catch((e) => String(e));
      assert.fail(`no enabled button "${text}" in ${scope} within ${timeoutMs} ms (buttons of that text: ${JSON.stringify(shown)})`);
    }
    try {
      await uncover(session, 'button[data-e2e="target"]');
      await session.click('button[data-e2e="target"]');
      return;
    } catch (e) {
      // Drawn anew (the mark went with the old element) or disabled again: look once more.
      if (Date.now() > end || !/no such element|stale element|not interactable/.test(String(e.message))) throw e;
    }
  }
}

// Waits until the page holds its output folder (answers it). The page learns the
// default folder from its tool check at start, which takes seconds on a loaded
// machine; a link's buttons are enabled before that check answers, and a click
// then asks the user for a folder. A user pastes a link a moment later.
export function outputFolderKnown(session, { timeoutMs = 60000 } = {}) {
  return session.waitFor(() => JSON.parse(localStorage.getItem('korvinta:settings') ?? '{}').outputDir, { timeoutMs });
}

// Picks the local video and the subtitle through the dialog; answers when the video can play.
// Each pick runs a job (the video is probed, the subtitle read): slow on a loaded machine.
export async function openClipAndSubtitle(session, cueCount) {
  await clickEnabledButton(session, '选择本地视频');
  await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video')?.readyState >= 1, { timeoutMs: 60000 });
  await clickEnabledButton(session, '选择');
  await session.waitFor((n) => document.querySelectorAll('[data-cue-index]').length === n, { timeoutMs: 60000 }, cueCount);
}

// Waits until the button with the text `text` is shown (a job's result line, for instance).
export function waitForButton(session, text, options = {}) {
  return session.waitFor((t) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === t), options, text);
}

// The overlay's lines, as the user reads them.
export const overlayText = (session) =>
  session.run(() => document.querySelector('[data-slot="subtitle-overlay"]')?.innerText.trim() ?? '');
export const overlayShows = (session, text, options = {}) =>
  session.waitFor((t) => document.querySelector('[data-slot="subtitle-overlay"]')?.innerText.trim() === t, options, text);
export const videoTime = (session) => session.run(() => document.querySelector('[data-slot="video-preview"] video').currentTime);

// Waits until the player has a decoded frame at its position (not seeking)
// and the page has drawn twice since.
export async function frameShown(session) {
  await session.waitFor(() => {
    const video = document.querySelector('[data-slot="video-preview"] video');
    return video && video.readyState >= 2 && !video.seeking;
  });
  await session.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
}
