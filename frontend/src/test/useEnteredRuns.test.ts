import { describe, expect, it } from "vitest";

import {
  afterChange,
  AT_ONCE_RUNS,
  entryStep,
  nextRuns,
  withRuns,
  type RunsState,
} from "@/components/cues/useEnteredRuns";

describe("runs entering per frame", () => {
  it.each([
    [1, 10, 10], // as many as fit in the budget
    [3, 10, 3],
    [25, 10, 1], // one run costs more than the budget: still one a frame, never none
    [0.001, 10, 64], // a cheap run: a bounded step all the same
    [0, 10, 64], // nothing measured yet
    [Number.NaN, 10, 64],
  ])("a run of %s ms with a budget of %s ms adds %s", (perRun, budget, expected) => {
    expect(entryStep(perRun, budget)).toBe(expected);
  });
});

describe("runs in the page and runs still to come", () => {
  it("enters the runs in view first, then the first ones still to come, each once and never one already in", () => {
    const entered = [1, 0, 0, 1, 0, 0, 0, 0];
    expect(nextRuns(entered, 3, [6, 7])).toEqual([6, 7, 1]);
    expect(nextRuns(entered, 2, [3, 6, 6, 7])).toEqual([6, 7]); // run 3 is in, run 6 asked twice
    expect(nextRuns(entered, 8)).toEqual([1, 2, 4, 5, 6, 7]);
    expect(nextRuns(entered, 1, [-1, 99])).toEqual([1]); // no such runs
    expect(nextRuns([1, 1], 4, [0])).toEqual([]);
  });

  it("holds the runs a change alters beyond a few at what they drew, except those kept, until they are brought in", () => {
    // Ten runs, all in but run 9; a "list" here is the set of runs it draws differently from "A".
    const state: RunsState<string> = {
      generation: "g",
      runs: Uint8Array.from([1, 1, 1, 1, 1, 1, 1, 1, 1, 0]),
      count: 9,
      list: "A",
      held: new Map(),
    };
    const altered = (drawn: string, now: string) =>
      drawn === "A" && now === "B" ? [0, 1, 2, 3, 4, 5, 6, 9] : [0, AT_ONCE_RUNS - 1];
    const few = afterChange(state, "C", altered, []);
    expect([few.list, few.held.size]).toEqual(["C", 0]);
    // Many: all held at "A" but the kept run 2, and run 9, which is not in the page.
    const many = afterChange(state, "B", altered, [2]);
    expect(many.list).toBe("B");
    expect([...many.held]).toEqual([0, 1, 3, 4, 5, 6].map((run) => [run, "A"]));
    // Kept in a later render, run 4 draws the list as it is then; the same list changes nothing.
    const kept = afterChange(many, "B", altered, [4]);
    expect([...kept.held.keys()]).toEqual([0, 1, 3, 5, 6]);
    expect(afterChange(kept, "B", altered, [])).toBe(kept);
    // Brought in: run 9 enters, runs 0 and 1 catch up.
    const brought = withRuns(kept, [0, 1, 9]);
    expect([brought.count, [...brought.held.keys()]]).toEqual([10, [3, 5, 6]]);
  });
});
