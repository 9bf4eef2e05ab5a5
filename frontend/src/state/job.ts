/**
 * The job store: whether a flow runs, its progress and log, the banner and the
 * notice; and the two wrappers every user action goes through (`runJob` for
 * long work, `runAction` for short actions) with pause and stop.
 */
import { bridge, errorText } from "@/lib/bridge";
import type { FlowEnd } from "@/lib/jobNotices";
import { appendLogEntry, appendProgressMessage } from "@/lib/progressLog";
import type { DubOutput, JobProgress } from "@/lib/types";

import { createStore, type Store } from "./store";
import type { StudioPage } from "./workspace";

/** The rejection text of a cancelled job; the only text the page compares against. */
export const CANCELLED_TEXT = "已取消";

export const IDLE_PROGRESS: JobProgress = { phase: "idle", percent: null, message: "" };

/**
 * The question the page asks before a flow's output replaces a file that
 * this window did not write: the file, and the first free numbered name
 * beside it (null when none is free).
 */
export interface OutputQuestion {
  path: string;
  alternative: string | null;
  /** The file the link at `path` points to: the one 覆盖 would replace. */
  linkTarget?: string | null;
  /**
   * Asked instead when a finished file could not be put at `path` (its
   * folder refused it): why, and where the file was kept. 另存为 picks
   * another folder for it, 取消 leaves it where it was kept.
   */
  kept?: { reason: string; keptPath: string };
}

/** How the notice is drawn: a result as asked for, or one that fell short in part. */
export type NoticeTone = "success" | "warning";

export type { DubOutput };

/**
 * The settings action that left the banner's error. The card where that
 * action is started shows the error beside it, and the action's next success
 * takes its own error away (never another action's).
 */
export type ErrorSource =
  "install" | "pickYtdlp" | "pickFfmpeg" | "pickOutputDir" | "pickLogo" | "pickUserVoiceFile";

export interface JobState {
  busy: boolean;
  jobPaused: boolean;
  /** True only while the one-click flow runs. */
  pipeline: boolean;
  progress: JobProgress;
  /** The banner text. */
  error: string | null;
  /** Which settings action left `error`; null for every other failure. */
  errorSource: ErrorSource | null;
  /** The page the failure belongs to (where its flow or action was started); only that page shows it. */
  errorPage: StudioPage | null;
  /** The success or cancellation text. */
  notice: string | null;
  noticeTone: NoticeTone;
  /**
   * The notice tells of the cue list the flow loaded (a tidy, a recognition):
   * an undo that takes that list back takes the notice with it.
   */
  noticeOfList: boolean;
  /** The page the notice belongs to; only that page shows it. */
  noticePage: StudioPage | null;
  log: readonly string[];
  dubOutput: DubOutput | null;
  /** The question a running flow waits on, if any. */
  outputQuestion: OutputQuestion | null;
  /** The window was closed while the flow was paused: whether to cancel it is asked. */
  closeQuestion: boolean;
  /**
   * The window was closed while the output question waited: it stays (or
   * showed itself again) for the answer, and closes once the flow has moved on.
   */
  closeAfterAnswer: boolean;
}

export const INITIAL_JOB_STATE: JobState = {
  busy: false,
  jobPaused: false,
  pipeline: false,
  progress: IDLE_PROGRESS,
  error: null,
  errorSource: null,
  errorPage: null,
  notice: null,
  noticeTone: "success",
  noticeOfList: false,
  noticePage: null,
  log: [],
  dubOutput: null,
  outputQuestion: null,
  closeQuestion: false,
  closeAfterAnswer: false,
};

/** What a running flow is handed: its commands go through `step`. */
export interface JobRun {
  /**
   * Runs one command of the flow, unless a stop was pressed since the flow
   * began: then the flow ends with "已取消" before the command starts. The back
   * end forgets a cancel that arrives while none of its jobs runs, so without
   * this mark a stop pressed between two commands would be lost.
   */
  step<T>(command: () => Promise<T>): Promise<T>;
}

export interface RunJobOptions {
  /** Marks the one-click flow for as long as it runs. */
  pipeline?: boolean;
  /** The settings action this flow is, for a failure it ends with. */
  source?: ErrorSource;
}

export interface JobControl {
  readonly store: Store<JobState>;
  /**
   * Runs one flow: busy for its whole length, a failure into the banner and
   * the log, a cancellation into the notice, and `resume_job` at the end. A
   * flow started while another runs is ignored.
   */
  runJob(work: (run: JobRun) => Promise<void>, options?: RunJobOptions): Promise<void>;
  /**
   * Runs a short action: a failure goes to the banner, nothing else. An action
   * with a source that succeeds takes away the error it left last time; one
   * that resolves to false was backed out of (a dialog cancelled) and changes
   * nothing.
   */
  runAction(action: () => Promise<boolean | void>, source?: ErrorSource): Promise<void>;
  /**
   * Shows a failure in the banner of `page`: by default the page of the flow
   * that runs, else the page shown now.
   */
  reportError(text: string, source?: ErrorSource, page?: StudioPage): void;
  /**
   * Shows a result of an action outside a flow on the page shown now; in
   * amber ("warning") when it did what was asked and more the user must know.
   */
  showNotice(text: string, tone?: NoticeTone): void;
  /** Takes away a notice that told of the cue list now taken back. */
  dropListNotice(): void;
  /** Takes away the notice `text` while it is shown: what it told holds no more. */
  dropNotice(text: string): void;
  clearError(): void;
  /** One "job-progress" event. */
  applyProgress(progress: JobProgress): void;
  togglePause(): Promise<void>;
  cancel(): Promise<void>;
}

