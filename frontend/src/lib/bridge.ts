/**
 * The page's one channel to the back end: a thin wrapper per command, the
 * file-open dialog, the rule that turns any rejection into user text, the two
 * back-end events and the window and asset helpers.
 */
import {
  getHost,
  type CloseHandler,
  type DialogFilter,
  type HostWindow,
  type KorvintaHost,
} from "./host";
import type { BatchAdded, BatchChanged, BatchState, ExistingChoice } from "./batch";
import type { DesktopNotice } from "./jobNotices";
import type { DraggedItems, OpenedFile } from "./openedFiles";
import type {
  AudioPeaks,
  AccountPage,
  AiServiceChange,
  AiServiceStatus,
  AiServiceTest,
  AccountStatus,
  AccountUsage,
  CaptionTrack,
  DownloadedVideo,
  DubRequest,
  EmbeddedSubtitleTrack,
  EncodingChoice,
  ExportRequest,
  ExportedVideo,
  JobProgress,
  KeptOutput,
  LogoPreview,
  MediaProbe,
  ModelCheckResult,
  OmnivoiceStatus,
  PathResult,
  PathStatus,
  ProxyTestResult,
  SavedCaptions,
  SavedSubtitle,
  SubtitleCue,
  SubtitlePreview,
  SystemStats,
  TidyRequest,
  TidyResult,
  ToolStatus,
  TranscribeReady,
  VideoInfo,
  WrittenFile,
} from "./types";

export const DESKTOP_REQUIRED_TEXT =
  "请在 Korvinta 桌面窗口中使用（开发时运行 scripts/run 启动桌面程序）；在浏览器里只能预览界面。";

/** True when the page runs inside the desktop window. */
export function isDesktop(): boolean {
  return getHost() !== null;
}

/** Throws outside the desktop window, so that the studio commands reject before any call. */
export function requireDesktop(): KorvintaHost {
  const host = getHost();
  if (!host) throw new Error(DESKTOP_REQUIRED_TEXT);
  return host;
}

/** Copies an argument record without its unset (undefined) members. */
function withoutUnset<T extends object>(record: T): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

async function send<T>(host: KorvintaHost, cmd: string, args?: object): Promise<T> {
  return (await (args === undefined
    ? host.invoke(cmd)
    : host.invoke(cmd, withoutUnset(args)))) as T;
}

/** A studio command: refused outside the desktop window before anything is sent. */
async function call<T>(cmd: string, args?: object): Promise<T> {
  return send<T>(requireDesktop(), cmd, args);
}

/** An account command: no desktop guard (the account store only calls it inside the window). */
async function callAccount<T>(cmd: string, args?: object): Promise<T> {
  const host = getHost();
  if (!host) throw new Error(DESKTOP_REQUIRED_TEXT);
  return send<T>(host, cmd, args);
}

export type ToolKind = "ytdlp" | "ffmpeg";
export type Quality = "1080" | "720" | "best";

