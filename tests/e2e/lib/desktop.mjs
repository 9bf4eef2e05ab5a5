// The desktop around the window, as the end-to-end tests see and drive it:
// the X windows of the application, a program's exit, and a drag from another
// application's window.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

import { repoRoot } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

// The X windows of the application on this display (by their title), managed by the window manager.
export function ourWindows() {
  const clients = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' }).match(/0x[0-9a-f]+/g) ?? [];
  return clients.filter((id) => execFileSync('xprop', ['-id', id, '_NET_WM_NAME'], { encoding: 'utf8' }).includes('"视频字幕"'));
}

// A window's X state: Normal, or Iconic when minimised.
export const windowState = (id) =>
  execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8' }).match(/window state: (\w+)/)?.[1];

// Waits up to 20 s until the application's windows are in `expected` states
// (none: hidden); answers the states they are in then.
export async function windowStatesBecome(expected) {
  const states = () => ourWindows().map(windowState);
  const end = Date.now() + 20000;
  while (JSON.stringify(states()) !== JSON.stringify(expected) && Date.now() < end) await sleep(100);
  return states();
}

// Waits up to `ms` for `child` to exit; answers its exit code, or null when it still runs.
export function exited(child, ms) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// Drags `items` (file addresses, or a web link as text) from another
// application's window (tests/fakes/drag-source) to the window's point `to`
// with the mouse, as a user does, and lets go there. `whileOver` runs while
// the drag is held over the window. Answers what it answered.
export async function dragOnto(session, items, kind, to, whileOver = async () => null) {
  const source = spawn(path.join(repoRoot, 'tests/fakes/drag-source'), [kind, ...items], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: source.stdout });
  // Answers once the source has said `word`; fails after 20 s or when it ends first.
  const said = (word) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`drag-source did not say ${word} within 20 s`)), 20000);
      lines.on('line', (line) => {
        if (line !== word) return;
        clearTimeout(timer);
        resolve();
      });
      source.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`drag-source exited with ${code} before it said ${word}`));
      });
    });
  try {
    await said('READY');
    // The drag ends only once the source has handed the drop over: it must not go before.
    const ended = said('END');
    ended.catch(() => {});
    const id = xdotool('search', '--name', '^drag-source$').trim().split('\n')[0];
    const geometry = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', id)
        .trim()
        .split('\n')
        .map((line) => line.split('=')),
    );
    const rect = await session.windowRect();
    const from = [Number(geometry.X) + 40, Number(geometry.Y) + 40];
    const target = [rect.x + to[0], rect.y + to[1]];
    xdotool('mousemove', ...from);
    xdotool('mousedown', 1);
    // In steps, so that both windows see the pointer move as during a real drag.
    for (let step = 1; step <= 10; step++) {
      xdotool('mousemove', ...from.map((f, i) => Math.round(f + ((target[i] - f) * step) / 10)));
      await sleep(50);
    }
    await sleep(300);
    let answer;
    try {
      answer = await whileOver();
    } finally {
      xdotool('mouseup', 1);
    }
    await ended;
    return answer;
  } finally {
    source.kill();
    await exited(source, 5000);
  }
}
