/**
 * How many runs of a long list are in the page yet. A freshly loaded subtitle
 * (or a new search) shows its first run at once and the others follow a few
 * per frame, so the list is on screen at once and no frame waits for thousands
 * of rows to be created: the step doubles while frames stay short and halves
 * when one runs long. Once every run is in, they all stay until the next
 * `generation`.
 */
import { useEffect, useRef, useState } from "react";

/** Frames shorter than this let the step grow; longer than the limit halve it. */
const SHORT_FRAME_MS = 24;
const LONG_FRAME_MS = 40;
const LARGEST_STEP = 16;

export function useRevealedCount(total: number, generation: string): number {
  const [state, setState] = useState({ generation, count: 1 });
  const step = useRef(1);
  /** When the last step was taken: the next frame tells how long it took. */
  const steppedAt = useRef<number | null>(null);
  let count = state.count;
  if (state.generation !== generation) {
    count = 1;
    setState({ generation, count });
  }
  useEffect(() => {
    if (count >= total) {
      steppedAt.current = null;
      return;
    }
    const frame = requestAnimationFrame((now) => {
      if (steppedAt.current !== null) {
        const took = now - steppedAt.current;
        if (took > LONG_FRAME_MS) step.current = Math.max(1, Math.floor(step.current / 2));
        else if (took < SHORT_FRAME_MS) step.current = Math.min(LARGEST_STEP, step.current * 2);
      }
      steppedAt.current = now;
      setState((s) => ({ ...s, count: s.count + step.current }));
    });
    return () => cancelAnimationFrame(frame);
  }, [count, total]);
  return Math.min(count, total);
}
