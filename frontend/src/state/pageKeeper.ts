/**
 * The page's side of what the window keeps of it: while the page runs, its
 * snapshot goes to the window whenever it changes; loaded again after its
 * process was lost, the page takes it back (the video, the subtitle with its
 * cues read again from the file, the dub, the export, the page shown), and
 * follows the job that the lost page waited for to its end, which it takes
 * as the flow would have: the file it wrote, with the question when it went
 * beside a file of its name. What the lost flow would have done after that
 * job (the export after a dub, say) is not done: the user starts it again.
 */
import { bridge, errorText, listenLostJobEnded } from "@/lib/bridge";
import {
  downloadedVideo,
  EMPTY_SNAPSHOT,
  lostJobEnd,
  readLostJob,
  restoreSnapshot,
  snapshotText,
  type LostAnswer,
  type LostJob,
  type PageSnapshot,
} from "@/lib/pageMemory";
import { fileNameOf, subtitledOutputPath, type ExportAudio } from "@/lib/paths";
import type { TidyResult } from "@/lib/types";

import type { StudioCore } from "./core";
import { finish, setVideo } from "./flows/common";
import { finishTidy, settleTidyFiles } from "./flows/tidyFiles";
import type { JobRun } from "./job";
import type { SubtitleEditor } from "./subtitleEditor";

/** Changes reach the window at most this often. */
export const KEEP_DELAY_MS = 200;
/**
 * While a lost page's job runs, the window says when it ends; a look this
 * often makes sure the flow never waits on a word that got lost.
 */
export const LOST_JOB_LOOK_MS = 5000;

export interface PageKeeperDeps {
  core: StudioCore;
  editor: Pick<SubtitleEditor, "dropSubtitle">;
  setExportAudio(audio: ExportAudio): void;
}

/** The page as the window keeps it, from the stores as they are now. */
export function currentSnapshot(core: StudioCore): PageSnapshot {
  const w = core.workspace.get();
  return {
    page: w.page,
    settingsSection: w.settingsSection,
    url: w.url,
    video: w.video,
    sourceVideoPath: w.sourceVideoPath,
    dubPreviewPath: w.dubPreviewPath,
    exportAudio: w.exportAudio,
    exportPath: w.exportPath,
    exportedPath: w.exportedPath,
    speechText: w.speechText,
    speechResult: w.speechResult,
    srtPath: core.subtitle.get().srtPath,
    dubOutput: core.job.get().dubOutput,
  };
}

/**
 * Takes back what the window kept (nothing on a first load), then keeps the
 * page from then on. `live` says whether the page still wants answers.
 * Answers when the page is restored (a job it follows may still run) and the
 * function that stops keeping.
 */
