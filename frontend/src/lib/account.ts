/** The AI usage figures of the signed-in account and how its token counts are written. */
import type { AccountStatus, AccountUsage } from "./types";

export interface UsageFigures {
  included: number;
  topUp: number;
  limit: number;
  used: number;
  /** Share of the limit used, 0 to 100. */
  percent: number;
}

/** From this share of the limit on, the usage bar turns red. */
export const USAGE_WARNING_PERCENT = 90;

/** A value is missing when absent or null; 0 is a value. */
const present = (value: number | null | undefined): value is number =>
  value !== null && value !== undefined;

function firstOf(...values: (number | null | undefined)[]): number {
  return values.find(present) ?? 0;
}

/**
 * The figures of the usage card: the usage record's, falling back to the
 * account snapshot's while the record (or one of its members) is missing.
 */
export function usageFigures(
  usage: Partial<AccountUsage> | null,
  snapshot: Pick<AccountStatus, "usageUsed" | "usageLimit" | "usageTopUp"> | null,
): UsageFigures {
  const included = firstOf(usage?.included);
  const topUp = firstOf(usage?.topUp, snapshot?.usageTopUp);
  const limit = firstOf(usage?.limit, snapshot?.usageLimit);
  const used = firstOf(usage?.used, snapshot?.usageUsed);
  // used × 100 / limit keeps whole figures exact (895 of 1000 is 89.5, rounded up to 90).
  const percent = limit <= 0 ? 0 : Math.min(100, Math.round((used * 100) / limit));
  return { included, topUp, limit, used, percent };
}

/** A token count as the usage card writes it: 9999, 12K, 1.5M, 123M. */
export function formatTokenCount(count: number): string {
  const t = Math.round(count);
  if (Math.abs(t) >= 1_000_000) {
    const millions = t / 1_000_000;
    if (Math.abs(millions) >= 100) return `${Math.round(millions)}M`;
    // Two decimals from the whole count, so a half is rounded up rather than as its binary neighbour.
    const hundredths = Math.round(t / 10_000);
    const text = (hundredths / 100).toFixed(2).replace(/0+$/, "").replace(/\.$/, "");
    return `${text}M`;
  }
  if (Math.abs(t) >= 10_000) return `${Math.round(t / 1000)}K`;
  return String(t === 0 ? 0 : t);
}

const GROUPED = new Intl.NumberFormat("zh-CN", { maximumFractionDigits: 0 });

/** A count as the Chinese locale writes it, with "," between groups of three digits. */
export function formatGroupedCount(count: number): string {
  return GROUPED.format(count);
}
