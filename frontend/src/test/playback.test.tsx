import { act, render, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { createPlayback, PlaybackProvider, usePlayback } from "@/state/playback";

describe("the playback store", () => {
  it("takes a reported position only when it is a time that moved at least 0.05 s", () => {
    const playback = createPlayback();
    const time = () => playback.store.get().time;
    for (const [reported, expected] of [
      [-1, 0],
      [Number.NaN, 0],
      [Number.POSITIVE_INFINITY, 0],
      [0.04, 0],
      [0.05, 0.05],
      [0.06, 0.05],
      [3, 3],
      [2.96, 3],
      [2.9, 2.9],
    ]) {
      playback.setTime(reported);
      expect([reported, time()]).toEqual([reported, expected]);
    }
    expect(playback.store.get().seekRequest).toBeNull();
  });

  it("makes every seek request a new record, at 0 or later, and moves the time with it", () => {
    const playback = createPlayback();
    const state = () => playback.store.get();
    playback.requestSeek(5);
    const first = state().seekRequest;
    playback.requestSeek(5);
    expect(state().seekRequest).not.toBe(first);
    expect(state().seekRequest).toEqual({ id: 2, time: 5 });
    playback.requestSeek(-3);
    expect(state()).toEqual({ time: 0, seekRequest: { id: 3, time: 0 } });
    playback.requestSeek(Number.NaN);
    expect(state().seekRequest?.id).toBe(3);
    // A seek within 0.05 s of the time still moves the time.
    playback.requestSeek(0.01);
    expect(state().time).toBe(0.01);
  });

  it("fails outside its provider with the page's text", () => {
    expect(() => renderHook(() => usePlayback())).toThrow(
      "usePlayback 必须在 PlaybackProvider 内使用",
    );
  });

  it("renders its readers again on a reported move", () => {
    let seen: number[] = [];
    let setTime: (t: number) => void = () => {};
    function Reader() {
      const playback = usePlayback();
      setTime = playback.setTime;
      seen.push(playback.time);
      return null;
    }
    render(
      <PlaybackProvider>
        <Reader />
      </PlaybackProvider>,
    );
    seen = [];
    act(() => setTime(0.01));
    act(() => setTime(1));
    expect(seen).toEqual([1]);
  });
});