export interface JobControlOptions {
  /** Told of every flow's end, once the flow's state is final. */
  onFlowEnd?(end: FlowEnd): void;
  /** Which page is shown: messages belong to the page they were raised on. */
  currentPage?(): StudioPage;
}

export function createJobControl({
  onFlowEnd,
  currentPage = () => "studio",
}: JobControlOptions = {}): JobControl {
  const store = createStore<JobState>(INITIAL_JOB_STATE);
  /**
   * The running flow, with the page it was started on; `ranJob` once a job
   * of the back end has reported progress for it.
   */
  let flow: { cancelled: boolean; ranJob: boolean; page: StudioPage } | null = null;

  const reportError = (text: string, source?: ErrorSource, page?: StudioPage) =>
    store.set({
      error: text,
      errorSource: source ?? null,
      errorPage: page ?? flow?.page ?? currentPage(),
    });

  const runJob: JobControl["runJob"] = async (work, options = {}) => {
    if (store.get().busy) return;
    // What the flow reports belongs to the page it was started on.
    const current = { cancelled: false, ranJob: false, page: currentPage() };
    let outcome: FlowEnd["outcome"] = "done";
    flow = current;
    store.set({
      busy: true,
      error: null,
      errorSource: null,
      errorPage: current.page,
      notice: null,
      noticeTone: "success",
      noticeOfList: false,
      noticePage: current.page,
      pipeline: options.pipeline === true,
    });
    const run: JobRun = {
      step: (command) => (current.cancelled ? Promise.reject(CANCELLED_TEXT) : command()),
    };
    try {
      await work(run);
    } catch (failure) {
      const text = errorText(failure);
      outcome = text === CANCELLED_TEXT ? "cancelled" : "failed";
      if (text === CANCELLED_TEXT) {
        store.set({
          notice: CANCELLED_TEXT,
          progress: { ...IDLE_PROGRESS, message: CANCELLED_TEXT },
        });
      } else {
        store.set((s) => ({
          error: text,
          errorSource: options.source ?? null,
          log: appendLogEntry(s.log, text),
          progress: IDLE_PROGRESS,
        }));
      }
    } finally {
      if (flow === current) flow = null;
      // A question about closing belongs to the paused flow, which is over,
      // and so does a close that waited on the flow's question.
      store.set({
        busy: false,
        jobPaused: false,
        pipeline: false,
        closeQuestion: false,
        closeAfterAnswer: false,
      });
      // The back end keeps its paused flag after a job: this lets the next one run unpaused.
      bridge.resumeJob().catch(() => {});
      const { error, notice, progress } = store.get();
      onFlowEnd?.({ outcome, ranJob: current.ranJob, error, notice, progress });
    }
  };

  const runAction: JobControl["runAction"] = async (action, source) => {
    const page = currentPage();
    let done;
    try {
      done = await action();
    } catch (failure) {
      reportError(errorText(failure), source, page);
      return;
    }
    if (done !== false && source !== undefined && store.get().errorSource === source) {
      store.set({ error: null, errorSource: null });
    }
  };

  return {
    store,
    runJob,
    runAction,
    reportError,
    showNotice: (text, tone = "success") =>
      store.set({
        notice: text,
        noticeTone: tone,
        noticeOfList: false,
        noticePage: flow?.page ?? currentPage(),
      }),
    dropListNotice: () => {
      if (store.get().noticeOfList) store.set({ notice: null, noticeOfList: false });
    },
    dropNotice: (text) => {
      if (store.get().notice === text) store.set({ notice: null, noticeOfList: false });
    },
    clearError: () => store.set({ error: null, errorSource: null }),
    applyProgress: (progress) => {
      if (flow) flow.ranJob = true;
      store.set((s) => ({ progress, log: appendProgressMessage(s.log, progress.message) }));
    },
    // The answers of pause, resume and stop belong to the flow they were
    // pressed for. One that comes after that flow has ended changes nothing:
    // the end already cleared the mark, and a late "paused" would otherwise
    // show the next flow as paused while it runs (the back end takes the
    // end's resume after the pause, so that flow does run).
    async togglePause() {
      const owner = flow;
      const paused = store.get().jobPaused;
      try {
        if (paused) await bridge.resumeJob();
        else await bridge.pauseJob();
        if (flow === owner) store.set({ jobPaused: !paused });
      } catch (failure) {
        if (flow === owner) reportError(errorText(failure));
      }
    },
    async cancel() {
      const owner = flow;
      if (owner) owner.cancelled = true;
      try {
        await bridge.cancelJob();
      } catch (failure) {
        if (flow === owner) reportError(errorText(failure));
      } finally {
        if (flow === owner) store.set({ jobPaused: false });
      }
    },
  };
}
