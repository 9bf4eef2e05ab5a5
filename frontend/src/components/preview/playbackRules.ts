/** The player's rules as plain functions: sources, the restore after a change of source, seeking, the dub's drift. */
import { isComposing } from "@/lib/keys";

export type ListeningMode = "original" | "dub";
export type DubKind = "audio" | "video";

/** A seek closer than this to where the picture already is would only stall it. */
export const SEEK_TOLERANCE_S = 0.02;
/** The audio dub is moved only when it drifts further than this from the picture. */
export const DUB_DRIFT_LIMIT_S = 0.35;
/** Restores closer to the start are not worth a seek; a restore stays this far from the end. */
export const RESTORE_FLOOR_S = 0.05;
export const SLIDER_STEP_S = 0.05;

const AUDIO_EXTENSIONS = [".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg"];

/** "audio" for a sound file by its extension, else "video". */
export function dubKindOf(path: string): DubKind {
  const lower = path.toLowerCase();
  return AUDIO_EXTENSIONS.some((ext) => lower.endsWith(ext)) ? "audio" : "video";
}

/** A dub is heard at once when there is one. */
export function initialMode(hasDub: boolean): ListeningMode {
  return hasDub ? "dub" : "original";
}

export interface MediaSources {
  /** What the picture element plays. */
  video: string;
  /** Whether the picture element is silent (its sound replaced by the audio dub). */
  muted: boolean;
  /** The audio dub's element source, present whenever an audio dub exists. */
  audio: string | null;
  /** Whether the audio dub is what is heard. */
  audioDub: boolean;
}

export function mediaSources(
  mode: ListeningMode,
  src: string,
  dubSrc: string | null,
  dubKind: DubKind | null,
): MediaSources {
  const dub = dubSrc !== null && dubKind !== null ? { src: dubSrc, kind: dubKind } : null;
  const dubMode = mode === "dub" && dub !== null;
  return {
    video: dubMode && dub.kind === "video" ? dub.src : src,
    muted: dubMode && dub.kind === "audio",
    audio: dub?.kind === "audio" ? dub.src : null,
    audioDub: dubMode && dub.kind === "audio",
  };
}

/**
 * Where a freshly loaded source starts: null to leave it at its start (a
 * target within 0.05 s of 0), else the target kept 0.05 s before the end when
 * the duration is known.
 */
export function restorePosition(target: number, duration: number): number | null {
  if (!(target > RESTORE_FLOOR_S)) return null;
  const limit =
    Number.isFinite(duration) && duration > 0 ? Math.max(0, duration - RESTORE_FLOOR_S) : target;
  return Math.min(target, limit);
}

/** Whether the picture at `position` must move for a seek to `target` (at least 0). */
export function seekNeeded(position: number, target: number): boolean {
  return Math.abs(position - Math.max(0, target)) > SEEK_TOLERANCE_S;
}

/**
 * Puts the picture at `t`. This web view never finishes a seek made while a
 * video stands paused at its end (it stays "seeking" for good); playing lets
 * it land. So such a video plays, muted, until the seek has landed, and
 * stands there paused again with its sound as it was.
 */
export function seekVideo(video: HTMLVideoElement, t: number): void {
  const atEnd = video.ended && video.paused;
  video.currentTime = t;
  if (!atEnd) return;
  const muted = video.muted;
  video.muted = true;
  video.addEventListener(
    "seeked",
    () => {
      video.pause();
      video.muted = muted;
    },
    { once: true },
  );
  video.play().catch(() => {
    video.muted = muted;
  });
}

/** Whether the audio dub must be moved to the picture. */
export function dubNeedsMove(
  audioPosition: number,
  videoPosition: number,
  forced: boolean,
): boolean {
  return forced || Math.abs(audioPosition - videoPosition) > DUB_DRIFT_LIMIT_S;
}

/** A duration worth showing: finite and positive, else 0 (unknown). */
export function knownDuration(duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? duration : 0;
}

/** The position slider's value: the time within the duration, 0 while the duration is unknown. */
export function sliderValue(time: number, duration: number): number {
  return duration > 0 ? Math.min(Math.max(0, time), duration) : 0;
}

/**
 * Whether a key press is the play/pause shortcut: a plain Space that is not
 * typed into a text field or meant for a control that Space itself presses.
 */
export function isPlayPauseKey(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  repeat: boolean;
  isComposing?: boolean;
  keyCode?: number;
  target: EventTarget | null;
}): boolean {
  if (event.key !== " " || event.ctrlKey || event.metaKey || event.altKey || event.repeat) {
    return false;
  }
  // A space that picks an input method's word is the method's.
  if (isComposing(event)) return false;
  const target = event.target;
  if (!(target instanceof Element)) return true;
  if (target.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])")) {
    return false;
  }
  // Space presses buttons, switches and sliders itself.
  return !target.closest(
    "button, a[href], summary, [role='button'], [role='switch'], [role='checkbox'], [role='radio'], [role='slider'], [role='tab'], [role='menuitem'], [role='option']",
  );
}
