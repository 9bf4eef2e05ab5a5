/** The page's client state: the provider, the hooks and what their selectors read. */
export {
  StudioProvider,
  useBatch,
  useJob,
  useSettings,
  useStudio,
  useSubtitle,
  useVoices,
  useWorkspace,
} from "./StudioProvider";
export type { StudioProviderProps } from "./StudioProvider";
export type { Studio } from "./studio";
export type { StudioCore } from "./core";
export { CANCELLED_TEXT, IDLE_PROGRESS } from "./job";
export type { DubOutput, ErrorSource, JobRun, JobState } from "./job";
export type { SettingsState } from "./settingsStore";
export { AUTOSAVE_DELAY_MS, NO_TIMED_CUES_TEXT } from "./subtitleEditor";
export type { SubtitleState, SubtitleStatus } from "./subtitleEditor";
export type { SettingsSection, StudioPage, StudioVideo, WorkspaceState } from "./workspace";
export { shallowEqual } from "./store";
export * from "./selectors";
