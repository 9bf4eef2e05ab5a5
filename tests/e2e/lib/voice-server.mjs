// The loopback stand-in for uv's release, the model hub and the voice
// separator's model (tests/fakes/voice-server).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { repoRoot } from './harness.mjs';

// What the stub torch.load reads and the stub Demucs takes for htdemucs.
export const SEPARATOR_MODEL = '{"klass": "HTDemucs"}';

// uv's release in place, one model revision on both hubs and the separator's model.
export const READY_VOICE_SERVER = {
  uv: 'ok',
  official: { revision: 'r1', files: { 'config.json': '{}', 'model.bin': 'weights' } },
  mirror: { revision: 'r1' },
  separator: SEPARATOR_MODEL,
};

// Starts the server with `settings` written to `config`; resolves with the
// server and its base address.
export async function startVoiceServer(config, settings = READY_VOICE_SERVER) {
  fs.writeFileSync(config, JSON.stringify(settings));
  const server = spawn(path.join(repoRoot, 'tests/fakes/voice-server'), [config], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: server.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    server.once('exit', (code) => reject(new Error(`voice-server exited with ${code}`)));
  });
  return { server, base: `http://127.0.0.1:${Number(first.replace('PORT ', ''))}` };
}

// What the application needs in its environment to install the voice
// environment from the server at `base` with the stub voice packages.
export function voiceEnvironment(base) {
  return {
    KORVINTA_TEST_URL_UV: `${base}/uv`,
    KORVINTA_TEST_SHA256_UV: '',
    KORVINTA_TEST_URL_HUB: `${base}/official`,
    KORVINTA_TEST_URL_HUB_MIRROR: `${base}/mirror`,
    KORVINTA_TEST_URL_SEPARATOR: `${base}/separator/955717e8-8726e21a.th`,
    KORVINTA_TEST_SHA256_SEPARATOR: crypto.createHash('sha256').update(SEPARATOR_MODEL).digest('hex'),
    KORVINTA_TEST_SEPARATOR_BYTES: String(Buffer.byteLength(SEPARATOR_MODEL)),
    KORVINTA_FAKE_VOICE_STUBS: path.join(repoRoot, 'tests/fakes/voice-stubs'),
  };
}