export const bridge = {
  toolStatus: () => call<ToolStatus>("tool_status"),
  installTools: () => call<ToolStatus>("install_tools"),
  setToolPath: (kind: ToolKind, path: string) => call<ToolStatus>("set_tool_path", { kind, path }),
  omnivoiceStatus: () => call<OmnivoiceStatus>("omnivoice_status"),
  installOmnivoice: (proxy: string) => call<OmnivoiceStatus>("install_omnivoice", { proxy }),
  installSeparator: (proxy: string) => call<OmnivoiceStatus>("install_separator", { proxy }),
  checkOmnivoiceModel: (proxy: string) =>
    call<ModelCheckResult>("check_omnivoice_model", { proxy }),
  testProxy: (proxy: string) => call<ProxyTestResult>("test_proxy", { proxy }),
  fetchVideoInfo: (url: string, proxy: string) =>
    call<VideoInfo>("fetch_video_info", { url, proxy }),
  downloadVideo: (args: { url: string; outputDir: string; quality: Quality; proxy: string }) =>
    call<DownloadedVideo>("download_video", {
      url: args.url,
      outputDir: args.outputDir,
      quality: args.quality,
      proxy: args.proxy,
    }),
  listCaptions: (url: string, proxy: string) =>
    call<CaptionTrack[]>("list_captions", { url, proxy }),
  downloadCaptions: (args: {
    url: string;
    outputDir: string;
    language: string;
    automatic: boolean;
    proxy: string;
  }) =>
    call<SavedCaptions>("download_captions", {
      url: args.url,
      outputDir: args.outputDir,
      language: args.language,
      automatic: args.automatic,
      proxy: args.proxy,
    }),
  probeMedia: (path: string) => call<MediaProbe>("probe_media", { path }),
  listEmbeddedSubtitles: (path: string) =>
    call<EmbeddedSubtitleTrack[]>("list_embedded_subtitles", { path }),
  /**
   * `outputPath`: another name than the usual one, which the user chose over
   * replacing a file; `overwriteId`: the file there the user agreed to replace.
   */
  extractEmbeddedSubtitle: (
    videoPath: string,
    streamIndex: number,
    outputPath?: string,
    overwriteId?: string,
  ) =>
    call<PathResult>("extract_embedded_subtitle", {
      videoPath,
      streamIndex,
      outputPath,
      overwriteId,
    }),
  transcribeStatus: () => call<TranscribeReady>("transcribe_status"),
  /** `outputPath` and `overwriteId` as for extractEmbeddedSubtitle. */
  transcribeMedia: (mediaPath: string, proxy: string, outputPath?: string, overwriteId?: string) =>
    call<PathResult>("transcribe_media", { mediaPath, proxy, outputPath, overwriteId }),
  /** `encoding`: read the file in this one (as the user chose), not the one its bytes tell. */
  previewSubtitle: (path: string, encoding?: string) =>
    call<SubtitlePreview>("preview_subtitle", { path, encoding }),
  /** The encodings the file can be read in, the likely ones first. */
  subtitleEncodings: (path: string) => call<EncodingChoice[]>("subtitle_encodings", { path }),
  /**
   * The back end writes the cues over the file they were read from (the
   * reading `reading` names): every line they do not change keeps its bytes,
   * in the form the file was read in (its encoding, mark and line ends), or
   * the whole file in UTF-8 where its encoding cannot hold the text. With
   * `keepOriginal`, it first keeps the file's own bytes beside it when its
   * reading lost something; whatever is asked, it keeps a version another
   * program wrote since the page read or wrote the file, and the original of
   * a file it first writes in UTF-8, and answers where.
   */
  saveSubtitle: (
    path: string,
    cues: readonly SubtitleCue[],
    reading: number | undefined,
    keepOriginal: boolean,
  ) =>
    call<SavedSubtitle | null>("save_subtitle", {
      path,
      cues: cues.map(({ origin, text, time }) => ({ origin: origin ?? null, text, time })),
      reading,
      keepOriginal,
    }),
  /** An empty path renders the built-in logo. */
  previewLogo: (path: string) => call<LogoPreview>("preview_logo", { path }),
  /**
   * What is read of the sound of [from, to) seconds of a video, in `columns`
   * columns; the back end reads near `from` first.
   */
  audioPeaks: (path: string, from: number, to: number, columns: number) =>
    call<AudioPeaks>("audio_peaks", { path, from, to, columns }),
  /** What the dubs' cache holds: the clips of earlier dubs and the separated backgrounds. */
  dubCacheStatus: () => call<{ bytes: number }>("dub_cache_status"),
  /** Empties that cache (refused while a job runs); answers the bytes freed. */
  clearDubCache: () => call<{ freed: number }>("clear_dub_cache"),
  /** `overwriteId`: the file at the output's name the user agreed to replace. */
  exportVideo: (request: ExportRequest, overwriteId?: string) =>
    call<ExportedVideo>("export_video", { ...exportArgs(request), overwriteId }),
  /**
   * The proxy goes along only when one is in use (the user's own service on
   * another machine takes it); `bilingualOverwriteId` is for the bilingual
   * file's name what `overwriteId` is for the output's.
   */
  tidySubtitles: (
    request: TidyRequest,
    proxy = "",
    overwriteId?: string,
    bilingualOverwriteId?: string,
  ) =>
    call<TidyResult>("tidy_subtitles", {
      request: {
        outputPath: request.outputPath,
        cues: request.cues.map(({ text, start, end }) => ({ text, start, end })),
        ...(request.bilingualPath === undefined
          ? {}
          : { bilingual: true, bilingualPath: request.bilingualPath }),
      },
      proxy: proxy === "" ? undefined : proxy,
      overwriteId,
      bilingualOverwriteId,
    }),
  aiServiceStatus: () => call<AiServiceStatus>("ai_service_status"),
  saveAiService: (service: AiServiceChange) =>
    call<AiServiceStatus>("save_ai_service", {
      service: {
        mode: service.mode,
        baseUrl: service.baseUrl,
        model: service.model,
        chunkChars: service.chunkChars,
        apiKey: service.apiKey,
      },
    }),
  testAiService: (proxy: string) =>
    call<AiServiceTest>("test_ai_service", { proxy: proxy === "" ? undefined : proxy }),
  listAiModels: (proxy: string) =>
    call<string[]>("list_ai_models", { proxy: proxy === "" ? undefined : proxy }),
  dubVideo: (request: DubRequest, overwriteId?: string) =>
    call<PathResult>("dub_video", { request: dubArgs(request), overwriteId }),
  pathExists: (path: string) => call<PathStatus>("path_exists", { path }),
  /**
   * Moves the window's own file (still the one `fileId` names) to `target`,
   * over the file there only when it is the one `overwriteId` names; the
   * answer keeps `takenPath` when yet another file holds `target`.
   */
  replaceOutput: (args: {
    path: string;
    fileId: string;
    target: string;
    overwriteId: string | null;
  }) => call<WrittenFile>("replace_output", args),
  /** Removes the window's own file, only while it is still the one `fileId` names. */
  discardOutput: async (path: string, fileId: string) => {
    await call<unknown>("discard_output", { path, fileId });
  },
  revealPath: async (path: string) => {
    await call<unknown>("reveal_path", { path });
  },
  /** The finished outputs kept because their folder refused them, newest first. */
  keptOutputs: () => call<KeptOutput[]>("kept_outputs"),
  /** Deletes a kept output, only while it is still the one `fileId` names. */
  deleteKeptOutput: async (path: string, fileId: string) => {
    await call<unknown>("delete_kept_output", { path, fileId });
  },
  saveVoiceSample: (wavBase64: string) => call<string>("save_voice_sample", { wavBase64 }),
  systemResources: () => call<SystemStats>("system_resources"),
  pauseJob: async () => {
    await call<unknown>("pause_job");
  },
  resumeJob: async () => {
    await call<unknown>("resume_job");
  },
  cancelJob: async () => {
    await call<unknown>("cancel_job");
  },
  accountStatus: () => callAccount<AccountStatus>("account_status"),
  accountRefresh: () => callAccount<AccountStatus>("account_refresh"),
  accountLoginStart: () => callAccount<AccountStatus>("account_login_start"),
  accountLoginCancel: () => callAccount<AccountStatus>("account_login_cancel"),
  accountLogout: () => callAccount<AccountStatus>("account_logout"),
  accountLoginReopen: async () => {
    await callAccount<unknown>("account_login_reopen");
  },
  accountUsage: () => callAccount<AccountUsage>("account_usage"),
  accountOpenPage: async (page: AccountPage) => {
    await callAccount<unknown>("account_open_page", { page });
  },
  /** Adds links, playlists, files and folders to the batch with the settings of their steps. */
  batchAdd: (sources: readonly string[], settings: Record<string, unknown>, proxy: string) =>
    call<BatchAdded>("batch_add", {
      sources: [...sources],
      settings,
      proxy: proxy === "" ? undefined : proxy,
    }),
  batchState: () => call<BatchState>("batch_state"),
  batchStart: async (existing: ExistingChoice, proxy: string) => {
    await call<unknown>("batch_start", { existing, proxy: proxy === "" ? undefined : proxy });
  },
  batchPause: async () => {
    await call<unknown>("batch_pause");
  },
  /** With an id, that video goes on after its review; without, the batch goes on. */
  batchContinue: async (id: number | undefined, proxy: string) => {
    await call<unknown>("batch_continue", { id, proxy: proxy === "" ? undefined : proxy });
  },
  batchRetry: async (id: number) => {
    await call<unknown>("batch_retry", { id });
  },
  batchRemove: async (id: number) => {
    await call<unknown>("batch_remove", { id });
  },
  /** The files handed over to the application since the last call, with what the back end found. */
  takeOpenedFiles: () => call<OpenedFile[]>("take_opened_files"),
  /** A flow ended; its notice shows when the user does not see the window. */
  flowEnded: (notice: DesktopNotice | null) =>
    call<boolean>(
      "flow_ended",
      notice ? { title: notice.title, body: notice.body, revealPath: notice.revealPath } : {},
    ),
  /** Hands the window the page's snapshot, to read back after a loss of the page's process. */
  keepPageState: async (state: string) => {
    await call<unknown>("keep_page_state", { state });
  },
  /** What the window kept of the page (its snapshot's text, or null) and the job a lost page waited for. */
  pageState: () => call<{ state: unknown; job: unknown }>("page_state"),
  /** The job a lost page waited for: whether it runs, and its answer once it has ended (given once). */
  lostJob: () => call<unknown>("lost_job"),
};

