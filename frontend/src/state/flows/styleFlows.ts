/** The logo of the export. */
import type { StudioCore } from "../core";
import type { LogoPreviews } from "../logo";

export interface StyleFlows {
  /** Back to the built-in logo; a failed preview only empties the picture. */
  clearLogo(): Promise<void>;
}

export function styleFlows(core: StudioCore, logos: LogoPreviews): StyleFlows {
  return {
    async clearLogo() {
      core.updateSettings({ svgPath: null });
      await logos.request("");
    },
  };
}
