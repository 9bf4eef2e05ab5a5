/**
 * The batch of videos on the page: the queue as the back end keeps it
 * (followed through batch_state and `batch-changed`), what the user types
 * and what was refused, and the operations of the batch's page. The batch
 * runs in the back end whatever the page does; the page only shows it and
 * sends the user's choices.
 */
import {
  BATCH_BUSY_TEXT,
  INITIAL_BATCH_STATE,
  applyBatchChange,
  batchSettingsFrom,
  batchStopText,
  batchTotals,
  sourceLines,
  summaryText,
  type BatchAdded,
  type BatchChanged,
  type BatchChoices,
  type BatchRefusal,
  type BatchState,
  type ExistingChoice,
} from "@/lib/batch";
import {
  bridge,
  errorText,
  isDesktop,
  listenBatchChanged,
  pickPath,
  pickPaths,
} from "@/lib/bridge";
import { VIDEO_EXTENSIONS } from "@/lib/openedFiles";

import type { StudioCore } from "./core";
import { effectiveProxy, usableCloneVoice } from "./flows/common";
import { IDLE_PROGRESS } from "./job";
import { createStore, type Store } from "./store";

export interface BatchView {
  state: BatchState;
  /** The links and paths typed in, not added yet. */
  lines: string;
  /** What the last addition refused, with why. */
  refused: BatchRefusal[];
  /** An addition runs (a playlist is being listed). */
  adding: boolean;
  /** The question before the start, about files that stand at an output's name. */
  askingExisting: boolean;
}

export const INITIAL_BATCH_VIEW: BatchView = {
  state: INITIAL_BATCH_STATE,
  lines: "",
  refused: [],
  adding: false,
  askingExisting: false,
};

export interface BatchActions {
  store: Store<BatchView>;
  setLines(lines: string): void;
  setChoices(change: Partial<BatchChoices>): void;
  /** The caption language the site's captions are taken in (the studio's stored one). */
  setCaptionLanguage(language: string): void;
  /** Adds what the text box names; what it refused stays for the user to see. */
  addLines(): Promise<void>;
  addFiles(): Promise<void>;
  addFolder(): Promise<void>;
  /** 开始: asks once what to do with files that stand at an output's name. */
  askStart(): void;
  start(existing: ExistingChoice): Promise<void>;
  dismissStart(): void;
  pause(): Promise<void>;
  /** The paused batch goes on (or one that stopped starts again). */
  resume(): Promise<void>;
  /** 取消: the step that runs stops at once; the queue stays for later. */
  cancel(): Promise<void>;
  retry(id: number): Promise<void>;
  remove(id: number): Promise<void>;
  /** 打开校对: the video and its subtitle in the studio. */
  openReview(id: number): Promise<void>;
  /** 继续 after the review: the rest of its steps with the subtitle as saved. */
  continueReview(id: number): Promise<void>;
  /** Follows the batch's changes while the page lives; answers the end of it. */
  follow(): () => void;
  /** Reads the queue as the back end has it (the page's start, once on screen). */
  refresh(): Promise<void>;
}

export interface BatchDeps {
  /** Loads a video and its subtitle into the studio, as picking them does. */
  openVideo(path: string): Promise<void>;
  openSubtitle(path: string): Promise<void>;
  flushSubtitleSave(): Promise<void>;
}