/** The export's 22 keys, always all present (null where unset). */
function exportArgs(r: ExportRequest): Record<string, unknown> {
  return {
    videoPath: r.videoPath,
    srtPath: r.srtPath ?? null,
    srtText: r.srtText ?? null,
    svgPath: r.svgPath ?? null,
    bundledLogo: r.bundledLogo,
    outputPath: r.outputPath,
    fontSize: r.fontSize,
    subtitleMargin: r.subtitleMargin,
    subtitleMarginLeft: r.subtitleMarginLeft,
    subtitleMarginRight: r.subtitleMarginRight,
    subtitleFont: r.subtitleFont,
    subtitleAlign: r.subtitleAlign,
    subtitleColor: r.subtitleColor,
    subtitleOutline: r.subtitleOutline,
    subtitleOutlineColor: r.subtitleOutlineColor,
    logoPosition: r.logoPosition,
    logoWidthPercent: r.logoWidthPercent,
    logoOpacity: r.logoOpacity,
    logoMargin: r.logoMargin,
    logoColor: r.logoColor ?? null,
    audioPath: r.audioPath ?? null,
    subtitleMode: r.subtitleMode,
  };
}

/** The dubbing request as sent: `language` only when one is set. */
function dubArgs(r: DubRequest): Record<string, unknown> {
  return withoutUnset({
    videoPath: r.videoPath,
    outputPath: r.outputPath,
    voice: r.voice,
    refAudio: r.refAudio,
    refText: r.refText,
    audioOnly: r.audioOnly,
    continuous: r.continuous,
    proxy: r.proxy,
    language: r.language,
    cues: r.cues.map(({ text, start, end }) => ({ text, start, end })),
    background: r.background,
  });
}

