/**
 * The one place where the shell reads the page's state and starts its flows.
 * The shell's components use these hooks only, so a change in how the state is
 * kept touches this file alone.
 */
import type { StudioPage, SettingsSection } from "@/state/StudioProvider";
import { useStudio } from "@/state/StudioProvider";
import type { JobProgress } from "@/lib/types";

export type { SettingsSection, StudioPage };

export interface ShellNavigation {
  page: StudioPage;
  settingsSection: SettingsSection;
  setPage(page: StudioPage): void;
  openSettings(section: SettingsSection): void;
}

export function useShellNavigation(): ShellNavigation {
  const { page, settingsSection, setPage, openSettings } = useStudio();
  return { page, settingsSection, setPage, openSettings };
}

/** What the "文件" menu's enable rules read. */
export interface ShellFileState {
  busy: boolean;
  outputDir: string;
  videoPath: string | null;
}

export function useShellFileState(): ShellFileState {
  const { busy, outputDir, video } = useStudio();
  return { busy, outputDir, videoPath: video?.path ?? null };
}

export interface ShellJob {
  busy: boolean;
  jobPaused: boolean;
  progress: JobProgress;
}

export function useShellJob(): ShellJob {
  const { busy, jobPaused, progress } = useStudio();
  return { busy, jobPaused, progress };
}

/**
 * The flows that the menus and the status bar start. A flow that the page's
 * state does not offer (yet) is null, and the control that starts it is
 * disabled.
 */
export interface ShellFlows {
  pickVideo: (() => Promise<void>) | null;
  pickSrt: (() => Promise<void>) | null;
  pickLogo: (() => Promise<void>) | null;
  reveal: ((path: string) => Promise<void>) | null;
  togglePause: (() => Promise<void>) | null;
  cancel: (() => Promise<void>) | null;
}

type MaybeFlows = { [K in keyof ShellFlows]?: ShellFlows[K] | undefined };

export function useShellFlows(): ShellFlows {
  const studio = useStudio() as ReturnType<typeof useStudio> & MaybeFlows;
  return {
    pickVideo: studio.pickVideo ?? null,
    pickSrt: studio.pickSrt ?? null,
    pickLogo: studio.pickLogo ?? null,
    reveal: studio.reveal ?? null,
    togglePause: studio.togglePause ?? null,
    cancel: studio.cancel ?? null,
  };
}
