/**
 * The real waits for the page's next frame (setup.ts runs such work at once),
 * in a shown page whose frames the test draws itself.
 */
import { act } from "@testing-library/react";
import { vi } from "vitest";

import { afterFirstFrame, afterFrameShown } from "@/lib/afterFirstFrame";

export interface DrawnFrames {
  /** Draws one frame: its animation callbacks, then what waited for its paint. */
  draw(): void;
  /** Back to running such work at once. */
  restore(): void;
}

export async function drawFramesByHand(): Promise<DrawnFrames> {
  const real =
    await vi.importActual<typeof import("@/lib/afterFirstFrame")>("@/lib/afterFirstFrame");
  vi.mocked(afterFirstFrame).mockImplementation(real.afterFirstFrame);
  vi.mocked(afterFrameShown).mockImplementation(real.afterFrameShown);
  vi.useFakeTimers({ toFake: ["setTimeout"] });
  const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  return {
    draw() {
      act(() => frames.splice(0).forEach((frame) => frame(0)));
      act(() => vi.runOnlyPendingTimers());
    },
    restore() {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      visibility.mockRestore();
      vi.mocked(afterFirstFrame).mockImplementation((run) => run());
      vi.mocked(afterFrameShown).mockImplementation((run) => run());
    },
  };
}
