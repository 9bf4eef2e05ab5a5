/**
 * The player of a newly opened video waits for the waveform strip's first
 * screen: starting a player holds the page's thread for a quarter to half a
 * second (the media framework sets itself up), and the strip's peaks,
 * arriving meanwhile, would wait behind it. The strip's first answer comes
 * within a fraction of a second (the back end waits for that span while it is
 * read), so the player starts at most a frame later; should the answer not
 * come, it starts after PLAYER_HOLD_MS all the same.
 */
import { useEffect, useState } from "react";

export const PLAYER_HOLD_MS = 800;

export interface PlayerHold {
  /** Whether the player of the current video is still to wait. */
  held: boolean;
  /** The strip of `path` has its first screen on screen. */
  release: (path: string) => void;
}

export function usePlayerHold(path: string | null): PlayerHold {
  const [released, setReleased] = useState<string | null>(null);
  useEffect(() => {
    if (path === null) return;
    const timer = setTimeout(() => setReleased(path), PLAYER_HOLD_MS);
    return () => clearTimeout(timer);
  }, [path]);
  return { held: path !== null && released !== path, release: setReleased };
}
