/** What the captions page shows and allows, as plain rules. */
import type { EmbeddedSubtitleTrack, SubtitlePreview, ToolStatus } from "@/lib/types";

/** At most this many cues are listed. */
export const LISTED_CUES = 40;

/** The tools count as usable while their state is unknown, or once they are ready. */
export const toolsUsable = (tools: ToolStatus | null) => tools === null || tools.ready;

/** The track select is offered only when there is a choice between text tracks. */
export function textTracks(tracks: readonly EmbeddedSubtitleTrack[]): EmbeddedSubtitleTrack[] {
  return tracks.filter((t) => t.text);
}

/** The file line: the SRT's name, and its cue count once loaded. */
export function subtitleFileLine(fileName: string, subtitle: SubtitlePreview | null): string {
  return subtitle ? `${fileName} · ${subtitle.cueCount} 条` : fileName;
}
