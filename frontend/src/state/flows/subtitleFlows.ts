/** Flows that produce or change the subtitle being edited. */
import { bridge, pickPath, type PickPathOptions } from "@/lib/bridge";
import {
  bilingualOutputPathFor,
  extractedSubtitlePath,
  recognizedSubtitlePath,
  tidyOutputPathFor,
} from "@/lib/paths";
import { pickCaptionTrack } from "@/lib/requests";
import { trackLabel } from "@/lib/tracks";
import type { CaptionTrack } from "@/lib/types";

import type { StudioCore } from "../core";
import type { JobRun } from "../job";
import type { SubtitleEditor } from "../subtitleEditor";
import {
  captionSource,
  currentVideoPath,
  dropMessages,
  effectiveProxy,
  finish,
  loadedCues,
  startFlow,
} from "./common";
import { finishTidy, settleTidyFiles } from "./tidyFiles";
import { NO_CAPTIONS_TEXT } from "./videoFlows";

export const PICTURE_SUBTITLES_TEXT =
  "这个视频里的字幕是图片，不能提取成文字。烧在画面上的字幕也无法提取。";
export const NO_EMBEDDED_SUBTITLES_TEXT =
  "这个视频没有内嵌字幕。YouTube 字幕请粘贴链接后点「获取字幕」；烧在画面上的字幕无法提取。";

export type SpeechSource = "video" | "audio";

export interface SubtitleFlows {
  pickSrt(): Promise<void>;
  /**
   * Loads an SRT file as one picked in "选择字幕" is: edits of the subtitle
   * before it are written first; a file that cannot be read leaves its path
   * and the banner.
   */
  openSubtitle(path: string): Promise<void>;
  /** Drops the subtitle being edited, and the messages about it. */
  clearSrt(): void;
  /**
   * Reads the loaded file again in the encoding the user chose (its edits
   * are written first); its saves write that encoding from then on.
   */
  reopenSubtitle(encoding: string): Promise<void>;
  fetchCaptions(): Promise<void>;
  /** Saves the listed track of the language (the chosen one when none is given). */
  saveCaptions(language?: string): Promise<void>;
  extractEmbedded(streamIndex?: number): Promise<void>;
  recognizeSpeech(source: SpeechSource): Promise<void>;
  tidySubtitles(): Promise<void>;
}

const RECOGNITION_DIALOGS: Record<"audio" | "media", PickPathOptions> = {
  audio: {
    title: "选择音频",
    filters: [{ name: "音频", extensions: ["mp3", "wav", "m4a", "aac", "flac", "ogg"] }],
  },
  media: {
    title: "选择要识别的视频或音频",
    filters: [
      {
        name: "视频或音频",
        extensions: ["mp4", "mkv", "webm", "mov", "m4v", "mp3", "wav", "m4a", "aac", "flac", "ogg"],
      },
    ],
  },
};

