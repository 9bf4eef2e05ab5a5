/**
 * The timing tools of the cue list: a cue's start or end typed, nudged,
 * dragged or set at the play position, and the 时间轴 menu's changes of
 * many cues (shift, two-point sync, fix, split for lines). Each is one step
 * of the cues' history, saved as an edit is.
 */
import { cueReading } from "@/lib/readingSpeed";
import {
  END_NOT_AFTER_START_TEXT,
  fixTiming,
  retimed,
  scopeIndexes,
  shiftCues,
  splitLongCues as splitForLines,
  syncCues,
  toMs,
  type FixOptions,
  type ShiftScope,
  type SyncPoint,
  type SyncRefusal,
} from "@/lib/timing";

import type { SubtitleCue } from "@/lib/types";

import type { StudioCore } from "../core";
import type { SubtitleEditor } from "../subtitleEditor";

export const NO_CURRENT_CUE_TEXT = "先在字幕列表里点选一条字幕，或把播放位置放在一条字幕上";
export const START_NOT_BEFORE_END_TEXT = "开始时间要早于结束时间";
export const NEGATIVE_TIME_TEXT = "时间不能早于 0 秒";
export const TIMES_LOCKED_TEXT = "正在进行任务，字幕暂时不能修改；任务结束后可以继续编辑。";

export type CueEdge = "start" | "end";

export interface TimingFlows {
  /** Sets one time of a cue, in ms; answers why it was refused, or null. */
  setCueTime(index: number, edge: CueEdge, ms: number): string | null;
  /** Sets both times of a cue, in ms (a band dragged whole); answers why it was refused, or null. */
  moveCue(index: number, startMs: number, endMs: number): string | null;
  /**
   * The current cue's start or end at the play position (seconds): the cue
   * clicked last, else the one being spoken. Refusals go to the banner.
   */
  setTimeAtPlayhead(edge: CueEdge, time: number): void;
  /** Answers the refusal's text for the dialog, or null when the cues moved. */
  shiftTimes(offsetMs: number, scope: ShiftScope, playhead: number): string | null;
  syncTimes(first: SyncPoint, second: SyncPoint): string | null;
  fixTimes(options: FixOptions): void;
  splitLongCues(): void;
}

export function syncRefusalText(refusal: SyncRefusal): string {
  switch (refusal.kind) {
    case "noCue":
      return `第${refusal.point === 1 ? "一" : "二"}个同步点的字幕序号不存在`;
    case "sameStart":
      return "两个同步点的字幕开始时间相同，请选两条时间不同的字幕";
    case "reversed":
      return "两个同步点的正确时间先后顺序和字幕相反";
    case "belowZero":
      return `有 ${refusal.count} 条字幕会移到 0 秒之前，没有同步。`;
  }
}

export function timingFlows(core: StudioCore, editor: SubtitleEditor): TimingFlows {
  /**
   * A change of the 时间轴 menu is one deliberate act, not typing that goes
   * on: it is written at once rather than after the autosave's pause.
   */
  const replaceNow = (kind: "time" | "split", next: readonly SubtitleCue[]) => {
    editor.replaceCueList(kind, next);
    void editor.flushSubtitleSave();
  };

  /** The loaded cues, while they can be edited; null while a job holds them or none are loaded. */
  const editable = () => {
    const { status, subtitle } = editor.store.get();
    return status === "loaded" && subtitle && !core.job.get().busy ? subtitle.cues : null;
  };

  function setTimes(index: number, startMs: number, endMs: number): string | null {
    const cues = editable();
    const cue = cues?.[index];
    if (!cues || !cue) return core.job.get().busy ? TIMES_LOCKED_TEXT : null;
    if (!(endMs > startMs)) return END_NOT_AFTER_START_TEXT;
    if (startMs < 0) return NEGATIVE_TIME_TEXT;
    if (startMs === toMs(cue.start) && endMs === toMs(cue.end)) return null;
    const next = [...cues];
    next[index] = retimed(cue, startMs, endMs);
    editor.replaceCueList("time", next);
    return null;
  }

  function current(time: number): number | null {
    const cues = editable();
    if (!cues) return null;
    const { currentCue } = editor.store.get();
    if (currentCue !== null && currentCue < cues.length) return currentCue;
    const spoken = cues.findIndex((cue) => cue.start <= time && time < cue.end);
    return spoken < 0 ? null : spoken;
  }

  return {
    setCueTime(index, edge, ms) {
      const cue = editable()?.[index];
      if (!cue) return core.job.get().busy ? TIMES_LOCKED_TEXT : null;
      return edge === "start"
        ? setTimes(index, ms, toMs(cue.end))
        : setTimes(index, toMs(cue.start), ms);
    },
    moveCue: setTimes,
    setTimeAtPlayhead(edge, time) {
      const index = current(time);
      const cue = index === null ? undefined : editable()?.[index];
      if (index === null || !cue) {
        core.reportError(NO_CURRENT_CUE_TEXT);
        return;
      }
      const at = toMs(time);
      const refusal =
        edge === "start"
          ? setTimes(index, at, toMs(cue.end))
          : setTimes(index, toMs(cue.start), at);
      if (refusal) core.reportError(edge === "start" ? START_NOT_BEFORE_END_TEXT : refusal);
    },
    shiftTimes(offsetMs, scope, playhead) {
      const cues = editable();
      if (!cues) return TIMES_LOCKED_TEXT;
      const { selection } = editor.store.get();
      const indexes = scopeIndexes(cues.length, scope, selection, current(playhead));
      if (indexes.length === 0) {
        return scope === "selected"
          ? "没有选中的字幕：按住 Ctrl 或 Shift 点选字幕"
          : NO_CURRENT_CUE_TEXT;
      }
      const shifted = shiftCues(cues, indexes, offsetMs);
      if ("belowZero" in shifted)
        return `有 ${shifted.belowZero} 条字幕会移到 0 秒之前，没有平移。`;
      replaceNow("time", shifted.cues);
      core.showNotice(`已平移 ${shifted.changed.length} 条字幕`);
      return null;
    },
    syncTimes(first, second) {
      const cues = editable();
      if (!cues) return TIMES_LOCKED_TEXT;
      const synced = syncCues(cues, first, second);
      if (!("cues" in synced)) return syncRefusalText(synced);
      replaceNow("time", synced.cues);
      core.showNotice(`已按两个同步点调整 ${synced.changed.length} 条字幕的时间`);
      return null;
    },
    fixTimes(options) {
      const cues = editable();
      if (!cues) return;
      const fixed = fixTiming(cues, options);
      if (fixed.changed.length === 0) {
        core.showNotice("时间轴没有需要修正的地方");
        return;
      }
      replaceNow("time", fixed.cues);
      core.showNotice(`已修正 ${fixed.changed.length} 条字幕的时间`);
    },
    splitLongCues() {
      const cues = editable();
      if (!cues) return;
      const limits = core.settings.get().cueLimits;
      const { cues: next, splits } = splitForLines(cues, limits);
      const stillLong = next.filter((cue) => cueReading(cue, limits).tooLong).length;
      if (splits.length === 0) {
        core.showNotice(
          stillLong > 0 ? "过长的字幕太短，无法再拆分" : "没有超过每行字数限制的字幕",
          stillLong > 0 ? "warning" : "success",
        );
        return;
      }
      replaceNow("split", next);
      const made = splits.reduce((n, s) => n + s.parts, 0);
      core.showNotice(`已把 ${splits.length} 条过长的字幕拆成 ${made} 条`);
    },
  };
}
