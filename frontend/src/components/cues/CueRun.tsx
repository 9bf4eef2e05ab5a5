/**
 * Runs and sections of the cue list, and the boxes that keep the room of the
 * runs still to enter (the words are those of index.ts). A run out of view
 * keeps its last height for the scroll bar while layout and paint skip it, so
 * a list of thousands of rows costs the engine about as much as its runs in
 * view. Typing into a cue renders one run and, in it, one row.
 *
 * A row that grows or shrinks makes the engine lay out the boxes beside it up
 * to the list. Sections keep that to the runs of one section and the list's
 * sections: without them, a keystroke in a list of ten thousand cues would lay
 * out four hundred runs, several times over, each time the page measures it.
 */
import { memo } from "react";

import type { CueLimits } from "@/lib/readingSpeed";
import type { SubtitleCue } from "@/lib/types";

import { CueRow, type CueOperations } from "./CueRow";
import type { ListPiece } from "./cueRules";

/** About the height of a one-line row, for runs not laid out yet. */
export const ROW_ESTIMATE_PX = 70;

/** Skipped by layout and paint while out of view, `rows` tall until first laid out. */
function skippedOutOfView(rows: number) {
  return {
    className: "[content-visibility:auto]",
    style: { containIntrinsicSize: `auto ${rows * ROW_ESTIMATE_PX}px` },
  };
}

export interface CueRunProps {
  /** The run's place among the list's runs. */
  run: number;
  /** Indexes in the whole list of this run's rows. */
  indexes: readonly number[];
  cues: readonly SubtitleCue[];
  /** The highlighted cue when it is one of this run's, else −1. */
  activeIndex: number;
  disabled: boolean;
  /** The selected rows of the whole list. */
  selection: ReadonlySet<number>;
  limits: CueLimits;
  ops: CueOperations;
}

function sameRun(before: CueRunProps, after: CueRunProps): boolean {
  if (
    before.run !== after.run ||
    before.indexes !== after.indexes ||
    before.activeIndex !== after.activeIndex ||
    before.disabled !== after.disabled ||
    before.limits !== after.limits ||
    before.ops !== after.ops
  ) {
    return false;
  }
  const lastBefore = before.cues.length - 1;
  const lastAfter = after.cues.length - 1;
  return after.indexes.every(
    (i) =>
      before.cues[i] === after.cues[i] &&
      i < lastBefore === i < lastAfter &&
      before.selection.has(i) === after.selection.has(i),
  );
}

/** What the rows of the list draw: the cues, cut into runs, and what every row shares. */
export interface CueListDrawing {
  cues: readonly SubtitleCue[];
  runs: readonly (readonly number[])[];
  /** The highlighted cue, or −1. */
  activeIndex: number;
  disabled: boolean;
  selection: ReadonlySet<number>;
  limits: CueLimits;
  ops: CueOperations;
}

/** What run number `run` draws of `list`. */
export function runProps(list: CueListDrawing, run: number): CueRunProps {
  const indexes = list.runs[run];
  return {
    run,
    indexes,
    cues: list.cues,
    activeIndex: indexes.includes(list.activeIndex) ? list.activeIndex : -1,
    disabled: list.disabled,
    selection: list.selection,
    limits: list.limits,
    ops: list.ops,
  };
}

/** The runs of both lists that draw them differently (a run only one of them has is new or gone). */
export function changedRuns(drawn: CueListDrawing, now: CueListDrawing): number[] {
  const changed: number[] = [];
  const both = Math.min(drawn.runs.length, now.runs.length);
  for (let run = 0; run < both; run++) {
    if (!sameRun(runProps(drawn, run), runProps(now, run))) changed.push(run);
  }
  return changed;
}

/**
 * A row's identity: its cue's times, which a change of its text keeps and a
 * split or merge changes (a cue only moved in time keeps the key of the cue
 * it was moved from, `ops.rowKeyOf`). Rows whose cues did not change keep theirs when a
 * split, merge, delete or undo moves them up or down the list, so such a
 * change renders them again with their new numbers but creates no row anew.
 * Cues of the same times in one run are told apart by their order.
 */
function rowKey(
  cue: SubtitleCue,
  index: number,
  indexes: readonly number[],
  cues: readonly SubtitleCue[],
  keyOf: (cue: SubtitleCue) => string,
): string {
  const key = keyOf(cue);
  let same = 0;
  for (const other of indexes) {
    if (other >= index) break;
    if (keyOf(cues[other]) === key) same += 1;
  }
  return `${key}|${same}`;
}

export const CueRun = memo(function CueRun({
  run,
  indexes,
  cues,
  activeIndex,
  disabled,
  selection,
  limits,
  ops,
}: CueRunProps) {
  return (
    <div data-slot="cue-run" data-run={run} {...skippedOutOfView(indexes.length)}>
      {indexes.map((i) => {
        const cue = cues[i];
        return (
          <CueRow
            key={rowKey(cue, i, indexes, cues, ops.rowKeyOf)}
            index={i}
            cue={cue}
            active={i === activeIndex}
            disabled={disabled}
            hasNext={i < cues.length - 1}
            selected={selection.has(i)}
            limits={limits}
            ops={ops}
          />
        );
      })}
    </div>
  );
}, sameRun);

export interface CueSectionProps {
  /** Every run of the list as it is now. */
  runs: readonly (readonly number[])[];
  /** The section's runs in the page and the runs still to enter between them, in list order. */
  pieces: readonly ListPiece[];
  /** The list a run in the page draws: the current one, or an earlier one it still holds. */
  drawnList(run: number): CueListDrawing;
}

/**
 * Consecutive runs of the list in one box, each run skipped on its own while
 * out of view. Runs still to enter keep their room as one plain box, which
 * says which runs it stands for, so that the list can find the runs a jump
 * lands on.
 */
export function CueSection({ runs, pieces, drawnList }: CueSectionProps) {
  return (
    <div data-slot="cue-section">
      {pieces.map((piece) => {
        if (piece.kind === "waiting") {
          let rows = 0;
          for (let r = piece.first; r < piece.first + piece.count; r++) rows += runs[r].length;
          return (
            <div
              key={`waiting ${piece.first}`}
              aria-hidden="true"
              data-slot="cue-waiting"
              data-first-run={piece.first}
              data-runs={piece.count}
              style={{ height: rows * ROW_ESTIMATE_PX }}
            />
          );
        }
        return <CueRun key={piece.run} {...runProps(drawnList(piece.run), piece.run)} />;
      })}
    </div>
  );
}
