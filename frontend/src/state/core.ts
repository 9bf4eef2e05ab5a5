/**
 * What every operation of the page is built from: the stores and the shared
 * helpers. Operations live in their own modules and take this core.
 */
import type { VoiceState } from "@/lib/voices";

import type { JobControl, JobState } from "./job";
import type { OutputGuard } from "./outputs";
import type { SettingsState } from "./settingsStore";
import type { Change, Store } from "./store";
import type { SubtitleEditor, SubtitleState } from "./subtitleEditor";
import type { WorkspaceState } from "./workspace";

export interface StudioStores {
  settings: Store<SettingsState>;
  voices: Store<VoiceState>;
  workspace: Store<WorkspaceState>;
  job: Store<JobState>;
  subtitle: Store<SubtitleState>;
}

export interface StudioCore extends StudioStores {
  /** Changes the working state. */
  patch(change: Change<WorkspaceState>): void;
  updateSettings(change: Change<SettingsState>): void;
  updateVoices(op: (voices: VoiceState) => VoiceState): void;
  runJob: JobControl["runJob"];
  runAction: JobControl["runAction"];
  reportError: JobControl["reportError"];
  showNotice: JobControl["showNotice"];
  /** Asks before a flow's output replaces a file this window did not write. */
  outputs: OutputGuard;
  loadSubtitle: SubtitleEditor["loadSubtitle"];
  clearSrt: SubtitleEditor["clearSrt"];
  /**
   * The start-up check of the tools while it runs (it brings the default
   * output folder and the tools' figures), else null.
   */
  startupCheck(): Promise<void> | null;
}
