/** Account records for the tests. */
import type { AccountStatus } from "@/lib/types";

export function accountStatus(change: Partial<AccountStatus> = {}): AccountStatus {
  return {
    state: "signed_out",
    user: null,
    lastCheckedMs: null,
    usageUsed: null,
    usageLimit: null,
    usageTopUp: null,
    error: null,
    signingIn: false,
    signInConnecting: false,
    deviceName: "pc",
    appVersion: "0.1.0",
    ...change,
  };
}
