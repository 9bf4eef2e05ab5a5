/** What the settings page shows, as plain rules of the state it reads. */
import type { JobProgress, OmnivoiceStatus, ToolStatus } from "@/lib/types";
import type { ErrorSource, JobState, SettingsSection } from "@/state";

export function sectionTitle(section: SettingsSection | string): string {
  switch (section) {
    case "tools":
      return "组件";
    case "voice":
      return "语音模型";
    case "account":
      return "账户";
    default:
      return "通用";
  }
}

export const voiceInstalled = (omnivoice: OmnivoiceStatus | null) => omnivoice?.installed === true;

/** The voice environment's state in words: "已安装 · 显卡", "已安装 · CPU", "已安装" or "未安装". */
export function omnivoiceStatusLabel(omnivoice: OmnivoiceStatus | null): string {
  if (!voiceInstalled(omnivoice)) return "未安装";
  if (omnivoice!.device === "cuda") return "已安装 · 显卡";
  if (omnivoice!.device === "cpu") return "已安装 · CPU";
  return "已安装";
}

/** Whether the running job installs the voice separator (its every message names it). */
export function separatorInstalling(busy: boolean, progress: JobProgress): boolean {
  return busy && progress.phase === "omnivoice" && progress.message.includes("人声分离");
}

/** Whether the running job is a set-up job (tools or voice environment). */
export function setupRunning(busy: boolean, progress: JobProgress): boolean {
  return busy && (progress.phase === "tools" || progress.phase === "omnivoice");
}

export interface SetupRow {
  name: string;
  ready: boolean;
  /** The version or state shown at the right. */
  state: string;
}

const hasText = (value: string | null | undefined): value is string =>
  typeof value === "string" && value !== "";

export interface OneClickSetup {
  ready: boolean;
  rows: SetupRow[];
  /** The button's text; null when everything is ready (no button). */
  action: "一键安装" | "继续安装" | null;
}

export function oneClickSetup(
  tools: ToolStatus | null,
  omnivoice: OmnivoiceStatus | null,
): OneClickSetup {
  const toolsReady = tools?.ready === true;
  const voiceReady = voiceInstalled(omnivoice);
  const row = (name: string, version: string | null | undefined): SetupRow =>
    hasText(version)
      ? { name, ready: true, state: version }
      : { name, ready: false, state: "未安装" };
  const rows = [
    row("yt-dlp", tools?.ytdlpVersion),
    row("ffmpeg", tools?.ffmpegVersion),
    voiceReady
      ? { name: "语音模型", ready: true, state: omnivoiceStatusLabel(omnivoice) }
      : { name: "语音模型", ready: false, state: "未安装" },
  ];
  const ready = toolsReady && voiceReady;
  return {
    ready,
    rows,
    action: ready ? null : toolsReady || voiceReady ? "继续安装" : "一键安装",
  };
}

export interface ToolRow {
  name: string;
  /** The version, or "未找到". */
  version: string;
  found: boolean;
  path: string | null;
}

export function toolRows(tools: ToolStatus | null): ToolRow[] {
  const row = (
    name: string,
    version: string | null | undefined,
    path: string | null | undefined,
  ) => ({
    name,
    version: hasText(version) ? version : "未找到",
    found: hasText(version),
    path: hasText(path) ? path : null,
  });
  return [
    row("yt-dlp", tools?.ytdlpVersion, tools?.ytdlpPath),
    row("ffmpeg", tools?.ffmpegVersion, tools?.ffmpegPath),
  ];
}

/** The cards that show the failures of the actions started in them. */
export type ErrorCard = "tools" | "download" | "logo";

const CARD_OF_SOURCE: Partial<Record<ErrorSource, ErrorCard>> = {
  install: "tools",
  pickYtdlp: "tools",
  pickFfmpeg: "tools",
  pickOutputDir: "download",
  pickLogo: "logo",
};

/**
 * The page-wide error as one card shows it: a card of its own actions shows
 * their failures only; the one-click and the voice card (null) show every
 * failure of the settings page that no such card shows.
 */
export function cardError(
  job: Pick<JobState, "error" | "errorSource" | "errorPage">,
  card: ErrorCard | null,
): string | null {
  // A failure of another page belongs to that page.
  if (job.error === null || job.errorPage !== "settings") return null;
  const owner = job.errorSource === null ? null : (CARD_OF_SOURCE[job.errorSource] ?? null);
  return owner === card ? job.error : null;
}
