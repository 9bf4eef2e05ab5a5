/**
 * Reading speed and line length: how many characters a cue asks the viewer
 * to read each second, and how long its lines are, against the limits of
 * the settings (by default those of the best-known broadcaster's published
 * style guides: Chinese 9 per second and 16 per line, other languages 20 per
 * second and 42 per line).
 *
 * Letters and digits are counted, each one: a Han character, a kana, a
 * Latin letter and a digit count alike; blanks and punctuation do not.
 */
import type { SubtitleCue } from "./types";

/** The limits the user keeps in 设置 → 通用 → 字幕. */
export interface CueLimits {
  /** Characters per second and per line of a Chinese cue. */
  zhSpeed: number;
  zhLine: number;
  /** The same for every other language. */
  otherSpeed: number;
  otherLine: number;
}

export const DEFAULT_LIMITS: CueLimits = { zhSpeed: 9, zhLine: 16, otherSpeed: 20, otherLine: 42 };

/** What the settings keep each limit within. */
export const LIMIT_RANGES = {
  speed: [1, 60],
  line: [4, 200],
} as const;

const COUNTED = /[\p{L}\p{N}]/gu;
const LETTER = /\p{L}/gu;
const HAN = /\p{Script=Han}/gu;

/** The letters and digits of a text, each counted once (a Han character, a Latin letter, a digit). */
export function letterCount(text: string): number {
  return text.match(COUNTED)?.length ?? 0;
}

/** A text counts as Chinese when most of its letters are Han characters. */
export function isChineseText(text: string): boolean {
  const letters = text.match(LETTER)?.length ?? 0;
  const han = text.match(HAN)?.length ?? 0;
  return letters > 0 && han * 2 > letters;
}

/** The limits that hold for a cue's text: the Chinese ones or the others. */
export function limitsFor(text: string, limits: CueLimits): { maxSpeed: number; maxLine: number } {
  return isChineseText(text)
    ? { maxSpeed: limits.zhSpeed, maxLine: limits.zhLine }
    : { maxSpeed: limits.otherSpeed, maxLine: limits.otherLine };
}

/** What the row of a cue shows of its reading: its speed, and whether it is too fast or too long. */
export interface CueReading {
  /** Counted characters per second. */
  speed: number;
  tooFast: boolean;
  tooLong: boolean;
}

export function cueReading(
  cue: Pick<SubtitleCue, "text" | "start" | "end">,
  limits: CueLimits,
): CueReading {
  const { maxSpeed, maxLine } = limitsFor(cue.text, limits);
  const count = letterCount(cue.text);
  const seconds = (Math.round(cue.end * 1000) - Math.round(cue.start * 1000)) / 1000;
  const speed = count === 0 ? 0 : seconds > 0 ? count / seconds : Infinity;
  const tooLong = cue.text.split(/\r\n|\r|\n/u).some((line) => letterCount(line) > maxLine);
  // Judged as shown, to one decimal: a row reading "9.0 字/秒" is not too fast for 9.
  return { speed, tooFast: Math.round(speed * 10) / 10 > maxSpeed, tooLong };
}

/** "7.5 字/秒": one decimal; "—" for a cue without time to read it in. */
export function formatSpeed(speed: number): string {
  return Number.isFinite(speed) ? `${speed.toFixed(1)} 字/秒` : "— 字/秒";
}
