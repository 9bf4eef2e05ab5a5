/** The logo of the export. */
import { pickPath } from "@/lib/bridge";

import type { StudioCore } from "../core";
import type { LogoPreviews } from "../logo";

export interface StyleFlows {
  /**
   * An SVG file becomes the logo and is rendered; one that cannot be rendered
   * is dropped for the built-in logo, whose picture comes back.
   */
  pickLogo(): Promise<void>;
  /** An SVG file becomes the logo, as one picked in "选择 SVG Logo" does. */
  openLogo(path: string): Promise<void>;
  /** Back to the built-in logo; a failed preview only empties the picture. */
  clearLogo(): Promise<void>;
}

export function styleFlows(core: StudioCore, logos: LogoPreviews): StyleFlows {
  async function clearLogo() {
    core.updateSettings({ svgPath: null });
    await logos.request("");
  }

  async function applyLogo(path: string): Promise<false | void> {
    core.updateSettings({ svgPath: path, logoEnabled: true });
    const outcome = await logos.request(path);
    if (outcome.ok) return;
    // A newer pick or a clear has replaced this logo: its failure is no longer news.
    if (!outcome.latest) return false;
    // The built-in logo is in effect again: show its picture, not an empty box.
    void clearLogo();
    throw outcome.failure;
  }

  return {
    pickLogo: () =>
      core.runAction(async () => {
        const path = await pickPath({
          title: "选择 SVG Logo",
          filters: [{ name: "SVG", extensions: ["svg"] }],
        });
        if (!path) return false;
        return applyLogo(path);
      }, "pickLogo"),

    openLogo: (path) => core.runAction(() => applyLogo(path), "pickLogo"),

    clearLogo,
  };
}
