import { Copy, Minus, Square, X } from "lucide-react";
import type * as React from "react";

import { Tip } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

import { windowOps } from "./useWindowFrame";

function ControlButton({
  label,
  className,
  onClick,
  children,
}: {
  label: string;
  className?: string;
  onClick(): void;
  children: React.ReactNode;
}) {
  return (
    <Tip text={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        className={cn(
          "window-control-button inline-flex w-11 items-center justify-center text-muted-foreground outline-none hover:bg-muted hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:ring-inset [&_svg]:size-4",
          className,
        )}
        // The title bar never sees these presses: no drag, no double-click maximise.
        onMouseDown={(event) => event.stopPropagation()}
        onDoubleClick={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          onClick();
        }}
      >
        {children}
      </button>
    </Tip>
  );
}

/** Minimise, maximise or restore, and close: the window's own three buttons. */
export function WindowControls({ maximized }: { maximized: boolean }) {
  return (
    <div className="window-controls flex h-full shrink-0 items-stretch" data-no-drag>
      <ControlButton label="最小化" onClick={() => void windowOps.minimize()}>
        <Minus />
      </ControlButton>
      <ControlButton
        label={maximized ? "向下还原" : "最大化"}
        onClick={() => void windowOps.toggleMaximize()}
      >
        {maximized ? <Copy className="!size-3.5 -scale-x-100" /> : <Square className="!size-3.5" />}
      </ControlButton>
      <ControlButton
        label="关闭"
        className="hover:bg-destructive hover:text-white"
        onClick={() => void windowOps.close()}
      >
        <X />
      </ControlButton>
    </div>
  );
}
