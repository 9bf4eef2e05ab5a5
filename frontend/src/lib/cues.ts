/** Subtitle cues: splitting, merging, SRT text and SRT times. */
import type { SubtitleCue } from "./types";

/** Every part but the last lasts at least this long, when the cue leaves room. */
const MIN_PART_SECONDS = 0.05;
/** Cues shorter than this are not split. */
const MIN_SPLIT_MS = 400;

/** Whole milliseconds of a time in seconds, never below 0. */
function toMs(seconds: number): number {
  return Math.max(0, Math.round(seconds * 1000));
}

/** "HH:MM:SS,mmm" (hours at least two digits). */
export function formatSrtTime(seconds: number): string {
  const ms = Number.isFinite(seconds) ? toMs(seconds) : 0;
  const hours = Math.floor(ms / 3_600_000);
  const minutes = Math.floor((ms % 3_600_000) / 60_000);
  const secs = Math.floor((ms % 60_000) / 1000);
  const millis = ms % 1000;
  const pad = (n: number, width: number) => String(n).padStart(width, "0");
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(secs, 2)},${pad(millis, 3)}`;
}

export function formatSrtTimeRange(start: number, end: number): string {
  return `${formatSrtTime(start)} --> ${formatSrtTime(end)}`;
}

const SENTENCE_END = /(?<=[。！？!?])/u;

/** Cuts after every sentence mark (the mark stays with its piece); trims; drops empty pieces. */
export function splitAtSentenceEnds(text: string): string[] {
  return text
    .split(SENTENCE_END)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/** Characters that are not white space, in UTF-16 code units; at least 1. */
export function visibleCharCount(text: string): number {
  return Math.max(1, text.replace(/\s/gu, "").length);
}

/**
 * Splits a cue into parts timed by their visible length. Answers null when
 * fewer than two parts are left or the cue is shorter than 0.4 s (compared in
 * whole milliseconds, so 0.3 s to 0.7 s counts as 0.4 s).
 */
export function splitCueProportionally(
  cue: SubtitleCue,
  parts: readonly string[],
): SubtitleCue[] | null {
  const texts = parts.map((p) => p.trim()).filter((p) => p !== "");
  if (texts.length < 2) return null;
  if (Math.round(cue.end * 1000) - Math.round(cue.start * 1000) < MIN_SPLIT_MS) return null;
  const duration = cue.end - cue.start;
  const weights = texts.map(visibleCharCount);
  const total = weights.reduce((a, b) => a + b, 0);
  const n = texts.length;
  let cursor = cue.start;
  return texts.map((text, k) => {
    const end =
      k === n - 1
        ? cue.end
        : Math.min(
            cue.end - MIN_PART_SECONDS * (n - 1 - k),
            Math.max(cursor + MIN_PART_SECONDS, cursor + (duration * weights[k]) / total),
          );
    const part: SubtitleCue = {
      ...cue,
      text,
      start: cursor,
      end,
      time: formatSrtTimeRange(cursor, end),
    };
    cursor = end;
    return part;
  });
}

/** Splits at the caret (a UTF-16 position, as text boxes report it). */
export function splitCueAtCaret(cue: SubtitleCue, caret: number): SubtitleCue[] | null {
  return splitCueProportionally(cue, [cue.text.slice(0, caret), cue.text.slice(caret)]);
}

/**
 * The cue followed by the next one as one cue; the texts join with nothing
 * between them. It spans both cues: in a file whose cues are not in time
 * order the next one may end before the first starts, and a cue that ended
 * before it started would be left out of the file the next time it is read.
 */
export function mergeCues(first: SubtitleCue, next: SubtitleCue): SubtitleCue {
  const start = Math.min(first.start, next.start);
  const end = Math.max(first.end, next.end);
  return {
    ...first,
    text: first.text.trim() + next.text.trim(),
    start,
    end,
    time: formatSrtTimeRange(start, end),
  };
}

function cueBlockText(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(/\n{2,}/g, "\n")
    .replace(/^\n+|\n+$/g, "");
}

/** The SRT text of the cues, with each cue's own timing line; LF line ends, no byte-order mark. */
export function cuesToSrt(cues: readonly SubtitleCue[]): string {
  const blocks = cues.map((cue, i) => `${i + 1}\n${cue.time}\n${cueBlockText(cue.text)}`);
  return `${blocks.join("\n\n")}\n`;
}

/** The list with `count` cues from `index` on replaced by `parts`. */
export function replaceCue(
  cues: readonly SubtitleCue[],
  index: number,
  count: number,
  parts: readonly SubtitleCue[],
): SubtitleCue[] {
  return [...cues.slice(0, index), ...parts, ...cues.slice(index + count)];
}
