/**
 * The peaks of the span the waveform strip shows, asked of the back end when
 * the view rests a moment and again every quarter second while the sound is
 * still being read. The last answer stays with the view it was asked for,
 * so the strip draws it in place while a newer one comes.
 */
import { useEffect, useRef, useState } from "react";

import { bridge, errorText } from "@/lib/bridge";
import type { AudioPeaks } from "@/lib/types";

/** How often the strip asks again while the sound is being read: sooner while its view shows nothing yet. */
export const PEAKS_POLL_MS = 250;
const FIRST_POLL_MS = 80;
/** A view that moves (a drag of the zoom, a wheel) is asked for once it rests this long. */
const VIEW_REST_MS = 60;

export interface PeaksView {
  from: number;
  span: number;
  columns: number;
}

export interface ShownPeaks extends PeaksView {
  answer: AudioPeaks;
}

export function usePeaks(path: string, view: PeaksView): ShownPeaks | null {
  const [shown, setShown] = useState<(ShownPeaks & { path: string }) | null>(null);
  const { from, span, columns } = view;
  /**
   * The file the strip has an answer for: until then its view is asked for
   * at once (the strip's width coming in is no move), after that a moved
   * view once it rests.
   */
  const answered = useRef<string | null>(null);
  useEffect(() => {
    // No columns before the strip has its width.
    if (columns < 1) return;
    const delay = answered.current === path ? VIEW_REST_MS : 0;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      let answer: AudioPeaks;
      try {
        answer = await bridge.audioPeaks(path, from, from + span, columns);
      } catch (failure) {
        answer = { state: "failed", duration: null, peaks: [], error: errorText(failure) };
      }
      if (!live) return;
      answered.current = path;
      setShown({ path, from, span, columns, answer });
      if (answer.state === "reading") {
        const nothingYet = answer.peaks.every((peak) => peak === null);
        timer = setTimeout(() => void ask(), nothingYet ? FIRST_POLL_MS : PEAKS_POLL_MS);
      }
    };
    // The first view of a file is asked for in this very effect: a timer
    // would wait behind whatever else the page does then (the player starting).
    if (delay === 0) void ask();
    else timer = setTimeout(() => void ask(), delay);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [path, from, span, columns]);
  return shown !== null && shown.path === path ? shown : null;
}
