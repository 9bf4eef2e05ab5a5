/**
 * The page's copy of the account state. One store per page: it starts on the
 * first subscription, asks for the status at once and every minute, and
 * follows the back end's "account-changed" events; the answers of the account
 * commands replace the snapshot too. The last arrival wins.
 */
import { createContext, useContext, useSyncExternalStore } from "react";

import { bridge, isDesktop, listenAccountChanged } from "@/lib/bridge";
import type { AccountPage, AccountStatus, AccountUsage } from "@/lib/types";

/** How often the status is asked for while the page lives. */
export const ACCOUNT_POLL_MS = 60_000;

export interface AccountCommands {
  accountStatus(): Promise<AccountStatus>;
  accountLoginStart(): Promise<AccountStatus>;
  accountLoginReopen(): Promise<void>;
  accountLoginCancel(): Promise<AccountStatus>;
  accountLogout(): Promise<AccountStatus>;
  accountOpenPage(page: AccountPage): Promise<void>;
  accountUsage(): Promise<AccountUsage>;
}

export interface AccountStoreDeps {
  commands: AccountCommands;
  listen(handler: (status: AccountStatus) => void): () => void;
  /** Whether the back end can be reached (the desktop window). */
  available(): boolean;
  setInterval(fn: () => void, ms: number): unknown;
}

export interface AccountStore {
  /** The last status received; null before the first one. */
  getSnapshot(): AccountStatus | null;
  subscribeAccount(listener: () => void): () => void;
  /**
   * Starts a browser sign-in. Settles with null, changing nothing, when the
   * page has left the attempt (cancelled it, or started another) before its
   * answer came: the back end ends such an attempt quietly, and so does the page.
   */
  startSignIn(): Promise<AccountStatus | null>;
  reopenSignIn(): Promise<void>;
  /** Gives up the pending sign-in; the answers of its start are dropped from now on. */
  cancelSignIn(): Promise<AccountStatus>;
  signOut(): Promise<AccountStatus>;
  openAccountPage(page: AccountPage): Promise<void>;
  /** This month's usage; never written into the snapshot. */
  readAccountUsage(): Promise<AccountUsage>;
}

const pageDeps: AccountStoreDeps = {
  commands: bridge,
  listen: listenAccountChanged,
  available: isDesktop,
  setInterval: (fn, ms) => setInterval(fn, ms),
};

export function createAccountStore(deps: AccountStoreDeps = pageDeps): AccountStore {
  const { commands } = deps;
  let snapshot: AccountStatus | null = null;
  let started = false;
  const listeners = new Set<() => void>();
  // Raised by every start and cancel: a start's answer counts only while its number is the latest.
  let signInAttempt = 0;

  function replace(status: AccountStatus): void {
    snapshot = status;
    for (const listener of [...listeners]) listener();
  }

  const poll = () => {
    commands.accountStatus().then(replace, () => {
      // A failed poll keeps the snapshot on screen.
    });
  };

  function start(): void {
    // Outside the desktop window there is nothing to ask; a later subscription tries again.
    if (started || !deps.available()) return;
    started = true;
    poll();
    deps.setInterval(poll, ACCOUNT_POLL_MS);
    // Lasts as long as the page: nothing stops the store.
    deps.listen(replace);
  }

  const replacing = async (command: () => Promise<AccountStatus>) => {
    const status = await command();
    replace(status);
    return status;
  };

  return {
    getSnapshot: () => snapshot,
    subscribeAccount(listener) {
      listeners.add(listener);
      start();
      return () => {
        listeners.delete(listener);
      };
    },
    async startSignIn() {
      const attempt = ++signInAttempt;
      let status: AccountStatus;
      try {
        status = await commands.accountLoginStart();
      } catch (failure) {
        // A start request that hung until after a cancel: its time-out is no failure of the new attempt.
        if (attempt !== signInAttempt) return null;
        throw failure;
      }
      if (attempt !== signInAttempt) return null;
      replace(status);
      return status;
    },
    reopenSignIn: () => commands.accountLoginReopen(),
    cancelSignIn: () => {
      signInAttempt++;
      return replacing(() => commands.accountLoginCancel());
    },
    signOut: () => replacing(() => commands.accountLogout()),
    openAccountPage: (page) => commands.accountOpenPage(page),
    readAccountUsage: () => commands.accountUsage(),
  };
}

/** The page's one account store, made when the script loads. */
export const pageAccountStore = createAccountStore();

const AccountStoreContext = createContext<AccountStore>(pageAccountStore);

/** Lets a part of the page (a test) use another account store. */
export const AccountStoreProvider = AccountStoreContext.Provider;

export function useAccountStore(): AccountStore {
  return useContext(AccountStoreContext);
}

/** The account snapshot; null until the first status has arrived. Re-renders on every replacement. */
export function useAccountStatus(): AccountStatus | null {
  const store = useAccountStore();
  return useSyncExternalStore(store.subscribeAccount, store.getSnapshot, store.getSnapshot);
}
