import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

afterEach(() => {
  cleanup();
});

// A wait for the page to show something is a deadline for a failure, not a
// measure of speed: a second is too little for a loaded machine.
configure({ asyncUtilTimeout: 10_000 });

// jsdom paints no frames: work that waits for the page's next frame runs at
// once here. The tests of that waiting put the real waits back (frames.ts).
vi.mock("@/lib/afterFirstFrame", () => ({
  afterFirstFrame: vi.fn((run: () => void) => run()),
  afterFrameShown: vi.fn((run: () => void) => run()),
}));

// Radix measures some primitives (the slider) with ResizeObserver, which jsdom lacks.
if (typeof globalThis.ResizeObserver === "undefined") {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
