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
import { useEffect, useLayoutEffect, useRef, useState } from "react";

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
  /** The step being rendered: how many runs it adds and when its render began. */
  const step = useRef<{ runs: number; renderStart: number | null } | null>(null);
  let count = state.count;
  if (state.generation !== generation) {
    count = 1;
    step.current = null;
    setState({ generation, count });
  }
  // The render of a step starts here, before the new runs render below.
  if (step.current && step.current.renderStart === null) {
    step.current.renderStart = performance.now();
  }
  useLayoutEffect(() => {
    const taken = step.current;
    if (!taken || taken.renderStart === null) return;
    step.current = null;
    const cost = (performance.now() - taken.renderStart) / taken.runs;
    // A running mean keeps one slow frame (a collection, another program) from halting the entry.
    perRun.current = perRun.current * 0.5 + cost * 0.5;
  }, [count]);
  useEffect(() => {
    if (count >= total) return;
    const frame = requestAnimationFrame(() => {
      const runs = Math.min(entryStep(perRun.current), total - count);
      step.current = { runs, renderStart: null };
      setState((s) => ({ ...s, count: s.count + runs }));
    });
    return () => cancelAnimationFrame(frame);
  }, [count, total]);
  return Math.min(count, total);
}
