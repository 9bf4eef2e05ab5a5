/**
 * The play position of the video preview, shared with the cue list: the
 * preview reports where it is, the list asks it to go somewhere else.
 *
 * One store for the whole window. `usePlayback` hands out the whole value, as
 * a reader of every position; the cue list reads it through a selector, so a
 * move that does not change what it selected (the active cue) renders nothing.
 */
import { createContext, useCallback, useContext, useState, type ReactNode } from "react";

import { createStore, useStoreSelector, type Store } from "./store";

/** Moves smaller than this are not reported: readers would redraw on every media frame. */
export const POSITION_HYSTERESIS_S = 0.05;

export interface SeekRequest {
  /** Grows by one per request, so asking twice for the same time seeks twice. */
  id: number;
  time: number;
}

export interface PlaybackState {
  /** Seconds. */
  time: number;
  seekRequest: SeekRequest | null;
}

export interface PlaybackActions {
  /** The preview's position; ignored unless finite and not negative, or when it moved less than 0.05 s. */
  setTime(time: number): void;
  /** Asks the preview to go to a time (at least 0); ignored unless finite. */
  requestSeek(time: number): void;
}

export interface Playback extends PlaybackState, PlaybackActions {}

export interface PlaybackStore extends PlaybackActions {
  readonly store: Store<PlaybackState>;
}

export function createPlayback(): PlaybackStore {
  const store = createStore<PlaybackState>({ time: 0, seekRequest: null });
  let counter = 0;
  return {
    store,
    setTime(time) {
      if (!Number.isFinite(time) || time < 0) return;
      if (Math.abs(time - store.get().time) < POSITION_HYSTERESIS_S) return;
      store.set({ time });
    },
    requestSeek(time) {
      if (!Number.isFinite(time)) return;
      const target = Math.max(0, time);
      counter += 1;
      store.set({ time: target, seekRequest: { id: counter, time: target } });
    },
  };
}

const PlaybackContext = createContext<PlaybackStore | null>(null);

export function PlaybackProvider({ children }: { children?: ReactNode }) {
  const [playback] = useState(createPlayback);
  return <PlaybackContext.Provider value={playback}>{children}</PlaybackContext.Provider>;
}

function usePlaybackStore(): PlaybackStore {
  const playback = useContext(PlaybackContext);
  if (!playback) throw new Error("usePlayback 必须在 PlaybackProvider 内使用");
  return playback;
}

const whole = (state: PlaybackState) => state;

/** The position, the last seek request and the two operations; renders again on every reported move. */
export function usePlayback(): Playback {
  const playback = usePlaybackStore();
  const state = useStoreSelector(playback.store, whole);
  return { ...state, setTime: playback.setTime, requestSeek: playback.requestSeek };
}

/** One value derived from the position; renders again only when that value changes. */
export function usePlaybackSelector<S>(
  selector: (state: PlaybackState) => S,
  isEqual?: (a: S, b: S) => boolean,
): S {
  return useStoreSelector(usePlaybackStore().store, selector, isEqual);
}

/** The two operations alone (their identity never changes); renders nothing when the position moves. */
export function usePlaybackActions(): PlaybackActions {
  return usePlaybackStore();
}

/** Reads the position when asked, without rendering on every move (a key or a menu item acts at the play position). */
export function usePlaybackClock(): () => number {
  const playback = usePlaybackStore();
  return useCallback(() => playback.store.get().time, [playback]);
}
