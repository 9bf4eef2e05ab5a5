/**
 * The subtitle being edited: loading and clearing it, the cue operations, the
 * undo history of every change, and the autosave that writes the edited cues
 * back into the loaded SRT file (an undo or redo is written as an edit is).
 */
import { bridge, errorText } from "@/lib/bridge";
import {
  emptyHistory,
  endTyping,
  recordChange,
  recordList,
  redo,
  undo,
  type ChangeKind,
  type CueDoc,
  type CueHistory,
  type CuePlace,
} from "@/lib/cueHistory";
import {
  mergeCues,
  replaceCue,
  splitAtSentenceEnds,
  splitCueAtCaret,
  splitCueProportionally,
} from "@/lib/cues";
import { savedSubtitleNotice } from "@/lib/savedSubtitle";
import type {
  EncodingChoice,
  NamedEncoding,
  SubtitleCue,
  SubtitlePreview,
  SubtitleReadingLosses,
} from "@/lib/types";

import { createStore, type Store } from "./store";

/** The encoding a reading names, with its Chinese name. */
function encodingOf(preview: SubtitlePreview): NamedEncoding | null {
  if (!preview.encoding) return null;
  return { encoding: preview.encoding, label: preview.encodingLabel ?? preview.encoding };
}

/** Edits are written this long after the last one. */
export const AUTOSAVE_DELAY_MS = 400;

export const NO_TIMED_CUES_TEXT = "字幕里没有找到带时间轴的条目";

/**
 * none: no subtitle (a path may remain when a picked file could not be read);
 * loading: `srtPath` names the file being read while `subtitle` may still hold
 * the previous cues; loaded: `subtitle` holds the cues of `srtPath`. Cues can
 * be edited only when loaded, so an edit never lands in a file it was not read from.
 */
export type SubtitleStatus = "none" | "loading" | "loaded";

/**
 * A cue to bring into view with its caret, after an undo or redo changed it
 * or a split, merge or delete of the list's own buttons: the keys stay with
 * the cue acted on. `id` grows with each.
 */
export interface ShownCue extends CuePlace {
  id: number;
  /** From a row's own button: a search that hides the cue stays (the keys then stay nowhere in particular). */
  keepSearch?: boolean;
}

export interface SubtitleState {
  status: SubtitleStatus;
  srtPath: string | null;
  subtitle: SubtitlePreview | null;
  /** True between a successful save and the next edit, load or clear. */
  subtitleSaved: boolean;
  /** There is a change to take back, or one taken back to make again. */
  canUndo: boolean;
  canRedo: boolean;
  shownCue: ShownCue | null;
  /**
   * What the reading of the loaded file left out, told until the user
   * dismisses it or another file is loaded; null when it lost nothing.
   */
  readingLosses: SubtitleReadingLosses | null;
  /** Where a save kept the loaded file's original beside it, for as long as that file is loaded. */
  keptOriginal: string | null;
  /**
   * The encoding the loaded file is in now: the one it was read in, or the
   * one a save wrote it in since (UTF-8 where its own could not hold the
   * text, its own again after an undo of that save).
   */
  fileEncoding: NamedEncoding | null;
  /**
   * The reading's notice tells the file's encoding, where it is a legacy
   * one, until the user dismisses it or another file is loaded.
   */
  encodingNotice: boolean;
  /**
   * The question of the encoding to read the loaded file in again: the file,
   * and the encodings it can be read in (null while they are asked for).
   */
  encodingChoice: { path: string; choices: EncodingChoice[] | null } | null;
  /** The rows the user selected (Ctrl+click, Shift+click), in list order. */
  selection: readonly number[];
  /** The cue the user clicked last: the timing keys and "从当前条到末尾" act from it. */
  currentCue: number | null;
}

