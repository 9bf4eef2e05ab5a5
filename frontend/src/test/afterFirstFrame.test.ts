import { afterEach, describe, expect, it, vi } from "vitest";

import { afterFirstFrame, afterFrameShown } from "@/lib/afterFirstFrame";

// The helpers themselves, not the stand-ins the other tests use.
vi.unmock("@/lib/afterFirstFrame");

function stubVisibility(state: DocumentVisibilityState) {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(state);
}

/** A shown page whose animation frames the test runs itself, with its timers faked. */
function shownPageFrames(): FrameRequestCallback[] {
  vi.useFakeTimers();
  stubVisibility("visible");
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  return frames;
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("afterFirstFrame", () => {
  it("waits for the next frame and then for the task after its paint", () => {
    const frames = shownPageFrames();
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

  it.each([
    ["afterFirstFrame", afterFirstFrame],
    ["afterFrameShown", afterFrameShown],
  ])("%s runs at once in a hidden page, which gets no frames", (_, wait) => {
    stubVisibility("hidden");
    const frame = vi.fn();
    vi.stubGlobal("requestAnimationFrame", frame);
    const run = vi.fn();

    wait(run);
    expect(run).toHaveBeenCalledTimes(1);
    expect(frame).not.toHaveBeenCalled();
  });
});

describe("afterFrameShown", () => {
  it("waits for the next frame and then for the frame after it, which comes once it is shown", () => {
    const frames = shownPageFrames();
    const run = vi.fn();

    afterFrameShown(run);
    frames[0](0);
    // Painted, not yet shown.
    vi.runAllTimers();
    expect(run).not.toHaveBeenCalled();
    expect(frames).toHaveLength(2);
    frames[1](16);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
