/** Files and links that reach the page from outside it: each opens as if picked. */
import { busyText, planOpenedFiles, roleOfPath, type OpenedFile } from "@/lib/openedFiles";

import type { StudioCore } from "../core";

export interface OpenFlows {
  /**
   * Opens files handed over by the desktop (the command line, "Open With", a
   * second start) or dropped on the window: the video as "选择本地视频" does,
   * then the subtitle as "选择字幕" does, then the logo as "选择 SVG Logo"
   * does; what cannot be opened is named in the banner. While a flow runs,
   * nothing opens, as no pick can.
   */
  openFiles(files: readonly OpenedFile[]): Promise<void>;
  /** A web link dropped on the window fills the link field, unless a flow runs. */
  dropLink(url: string): void;
}

export interface Openers {
  openVideo(path: string): Promise<void>;
  openSubtitle(path: string): Promise<void>;
  openLogo(path: string): Promise<void>;
  setUrl(url: string): void;
}

export function openFlows(core: StudioCore, openers: Openers): OpenFlows {
  return {
    async openFiles(files) {
      if (files.length === 0) return;
      if (core.job.get().busy) {
        const openable = files.filter((f) => f.status === "ok" && roleOfPath(f.path) !== null);
        const others = planOpenedFiles(files.filter((f) => !openable.includes(f))).problems;
        core.reportError(
          [...(openable.length > 0 ? [busyText(openable)] : []), ...others].join("\n"),
        );
        return;
      }
      const plan = planOpenedFiles(files);
      const before = core.job.get().error;
      if (plan.video !== null) await openers.openVideo(plan.video);
      if (plan.subtitle !== null) await openers.openSubtitle(plan.subtitle);
      if (plan.logo !== null) await openers.openLogo(plan.logo);
      if (plan.problems.length === 0) return;
      // Opening a video or a subtitle starts from a clear banner, so what it
      // shows now came from that opening; a logo leaves an older one alone.
      const now = core.job.get().error;
      const opened = plan.video !== null || plan.subtitle !== null;
      const raised = now !== null && (opened || now !== before) ? now : null;
      core.reportError([...(raised !== null ? [raised] : []), ...plan.problems].join("\n"));
    },

    dropLink(url) {
      if (core.job.get().busy) return;
      openers.setUrl(url);
    },
  };
}
