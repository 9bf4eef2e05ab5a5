// Small media files for end-to-end tests, made with Debian's ffmpeg.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// A short clip: a test picture with a tone (or without sound). A `grainy`
// one moves and carries a camera's grain, so that encoding its picture costs
// what encoding filmed video does, not the few bits of a flat test pattern.
export function makeClip(file, { seconds = 3, audio = true, size = '320x240', grainy = false } = {}) {
  const picture = grainy ? 'testsrc2' : 'testsrc';
  const args = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${picture}=size=${size}:rate=25:duration=${seconds}`];
  if (audio) args.push('-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`);
  if (grainy) args.push('-vf', 'noise=alls=8:allf=t');
  args.push('-c:v', 'libx264', '-preset', grainy ? 'veryfast' : 'ultrafast', '-pix_fmt', 'yuv420p');
  if (audio) args.push('-c:a', 'aac', '-shortest');
  args.push(file);
  execFileSync('ffmpeg', args);
  return file;
}

// An MKV of `clip` with each SRT file of `srts` as an embedded text track.
export function makeMkvWithSubtitles(file, clip, srts) {
  const inputs = srts.flatMap((srt) => ['-i', srt]);
  const maps = ['-map', '0', ...srts.flatMap((_, i) => ['-map', String(i + 1)])];
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', clip, ...inputs, ...maps, '-c', 'copy', '-c:s', 'srt', file]);
  return file;
}

// What ffprobe says of a file's streams and length.
export function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format', file], {
    encoding: 'utf8',
  });
  return JSON.parse(out);
}

// The packets of a file's first video stream: times, flags and a hash of
// their bytes, one line each.
export function videoPackets(file) {
  return execFileSync(
    'ffprobe',
    ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts,dts,duration,flags,data_hash', '-show_data_hash', 'MD5', '-of', 'csv=p=0', file],
    { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 },
  );
}

// The texts of a file's first subtitle stream, as ffmpeg reads them back.
export function subtitleTexts(file) {
  const srt = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:s:0', '-f', 'srt', '-'], { encoding: 'utf8' });
  return srt
    .split(/\n\n+/)
    .map((block) => block.split('\n').slice(2).join('\n'))
    .filter((text) => text !== '');
}

// The identity the back end gives a file it wrote (device, inode, size and
// modification time in nanoseconds, in hexadecimal): what the page keeps to
// know the file as the window's own.
export function fileIdentity(file) {
  const st = fs.statSync(file, { bigint: true });
  return [st.dev, st.ino, st.size, st.mtimeNs].map((n) => n.toString(16)).join('-');
}

// Starts recording "job-progress" events in the page (window.__progress).
export async function recordProgress(session) {
  await session.run(() => {
    window.__progress = [];
    window.__KORVINTA__.listen('job-progress', (e) => window.__progress.push(e.payload));
  });
}

// Calls a command and returns its answer with the progress events that reached
// the page before it ({ ok, value, progress } or { ok: false, error, progress }).
// A job may run longer than WebDriver lets one script wait (30 s), above all on
// a loaded machine: the call is left running in the page, and its answer is
// collected by scripts that each wait a short while, up to `timeoutMs` in all.
export async function invokeWithProgress(session, cmd, args, { timeoutMs = 300000 } = {}) {
  const key = await session.run(
    (c, a) => {
      window.__e2eCalls ??= { next: 0, answers: {} };
      const id = `call-${window.__e2eCalls.next++}`;
      const progress = () => (window.__progress ?? []).slice();
      window.__e2eCalls.answers[id] = window.__KORVINTA__.invoke(c, a).then(
        (value) => ({ ok: true, value, progress: progress() }),
        (error) => ({ ok: false, error, progress: progress() }),
      );
      return id;
    },
    cmd,
    args,
  );
  const end = Date.now() + timeoutMs;
  for (;;) {
    const answer = await session.run(async (id) => {
      const calls = window.__e2eCalls.answers;
      const found = await Promise.race([calls[id], new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
      if (found) delete calls[id];
      return found;
    }, key);
    if (answer) return answer;
    if (Date.now() > end) throw new Error(`${cmd} gave no answer within ${timeoutMs} ms`);
  }
}

// A folder holding an `ffmpeg` that is the system's, except that an export
// (the run with a filter graph) reads the video no faster than it plays, so
// that it runs long enough to be watched, interrupted or left; answers the
// PATH to give the program.
export function slowFfmpeg(home) {
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(
    path.join(bin, 'ffmpeg'),
    '#!/bin/sh\ncase " $* " in *" -filter_complex "*) exec /usr/bin/ffmpeg -readrate 1 "$@" ;; esac\nexec /usr/bin/ffmpeg "$@"\n',
    { mode: 0o755 },
  );
  return `${bin}:/usr/bin:/bin`;
}

// The raw RGB pixels (3 bytes each, row by row) of the part `crop` of a PNG
// image, decoded by ffmpeg.
export function pngPixels(png, crop) {
  return execFileSync(
    'ffmpeg',
    ['-v', 'error', '-f', 'png_pipe', '-i', '-', '-vf', `crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { input: png, maxBuffer: 64 * 1024 * 1024 },
  );
}
