/**
 * The page's client state: focused stores (settings, voices, working state,
 * job, subtitle editor) and every operation on them, built once per page.
 */
import { afterFrameShown } from "@/lib/afterFirstFrame";
import {
  bridge,
  errorText,
  isDesktop,
  listenFilesOpened,
  listenJobProgress,
  onCloseRequested,
  withCurrentWindow,
} from "@/lib/bridge";
import type { CloseAnswer, CloseRequest } from "@/lib/host";
import { flowEndNotice, keepRunningNotice, type FlowEnd } from "@/lib/jobNotices";
import type { StoredSettings } from "@/lib/settings";

import { batchActions, type BatchActions } from "./batch";
import type { StudioCore, StudioStores } from "./core";
import { dubFlows, type DubFlows } from "./flows/dubFlows";
import { openFlows, type OpenFlows } from "./flows/openFlows";
import { setupFlows, type SetupFlows } from "./flows/setupFlows";
import { styleFlows, type StyleFlows } from "./flows/styleFlows";
import { subtitleFlows, type SubtitleFlows } from "./flows/subtitleFlows";
import { timingFlows, type TimingFlows } from "./flows/timingFlows";
import { videoFlows, type VideoFlows } from "./flows/videoFlows";
import { createJobControl, type OutputQuestion } from "./job";
import { logoPreviews } from "./logo";
import { startPageKeeper } from "./pageKeeper";
import { createOutputGuard, type OutputChoice } from "./outputs";
import { selectCurrentVideoPath } from "./selectors";
import { settingsActions, type SettingsActions } from "./settingsActions";
import { createSettingsStores } from "./settingsStore";
import { createStore } from "./store";
import { createSubtitleEditor, type SubtitleEditor } from "./subtitleEditor";
import { voiceActions, type VoiceActions } from "./voiceActions";
import { INITIAL_WORKSPACE, type WorkspaceState } from "./workspace";

type EditorOperations = Omit<SubtitleEditor, "store" | "attach" | "dropSubtitle">;

/** What the desktop is told when the window closes while the batch runs. */
const BATCH_GOES_ON = {
  title: "批量处理仍在进行",
  body: "窗口关闭后，批量处理会在后台继续，全部完成后会通知你。",
};

/** The answers to the question before a paused flow's window closes. */
export type CloseChoice = "cancel" | "resume" | "stay";

export interface Studio
  extends
    StudioCore,
    SettingsActions,
    VoiceActions,
    EditorOperations,
    SubtitleFlows,
    TimingFlows,
    StyleFlows,
    VideoFlows,
    DubFlows,
    SetupFlows,
    OpenFlows {
  clearError(): void;
  /** The user's answer to the question before an output replaces a file. */
  answerOutputQuestion(choice: OutputChoice): void;
  /**
   * The user's answer to the question asked when the window was closed while
   * the flow was paused: cancel the job and close, let it run on behind the
   * hidden window, or keep the window as it is.
   */
  answerCloseQuestion(choice: CloseChoice): Promise<void>;
  togglePause(): Promise<void>;
  cancel(): Promise<void>;
  /** The batch of videos and its operations. */
  batch: BatchActions;
  /**
   * Starts the page's life: writes the settings, and inside the desktop window
   * follows "job-progress" and, once the page's next frame is on screen, asks
   * for the logo, the components and the recogniser. The answer ends it; late
   * start-up answers are dropped.
   */
  start(): () => void;
}

