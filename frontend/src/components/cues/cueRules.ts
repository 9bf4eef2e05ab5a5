/** The cue list's rules: the cue being spoken, search, where a click seeks, long cues and the texts shown. */
import { splitAtSentenceEnds } from "@/lib/cues";
import { cueReading, formatSpeed, type CueLimits } from "@/lib/readingSpeed";
import type { SubtitleCue } from "@/lib/types";

/** A cue longer than this many visible characters offers to be split. */
export const LONG_CUE_CHARS = 30;
/** A click seeks this far into a cue, so that the picture shows it rather than the one before. */
const SEEK_INTO_CUE_S = 0.04;

/** The first cue with start ≤ time < end; −1 when the time lies in no cue. */
export function activeCueIndex(
  cues: readonly SubtitleCue[] | null | undefined,
  time: number,
): number {
  if (!cues) return -1;
  for (let i = 0; i < cues.length; i++) {
    if (cues[i].start <= time && time < cues[i].end) return i;
  }
  return -1;
}

/** The query as it is compared: trimmed and lower-cased. */
export function normalizeQuery(query: string): string {
  return query.trim().toLowerCase();
}

/** Whether cue number i + 1 matches: its number, a line feed and its text, lower-cased, contain the query. */
export function cueMatches(index: number, text: string, normalizedQuery: string): boolean {
  if (normalizedQuery === "") return true;
  return `${index + 1}\n${text}`.toLowerCase().includes(normalizedQuery);
}

/** Indexes of the cues that match the query, in list order. */
export function matchingCueIndexes(cues: readonly SubtitleCue[], query: string): number[] {
  const q = normalizeQuery(query);
  const out: number[] = [];
  for (let i = 0; i < cues.length; i++) {
    if (cueMatches(i, cues[i].text, q)) out.push(i);
  }
  return out;
}

/** Where a click on a cue seeks: just inside its start, or its middle when it is very short. */
export function cueSeekTarget(cue: Pick<SubtitleCue, "start" | "end">): number {
  return cue.end - cue.start > 2 * SEEK_INTO_CUE_S
    ? cue.start + SEEK_INTO_CUE_S
    : (cue.start + cue.end) / 2;
}

/** Characters that are not white space, in UTF-16 code units. */
function nonBlankLength(text: string): number {
  return text.replace(/\s/gu, "").length;
}

export function isLongCue(text: string): boolean {
  return nonBlankLength(text) > LONG_CUE_CHARS;
}

/** Whether "按句拆开" is offered: a long cue of at least two sentences. */
export function canSplitSentences(text: string): boolean {
  return isLongCue(text) && splitAtSentenceEnds(text).length >= 2;
}

/** What a row shows of its cue's reading: the speed as text, and whether it is too fast or too long. */
export function rowReading(
  cue: Pick<SubtitleCue, "text" | "start" | "end">,
  limits: CueLimits,
): { speed: string; tooFast: boolean; tooLong: boolean } {
  const reading = cueReading(cue, limits);
  return { speed: formatSpeed(reading.speed), tooFast: reading.tooFast, tooLong: reading.tooLong };
}

/** The header's count: "12 / 240" while searching, else "240 条". */
export function cueCountText(matches: number, total: number, query: string): string {
  return normalizeQuery(query) !== "" ? `${matches} / ${total}` : `${total} 条`;
}

/**
 * The scroll position that brings a row wholly into view with the least
 * movement, or null when it already is (positions relative to the list's
 * content; a row taller than the view is aligned at its top).
 */
export function scrollToShow(
  rowTop: number,
  rowHeight: number,
  viewTop: number,
  viewHeight: number,
): number | null {
  const rowBottom = rowTop + rowHeight;
  const viewBottom = viewTop + viewHeight;
  if (rowTop >= viewTop && rowBottom <= viewBottom) return null;
  if (rowTop < viewTop || rowHeight > viewHeight) return rowTop;
  return rowBottom - viewHeight;
}

/** A row's place in the list's content: its top edge and its height, in px. */
export interface RowSpan {
  top: number;
  height: number;
}

/** How many px of `row` show in a view of `viewHeight` px scrolled to `viewTop`. */
function shownPx(row: RowSpan, viewTop: number, viewHeight: number): number {
  const bottom = Math.min(row.top + row.height, viewTop + viewHeight);
  return Math.max(0, bottom - Math.max(row.top, viewTop));
}

/**
 * Where following the play position scrolls the list to show `row`: as
 * `scrollToShow`, but never away from the row whose text is being edited
 * (`edited`), since the keys go there. A move that would hide any part of it
 * that shows now is not made (null); one the user has already scrolled out
 * of view holds nothing back.
 */
export function followScroll(
  row: RowSpan,
  edited: RowSpan | null,
  viewTop: number,
  viewHeight: number,
): number | null {
  const top = scrollToShow(row.top, row.height, viewTop, viewHeight);
  if (top === null || !edited) return top;
  return shownPx(edited, top, viewHeight) < shownPx(edited, viewTop, viewHeight) ? null : top;
}

/** Rows per run of the list. */
export const RUN_ROWS = 25;

/** Runs per section. */
export const SECTION_RUNS = 20;

/**
 * The indexes cut into runs of `size`. A run equal to the run at the same
 * place of `previous` is that same array, so a run whose rows did not change
 * is seen as unchanged.
 */
export function runsOf(
  indexes: readonly number[],
  previous: readonly (readonly number[])[] = [],
  size = RUN_ROWS,
): (readonly number[])[] {
  const runs: (readonly number[])[] = [];
  for (let at = 0; at < indexes.length; at += size) {
    const run = indexes.slice(at, at + size);
    const before = previous[runs.length];
    const same = before?.length === run.length && run.every((i, k) => before[k] === i);
    runs.push(same ? before : run);
  }
  return runs;
}

/** A stretch of the list's layout: one run in the page, or consecutive runs still to enter. */
export type ListPiece =
  { kind: "run"; run: number } | { kind: "waiting"; first: number; count: number };

/**
 * The list's runs in sections of `sectionRuns`, each section as its pieces in
 * list order: a run in the page (`entered[run]` set) stands alone, and the
 * runs still to enter between them stand as one piece that only keeps their
 * room.
 */
export function listSections(
  entered: ArrayLike<number>,
  sectionRuns = SECTION_RUNS,
): { first: number; pieces: ListPiece[] }[] {
  const sections: { first: number; pieces: ListPiece[] }[] = [];
  for (let first = 0; first < entered.length; first += sectionRuns) {
    const pieces: ListPiece[] = [];
    const end = Math.min(first + sectionRuns, entered.length);
    for (let run = first; run < end; run++) {
      const last = pieces[pieces.length - 1];
      if (entered[run]) pieces.push({ kind: "run", run });
      else if (last?.kind === "waiting") last.count += 1;
      else pieces.push({ kind: "waiting", first: run, count: 1 });
    }
    sections.push({ first, pieces });
  }
  return sections;
}

/**
 * Which of the runs a waiting piece holds lie between `viewTop` and
 * `viewBottom` (positions in the list's content), as [first, last], or null
 * when none does. The piece stands at `top` and holds `count` runs from run
 * `first`, each `runPx` tall.
 */
export function waitingRunsInView(
  top: number,
  first: number,
  count: number,
  runPx: number,
  viewTop: number,
  viewBottom: number,
): [number, number] | null {
  if (count < 1 || !(runPx > 0) || viewBottom <= top || viewTop >= top + count * runPx) return null;
  const at = (y: number) => first + Math.min(count - 1, Math.max(0, Math.floor((y - top) / runPx)));
  return [at(viewTop), at(viewBottom)];
}
