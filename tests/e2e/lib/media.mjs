// Small media files for end-to-end tests, made with Debian's ffmpeg.
import { execFileSync } from 'node:child_process';

// A short clip: a test picture with a tone (or without sound).
export function makeClip(file, { seconds = 3, audio = true, size = '320x240' } = {}) {
  const args = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=${seconds}`];
  if (audio) args.push('-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`);
  args.push('-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p');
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

// Starts recording "job-progress" events in the page (window.__progress).
export async function recordProgress(session) {
  await session.run(() => {
    window.__progress = [];
    window.__KORVINTA__.listen('job-progress', (e) => window.__progress.push(e.payload));
  });
}

// Calls a command and returns its answer with the progress events that reached
// the page before it.
export async function invokeWithProgress(session, cmd, args) {
  return session.run(
    (c, a) =>
      window.__KORVINTA__.invoke(c, a).then(
        (value) => ({ ok: true, value, progress: window.__progress.slice() }),
        (error) => ({ ok: false, error, progress: window.__progress.slice() }),
      ),
    cmd,
    args,
  );
}
