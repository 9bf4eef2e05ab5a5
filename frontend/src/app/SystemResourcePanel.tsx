import { useEffect, useState } from "react";

import { Tip } from "@/components/ui/tooltip";
import { afterFrameShown } from "@/lib/afterFirstFrame";
import { bridge } from "@/lib/bridge";
import type { SystemStats } from "@/lib/types";

import {
  cpuDescription,
  gpuMemoryText,
  hasGpu,
  loadText,
  memoryPercent,
  memoryText,
} from "./resourceFigures";
import { clampPercent } from "./statusRules";

export const RESOURCE_POLL_MS = 2000;

/**
 * Asks for the system figures once the page's next frame is on screen (the
 * panel appears with them, after the rest of the page) and then every 2 s;
 * failed calls keep the last figures.
 */
export function useSystemStats(): SystemStats | null {
  const [stats, setStats] = useState<SystemStats | null>(null);
  useEffect(() => {
    let alive = true;
    const poll = () => {
      if (!alive) return;
      bridge.systemResources().then(
        (answer) => {
          if (alive) setStats(answer);
        },
        () => {},
      );
    };
    afterFrameShown(poll);
    const timer = window.setInterval(poll, RESOURCE_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, []);
  return stats;
}

function Bar({ value, label }: { value: number; label: string }) {
  const fill = clampPercent(value);
  return (
    <div
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(fill)}
      className="mt-1 h-1.5 overflow-hidden rounded-full bg-sidebar-border"
    >
      <div className="h-full rounded-full bg-sidebar-foreground/70" style={{ width: `${fill}%` }} />
    </div>
  );
}

function ValueRow({ name, value }: { name: string; value: string }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <span className="font-medium">{name}</span>
      <span className="tabular-nums">{value}</span>
    </div>
  );
}

function NameRow({ name, detail }: { name: string; detail: string }) {
  return (
    <div className="flex min-w-0 items-center justify-between gap-2">
      <Tip text={name} side="top">
        <span className="min-w-0 truncate text-muted-foreground">{name}</span>
      </Tip>
      {detail !== "" && <span className="shrink-0 tabular-nums">{detail}</span>}
    </div>
  );
}

/** CPU, memory and NVIDIA GPU load at the foot of the sidebar; nothing before the first answer. */
export function SystemResourcePanel() {
  const stats = useSystemStats();
  if (!stats) return null;
  return (
    <footer
      data-testid="system-resources"
      className="flex shrink-0 flex-col gap-2.5 border-t border-sidebar-border px-3 py-2.5 text-[11px] leading-4 text-sidebar-foreground/80"
    >
      <section>
        <ValueRow name="CPU" value={loadText(stats.cpuPercent)} />
        <NameRow name={stats.cpuName} detail={cpuDescription(stats)} />
        <Bar value={stats.cpuPercent} label="CPU" />
      </section>
      <section>
        <ValueRow name="内存" value={memoryText(stats)} />
        <Bar value={memoryPercent(stats)} label="内存" />
      </section>
      {hasGpu(stats) && (
        <section>
          <ValueRow
            name="GPU"
            value={stats.gpuPercent === null ? "" : loadText(stats.gpuPercent)}
          />
          <NameRow name={stats.gpuName ?? ""} detail={gpuMemoryText(stats)} />
          <Bar value={stats.gpuPercent ?? 0} label="GPU" />
        </section>
      )}
    </footer>
  );
}
