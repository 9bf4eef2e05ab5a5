import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CueListPanel } from "@/components/cues";
import { rowReading, RUN_ROWS } from "@/components/cues/cueRules";
import { AFTER_PRESS_MS } from "@/components/cues/useEnteredRuns";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { SubtitleCue } from "@/lib/types";
import { PlaybackProvider, usePlaybackActions } from "@/state/playback";
import { StudioProvider, useStudio } from "@/state/StudioProvider";
import type { Studio } from "@/state/studio";

import { installMockHost, type MockHost } from "./mockHost";
import { settle } from "./studio";

// Every render of a row reads its cue's reading speed once: counting those
// counts row renders, each by its place in the list as it is at that render.
vi.mock("@/components/cues/cueRules", async (original) => {
  const actual = await original<typeof import("@/components/cues/cueRules")>();
  return { ...actual, rowReading: vi.fn(actual.rowReading) };
});
const rowRenders = vi.mocked(rowReading);
let renderedAt: number[] = [];
const renderedRows = () => renderedAt;

let mock: MockHost;
let studio: Studio;
let playback: ReturnType<typeof usePlaybackActions>;

function Probe() {
  const found = { studio: useStudio(), playback: usePlaybackActions() };
  useEffect(() => {
    studio = found.studio;
    playback = found.playback;
  });
  return null;
}

beforeEach(async () => {
  mock = installMockHost();
  for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
    mock.autoAnswers.set(cmd, () => {
      throw "skip";
    });
  }
  render(
    <StudioProvider storage={localStorage}>
      <PlaybackProvider>
        <TooltipProvider>
          <Probe />
          <CueListPanel />
        </TooltipProvider>
      </PlaybackProvider>
    </StudioProvider>,
  );
  await settle();
  const cues: SubtitleCue[] = Array.from({ length: 50 }, (_, i) => ({
    start: i,
    end: i + 0.5,
    text: `第${i + 1}句`,
    time: "",
  }));
  act(() => void studio.loadSubtitle("/s/a.srt"));
  mock.resolve("preview_subtitle", { cueCount: cues.length, cues });
  await settle();
  const actual = (
    await vi.importActual<typeof import("@/components/cues/cueRules")>("@/components/cues/cueRules")
  ).rowReading;
  rowRenders.mockImplementation((cue, limits) => {
    renderedAt.push(studio.subtitle.get().subtitle?.cues.indexOf(cue as SubtitleCue) ?? -1);
    return actual(cue, limits);
  });
  renderedAt = [];
});

afterEach(() => {
  mock.uninstall();
  localStorage.clear();
});

describe("row renders", () => {
  it("follow the play position with the rows that gain or lose the highlight alone", () => {
    // At 0 s the first cue is spoken.
    act(() => playback.setTime(3.1));
    expect(renderedRows().sort()).toEqual([0, 3]);
    renderedAt = [];
    // The same cue: nothing renders. Another cue: the old and the new row.
    act(() => playback.setTime(3.3));
    act(() => playback.setTime(3.45));
    expect(renderedRows()).toEqual([]);
    act(() => playback.setTime(4.2));
    expect(renderedRows().sort()).toEqual([3, 4]);
    renderedAt = [];
    // Out of every cue: the highlighted row alone.
    act(() => playback.setTime(4.7));
    expect(renderedRows()).toEqual([4]);
  });

  it("redraw only the edited row while typing, and no row on a job's progress", async () => {
    const user = userEvent.setup();
    await user.click(
      document.querySelector<HTMLElement>('[data-cue-index="7"] [data-slot="cue-text"]')!,
    );
    const box = document.querySelector<HTMLTextAreaElement>('[data-cue-index="7"] textarea')!;
    renderedAt = [];
    await user.type(box, "啊吧");
    expect(new Set(renderedRows())).toEqual(new Set([7]));
    renderedAt = [];
    act(() => {
      for (let i = 0; i < 20; i++)
        mock.emit("job-progress", { phase: "download", percent: i, message: `${i}%` });
    });
    expect(renderedRows()).toEqual([]);
  });

  /** Loads a list of ten runs of rows and waits until every row is in the page; answers its length. */
  const loadLongList = async () => {
    const count = RUN_ROWS * 10;
    const cues = Array.from({ length: count }, (_, i) => ({
      start: i,
      end: i + 0.5,
      text: `第${i + 1}句`,
      time: "",
    }));
    act(() => void studio.loadSubtitle("/s/b.srt", undefined, true));
    mock.resolve("preview_subtitle", { cueCount: count, cues });
    await settle();
    await waitFor(() => expect(document.querySelectorAll("[data-cue-index]")).toHaveLength(count));
    return count;
  };

  it("render the first run alone when a delete or its undo near the top renumbers a long list, the others over the next frames", async () => {
    const count = await loadLongList();
    for (const change of [() => studio.deleteCue(2), () => studio.undoCueChange()]) {
      renderedAt = [];
      act(change);
      // The list lays nothing out here: the rows in view are those of the cue spoken, the first.
      expect(Math.max(...renderedRows())).toBeLessThan(RUN_ROWS);
      await waitFor(() => expect(Math.max(...renderedRows())).toBeGreaterThanOrEqual(count - 2));
    }
    const numbers = [...document.querySelectorAll("[data-cue-index]")].map((row) =>
      Number(row.firstElementChild!.textContent!.split(".")[0]),
    );
    expect(numbers).toEqual(Array.from({ length: count }, (_, i) => i + 1));
  });

  it("leave the rows out of view to catch up once a held button is let go, and a moment after", async () => {
    const count = await loadLongList();
    // A band held on the sound's strip while a delete near the top renumbers every row.
    fireEvent.pointerDown(document.body, { button: 0, buttons: 1 });
    renderedAt = [];
    act(() => studio.deleteCue(2));
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    expect(Math.max(...renderedRows())).toBeLessThan(RUN_ROWS);
    fireEvent.pointerUp(document.body, { button: 0, buttons: 0 });
    const letGo = performance.now();
    await waitFor(() => expect(Math.max(...renderedRows())).toBeGreaterThanOrEqual(count - 2), {
      timeout: 5000,
    });
    expect(performance.now() - letGo).toBeGreaterThanOrEqual(AFTER_PRESS_MS);
    const rows = document.querySelectorAll("[data-cue-index]");
    expect(rows).toHaveLength(count - 1);
    expect(rows[count - 2].firstElementChild!.textContent!.split(".")[0]).toBe(String(count - 1));
  });
});
