import { afterEach, describe, expect, it, vi } from "vitest";

import {
  acceptVoiceRef,
  addUserVoice,
  clearVoiceRef,
  cloneVoiceRef,
  currentVoiceSelectValue,
  newVoiceId,
  parseVoiceSelectValue,
  clearUserVoice,
  focusUserVoice,
  removeUserVoice,
  renameUserVoice,
  selectUserVoice,
  setUserVoiceFile,
  setVoiceRefText,
  voiceSelectItems,
  voiceSelectValue,
  type VoiceState,
} from "@/lib/voices";

const ids = () => {
  let n = 0;
  return () => `id${++n}`;
};

const empty: VoiceState = {
  userVoices: [],
  selectedUserVoiceId: "",
  voiceDraftId: "",
  dubVoice: "female",
};

const twoVoices: VoiceState = {
  userVoices: [
    { id: "a", name: "A", path: "/a.wav", refText: "ta" },
    { id: "b", name: "B", path: "", refText: "" },
  ],
  selectedUserVoiceId: "b",
  voiceDraftId: "b",
  dubVoice: "male",
};

describe("voice select values", () => {
  it.each([
    ["clone", "v1", "user:v1"],
    ["clone", "", "clone"],
    ["male", "v1", "male"],
    ["female", "", "female"],
  ] as const)("%s with id %j shows as %s", (voice, id, value) => {
    expect(voiceSelectValue(voice, id)).toBe(value);
  });

  it.each([
    ["user:v1", { voice: "clone", userVoiceId: "v1" }],
    ["male", { voice: "male" }],
    ["female", { voice: "female" }],
    ["clone", { voice: "female" }],
    ["robot", { voice: "female" }],
  ])("%s reads as %j", (value, parsed) => {
    expect(parseVoiceSelectValue(value)).toEqual(parsed);
  });
});

describe("the voice picker", () => {
  const ready = { id: "r", name: "录好的", path: "/r.wav", refText: "" };
  const bare = { id: "n", name: "没录的", path: " ", refText: "" };
  const state = (change: Partial<VoiceState>): VoiceState => ({ ...empty, ...change });

  it.each<[string, Partial<VoiceState>, string]>([
    [
      "a built-in voice",
      { dubVoice: "male", selectedUserVoiceId: "r", userVoices: [ready] },
      "male",
    ],
    [
      "the chosen user voice",
      { dubVoice: "clone", selectedUserVoiceId: "r", userVoices: [ready] },
      "user:r",
    ],
    [
      "a chosen voice without a recording",
      { dubVoice: "clone", selectedUserVoiceId: "n", userVoices: [bare, ready] },
      "user:n",
    ],
    [
      "the first ready voice for an unknown id",
      { dubVoice: "clone", selectedUserVoiceId: "gone", userVoices: [bare, ready] },
      "user:r",
    ],
    [
      "the first ready voice for no id",
      { dubVoice: "clone", selectedUserVoiceId: "", userVoices: [bare, ready] },
      "user:r",
    ],
    [
      "女声 when no voice is ready",
      { dubVoice: "clone", selectedUserVoiceId: "", userVoices: [bare] },
      "female",
    ],
    ["女声 for cloning without voices", { dubVoice: "clone" }, "female"],
  ])("shows %s", (_, change, value) => {
    expect(currentVoiceSelectValue(state(change))).toBe(value);
  });

  it("lists the built-in voices, then the user voices; one without a recording cannot be chosen", () => {
    const builtIn = [
      { value: "female", label: "女声" },
      { value: "male", label: "男声" },
    ];
    expect(voiceSelectItems(builtIn, [bare, ready])).toEqual([
      { value: "female", label: "女声", disabled: false },
      { value: "male", label: "男声", disabled: false },
      { value: "user:n", label: "没录的（未配置录音）", disabled: true },
      { value: "user:r", label: "录好的", disabled: false },
    ]);
  });
});

describe("cloneVoiceRef", () => {
  const voices = [
    { id: "a", name: "A", path: " /a.wav ", refText: " 你好 " },
    { id: "b", name: "B", path: "  ", refText: "x" },
  ];
  it.each([
    ["a recorded voice", "a", { path: "/a.wav", refText: "你好" }],
    ["a voice without a recording", "b", null],
    ["an unknown id", "zz", null],
  ])("for %s", (_, id, expected) => {
    expect(cloneVoiceRef(voices, id)).toEqual(expected);
  });
});

