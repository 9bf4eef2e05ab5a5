/** Pieces the flows share: preconditions, the current video, the request records. */
import { bridge } from "@/lib/bridge";
import {
  buildDubRequest,
  buildExportRequest,
  type DubInputs,
  type ExportInputs,
} from "@/lib/requests";
import type {
  DubRequest,
  ExportRequest,
  ExportedVideo,
  JobProgress,
  SubtitleCue,
} from "@/lib/types";
import { cloneVoiceRef } from "@/lib/voices";

import type { StudioCore } from "../core";
import type { JobRun, NoticeTone, RunJobOptions } from "../job";
import type { OutputTarget } from "../outputs";
import { selectCurrentVideoPath, selectEffectiveProxy } from "../selectors";
import type { SubtitleState } from "../subtitleEditor";
import type { StudioVideo } from "../workspace";

/** A precondition: the message shown when it does not hold. */
export type Precondition = readonly [holds: boolean, message: string];

/**
 * Runs a flow through `runJob` once its preconditions hold, checked in order:
 * the first that fails puts its message in the banner and nothing is called.
 * Nothing happens at all while another flow runs.
 *
 * A flow asked for while the start-up check still runs, whose preconditions
 * do not hold yet, waits for that check (it brings the default output folder)
 * and is judged once it has answered.
 */
export function startFlow(
  core: StudioCore,
  preconditions: () => readonly Precondition[],
  work: (run: JobRun) => Promise<void>,
  options?: RunJobOptions,
): Promise<void> {
  if (core.job.get().busy) return Promise.resolve();
  const failed = preconditions().find(([holds]) => !holds);
  if (failed) {
    const startup = core.startupCheck();
    if (startup) {
      return startup.then(() =>
        startFlow({ ...core, startupCheck: () => null }, preconditions, work, options),
      );
    }
    core.reportError(failed[1]);
    return Promise.resolve();
  }
  return core.runJob(work, options);
}

/** The cues of the loaded subtitle; none while a file loads or none is loaded. */
export function loadedCues(s: SubtitleState): readonly SubtitleCue[] {
  return s.status === "loaded" && s.subtitle ? s.subtitle.cues : [];
}

export const currentVideoPath = (core: StudioCore) => selectCurrentVideoPath(core.workspace.get());
export const effectiveProxy = (core: StudioCore) => selectEffectiveProxy(core.settings.get());

/** How a flow's notice is drawn and what it tells of (see JobState). */
export interface NoticeKind {
  tone?: NoticeTone;
  /** The notice tells of the cue list the flow loaded. */
  ofList?: boolean;
}

/** A flow's final notice and progress record. */
export function finish(
  core: StudioCore,
  notice: string | null,
  progress: JobProgress,
  { tone = "success", ofList = false }: NoticeKind = {},
): void {
  core.job.set(
    notice === null ? { progress } : { notice, noticeTone: tone, noticeOfList: ofList, progress },
  );
}

/**
 * Makes a video the current one; the loaded subtitle stays. The caption tracks
 * belong to the link they were listed for (a new link empties them): a video
 * downloaded from the link keeps them, a local file drops them and the chosen
 * language, so the caption list never saves a link's captions as the subtitle
 * of an unrelated file. Its callers are jobs, which start with the notice and
 * the banner cleared, so what shows now was raised by the job itself (a failed
 * pause, a failed save of cue edits) and stays.
 */
export function setVideo(core: StudioCore, video: StudioVideo, from: "link" | "file"): void {
  core.patch({
    video,
    sourceVideoPath: video.path,
    embeddedTracks: [],
    embeddedIndex: null,
    embeddedSrtPath: null,
    dubPreviewPath: null,
    exportAudio: "original",
    ...(from === "file" ? { captionTracks: [], captionLanguage: "" } : {}),
  });
}

/**
 * Drops the notice and the banner (with the action it came from) when the
 * user turns to another subtitle: both describe what was loaded before. What
 * the new load reports comes after and shows as usual. Another video comes
 * through a job, which starts with both dropped.
 */
export function dropMessages(core: StudioCore): void {
  core.job.set({
    notice: null,
    error: null,
    errorDetail: null,
    errorKept: null,
    errorSource: null,
  });
}

/**
 * Remembers the link and the video a caption job starts for, and answers
 * whether both are still current. A job's answers count only while they are,
 * so captions listed or saved for one link never attach to another link or to
 * a video chosen since.
 */
export function captionSource(core: StudioCore): () => boolean {
  const { url, video } = core.workspace.get();
  return () => {
    const w = core.workspace.get();
    return w.url === url && w.video === video;
  };
}

/** The export request from the stored style and the flow's inputs. */
export function exportRequest(core: StudioCore, inputs: ExportInputs): ExportRequest {
  return buildExportRequest(core.settings.get(), inputs);
}

/**
 * Exports into `output` (asked for already); the file where the export is
 * then (settled by the output guard) becomes the export path.
 */
export async function exportInto(
  core: StudioCore,
  run: JobRun,
  output: OutputTarget,
  inputs: Omit<ExportInputs, "outputPath">,
): Promise<ExportedVideo> {
  const request = exportRequest(core, { ...inputs, outputPath: output.path });
  const exported = await run.step(() => bridge.exportVideo(request, output.overwriteId));
  const path = await core.outputs.settle(run, exported);
  core.patch({ exportPath: path, exportedPath: path });
  return { ...exported, path };
}

/** Exports the video with the subtitle being edited into `output` (asked for already). */
export function exportWithSubtitle(
  core: StudioCore,
  run: JobRun,
  output: OutputTarget,
  inputs: Pick<ExportInputs, "videoPath" | "audioPath">,
): Promise<ExportedVideo> {
  const subtitle = core.subtitle.get();
  return exportInto(core, run, output, {
    ...inputs,
    srtPath: subtitle.srtPath,
    cues: loadedCues(subtitle),
  });
}

/** The selected clone voice's recording, when it has one. */
export function usableCloneVoice(core: StudioCore) {
  const v = core.voices.get();
  return cloneVoiceRef(v.userVoices, v.selectedUserVoiceId);
}

/** Whether the chosen voice can be used: any built-in voice, or a clone voice with a recording. */
export function voiceUsable(core: StudioCore): boolean {
  return core.voices.get().dubVoice !== "clone" || usableCloneVoice(core) !== null;
}

/** The dubbing request with the chosen voice and the effective proxy. */
export function dubRequest(
  core: StudioCore,
  inputs: Pick<
    DubInputs,
    "outputPath" | "continuous" | "language" | "cues" | "videoPath" | "background"
  >,
): DubRequest {
  return buildDubRequest({
    ...inputs,
    voice: core.voices.get().dubVoice,
    reference: usableCloneVoice(core),
    proxy: effectiveProxy(core),
  });
}

/** Whether the voice environment is known to be installed. */
export function voiceInstalled(core: StudioCore): boolean {
  return core.workspace.get().omnivoice?.installed === true;
}
