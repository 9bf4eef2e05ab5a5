import { afterEach, describe, expect, it, vi } from "vitest";

import {
  acceptVoiceRef,
  addUserVoice,
  clearVoiceRef,
  cloneVoiceRef,
  newVoiceId,
  parseVoiceSelectValue,
  removeUserVoice,
  renameUserVoice,
  setUserVoiceFile,
  setVoiceRefText,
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
