/** Renders the studio store and hands its latest value to the test. */
import { act, render } from "@testing-library/react";

import { StudioProvider, useStudio, type StudioValue } from "@/state/StudioProvider";

export interface StudioHarness {
  /** The store's value after the latest render. */
  readonly current: StudioValue;
  unmount(): void;
}

export function renderStudio(storage: Storage = window.localStorage): StudioHarness {
  let latest: StudioValue | null = null;
  function Probe() {
    latest = useStudio();
    return null;
  }
  const view = render(
    <StudioProvider storage={storage}>
      <Probe />
    </StudioProvider>,
  );
  return {
    get current() {
      if (!latest) throw new Error("the studio did not render");
      return latest;
    },
    unmount: () => view.unmount(),
  };
}

/** Lets pending promise callbacks run and React apply their updates. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}
