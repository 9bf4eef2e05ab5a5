/**
 * The one place where the shell reads the page's state and starts its flows.
 * The shell's components use these hooks only; each selects just what it
 * shows, so a progress event renders the status bar again and nothing else.
 */
import {
  shallowEqual,
  useJob,
  useSettings,
  useStudio,
  useWorkspace,
  type SettingsSection,
  type StudioPage,
} from "@/state";
import type { JobProgress } from "@/lib/types";

export type { SettingsSection, StudioPage };

export interface ShellNavigation {
  page: StudioPage;
  settingsSection: SettingsSection;
  setPage(page: StudioPage): void;
  openSettings(section: SettingsSection): void;
}

export function useShellNavigation(): ShellNavigation {
  const { setPage, openSettings } = useStudio();
  const { page, settingsSection } = useWorkspace(
    (w) => ({ page: w.page, settingsSection: w.settingsSection }),
    shallowEqual,
  );
  return { page, settingsSection, setPage, openSettings };
}

/** What the "文件" menu's enable rules read. */
export interface ShellFileState {
  busy: boolean;
  outputDir: string;
  videoPath: string | null;
}

export function useShellFileState(): ShellFileState {
  const busy = useJob((j) => j.busy);
  const outputDir = useSettings((s) => s.outputDir);
  const videoPath = useWorkspace((w) => w.video?.path ?? null);
  return { busy, outputDir, videoPath };
}

export interface ShellJob {
  busy: boolean;
  jobPaused: boolean;
  progress: JobProgress;
}

export function useShellJob(): ShellJob {
  return useJob(
    (j) => ({ busy: j.busy, jobPaused: j.jobPaused, progress: j.progress }),
    shallowEqual,
  );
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
