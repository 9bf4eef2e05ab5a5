import { describe, expect, it } from "vitest";

import {
  changeEnd,
  emptyHistory,
  endTyping,
  heldCues,
  HISTORY_STEPS,
  historyBudget,
  recordChange,
  recordList,
  redo,
  TYPING_PAUSE_MS,
  undo,
  type CueChange,
  type CueDoc,
  type CueHistory,
} from "@/lib/cueHistory";

interface Cue {
  text: string;
}
type Doc = CueDoc<Cue, string>;
type History = CueHistory<Cue, string>;

const doc = (texts: string[], list = "a.srt"): Doc => ({
  cues: texts.map((text) => ({ text })),
  list,
});
const texts = (d: Doc) => d.cues.map((c) => c.text);

/**
 * A small editor over the pure history: each operation changes the doc as
 * the page does and records the change at the given time.
 */
function editor(initial: string[]) {
  let d = doc(initial);
  let h: History = emptyHistory();
  const change = (c: CueChange<Cue>, now: number) => {
    d = {
      ...d,
      cues: [...d.cues.slice(0, c.at), ...c.inserted, ...d.cues.slice(c.at + c.removed.length)],
    };
    h = recordChange(h, c, now, d.cues.length);
  };
  return {
    type(at: number, text: string, now: number) {
      change({ kind: "text", at, removed: [d.cues[at]], inserted: [{ text }] }, now);
    },
    split(at: number, parts: string[], now: number) {
      change(
        { kind: "split", at, removed: [d.cues[at]], inserted: parts.map((text) => ({ text })) },
        now,
      );
    },
    merge(at: number, now: number) {
      const removed = d.cues.slice(at, at + 2);
      change(
        { kind: "merge", at, removed, inserted: [{ text: removed.map((c) => c.text).join("") }] },
        now,
      );
    },
    remove(at: number, now: number) {
      change({ kind: "delete", at, removed: [d.cues[at]], inserted: [] }, now);
    },
    removeAll(now: number) {
      change({ kind: "delete", at: 0, removed: d.cues, inserted: [] }, now);
    },
    insert(at: number, text: string, now: number) {
      change({ kind: "insert", at, removed: [], inserted: [{ text }] }, now);
    },
    replaceList(next: string[], list: string, now: number) {
      const before = d;
      d = doc(next, list);
      h = recordList(h, before, now, d.cues.length);
    },
    undo() {
      const r = undo(h, d);
      if (r) {
        h = r.history;
        d = r.doc;
      }
      return r && { kind: r.kind, place: r.place };
    },
    redo() {
      const r = redo(h, d);
      if (r) {
        h = r.history;
        d = r.doc;
      }
      return r && { kind: r.kind, place: r.place };
    },
    pause() {
      h = endTyping(h);
    },
    get texts() {
      return texts(d);
    },
    get list() {
      return d.list;
    },
    get history() {
      return h;
    },
  };
}

