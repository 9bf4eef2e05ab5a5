/**
 * The undo history of a cue list, as plain state: each step keeps only what
 * it changed (the cues it took out, and how many it put in their place), so
 * a long list costs a few cues a step, never a copy of the list. A step that
 * replaced the whole list (a tidy, a recognition) keeps the list it replaced,
 * and the history as a whole keeps no more than a few copies of the longest
 * list it holds.
 *
 * Undo and redo are one operation, a swap: the cues a step holds go back into
 * the list and the cues they replace are held in their stead, so the step
 * moves to the other stack ready to be swapped back.
 */

/** The kinds of change; a run of typing in one cue is one step. */
export type ChangeKind = "text" | "split" | "merge" | "delete" | "insert" | "time" | "list";

/** What a list is besides its cues (where it is kept): swapped with them by a whole-list step. */
export interface CueDoc<C, L> {
  cues: readonly C[];
  list: L;
}

interface SpliceStep<C> {
  kind: Exclude<ChangeKind, "list">;
  /** The first index of the change. */
  at: number;
  /** How many cues from `at` the step put in the list. */
  count: number;
  /** The cues those took the place of. */
  held: readonly C[];
  /** When the step last changed, in ms (a run of typing grows while it goes on). */
  time: number;
}

interface ListStep<C, L> {
  kind: "list";
  /** The list the one in place replaced. */
  other: CueDoc<C, L>;
  time: number;
}

export type HistoryStep<C, L> = SpliceStep<C> | ListStep<C, L>;

export interface CueHistory<C, L> {
  /** Steps that can be taken back, the newest last. */
  done: readonly HistoryStep<C, L>[];
  /** Steps taken back that can be made again, the last taken back last. */
  undone: readonly HistoryStep<C, L>[];
  /**
   * The newest step may take in more typing. An undo, a redo or anything the
   * user did between (a pause, another cue, another kind of change) ends it.
   */
  typing: boolean;
}

/** Steps kept at most; the oldest go first. */
export const HISTORY_STEPS = 500;
/** A pause in typing longer than this starts a new step. */
export const TYPING_PAUSE_MS = 1000;
/**
 * The cues the history may hold besides the list itself: a few copies of
 * the list, and room for the steps of a short one.
 */
export function historyBudget(listLength: number): number {
  return 3 * listLength + 2000;
}

export function emptyHistory<C, L>(): CueHistory<C, L> {
  return { done: [], undone: [], typing: false };
}

/** One change of the cues: `removed` taken out at `at`, `inserted` put in their place. */
export interface CueChange<C> {
  kind: Exclude<ChangeKind, "list">;
  at: number;
  removed: readonly C[];
  inserted: readonly C[];
}

function weight<C, L>(step: HistoryStep<C, L>): number {
  return step.kind === "list" ? step.other.cues.length : step.held.length;
}

/**
 * Drops the oldest steps beyond the step limit and the budget of held cues.
 * The budget is that of the longest list among the list in place and the
 * lists the kept steps hold: a short list that replaced a long one keeps the
 * way back to it, however much is done after, and still only a few lists of
 * that length are held.
 */
function trimmed<C, L>(
  done: readonly HistoryStep<C, L>[],
  undone: readonly HistoryStep<C, L>[],
  listLength: number,
): readonly HistoryStep<C, L>[] {
  let held = 0;
  let longest = listLength;
  for (const step of undone) {
    held += weight(step);
    if (step.kind === "list") longest = Math.max(longest, weight(step));
  }
  let keep = 0;
  // Counted from the newest: the newest step is always kept.
  for (let i = done.length - 1; i >= 0; i--) {
    const step = done[i];
    held += weight(step);
    if (step.kind === "list") longest = Math.max(longest, weight(step));
    if (keep > 0 && (keep >= HISTORY_STEPS || held > historyBudget(longest))) break;
    keep += 1;
  }
  return keep === done.length ? done : done.slice(done.length - keep);
}

/**
 * The history after a change of the cues at `now` (ms): a new step, or the
 * newest step grown when the change is more typing in the cue it typed in
 * less than a pause ago. Anything taken back can no longer be made again.
 */
export function recordChange<C, L>(
  history: CueHistory<C, L>,
  change: CueChange<C>,
  now: number,
  listLength: number,
): CueHistory<C, L> {
  const last = history.done[history.done.length - 1];
  if (
    change.kind === "text" &&
    history.typing &&
    last?.kind === "text" &&
    last.at === change.at &&
    last.count === change.removed.length &&
    change.removed.length === change.inserted.length &&
    now - last.time < TYPING_PAUSE_MS
  ) {
    const grown: SpliceStep<C> = { ...last, time: now };
    return { done: [...history.done.slice(0, -1), grown], undone: [], typing: true };
  }
  const step: SpliceStep<C> = {
    kind: change.kind,
    at: change.at,
    count: change.inserted.length,
    held: change.removed,
    time: now,
  };
  return {
    done: trimmed([...history.done, step], [], listLength),
    undone: [],
    typing: change.kind === "text",
  };
}