describe("voice operations", () => {
  it("names added voices by the count, so a name can repeat after a removal", () => {
    const newId = ids();
    let state = addUserVoice(empty, newId);
    state = addUserVoice(state, newId);
    state = addUserVoice(state, newId);
    expect(state.userVoices.map((v) => v.name)).toEqual(["我的声音", "我的声音 2", "我的声音 3"]);
    expect([state.selectedUserVoiceId, state.voiceDraftId, state.dubVoice]).toEqual([
      "id3",
      "id3",
      "clone",
    ]);
    state = removeUserVoice(state, "id2");
    state = addUserVoice(state, newId);
    expect(state.userVoices.map((v) => v.name)).toEqual(["我的声音", "我的声音 3", "我的声音 3"]);
  });

  it("moves a selection or draft off a removed voice and keeps the voice choice", () => {
    const afterB = removeUserVoice(twoVoices, "b");
    expect([afterB.selectedUserVoiceId, afterB.voiceDraftId, afterB.dubVoice]).toEqual([
      "a",
      "a",
      "male",
    ]);
    const afterAll = removeUserVoice(afterB, "a");
    expect([afterAll.selectedUserVoiceId, afterAll.voiceDraftId]).toEqual(["", ""]);
    const other = removeUserVoice({ ...twoVoices, selectedUserVoiceId: "a" }, "b");
    expect(other.selectedUserVoiceId).toBe("a");
  });

  it("refuses a blank name and keeps the voice's name", () => {
    expect(renameUserVoice(twoVoices, "a", "   ")).toBe(twoVoices);
    expect(renameUserVoice(twoVoices, "a", "新名字").userVoices[0].name).toBe("新名字");
  });

  it.each<[string, VoiceState, string[], string]>([
    ["the draft voice", twoVoices, ["/a.wav", "/new.wav"], "b"],
    [
      "the first voice when no draft is set",
      { ...twoVoices, voiceDraftId: "gone" },
      ["/new.wav", ""],
      "a",
    ],
    ["a new voice when there are none", empty, ["/new.wav"], "id1"],
  ])("gives an accepted sample to %s", (_, state, paths, chosen) => {
    const next = acceptVoiceRef(state, "/new.wav", ids());
    expect(next.userVoices.map((v) => v.path)).toEqual(paths);
    expect([next.voiceDraftId, next.selectedUserVoiceId, next.dubVoice]).toEqual([
      chosen,
      chosen,
      "clone",
    ]);
  });

  it("edits and clears only the draft voice", () => {
    const edited = setVoiceRefText(twoVoices, "说的话");
    expect(edited.userVoices.map((v) => v.refText)).toEqual(["ta", "说的话"]);
    const cleared = clearVoiceRef({ ...twoVoices, voiceDraftId: "a" });
    expect(cleared.userVoices[0]).toEqual({ id: "a", name: "A", path: "", refText: "" });
    expect(setVoiceRefText(empty, "x")).toBe(empty);
  });

  it("gives a picked file to that voice and chooses cloning", () => {
    const next = setUserVoiceFile(twoVoices, "b", "/b.wav");
    expect(next.userVoices[1].path).toBe("/b.wav");
    expect(next.dubVoice).toBe("clone");
    expect(setUserVoiceFile(twoVoices, "zz", "/x.wav")).toBe(twoVoices);
  });
});

describe("the reference text when a voice gets new audio", () => {
  const recorded: VoiceState = {
    userVoices: [
      { id: "a", name: "A", path: "/rec.wav", refText: "大家好。" },
      { id: "b", name: "B", path: "", refText: "我打的字" },
    ],
    selectedUserVoiceId: "a",
    voiceDraftId: "a",
    dubVoice: "clone",
  };
  it.each<[string, (s: VoiceState) => VoiceState, string, string]>([
    ["another file picked for it", (s) => setUserVoiceFile(s, "a", "/other.mp3"), "a", ""],
    ["the same file picked again", (s) => setUserVoiceFile(s, "a", " /rec.wav"), "a", "大家好。"],
    [
      "a file for a voice without audio",
      (s) => setUserVoiceFile(s, "b", "/b.wav"),
      "b",
      "我打的字",
    ],
    ["another file taken by the draft", (s) => acceptVoiceRef(s, "/other.wav"), "a", ""],
    [
      "a file for the first voice when no draft is set",
      (s) => acceptVoiceRef({ ...s, voiceDraftId: "" }, "/other.wav"),
      "a",
      "",
    ],
  ])("%s", (_, change, id, refText) => {
    const next = change(recorded);
    expect(next.userVoices.find((v) => v.id === id)?.refText).toBe(refText);
    expect(cloneVoiceRef(next.userVoices, id)?.refText).toBe(refText);
  });
});

