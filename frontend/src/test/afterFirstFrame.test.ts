import { afterEach, describe, expect, it, vi } from "vitest";

import { afterFirstFrame } from "@/lib/afterFirstFrame";

// The helper itself, not the stand-in the other tests use.
vi.unmock("@/lib/afterFirstFrame");

function stubVisibility(state: DocumentVisibilityState) {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(state);
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("afterFirstFrame", () => {
  it("waits for the next frame and then for the task after its paint", () => {
    vi.useFakeTimers();
    stubVisibility("visible");
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) =>
      frames.push(callback),
    );
    const run = vi.fn();

    afterFirstFrame(run);
    vi.runAllTimers();
    expect(run).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);

    // The frame's callbacks run before its paint: still not yet.
    frames[0](0);
    expect(run).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("runs at once in a hidden page, which gets no frames", () => {
    stubVisibility("hidden");
    const frame = vi.fn();
    vi.stubGlobal("requestAnimationFrame", frame);
    const run = vi.fn();

    afterFirstFrame(run);
    expect(run).toHaveBeenCalledTimes(1);
    expect(frame).not.toHaveBeenCalled();
  });
});
