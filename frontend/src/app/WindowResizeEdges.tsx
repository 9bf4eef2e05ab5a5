import type { ResizeDirection } from "@/lib/host";

import { windowOps } from "./useWindowFrame";

interface Edge {
  direction: ResizeDirection;
  className: string;
}

// Sides stop 4 px short of the corners; the corners are 6 × 6 px.
const EDGES: readonly Edge[] = [
  { direction: "North", className: "top-0 right-1 left-1 h-1 cursor-ns-resize" },
  { direction: "South", className: "right-1 bottom-0 left-1 h-1 cursor-ns-resize" },
  { direction: "West", className: "top-1 bottom-1 left-0 w-1 cursor-ew-resize" },
  { direction: "East", className: "top-1 right-0 bottom-1 w-1 cursor-ew-resize" },
  { direction: "NorthWest", className: "top-0 left-0 size-1.5 cursor-nwse-resize" },
  { direction: "NorthEast", className: "top-0 right-0 size-1.5 cursor-nesw-resize" },
  { direction: "SouthWest", className: "bottom-0 left-0 size-1.5 cursor-nesw-resize" },
  { direction: "SouthEast", className: "right-0 bottom-0 size-1.5 cursor-nwse-resize" },
];

/** Invisible handles along the window's border that start the system's resize drag. */
export function WindowResizeEdges() {
  return (
    <div className="pointer-events-none fixed inset-0 z-50" aria-hidden="true">
      {EDGES.map(({ direction, className }) => (
        <div
          key={direction}
          data-window-resize-edge={direction}
          className={`pointer-events-auto absolute ${className}`}
          onMouseDown={(event) => {
            if (event.button !== 0) return;
            event.preventDefault();
            void windowOps.startResize(direction);
          }}
        />
      ))}
    </div>
  );
}