export function createStudio(storage: Storage | null): Studio {
  const stored = createSettingsStores(storage);
  const workspace = createStore<WorkspaceState>(INITIAL_WORKSPACE);
  const job = createJobControl({
    onFlowEnd: (end) => tellFlowEnd(end),
    currentPage: () => workspace.get().page,
  });
  // A notice of the list a flow loaded goes when an undo takes that list back;
  // what a save did besides writing is told in amber.
  const editor = createSubtitleEditor(
    job.reportError,
    undefined,
    job.dropListNotice,
    (text) => job.showNotice(text, "warning"),
    job.dropNotice,
  );
  const outputs = createOutputGuard(job.store);
  const stores: StudioStores = {
    settings: stored.settings,
    voices: stored.voices,
    workspace,
    job: job.store,
    subtitle: editor.store,
  };
  /** The start-up check of the tools while it runs. */
  let startupCheck: Promise<void> | null = null;
  const core: StudioCore = {
    ...stores,
    patch: workspace.set,
    updateSettings: stored.settings.set,
    updateVoices: (op) => stored.voices.set((v) => op(v)),
    runJob: job.runJob,
    runAction: job.runAction,
    reportError: job.reportError,
    showNotice: job.showNotice,
    outputs,
    loadSubtitle: editor.loadSubtitle,
    clearSrt: editor.clearSrt,
    startupCheck: () => startupCheck,
  };
  const logos = logoPreviews(core);
  const initialSvgPath = stored.settings.get().svgPath;

  /** The desktop hears of every flow's end: it shows the notice when the user does not see the window. */
  function tellFlowEnd(end: FlowEnd): void {
    if (!isDesktop()) return;
    const w = workspace.get();
    const notice = flowEndNotice(end, {
      exportedPath: w.exportedPath,
      videoPath: selectCurrentVideoPath(w),
      srtPath: editor.store.get().srtPath,
      dubPath: job.store.get().dubOutput === "speech" ? w.speechResult : w.dubPreviewPath,
    });
    bridge.flowEnded(notice).catch(() => {});
  }

  /**
   * The user closes the window: edits not yet saved are written first; while
   * a flow runs, the application goes on behind a hidden window and says where
   * the result will be. A paused flow would be lost with the window (nobody
   * could resume it behind a hidden one): the window stays and the user is
   * asked first.
   *
   * A flow that waits on the output question never goes behind a hidden
   * window, where nobody could answer it: the window stays with the question
   * and closes once it is answered. A close is no answer to it: 取消 would
   * throw away what a finished job made (a long export, a paid tidy) and 覆盖
   * or 另存为 would write a file the user never chose. Only when the program
   * is to end does the close answer 取消 itself, which removes the job's
   * output while it is still the window's own, before the window goes.
   */
  async function closeRequested({ ending }: CloseRequest): Promise<CloseAnswer> {
    await editor.flushSubtitleSave();
    const { busy, jobPaused, progress, outputQuestion } = job.store.get();
    if (!busy) {
      // A batch runs on behind the hidden window until it ends; a paused
      // one keeps its queue for the next start.
      const { running, paused } = batch.store.get().state;
      if (running && !paused && !ending) return { keepRunning: BATCH_GOES_ON };
      return;
    }
    if (outputQuestion !== null) {
      if (ending) {
        outputs.answer("cancel");
        await flowEnded();
        return;
      }
      job.store.set({ closeAfterAnswer: true });
      return { stayOpen: true };
    }
    if (jobPaused) {
      job.store.set({ closeQuestion: true });
      return { stayOpen: true };
    }
    const w = workspace.get();
    const notice = keepRunningNotice(progress, {
      exportPath: w.exportPath,
      outputDir: stored.settings.get().outputDir,
      srtPath: editor.store.get().srtPath,
    });
    return { keepRunning: { title: notice.title, body: notice.body } };
  }

  function start(): () => void {
    let active = true;
    const live = () => active;
    const stops = [stored.persist(), editor.attach()];
    if (isDesktop()) {
      stops.push(listenJobProgress(job.applyProgress));
      stops.push(batch.follow());
      stops.push(onCloseRequested(closeRequested));
      stops.push(showEveryQuestion());
      // Files handed over while the page runs; those of the command line are taken below.
      const takeFiles = () =>
        bridge.takeOpenedFiles().then(
          (files) => (active ? opens.openFiles(files) : undefined),
          () => {},
        );
      stops.push(listenFilesOpened(() => void takeFiles()));
      // A tool picked or installed while this first check runs gives newer figures: keep them.
      const toolsAtStart = core.workspace.get().tools;
      const toolsUnchanged = () => core.workspace.get().tools === toolsAtStart;
      // The start-up questions go out once the page's next frame (the rendered
      // page) is on screen: their answers only fill in what it shows, and
      // taking them before would hold that frame up. A flow asked for
      // meanwhile waits for the tool check.
      const ask = (): Promise<void> | undefined => {
        if (!active) return;
        // What the window kept of a page whose process was lost comes back
        // before the files of the command line are taken.
        const keeper = startPageKeeper(
          { core, editor, setExportAudio: video.setExportAudio },
          live,
        );
        stops.push(keeper.stop);
        void logos.request(initialSvgPath ?? "", live);
        const tools = bridge.toolStatus().then(
          (tools) => {
            if (!active) return;
            if (toolsUnchanged()) core.patch({ tools });
            core.updateSettings((s) => {
              const next: Partial<StoredSettings> = {};
              if (s.outputDir === "") next.outputDir = tools.outputDir;
              if (!stored.proxyStored && tools.systemProxy && s.proxy.trim() === "") {
                next.proxy = tools.systemProxy;
              }
              return next;
            });
          },
          (failure: unknown) => {
            if (active && toolsUnchanged()) core.patch({ toolsError: errorText(failure) });
          },
        );
        bridge.omnivoiceStatus().then(
          (omnivoice) => active && core.patch({ omnivoice }),
          () => active && core.patch({ omnivoice: null }),
        );
        void batch.refresh();
        bridge.transcribeStatus().then(
          (answer) => active && core.patch({ speechReady: answer.ready === true }),
          () => active && core.patch({ speechReady: false }),
        );
        void keeper.restored.then(takeFiles);
        return tools;
      };
      const check = new Promise<void>((resolve) => afterFrameShown(() => resolve(ask())));
      // Registered first, so a flow that waited for the check finds it over.
      startupCheck = check;
      void check.then(() => {
        if (startupCheck === check) startupCheck = null;
      });
    }
    return () => {
      active = false;
      stops.forEach((stop) => stop());
    };
  }

  async function answerCloseQuestion(choice: CloseChoice): Promise<void> {
    if (!job.store.get().closeQuestion) return;
    job.store.set({ closeQuestion: false });
    if (choice === "stay") return;
    if (choice === "resume") {
      await job.togglePause();
      // A resume that failed says so in the banner; the window stays.
      if (job.store.get().jobPaused) return;
    } else {
      await job.cancel();
      await flowEnded();
    }
    // Closed again: a running flow goes on behind the hidden window, no flow lets it close.
    await withCurrentWindow((win) => win.close());
  }

  /**
   * Every output question a flow asks is seen: a window hidden while the flow
   * ran shows itself again, and is closed again once the question is
   * answered, as the user had closed it.
   */
  function showEveryQuestion(): () => void {
    let shown: OutputQuestion | null = null;
    return job.store.subscribe(() => {
      const question = job.store.get().outputQuestion;
      if (question === shown) return;
      shown = question;
      if (question === null) return;
      void withCurrentWindow(async (win) => {
        if (!(await win.showForQuestion())) return;
        // Answered meanwhile (the close was being asked about): the close goes on now.
        if (job.store.get().outputQuestion === question) job.store.set({ closeAfterAnswer: true });
        else await closeOnceFlowMovesOn();
      });
    });
  }

  /** The user's answer to the output question; a close that waited on it goes on after. */
  function answerOutputQuestion(choice: OutputChoice): void {
    const closing = job.store.get().closeAfterAnswer;
    if (closing) job.store.set({ closeAfterAnswer: false });
    outputs.answer(choice);
    if (closing) void closeOnceFlowMovesOn();
  }

  /**
   * After the answer a close waited on: the window closes once the flow has
   * moved on, when it has ended or a job of the back end reports progress (the
   * job then goes on behind the hidden window), so a flow cancelled by the
   * answer is not told as going on. A flow that asks again keeps the window
   * for that answer too.
   */
  function closeOnceFlowMovesOn(): Promise<void> {
    const answeredAt = job.store.get().progress;
    return new Promise<void>((resolve) => {
      const check = () => {
        const { busy, progress, outputQuestion } = job.store.get();
        if (busy && outputQuestion === null && progress === answeredAt) return;
        stop();
        if (busy && outputQuestion !== null) {
          job.store.set({ closeAfterAnswer: true });
          resolve();
          return;
        }
        resolve(withCurrentWindow((win) => win.close()));
      };
      const stop = job.store.subscribe(check);
      check();
    });
  }

  /** Settles once no flow runs. */
  function flowEnded(): Promise<void> {
    return new Promise((resolve) => {
      const check = () => {
        if (job.store.get().busy) return;
        stop();
        resolve();
      };
      const stop = job.store.subscribe(check);
      check();
    });
  }

  const video = videoFlows(core);
  const settings = settingsActions(core);
  const subtitles = subtitleFlows(core, editor);
  const batch = batchActions(core, {
    openVideo: video.openVideo,
    openSubtitle: subtitles.openSubtitle,
    flushSubtitleSave: editor.flushSubtitleSave,
  });
  const style = styleFlows(core, logos);
  const opens = openFlows(core, {
    openVideo: video.openVideo,
    openSubtitle: subtitles.openSubtitle,
    openLogo: style.openLogo,
    setUrl: settings.setUrl,
  });
  return {
    ...core,
    ...settings,
    ...voiceActions(core),
    loadSubtitle: editor.loadSubtitle,
    flushSubtitleSave: editor.flushSubtitleSave,
    dismissReadingNotice: editor.dismissReadingNotice,
    askEncoding: editor.askEncoding,
    closeEncodingChoice: editor.closeEncodingChoice,
    updateCueText: editor.updateCueText,
    splitCueSentences: editor.splitCueSentences,
    splitCueAt: editor.splitCueAt,
    mergeCueWithNext: editor.mergeCueWithNext,
    deleteCue: editor.deleteCue,
    undoCueChange: editor.undoCueChange,
    redoCueChange: editor.redoCueChange,
    endTypingRun: editor.endTypingRun,
    replaceCueList: editor.replaceCueList,
    selectCue: editor.selectCue,
    rowKeyOf: editor.rowKeyOf,
    ...timingFlows(core, editor),
    ...subtitles,
    ...style,
    ...video,
    ...dubFlows(core, video.setExportAudio),
    ...setupFlows(core),
    ...opens,
    clearError: job.clearError,
    answerOutputQuestion,
    answerCloseQuestion,
    togglePause: job.togglePause,
    cancel: job.cancel,
    batch,
    start,
  };
}
