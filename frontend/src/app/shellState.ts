/**
 * The one place where the shell reads the page's state and starts its flows.
 * The shell's components use these hooks only; each selects just what it
 * shows, so a progress event renders the status bar again and nothing else.
 */
import {
  shallowEqual,
  useBatch,
  useJob,
  useSettings,
  useStudio,
  useSubtitle,
  useWorkspace,
  type SettingsSection,
  type StudioPage,
} from "@/state";
import type { FixOptions, ShiftScope, SyncPoint } from "@/lib/timing";
import type { EncodingChoice, JobProgress } from "@/lib/types";
import { usePlaybackClock } from "@/state/playback";
import type { OutputQuestion } from "@/state/job";
import type { OutputChoice } from "@/state/outputs";
import type { CloseChoice } from "@/state/studio";

export type { SettingsSection, StudioPage };

export interface ShellNavigation {
  page: StudioPage;
  settingsSection: SettingsSection;
  setPage(page: StudioPage): void;
  openSettings(section: SettingsSection): void;
}

export function useShellNavigation(): ShellNavigation {
  const { setPage, openSettings } = useStudio();
  const { page, settingsSection } = useWorkspace(
    (w) => ({ page: w.page, settingsSection: w.settingsSection }),
    shallowEqual,
  );
  return { page, settingsSection, setPage, openSettings };
}

/** What the "文件" menu's enable rules read. */
export interface ShellFileState {
  busy: boolean;
  outputDir: string;
  videoPath: string | null;
  subtitleLoaded: boolean;
}

export function useShellFileState(): ShellFileState {
  const busy = useJob((j) => j.busy);
  const outputDir = useSettings((s) => s.outputDir);
  const videoPath = useWorkspace((w) => w.video?.path ?? null);
  const subtitleLoaded = useSubtitle((s) => s.status === "loaded" && s.srtPath !== null);
  return { busy, outputDir, videoPath, subtitleLoaded };
}

/** What the "编辑" menu's items read: whether a change can be taken back or made again now. */
export interface ShellEditState {
  canUndo: boolean;
  canRedo: boolean;
}

export function useShellEditState(): ShellEditState {
  const busy = useJob((j) => j.busy);
  const { canUndo, canRedo, loaded } = useSubtitle(
    (s) => ({ canUndo: s.canUndo, canRedo: s.canRedo, loaded: s.status === "loaded" }),
    shallowEqual,
  );
  // The cues cannot be edited while a job runs or a file loads: nor taken back.
  const editable = loaded && !busy;
  return { canUndo: editable && canUndo, canRedo: editable && canRedo };
}

export interface ShellJob {
  busy: boolean;
  jobPaused: boolean;
  progress: JobProgress;
  /** A question waits on the user's answer. */
  asking: boolean;
  /** What runs is the batch of videos: its own pause and stop act. */
  batch: boolean;
}

export function useShellJob(): ShellJob {
  const job = useJob(
    (j) => ({
      busy: j.busy,
      jobPaused: j.jobPaused,
      progress: j.progress,
      asking: j.outputQuestion !== null,
    }),
    shallowEqual,
  );
  const batch = useBatch(
    (b) => ({
      running: b.state.running,
      paused: b.state.paused,
      // Which video runs, counted from 1, and of how many.
      at: b.state.items.findIndex((i) => i.status === "running") + 1,
      count: b.state.items.length,
    }),
    shallowEqual,
  );
  // The batch shows while it holds the job slot and no flow of the page runs.
  if (job.busy || !batch.running) return { ...job, batch: false };
  const where = batch.at > 0 ? `批量处理 ${batch.at}/${batch.count}` : "批量处理";
  const message = job.progress.message !== "" ? `${where} · ${job.progress.message}` : where;
  return {
    ...job,
    busy: true,
    jobPaused: batch.paused,
    progress: { ...job.progress, message },
    batch: true,
  };
}