export const INITIAL_SUBTITLE_STATE: SubtitleState = {
  status: "none",
  srtPath: null,
  subtitle: null,
  subtitleSaved: false,
  canUndo: false,
  canRedo: false,
  shownCue: null,
  readingLosses: null,
  keptOriginal: null,
  fileEncoding: null,
  encodingNotice: false,
  encodingChoice: null,
  selection: [],
  currentCue: null,
};

/** How a click selects rows: that row alone, one more or one less (Ctrl), or a range from the current one (Shift). */
export type SelectMode = "only" | "toggle" | "range";

/** What a whole list is kept with besides its cues: its file and what its reading answered. */
interface ListOrigin {
  path: string;
  preview: SubtitlePreview;
}
type EditorHistory = CueHistory<SubtitleCue, ListOrigin>;

export interface SubtitleEditor {
  readonly store: Store<SubtitleState>;
  /**
   * Loads a file; answers its cues, or null for a file without timed cues, a
   * newer load, or an answer no longer wanted (`wanted` is asked when the cues
   * arrive; the subtitle loaded before stays then). Rejects when reading fails.
   * The cues a flow made (a tidy, a recognition) replace the list as one
   * step of its history; a file the user opens (`fresh`) starts a new one.
   */
  loadSubtitle(
    path: string,
    wanted?: () => boolean,
    fresh?: boolean,
    encoding?: string,
  ): Promise<SubtitlePreview | null>;
  clearSrt(): void;
  /** Drops the cues and keeps only the path (a picked file that could not be read). */
  dropSubtitle(path: string): void;
  /** Writes a waiting save now and settles when every save has been answered. */
  flushSubtitleSave(): Promise<void>;
  /** Takes away the notice of what the reading left out, and of its encoding. */
  dismissReadingNotice(): void;
  /** Asks which encoding to read the loaded file in again (文件 → 以其他编码重新打开…). */
  askEncoding(): Promise<void>;
  closeEncodingChoice(): void;
  updateCueText(index: number, text: string): void;
  splitCueSentences(index: number): void;
  splitCueAt(index: number, caret: number): void;
  mergeCueWithNext(index: number): void;
  deleteCue(index: number): void;
  /**
   * Puts `next` in place of the cues as one step of the history: the cues
   * that differ from the list in place (compared as objects), from the
   * first to the last of them. A change of times (`kind` "time") keeps each
   * row's identity, so a field being edited keeps its caret.
   */
  replaceCueList(kind: "time" | "split", next: readonly SubtitleCue[]): void;
  selectCue(index: number, mode: SelectMode): void;
  /** What identifies a cue's row across changes of its times. */
  rowKeyOf(cue: SubtitleCue): string;
  /** Takes back the newest change of the cues, or makes again the one taken back last. */
  undoCueChange(): void;
  redoCueChange(): void;
  /** A cue's text box was opened: typing from now on is a step of its own. */
  endTypingRun(): void;
  /** Writes a waiting save when the page is left; the answer detaches and writes it too. */
  attach(): () => void;
}

interface Save {
  path: string;
  cues: readonly SubtitleCue[];
  /** The reading the cues' origins belong to. */
  reading: number | undefined;
  number: number;
  edits: number;
}

/**
 * `onListSwap` hears of every undo or redo that put another whole list in
 * place (a tidy or a recognition taken back, or made again); `reportWarning`
 * tells what a save did besides writing (it kept another program's version,
 * or changed the file's encoding), in amber: the save itself succeeded;
 * `dropWarning` takes such a notice away where it no longer holds.
 */
