/** The rendered logo preview: the last request wins, whatever order the answers come in. */
import { bridge } from "@/lib/bridge";

import type { StudioCore } from "./core";

export type LogoOutcome =
  { ok: true; latest: boolean } | { ok: false; latest: boolean; failure: unknown };

export interface LogoPreviews {
  /**
   * Renders the SVG file (the built-in logo for an empty path) into
   * `logoPreview`, or clears it when rendering fails; an answer that a newer
   * request (or `live` turning false) has overtaken changes nothing.
   */
  request(path: string, live?: () => boolean): Promise<LogoOutcome>;
}

export function logoPreviews({ patch }: StudioCore): LogoPreviews {
  let latest = 0;
  return {
    async request(path, live = () => true) {
      const number = ++latest;
      const current = () => number === latest && live();
      try {
        const answer = await bridge.previewLogo(path);
        if (current()) patch({ logoPreview: `data:image/png;base64,${answer.pngBase64}` });
        return { ok: true, latest: current() };
      } catch (failure) {
        if (current()) patch({ logoPreview: null });
        return { ok: false, latest: current(), failure };
      }
    },
  };
}
