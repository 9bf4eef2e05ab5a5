import { LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "@/lib/utils";

export interface SectionProps {
  title: string;
  icon: ReactNode;
  /** Shown at the right end of the title line. */
  aside?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/** One block of the page: a titled card. */
export function Section({ title, icon, aside, className, children }: SectionProps) {
  return (
    <section
      aria-label={title}
      className={cn("flex flex-col gap-4 rounded-xl border border-border bg-card p-4", className)}
    >
      <div className="flex items-center justify-between gap-3">
        <h2 className="flex items-center gap-2 text-sm font-semibold [&_svg]:size-4 [&_svg]:text-muted-foreground">
          {icon}
          {title}
        </h2>
        {aside}
      </div>
      {children}
    </section>
  );
}

/** A button's icon, or a spinner in its place while the button's flow runs. */
export function FlowIcon({ spinning, icon = null }: { spinning: boolean; icon?: ReactNode }) {
  return spinning ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : icon;
}
