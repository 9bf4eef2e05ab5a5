/**
 * The timing rules of the cue list: reading a time the user typed, and the
 * changes of many cues' times at once (shift, two-point sync, fixing short
 * cues and overlaps, splitting cues too long for a line). Every rule works
 * in whole milliseconds, as SRT times are, and answers new cue objects only
 * for the cues it changes, so the list's history keeps what changed alone.
 */
import { formatSrtTimeRange, splitCueProportionally } from "./cues";
import { letterCount, type CueLimits, limitsFor } from "./readingSpeed";
import type { SubtitleCue } from "./types";

/** The longest time a field takes: under a thousand hours. */
const MAX_MS = 1000 * 3600 * 1000 - 1;

export const TIME_UNREADABLE_TEXT = "看不懂这个时间，请写成 00:01:02,500、62.5 或 1:02.5";
export const END_NOT_AFTER_START_TEXT = "结束时间要晚于开始时间";
export const SHIFT_UNREADABLE_TEXT = "请填写要平移的秒数，例如 -2.5 或 1.2";
export const SHIFT_ZERO_TEXT = "平移秒数不能为 0";

/** Whole milliseconds of a time in seconds. */
export function toMs(seconds: number): number {
  return Math.round(seconds * 1000);
}

/** Full-width digits, colon, comma and stop, as a Chinese input method types them, in ASCII. */
function halfWidth(text: string): string {
  return text
    .replace(/[０-９]/gu, (d) => String.fromCharCode(d.charCodeAt(0) - 0xff10 + 0x30))
    .replace(/[：]/gu, ":")
    .replace(/[，]/gu, ",")
    .replace(/[．。]/gu, ".")
    .replace(/[＋]/gu, "+")
    .replace(/[－−]/gu, "-");
}

const SECONDS_FORM = /^(\d+)(?:[.,](\d+))?$/u;

/**
 * A time the user typed, in whole milliseconds: "HH:MM:SS,mmm" as SRT writes
 * it, "H:MM:SS.s", "M:SS.s" or plain seconds ("12.5", "62"); a comma or a
 * stop before the fraction; digits beyond the third of the fraction round.
 * Seconds after a colon stay under 60, and so do minutes after one. Null for
 * anything else.
 */
export function parseTimeMs(text: string): number | null {
  const parts = halfWidth(text).trim().split(":");
  if (parts.length > 3) return null;
  const seconds = SECONDS_FORM.exec(parts.pop() ?? "");
  if (!seconds || parts.some((part) => !/^\d+$/u.test(part))) return null;
  const whole = Number(seconds[1]);
  if (parts.length > 0 && whole >= 60) return null;
  const [hours, minutes] = parts.length === 2 ? parts.map(Number) : [0, Number(parts[0] ?? 0)];
  if (parts.length === 2 && minutes >= 60) return null;
  const millis = seconds[2] === undefined ? 0 : Math.round(Number(`0.${seconds[2]}`) * 1000);
  const ms = ((hours * 60 + minutes) * 60 + whole) * 1000 + millis;
  return Number.isSafeInteger(ms) && ms <= MAX_MS ? ms : null;
}

/** A signed number of seconds ("-2.5", "+1.2", "1"), in whole milliseconds; null when unreadable. */
export function parseOffsetMs(text: string): number | null {
  const match = /^([+-]?)\s*(.+)$/u.exec(halfWidth(text).trim());
  if (!match) return null;
  const ms = parseTimeMs(match[2]);
  if (ms === null) return null;
  return match[1] === "-" ? -ms : ms;
}

/** A timing line: its two times, and what follows them (a position such as "X1:10 X2:20"). */
const TIMING_LINE = /^\s*\S+\s*-->\s*\S+(.*)$/su;

/**
 * A cue with new times, and the timing line they make. What the file's line
 * held after its times (a position) stays after the new ones.
 */
export function retimed(cue: SubtitleCue, startMs: number, endMs: number): SubtitleCue {
  const start = startMs / 1000;
  const end = endMs / 1000;
  const tail = TIMING_LINE.exec(cue.time)?.[1] ?? "";
  return { ...cue, start, end, time: formatSrtTimeRange(start, end) + tail };
}

/** Which cues a shift moves. */
export type ShiftScope = "all" | "selected" | "fromCurrent";

/** The cues a change of times answers: the list, and the indexes of the cues it changed. */
export interface RetimedList {
  cues: SubtitleCue[];
  changed: number[];
}

