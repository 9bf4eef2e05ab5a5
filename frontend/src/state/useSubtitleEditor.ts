/**
 * The subtitle being edited: loading and clearing it, the cue operations and
 * the autosave that writes the edited cues back into the loaded SRT file.
 */
import { useCallback, useEffect, useRef, useState } from "react";

import { bridge, errorText } from "@/lib/bridge";
import {
  cuesToSrt,
  mergeCues,
  replaceCue,
  splitAtSentenceEnds,
  splitCueAtCaret,
  splitCueProportionally,
} from "@/lib/cues";
import type { SubtitleCue, SubtitlePreview } from "@/lib/types";

/** Edits are written this long after the last one. */
export const AUTOSAVE_DELAY_MS = 400;

export const NO_TIMED_CUES_TEXT = "字幕里没有找到带时间轴的条目";

interface PendingSave {
  path: string;
  text: string;
  number: number;
  edits: number;
}

export interface SubtitleEditor {
  srtPath: string | null;
  subtitle: SubtitlePreview | null;
  subtitleSaved: boolean;
  /** Loads a file; answers its cues, or null for a file without timed cues or a newer load. Rejects when reading fails. */
  loadSubtitle(path: string): Promise<SubtitlePreview | null>;
  clearSrt(): void;
  /** Drops the cues but keeps the path (a failed pick). */
  dropSubtitle(): void;
  /** Writes a waiting autosave now (before the window closes); settles when it has been answered. */
  flushSubtitleSave(): Promise<void>;
  updateCueText(index: number, text: string): void;
  splitCueSentences(index: number): void;
  splitCueAt(index: number, caret: number): void;
  mergeCueWithNext(index: number): void;
}

