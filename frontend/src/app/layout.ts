/**
 * The three panels of the window, their size limits and the rules by which
 * their widths are stored between starts.
 */

export type PanelId = "sidebar" | "main" | "cues";
export type PanelLayout = Record<string, number>;

export const PANEL_IDS: readonly PanelId[] = ["sidebar", "main", "cues"];

/** Widths in pixels; the main panel takes what the others leave. */
export const PANEL_LIMITS = {
  sidebar: { defaultSize: 280, minSize: 220, maxSize: 420 },
  main: { minSize: 320 },
  cues: { defaultSize: 320, minSize: 240, maxSize: 480 },
} as const;

/** The layout's id; the stored key is the panel component's prefix followed by it. */
export const LAYOUT_ID = "korvinta:app-layout-v2";
export const LAYOUT_STORAGE_KEY = `react-resizable-panels:${LAYOUT_ID}`;

/** A panel narrower than this counts as collapsed, however it got there. */
export const COLLAPSED_BELOW_PX = 1;

/**
 * The stored layout, when the text is a JSON object of numbers that names
 * every panel; otherwise null and the panels start at their default widths.
 */
export function parseStoredLayout(text: string | null | undefined): PanelLayout | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const entries = Object.entries(value as Record<string, unknown>);
  if (!entries.every(([, v]) => typeof v === "number" && Number.isFinite(v))) return null;
  const layout = Object.fromEntries(entries) as PanelLayout;
  return PANEL_IDS.every((id) => id in layout) ? layout : null;
}

/** The text stored for a layout: each width in percent, rounded to three decimals. */
export function storedLayoutText(layout: PanelLayout): string {
  const rounded: PanelLayout = {};
  for (const [id, width] of Object.entries(layout)) rounded[id] = Math.round(width * 1000) / 1000;
  return JSON.stringify(rounded);
}

export type CueMemory = boolean | null;

export interface CuePanelStep {
  /** Whether the cue panel was open when the studio page was left; null while on it. */
  memory: CueMemory;
  action: "collapse" | "expand" | null;
}

/**
 * What the cue panel does when the page changes: it is put away when the
 * studio page is left and comes back on the return if it was open then.
 */
export function cuePanelOnPageChange(
  from: string,
  to: string,
  memory: CueMemory,
  cueOpen: boolean,
): CuePanelStep {
  const wasStudio = from === "studio";
  const isStudio = to === "studio";
  if (wasStudio && !isStudio) {
    const remembered = memory ?? cueOpen;
    return { memory: remembered, action: cueOpen ? "collapse" : null };
  }
  if (!wasStudio && isStudio) {
    return { memory: null, action: memory === true ? "expand" : null };
  }
  return { memory, action: null };
}