/** The indexes a scope names, in list order. */
export function scopeIndexes(
  count: number,
  scope: ShiftScope,
  selected: readonly number[],
  current: number | null,
): number[] {
  if (scope === "all") return Array.from({ length: count }, (_, i) => i);
  if (scope === "selected")
    return [...new Set(selected)].filter((i) => i >= 0 && i < count).sort((a, b) => a - b);
  if (current === null || current < 0 || current >= count) return [];
  return Array.from({ length: count - current }, (_, k) => current + k);
}

/**
 * The cues at `indexes` moved by `offsetMs`. Refused, with the number of
 * cues that would start before 0, when any would.
 */
export function shiftCues(
  cues: readonly SubtitleCue[],
  indexes: readonly number[],
  offsetMs: number,
): RetimedList | { belowZero: number } {
  let belowZero = 0;
  for (const i of indexes) if (toMs(cues[i].start) + offsetMs < 0) belowZero += 1;
  if (belowZero > 0) return { belowZero };
  const out = [...cues];
  for (const i of indexes) {
    out[i] = retimed(cues[i], toMs(cues[i].start) + offsetMs, toMs(cues[i].end) + offsetMs);
  }
  return { cues: out, changed: [...indexes] };
}

/** One sync point: a cue (its index) and the time its start should have, in ms. */
export interface SyncPoint {
  index: number;
  timeMs: number;
}

export type SyncRefusal =
  | { kind: "noCue"; point: 1 | 2 }
  | { kind: "sameStart" }
  | { kind: "reversed" }
  | { kind: "belowZero"; count: number };

/**
 * Every time mapped by the straight line through the two points (each
 * cue's old start to its right time): one offset and one rate fix both a
 * delay and a different frame rate. Refused when a point names no cue, both
 * cues start at the same time, the right times run the other way, or a cue
 * would start before 0.
 */
export function syncCues(
  cues: readonly SubtitleCue[],
  first: SyncPoint,
  second: SyncPoint,
): RetimedList | SyncRefusal {
  const a = cues[first.index];
  const b = cues[second.index];
  if (!Number.isInteger(first.index) || !a) return { kind: "noCue", point: 1 };
  if (!Number.isInteger(second.index) || !b) return { kind: "noCue", point: 2 };
  const fromA = toMs(a.start);
  const fromB = toMs(b.start);
  if (fromA === fromB) return { kind: "sameStart" };
  const rate = (second.timeMs - first.timeMs) / (fromB - fromA);
  if (!(rate > 0)) return { kind: "reversed" };
  const map = (ms: number) => Math.round(first.timeMs + (ms - fromA) * rate);
  let below = 0;
  const out = [...cues];
  const changed: number[] = [];
  cues.forEach((cue, i) => {
    const start = map(toMs(cue.start));
    if (start < 0) below += 1;
    // A rate above 0 keeps the end after the start; whole milliseconds keep it at least 1 ms after.
    const end = Math.max(start + 1, map(toMs(cue.end)));
    if (start !== toMs(cue.start) || end !== toMs(cue.end)) {
      out[i] = retimed(cue, start, end);
      changed.push(i);
    }
  });
  if (below > 0) return { kind: "belowZero", count: below };
  return { cues: out, changed };
}

export interface FixOptions {
  /** The shortest a cue may show, in ms. */
  minDurationMs: number;
  /** The least time between a cue's end and the next one's start, in ms. */
  minGapMs: number;
}

export const DEFAULT_FIX: FixOptions = { minDurationMs: 800, minGapMs: 100 };

/**
 * Short cues lengthened to the minimum duration, as far as the next cue
 * leaves room; cues that overlap the next one, or end closer to it than the
 * minimum gap, ended that gap before it. The next cue is the one after in
 * the list when it starts later; a cue whose next one starts with it, or
 * within the gap, keeps its end (only moving starts could part them). Ends
 * move, starts never do.
 */
export function fixTiming(cues: readonly SubtitleCue[], options: FixOptions): RetimedList {
  const { minDurationMs, minGapMs } = options;
  const out = [...cues];
  const changed: number[] = [];
  cues.forEach((cue, i) => {
    const start = toMs(cue.start);
    const end = toMs(cue.end);
    const next = cues[i + 1];
    const nextStart = next ? toMs(next.start) : null;
    // Where this cue must end by: the minimum gap before the next one.
    const limit = nextStart !== null && nextStart >= start ? nextStart - minGapMs : Infinity;
    let fixed = end;
    if (fixed - start < minDurationMs)
      fixed = Math.max(fixed, Math.min(start + minDurationMs, limit));
    if (fixed > limit && limit > start) fixed = limit;
    if (fixed !== end) {
      out[i] = retimed(cue, start, fixed);
      changed.push(i);
    }
  });
  return { cues: out, changed };
}