describe("the undo history of a cue list", () => {
  it.each([
    {
      name: "typing, a split and a delete, taken back one by one and made again",
      run: (e: ReturnType<typeof editor>) => {
        e.type(0, "one!", 0);
        e.split(1, ["tw", "o"], 5000);
        e.remove(4, 9000);
      },
      start: ["one", "two", "three", "four"],
      after: ["one!", "tw", "o", "three"],
      steps: [
        {
          kind: "delete",
          texts: ["one!", "tw", "o", "three", "four"],
          place: { index: 4, caret: null },
        },
        {
          kind: "split",
          texts: ["one!", "two", "three", "four"],
          place: { index: 1, caret: null },
        },
        { kind: "text", texts: ["one", "two", "three", "four"], place: { index: 0, caret: 3 } },
      ],
    },
    {
      name: "a merge and an insert",
      run: (e: ReturnType<typeof editor>) => {
        e.merge(0, 0);
        e.insert(1, "new", 2000);
      },
      start: ["a", "b", "c"],
      after: ["ab", "new", "c"],
      steps: [
        { kind: "insert", texts: ["ab", "c"], place: { index: 1, caret: null } },
        { kind: "merge", texts: ["a", "b", "c"], place: { index: 0, caret: null } },
      ],
    },
    {
      name: "deleting the only cue, then taking it back",
      run: (e: ReturnType<typeof editor>) => e.remove(0, 0),
      start: ["alone"],
      after: [],
      steps: [{ kind: "delete", texts: ["alone"], place: { index: 0, caret: null } }],
    },
  ])("$name", ({ run, start, after, steps }) => {
    const e = editor(start);
    run(e);
    expect(e.texts).toEqual(after);
    for (const step of steps) {
      const taken = e.undo();
      expect(taken?.kind).toBe(step.kind);
      expect(e.texts).toEqual(step.texts);
      expect(taken?.place).toEqual(step.place);
    }
    expect(e.undo()).toBeNull();
    for (const step of [...steps].reverse()) expect(e.redo()?.kind).toBe(step.kind);
    expect(e.texts).toEqual(after);
    expect(e.redo()).toBeNull();
  });

  it("shows after a redo the cue changed, or the one standing where cues were taken out", () => {
    const e = editor(["a", "b", "c"]);
    e.remove(2, 0);
    e.type(0, "ax", 2000);
    e.undo();
    e.undo();
    expect(e.redo()?.place).toEqual({ index: 1, caret: null });
    expect(e.redo()?.place).toEqual({ index: 0, caret: 2 });
  });

  it.each([
    // [what, the typing as [cue, text, ms], the steps it makes]
    [
      "keystrokes less than a pause apart",
      [
        [0, "a1", 0],
        [0, "a12", 900],
        [0, "a123", 1800],
      ],
      1,
    ],
    [
      "a pause of a second",
      [
        [0, "a1", 0],
        [0, "a12", TYPING_PAUSE_MS],
      ],
      2,
    ],
    [
      "typing in another cue",
      [
        [0, "a1", 0],
        [1, "b1", 100],
        [0, "a12", 200],
      ],
      3,
    ],
  ] as const)("one run of typing is one step: %s", (_what, keys, stepsMade) => {
    const e = editor(["a", "b"]);
    for (const [at, text, now] of keys) e.type(at, text, now);
    expect(e.history.done).toHaveLength(stepsMade);
  });

  it("ends a run of typing at another kind of change, an undo, or when told", () => {
    const e = editor(["a", "b", "c"]);
    e.type(0, "a1", 0);
    e.merge(1, 10);
    e.type(0, "a12", 20);
    expect(e.history.done).toHaveLength(3);
    e.undo();
    e.type(0, "a1x", 30);
    expect(e.history.done).toHaveLength(3);
    e.pause();
    e.type(0, "a1xy", 40);
    expect(e.history.done).toHaveLength(4);

    // Typing again, less than a pause after the run that was taken back, in
    // the cue typed in before it: a step of its own, not more of that one.
    const f = editor(["a", "b"]);
    f.type(0, "a1", 0);
    f.type(1, "b1", 100);
    f.undo();
    f.type(0, "a12", 200);
    f.undo();
    expect(f.texts).toEqual(["a1", "b"]);
  });

  it("takes a whole run of typing back at once, the caret where the run began", () => {
    const e = editor(["hello world"]);
    e.type(0, "hello, world", 0);
    e.type(0, "hello, big world", 300);
    expect(e.undo()?.place).toEqual({ index: 0, caret: 5 });
    expect(e.texts).toEqual(["hello world"]);
    expect(e.redo()?.place).toEqual({ index: 0, caret: 10 });
    expect(e.texts).toEqual(["hello, big world"]);
  });

  it.each([
    {
      what: "a change of a cue",
      next: (e: ReturnType<typeof editor>) => e.remove(1, 6000),
      after: ["a1"],
      kind: "delete",
    },
    // A tidy or a recognition: the step taken back belongs to the old list.
    {
      what: "a whole new list",
      next: (e: ReturnType<typeof editor>) => e.replaceList(["x", "y"], "a.zh.srt", 6000),
      after: ["x", "y"],
      kind: "list",
    },
  ])("cuts what was taken back when something new is done: $what", ({ next, after, kind }) => {
    const e = editor(["a", "b"]);
    e.type(0, "a1", 0);
    e.type(1, "b1", 5000);
    e.undo();
    expect(e.history.undone).toHaveLength(1);
    next(e);
    expect(e.history.undone).toHaveLength(0);
    expect(e.redo()).toBeNull();
    expect(e.texts).toEqual(after);
    expect(e.undo()?.kind).toBe(kind);
    expect(e.texts).toEqual(["a1", "b"]);
    expect(e.undo()?.kind).toBe("text");
    expect(e.texts).toEqual(["a", "b"]);
    expect(e.undo()).toBeNull();
  });

  it("swaps a whole list with the one it replaced, its file with it", () => {
    const e = editor(["en 1", "en 2"]);
    e.type(1, "en 2!", 0);
    e.replaceList(["中 1", "中 2", "中 3"], "a.zh.srt", 5000);
    e.type(0, "中 1!", 9000);
    expect(e.undo()?.kind).toBe("text");
    expect(e.undo()).toEqual({ kind: "list", place: null });
    expect([e.list, e.texts]).toEqual(["a.srt", ["en 1", "en 2!"]]);
    expect(e.undo()?.kind).toBe("text");
    expect(e.texts).toEqual(["en 1", "en 2"]);
    e.redo();
    e.redo();
    expect([e.list, e.texts]).toEqual(["a.zh.srt", ["中 1", "中 2", "中 3"]]);
    e.redo();
    expect(e.texts).toEqual(["中 1!", "中 2", "中 3"]);
  });

  it(`keeps the newest ${HISTORY_STEPS} steps`, () => {
    const e = editor(["a"]);
    for (let i = 0; i < HISTORY_STEPS + 50; i++) e.type(0, `a${i}`, i * TYPING_PAUSE_MS);
    expect(e.history.done).toHaveLength(HISTORY_STEPS);
    let taken = 0;
    while (e.undo()) taken += 1;
    expect(taken).toBe(HISTORY_STEPS);
    expect(e.texts).toEqual(["a49"]);
  });

  it("holds a few copies of a long list at most, however many lists replaced it", () => {
    const long = (tag: string) => Array.from({ length: 10000 }, (_, i) => `${tag} ${i}`);
    const e = editor(long("first"));
    for (let i = 0; i < 10; i++) e.replaceList(long(`tidy ${i}`), `${i}.srt`, i);
    for (let i = 0; i < 200; i++) e.type(i, `edit ${i}`, 100 + i * TYPING_PAUSE_MS);
    expect(heldCues(e.history)).toBeLessThanOrEqual(historyBudget(10000));
    expect(heldCues(e.history)).toBeLessThanOrEqual(4 * 10000);
    // The typing is all still there, and the newest lists before it.
    let lists = 0;
    let typed = 0;
    for (let r = e.undo(); r; r = e.undo()) {
      if (r.kind === "list") lists += 1;
      else typed += 1;
    }
    expect(typed).toBe(200);
    expect(lists).toBeGreaterThanOrEqual(2);
    expect(e.texts[0]).toMatch(/^tidy \d 0$/u);
  });

  it("keeps the way back from a short list to the long list it replaced, whatever is done after", () => {
    const long = Array.from({ length: 10000 }, (_, i) => `cue ${i}`);
    const e = editor(long);
    e.replaceList(["short"], "b.srt", 0);
    for (let i = 0; i < 300; i++) e.type(0, `short ${i}`, 1000 + i * TYPING_PAUSE_MS);
    let typed = 0;
    let r = e.undo();
    for (; r?.kind === "text"; r = e.undo()) typed += 1;
    expect(typed).toBe(300);
    expect(r?.kind).toBe("list");
    expect([e.list, e.texts]).toEqual(["a.srt", long]);
    // Redone in turn, back to the short list as last typed.
    while (e.redo());
    expect([e.list, e.texts]).toEqual(["b.srt", ["short 299"]]);
  });

  it("keeps its newest step however large: a delete of all 2,500 cues can be undone", () => {
    const all = Array.from({ length: 2500 }, (_, i) => `cue ${i}`);
    const e = editor(all);
    for (let i = 0; i < 3; i++) e.type(i, `typed ${i}`, i * TYPING_PAUSE_MS);
    e.removeAll(10_000);
    expect(e.texts).toEqual([]);
    // Beyond the budget of an empty list: the older steps go, the newest stays.
    expect(heldCues(e.history)).toBeGreaterThan(historyBudget(0));
    expect(e.undo()).toEqual({ kind: "delete", place: { index: 0, caret: null } });
    expect(e.texts).toEqual(["typed 0", "typed 1", "typed 2", ...all.slice(3)]);
    expect(e.redo()?.kind).toBe("delete");
    expect(e.texts).toEqual([]);
  });

  it("keeps at least 200 ordinary steps of a short list", () => {
    const e = editor(["a", "b", "c", "d", "e"]);
    for (let i = 0; i < 100; i++) {
      e.split(0, ["x", "y"], i * 2);
      e.merge(0, i * 2 + 1);
    }
    expect(e.history.done).toHaveLength(200);
  });

  it.each([
    ["typed at the end", "abc", "abcdef", 6],
    ["typed in the middle", "hello world", "hello, world", 6],
    ["deleted in the middle", "hello, world", "hello world", 5],
    ["replaced", "a cat sat", "a dog sat", 5],
    ["the same", "same", "same", 4],
    ["doubled letter", "aa", "aaa", 3],
    ["emptied", "gone", "", 0],
  ])("the caret after a change stands at its end: %s", (_what, from, to, caret) => {
    expect(changeEnd(from, to)).toBe(caret);
  });
});
