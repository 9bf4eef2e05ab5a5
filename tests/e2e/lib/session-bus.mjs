// A private D-Bus session bus for one test, and the stand-ins on it: the file
// manager (tests/fakes/file-manager), so the application's "show in folder"
// reaches one that only writes down what it was asked, and the notification
// server and session manager (tests/fakes/desktop-services).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { repoRoot } from './harness.mjs';

// The first line a child prints, or its failure to print one.
function firstLine(child, what) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
  });
}

// The records a stand-in has written to `log` so far, one JSON object a line.
function jsonLines(log) {
  if (!fs.existsSync(log)) return [];
  return fs
    .readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  return ended;
}

// Starts a session bus whose socket lies in `folder`; answers its address and a way to stop it.
export async function startSessionBus(folder) {
  const socket = path.join(folder, 'session-bus');
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${socket}`], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = (await firstLine(bus, 'dbus-daemon')).trim();
  return { address, stop: () => stop(bus) };
}

// Starts the stand-in `name` of tests/fakes on the bus at `address`, writing
// its calls to `log`; answers once it owns its names, with the process, a way
// to stop it and to read the calls so far.
async function startStandIn(name, address, log) {
  const child = spawn(path.join(repoRoot, 'tests/fakes', name), [log], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const ready = await firstLine(child, name);
  if (ready !== 'READY') throw new Error(`${name} said ${ready}`);
  return { child, stop: () => stop(child), calls: () => jsonLines(log) };
}

// The stand-in file manager: what the application asked it to show.
export async function startFileManager(address, log) {
  const { stop: end, calls } = await startStandIn('file-manager', address, log);
  return { stop: end, calls };
}

// The stand-in notification server and session manager: the notifications
// and inhibitors asked for, and a way to click a notification (its default
// action) as the user does.
export async function startDesktopServices(address, log) {
  const { child, stop: end, calls } = await startStandIn('desktop-services', address, log);
  return { stop: end, calls, click: (id) => child.stdin.write(`click ${id}\n`) };
}

// Starts the stand-in settings portal (tests/fakes/settings-portal) on the bus
// at `address` with the desktop's style `style` ('default', 'dark' or
// 'light'); answers once it owns its name, with a way to switch the style
// (answering once the change was sent) and to stop it.
export async function startSettingsPortal(address, style) {
  const portal = spawn(path.join(repoRoot, 'tests/fakes/settings-portal'), [style], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: portal.stdout });
  const next = () =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('settings-portal did not answer within 10 s')), 10000);
      lines.once('line', (line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  const ready = await next();
  if (ready !== 'READY') throw new Error(`settings-portal said ${ready}`);
  return {
    async setStyle(wanted) {
      const answer = next();
      portal.stdin.write(`${wanted}\n`);
      if ((await answer) !== 'CHANGED') throw new Error('settings-portal did not change its style');
    },
    stop: () => stop(portal),
  };
}
