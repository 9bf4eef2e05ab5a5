/**
 * Where the preview draws the subtitle and the logo over the picture, so that
 * the user sees what the export burns in.
 *
 * The export burns SRT text with libass, whose script resolution for SRT is
 * 384 × 288: font size, bottom margin and outline scale with the frame height
 * / 288, the left and right margins with the frame width / 384. libass sizes a
 * font so that ascent + descent (the cell) equals the font size; CSS sizes the
 * em, so the preview divides by the font's cell-to-em ratio when it is known.
 * The logo is scaled to a percent of the video width (at least 32 px of the
 * video) and placed the margin's video pixels from both sides of its corner.
 * A bilingual subtitle's original lines are drawn at three quarters of the
 * size, as the export draws them.
 */
import type { LogoPosition } from "@/lib/options";
import type { SubtitleCue } from "@/lib/types";

/** The export's script height for SRT subtitles: font size and bottom margin are in its units. */
export const REFERENCE_HEIGHT = 288;
/** The export's script width for SRT subtitles: the side margins are in its units. */
export const REFERENCE_WIDTH = 384;
export const SMALLEST_FONT_PX = 8;
export const LINE_HEIGHT = 1.3;
/** The export's outline width in script units. */
const OUTLINE_WIDTH = 2;
const SMALLEST_OUTLINE_PX = 0.6;
/** The width the export assumes for a video whose width is unknown. */
export const FALLBACK_VIDEO_WIDTH = 1920;
/** The export never draws the logo narrower or wider than these (pixels of the video). */
const LOGO_MIN_PX = 32;
const LOGO_MAX_PX = 1920;

/** The size of a bilingual cue's original lines, of the size of its first line. */
export const ORIGINAL_LINE_SCALE = 0.75;

/** Every cue on screen at `time` (start ≤ time < end, not blank), in list order. */
export function cuesAt(
  cues: readonly SubtitleCue[] | null | undefined,
  time: number,
): SubtitleCue[] {
  if (!cues) return [];
  return cues.filter((cue) => cue.start <= time && time < cue.end && cue.text.trim() !== "");
}

export interface OverlayLine {
  text: string;
  /** An original line of a bilingual cue: drawn at ORIGINAL_LINE_SCALE. */
  original: boolean;
}

/**
 * The lines drawn for the cues on screen, blank ones left out as the export
 * collapses them. In a bilingual subtitle every line of a cue after its first
 * is an original line.
 */
export function overlayLines(cues: readonly SubtitleCue[], bilingual: boolean): OverlayLine[] {
  return cues.flatMap((cue) =>
    cue.text
      .split("\n")
      .filter((line) => line !== "")
      .map((text, i) => ({ text, original: bilingual && i > 0 })),
  );
}

export interface PictureBox {
  /** CSS pixels of the element holding the picture; 0 while not measured. */
  width: number;
  height: number;
}

/** Scale of the script's height units: the box height / 288, or 1 before the box is measured. */
export function verticalScale(box: PictureBox): number {
  return box.height > 0 ? box.height / REFERENCE_HEIGHT : 1;
}

/** Scale of the script's width units: the box width / 384, or 1 before the box is measured. */
export function horizontalScale(box: PictureBox): number {
  return box.width > 0 && box.height > 0 ? box.width / REFERENCE_WIDTH : 1;
}

export interface SubtitleLook {
  fontSize: number;
  subtitleMargin: number;
  subtitleMarginLeft: number;
  subtitleMarginRight: number;
  subtitleOutline: boolean;
  subtitleOutlineColor: string;
}

export interface SubtitlePlacement {
  left: number;
  right: number;
  bottom: number;
  /** The em size in CSS pixels. */
  fontSize: number;
  /** Line height as a multiple of the em. */
  lineHeight: number;
  /** The CSS text shadow that draws the outline; empty without outline. */
  textShadow: string;
}

/** The eight shadows of an outline d pixels wide, in the order right, left, down, up and the four diagonals. */
export function outlineShadow(d: number, color: string): string {
  const offsets: [number, number][] = [
    [d, 0],
    [-d, 0],
    [0, d],
    [0, -d],
    [d, d],
    [-d, d],
    [d, -d],
    [-d, -d],
  ];
  return offsets.map(([x, y]) => `${x}px ${y}px 0 ${color}`).join(", ");
}

/**
 * The subtitle paragraph's place and type. `emPerCell` is the font's em divided
 * by its ascent + descent, as measured in the page; without it (null) the em
 * is the font size and lines are 1.3 em apart.
 */
export function subtitlePlacement(
  box: PictureBox,
  look: SubtitleLook,
  emPerCell: number | null,
): SubtitlePlacement {
  const sy = verticalScale(box);
  const sx = horizontalScale(box);
  const ratio =
    emPerCell !== null && emPerCell > 0 && Number.isFinite(emPerCell) ? emPerCell : null;
  const cell = look.fontSize * sy;
  const fontSize = Math.max(SMALLEST_FONT_PX, ratio === null ? cell : cell * ratio);
  return {
    left: look.subtitleMarginLeft * sx,
    right: look.subtitleMarginRight * sx,
    bottom: look.subtitleMargin * sy,
    fontSize,
    // One cell per line, as the export spaces its lines.
    lineHeight: ratio === null ? LINE_HEIGHT : Math.max(cell, SMALLEST_FONT_PX / ratio) / fontSize,
    textShadow: look.subtitleOutline
      ? outlineShadow(Math.max(SMALLEST_OUTLINE_PX, OUTLINE_WIDTH * sy), look.subtitleOutlineColor)
      : "",
  };
}

export interface LogoLook {
  logoPosition: LogoPosition | string;
  /** Percent of the video width. */
  logoWidth: number;
  /** Pixels of the video. */
  logoMargin: number;
}

export interface LogoPlacement {
  width: number;
  top?: number;
  bottom?: number;
  left?: number;
  right?: number;
}

/** The corner's two sides; any unknown corner is the top right, as in the export. */
export function logoSides(position: string): ["top" | "bottom", "left" | "right"] {
  switch (position) {
    case "top-left":
      return ["top", "left"];
    case "bottom-left":
      return ["bottom", "left"];
    case "bottom-right":
      return ["bottom", "right"];
    default:
      return ["top", "right"];
  }
}

/** The logo's width and its distance from both sides of its corner, in CSS pixels of the box. */
export function logoPlacement(
  boxWidth: number,
  look: LogoLook,
  videoWidth: number | null | undefined,
): LogoPlacement {
  const base =
    videoWidth && Number.isFinite(videoWidth) && videoWidth > 0
      ? Math.max(videoWidth, 16)
      : FALLBACK_VIDEO_WIDTH;
  const videoPixels = Math.min(
    LOGO_MAX_PX,
    Math.max(LOGO_MIN_PX, Math.round((base * look.logoWidth) / 100)),
  );
  const perVideoPixel = boxWidth / base;
  const offset = look.logoMargin * perVideoPixel;
  const [vertical, horizontal] = logoSides(look.logoPosition);
  return { width: videoPixels * perVideoPixel, [vertical]: offset, [horizontal]: offset };
}
