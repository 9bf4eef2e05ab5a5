import { describe, expect, it } from "vitest";

import {
  dubKindOf,
  dubNeedsMove,
  isPlayPauseKey,
  mediaSources,
  restorePosition,
  seekNeeded,
  seekVideo,
  sliderValue,
} from "@/components/preview/playbackRules";

describe("player rules", () => {
  it.each([
    // target, duration → position (null: stay at the start)
    [30, 20, 19.95], // a switch past the end of a shorter dub
    [0.04, 20, null],
    [0.05, 20, null],
    [0.06, 20, 0.06],
    [12, Number.NaN, 12],
    [12, 0, 12],
    [0.06, 0.08, 0.03],
  ])("restores %s s in a source of %s s to %s", (target, duration, position) => {
    const result = restorePosition(target, duration);
    if (position === null) expect(result).toBeNull();
    else expect(result).toBeCloseTo(position, 9);
  });

  it.each([
    [10, 10.02, false],
    [10, 10.021, true],
    [0.01, -3, false], // asked for 0
    [5, -3, true],
  ])("seeks from %s to %s: %s", (position, target, needed) => {
    expect(seekNeeded(position, target)).toBe(needed);
  });

  it("moves an audio dub only when it drifted more than 0.35 s, or after a seek", () => {
    expect(dubNeedsMove(10.35, 10, false)).toBe(false);
    expect(dubNeedsMove(10.36, 10, false)).toBe(true);
    expect(dubNeedsMove(10, 10, true)).toBe(true);
  });

  it.each([
    ["original", null, null, { video: "v", muted: false, audio: null, audioDub: false }],
    ["dub", null, null, { video: "v", muted: false, audio: null, audioDub: false }],
    ["dub", "d", "video", { video: "d", muted: false, audio: null, audioDub: false }],
    ["original", "d", "video", { video: "v", muted: false, audio: null, audioDub: false }],
    ["dub", "d", "audio", { video: "v", muted: true, audio: "d", audioDub: true }],
    // The audio element stays while the original sound is heard.
    ["original", "d", "audio", { video: "v", muted: false, audio: "d", audioDub: false }],
  ] as const)("in %s mode with dub %s (%s) plays %j", (mode, dubSrc, kind, expected) => {
    expect(mediaSources(mode, "v", dubSrc, kind)).toEqual(expected);
  });

  it.each([
    ["/a/b.MP3", "audio"],
    ["/a/b.wav", "audio"],
    ["/a/b.m4a", "audio"],
    ["/a/b.aac", "audio"],
    ["/a/b.flac", "audio"],
    ["/a/b.ogg", "audio"],
    ["/a/b.mp4", "video"],
    ["/a/mp3", "video"],
  ])("calls %s a dub of kind %s", (path, kind) => {
    expect(dubKindOf(path)).toBe(kind);
  });

  it("keeps the slider inside the duration, at 0 while it is unknown", () => {
    expect(sliderValue(12, 10)).toBe(10);
    expect(sliderValue(3, 10)).toBe(3);
    expect(sliderValue(3, 0)).toBe(0);
  });
});

describe("a seek of the picture", () => {
  /** A video element as far as a seek goes: it ends its seek only while playing, as this web view does at the end. */
  function standIn({
    ended,
    paused,
    muted = false,
  }: {
    ended: boolean;
    paused: boolean;
    muted?: boolean;
  }) {
    const video = document.createElement("video");
    const state = { ended, paused, muted, currentTime: 0, plays: 0 };
    Object.defineProperty(video, "ended", { get: () => state.ended });
    Object.defineProperty(video, "paused", { get: () => state.paused });
    Object.defineProperty(video, "muted", {
      get: () => state.muted,
      set: (v: boolean) => (state.muted = v),
    });
    Object.defineProperty(video, "currentTime", {
      get: () => state.currentTime,
      set: (t: number) => {
        state.currentTime = t;
        state.ended = false;
      },
    });
    video.play = () => {
      state.plays += 1;
      state.paused = false;
      return Promise.resolve();
    };
    video.pause = () => {
      state.paused = true;
    };
    return { video, state };
  }

  it("plays a video paused at its end, muted, until the seek lands, then pauses it with its sound as it was", () => {
    for (const muted of [false, true]) {
      const { video, state } = standIn({ ended: true, paused: true, muted });
      seekVideo(video, 1.5);
      expect(state).toMatchObject({ currentTime: 1.5, paused: false, muted: true, plays: 1 });
      video.dispatchEvent(new Event("seeked"));
      expect(state).toMatchObject({ currentTime: 1.5, paused: true, muted, plays: 1 });
      // Later seeks of the paused video are plain ones.
      video.dispatchEvent(new Event("seeked"));
      expect(state.paused).toBe(true);
    }
  });

  it("only moves a video that is not standing at its end", () => {
    for (const [ended, paused] of [
      [false, true],
      [false, false],
    ] as const) {
      const { video, state } = standIn({ ended, paused });
      seekVideo(video, 2);
      expect(state).toMatchObject({ currentTime: 2, paused, muted: false, plays: 0 });
    }
  });
});

describe("the play/pause key", () => {
  const press = (target: EventTarget | null, over: Partial<KeyboardEventInit> = {}) =>
    isPlayPauseKey({
      key: " ",
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      repeat: false,
      target,
      ...over,
    } as Parameters<typeof isPlayPauseKey>[0]);

  it("is a plain Space outside text fields and the controls Space presses itself", () => {
    document.body.innerHTML = `
      <div id="page"><span id="text">x</span></div>
      <input id="input"><textarea id="area"></textarea><select id="select"></select>
      <div contenteditable="true"><b id="editable">x</b></div>
      <button id="button"><svg id="icon"></svg></button><span role="slider" id="slider"></span>`;
    const el = (id: string) => document.getElementById(id);
    expect(press(document.body)).toBe(true);
    expect(press(el("text"))).toBe(true);
    expect(press(null)).toBe(true);
    for (const id of ["input", "area", "select", "editable", "button", "icon", "slider"]) {
      expect([id, press(el(id))]).toEqual([id, false]);
    }
    expect(press(el("text"), { ctrlKey: true })).toBe(false);
    expect(press(el("text"), { repeat: true })).toBe(false);
    expect(press(el("text"), { key: "k" })).toBe(false);
  });
});