export interface PickPathOptions {
  title?: string;
  directory?: boolean;
  recursive?: boolean;
  filters?: DialogFilter[];
}

/** Opens the file-open dialog; answers one path, or null when the user cancelled. */
export async function pickPath(options: PickPathOptions): Promise<string | null> {
  const host = requireDesktop();
  const answer = await host.dialog.open(
    withoutUnset({
      title: options.title,
      directory: options.directory ?? false,
      recursive: options.recursive,
      multiple: false,
      filters: options.filters,
    }),
  );
  if (typeof answer === "string") return answer.length > 0 ? answer : null;
  if (Array.isArray(answer) && typeof answer[0] === "string") return answer[0];
  return null;
}

/** Opens the file-open dialog for several files; answers the paths picked, none when cancelled. */
export async function pickPaths(options: Omit<PickPathOptions, "directory">): Promise<string[]> {
  const host = requireDesktop();
  const answer = await host.dialog.open(
    withoutUnset({
      title: options.title,
      directory: false,
      multiple: true,
      filters: options.filters,
    }),
  );
  if (typeof answer === "string") return answer.length > 0 ? [answer] : [];
  if (Array.isArray(answer))
    return answer.filter((path) => typeof path === "string" && path.length > 0);
  return [];
}

const FALLBACK_ERROR_TEXT = "操作失败";

