// Starts tests/fakes/account-service (the loopback account and AI service,
// and under /v1 a user's own OpenAI-compatible service) and talks to its
// control calls; see that script for the answers it can be given.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

import { repoRoot } from './harness.mjs';

export const fakeBrowser = path.join(repoRoot, 'tests/fakes/browser');

export async function startAccountService() {
  const child = spawn('/usr/bin/python3', [path.join(repoRoot, 'tests/fakes/account-service')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const baseUrl = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the fake account service ended with ${code}`)));
  });
  lines.close();
  const control = async (method, target, body) => {
    const res = await fetch(`${baseUrl}${target}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  };
  return {
    baseUrl,
    // The own service's base address, as a user enters it.
    ownBaseUrl: `${baseUrl}/v1`,
    script: (route, answers) => control('POST', '/__fake/script', { path: route, answers }),
    config: (values) => control('POST', '/__fake/config', values),
    addToken: (token) => control('POST', '/__fake/tokens', { add: [token] }),
    release: (hold) => control('POST', '/__fake/release', { hold }),
    requests: async (route) =>
      (await control('GET', route ? `/__fake/requests?path=${encodeURIComponent(route)}` : '/__fake/requests')).requests,
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
    },
  };
}
