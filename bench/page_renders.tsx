/**
 * What the page renders while a job reports progress: 10,000 cues are loaded
 * into the subtitle editor, 1,000 "job-progress" events arrive through the
 * host's event channel, and the renders of the cue rows and of the status line
 * are counted. Loaded by page_renders.mjs, which provides the DOM.
 */
import { act, memo, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

import type { HostEvent, KorvintaHost } from "@/lib/host";
import type { SubtitleCue } from "@/lib/types";
import { StudioProvider, useJob, useStudio, useSubtitle } from "@/state/StudioProvider";
import type { Studio } from "@/state/studio";

export interface RenderFigures {
  cues: number;
  events: number;
  rowRenders: number;
  statusRenders: number;
  eventsMs: number;
  loadMs: number;
}

/** A host that answers the subtitle preview with the given cues and leaves every other call pending. */
function benchHost(cues: SubtitleCue[]) {
  const listeners = new Map<string, Set<(e: HostEvent) => void>>();
  const host: KorvintaHost = {
    isDesktop: true,
    invoke: (cmd) =>
      cmd === "preview_subtitle"
        ? Promise.resolve({ cueCount: cues.length, cues })
        : new Promise(() => {}),
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    convertFileSrc: (path) => path,
    dialog: { open: async () => null },
    window: {
      minimize: async () => {},
      toggleMaximize: async () => {},
      close: async () => {},
      startDragging: async () => {},
      startResizeDragging: async () => {},
      isMaximized: async () => false,
      onResized: () => () => {},
      onCloseRequested: () => () => {},
    },
  };
  const emit = (event: string, payload: unknown) =>
    listeners.get(event)?.forEach((handler) => handler({ event, payload }));
  return { host, emit };
}

export async function measure(cueCount = 10_000, eventCount = 1_000): Promise<RenderFigures> {
  const cues: SubtitleCue[] = Array.from({ length: cueCount }, (_, i) => ({
    time: `${i}`,
    text: `第 ${i + 1} 条字幕`,
    start: i,
    end: i + 0.8,
  }));
  const { host, emit } = benchHost(cues);
  window.__KORVINTA__ = host;

  const counts = { row: 0, status: 0 };
  let studio: Studio | null = null;

  // Stand-ins for the cue list and the status bar, reading the stores the way the panels do.
  const CueRow = memo(function CueRow({ index }: { index: number }) {
    counts.row++;
    const text = useSubtitle((s) => s.subtitle?.cues[index]?.text);
    return <li>{text}</li>;
  });
  function CueList() {
    const count = useSubtitle((s) => s.subtitle?.cues.length ?? 0);
    return (
      <ul>
        {Array.from({ length: count }, (_, i) => (
          <CueRow key={i} index={i} />
        ))}
      </ul>
    );
  }
  function StatusLine() {
    counts.status++;
    return <p>{useJob((s) => s.progress.message)}</p>;
  }
  function Grab({ children }: { children?: ReactNode }) {
    studio = useStudio();
    return children;
  }

  const root = createRoot(document.getElementById("root")!);
  await act(async () => {
    root.render(
      <StudioProvider storage={null}>
        <Grab />
        <CueList />
        <StatusLine />
      </StudioProvider>,
    );
  });

  const loadStart = performance.now();
  await act(async () => {
    await studio!.loadSubtitle("/bench/cues.srt");
  });
  const loadMs = performance.now() - loadStart;

  const before = { ...counts };
  const eventsStart = performance.now();
  for (let i = 0; i < eventCount; i++) {
    await act(async () => {
      emit("job-progress", {
        phase: "download",
        percent: i / 10,
        message: `正在下载视频… ${i / 10}%`,
      });
    });
  }
  const eventsMs = performance.now() - eventsStart;

  await act(async () => root.unmount());
  delete window.__KORVINTA__;
  return {
    cues: cueCount,
    events: eventCount,
    rowRenders: counts.row - before.row,
    statusRenders: counts.status - before.status,
    eventsMs,
    loadMs,
  };
}
