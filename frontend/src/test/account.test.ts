import { describe, expect, it } from "vitest";

import { formatGroupedCount, formatTokenCount, usageFigures } from "@/lib/account";
import type { AccountUsage } from "@/lib/types";

describe("formatTokenCount", () => {
  it.each([
    [0, "0"],
    [9999, "9999"],
    [9999.4, "9999"],
    [9999.5, "10K"],
    [12_345, "12K"],
    [999_999, "1000K"],
    [1_000_000, "1M"],
    [1_500_000, "1.5M"],
    [2_000_000, "2M"],
    [1_234_567, "1.23M"],
    [1_005_000, "1.01M"],
    [99_999_999, "100M"],
    [123_456_789, "123M"],
    [-12_345, "-12K"],
    [-0.2, "0"],
  ])("%d is written %s", (count, text) => {
    expect(formatTokenCount(count)).toBe(text);
  });

  it("groups the account card's counts as the Chinese locale does", () => {
    expect(formatGroupedCount(1_234_567)).toBe("1,234,567");
    expect(formatGroupedCount(999)).toBe("999");
  });
});

describe("usageFigures", () => {
  const usage = (change: Partial<AccountUsage> = {}): Partial<AccountUsage> => ({
    month: "2026-03",
    used: 600,
    limit: 1000,
    included: 800,
    topUp: 200,
    ...change,
  });
  const snapshot = { usageUsed: 1, usageLimit: 4, usageTopUp: 7 };

  it.each([
    [
      "the record's figures",
      usage(),
      snapshot,
      { used: 600, limit: 1000, included: 800, topUp: 200, percent: 60 },
    ],
    [
      "the snapshot's before the record arrives",
      null,
      snapshot,
      { used: 1, limit: 4, included: 0, topUp: 7, percent: 25 },
    ],
    ["zeros without either", null, null, { used: 0, limit: 0, included: 0, topUp: 0, percent: 0 }],
    [
      "a null top-up falls back",
      usage({ topUp: null as unknown as number }),
      snapshot,
      { topUp: 7 },
    ],
    ["a top-up of 0 stays 0", usage({ topUp: 0 }), snapshot, { topUp: 0 }],
    ["a limit of 0 gives 0 %", usage({ limit: 0, used: 50 }), snapshot, { percent: 0 }],
    ["used above the limit gives 100 %", usage({ used: 5000 }), snapshot, { percent: 100 }],
    ["895 of 1000 rounds up to 90 %", usage({ used: 895 }), snapshot, { percent: 90 }],
    ["894 of 1000 gives 89 %", usage({ used: 894 }), snapshot, { percent: 89 }],
  ])("%s", (_, record, snap, expected) => {
    expect(usageFigures(record, snap)).toMatchObject(expected);
  });
});