export function startPageKeeper(
  deps: PageKeeperDeps,
  live: () => boolean,
): { restored: Promise<void>; stop: () => void } {
  const { core } = deps;
  let endings = 0;
  const waiters = new Set<() => void>();
  const stopListening = listenLostJobEnded(() => {
    endings++;
    for (const wake of [...waiters]) wake();
  });
  /** Settles once the window has said a job ended since `seen`, or after a while. */
  const nextEnding = (seen: number) =>
    new Promise<void>((resolve) => {
      const wake = () => {
        if (endings === seen) return;
        waiters.delete(wake);
        clearTimeout(timer);
        resolve();
      };
      const timer = setTimeout(() => {
        waiters.delete(wake);
        resolve();
      }, LOST_JOB_LOOK_MS);
      waiters.add(wake);
      wake();
    });

  /** The answer of the lost page's job once it has ended; null when it ended with none kept. */
  async function lostAnswer(first: LostJob): Promise<LostAnswer | null> {
    let job = first;
    for (;;) {
      if (job.answer) return job.answer;
      if (!job.running) return null;
      const seen = endings;
      await nextEnding(seen);
      job = readLostJob(await bridge.lostJob());
    }
  }

  /** What the job's end leaves in the studio, as its flow would have left it. */
  async function takeEnd(run: JobRun, answer: LostAnswer, kept: PageSnapshot): Promise<void> {
    const end = lostJobEnd(answer, kept.dubOutput);
    if (end.kind === "failed") throw end.rejection;
    if (end.kind === "none") return;
    const tidy = answer.command === "tidy_subtitles" ? (end.answer as unknown as TidyResult) : null;
    // Whether the lost flow agreed to replace a file at the bilingual name is
    // not known: taken as yes, so a 取消 never removes that file.
    const files = tidy
      ? await settleTidyFiles(core.outputs, run, tidy, true)
      : { path: await core.outputs.settle(run, end.file), bilingualPath: null };
    const path = files.path;
    const name = fileNameOf(path);
    switch (end.use) {
      case "subtitle": {
        const preview = await run.step(() => core.loadSubtitle(path));
        if (!preview) return;
        if (tidy) {
          // The check box cannot change while the job runs, so it still says
          // whether the lost tidy was asked for a bilingual file.
          const asked =
            core.settings.get().tidyBilingual ||
            tidy.bilingualPath !== undefined ||
            tidy.bilingualError !== undefined;
          finishTidy(core, tidy, files, preview.cueCount, asked, end.progress);
        } else if (answer.command === "transcribe_media") {
          const notice = `已识别 ${preview.cueCount} 条字幕。需要中文时，再点「翻译整理字幕」。`;
          finish(core, notice, end.progress, { ofList: true });
        } else {
          finish(core, end.progress.message, end.progress, { ofList: true });
        }
        return;
      }
      case "export":
        core.patch({ exportPath: path, exportedPath: path });
        finish(core, end.progress.message, end.progress);
        return;
      case "dub":
        core.patch({ dubPreviewPath: path });
        deps.setExportAudio("dub");
        finish(core, `配音已保存：${name}`, end.progress);
        return;
      case "speech":
        core.patch((w) => ({ speechResult: path, speechRevision: w.speechRevision + 1 }));
        finish(core, `MP3 已生成：${name}`, end.progress);
        return;
      case "video":
        setVideo(core, downloadedVideo(kept.video, path, end.answer), "link");
        core.patch({ exportPath: subtitledOutputPath(path), exportedPath: null });
        finish(core, end.progress.message, end.progress);
        return;
    }
  }

  /** The lost page's job, followed as a flow of this page: busy, paused, stopped, ended. */
  function follow(first: LostJob, kept: PageSnapshot): void {
    void core.runJob(async (run) => {
      if (first.paused) core.job.set({ jobPaused: true });
      const answer = await lostAnswer(first);
      if (answer && live()) await takeEnd(run, answer, kept);
    });
  }

  async function restore(): Promise<void> {
    const { state, job } = await bridge.pageState();
    if (!live()) return;
    const kept = restoreSnapshot(state);
    const lost = readLostJob(job);
    if (kept) await takeBack(kept);
    if (live() && (lost.running || lost.answer)) follow(lost, kept ?? EMPTY_SNAPSHOT);
  }

  /** The page as it was kept; its cues are read again from the subtitle file. */
  async function takeBack(kept: PageSnapshot): Promise<void> {
    const { srtPath, dubOutput, ...working } = kept;
    core.patch(working);
    core.job.set({ dubOutput });
    if (srtPath !== null) {
      try {
        await core.loadSubtitle(srtPath, live, true);
      } catch (failure) {
        // Gone or unreadable since: the path stays, and the banner says why.
        deps.editor.dropSubtitle(srtPath);
        core.reportError(errorText(failure));
      }
    }
  }

  /** Hands the window every change of the snapshot, a few at a time. */
  function keep(): () => void {
    let sent = snapshotText(currentSnapshot(core));
    let timer: ReturnType<typeof setTimeout> | null = null;
    const send = () => {
      timer = null;
      const text = snapshotText(currentSnapshot(core));
      if (text === sent) return;
      sent = text;
      bridge.keepPageState(text).catch(() => {});
    };
    const changed = () => {
      if (timer === null) timer = setTimeout(send, KEEP_DELAY_MS);
    };
    // The first load's snapshot (nothing kept yet) is sent at once.
    bridge.keepPageState(sent).catch(() => {});
    const stops = [core.workspace, core.subtitle, core.job].map((store) =>
      store.subscribe(changed),
    );
    return () => {
      if (timer !== null) clearTimeout(timer);
      stops.forEach((stop) => stop());
    };
  }

  let stopKeeping: (() => void) | null = null;
  let stopped = false;
  const restored = restore()
    .catch(() => {})
    .then(() => {
      if (!stopped) stopKeeping = keep();
    });
  return {
    restored,
    stop: () => {
      stopped = true;
      stopListening();
      stopKeeping?.();
    },
  };
}
