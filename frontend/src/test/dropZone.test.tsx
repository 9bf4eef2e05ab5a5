/**
 * The drop zone over the window: what it says while a link is dragged over
 * the window is what letting go of it then does.
 */
import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DropZone } from "@/app/DropZone";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

const LINK = "https://www.youtube.com/watch?v=dropped";

let mock: MockHost;
let studio: StudioHarness;

beforeEach(async () => {
  mock = installMockHost();
  // Start-up calls are not what these tests look at.
  for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
    mock.autoAnswers.set(cmd, () => {
      throw "skip";
    });
  }
  studio = renderStudio(window.localStorage, <DropZone />);
  await settle();
});

afterEach(() => {
  studio.unmount();
  mock.uninstall();
  localStorage.clear();
});

/** The drop zone's lines, or null when it is not shown. */
function zone(): string[] | null {
  const shown = document.querySelector("[data-drop-zone]");
  return shown ? [...shown.querySelectorAll("p")].map((p) => p.textContent ?? "") : null;
}

/** Lets go of a browser's link over the window, as the web view hands the drop to the page. */
function dropLink(link: string) {
  const drop = new Event("drop", { bubbles: true, cancelable: true });
  const data: Record<string, string> = { "text/uri-list": link, "text/plain": link };
  Object.defineProperty(drop, "dataTransfer", {
    value: { types: Object.keys(data), getData: (type: string) => data[type] ?? "" },
  });
  document.body.dispatchEvent(drop);
  return drop;
}

describe("a link dragged over the window", () => {
  it.each([
    { when: "with no flow running", busy: false, says: ["松开即可填入视频链接"], fills: LINK },
    {
      when: "while a flow runs",
      busy: true,
      says: ["任务进行中", "请等当前任务结束后再拖入"],
      fills: "",
    },
  ])("says what its drop does $when", ({ busy, says, fills }) => {
    act(() => studio.studio.job.set({ busy }));
    act(() => mock.drag({ files: [], link: true }));
    expect(zone()).toEqual(says);
    let drop: Event | null = null;
    act(() => {
      drop = dropLink(LINK);
    });
    // Taken by the page either way: the web view never opens the link itself.
    expect(drop!.defaultPrevented).toBe(true);
    expect(zone()).toBeNull();
    expect(studio.current.url).toBe(fills);
  });
});
