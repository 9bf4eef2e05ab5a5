// The studio page in the real window: starting it with files for the open
// dialog, picking the video and the subtitle, and reading the player.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchApp } from './harness.mjs';
import { settled } from './page-ui.mjs';

// Starts the window with `files` as the next answers of the open dialog.
export async function launchWithFiles(home, files, env = {}) {
  const answers = path.join(home, 'dialog-answers.txt');
  fs.writeFileSync(answers, files.map((f) => `${f}\n`).join(''));
  const app = await launchApp({ home, env: { KORVINTA_TEST_DIALOG_ANSWERS: answers, ...env } });
  await settled(app.session);
  return app;
}

// Clicks the enabled button whose text is exactly `text` (inside `scope`), as the user does.
export async function clickEnabledButton(session, text, scope = 'body') {
  const found = await session.run(
    (t, s) => {
      const button = [...document.querySelector(s).querySelectorAll('button')].find((b) => b.textContent.trim() === t && !b.disabled);
      if (!button) return false;
      document.querySelectorAll('[data-e2e]').forEach((e) => delete e.dataset.e2e);
      button.dataset.e2e = 'target';
      return true;
    },
    text,
    scope,
  );
  assert.ok(found, `an enabled button "${text}"`);
  await session.click('button[data-e2e="target"]');
}

// Picks the local video and the subtitle through the dialog; answers when the video can play.
export async function openClipAndSubtitle(session, cueCount) {
  await clickEnabledButton(session, '选择本地视频');
  await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video')?.readyState >= 1);
  await clickEnabledButton(session, '选择');
  await session.waitFor((n) => document.querySelectorAll('[data-cue-index]').length === n, {}, cueCount);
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
