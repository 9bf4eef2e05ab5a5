/** The settings kept in the web view's local storage, and how they are restored at start. */
import {
  FONTS,
  type DubBackground,
  type DubMode,
  type FontId,
  type LogoPosition,
  type Quality,
  type SpeechLanguage,
  type SubtitleAlign,
  type SubtitleMode,
} from "./options";
import { DEFAULT_LIMITS, LIMIT_RANGES, type CueLimits } from "./readingSpeed";
import { DEFAULT_BATCH_CHOICES, restoreBatchChoices, type BatchChoices } from "./batch";
import type { DubVoice } from "./types";
import { newVoiceId, restoreVoices, type UserVoice } from "./voices";

export const SETTINGS_KEY = "korvinta:settings";

export interface StoredSettings {
  outputDir: string;
  proxy: string;
  proxyEnabled: boolean;
  quality: Quality;
  fontSize: number;
  subtitleMargin: number;
  subtitleMarginLeft: number;
  subtitleMarginRight: number;
  subtitleFont: FontId;
  subtitleAlign: SubtitleAlign;
  subtitleColor: string;
  subtitleOutline: boolean;
  subtitleOutlineColor: string;
  logoPosition: LogoPosition;
  /** Percent of the video width. */
  logoWidth: number;
  logoOpacity: number;
  /** Pixels of the video frame. */
  logoMargin: number;
  /** null keeps the logo's own colours. */
  logoColor: string | null;
  svgPath: string | null;
  logoEnabled: boolean;
  /** The language of the caption track saved last. */
  captionLanguage: string;
  dubVoice: DubVoice;
  dubMode: DubMode;
  userVoices: UserVoice[];
  selectedUserVoiceId: string;
  voiceDraftId: string;
  speechLanguage: SpeechLanguage;
  speechOutputDir: string | null;
  /** How the export carries the cues. */
  subtitleMode: SubtitleMode;
  dubBackground: DubBackground;
  /** A translating tidy also writes the bilingual file (Chinese over the original). */
  tidyBilingual: boolean;
  /** The reading speed and line length each cue row is checked against. */
  cueLimits: CueLimits;
  /** The steps ticked for the batch of videos. */
  batch: BatchChoices;
}

export const DEFAULT_SETTINGS: StoredSettings = {
  outputDir: "",
  proxy: "",
  proxyEnabled: true,
  quality: "1080",
  fontSize: 22,
  subtitleMargin: 48,
  subtitleMarginLeft: 24,
  subtitleMarginRight: 24,
  subtitleFont: "microsoft-yahei",
  subtitleAlign: "center",
  subtitleColor: "#ffffff",
  subtitleOutline: true,
  subtitleOutlineColor: "#000000",
  logoPosition: "top-right",
  logoWidth: 14,
  logoOpacity: 0.9,
  logoMargin: 32,
  logoColor: null,
  svgPath: null,
  logoEnabled: true,
  captionLanguage: "",
  dubVoice: "female",
  dubMode: "original",
  userVoices: [],
  selectedUserVoiceId: "",
  voiceDraftId: "",
  speechLanguage: "auto",
  speechOutputDir: null,
  subtitleMode: "burn",
  dubBackground: "replace",
  tidyBilingual: false,
  cueLimits: DEFAULT_LIMITS,
  batch: DEFAULT_BATCH_CHOICES,
};

/** Ranges that the restore clamps stored numbers into. */
export const RANGES = {
  fontSize: [14, 48],
  subtitleMargin: [0, 160],
  subtitleMarginLeft: [0, 160],
  subtitleMarginRight: [0, 160],
  logoWidth: [6, 36],
  logoOpacity: [0.2, 1],
  logoMargin: [0, 160],
} as const;

/** "#" and six hexadecimal digits after trimming, in lower case; else null. */
export function normalizeColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return /^#[0-9a-fA-F]{6}$/.test(trimmed) ? trimmed.toLowerCase() : null;
}

