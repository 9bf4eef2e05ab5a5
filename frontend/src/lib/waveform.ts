/**
 * The rules of the waveform strip under the preview: how much it shows
 * (zoomed in steps from 5 s to 5 min), where its view stands as playback
 * moves, where a time lies on it, which cues show as bands, and what a drag
 * of a band's edge or middle makes of the cue's times.
 */
import type { SubtitleCue } from "./types";

/** The spans the strip can show, in seconds, from the closest to the widest. */
export const ZOOM_SPANS = [5, 10, 20, 30, 60, 120, 300] as const;
export const DEFAULT_SPAN = 30;
/** The shortest a cue can be dragged to, in ms. */
export const MIN_CUE_MS = 100;
/** A press that moves less than this many pixels is a click (it seeks). */
export const CLICK_SLOP_PX = 3;

/** The next span in the direction asked (−1 closer, +1 wider), kept within the steps. */
export function zoomedSpan(span: number, direction: -1 | 1): number {
  const at = ZOOM_SPANS.findIndex((s) => s >= span);
  const index = at < 0 ? ZOOM_SPANS.length - 1 : at;
  const next = Math.min(ZOOM_SPANS.length - 1, Math.max(0, index + direction));
  return ZOOM_SPANS[next];
}

/** "30 秒", "2 分钟". */
export function spanLabel(span: number): string {
  return span >= 60 ? `${span / 60} 分钟` : `${span} 秒`;
}

/**
 * Where the view starts so that it shows the play position: unchanged while
 * the position lies in its first nine tenths, else a page on with the
 * position a tenth in; never before 0, nor past the end of a known duration.
 */
export function followView(
  viewStart: number,
  span: number,
  playhead: number,
  duration: number | null,
): number {
  if (playhead >= viewStart && playhead < viewStart + span * 0.9) return viewStart;
  return clampView(playhead - span * 0.1, span, duration);
}

/** A view start kept within the sound: from 0 to where the view ends at its end. */
export function clampView(viewStart: number, span: number, duration: number | null): number {
  const last = duration !== null && duration > span ? duration - span : 0;
  const highest = duration === null ? Infinity : last;
  return Math.max(0, Math.min(viewStart, highest));
}

/** The time at `x` px of a strip `width` px wide that shows [viewStart, viewStart + span). */
export function timeAt(x: number, width: number, viewStart: number, span: number): number {
  return width > 0 ? viewStart + (x / width) * span : viewStart;
}

export function xOf(time: number, width: number, viewStart: number, span: number): number {
  return span > 0 ? ((time - viewStart) / span) * width : 0;
}

/** The indexes of the cues that show in the view, in list order. */
export function cuesInView(
  cues: readonly Pick<SubtitleCue, "start" | "end">[],
  viewStart: number,
  span: number,
): number[] {
  const end = viewStart + span;
  const shown: number[] = [];
  for (let i = 0; i < cues.length; i++) {
    if (cues[i].end > viewStart && cues[i].start < end) shown.push(i);
  }
  return shown;
}

/** What a press on a band takes hold of: its start edge, its end edge, or the whole cue. */
export type BandHold = "start" | "end" | "move";

/**
 * A cue's times after its band was dragged by `deltaMs`: an edge moves
 * alone and stays at least MIN_CUE_MS from the other, a whole cue keeps its
 * length; nothing goes before 0.
 */
export function draggedTimes(
  hold: BandHold,
  startMs: number,
  endMs: number,
  deltaMs: number,
): { startMs: number; endMs: number } {
  const delta = Math.round(deltaMs);
  if (hold === "start") {
    return { startMs: Math.max(0, Math.min(startMs + delta, endMs - MIN_CUE_MS)), endMs };
  }
  if (hold === "end") return { startMs, endMs: Math.max(endMs + delta, startMs + MIN_CUE_MS) };
  const moved = Math.max(delta, -startMs);
  return { startMs: startMs + moved, endMs: endMs + moved };
}

/** How many columns of peaks a strip of `width` px asks for: one a pixel, within reason; none before it has a width. */
export function peakColumns(width: number): number {
  return width <= 0 ? 0 : Math.max(1, Math.min(4000, Math.round(width)));
}

/**
 * Whether a band `width` px wide has room for its cue's number (digits of
 * 10 px type, about 6 px each, 6 px from its left edge): where cues lie
 * close, numbers that do not fit would run into each other.
 */
export function bandNumberFits(width: number, number: number): boolean {
  return width >= 8 + 6 * String(number).length;
}