export function batchActions(core: StudioCore, deps: BatchDeps): BatchActions {
  const store = createStore<BatchView>(INITIAL_BATCH_VIEW);
  const fail = (failure: unknown) => core.reportError(errorText(failure), undefined, "batch");
  const proxy = () => effectiveProxy(core);

  /** Runs a command of the batch; its failure goes to the batch page's banner. */
  async function attempt(action: () => Promise<unknown>): Promise<void> {
    try {
      await action();
    } catch (failure) {
      fail(failure);
    }
  }

  async function refresh(): Promise<void> {
    const state = await bridge.batchState();
    store.set({ state });
  }

  async function add(sources: string[], clearLines: boolean): Promise<void> {
    if (sources.length === 0) return;
    const settings = core.settings.get();
    if (settings.outputDir.trim() === "") {
      fail("请先选择输出目录");
      return;
    }
    const v = core.voices.get();
    const clone = v.dubVoice === "clone" ? usableCloneVoice(core) : null;
    store.set({ adding: true, refused: [] });
    try {
      const answer: BatchAdded = await bridge.batchAdd(
        sources,
        batchSettingsFrom(settings, settings.batch, {
          voice: v.dubVoice,
          refAudio: clone?.path ?? "",
          refText: clone?.refText ?? "",
        }),
        proxy(),
      );
      store.set({ refused: answer.refused });
      if (clearLines) store.set({ lines: "" });
      await refresh();
    } catch (failure) {
      fail(failure);
    } finally {
      store.set({ adding: false });
    }
  }

  const item = (id: number) => store.get().state.items.find((i) => i.id === id) ?? null;

  return {
    store,
    setLines: (lines) => store.set({ lines }),
    setChoices: (change) => core.updateSettings((s) => ({ batch: { ...s.batch, ...change } })),
    setCaptionLanguage: (captionLanguage) => core.updateSettings({ captionLanguage }),
    addLines: () => add(sourceLines(store.get().lines), true),
    addFiles: () =>
      attempt(async () => {
        const paths = await pickPaths({
          title: "添加本地视频",
          filters: [{ name: "视频", extensions: [...VIDEO_EXTENSIONS] }],
        });
        await add(paths, false);
      }),
    addFolder: () =>
      attempt(async () => {
        const folder = await pickPath({ title: "添加文件夹里的视频", directory: true });
        if (folder) await add([folder], false);
      }),
    askStart: () => store.set({ askingExisting: true }),
    dismissStart: () => store.set({ askingExisting: false }),
    start: (existing) => {
      store.set({ askingExisting: false });
      return attempt(() => bridge.batchStart(existing, proxy()));
    },
    pause: () => attempt(() => bridge.batchPause()),
    resume: () => attempt(() => bridge.batchContinue(undefined, proxy())),
    cancel: () => attempt(() => bridge.cancelJob()),
    retry: (id) => attempt(() => bridge.batchRetry(id)),
    remove: (id) => attempt(() => bridge.batchRemove(id)),
    openReview: (id) =>
      attempt(async () => {
        const video = item(id);
        if (!video?.video || !video.outputs.subtitle) return;
        await deps.openVideo(video.video);
        await deps.openSubtitle(video.outputs.subtitle);
        core.patch({ page: "studio" });
      }),
    continueReview: (id) =>
      attempt(async () => {
        // The edits of the subtitle on the studio page are written first.
        await deps.flushSubtitleSave();
        await bridge.batchContinue(id, proxy());
      }),
    follow() {
      if (!isDesktop()) return () => {};
      return listenBatchChanged((change: BatchChanged) => {
        const before = store.get().state;
        store.set({ state: applyBatchChange(before, change) });
        // Videos came or went: the queue is read again whole.
        if (change.reload) void refresh().catch(() => {});
        // The last step's progress would stay in the status bar as if it ran
        // on: once the run stops, the bar says how the batch stands.
        if (before.running && !change.running && !core.job.get().busy) {
          core.job.set({
            progress: { ...IDLE_PROGRESS, message: batchStopText(store.get().state) },
          });
        }
        // A run that ended with every video through: the desktop hears of it.
        if (before.running && !change.running && change.finished) {
          const totals = batchTotals(store.get().state.items);
          const made = store
            .get()
            .state.items.map((i) => i.outputs.video ?? i.outputs.subtitle)
            .filter((path) => path !== null);
          bridge
            .flowEnded({
              title: "批量处理完成",
              body: summaryText(totals),
              revealPath: made[made.length - 1] ?? null,
            })
            .catch(() => {});
        }
      });
    },
    refresh: () => refresh().catch((failure: unknown) => fail(failure)),
  };
}

/** Whether a failure is the refusal of a job while the batch holds the job slot. */
export const isBatchBusy = (text: string | null): boolean => text === BATCH_BUSY_TEXT;
