/**
 * Which runs of the list are entered, and which of them are held (the words
 * are those of index.ts). Entering over frames keeps the list on screen at
 * once: no frame waits for thousands of rows to be created. Each frame enters
 * as many runs as fit in a small budget of rendering time, learnt from how
 * long the runs entered so far took to render and commit, so a slow machine
 * enters fewer per frame and a fast one fills the list sooner. The shown runs
 * come first, so a jump into a part still to come (the scroll bar dragged, a
 * key, a search) does not wait for every run before it. Once every run is in,
 * they all stay until the next `generation`.
 *
 * Holding is what lets a change that renumbers many rows show in the frame of
 * the change: only the kept and shown runs draw it then, and the held ones
 * catch up in the frames after, in the same budget, the runs in view first.
 * Neither goes on while a button is held, nor for a moment after: a band
 * dragged on the sound's strip keeps its frames (after a shift of ten
 * thousand cues, the catching up takes hundreds of frames).
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

/** Rendering time the entering runs may take in one frame. */
export const ENTRY_BUDGET_MS = 10;
/**
 * How long the runs wait after a button is let go: the frames right after a
 * drag show where it left things (and the change it made), not runs out of
 * view catching up.
 */
export const AFTER_PRESS_MS = 400;
/** What one run is thought to cost before the first step has been measured. */
const FIRST_GUESS_MS = 3;
const LARGEST_STEP = 64;
/**
 * A change that alters at most this many runs renders them all at once:
 * typing changes one run, a move of the play position two.
 */
export const AT_ONCE_RUNS = 4;

/** How many runs the next frame adds when one run costs `perRunMs` to render. */
export function entryStep(perRunMs: number, budgetMs = ENTRY_BUDGET_MS): number {
  if (!(perRunMs > 0)) return LARGEST_STEP;
  return Math.max(1, Math.min(LARGEST_STEP, Math.floor(budgetMs / perRunMs)));
}

/**
 * The runs the next step brings in, at most `step`: those of `wanted` still
 * to come first (the runs in view), then the first ones still to come in list
 * order. `ready[run]` is set for a run that needs nothing.
 */
export function nextRuns(
  ready: ArrayLike<number>,
  step: number,
  wanted: readonly number[] = [],
): number[] {
  const picked = new Set<number>();
  for (const run of wanted) {
    if (picked.size >= step) break;
    if (run >= 0 && run < ready.length && !ready[run]) picked.add(run);
  }
  for (let run = 0; run < ready.length && picked.size < step; run++) {
    if (!ready[run]) picked.add(run);
  }
  return [...picked];
}

/** The runs in the page, and the list each of them draws. */
export interface RunsState<L> {
  generation: string;
  /** 1 for each run in the page. */
  runs: Uint8Array;
  count: number;
  /** The list every run in the page draws unless it is held. */
  list: L;
  /** Runs in the page still drawing an earlier list, with that list. */
  held: ReadonlyMap<number, L>;
}

function firstRunOnly<L>(generation: string, total: number, list: L): RunsState<L> {
  const runs = new Uint8Array(total);
  if (total > 0) runs[0] = 1;
  return { generation, runs, count: Math.min(total, 1), list, held: new Map() };
}

/** `state` grown or shrunk to `total` runs; new runs are in when every run was. */
function resized<L>(state: RunsState<L>, total: number): RunsState<L> {
  const full = state.count >= state.runs.length;
  const runs = new Uint8Array(total);
  runs.set(state.runs.subarray(0, total));
  if (full) runs.fill(1, state.runs.length);
  let held = state.held;
  if ([...held.keys()].some((run) => run >= total)) {
    held = new Map([...held].filter(([run]) => run < total));
  }
  return { ...state, runs, count: runs.reduce((n, r) => n + r, 0), held };
}

/** `state` with these runs in the page and drawing its current list. */
export function withRuns<L>(state: RunsState<L>, add: readonly number[]): RunsState<L> {
  const enter = add.filter((run) => run < state.runs.length && !state.runs[run]);
  const release = add.filter((run) => state.held.has(run));
  if (enter.length === 0 && release.length === 0) return state;
  let { runs, count, held } = state;
  if (enter.length > 0) {
    runs = runs.slice();
    for (const run of enter) {
      if (runs[run]) continue;
      runs[run] = 1;
      count += 1;
    }
  }
  if (release.length > 0) {
    const still = new Map(held);
    for (const run of release) still.delete(run);
    held = still;
  }
  return { ...state, runs, count, held };
}

/**
 * What the runs draw once `list` replaces the list they drew: when more than
 * `AT_ONCE_RUNS` runs in the page draw differently (`changedRuns`), those not
 * in `keep` are held at the list they drew; `keep` is in the page and drawing
 * `list` either way.
 */
export function afterChange<L>(
  state: RunsState<L>,
  list: L,
  changedRuns: (drawn: L, now: L) => readonly number[],
  keep: readonly number[],
): RunsState<L> {
  let next = state;
  if (state.list !== list) {
    const changed = changedRuns(state.list, list).filter(
      (run) => state.runs[run] && !state.held.has(run) && !keep.includes(run),
    );
    let held = state.held;
    if (changed.length > AT_ONCE_RUNS) {
      const more = new Map(held);
      for (const run of changed) more.set(run, state.list);
      held = more;
    }
    next = { ...state, list, held };
  }
  return withRuns(next, keep);
}

