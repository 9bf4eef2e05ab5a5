import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PLAYER_HOLD_MS } from "@/components/preview";
import { UNPLAYABLE_TEXT } from "@/pages/studio/DownloadSection";

import { installMockHost, type MockHost } from "./mockHost";
import { openStudioPage, settle } from "./studio";

let host: MockHost;

beforeEach(() => {
  window.localStorage.clear();
  // The strip has a width: it asks for its first screen, whose answer lets the player start.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
  host = installMockHost();
  host.autoAnswers.set("probe_media", (args) => ({
    path: args?.path,
    duration: 6,
    width: 640,
    height: 360,
    bytes: 1000,
  }));
});
afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
});

const player = () => document.querySelector<HTMLVideoElement>("[data-slot=video-preview] video");

/**
 * Picks a local video through "选择本地视频", as the user does, and lets its
 * player start (it waits for the waveform strip's first screen).
 */
async function pick(path: string) {
  host.dialogAnswers.push(path);
  fireEvent.click(screen.getByRole("button", { name: "选择本地视频" }));
  await settle();
  await waitFor(() => expect(player()?.hasAttribute("src") ?? true).toBe(true));
}
const unplayable = () => screen.queryByText(UNPLAYABLE_TEXT);

function failLoad() {
  const video = player();
  if (!video) throw new Error("no player to fail");
  act(() => {
    fireEvent.error(video);
  });
}

describe("the studio's video preview after a media error", { timeout: 30_000 }, () => {
  it("tries the load once more with a new player, and gives up with the message on the second error", async () => {
    await openStudioPage();
    await pick("/v/clip.mkv");
    const first = player();
    expect(first?.getAttribute("src")).toContain("/v/clip.mkv");

    failLoad();
    const second = player();
    expect(second).not.toBeNull();
    expect(second).not.toBe(first);
    expect(second?.getAttribute("src")).toBe(first?.getAttribute("src"));
    expect(unplayable()).not.toBeInTheDocument();

    failLoad();
    expect(player()).toBeNull();
    expect(unplayable()).toBeInTheDocument();
  });

  it("keeps the message for that load, and tries again when the same file is picked again", async () => {
    const h = await openStudioPage();
    await pick("/v/clip.mkv");
    failLoad();
    failLoad();
    // Nothing that leaves the load as it was brings the player back.
    act(() => h.studio.patch({ dubPreviewPath: "/v/clip_zh_dub.mp3" }));
    expect(unplayable()).toBeInTheDocument();

    await pick("/v/clip.mkv");
    expect(unplayable()).not.toBeInTheDocument();
    expect(player()?.getAttribute("src")).toContain("/v/clip.mkv");
    // The new pick has its own retry.
    failLoad();
    expect(player()).not.toBeNull();
    failLoad();
    expect(unplayable()).toBeInTheDocument();

    // A different path is previewed at once.
    await pick("/v/other.mp4");
    expect(unplayable()).not.toBeInTheDocument();
    expect(player()?.getAttribute("src")).toContain("/v/other.mp4");
  });

  it("does not count an error of a video dub against the video", async () => {
    const h = await openStudioPage();
    await pick("/v/clip.mkv");
    act(() => h.studio.patch({ dubPreviewPath: "/v/clip_dub.mp4" }));
    const dubPlayer = player();
    // A fresh dub is heard at once: the media element plays the dub's file.
    expect(dubPlayer?.getAttribute("src")).toContain("/v/clip_dub.mp4");
    failLoad();
    failLoad();
    expect(player()).toBe(dubPlayer);
    expect(unplayable()).not.toBeInTheDocument();
  });
});

describe("the player of a newly opened video", { timeout: 30_000 }, () => {
  // The strip has a width (it asks for its first screen only then), and the
  // player's longest wait runs only when the test moves the clock.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    host.autoAnswers.delete("audio_peaks");
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function pickHeld(path: string) {
    await openStudioPage();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    host.dialogAnswers.push(path);
    fireEvent.click(screen.getByRole("button", { name: "选择本地视频" }));
    for (let i = 0; i < 5; i++) await settle();
    expect(player()).not.toBeNull();
    expect(player()?.hasAttribute("src")).toBe(false);
  }

  it("starts once the waveform strip's first screen is shown", async () => {
    await pickHeld("/v/clip.mkv");
    // The strip's own ask is the one with its width's columns.
    const stripAsk = host.pending("audio_peaks").find((call) => Number(call.args?.columns) > 1);
    expect(stripAsk).toBeDefined();
    stripAsk?.resolve({ state: "reading", duration: 6, peaks: [-10, 10], error: null });
    for (let i = 0; i < 5; i++) await settle();
    expect(player()?.getAttribute("src")).toContain("/v/clip.mkv");
  });

  it("starts all the same when the strip has no answer in time", async () => {
    await pickHeld("/v/clip.mkv");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(PLAYER_HOLD_MS - 50);
    });
    expect(player()?.hasAttribute("src")).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(player()?.getAttribute("src")).toContain("/v/clip.mkv");
  });
});