/** The flows that the menus and the status bar start. */
export type ShellFlows = Pick<
  ReturnType<typeof useStudio>,
  | "pickVideo"
  | "pickSrt"
  | "askEncoding"
  | "pickLogo"
  | "reveal"
  | "togglePause"
  | "cancel"
  | "batch"
  | "undoCueChange"
  | "redoCueChange"
>;

export function useShellFlows(): ShellFlows {
  return useStudio();
}

/** Whether the window asks before a paused flow is lost with it, and the answer to it. */
export function useShellCloseQuestion(): {
  asked: boolean;
  answer(choice: CloseChoice): void;
} {
  const asked = useJob((j) => j.closeQuestion);
  const { answerCloseQuestion } = useStudio();
  return { asked, answer: (choice) => void answerCloseQuestion(choice) };
}

/** The question of the encoding to read the loaded subtitle file in again, and the answer to it. */
export function useShellEncodingChoice(): {
  path: string | null;
  choices: EncodingChoice[] | null;
  /** The encoding the file is in now (read in, or written in by the last save). */
  current: string | null;
  choose(encoding: string): void;
  dismiss(): void;
} {
  const { path, choices, current } = useSubtitle(
    (s) => ({
      path: s.encodingChoice?.path ?? null,
      choices: s.encodingChoice?.choices ?? null,
      current: s.fileEncoding?.encoding ?? null,
    }),
    shallowEqual,
  );
  const { reopenSubtitle, closeEncodingChoice } = useStudio();
  return {
    path,
    choices,
    current,
    choose: (e) => void reopenSubtitle(e),
    dismiss: closeEncodingChoice,
  };
}

/** The question before a flow's output replaces a file, and the answer to it. */
export function useShellOutputQuestion(): {
  question: OutputQuestion | null;
  /** The window was closed while the question waited: it closes after the answer. */
  closing: boolean;
  answer(choice: OutputChoice): void;
} {
  const question = useJob((j) => j.outputQuestion);
  const closing = useJob((j) => j.closeAfterAnswer);
  const { answerOutputQuestion } = useStudio();
  return { question, closing, answer: answerOutputQuestion };
}

/** What the 时间轴 menu and its dialogs read and do. */
export interface ShellTiming {
  /** A subtitle is loaded with cues and no job holds them. */
  enabled: boolean;
  cueCount: number;
  selectionCount: number;
  /** The cue the timing keys act on now: the one clicked last, else the one being spoken. */
  currentCue(): number | null;
  /** A cue's start, in seconds. */
  cueStart(index: number): number;
  shiftTimes(offsetMs: number, scope: ShiftScope): string | null;
  syncTimes(first: SyncPoint, second: SyncPoint): string | null;
  fixTimes(options: FixOptions): void;
  splitLongCues(): void;
  setTimeAtPlayhead(edge: "start" | "end"): void;
}

export function useShellTiming(): ShellTiming {
  const studio = useStudio();
  const clock = usePlaybackClock();
  const busy = useJob((j) => j.busy);
  const { cueCount, selectionCount, loaded } = useSubtitle(
    (s) => ({
      cueCount: s.subtitle?.cues.length ?? 0,
      selectionCount: s.selection.length,
      loaded: s.status === "loaded",
    }),
    shallowEqual,
  );
  const cues = () => studio.subtitle.get().subtitle?.cues ?? [];
  return {
    enabled: loaded && !busy && cueCount > 0,
    cueCount,
    selectionCount,
    currentCue() {
      const current = studio.subtitle.get().currentCue;
      if (current !== null && current < cues().length) return current;
      const time = clock();
      const spoken = cues().findIndex((cue) => cue.start <= time && time < cue.end);
      return spoken < 0 ? null : spoken;
    },
    cueStart: (index) => cues()[index]?.start ?? 0,
    shiftTimes: (offsetMs, scope) => studio.shiftTimes(offsetMs, scope, clock()),
    syncTimes: studio.syncTimes,
    fixTimes: studio.fixTimes,
    splitLongCues: studio.splitLongCues,
    setTimeAtPlayhead: (edge) => studio.setTimeAtPlayhead(edge, clock()),
  };
}
