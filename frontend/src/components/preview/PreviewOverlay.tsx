/** What the preview draws over the picture: the subtitle of the play position and the logo. */
import { memo, useCallback, useMemo } from "react";

import { isBilingualSubtitlePath } from "@/lib/paths";
import { shallowEqual, useSettings, useSubtitle, useWorkspace } from "@/state";
import { usePlaybackSelector, type PlaybackState } from "@/state/playback";

import { measureEmPerCell, previewFontFamilyCss } from "./fonts";
import {
  cuesAt,
  logoPlacement,
  ORIGINAL_LINE_SCALE,
  overlayLines,
  subtitlePlacement,
  type PictureBox,
} from "./overlay";
import { useRecoloredLogo } from "./useRecoloredLogo";

const ALIGN_ITEMS = { left: "flex-start", center: "center", right: "flex-end" } as const;

/** The cue text of the play position, drawn the way the export burns it; nothing without a subtitle file. */
export const SubtitleOverlay = memo(function SubtitleOverlay({ box }: { box: PictureBox }) {
  const srtPath = useSubtitle((s) => s.srtPath);
  const cues = useSubtitle((s) => s.subtitle?.cues ?? null);
  const selectShown = useCallback((p: PlaybackState) => cuesAt(cues, p.time), [cues]);
  // The same cues in the same order: the position moved without a cue coming or going.
  const shown = usePlaybackSelector(selectShown, shallowEqual);
  const look = useSettings(
    (s) => ({
      fontSize: s.fontSize,
      subtitleMargin: s.subtitleMargin,
      subtitleMarginLeft: s.subtitleMarginLeft,
      subtitleMarginRight: s.subtitleMarginRight,
      subtitleFont: s.subtitleFont,
      subtitleAlign: s.subtitleAlign,
      subtitleColor: s.subtitleColor,
      subtitleOutline: s.subtitleOutline,
      subtitleOutlineColor: s.subtitleOutlineColor,
    }),
    shallowEqual,
  );
  const fontFamily = useMemo(() => previewFontFamilyCss(look.subtitleFont), [look.subtitleFont]);
  if (!srtPath || shown.length === 0) return null;
  const place = subtitlePlacement(box, look, measureEmPerCell(fontFamily));
  const lines = overlayLines(shown, isBilingualSubtitlePath(srtPath));
  return (
    // A new element for each change of text, painted whole: with the sound's
    // strip under the preview, WebKit repainted only part of a cue that grew
    // from one line to two, and its second line stayed blank.
    <p
      key={lines.map((line) => line.text).join("\n")}
      data-slot="subtitle-overlay"
      className="pointer-events-none absolute z-10 m-0 flex flex-col"
      style={{
        left: place.left,
        right: place.right,
        bottom: place.bottom,
        alignItems: ALIGN_ITEMS[look.subtitleAlign] ?? "center",
        textAlign: look.subtitleAlign,
        fontFamily,
        fontSize: place.fontSize,
        lineHeight: place.lineHeight,
        color: look.subtitleColor,
        textShadow: place.textShadow || undefined,
      }}
    >
      {lines.map((line, i) => (
        // The export wraps a line too wide for the space between the margins
        // into balanced lines, breaking between Chinese characters as between
        // words, never before closing or after opening punctuation: so does
        // each line here.
        <span
          key={i}
          className="max-w-full text-balance break-normal whitespace-pre-wrap"
          style={line.original ? { fontSize: `${ORIGINAL_LINE_SCALE}em` } : undefined}
        >
          {line.text}
        </span>
      ))}
    </p>
  );
});

/** The logo in its corner, scaled to the picture; nothing while the logo is off or not rendered. */
export const LogoOverlay = memo(function LogoOverlay({
  box,
  videoWidth,
}: {
  box: PictureBox;
  videoWidth: number | null;
}) {
  const look = useSettings(
    (s) => ({
      logoEnabled: s.logoEnabled,
      logoColor: s.logoColor,
      logoPosition: s.logoPosition,
      logoWidth: s.logoWidth,
      logoOpacity: s.logoOpacity,
      logoMargin: s.logoMargin,
    }),
    shallowEqual,
  );
  const logoPreview = useWorkspace((w) => w.logoPreview);
  const studioWidth = useWorkspace((w) => w.video?.width ?? null);
  const image = useRecoloredLogo(look.logoEnabled ? logoPreview : null, look.logoColor);
  if (!look.logoEnabled || !image) return null;
  const place = logoPlacement(box.width, look, videoWidth ?? studioWidth);
  return (
    <img
      data-slot="logo-overlay"
      src={image}
      alt=""
      draggable={false}
      className="pointer-events-none absolute h-auto max-w-none"
      style={{
        width: place.width,
        top: place.top,
        bottom: place.bottom,
        left: place.left,
        right: place.right,
        opacity: look.logoOpacity,
      }}
    />
  );
});
