/**
 * A small observable record and the hook that reads one slice of it.
 *
 * Every concern of the page keeps its own store; a component subscribes with a
 * selector and renders again only when the selected value changes, so a
 * progress event reaches the status bar without touching the cue list.
 */
import { useCallback, useRef, useSyncExternalStore } from "react";

export type Change<T> = Partial<T> | ((state: T) => Partial<T>);

export interface Store<T extends object> {
  get(): T;
  /** Merges a change into the record; listeners hear of it only when a member really changed. */
  set(change: Change<T>): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      const partial = typeof change === "function" ? change(state) : change;
      let changed = false;
      for (const key of Object.keys(partial) as (keyof T)[]) {
        if (!Object.is(state[key], partial[key])) {
          changed = true;
          break;
        }
      }
      if (!changed) return;
      state = { ...state, ...partial };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** Equal when both records have the same members with identical values (one level deep). */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every(
    (key) =>
      Object.prototype.hasOwnProperty.call(b, key) &&
      Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

/**
 * Reads the selected part of a store and re-renders only when it changes by
 * `isEqual` (identity unless given; `shallowEqual` for a selector that builds
 * a small record).
 */
export function useStoreSelector<T extends object, S>(
  store: Store<T>,
  selector: (state: T) => S,
  isEqual: (a: S, b: S) => boolean = Object.is,
): S {
  // The last state and what was selected from it: the snapshot must stay the
  // same value as long as the selection is equal, or React renders in a loop.
  const memo = useRef<{ state: T; selector: (state: T) => S; selected: S } | null>(null);
  const getSnapshot = useCallback(() => {
    const state = store.get();
    const last = memo.current;
    if (last && last.state === state && last.selector === selector) return last.selected;
    const fresh = selector(state);
    const selected = last && isEqual(last.selected, fresh) ? last.selected : fresh;
    memo.current = { state, selector, selected };
    return selected;
  }, [store, selector, isEqual]);
  return useSyncExternalStore(store.subscribe, getSnapshot, getSnapshot);
}