export interface EnteredRuns<L> {
  /** 1 for each run in the page, 0 for a run still to enter. */
  runs: Uint8Array;
  /** Every run is in the page and draws the current list. */
  all: boolean;
  /** How many runs are in: it changes whenever one enters. */
  count: number;
  /** The list a run in the page draws: the current one unless it is still held. */
  drawnList(run: number): L;
  /** Renders these runs into the page, drawing the current list, before the call returns. */
  enterNow(runs: readonly number[]): void;
}

/**
 * `total` runs of `list` entering the page over frames and catching up with
 * its changes. `changedRuns` tells which runs draw two lists differently;
 * `keep`, the runs that draw the current list in this very render; `wanted`,
 * read from the page when a step starts and after a change is committed, the
 * runs the list shows (they come first, and a change draws them at once).
 */
export function useEnteredRuns<L>(
  total: number,
  generation: string,
  list: L,
  changedRuns: (drawn: L, now: L) => readonly number[],
  keep: readonly number[],
  wanted: () => readonly number[],
): EnteredRuns<L> {
  const [stored, setStored] = useState(() => firstRunOnly(generation, total, list));
  /** The learnt cost of rendering one run, in ms. */
  const perRun = useRef(FIRST_GUESS_MS);
  let state = stored;
  if (state.generation !== generation) state = firstRunOnly(generation, total, list);
  else if (state.runs.length !== total) state = resized(state, total);
  state = afterChange(state, list, changedRuns, keep);
  if (state !== stored) setStored(state);
  const current = useRef(state);
  const wantedNow = useRef(wanted);
  useLayoutEffect(() => {
    current.current = state;
    wantedNow.current = wanted;
  });

  const bring = useCallback((add: readonly number[]) => {
    const at = current.current.generation;
    setStored((s) => (s.generation === at ? withRuns(s, add) : s));
  }, []);

  const enterNow = useCallback(
    (add: readonly number[]) => {
      const { runs: entered, held } = current.current;
      if (!add.some((run) => run < entered.length && (!entered[run] || held.has(run)))) return;
      flushSync(() => bring(add));
    },
    [bring],
  );

  // The runs the list shows, and the focused one, draw a change that held
  // runs before its frame: an update made here renders before the page is
  // painted. Only then: the steps that catch up take the runs shown first.
  const { count, runs, held } = state;
  /** A change held runs that no frame has drawn yet. */
  const changeUnpainted = useRef(false);
  const heldBefore = useRef(held);
  useLayoutEffect(() => {
    const grew = held.size > heldBefore.current.size;
    heldBefore.current = held;
    if (!grew) return;
    changeUnpainted.current = true;
    const shown = wantedNow.current().filter((run) => held.has(run));
    if (shown.length > 0) bring(shown);
  }, [held, bring]);

  // While a button is held (a band dragged on the sound's strip, a slider,
  // a selection being drawn) the frames belong to what it moves: the runs
  // still to enter or to catch up wait until a moment after its release.
  const pointer = useRef({ down: false, upAt: -Infinity });
  useEffect(() => {
    const doc = document;
    const press = () => (pointer.current = { down: true, upAt: -Infinity });
    const release = () => {
      if (pointer.current.down) pointer.current = { down: false, upAt: performance.now() };
    };
    // A release outside the window is never heard: a move without a button tells it.
    const move = (event: PointerEvent) => {
      if (event.buttons === 0) release();
    };
    doc.addEventListener("pointerdown", press, true);
    doc.addEventListener("pointerup", release, true);
    doc.addEventListener("pointercancel", release, true);
    doc.addEventListener("pointermove", move, true);
    window.addEventListener("blur", release);
    return () => {
      doc.removeEventListener("pointerdown", press, true);
      doc.removeEventListener("pointerup", release, true);
      doc.removeEventListener("pointercancel", release, true);
      doc.removeEventListener("pointermove", move, true);
      window.removeEventListener("blur", release);
    };
  }, []);

  useEffect(() => {
    if (count >= total && held.size === 0) return;
    let frame = 0;
    const enter = () => {
      const { down, upAt } = pointer.current;
      if (down || performance.now() - upAt < AFTER_PRESS_MS) {
        frame = requestAnimationFrame(enter);
        return;
      }
      const ready = runs.slice();
      for (const run of held.keys()) ready[run] = 0;
      const picks = nextRuns(ready, entryStep(perRun.current), wantedNow.current());
      if (picks.length === 0) return;
      const started = performance.now();
      // Rendered here, inside the frame, so the time taken is this step's alone.
      flushSync(() => setStored((s) => (s.generation === generation ? withRuns(s, picks) : s)));
      const cost = (performance.now() - started) / picks.length;
      // A running mean keeps one slow step (a collection, another program) from halting the entry.
      perRun.current = perRun.current * 0.5 + cost * 0.5;
    };
    // The frame that shows the first run, or a change, paints it alone; the
    // others come from the next frame on.
    frame = requestAnimationFrame(() => {
      const fresh = count === 1 && held.size === 0;
      if (fresh || changeUnpainted.current) frame = requestAnimationFrame(enter);
      else enter();
      changeUnpainted.current = false;
    });
    return () => cancelAnimationFrame(frame);
  }, [count, total, runs, held, generation]);

  const drawnList = useCallback((run: number) => held.get(run) ?? list, [held, list]);
  return { runs, all: count >= total && held.size === 0, count, drawnList, enterNow };
}
