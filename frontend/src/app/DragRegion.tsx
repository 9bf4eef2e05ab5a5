import type * as React from "react";

import { currentWindow } from "@/lib/bridge";
import { cn } from "@/lib/utils";

import { dragPressAction } from "./dragRegion";
import { startWindowDrag } from "./useWindowFrame";

interface DragRegionProps extends React.ComponentProps<"div"> {
  available: boolean;
}

/** A part of the title bar that moves the window when dragged and maximises it on a double click. */
export function DragRegion({ available, className, onMouseDown, ...props }: DragRegionProps) {
  return (
    <div
      data-drag-region="true"
      className={cn("min-w-0", className)}
      onMouseDown={(event) => {
        onMouseDown?.(event);
        const action = dragPressAction(
          { button: event.button, detail: event.detail, target: event.target },
          available,
        );
        if (action === "move") {
          startWindowDrag();
        } else if (action === "toggle-maximize") {
          currentWindow()
            ?.toggleMaximize()
            .catch(() => {});
        }
      }}
      {...props}
    />
  );
}