/** Marks after which a cue is best cut, strongest first: sentence ends, then pauses. */
const SENTENCE_MARK = /[。！？!?…]/u;
const PAUSE_MARK = /[，、；：,;:—–）)」』”"]/u;
const SPACE = /\s/u;
/** A character that joins its neighbours into a word: a Latin-script letter, a digit, an apostrophe. */
const WORD_CHAR = /[\p{Script=Latin}\p{Script=Cyrillic}\p{Script=Greek}\p{N}'’-]/u;

/**
 * The text of a cue as one line: its lines joined with a blank between
 * Latin-script words, and nothing between CJK characters.
 */
export function oneLine(text: string): string {
  const lines = text
    .split(/\r\n|\r|\n/u)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  let joined = "";
  for (const line of lines) {
    if (joined === "") joined = line;
    else
      joined += WORD_CHAR.test(joined.at(-1) ?? "") && WORD_CHAR.test(line[0]) ? ` ${line}` : line;
  }
  return joined;
}

/** How good a cut after code unit `at` of `text` is: 3 after a sentence end, 2 after a pause, 1 between words, 0 inside one. */
function cutStrength(text: string, at: number): number {
  const before = text[at - 1];
  const after = text[at];
  if (before === undefined || after === undefined) return 0;
  if (SENTENCE_MARK.test(before) && !SENTENCE_MARK.test(after)) return 3;
  if (PAUSE_MARK.test(before) && !PAUSE_MARK.test(after)) return 2;
  if (SPACE.test(before) || SPACE.test(after)) return 1;
  // Between two characters of which one is not part of a Latin word (CJK text has no blanks).
  if (!(WORD_CHAR.test(before) && WORD_CHAR.test(after))) return 1;
  return 0;
}

/**
 * The text cut into pieces of at most `maxLine` counted characters, at the
 * strongest cuts nearest an even share: a sentence end, else a pause mark,
 * else between words, and only inside a word when a word alone is too long.
 */
export function splitTextForLines(text: string, maxLine: number): string[] {
  const pieces: string[] = [];
  let rest = oneLine(text);
  while (letterCount(rest) > maxLine) {
    const total = letterCount(rest);
    const parts = Math.ceil(total / maxLine);
    const target = total / parts;
    // Candidate cuts: every place whose piece before it still fits a line.
    let best = -1;
    let bestScore = -Infinity;
    let count = 0;
    for (let at = 1; at < rest.length; at++) {
      if (/[\p{L}\p{N}]/u.test(rest[at - 1])) count += 1;
      if (count > maxLine) break;
      const strength = cutStrength(rest, at);
      if (strength === 0 || count === 0) continue;
      // The strongest cut wins; among equals, the one nearest the even share.
      const score = strength * 1000 - Math.abs(count - target);
      if (score > bestScore) {
        bestScore = score;
        best = at;
      }
    }
    if (best < 0) {
      // One word longer than a line: cut it where the line is full.
      let seen = 0;
      best = rest.length;
      for (let at = 0; at < rest.length; at++) {
        if (/[\p{L}\p{N}]/u.test(rest[at])) seen += 1;
        if (seen > maxLine) {
          best = at;
          break;
        }
      }
    }
    const piece = rest.slice(0, best).trim();
    if (piece !== "") pieces.push(piece);
    rest = rest.slice(best).trim();
  }
  if (rest !== "") pieces.push(rest);
  return pieces;
}

/** Whether any line of the text holds more counted characters than `maxLine`. */
export function lineTooLong(text: string, maxLine: number): boolean {
  return text.split(/\r\n|\r|\n/u).some((line) => letterCount(line) > maxLine);
}

/**
 * Every cue with a line longer than its language's limit, split into cues
 * whose text fits one line each, its time shared in proportion to the text.
 * Cues too short to split (under 0.4 s) stay as they are. Answers the new
 * list and, for each cue split, its index in the old list and how many cues
 * took its place.
 */
export function splitLongCues(
  cues: readonly SubtitleCue[],
  limits: CueLimits,
): { cues: SubtitleCue[]; splits: { index: number; parts: number }[] } {
  const out: SubtitleCue[] = [];
  const splits: { index: number; parts: number }[] = [];
  cues.forEach((cue, index) => {
    const { maxLine } = limitsFor(cue.text, limits);
    // Whole milliseconds, as a file holds them.
    const parts = lineTooLong(cue.text, maxLine)
      ? splitCueProportionally(cue, splitTextForLines(cue.text, maxLine))?.map((part) =>
          retimed(part, toMs(part.start), toMs(part.end)),
        )
      : null;
    if (parts) {
      out.push(...parts);
      splits.push({ index, parts: parts.length });
    } else {
      out.push(cue);
    }
  });
  return { cues: out, splits };
}