export function subtitleFlows(core: StudioCore, editor: SubtitleEditor): SubtitleFlows {
  const { patch, runAction, loadSubtitle } = core;
  const link = () => core.workspace.get().url.trim();
  const outputDir = () => core.settings.get().outputDir;

  /**
   * Downloads the track's captions, loads them and remembers the language in
   * both places, while the link and video it started for are still current.
   */
  async function saveTrack(
    run: JobRun,
    track: CaptionTrack,
    current: () => boolean,
  ): Promise<void> {
    const saved = await run.step(() =>
      bridge.downloadCaptions({
        url: link(),
        outputDir: outputDir(),
        language: track.language,
        automatic: track.automatic,
        proxy: effectiveProxy(core),
      }),
    );
    const savedPath = await core.outputs.settle(run, saved);
    if (!current()) return;
    // A file without timed cues leaves its banner; saving still succeeded.
    await run.step(() => loadSubtitle(savedPath, current));
    if (!current()) return;
    patch({ captionLanguage: track.language });
    core.updateSettings({ captionLanguage: track.language });
    finish(core, `已保存${track.automatic ? "自动" : ""}字幕：${track.name}`, {
      phase: "captions",
      percent: 100,
      message: "字幕已保存",
    });
  }

  async function loadPicked(path: string): Promise<void> {
    dropMessages(core);
    try {
      // A file the user opens starts a new history of changes.
      await loadSubtitle(path, undefined, true);
    } catch (failure) {
      editor.dropSubtitle(path);
      throw failure;
    }
  }

  return {
    pickSrt: () =>
      runAction(async () => {
        const path = await pickPath({
          title: "选择字幕",
          filters: [{ name: "SRT 字幕", extensions: ["srt"] }],
        });
        if (!path) return;
        await loadPicked(path);
      }),

    openSubtitle: (path) => runAction(() => loadPicked(path)),

    clearSrt() {
      dropMessages(core);
      core.clearSrt();
    },

    reopenSubtitle: (encoding) =>
      runAction(async () => {
        const { srtPath, encodingChoice } = core.subtitle.get();
        const path = encodingChoice?.path ?? srtPath;
        editor.closeEncodingChoice();
        if (path === null) return;
        dropMessages(core);
        // Read in another encoding, the cues are another list: a history of its own.
        await loadSubtitle(path, undefined, true, encoding);
      }),

    fetchCaptions: () =>
      startFlow(
        core,
        () => [
          [link() !== "", "请先粘贴 YouTube 链接"],
          [outputDir() !== "", "请先选择输出目录"],
        ],
        async (run) => {
          const url = link();
          const proxy = effectiveProxy(core);
          const current = captionSource(core);
          const tracks = await run.step(() => bridge.listCaptions(url, proxy));
          if (!current()) return;
          patch({ captionTracks: tracks });
          const chosen = core.workspace.get().captionLanguage;
          const track = pickCaptionTrack(tracks, chosen || core.settings.get().captionLanguage);
          if (!track) {
            core.reportError(NO_CAPTIONS_TEXT);
            return;
          }
          patch({ captionLanguage: track.language });
          core.updateSettings({ captionLanguage: track.language });
          await saveTrack(run, track, current);
        },
      ),

    saveCaptions(language) {
      const w = core.workspace.get();
      const wanted = language ?? w.captionLanguage;
      const track = w.captionTracks.find((t) => t.language === wanted);
      return startFlow(
        core,
        () => [
          [link() !== "" && track !== undefined, "请先获取字幕语言"],
          [outputDir() !== "", "请先选择输出目录"],
        ],
        (run) => saveTrack(run, track!, captionSource(core)),
      );
    },

    extractEmbedded: (streamIndex) =>
      startFlow(
        core,
        () => [[currentVideoPath(core) !== null, "请先选择或下载视频"]],
        async (run) => {
          const videoPath = currentVideoPath(core)!;
          const known = core.workspace.get().embeddedTracks;
          const tracks =
            streamIndex !== undefined && known.length > 0
              ? known
              : await run.step(() => bridge.listEmbeddedSubtitles(videoPath));
          patch({ embeddedTracks: tracks });
          const textTracks = tracks.filter((t) => t.text);
          if (textTracks.length === 0) {
            throw tracks.length > 0 ? PICTURE_SUBTITLES_TEXT : NO_EMBEDDED_SUBTITLES_TEXT;
          }
          const track = textTracks.find((t) => t.index === streamIndex) ?? textTracks[0];
          // The back end's own name, unless the user chose another over replacing that file.
          const usual = extractedSubtitlePath(videoPath, track.language, track.index);
          const target = await core.outputs.confirm(run, usual);
          const extracted = await run.step(() =>
            bridge.extractEmbeddedSubtitle(
              videoPath,
              track.index,
              target.path === usual ? undefined : target.path,
              target.overwriteId,
            ),
          );
          const extractedPath = await core.outputs.settle(run, extracted);
          patch({ embeddedIndex: track.index, embeddedSrtPath: extractedPath });
          await run.step(() => loadSubtitle(extractedPath));
          finish(core, `已提取字幕：${trackLabel(track.name)}`, {
            phase: "extract-subs",
            percent: 100,
            message: "字幕已提取",
          });
        },
      ),

    recognizeSpeech: (source) =>
      runAction(async () => {
        const video = currentVideoPath(core);
        const media =
          source === "video" && video !== null
            ? video
            : await pickPath(RECOGNITION_DIALOGS[source === "audio" ? "audio" : "media"]);
        if (!media) return;
        await startFlow(
          core,
          () => [],
          async (run) => {
            // The back end's own name, unless the user chose another over replacing that file.
            const usual = recognizedSubtitlePath(media);
            const target = await core.outputs.confirm(run, usual);
            const result = await run.step(() =>
              bridge.transcribeMedia(
                media,
                effectiveProxy(core),
                target.path === usual ? undefined : target.path,
                target.overwriteId,
              ),
            );
            // The recogniser and its model are in place now.
            patch({ speechReady: true });
            const resultPath = await core.outputs.settle(run, result);
            const preview = await run.step(() => loadSubtitle(resultPath));
            if (!preview) return;
            finish(
              core,
              `已识别 ${preview.cueCount} 条字幕。需要中文时，再点「翻译整理字幕」。`,
              { phase: "transcribe", percent: 100, message: "字幕已识别" },
              { ofList: true },
            );
          },
        );
      }),

    tidySubtitles: () =>
      startFlow(
        core,
        () => {
          const s = core.subtitle.get();
          return [[s.srtPath !== null && loadedCues(s).length > 0, "请先选择字幕"]];
        },
        async (run) => {
          const s = core.subtitle.get();
          // The edited texts are sent, not the file on disk.
          const cues = loadedCues(s).map(({ text, start, end }) => ({ text, start, end }));
          const usual = tidyOutputPathFor(s.srtPath!);
          const output = await core.outputs.confirm(run, usual);
          // Both names are asked about before the job (whether it translates,
          // and so writes the bilingual file, is the back end's to find).
          const bilingual = core.settings.get().tidyBilingual
            ? await core.outputs.confirm(run, bilingualOutputPathFor(usual))
            : null;
          const result = await run.step(() =>
            bridge.tidySubtitles(
              { outputPath: output.path, cues, bilingualPath: bilingual?.path },
              effectiveProxy(core),
              output.overwriteId,
              bilingual?.overwriteId,
            ),
          );
          const files = await settleTidyFiles(
            core.outputs,
            run,
            result,
            bilingual?.overwriteId !== undefined,
          );
          const preview = await run.step(() => loadSubtitle(files.path));
          if (!preview) return;
          finishTidy(core, result, files, preview.cueCount, Boolean(bilingual), {
            phase: "tidy",
            percent: 100,
          });
        },
      ),
  };
}
