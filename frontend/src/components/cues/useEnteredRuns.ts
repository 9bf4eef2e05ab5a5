/**
 * Which runs of a long list are in the page yet. A freshly loaded subtitle
 * (or a new search) shows its first run at once and the others follow over
 * the next frames, so the list is on screen at once and no frame waits for
 * thousands of rows to be created. Each frame adds as many runs as fit in a
 * small budget of rendering time, learnt from how long the runs added so far
 * took to render and commit, so a slow machine adds fewer per frame and a fast
 * one fills the list sooner. The runs the list shows come first: a jump into
 * a part still to come (the scroll bar dragged, a key, a search) enters the
 * runs it lands on at once instead of waiting for every run before them.
 * Once every run is in, they all stay until the next `generation`.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

/** Rendering time the entering runs may take in one frame. */
export const ENTRY_BUDGET_MS = 10;
/** What one run is thought to cost before the first step has been measured. */
const FIRST_GUESS_MS = 3;
const LARGEST_STEP = 64;

/** How many runs the next frame adds when one run costs `perRunMs` to render. */
export function entryStep(perRunMs: number, budgetMs = ENTRY_BUDGET_MS): number {
  if (!(perRunMs > 0)) return LARGEST_STEP;
  return Math.max(1, Math.min(LARGEST_STEP, Math.floor(budgetMs / perRunMs)));
}

/**
 * The runs the next step enters, at most `step`: those of `wanted` still
 * waiting first (the runs in view), then the first ones still waiting in list
 * order.
 */
export function nextRuns(
  entered: ArrayLike<number>,
  step: number,
  wanted: readonly number[] = [],
): number[] {
  const picked = new Set<number>();
  for (const run of wanted) {
    if (picked.size >= step) break;
    if (run >= 0 && run < entered.length && !entered[run]) picked.add(run);
  }
  for (let run = 0; run < entered.length && picked.size < step; run++) {
    if (!entered[run]) picked.add(run);
  }
  return [...picked];
}

interface Entered {
  generation: string;
  /** 1 for each run in the page. */
  runs: Uint8Array;
  count: number;
}

function firstRunOnly(generation: string, total: number): Entered {
  const runs = new Uint8Array(total);
  if (total > 0) runs[0] = 1;
  return { generation, runs, count: Math.min(total, 1) };
}

/** `state` grown or shrunk to `total` runs; new runs are in when every run was. */
function resized(state: Entered, total: number): Entered {
  const full = state.count >= state.runs.length;
  const runs = new Uint8Array(total);
  runs.set(state.runs.subarray(0, total));
  if (full) runs.fill(1, state.runs.length);
  return { ...state, runs, count: runs.reduce((n, r) => n + r, 0) };
}

function withRuns(state: Entered, add: readonly number[]): Entered {
  const fresh = add.filter((run) => run < state.runs.length && !state.runs[run]);
  if (fresh.length === 0) return state;
  const runs = state.runs.slice();
  for (const run of fresh) runs[run] = 1;
  return { ...state, runs, count: state.count + fresh.length };
}

export interface EnteredRuns {
  /** 1 for each run in the page, 0 for a run still to enter. */
  runs: Uint8Array;
  /** Every run is in the page. */
  all: boolean;
  /** How many runs are in: it changes whenever one enters. */
  count: number;
  /** Renders these runs into the page now, before the call returns. */
  enterNow(runs: readonly number[]): void;
}

/**
 * `total` runs entering the page over frames; `wanted` tells, when a step
 * starts, which runs the list shows (they enter first).
 */
export function useEnteredRuns(
  total: number,
  generation: string,
  wanted: () => readonly number[],
): EnteredRuns {
  const [stored, setStored] = useState(() => firstRunOnly(generation, total));
  /** The learnt cost of rendering one run, in ms. */
  const perRun = useRef(FIRST_GUESS_MS);
  let state = stored;
  if (state.generation !== generation) state = firstRunOnly(generation, total);
  else if (state.runs.length !== total) state = resized(state, total);
  if (state !== stored) setStored(state);
  const current = useRef(state);
  const wantedNow = useRef(wanted);
  useLayoutEffect(() => {
    current.current = state;
    wantedNow.current = wanted;
  });

  const enterNow = useCallback((runs: readonly number[]) => {
    const { generation: at, runs: entered } = current.current;
    if (!runs.some((run) => run < entered.length && !entered[run])) return;
    flushSync(() => setStored((s) => (s.generation === at ? withRuns(s, runs) : s)));
  }, []);

  const { count, runs } = state;
  useEffect(() => {
    if (count >= total) return;
    let frame = 0;
    const enter = () => {
      const picks = nextRuns(runs, entryStep(perRun.current), wantedNow.current());
      if (picks.length === 0) return;
      const started = performance.now();
      // Rendered here, inside the frame, so the time taken is this step's alone.
      flushSync(() => setStored((s) => (s.generation === generation ? withRuns(s, picks) : s)));
      const cost = (performance.now() - started) / picks.length;
      // A running mean keeps one slow step (a collection, another program) from halting the entry.
      perRun.current = perRun.current * 0.5 + cost * 0.5;
    };
    // The frame that shows the first run paints it alone; the others enter from the next frame on.
    frame = requestAnimationFrame(() => {
      if (count === 1) frame = requestAnimationFrame(enter);
      else enter();
    });
    return () => cancelAnimationFrame(frame);
  }, [count, total, runs, generation]);

  return { runs, all: count >= total, count, enterNow };
}
