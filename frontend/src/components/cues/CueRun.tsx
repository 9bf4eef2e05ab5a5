/**
 * A run of consecutive rows of the list. The list is laid out in runs: a run
 * out of view is skipped whole by layout and paint (it keeps its last height
 * for the scroll bar), so a list of thousands of rows costs the engine about
 * as much as its runs in view. A run renders again only when one of its own
 * cues, the highlight within it or the inputs all rows share change: typing
 * into a cue renders one run and, in it, one row.
 */
import { memo } from "react";

import type { SubtitleCue } from "@/lib/types";

import { CueRow, type CueOperations } from "./CueRow";

/** About the height of a one-line row, for runs not laid out yet. */
export const ROW_ESTIMATE_PX = 70;

export interface CueRunProps {
  /** Indexes in the whole list of this run's rows. */
  indexes: readonly number[];
  cues: readonly SubtitleCue[];
  /** The highlighted cue when it is one of this run's, else −1. */
  activeIndex: number;
  disabled: boolean;
  ops: CueOperations;
}

function sameRun(before: CueRunProps, after: CueRunProps): boolean {
  if (
    before.indexes !== after.indexes ||
    before.activeIndex !== after.activeIndex ||
    before.disabled !== after.disabled ||
    before.ops !== after.ops ||
    before.cues.length !== after.cues.length
  ) {
    return false;
  }
  return after.indexes.every((i) => before.cues[i] === after.cues[i]);
}

export const CueRun = memo(function CueRun({
  indexes,
  cues,
  activeIndex,
  disabled,
  ops,
}: CueRunProps) {
  return (
    <div
      data-slot="cue-run"
      className="[content-visibility:auto]"
      style={{ containIntrinsicSize: `auto ${indexes.length * ROW_ESTIMATE_PX}px` }}
    >
      {indexes.map((i) => {
        const cue = cues[i];
        return (
          <CueRow
            key={`${cue.start}|${cue.end}|${i}`}
            index={i}
            cue={cue}
            active={i === activeIndex}
            disabled={disabled}
            hasNext={i < cues.length - 1}
            ops={ops}
          />
        );
      })}
    </div>
  );
}, sameRun);
