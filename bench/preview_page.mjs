// The subtitle preview as the page waits for it: from the page's call of
// preview_subtitle on a file just under the 5 MiB cap to the parsed answer in
// the page, beside the round trip of a command that answers at once, and the
// same call split into the reply's arrival and the page's reading of it.
//
//   tests/e2e/with-display node bench/preview_page.mjs [calls, default 7]
// KORVINTA_APP names the binary (default build/test/korvinta; use a release build for figures).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { appBinary, launchApp, median } from '../tests/e2e/lib/harness.mjs';

const calls = Number(process.argv[2] ?? 7);
const kCap = 5242880;

// The same file as bench/preview_bench.cpp writes: numbered entries with a
// Chinese and a Latin text line, cut at the cap.
function srtText(targetBytes) {
  const pad = (n, w) => String(n).padStart(w, '0');
  const parts = [];
  let size = 0;
  for (let i = 0; size < targetBytes; i++) {
    const ms = (i * 250) % 59000;
    const end = ms + 200;
    const entry =
      `${i + 1}\n00:00:${pad(Math.floor(ms / 1000), 2)},${pad(ms % 1000, 3)} --> ` +
      `00:00:${pad(Math.floor(end / 1000), 2)},${pad(end % 1000, 3)}\n第 ${i + 1} 行字幕 line ${i + 1}\n\n`;
    parts.push(entry);
    size += Buffer.byteLength(entry);
  }
  return Buffer.from(parts.join('')).subarray(0, targetBytes);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvinta-preview-page-'));
const file = path.join(dir, 'big.srt');
fs.writeFileSync(file, srtText(kCap));

const app = await launchApp();
let figures;
try {
  // One call per script, each well inside the driver's script time-out.
  figures = { preview: [], trivial: [], arrived: [], parsed: [], replyChars: 0, cues: 0, first: 0 };
  for (let i = 0; i < calls; i++) {
    const one = await app.session.run(async (srt) => {
      let t0 = performance.now();
      const answer = await window.__KORVINTA__.invoke('preview_subtitle', { path: srt });
      const preview = performance.now() - t0;
      t0 = performance.now();
      await window.__KORVINTA__.invoke('account_status', {});
      const trivial = performance.now() - t0;
      // The same call split in two: the reply's text arriving through the
      // web view's message channel, then the page reading it.
      t0 = performance.now();
      const reply = await window.webkit.messageHandlers.korvinta.postMessage(
        JSON.stringify({ kind: 'invoke', cmd: 'preview_subtitle', args: { path: srt } }),
      );
      const arrived = performance.now() - t0;
      t0 = performance.now();
      JSON.parse(reply);
      const parsed = performance.now() - t0;
      return { preview, trivial, arrived, parsed, replyChars: reply.length, cues: answer.cueCount };
    }, file);
    if (i === 0) figures.first = one.preview;
    figures.preview.push(one.preview);
    figures.trivial.push(one.trivial);
    figures.arrived.push(one.arrived);
    figures.parsed.push(one.parsed);
    figures.replyChars = one.replyChars;
    figures.cues = one.cues;
  }
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

console.log(`binary: ${appBinary}`);
console.log(`preview_subtitle of ${kCap} bytes (${figures.cues} cues), page to page, ${calls} calls:`);
console.log(
  `  median ${median(figures.preview).toFixed(0)} ms, first call ${figures.first.toFixed(0)} ms ` +
    `(${figures.preview.map((t) => t.toFixed(0)).join(', ')})`,
);
console.log(`  a command that answers at once (account_status): median ${median(figures.trivial).toFixed(0)} ms`);
console.log(
  `  split: reply text (${figures.replyChars} characters) in the page after median ` +
    `${median(figures.arrived).toFixed(0)} ms, read by JSON.parse in ${median(figures.parsed).toFixed(0)} ms`,
);
// The web engine copies a large answer into fresh blocks several times on its
// way from the application to the page; what one such copy costs depends on
// the machine's page faults, which the preview bench measures.
const copyBench = path.join(path.dirname(appBinary), 'bench', 'preview_bench');
if (fs.existsSync(copyBench)) {
  const copy = execFileSync(copyBench, ['--copy', String(figures.replyChars)], { encoding: 'utf8' });
  const [fresh, inUse] = copy.trim().split(' ');
  console.log(
    `  this machine: copying the reply's ${figures.replyChars} bytes into fresh pages takes ${fresh} ms, ` +
      `into pages in use ${inUse} ms`,
  );
}
console.log(`  load: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