export function createSubtitleEditor(
  reportError: (text: string) => void,
  now: () => number = () => performance.now(),
  onListSwap: () => void = () => {},
  reportWarning: (text: string) => void = reportError,
  dropWarning: (text: string) => void = () => {},
): SubtitleEditor {
  const store = createStore<SubtitleState>(INITIAL_SUBTITLE_STATE);
  let history: EditorHistory = emptyHistory();
  let shownId = 0;
  /** Edits since the last load or clear; 0 means there is nothing to save. */
  let editCount = 0;
  let loadNumber = 0;
  let saveNumber = 0;
  /** The file the cues in `subtitle` were read from. */
  let loadedPath: string | null = null;
  let waiting: { save: Save; timer: ReturnType<typeof setTimeout> } | null = null;
  const inFlight = new Set<Promise<void>>();
  /**
   * The save written last. The back end runs commands side by side, so each
   * save is sent only once the one before it has been answered: the disk then
   * ends with the newest edits, never with an older save that finished later.
   */
  let previousWrite: Promise<void> = Promise.resolve();
  /**
   * The files of this history that a save has written over since they were
   * read: the first save of a file asks the back end to keep the original of
   * a file read with losses, the later ones write what the page itself wrote
   * before. An undo may go back to an earlier file of the history.
   */
  const writtenOver = new Set<string>();
  /** The notice told when a save wrote the loaded file in UTF-8 in place of its own encoding. */
  let utf8Notice: string | null = null;
  /**
   * The row a retimed cue belongs to: the key of the cue it was retimed
   * from. Rows are known by their cue's times otherwise (a split or merge
   * makes fresh rows), and a cue that only moved in time is the same row.
   */
  const carriedKeys = new WeakMap<SubtitleCue, string>();
  const rowKeyOf = (cue: SubtitleCue) => carriedKeys.get(cue) ?? `${cue.start}|${cue.end}`;

  /** Writes one save; settles when it has been answered, whatever the outcome. */
  function write(save: Save, early: boolean): Promise<void> {
    const send = () =>
      bridge.saveSubtitle(save.path, save.cues, save.reading, !writtenOver.has(save.path));
    // Sent at once when nothing is being written (the page may be closing).
    const sent = inFlight.size === 0 ? send() : previousWrite.then(send);
    const done = sent.then(
      (saved) => {
        writtenOver.add(save.path);
        // The back end kept the file's own bytes before writing over it: the
        // reading had left something out, which the user never saw, or
        // another program had changed the file since. Where the copy lies
        // stays shown while the file is loaded; what else there is to tell
        // is told once.
        if (saved?.keptOriginal && save.path === loadedPath) {
          store.set({ keptOriginal: saved.keptOriginal });
        }
        const notice = savedSubtitleNotice(saved);
        if (notice) reportWarning(notice);
        // The file is in another encoding now: what the page shows of it
        // follows, and a notice that it was written in UTF-8 goes once it is
        // in its own encoding again (an undo of that save).
        if (saved?.encoding && save.path === loadedPath) {
          store.set({ fileEncoding: saved.encoding });
          if (saved.encoding.encoding !== "UTF-8" && utf8Notice !== null) {
            dropWarning(utf8Notice);
            utf8Notice = null;
          }
        }
        if (notice && saved?.savedAsUtf8) utf8Notice = notice;
        if (save.number === saveNumber && save.edits === editCount) {
          store.set({ subtitleSaved: true });
        }
      },
      (failure: unknown) => {
        const latest = save.number === saveNumber;
        if (latest) store.set({ subtitleSaved: false });
        // A save written early because the file was being replaced still reports
        // its failure: the edits it carried exist nowhere else.
        if (latest || early) reportError(errorText(failure));
      },
    );
    previousWrite = done;
    inFlight.add(done);
    void done.finally(() => inFlight.delete(done));
    return done;
  }

  function writeWaitingNow(): void {
    if (!waiting) return;
    clearTimeout(waiting.timer);
    const { save } = waiting;
    waiting = null;
    void write(save, true);
  }

  /** Every change of the cues schedules one save of them; a further change before the timer fires replaces it. */
  function schedule(): void {
    const { srtPath, subtitle } = store.get();
    if (waiting) clearTimeout(waiting.timer);
    waiting = null;
    if (editCount === 0 || !srtPath || !subtitle) return;
    const save: Save = {
      path: srtPath,
      cues: subtitle.cues,
      reading: subtitle.reading,
      number: ++saveNumber,
      edits: editCount,
    };
    const timer = setTimeout(() => {
      if (waiting?.save !== save) return;
      waiting = null;
      void write(save, false);
    }, AUTOSAVE_DELAY_MS);
    waiting = { save, timer };
  }

  /** Starts afresh: what was edited is written first, nothing of it reports as saved later. */
  function resetEdits(): void {
    writeWaitingNow();
    editCount = 0;
    saveNumber += 1;
  }

  /** The cues of `loadedPath` stay, and with them the file they belong to. */
  function keepPrevious(): void {
    const { subtitle } = store.get();
    store.set({ status: subtitle ? "loaded" : "none", srtPath: subtitle ? loadedPath : null });
  }

  function publishHistory(): void {
    store.set({ canUndo: history.done.length > 0, canRedo: history.undone.length > 0 });
  }

  function startHistory(): void {
    history = emptyHistory();
    writtenOver.clear();
    store.set({ shownCue: null, selection: [], currentCue: null });
    publishHistory();
  }

  async function loadSubtitle(
    path: string,
    wanted: () => boolean = () => true,
    fresh = false,
    encoding?: string,
  ): Promise<SubtitlePreview | null> {
    resetEdits();
    const number = ++loadNumber;
    store.set({ status: "loading", srtPath: path, subtitleSaved: false });
    if (inFlight.size > 0) {
      // Commands run side by side in the back end: the last edits reach the disk
      // before the file (possibly the same one) is read again.
      await Promise.all([...inFlight]);
      if (number !== loadNumber) return null;
    }
    let preview: SubtitlePreview;
    try {
      const read = await bridge.previewSubtitle(path, encoding);
      // Each cue knows the cue of the reading it stems from, for the saves.
      preview = { ...read, cues: read.cues.map((cue, origin) => ({ ...cue, origin })) };
    } catch (failure) {
      if (number === loadNumber) keepPrevious();
      throw failure;
    }
    if (number !== loadNumber) return null;
    if (!wanted()) {
      keepPrevious();
      return null;
    }
    const replaced = store.get().subtitle;
    if (fresh || loadedPath === null || replaced === null) {
      startHistory();
    } else {
      history = recordList(
        history,
        { cues: replaced.cues, list: { path: loadedPath, preview: replaced } },
        now(),
        preview.cues.length,
      );
      publishHistory();
    }
    loadedPath = path;
    // A fresh reading: its first save keeps the original again where the reading lost something.
    writtenOver.delete(path);
    // Told only of cues that can be edited: a file without any is reported as such.
    const losses = preview.cueCount > 0 ? (preview.losses ?? null) : null;
    utf8Notice = null;
    store.set({
      status: "loaded",
      subtitle: preview,
      readingLosses: losses,
      keptOriginal: null,
      fileEncoding: encodingOf(preview),
      encodingNotice: preview.cueCount > 0,
      encodingChoice: null,
    });
    if (preview.cueCount === 0) {
      reportError(NO_TIMED_CUES_TEXT);
      return null;
    }
    return preview;
  }

  function clearSrt(): void {
    resetEdits();
    loadNumber += 1;
    loadedPath = null;
    startHistory();
    store.set({
      status: "none",
      srtPath: null,
      subtitle: null,
      subtitleSaved: false,
      readingLosses: null,
      keptOriginal: null,
      fileEncoding: null,
      encodingNotice: false,
      encodingChoice: null,
    });
  }

  function dropSubtitle(path: string): void {
    loadedPath = null;
    startHistory();
    store.set({
      status: "none",
      srtPath: path,
      subtitle: null,
      readingLosses: null,
      keptOriginal: null,
      fileEncoding: null,
      encodingNotice: false,
      encodingChoice: null,
    });
  }

  function edit(next: SubtitlePreview): void {
    editCount += 1;
    const before = store.get().subtitle?.cues.length;
    // A selection names rows by their place: a change of the list's length moves them.
    const moved = before !== next.cues.length ? { selection: [], currentCue: null } : {};
    store.set({ subtitle: next, subtitleSaved: false, ...moved });
    schedule();
  }

  /** The loaded cues; none while a file is loading or none is loaded. */
  function loadedCues(): SubtitlePreview | null {
    const { status, subtitle } = store.get();
    return status === "loaded" ? subtitle : null;
  }

  function cueAt(index: number): SubtitleCue | undefined {
    return Number.isInteger(index) && index >= 0 ? loadedCues()?.cues[index] : undefined;
  }

  /** `count` cues from `index` replaced by `parts`, as one step of the history. */
  function replaceCues(
    kind: Exclude<ChangeKind, "list">,
    index: number,
    count: number,
    parts: readonly SubtitleCue[],
  ): void {
    const current = loadedCues();
    if (!current) return;
    const removed = current.cues.slice(index, index + count);
    const cues = replaceCue(current.cues, index, count, parts);
    history = recordChange(
      history,
      { kind, at: index, removed, inserted: parts },
      now(),
      cues.length,
    );
    // The count follows the list; a change of texts alone leaves it as loaded.
    edit({
      ...current,
      cues,
      cueCount: cues.length === current.cues.length ? current.cueCount : cues.length,
    });
    publishHistory();
  }

  /** Puts a list of the history back in place, with the file it belongs to. */
  function restoreList(doc: CueDoc<SubtitleCue, ListOrigin>): void {
    const { path, preview } = doc.list;
    const subtitle = { ...preview, cues: [...doc.cues] };
    if (path === loadedPath) {
      // The same file: it holds the other list now and is written as an edit is.
      edit(subtitle);
      return;
    }
    // Another file of this history, which still holds this list as it was
    // left: nothing needs writing. What waits to be written goes first.
    resetEdits();
    loadNumber += 1;
    loadedPath = path;
    // What was told of the other file's reading and kept copy was of that file.
    utf8Notice = null;
    store.set({
      status: "loaded",
      srtPath: path,
      subtitle,
      subtitleSaved: false,
      readingLosses: null,
      keptOriginal: null,
      fileEncoding: encodingOf(preview),
      encodingNotice: false,
      encodingChoice: null,
    });
  }

  function swapStep(take: typeof undo): void {
    const current = loadedCues();
    if (!current || loadedPath === null) return;
    const swapped = take(history, {
      cues: current.cues,
      list: { path: loadedPath, preview: current },
    });
    if (!swapped) return;
    history = swapped.history;
    if (swapped.kind === "list") {
      restoreList(swapped.doc);
      onListSwap();
    } else {
      const cues = [...swapped.doc.cues];
      edit({
        ...current,
        cues,
        cueCount: cues.length === current.cues.length ? current.cueCount : cues.length,
      });
    }
    showCue(swapped.place);
    publishHistory();
  }

  function showCue(place: CuePlace | null, keepSearch = false): void {
    store.set({
      shownCue: place && { ...place, id: ++shownId, ...(keepSearch ? { keepSearch } : {}) },
    });
  }

  /** Splits cue `index` into the parts `split` gives; answers whether it did. */
  function splitWith(index: number, split: (cue: SubtitleCue) => SubtitleCue[] | null): boolean {
    const cue = cueAt(index);
    const parts = cue ? split(cue) : null;
    if (parts) replaceCues("split", index, 1, parts);
    return parts !== null;
  }

  function replaceCueList(kind: "time" | "split", next: readonly SubtitleCue[]): void {
    const current = loadedCues();
    if (!current) return;
    const cues = current.cues;
    let first = 0;
    while (first < cues.length && first < next.length && cues[first] === next[first]) first += 1;
    if (first === cues.length && first === next.length) return;
    let tail = 0;
    while (
      tail < cues.length - first &&
      tail < next.length - first &&
      cues[cues.length - 1 - tail] === next[next.length - 1 - tail]
    ) {
      tail += 1;
    }
    const parts = next.slice(first, next.length - tail);
    if (kind === "time" && parts.length === cues.length - first - tail) {
      parts.forEach((cue, k) => {
        if (!carriedKeys.has(cue)) carriedKeys.set(cue, rowKeyOf(cues[first + k]));
      });
    }
    replaceCues(kind, first, cues.length - first - tail, parts);
  }

  function selectCue(index: number, mode: SelectMode): void {
    const count = loadedCues()?.cues.length ?? 0;
    if (!Number.isInteger(index) || index < 0 || index >= count) return;
    const { selection, currentCue } = store.get();
    if (mode === "only") {
      store.set({ selection: [index], currentCue: index });
    } else if (mode === "toggle") {
      const next = selection.includes(index)
        ? selection.filter((i) => i !== index)
        : [...selection, index].sort((a, b) => a - b);
      store.set({ selection: next, currentCue: index });
    } else {
      const from = currentCue ?? index;
      const [low, high] = from <= index ? [from, index] : [index, from];
      // The current cue stays the range's anchor, so a second Shift+click changes the range.
      store.set({ selection: Array.from({ length: high - low + 1 }, (_, k) => low + k) });
      if (currentCue === null) store.set({ currentCue: index });
    }
  }

  async function flushSubtitleSave(): Promise<void> {
    writeWaitingNow();
    await Promise.all([...inFlight]);
  }

  return {
    store,
    loadSubtitle,
    clearSrt,
    dropSubtitle,
    flushSubtitleSave,
    dismissReadingNotice: () => store.set({ readingLosses: null, encodingNotice: false }),
    async askEncoding() {
      const { status, srtPath } = store.get();
      if (status !== "loaded" || srtPath === null) return;
      const path = srtPath;
      const asked = () => store.get().encodingChoice?.path === path;
      store.set({ encodingChoice: { path, choices: null } });
      try {
        const choices = await bridge.subtitleEncodings(path);
        if (asked()) store.set({ encodingChoice: { path, choices } });
      } catch (failure) {
        if (!asked()) return;
        store.set({ encodingChoice: null });
        reportError(errorText(failure));
      }
    },
    closeEncodingChoice: () => store.set({ encodingChoice: null }),
    updateCueText(index, text) {
      const cue = cueAt(index);
      if (cue) replaceCues("text", index, 1, [{ ...cue, text }]);
    },
    // The keys stay with the cue acted on: the first part of a sentence split;
    // after a split at the caret, the second part with the caret at its start,
    // as a line break moves it; the merged cue with the caret where the two
    // texts meet; after a delete, the cue now in its place.
    splitCueSentences(index) {
      if (splitWith(index, (cue) => splitCueProportionally(cue, splitAtSentenceEnds(cue.text))))
        showCue({ index, caret: null }, true);
    },
    splitCueAt(index, caret) {
      if (splitWith(index, (cue) => splitCueAtCaret(cue, caret)))
        showCue({ index: index + 1, caret: 0 }, true);
    },
    mergeCueWithNext(index) {
      const first = cueAt(index);
      const next = cueAt(index + 1);
      if (!first || !next) return;
      replaceCues("merge", index, 2, [mergeCues(first, next)]);
      showCue({ index, caret: first.text.trim().length }, true);
    },
    deleteCue(index) {
      if (!cueAt(index)) return;
      replaceCues("delete", index, 1, []);
      const left = loadedCues()?.cues.length ?? 0;
      showCue(left > 0 ? { index: Math.min(index, left - 1), caret: null } : null, true);
    },
    replaceCueList,
    selectCue,
    rowKeyOf,
    undoCueChange: () => swapStep(undo),
    redoCueChange: () => swapStep(redo),
    endTypingRun() {
      history = endTyping(history);
    },
    attach() {
      const leave = () => writeWaitingNow();
      window.addEventListener("pagehide", leave);
      window.addEventListener("beforeunload", leave);
      return () => {
        window.removeEventListener("pagehide", leave);
        window.removeEventListener("beforeunload", leave);
        writeWaitingNow();
      };
    },
  };
}