/** The history after the whole list was replaced; `replaced` is the list as it was. */
export function recordList<C, L>(
  history: CueHistory<C, L>,
  replaced: CueDoc<C, L>,
  now: number,
  listLength: number,
): CueHistory<C, L> {
  const step: ListStep<C, L> = { kind: "list", other: replaced, time: now };
  return { done: trimmed([...history.done, step], [], listLength), undone: [], typing: false };
}

/** Ends a run of typing: the next keystroke starts a new step. */
export function endTyping<C, L>(history: CueHistory<C, L>): CueHistory<C, L> {
  return history.typing ? { ...history, typing: false } : history;
}

/**
 * Where a change shows to the user: the cue at `index` with the caret at
 * `caret` (null: at the end of its text), or no cue (an empty list).
 */
export interface CuePlace {
  index: number;
  caret: number | null;
}

/**
 * The end, in `to`, of the part of the text that differs from `from`: where
 * the caret stands after typing that turned `from` into `to`, and after
 * taking back typing that turned `to` into `from`.
 */
export function changeEnd(from: string, to: string): number {
  const shorter = Math.min(from.length, to.length);
  let prefix = 0;
  while (prefix < shorter && from.charCodeAt(prefix) === to.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    from.charCodeAt(from.length - 1 - suffix) === to.charCodeAt(to.length - 1 - suffix)
  ) {
    suffix += 1;
  }
  return to.length - suffix;
}

export interface Swapped<C, L> {
  history: CueHistory<C, L>;
  doc: CueDoc<C, L>;
  kind: ChangeKind;
  /** The cue the swap changed, to show; null for a whole list, or a list left empty. */
  place: CuePlace | null;
}

function swap<C extends { text: string }, L>(
  step: HistoryStep<C, L>,
  doc: CueDoc<C, L>,
): { step: HistoryStep<C, L>; doc: CueDoc<C, L>; place: CuePlace | null } {
  if (step.kind === "list") {
    return { step: { ...step, other: doc }, doc: step.other, place: null };
  }
  const { at, count, held } = step;
  const taken = doc.cues.slice(at, at + count);
  const cues = [...doc.cues.slice(0, at), ...held, ...doc.cues.slice(at + count)];
  let place: CuePlace | null;
  if (step.kind === "time" && held.length > 1) {
    // Many cues moved in time (a shift, a sync): none of them is the one to show.
    place = null;
  } else if (held.length > 0) {
    // The cue put back, with the caret where the text changed.
    const caret =
      step.kind === "text" && held.length === 1 && taken.length === 1
        ? changeEnd(taken[0].text, held[0].text)
        : null;
    place = { index: at, caret };
  } else {
    // The cues were taken out: the one that stands in their place now.
    place = cues.length > 0 ? { index: Math.min(at, cues.length - 1), caret: null } : null;
  }
  return {
    step: { ...step, count: held.length, held: taken },
    doc: { cues, list: doc.list },
    place,
  };
}

/** Swaps the newest step of one stack into `doc` and moves it onto the other stack. */
function move<C extends { text: string }, L>(
  history: CueHistory<C, L>,
  doc: CueDoc<C, L>,
  from: "done" | "undone",
): Swapped<C, L> | null {
  const source = history[from];
  const step = source[source.length - 1];
  if (!step) return null;
  const swapped = swap(step, doc);
  const to = from === "done" ? "undone" : "done";
  return {
    history: {
      ...history,
      [from]: source.slice(0, -1),
      [to]: [...history[to], swapped.step],
      typing: false,
    },
    doc: swapped.doc,
    kind: step.kind,
    place: swapped.place,
  };
}

/** Takes the newest step back from `doc`; null when there is none. */
export function undo<C extends { text: string }, L>(
  history: CueHistory<C, L>,
  doc: CueDoc<C, L>,
): Swapped<C, L> | null {
  return move(history, doc, "done");
}

/** Makes the step taken back last again; null when there is none. */
export function redo<C extends { text: string }, L>(
  history: CueHistory<C, L>,
  doc: CueDoc<C, L>,
): Swapped<C, L> | null {
  return move(history, doc, "undone");
}

/** The number of cues the history holds besides the list, for its budget and its tests. */
export function heldCues<C, L>(history: CueHistory<C, L>): number {
  return [...history.done, ...history.undone].reduce((n, step) => n + weight(step), 0);
}
