/**
 * The real wait for the page's next painted frame (setup.ts runs such work at
 * once), in a shown page whose frames the test draws itself.
 */
import { act } from "@testing-library/react";
import { vi } from "vitest";

import { afterFirstFrame } from "@/lib/afterFirstFrame";

export interface DrawnFrames {
  /** Runs the callbacks of the next frame, which come before its paint. */
  beforePaint(): void;
  /** Runs what was waiting for that frame's paint. */
  afterPaint(): void;
  /** Back to running such work at once. */
  restore(): void;
}

export async function drawFramesByHand(): Promise<DrawnFrames> {
  const real =
    await vi.importActual<typeof import("@/lib/afterFirstFrame")>("@/lib/afterFirstFrame");
  vi.mocked(afterFirstFrame).mockImplementation(real.afterFirstFrame);
  vi.useFakeTimers({ toFake: ["setTimeout"] });
  const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  return {
    beforePaint: () => act(() => frames.splice(0).forEach((frame) => frame(0))),
    afterPaint: () => act(() => vi.runOnlyPendingTimers()),
    restore() {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      visibility.mockRestore();
      vi.mocked(afterFirstFrame).mockImplementation((run) => run());
    },
  };
}