export function useSubtitleEditor(reportError: (text: string) => void): SubtitleEditor {
  const [srtPath, setSrtPath] = useState<string | null>(null);
  const [subtitle, setSubtitle] = useState<SubtitlePreview | null>(null);
  const [subtitleSaved, setSubtitleSaved] = useState(false);

  const subtitleRef = useRef<SubtitlePreview | null>(null);
  const editCount = useRef(0);
  const loadNumber = useRef(0);
  const saveNumber = useRef(0);
  const pendingSave = useRef<PendingSave | null>(null);
  const alive = useRef(true);
  const reportRef = useRef(reportError);
  reportRef.current = reportError;

  const commit = useCallback((next: SubtitlePreview | null) => {
    subtitleRef.current = next;
    setSubtitle(next);
  }, []);

  /** Writes one save; the answer settles when the write has been answered, whatever the outcome. */
  const writeSave = useCallback((save: PendingSave, flushed: boolean): Promise<void> => {
    return bridge.saveSubtitle(save.path, save.text).then(
      () => {
        if (!alive.current) return;
        if (save.number === saveNumber.current && save.edits === editCount.current) {
          setSubtitleSaved(true);
        }
      },
      (error: unknown) => {
        if (!alive.current) return;
        const latest = save.number === saveNumber.current;
        if (latest) setSubtitleSaved(false);
        // A save written early because the file was being replaced still reports its
        // failure: the edits it carried exist nowhere else.
        if (latest || flushed) reportRef.current(errorText(error));
      },
    );
  }, []);

  /** Writes a save that is still waiting for its timer at once; answers the write, or null when none waited. */
  const flushPendingSave = useCallback((): Promise<void> | null => {
    const save = pendingSave.current;
    if (!save) return null;
    pendingSave.current = null;
    return writeSave(save, true);
  }, [writeSave]);
  const flushOnLeave = useCallback(() => {
    void flushPendingSave();
  }, [flushPendingSave]);

  useEffect(() => {
    alive.current = true;
    window.addEventListener("pagehide", flushOnLeave);
    window.addEventListener("beforeunload", flushOnLeave);
    return () => {
      window.removeEventListener("pagehide", flushOnLeave);
      window.removeEventListener("beforeunload", flushOnLeave);
      flushOnLeave();
      alive.current = false;
    };
  }, [flushOnLeave]);

  // Autosave: every change of the cues or the path schedules one save of the
  // current text; a further change before the timer fires replaces it.
  useEffect(() => {
    if (editCount.current === 0 || !srtPath || !subtitle) return;
    const save: PendingSave = {
      path: srtPath,
      text: cuesToSrt(subtitle.cues),
      number: ++saveNumber.current,
      edits: editCount.current,
    };
    pendingSave.current = save;
    const timer = window.setTimeout(() => {
      if (pendingSave.current !== save) return;
      pendingSave.current = null;
      void writeSave(save, false);
    }, AUTOSAVE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [subtitle, srtPath, writeSave]);

  const loadSubtitle = useCallback(
    async (path: string) => {
      const flushed = flushPendingSave();
      editCount.current = 0;
      saveNumber.current += 1;
      setSubtitleSaved(false);
      setSrtPath(path);
      const number = ++loadNumber.current;
      if (flushed) {
        // Commands may run side by side in the back end: let the last edits reach
        // the disk before the file (possibly the same one) is read again.
        await flushed;
        if (!alive.current || number !== loadNumber.current) return null;
      }
      const preview = await bridge.previewSubtitle(path);
      if (!alive.current || number !== loadNumber.current) return null;
      commit(preview);
      if (preview.cueCount === 0) {
        reportRef.current(NO_TIMED_CUES_TEXT);
        return null;
      }
      return preview;
    },
    [commit, flushPendingSave],
  );

  const clearSrt = useCallback(() => {
    void flushPendingSave();
    loadNumber.current += 1;
    editCount.current = 0;
    saveNumber.current += 1;
    setSubtitleSaved(false);
    setSrtPath(null);
    commit(null);
  }, [commit, flushPendingSave]);

  const dropSubtitle = useCallback(() => commit(null), [commit]);

  const edit = useCallback(
    (next: SubtitlePreview) => {
      editCount.current += 1;
      setSubtitleSaved(false);
      commit(next);
    },
    [commit],
  );

  const cueAt = (index: number): SubtitleCue | undefined =>
    Number.isInteger(index) && index >= 0 ? subtitleRef.current?.cues[index] : undefined;

  const replaceCues = useCallback(
    (cues: SubtitleCue[]) => {
      const current = subtitleRef.current;
      if (current) edit({ ...current, cues, cueCount: cues.length });
    },
    [edit],
  );

  const updateCueText = useCallback(
    (index: number, text: string) => {
      const current = subtitleRef.current;
      if (!current || !cueAt(index)) return;
      edit({ ...current, cues: current.cues.map((c, i) => (i === index ? { ...c, text } : c)) });
    },
    [edit],
  );

  const splitWith = useCallback(
    (index: number, split: (cue: SubtitleCue) => SubtitleCue[] | null) => {
      const cue = cueAt(index);
      if (!cue) return;
      const parts = split(cue);
      if (parts) replaceCues(replaceCue(subtitleRef.current!.cues, index, 1, parts));
    },
    [replaceCues],
  );

  const splitCueSentences = useCallback(
    (index: number) =>
      splitWith(index, (cue) => splitCueProportionally(cue, splitAtSentenceEnds(cue.text))),
    [splitWith],
  );

  const splitCueAt = useCallback(
    (index: number, caret: number) => splitWith(index, (cue) => splitCueAtCaret(cue, caret)),
    [splitWith],
  );

  const mergeCueWithNext = useCallback(
    (index: number) => {
      const first = cueAt(index);
      const next = cueAt(index + 1);
      if (!first || !next) return;
      replaceCues(replaceCue(subtitleRef.current!.cues, index, 2, [mergeCues(first, next)]));
    },
    [replaceCues],
  );

  const flushSubtitleSave = useCallback(
    () => flushPendingSave() ?? Promise.resolve(),
    [flushPendingSave],
  );

  return {
    srtPath,
    subtitle,
    subtitleSaved,
    loadSubtitle,
    clearSrt,
    dropSubtitle,
    flushSubtitleSave,
    updateCueText,
    splitCueSentences,
    splitCueAt,
    mergeCueWithNext,
  };
}
