// A private D-Bus session bus for one test, and the stand-in file manager
// (tests/fakes/file-manager) on it: the application's "show in folder" then
// reaches a file manager that only writes down what it was asked.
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

// Starts the stand-in file manager on the bus at `address`, writing its calls to `log`;
// answers once it owns its name, with a way to stop it and to read the calls so far.
export async function startFileManager(address, log) {
  const manager = spawn(path.join(repoRoot, 'tests/fakes/file-manager'), [log], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const ready = await firstLine(manager, 'file-manager');
  if (ready !== 'READY') throw new Error(`file-manager said ${ready}`);
  return {
    stop: () => stop(manager),
    calls: () =>
      fs.existsSync(log)
        ? fs
            .readFileSync(log, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line))
        : [],
  };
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