/**
 * The lines a program said about a failure (ffmpeg's, yt-dlp's, libcurl's),
 * which the back end answers apart from the user's text; null when there
 * are none. The page shows them folded under 详细信息.
 */
export function errorDetail(value: unknown): string | null {
  if (typeof value !== "object" || value === null || !("detail" in value)) return null;
  const detail = (value as { detail: unknown }).detail;
  return typeof detail === "string" && detail.trim() !== "" ? detail : null;
}

/** The one line of text that the user sees for any rejection. */
export function errorText(value: unknown): string {
  if (typeof value === "string") {
    return value.trim() !== "" ? value : FALLBACK_ERROR_TEXT;
  }
  if (value instanceof Error && value.message.trim() !== "") return value.message;
  if (typeof value === "object" && value !== null && "message" in value) {
    const message = (value as { message: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return FALLBACK_ERROR_TEXT;
}

/** Subscribes to "job-progress"; answers the unsubscribe function (a no-op outside the desktop window). */
export function listenJobProgress(handler: (progress: JobProgress) => void): () => void {
  const host = getHost();
  if (!host) return () => {};
  return host.listen("job-progress", (e) => handler(e.payload as JobProgress));
}

/** Subscribes to "batch-changed": the batch or one of its videos changed. */
export function listenBatchChanged(handler: (change: BatchChanged) => void): () => void {
  const host = getHost();
  if (!host) return () => {};
  return host.listen("batch-changed", (e) => handler(e.payload as BatchChanged));
}

/** Subscribes to "account-changed"; answers the unsubscribe function. */
export function listenAccountChanged(handler: (status: AccountStatus) => void): () => void {
  const host = getHost();
  if (!host) return () => {};
  return host.listen("account-changed", (e) => handler(e.payload as AccountStatus));
}

/** Subscribes to "files-opened": files were handed over, to be taken with `takeOpenedFiles`. */
export function listenFilesOpened(handler: () => void): () => void {
  const host = getHost();
  if (!host) return () => {};
  return host.listen("files-opened", () => handler());
}

/** Subscribes to "lost-job-ended": the job a lost page waited for has answered. */
export function listenLostJobEnded(handler: () => void): () => void {
  const host = getHost();
  if (!host) return () => {};
  return host.listen("lost-job-ended", () => handler());
}

/**
 * Lets the page finish work (a pending save) before the window closes, or
 * keep the application running behind a hidden window; answers the
 * unsubscribe function.
 */
export function onCloseRequested(handler: CloseHandler): () => void {
  const win = currentWindow();
  return win ? win.onCloseRequested(handler) : () => {};
}

/** Follows drags over the window (what they carry, null when gone); answers the unsubscribe function. */
export function onDrag(handler: (items: DraggedItems | null) => void): () => void {
  const win = currentWindow();
  return win ? win.onDrag(handler) : () => {};
}

let cachedWindow: HostWindow | null | undefined;

/** The page's own window; null outside the desktop window. Obtained once. */
export function currentWindow(): HostWindow | null {
  if (cachedWindow === undefined) {
    try {
      cachedWindow = getHost()?.window ?? null;
    } catch {
      cachedWindow = null;
    }
  }
  return cachedWindow;
}

/** Forgets the cached window handle (tests install a new host). */
export function resetCurrentWindow(): void {
  cachedWindow = undefined;
}

/** Runs one window operation; a failure is only written to the console. */
export async function withCurrentWindow(
  operation: (win: HostWindow) => Promise<unknown>,
): Promise<void> {
  const win = currentWindow();
  if (!win) return;
  try {
    await operation(win);
  } catch (error) {
    console.warn("[window] 窗口操作失败:", error);
  }
}

/** The asset URL of a local file for media and image elements; null for no path or outside the desktop. */
export function assetUrl(path: string | null | undefined): string | null {
  if (!path) return null;
  const host = getHost();
  return host ? host.convertFileSrc(path) : null;
}
