import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { UNPLAYABLE_TEXT } from "@/pages/studio/DownloadSection";

import { installMockHost, type MockHost } from "./mockHost";
import { openStudioPage, settle } from "./studio";

let host: MockHost;

beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
  host.autoAnswers.set("probe_media", (args) => ({
    path: args?.path,
    duration: 6,
    width: 640,
    height: 360,
    bytes: 1000,
  }));
});
afterEach(() => host.uninstall());

/** Picks a local video through "选择本地视频", as the user does. */
async function pick(path: string) {
  host.dialogAnswers.push(path);
  fireEvent.click(screen.getByRole("button", { name: "选择本地视频" }));
  await settle();
}

const player = () => document.querySelector<HTMLVideoElement>("[data-slot=video-preview] video");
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