/** True for the project path of the built-in logo, which older versions stored as a user logo. */
export function isBuiltinLogoPath(path: string): boolean {
  return path.replaceAll("/", "\\").toLowerCase().endsWith("\\korvinta\\public\\logo-norquill.svg");
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function clampedNumber(
  value: unknown,
  [min, max]: readonly [number, number],
  fallback: number,
): number {
  if (typeof value !== "number" || Number.isNaN(value)) return fallback;
  return Math.min(max, Math.max(min, value));
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** Each limit a stored number within its range, else its default. */
function restoreLimits(value: unknown): CueLimits {
  const stored =
    typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_LIMITS;
  return {
    zhSpeed: clampedNumber(stored.zhSpeed, LIMIT_RANGES.speed, d.zhSpeed),
    zhLine: clampedNumber(stored.zhLine, LIMIT_RANGES.line, d.zhLine),
    otherSpeed: clampedNumber(stored.otherSpeed, LIMIT_RANGES.speed, d.otherSpeed),
    otherLine: clampedNumber(stored.otherLine, LIMIT_RANGES.line, d.otherLine),
  };
}

/** Parses the stored text; anything but a JSON object reads as an empty object. */
export function parseStoredSettings(raw: string | null): Record<string, unknown> {
  if (!raw) return {};
  try {
    const value: unknown = JSON.parse(raw);
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

export interface RestoredSettings {
  settings: StoredSettings;
  /** Whether a proxy text was stored at all (the system proxy is taken only at the first start). */
  proxyStored: boolean;
}

/** Restores every member by its own rule; a bad member never spoils the others. */
export function restoreSettings(
  raw: string | null,
  newId: () => string = newVoiceId,
): RestoredSettings {
  const s = parseStoredSettings(raw);
  const d = DEFAULT_SETTINGS;
  const svgPath =
    typeof s.svgPath === "string" && s.svgPath.trim() !== "" && !isBuiltinLogoPath(s.svgPath)
      ? s.svgPath
      : null;
  const speechOutputDir =
    typeof s.speechOutputDir === "string" && s.speechOutputDir.trim() !== ""
      ? s.speechOutputDir.trim()
      : null;
  const opacity =
    typeof s.logoOpacity === "number" && !Number.isNaN(s.logoOpacity)
      ? clampedNumber(
          s.logoOpacity > 1 ? s.logoOpacity / 100 : s.logoOpacity,
          RANGES.logoOpacity,
          d.logoOpacity,
        )
      : d.logoOpacity;
  const settings: StoredSettings = {
    outputDir: text(s.outputDir),
    proxy: text(s.proxy),
    proxyEnabled: s.proxyEnabled !== false,
    quality: oneOf(s.quality, ["1080", "720", "best"], d.quality),
    fontSize: clampedNumber(s.fontSize, RANGES.fontSize, d.fontSize),
    subtitleMargin: clampedNumber(s.subtitleMargin, RANGES.subtitleMargin, d.subtitleMargin),
    subtitleMarginLeft: clampedNumber(
      s.subtitleMarginLeft,
      RANGES.subtitleMarginLeft,
      d.subtitleMarginLeft,
    ),
    subtitleMarginRight: clampedNumber(
      s.subtitleMarginRight,
      RANGES.subtitleMarginRight,
      d.subtitleMarginRight,
    ),
    subtitleFont: oneOf(
      s.subtitleFont,
      FONTS.map((f) => f.id),
      d.subtitleFont,
    ),
    subtitleAlign: oneOf(s.subtitleAlign, ["left", "center", "right"], d.subtitleAlign),
    subtitleColor: normalizeColor(s.subtitleColor) ?? d.subtitleColor,
    subtitleOutline: s.subtitleOutline !== false,
    subtitleOutlineColor: normalizeColor(s.subtitleOutlineColor) ?? d.subtitleOutlineColor,
    logoPosition: oneOf(
      s.logoPosition,
      ["top-left", "top-right", "bottom-left", "bottom-right"],
      d.logoPosition,
    ),
    logoWidth: clampedNumber(s.logoWidth, RANGES.logoWidth, d.logoWidth),
    logoOpacity: opacity,
    logoMargin: clampedNumber(s.logoMargin, RANGES.logoMargin, d.logoMargin),
    logoColor: normalizeColor(s.logoColor),
    svgPath,
    logoEnabled: typeof s.logoEnabled === "boolean" ? s.logoEnabled : d.logoEnabled,
    captionLanguage: text(s.captionLanguage),
    dubVoice: oneOf(s.dubVoice, ["female", "male", "clone"], d.dubVoice),
    dubMode: oneOf(s.dubMode, ["original", "subtitle"], d.dubMode),
    ...restoreVoices(s, newId),
    speechLanguage: oneOf(s.speechLanguage, ["auto", "zh", "en"], d.speechLanguage),
    speechOutputDir,
    subtitleMode: oneOf(s.subtitleMode, ["burn", "track"], d.subtitleMode),
    dubBackground: oneOf(s.dubBackground, ["replace", "duck", "separate"], d.dubBackground),
    tidyBilingual: s.tidyBilingual === true,
    cueLimits: restoreLimits(s.cueLimits),
    batch: restoreBatchChoices(s.batch),
  };
  return { settings, proxyStored: typeof s.proxy === "string" };
}

/**
 * The stored text: exactly the members of `StoredSettings`, in their fixed
 * order (older members are not written again).
 */
export function serializeSettings(settings: StoredSettings): string {
  const ordered: Record<string, unknown> = {};
  for (const key of Object.keys(DEFAULT_SETTINGS) as (keyof StoredSettings)[]) {
    ordered[key] =
      key === "userVoices"
        ? settings.userVoices.map(({ id, name, path, refText }) => ({ id, name, path, refText }))
        : settings[key];
  }
  return JSON.stringify(ordered);
}

export function readSettings(storage: Storage | null, newId?: () => string): RestoredSettings {
  let raw: string | null;
  try {
    raw = storage?.getItem(SETTINGS_KEY) ?? null;
  } catch {
    // Storage that cannot be read counts as nothing stored.
    raw = null;
  }
  return restoreSettings(raw, newId);
}

export function writeSettings(storage: Storage | null, settings: StoredSettings): void {
  try {
    storage?.setItem(SETTINGS_KEY, serializeSettings(settings));
  } catch {
    // Storage full or unavailable: the settings live on for this session only.
  }
}
