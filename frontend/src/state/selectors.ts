/** Values derived from the stores, for components' selectors and for the flows. */
import type { UserVoice, VoiceState } from "@/lib/voices";

import type { SettingsState } from "./settingsStore";
import type { WorkspaceState } from "./workspace";

const draftVoice = (v: VoiceState) => v.userVoices.find((u) => u.id === v.voiceDraftId);

/** The draft voice's recording, when it has one. */
export function selectVoiceRefPath(v: VoiceState): string | null {
  const draft = draftVoice(v);
  return draft && draft.path.trim() !== "" ? draft.path : null;
}

export function selectVoiceRefText(v: VoiceState): string {
  return draftVoice(v)?.refText ?? "";
}

/** The selected user voice when it has a recording. */
export function selectActiveCloneVoice(v: VoiceState): UserVoice | null {
  const selected = v.userVoices.find((u) => u.id === v.selectedUserVoiceId);
  return selected && selected.path.trim() !== "" ? selected : null;
}

/** Where spoken MP3s go: the speech folder when set, else the output folder. */
export function selectSpeechSaveDir(s: SettingsState): string {
  return s.speechOutputDir ?? s.outputDir;
}

/** The proxy every command gets: the trimmed text while the proxy is switched on, else empty. */
export function selectEffectiveProxy(s: SettingsState): string {
  return s.proxyEnabled ? s.proxy.trim() : "";
}

/**
 * The extracted track the loaded subtitle is, if any: a subtitle recognised,
 * tidied or picked since is no track of the video.
 */
export function selectLoadedEmbeddedIndex(
  w: WorkspaceState,
  srtPath: string | null,
): number | null {
  return srtPath !== null && srtPath === w.embeddedSrtPath ? w.embeddedIndex : null;
}

/** The current video's file: the source path, else the video's own path. */
export function selectCurrentVideoPath(w: WorkspaceState): string | null {
  return w.sourceVideoPath ?? w.video?.path ?? null;
}
