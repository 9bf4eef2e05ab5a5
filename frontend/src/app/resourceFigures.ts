/** The figures of the system resource panel, from one `system_resources` answer. */
import type { SystemStats } from "@/lib/types";

const BYTES_PER_GB = 1024 * 1024 * 1024;

/** Gigabytes with exactly one decimal. */
export function gigabytes(bytes: number): string {
  return (bytes / BYTES_PER_GB).toFixed(1);
}

/** Cores and threads ("8C/16T") and the top clock ("3.6 GHz"), those that are known. */
export function cpuDescription(s: Pick<SystemStats, "cpuCores" | "cpuThreads" | "cpuGhz">): string {
  const parts: string[] = [];
  if (s.cpuCores > 0 && s.cpuThreads > 0) parts.push(`${s.cpuCores}C/${s.cpuThreads}T`);
  if (s.cpuGhz > 0) parts.push(`${s.cpuGhz.toFixed(1)} GHz`);
  return parts.join(" ");
}

export function memoryText(s: Pick<SystemStats, "memoryUsed" | "memoryTotal">): string {
  return `${gigabytes(s.memoryUsed)} / ${gigabytes(s.memoryTotal)} GB`;
}

export function memoryPercent(s: Pick<SystemStats, "memoryUsed" | "memoryTotal">): number {
  return s.memoryTotal > 0 ? (s.memoryUsed / s.memoryTotal) * 100 : 0;
}

export function gpuMemoryText(s: Pick<SystemStats, "gpuMemoryUsed" | "gpuMemoryTotal">): string {
  if (s.gpuMemoryUsed === null || s.gpuMemoryTotal === null) return "";
  return `${gigabytes(s.gpuMemoryUsed)} / ${gigabytes(s.gpuMemoryTotal)} GB`;
}

/** A load in percent, whole, followed by "%". */
export function loadText(percent: number): string {
  return `${Math.round(percent)}%`;
}

export function hasGpu(s: Pick<SystemStats, "gpuName">): boolean {
  return typeof s.gpuName === "string" && s.gpuName !== "";
}
