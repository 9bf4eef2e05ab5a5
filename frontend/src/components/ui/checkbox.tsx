import { Check } from "lucide-react";
import type * as React from "react";

import { cn } from "@/lib/utils";

/** The system's own check box, drawn like the other controls, with a tick when checked. */
function Checkbox({ className, ...props }: Omit<React.ComponentProps<"input">, "type">) {
  return (
    <span
      data-slot="checkbox-wrapper"
      className={cn("relative inline-flex size-4 shrink-0", className)}
    >
      <input
        type="checkbox"
        data-slot="checkbox"
        className="peer size-4 shrink-0 appearance-none rounded-[4px] border border-input bg-transparent shadow-xs outline-none transition-shadow checked:border-primary checked:bg-primary focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30 dark:checked:bg-primary"
        {...props}
      />
      <Check
        aria-hidden="true"
        strokeWidth={3}
        className="pointer-events-none absolute inset-0 size-4 p-0.5 text-primary-foreground opacity-0 peer-checked:opacity-100"
      />
    </span>
  );
}

export { Checkbox };