describe("the voice choice under the voice operations", () => {
  const rec = (id: string) => ({ id, name: id, path: `/${id}.wav`, refText: "" });
  const bare = (id: string) => ({ id, name: id, path: "", refText: "" });
  const cloning = (selected: string, ...userVoices: VoiceState["userVoices"]): VoiceState => ({
    userVoices,
    selectedUserVoiceId: selected,
    voiceDraftId: selected,
    dubVoice: "clone",
  });
  // [dubVoice, selectedUserVoiceId, voiceDraftId, what the picker shows, a clone voice to send]
  type Choice = [string, string, string, string, boolean];

  it.each<[string, VoiceState, (s: VoiceState) => VoiceState, Choice]>([
    [
      "adding a voice with 男声 chosen",
      { ...cloning("a", rec("a")), dubVoice: "male" },
      (s) => addUserVoice(s, ids()),
      ["clone", "id1", "id1", "user:id1", false],
    ],
    [
      "adding the first voice",
      empty,
      (s) => addUserVoice(s, ids()),
      ["clone", "id1", "id1", "user:id1", false],
    ],
    [
      "deleting the only voice while cloning",
      cloning("a", rec("a")),
      (s) => removeUserVoice(s, "a"),
      ["clone", "", "", "female", false],
    ],
    [
      "deleting the chosen voice beside one not recorded",
      cloning("a", rec("a"), bare("b")),
      (s) => removeUserVoice(s, "a"),
      ["clone", "b", "b", "user:b", false],
    ],
    [
      "deleting the chosen voice beside recorded ones",
      cloning("b", bare("a"), rec("b"), rec("c")),
      (s) => removeUserVoice(s, "b"),
      ["clone", "a", "a", "user:a", false],
    ],
    [
      "deleting another voice",
      cloning("a", rec("a"), rec("b")),
      (s) => removeUserVoice(s, "b"),
      ["clone", "a", "a", "user:a", true],
    ],
    [
      "deleting the only voice with 男声 chosen",
      { ...cloning("a", rec("a")), dubVoice: "male" },
      (s) => removeUserVoice(s, "a"),
      ["male", "", "", "male", false],
    ],
    [
      "emptying the chosen voice",
      cloning("a", rec("a")),
      (s) => clearUserVoice(s, "a"),
      ["clone", "a", "a", "user:a", false],
    ],
    [
      "opening the file dialog of a voice not recorded",
      { ...cloning("a", rec("a"), bare("b")), dubVoice: "female" },
      (s) => focusUserVoice(s, "b"),
      ["female", "b", "b", "female", false],
    ],
    [
      "a file picked for a voice not chosen",
      cloning("a", rec("a"), bare("b")),
      (s) => setUserVoiceFile(s, "b", "/new.wav"),
      ["clone", "b", "a", "user:b", true],
    ],
    [
      "choosing a voice",
      { ...cloning("a", rec("a"), rec("b")), dubVoice: "male" },
      (s) => selectUserVoice(s, "b"),
      ["clone", "b", "a", "user:b", true],
    ],
    [
      "choosing a voice that is gone",
      { ...cloning("a", rec("a")), dubVoice: "male" },
      (s) => selectUserVoice(s, "gone"),
      ["male", "a", "a", "male", false],
    ],
    [
      "a sample accepted while 女声 is chosen",
      { ...cloning("a", bare("a")), dubVoice: "female" },
      (s) => acceptVoiceRef(s, "/a.wav"),
      ["clone", "a", "a", "user:a", true],
    ],
  ])("%s", (_, state, change, expected) => {
    const next = change(state);
    const sent =
      next.dubVoice === "clone" && cloneVoiceRef(next.userVoices, next.selectedUserVoiceId);
    expect([
      next.dubVoice,
      next.selectedUserVoiceId,
      next.voiceDraftId,
      currentVoiceSelectValue(next),
      Boolean(sent),
    ]).toEqual(expected);
  });

  it("never leaves the choice or the draft on a voice that is not listed", () => {
    // A fixed pseudo-random walk over every operation that changes voices or the choice.
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const newId = ids();
    const some = (s: VoiceState) => s.userVoices[random(s.userVoices.length + 1)]?.id ?? "gone";
    const operations: ((s: VoiceState) => VoiceState)[] = [
      (s) => addUserVoice(s, newId),
      (s) => removeUserVoice(s, some(s)),
      (s) => clearUserVoice(s, some(s)),
      clearVoiceRef,
      (s) => focusUserVoice(s, some(s)),
      (s) => setUserVoiceFile(s, some(s), `/f${random(3)}.wav`),
      (s) => acceptVoiceRef(s, `/r${random(3)}.wav`, newId),
      (s) => selectUserVoice(s, some(s)),
    ];
    let state = empty;
    for (let step = 0; step < 400; step++) {
      const op = random(operations.length);
      state = operations[op](state);
      const named = state.userVoices.map((v) => v.id);
      const expected = named.length === 0 ? ["", ""] : [true, true];
      const actual =
        named.length === 0
          ? [state.selectedUserVoiceId, state.voiceDraftId]
          : [named.includes(state.selectedUserVoiceId), named.includes(state.voiceDraftId)];
      expect(actual, `step ${step}, operation ${op}`).toEqual(expected);
    }
  });
});

describe("newVoiceId", () => {
  afterEach(() => vi.unstubAllGlobals());

  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("makes version 4 UUIDs also where randomUUID is missing", () => {
    const real = globalThis.crypto;
    vi.stubGlobal("crypto", { getRandomValues: (a: Uint8Array) => real.getRandomValues(a) });
    const ids = new Set(Array.from({ length: 50 }, () => newVoiceId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(UUID_V4);
  });
});
