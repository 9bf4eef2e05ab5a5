import { act, render } from "@testing-library/react";
import { memo } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { createStore, shallowEqual, useStoreSelector } from "@/state/store";
import { StudioProvider, useJob, useStudio, useSubtitle } from "@/state/StudioProvider";
import type { Studio } from "@/state/studio";

afterEach(() => localStorage.clear());

describe("createStore", () => {
  it("tells its listeners only of real changes", () => {
    const store = createStore({ a: 1, b: "x" });
    let heard = 0;
    store.subscribe(() => heard++);
    store.set({ a: 1 });
    store.set((s) => ({ b: s.b }));
    expect(heard).toBe(0);
    store.set({ a: 2 });
    expect([heard, store.get()]).toEqual([1, { a: 2, b: "x" }]);
  });
});

describe("selectors", () => {
  it("render a component again only when the selected value changes", () => {
    const store = createStore({ count: 0, other: 0 });
    const renders = { plain: 0, pair: 0 };
    function Plain() {
      renders.plain++;
      return <>{useStoreSelector(store, (s) => s.count)}</>;
    }
    function Pair() {
      renders.pair++;
      const pair = useStoreSelector(store, (s) => ({ count: s.count }), shallowEqual);
      return <>{pair.count}</>;
    }
    render(
      <>
        <Plain />
        <Pair />
      </>,
    );
    act(() => store.set({ other: 1 }));
    expect(renders).toEqual({ plain: 1, pair: 1 });
    act(() => store.set({ count: 1 }));
    expect(renders).toEqual({ plain: 2, pair: 2 });
  });
});

describe("the page's stores", () => {
  it("keep a cue row still while progress events arrive, and wake the status bar", () => {
    const renders = { row: 0, status: 0, actions: 0 };
    let studio: Studio | null = null;
    const CueRow = memo(function CueRow({ index }: { index: number }) {
      renders.row++;
      return <>{useSubtitle((s) => s.subtitle?.cues[index]?.text)}</>;
    });
    function StatusBar() {
      renders.status++;
      return <>{useJob((s) => s.progress.message)}</>;
    }
    function Actions() {
      renders.actions++;
      studio = useStudio();
      return null;
    }
    render(
      <StudioProvider storage={localStorage}>
        <CueRow index={0} />
        <StatusBar />
        <Actions />
      </StudioProvider>,
    );
    act(() => {
      for (let i = 0; i < 50; i++) {
        studio!.job.set({ progress: { phase: "download", percent: i, message: `正在下载 ${i}%` } });
      }
      studio!.setFontSize(30);
      studio!.patch({ url: "https://youtu.be/x" });
    });
    expect(renders).toEqual({ row: 1, status: 2, actions: 1 });
  });
});
