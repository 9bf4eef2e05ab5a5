/**
 * How many runs of a long list are in the page yet. A freshly loaded subtitle
 * (or a new search) shows its first run at once and the others follow over the
 * next frames, so the list is on screen at once and no frame waits for
 * thousands of rows to be created. Each frame adds as many runs as fit in a
 * small budget of rendering time, learnt from how long the runs added so far
 * took to render and commit, so a slow machine adds fewer per frame and a fast
 * one fills the list sooner. Once every run is in, they all stay until the next
 * `generation`.
 */
import { useEffect, useRef, useState } from "react";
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

export function useRevealedCount(total: number, generation: string): number {
  const [state, setState] = useState({ generation, count: 1 });
  /** The learnt cost of rendering one run, in ms. */
  const perRun = useRef(FIRST_GUESS_MS);
  let count = state.count;
  if (state.generation !== generation) {
    count = 1;
    setState({ generation, count });
  }
  useEffect(() => {
    if (count >= total) return;
    let frame = 0;
    const enter = () => {
      const runs = Math.min(entryStep(perRun.current), total - count);
      const started = performance.now();
      // Rendered here, inside the frame, so the time taken is this step's alone.
      flushSync(() => setState((s) => ({ ...s, count: s.count + runs })));
      const cost = (performance.now() - started) / runs;
      // A running mean keeps one slow step (a collection, another program) from halting the entry.
      perRun.current = perRun.current * 0.5 + cost * 0.5;
    };
    // The frame that shows the first run paints it alone; the others enter from the next frame on.
    frame = requestAnimationFrame(() => {
      if (count === 1) frame = requestAnimationFrame(enter);
      else enter();
    });
    return () => cancelAnimationFrame(frame);
  }, [count, total]);
  return Math.min(count, total);
}
